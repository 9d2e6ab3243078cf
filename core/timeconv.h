#ifndef VYR_TIMECONV_H
#define VYR_TIMECONV_H

// Calendar and GLONASS time conversions on the GPS week scale, and the one
// leap-second table from which every GPS - UTC offset of the program follows.

struct calendartime {
  int second;
  int minute;
  int hour;
  int day;    // of month, from 1
  int month;  // 1 to 12
  int year;   // four digits
};

// 1 when year is a Gregorian leap year and month is 0 (the whole year) or 2.
int longyear(int year, int month);

// GPS - UTC in seconds in force at the start of the given date. Month 13 or
// day 32 (one past the range) ask for the start of the following month/day.
int gnumleap(int year, int month, int day);

// week/secOfWeek: on entry a GPS time near the wanted instant; on return the
// GPS time whose Moscow time of day (UTC + 3 h) equals msOfDay. With
// subtractLeap the result reads as UTC on the GPS week scale.
void updatetime(int* week, int* secOfWeek, int msOfDay, int subtractLeap);

// Calendar form of a GPS week and second, no leap seconds applied.
void converttime(calendartime* result, int week, int secOfWeek);

// A GLONASS message frame time as RINEX 3 writes it, in seconds of the UTC
// week. tkSec counts seconds from the start of the Moscow day (UTC + 3 h)
// that holds utcSecOfWeek, the record's epoch as UTC on the GPS week scale;
// the result is that instant's UTC time of day plus 86400 times the number
// of its UTC day in the week (Sunday 0). A frame late on Saturday lies at the
// end of its own week, even when the epoch is early on Sunday.
int glonassFrameTimeOfWeek(int tkSec, int utcSecOfWeek);

// The full week nearest referenceWeek that a week number counted modulo
// `modulus` names (a broadcast week of 10 bits: modulus 1024).
int nearestWeek(int truncatedWeek, int modulus, int referenceWeek);

#endif

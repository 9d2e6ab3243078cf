#include "timeconv.h"

#include <algorithm>
#include <cstdint>

namespace {

// One row per leap second inserted at the end of the given day:
// day, month, year, TAI - UTC from the following day on. GPS - UTC is
// TAI - UTC minus 19. Ended by a row of zeros.
const int leap[][4] = {
    {30, 6, 1981, 20}, {30, 6, 1982, 21}, {30, 6, 1983, 22}, {30, 6, 1985, 23},
    {31, 12, 1987, 24}, {31, 12, 1989, 25}, {31, 12, 1990, 26}, {30, 6, 1992, 27},
    {30, 6, 1993, 28}, {30, 6, 1994, 29}, {31, 12, 1995, 30}, {30, 6, 1997, 31},
    {31, 12, 1998, 32}, {31, 12, 2005, 33}, {31, 12, 2008, 34}, {30, 6, 2012, 35},
    {30, 6, 2015, 36}, {31, 12, 2016, 37}, {0, 0, 0, 0}};

const int months[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // namespace

int longyear(int year, int month) {
  if (!(year % 4) && (!(year % 400) || (year % 100))) {
    if (!month || month == 2) return 1;
  }
  return 0;
}

int gnumleap(int year, int month, int day) {
  int ls = 0;
  for (int i = 0; leap[i][3] && year >= leap[i][2]; ++i) {
    if (year > leap[i][2] || month > leap[i][1] ||
        (month == leap[i][1] && day > leap[i][0])) {
      ls = leap[i][3] - 19;
    }
  }
  return ls;
}

namespace {

// The walk from 1980 to the Moscow day of a reference time is the costly
// part of updatetime, and every decision on it compares the reference with
// a bound fixed by the decisions before. So the day found holds for every
// reference in [lo, hi); a stream's references stay in one day for hours.
struct MoscowDay {
  bool valid = false;
  uint64_t lo = 0, hi = 0;  // references (updatetime's scale) with this day
  unsigned int start = 0;   // the day's start on that scale, leap seconds aside
  int leap = 0;             // GPS - UTC on the day
};

thread_local MoscowDay lastDay;

MoscowDay findMoscowDay(unsigned int s) {
  MoscowDay day;
  day.hi = UINT64_MAX;
  unsigned int start = 0;
  // A walk that passes a bound needs the reference at or above it; one that
  // stops needs it below.
  auto passes = [&](unsigned int bound) {
    if (bound > s) {
      day.hi = std::min<uint64_t>(day.hi, uint64_t(start) + bound);
      return false;
    }
    day.lo = std::max<uint64_t>(day.lo, uint64_t(start) + bound);
    return true;
  };
  int y = 1980;
  for (;;) {
    const unsigned int n = (365u + static_cast<unsigned int>(longyear(y, 0))) * 86400u;
    if (!passes(n + static_cast<unsigned int>(gnumleap(y + 1, 1, 1)))) break;
    s -= n;
    start += n;
    ++y;
    if (y > 2400) break;  // bounded: a time far outside the table
  }
  int m = 1;
  while (m < 12) {
    const unsigned int n = static_cast<unsigned int>(months[m] + longyear(y, m)) * 86400u;
    if (!passes(n + static_cast<unsigned int>(gnumleap(y, m + 1, 1)))) break;
    s -= n;
    start += n;
    ++m;
  }
  int d = 1;
  while (d < 31 && passes(static_cast<unsigned int>(gnumleap(y, m, d + 1)) + 86400u)) {
    s -= 86400u;
    start += 86400u;
    ++d;
  }
  day.valid = true;
  day.start = start;
  day.leap = gnumleap(y, m, d);
  return day;
}

}  // namespace

void updatetime(int* week, int* secOfWeek, int msOfDay, int subtractLeap) {
  // Unsigned arithmetic on purpose: the scale starts at 1980-01-01 and the
  // comparisons of the walk are defined on it.
  const unsigned int s = static_cast<unsigned int>(*week) * 604800u + static_cast<unsigned int>(*secOfWeek) +
                         3u * 60u * 60u + 5u * 24u * 60u * 60u;
  if (!lastDay.valid || s < lastDay.lo || s >= lastDay.hi) lastDay = findMoscowDay(s);
  const int l = lastDay.leap;
  const unsigned int tod = s - lastDay.start - static_cast<unsigned int>(l);

  if (msOfDay <= 5 * 60 * 1000 - 1 && tod > 23u * 60u * 60u) {
    *secOfWeek += 24 * 60 * 60;
  } else if (tod <= 5u * 60u - 1u && msOfDay > 23 * 60 * 60 * 1000) {
    *secOfWeek -= 24 * 60 * 60;
  }
  *secOfWeek += msOfDay / 1000 - static_cast<int>(tod);
  if (subtractLeap) *secOfWeek -= l;
  if (*secOfWeek < 0) {
    *secOfWeek += 24 * 60 * 60 * 7;
    --*week;
  }
  if (*secOfWeek >= 24 * 60 * 60 * 7) {
    *secOfWeek -= 24 * 60 * 60 * 7;
    ++*week;
  }
}

void converttime(calendartime* result, int week, int secOfWeek) {
  long long s = static_cast<long long>(week) * 604800 + secOfWeek + 5 * 24 * 60 * 60;
  int y = 1980;
  while (s >= (365 + longyear(y, 0)) * 24LL * 60 * 60) {
    s -= (365 + longyear(y, 0)) * 24LL * 60 * 60;
    ++y;
  }
  result->year = y;
  const int doy = static_cast<int>(s / 86400) + 1;
  const int r = static_cast<int>(s % 86400);
  result->hour = r / 3600;
  result->minute = (r % 3600) / 60;
  result->second = r % 60;
  int m = 1, c = 0;
  while (m < 12 && c + months[m] + longyear(y, m) < doy) {
    c += months[m] + longyear(y, m);
    ++m;
  }
  result->month = m;
  result->day = doy - c;
}

int glonassFrameTimeOfWeek(int tkSec, int utcSecOfWeek) {
  const long long day = 24 * 60 * 60;
  const long long week = 7 * day;
  const long long moscow = 3 * 60 * 60;
  const long long epoch = ((utcSecOfWeek % week) + week) % week;
  // The Moscow day of the epoch began at this UTC time (possibly on the
  // Saturday before the week).
  const long long dayStart = (epoch + moscow) / day * day - moscow;
  const long long frame = dayStart + tkSec;
  return static_cast<int>(((frame % week) + week) % week);
}

int nearestWeek(int truncatedWeek, int modulus, int referenceWeek) {
  if (modulus <= 0) return truncatedWeek;
  const int rest = ((truncatedWeek % modulus) + modulus) % modulus;
  int full = referenceWeek - ((referenceWeek % modulus) + modulus) % modulus + rest;
  if (full - referenceWeek > modulus / 2) full -= modulus;
  if (referenceWeek - full > modulus / 2) full += modulus;
  return full;
}

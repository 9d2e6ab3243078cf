#include <gtest/gtest.h>

#include "timeconv.h"
#include "vyrutils.h"

TEST(TimeConv, LongYear) {
  EXPECT_EQ(longyear(2000, 0), 1);
  EXPECT_EQ(longyear(1900, 2), 0);
  EXPECT_EQ(longyear(2008, 3), 0);
  EXPECT_EQ(longyear(2008, 2), 1);
  EXPECT_EQ(longyear(2024, 0), 1);
}

TEST(TimeConv, LeapSecondsAtEveryBoundary) {
  struct Case {
    int y, m, d, expected;
  } cases[] = {
      {1980, 1, 1, 0},   {1981, 3, 31, 0},  {1981, 6, 30, 0},  {1981, 7, 1, 1},   {2005, 12, 31, 13},
      {2006, 1, 1, 14},  {2008, 12, 31, 14}, {2008, 12, 32, 15}, {2009, 1, 1, 15},  {2012, 6, 30, 15},
      {2012, 7, 1, 16},  {2015, 6, 30, 16},  {2015, 7, 1, 17},  {2016, 12, 31, 17}, {2016, 12, 32, 18},
      {2017, 1, 1, 18},  {2026, 12, 21, 18},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gnumleap(c.y, c.m, c.d), c.expected) << c.y << "-" << c.m << "-" << c.d;
  }
  // The GPS time functions take the same table.
  EXPECT_EQ(gpsLeapSeconds(QDate(2016, 12, 31)), 17);
  EXPECT_EQ(gpsLeapSeconds(QDate(2017, 1, 1)), 18);
}

TEST(TimeConv, ConvertTime) {
  struct Case {
    int week, sec, y, mo, d, h, mi, s;
  } cases[] = {
      {0, 0, 1980, 1, 6, 0, 0, 0},
      {0, 604799, 1980, 1, 12, 23, 59, 59},
      {1500, 0, 2008, 10, 5, 0, 0, 0},
      {1460, 6 * 86400 + 43200, 2008, 1, 5, 12, 0, 0},
      {1464, 5 * 86400, 2008, 2, 1, 0, 0, 0},
      {1468, 5 * 86400, 2008, 2, 29, 0, 0, 0},
      {1468, 6 * 86400, 2008, 3, 1, 0, 0, 0},
      {2138, 4 * 86400 + 86399, 2020, 12, 31, 23, 59, 59},
      {2138, 5 * 86400, 2021, 1, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    calendartime t;
    converttime(&t, c.week, c.sec);
    EXPECT_EQ(t.year, c.y) << c.week << " " << c.sec;
    EXPECT_EQ(t.month, c.mo) << c.week << " " << c.sec;
    EXPECT_EQ(t.day, c.d) << c.week << " " << c.sec;
    EXPECT_EQ(t.hour, c.h);
    EXPECT_EQ(t.minute, c.mi);
    EXPECT_EQ(t.second, c.s);
  }
}

namespace {
// Moscow time of day (seconds) of a GPS time, with the table's leap seconds.
int moscowTod(int week, int sec) {
  const QDateTime gps = dateAndTimeFromGPSweek(week, sec);
  const QDateTime utc = gps.addSecs(-gnumleap(gps.date().year(), gps.date().month(), gps.date().day()));
  return (utc.time().msecsSinceStartOfDay() / 1000 + 3 * 3600) % 86400;
}
}  // namespace

TEST(TimeConv, UpdateTimePlacesTheMoscowDay) {
  // Reference 2008-03-01 (week 1468, Saturday): 23:58 Moscow time is
  // 20:58 UTC, 20:58:14 GPS.
  const int week = 1468;
  const int ref2358 = 6 * 86400 + 20 * 3600 + 58 * 60 + 14;
  ASSERT_EQ(moscowTod(week, ref2358), 23 * 3600 + 58 * 60);

  // 00:01 of the next Moscow day lies 3 minutes later.
  int w = week, s = ref2358;
  updatetime(&w, &s, 60000, 0);
  EXPECT_EQ(w, week);
  EXPECT_EQ(s, ref2358 + 180);

  // Reference at 00:01 Moscow time, message time of 23:59: one day back.
  const int ref0001 = ref2358 + 180 - 86400;  // Friday 21:01:14 GPS
  ASSERT_EQ(moscowTod(week, ref0001), 60);
  w = week;
  s = ref0001;
  updatetime(&w, &s, (23 * 3600 + 59 * 60) * 1000, 0);
  EXPECT_EQ(w, week);
  EXPECT_EQ(s, ref0001 - 120);

  // Across the end of the GPS week: Saturday 23:59:30 GPS is Sunday
  // 02:59:16 Moscow; 03:00:30 Moscow is 00:00:44 of the next GPS week.
  w = week;
  s = 6 * 86400 + 23 * 3600 + 59 * 60 + 30;
  updatetime(&w, &s, (3 * 3600 + 30) * 1000, 0);
  EXPECT_EQ(w, week + 1);
  EXPECT_EQ(s, 44);

  // Same day, with the leap seconds subtracted the result reads as UTC.
  w = week;
  s = ref2358;
  updatetime(&w, &s, (23 * 3600) * 1000, 1);
  EXPECT_EQ(w, week);
  EXPECT_EQ(s, ref2358 - 58 * 60 - 14);
}

TEST(TimeConv, UpdateTimeUsesCurrentLeapSeconds) {
  // 2020-01-01 (after the 2017 leap second): GPS - UTC = 18 s.
  const QDateTime gps(QDate(2020, 1, 1), QTime(12, 0, 18), Qt::UTC);  // 12:00:00 UTC
  int week;
  double sec;
  gpsWeeksOf(gps, 0, week, sec);
  int w = week, s = static_cast<int>(sec);
  updatetime(&w, &s, (15 * 3600 + 30 * 60) * 1000, 0);  // 15:30 Moscow = 12:30 UTC
  EXPECT_EQ(w, week);
  EXPECT_EQ(s, static_cast<int>(sec) + 30 * 60);
}

TEST(TimeConv, GlonassFrameTimeInSecondsOfTheUtcWeek) {
  const int day = 86400, h = 3600, m = 60;
  const struct {
    const char* what;
    int tkSec;  // of the Moscow day
    int epoch;  // UTC seconds of week
    int expect;
  } cases[] = {
      {"frame shortly before the epoch", 2 * h + 14 * m + 30, 5 * day + 23 * h + 15 * m, 5 * day + 23 * h + 14 * m + 30},
      {"early Moscow hour: the UTC day before", 1 * h, 6 * day + 13 * h + 15 * m, 5 * day + 22 * h},
      {"Moscow day begins at 21:00 UTC", 10 * m, 1 * day + 21 * h + 15 * m, 1 * day + 21 * h + 10 * m},
      {"end of the Moscow day", 23 * h + 50 * m, 1 * day + 20 * h + 45 * m, 1 * day + 20 * h + 50 * m},
      {"Saturday frame, Sunday epoch: the week before", 2 * h + 50 * m, 15 * m, 6 * day + 23 * h + 50 * m},
      {"Sunday frame, Saturday epoch: the week after", 3 * h + 5 * m, 6 * day + 23 * h + 45 * m, 5 * m},
  };
  for (const auto& c : cases) {
    const int got = glonassFrameTimeOfWeek(c.tkSec, c.epoch);
    EXPECT_EQ(got, c.expect) << c.what;
    // Of the day, the same as version 2 files write.
    EXPECT_EQ(got % day, (c.tkSec - 3 * h + day) % day) << c.what;
  }
}

/*
 * Checks the conversions between calendar time and GPS week and seconds, the key that numbers
 * whole seconds, and the recovery of full week numbers from truncated ones. Expanding environment
 * references in a text and naming the intervals of output files are covered too. The clock is
 * shared state: tests that need a known present first set a fixed instant, while the real clock
 * test requires that none is in force.
 */
#include <gtest/gtest.h>

#include "vyrclock.h"
#include "vyrutils.h"

// The week comes from the UTC instant, and the leap seconds are added to the seconds alone,
// without a carry. In the second row Saturday 23:59:50 is 6 * 86400 + 86390 = 604790, and 14 more
// give 604804, still in week 1468.
TEST(GpsTime, WeeksOfCalendarInstants) {
  struct Case {
    QDateTime instant;
    int leap;
    int week;
    double sec;
  } cases[] = {
      {QDateTime(QDate(1980, 1, 6), QTime(0, 0), Qt::UTC), 0, 0, 0.0},
      // A Saturday 23:59:50 UTC before 2009: the seconds run past the week.
      {QDateTime(QDate(2008, 3, 1), QTime(23, 59, 50), Qt::UTC), 14, 1468, 604804.0},
      {QDateTime(QDate(2008, 12, 31), QTime(12, 0, 0, 250), Qt::UTC), 14, 1512, 3 * 86400 + 43214.25},
      {QDateTime(QDate(2026, 12, 21), QTime(6, 0, 0), Qt::UTC), 18, 2450, 86400 + 6 * 3600 + 18},
  };
  for (const Case& c : cases) {
    int week;
    double sec;
    gpsWeeksOf(c.instant, c.leap, week, sec);
    EXPECT_EQ(week, c.week) << c.instant.toString(Qt::ISODate).toStdString();
    EXPECT_DOUBLE_EQ(sec, c.sec) << c.instant.toString(Qt::ISODate).toStdString();
  }
}

TEST(GpsTime, LeapSecondsOfTheClockFollowTheTable) {
  EXPECT_EQ(gpsLeapSeconds(QDate(2008, 12, 31)), 14);
  EXPECT_EQ(gpsLeapSeconds(QDate(2009, 1, 1)), 15);
  EXPECT_EQ(gpsLeapSeconds(QDate(2012, 7, 1)), 16);
  EXPECT_EQ(gpsLeapSeconds(QDate(2015, 7, 1)), 17);
  EXPECT_EQ(gpsLeapSeconds(QDate(2017, 1, 1)), 18);
}

TEST(GpsTime, DateAndTimeFromGpsWeek) {
  // The part below a millisecond is cut off, not rounded: 86399.9999 would otherwise become
  // midnight of the next day.
  EXPECT_EQ(dateAndTimeFromGPSweek(1500, 86399.9999), QDateTime(QDate(2008, 10, 5), QTime(23, 59, 59, 999), Qt::UTC));
  EXPECT_EQ(dateAndTimeFromGPSweek(0, 0.0), QDateTime(QDate(1980, 1, 6), QTime(0, 0), Qt::UTC));
  // 604800 and more lands on the following days.
  EXPECT_EQ(dateAndTimeFromGPSweek(1468, 604804.0), QDateTime(QDate(2008, 3, 2), QTime(0, 0, 4), Qt::UTC));
  // Equality of QDateTime compares instants, whatever the time spec, so UTC needs a check of its
  // own.
  EXPECT_EQ(dateAndTimeFromGPSweek(1468, 0.0).timeSpec(), Qt::UTC);
}

TEST(GpsTime, IntegerSecondKey) {
  // The key is week * 604800 plus the seconds rounded to whole ones, halves upward. At 604799.5
  // the rounding reaches 604800, which is the key of second 0 in week 1469, so keys run on across
  // the week's end.
  EXPECT_EQ(gpsSecondKey(1468, 100.49), 1468LL * 604800 + 100);
  EXPECT_EQ(gpsSecondKey(1468, 100.5), 1468LL * 604800 + 101);
  EXPECT_EQ(gpsSecondKey(1468, 604799.5), 1469LL * 604800);
}

TEST(GpsTime, OfflineNowIsTheFixedInstantWithoutLeapSeconds) {
  vyrClock::setFixed(QDateTime(QDate(1980, 1, 6), QTime(0, 0), Qt::UTC));
  int week;
  double sec;
  currentGPSWeeks(week, sec);
  EXPECT_EQ(week, 0);
  EXPECT_EQ(sec, 0.0);
  // The table holds 14 leap seconds for this date; with a fixed clock they are left out, or the
  // result would be 12:00:29.
  vyrClock::setFixed(QDateTime(QDate(2008, 3, 1), QTime(12, 0, 15), Qt::UTC));
  EXPECT_EQ(currentDateAndTimeGPS(), QDateTime(QDate(2008, 3, 1), QTime(12, 0, 15), Qt::UTC));
}

TEST(GpsTime, RealClockAddsTheLeapSeconds) {
  ASSERT_FALSE(vyrClock::isFixed());
  const QDateTime before = QDateTime::currentDateTimeUtc();
  const QDateTime gps = currentDateAndTimeGPS();
  const QDateTime after = QDateTime::currentDateTimeUtc();
  const int leap = gpsLeapSeconds(before.date());
  EXPECT_GE(gps.toMSecsSinceEpoch(), before.toMSecsSinceEpoch() + leap * 1000 - 1);
  EXPECT_LE(gps.toMSecsSinceEpoch(), after.toMSecsSinceEpoch() + leap * 1000 + 1);
}

TEST(ExpandEnvVar, References) {
  qputenv("VYR_TEST_DIR", "/data/dir");
  qunsetenv("VYR_TEST_UNSET");
  qputenv("VYR_TEST_A", "/home/a");
  qputenv("VYR_TEST_B", "bee");
  qputenv("VYR_TEST_REF", "${VYR_TEST_DIR}");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"${VYR_TEST_DIR}/rinex", "/data/dir/rinex"},
      {"/a/${VYR_TEST_UNSET}/b", "/a//b"},
      // Every reference is expanded, each on its own.
      {"${VYR_TEST_DIR}/${VYR_TEST_DIR}", "/data/dir//data/dir"},
      {"x${VYR_TEST_DIR}y${VYR_TEST_UNSET}z", "x/data/diryz"},
      {"${VYR_TEST_A}/${VYR_TEST_B}/rinex", "/home/a/bee/rinex"},
      // A value is not expanded again.
      {"${VYR_TEST_REF}", "${VYR_TEST_DIR}"},
      {"${VYR_TEST_DIR", "${VYR_TEST_DIR"},
      {"no reference", "no reference"},
      {"empty ${} braces", "empty ${} braces"},
      {"$VYR_TEST_DIR", "$VYR_TEST_DIR"},
      {"", ""},
  };
  for (const Case& c : cases) {
    QString text = QString::fromLatin1(c.in);
    expandEnvVar(text);
    EXPECT_EQ(text, QString::fromLatin1(c.out)) << c.in;
  }
  QString twice = QStringLiteral("${VYR_TEST_DIR}");
  expandEnvVar(twice);
  EXPECT_EQ(twice, QStringLiteral("/data/dir"));
}

TEST(GpsTime, TruncatedWeeksResolveNearNow) {
  vyrClock::setFixed(QDateTime(QDate(2026, 12, 21), QTime(6, 0), Qt::UTC));  // week 2450
  struct Case {
    int truncated, modulus, full;
  } cases[] = {
      {2450 % 1024, 1024, 2450}, {(2450 - 300) % 1024, 1024, 2150}, {(2450 + 300) % 1024, 1024, 2750},
      {(2450 - 600) % 1024, 1024, 2450 - 600 + 1024}, {1500, 4096, 1500}, {2450 % 256, 256, 2450},
  };
  // The candidate closest to the present wins, even if it lies ahead. Week 1850 is truncated to
  // 826; 1850 is 600 weeks back but 2874 only 424 ahead, so 2874 is expected.
  for (const Case& c : cases) {
    EXPECT_EQ(nearestGPSWeek(c.truncated, c.modulus), c.full) << c.truncated << "/" << c.modulus;
  }
  vyrClock::setFixed(QDateTime(QDate(2009, 12, 18), QTime(23, 0), Qt::UTC));  // week 1562
  EXPECT_EQ(nearestGPSWeek(1562 - 1024), 1562);
}

#include "vyrrinex.h"

// The code names the slot that contains the time: a letter for the hour, A for 0 to X for 23, then
// the slot's first minute if slots are shorter than an hour. 10:20 lies in the quarter from 10:15,
// hence K15 and a close at 10:30. A time on a boundary belongs to the slot it opens.
TEST(FileInterval, CodesAndNextCloseEpochs) {
  const QDate d(2008, 3, 14);
  struct Case {
    QTime t;
    const char* interval;
    const char* code;
    QDateTime next;
  } cases[] = {
      {QTime(10, 20), "15 min", "K15", QDateTime(d, QTime(10, 30), Qt::UTC)},
      {QTime(10, 45), "15 min", "K45", QDateTime(d, QTime(11, 0), Qt::UTC)},
      {QTime(23, 59, 59), "15 min", "X45", QDateTime(d.addDays(1), QTime(0, 0), Qt::UTC)},
      {QTime(0, 0), "1 min", "A00", QDateTime(d, QTime(0, 1), Qt::UTC)},
      {QTime(13, 59), "1 min", "N59", QDateTime(d, QTime(14, 0), Qt::UTC)},
      {QTime(13, 20), "1 hour", "N", QDateTime(d, QTime(14, 0), Qt::UTC)},
      {QTime(23, 20), "1 hour", "X", QDateTime(d.addDays(1), QTime(0, 0), Qt::UTC)},
      {QTime(13, 20), "1 day", "0", QDateTime(d.addDays(1), QTime(0, 0), Qt::UTC)},
      {QTime(13, 20), "", "0", QDateTime(d.addDays(1), QTime(0, 0), Qt::UTC)},
      {QTime(7, 31), "30 min", "H30", QDateTime(d, QTime(8, 0), Qt::UTC)},
      {QTime(7, 29), "30 min", "H00", QDateTime(d, QTime(7, 30), Qt::UTC)},
  };
  for (const Case& c : cases) {
    QDateTime next;
    EXPECT_EQ(vyrRinex::nextEpochStr(QDateTime(d, c.t, Qt::UTC), QString::fromLatin1(c.interval), &next),
              QString::fromLatin1(c.code))
        << c.interval << " " << c.t.toString().toStdString();
    EXPECT_EQ(next, c.next) << c.interval << " " << c.t.toString().toStdString();
  }
}

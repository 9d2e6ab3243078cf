/*
 * Checks the parsing of the broadcaster's command line: first a table of accepted and refused
 * lines, then one full set of options whose parsed values are read back.
 */
#include <gtest/gtest.h>

#include "simoptions.h"

using namespace vyrsim;

namespace {

// Splits at blanks and drops empty parts, so "" gives no arguments. A value with a blank inside,
// such as a start time, needs an explicit list.
QStringList words(const char* line) {
  return QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

}  // namespace

TEST(SimOptions, CommandLines) {
  struct Case {
    const char* line;
    bool ok;
  };
  const Case cases[] = {
      {"", true},
      {"--port 0 --stations 300 --duration 60", true},
      {"--stations 1296", true},
      {"--stations 1297", false},
      {"--stations 0", false},
      {"--duration 0", false},
      {"--port 65536", false},
      {"--port", false},
      {"--speed 0.05", false},
      {"--speed 20", true},
      {"--user u", false},
      {"--password p", false},
      {"--user u --password p", true},
      {"--bogus 1", false},
      {"stray", false},
      {"--misbehave SIM10:silent", true},
      {"--misbehave SIM10:close:20:30", true},
      {"--misbehave SIM20:garbage:5", true},
      {"--misbehave SIM30:garbage", false},  // only three mountpoints
      {"--misbehave SIM10:delay=7:10", true},
      {"--misbehave SIM10:delay=0", false},
      {"--misbehave SIM10:sulk", false},
      {"--misbehave SIM10", false},
      {"--misbehave SIM10:silent:x", false},
      {"--misbehave SIM10:silent:1:0", false},
  };
  for (const Case& c : cases) {
    // Fresh for each line, so nothing set by an earlier case can carry over.
    SimOptions o;
    QString error;
    EXPECT_EQ(parseOptions(words(c.line), o, error), c.ok) << c.line << ": " << error.toStdString();
    if (!c.ok) {
      EXPECT_FALSE(error.isEmpty()) << c.line;
    }
  }
  SimOptions o;
  QString error;
  ASSERT_TRUE(
      parseOptions({"--start", "2024-05-20 10:00:00", "--misbehave", "SIM10:delay=7:10:20"}, o, error));
  EXPECT_TRUE(o.hasStart);
  EXPECT_EQ(formatGpsTime(o.start), QStringLiteral("2024-05-20 10:00:00"));
  // Monday 10:00 is 86400 + 36000 = 122400 seconds into the week.
  EXPECT_EQ(gpsWeekOf(o.start), 2315);
  EXPECT_EQ(gpsSecondOfWeek(o.start), 122400);
  ASSERT_EQ(o.misbehaviours.size(), 1u);
  const Misbehaviour& m = o.misbehaviours[0];
  EXPECT_EQ(m.mode, Misbehaviour::Delay);
  EXPECT_EQ(m.delaySeconds, 7);
  // The window includes its start and excludes its end: from 10 for 20 seconds covers 10 to 29.
  EXPECT_FALSE(m.activeAt(9));
  EXPECT_TRUE(m.activeAt(10));
  EXPECT_TRUE(m.activeAt(29));
  EXPECT_FALSE(m.activeAt(30));
  // A date without a time of day is refused.
  EXPECT_FALSE(parseOptions({"--start", "2024-05-20"}, o, error));
}

// The message-type and antenna scan log on a real recording, offline.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "testsupport.h"

using vyrtest::Home;

// Replays one recording through the program four times, each in a fresh home with a different
// messTypes value, and judges the log it leaves. ALL and GRAS must produce the message-type and
// antenna lines; OTHR and ANTCRD_ONLY must produce neither. A run has to exit with 0 before its
// log is read, and the exact counts are checked for the logging values alone.
TEST(ScanLog, MessageTypesAntennaDescriptorsAndPositions) {
  VYR_REQUIRE_DATA(recording, "rtcm3/gpsd_rtcm3-2_GRAS0.framed.rtcm3");
  struct Case {
    const char* target;
    bool logged;
  } cases[] = {{"ALL", true}, {"GRAS", true}, {"OTHR", false}, {"ANTCRD_ONLY", false}};
  for (const Case& c : cases) {
    Home home;
    QDir(home.path()).mkpath(QStringLiteral("rnx"));
    ASSERT_TRUE(QFile::copy(recording, home.path() + QStringLiteral("/GRAS.rtcm3")));
    home.setSettings({{QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                      {QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                      {QStringLiteral("messTypes"), QString::fromLatin1(c.target)}});
    const auto r = home.run({"--file", home.path() + QStringLiteral("/GRAS.rtcm3"), "--format", "RTCM_3", "--date",
                             "2011-03-01", "--time", "06:00:00"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QByteArray log = home.readFile(QStringLiteral("vyr.log"));
    // The silent values stop here after two absence checks, as there is nothing to count.
    if (!c.logged) {
      EXPECT_FALSE(log.contains("Received message type")) << c.target;
      EXPECT_FALSE(log.contains("(ITRF)")) << c.target;
      continue;
    }
    // 1004 x83, 1012 x84, 1006 x8, 1008 x8, 1013 x8, 1033 x8 in this file.
    EXPECT_EQ(log.count("GRAS: Received message type 1004 \n"), 83) << c.target;
    EXPECT_EQ(log.count("GRAS: Received message type 1012 \n"), 84);
    EXPECT_EQ(log.count("GRAS: Received message type 1006 \n"), 8);
    EXPECT_EQ(log.count("GRAS: Received message type 1033 \n"), 8);
    // Message 1006 carries the antenna reference point and its height, so its eight occurrences
    // give eight lines for each coordinate and eight heights.
    EXPECT_EQ(log.count("GRAS: ARP (ITRF) X "), 8);
    EXPECT_EQ(log.count("GRAS: ARP (ITRF) Y "), 8);
    EXPECT_EQ(log.count("GRAS: ARP (ITRF) Z "), 8);
    EXPECT_EQ(log.count("GRAS: Antenna height above marker "), 8);
    EXPECT_TRUE(log.contains("GRAS: Antenna descriptor ASH701945E_M    NONE ")) << log.left(4000).constData();
  }
}

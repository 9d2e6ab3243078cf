#include <gtest/gtest.h>

#include "vyrsettings.h"

TEST(MountPointEntry, Parsing) {
  struct Case {
    const char* entry;
    bool ok;
    const char* host;
    int port;
    const char* staID;
    const char* user;
    const char* password;
    const char* format;
    const char* nmea;
  } cases[] = {
      {"//user:pass@caster.example:2101/MOUNT0 RTCM_3.0 50.09 8.66 no", true, "caster.example", 2101, "MOUNT0",
       "user", "pass", "RTCM_3.0", "no"},
      {"//host:80/ABCD RTCM_2.3 1 2 yes extra", true, "host", 80, "ABCD", "", "", "RTCM_2.3", "yes"},
      {"//u%3Ax:p%40w@h:2101/M RTIGS 1 2 no", true, "h", 2101, "M", "u:x", "p@w", "RTIGS", "no"},
      // Two blanks before the flag: six fields, the fifth empty.
      {"//h:1/M RTCM_3 1 2  yes", true, "h", 1, "M", "", "", "RTCM_3", ""},
      {"//h:1/M RTCM_3 1 2", false, "", 0, "", "", "", "", ""},
      {"//h:1/M", false, "", 0, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    vyrMountPoint mp;
    ASSERT_EQ(vyrMountPoint::parse(QString::fromLatin1(c.entry), mp), c.ok) << c.entry;
    if (!c.ok) continue;
    EXPECT_EQ(mp.url.host(), QString::fromLatin1(c.host)) << c.entry;
    EXPECT_EQ(mp.url.port(), c.port) << c.entry;
    EXPECT_EQ(mp.stationId(), QByteArray(c.staID)) << c.entry;
    EXPECT_EQ(mp.url.userName(QUrl::FullyDecoded), QString::fromLatin1(c.user)) << c.entry;
    EXPECT_EQ(mp.url.password(QUrl::FullyDecoded), QString::fromLatin1(c.password)) << c.entry;
    EXPECT_EQ(mp.format, QByteArray(c.format)) << c.entry;
    EXPECT_EQ(mp.nmea, QByteArray(c.nmea)) << c.entry;
  }
}

TEST(SettingsStore, ReadingRules) {
  vyrSettings::setIdentity();
  vyrSettings s;
  s.clear();
  s.setValue(QStringLiteral("outPort"), QStringLiteral("abc"));
  s.setValue(QStringLiteral("rnxAppend"), 1);
  s.setValue(QStringLiteral("makePause"), 2);
  EXPECT_EQ(s.integer(QStringLiteral("outPort")), 0);
  EXPECT_FALSE(s.checked(QStringLiteral("rnxAppend")));
  EXPECT_TRUE(s.checked(QStringLiteral("makePause")));
  EXPECT_EQ(s.text(QStringLiteral("absent")), QString());
  EXPECT_EQ(s.integer(QStringLiteral("absent")), 0);
  EXPECT_TRUE(s.list(QStringLiteral("absent")).isEmpty());
  s.clear();
}

#include <gtest/gtest.h>

#include <QSet>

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

// Control characters, decoded where the URL encodes them, in the parts of
// an entry that reach logs and files; the password goes only into the
// request's authorization and may hold anything.
TEST(MountPointEntry, ControlCharacters) {
  struct Case {
    const char* entry;
    const char* part;
  } cases[] = {
      {"//user:pass@h:2101/MOUNT0 RTCM_3.0 50.09 8.66 no", ""},
      {"//u%0Aser:pass@h:2101/MOUNT0 RTCM_3.0 50 8 no", "user"},
      {"//user:pa%0Ass@h:2101/MOUNT0 RTCM_3.0 50 8 no", ""},
      {"//h:2101/MO%0D%0AUNT0 RTCM_3.0 50 8 no", "mountpoint"},
      {"//h:2101/MO%C2%85UNT0 RTCM_3.0 50 8 no", "mountpoint"},  // U+0085, a C1 control
      {"//h:2101/M%7F RTCM_3.0 50 8 no", "mountpoint"},
      {"//h:2101/M%20%C3%A4 RTCM_3.0 50 8 no", ""},
      {"//h:2101/M RTCM_3.0 5\\t0 8 no", ""},
      {"//h:2101/M RTCM_3.0 5\t0 8 no", "latitude"},
      {"//h:2101/M RTCM_3.0 50 8\r no", "longitude"},
      {"//h:2101/M RTCM_3.0 50", ""},
  };
  for (const Case& c : cases) {
    const QStringList fields = vyrMountPoint::fields(QString::fromLatin1(c.entry));
    EXPECT_EQ(vyrMountPoint::controlCharacterField(fields), QString::fromLatin1(c.part)) << c.entry;
  }
}

TEST(SettingsStore, ReadingRules) {
  vyrSettings::setIdentity();
  vyrSettings s;
  s.clear();
  s.setValue(QStringLiteral("outPort"), QStringLiteral("abc"));
  s.setValue(QStringLiteral("rnxAppend"), 1);
  s.setValue(QStringLiteral("makePause"), 2);
  EXPECT_EQ(s.integer(vyrKeys::outPort), 0);
  EXPECT_FALSE(s.checked(vyrKeys::rnxAppend));
  EXPECT_TRUE(s.checked(vyrKeys::makePause));
  // Absent keys.
  EXPECT_EQ(s.text(vyrKeys::logFile), QString());
  EXPECT_EQ(s.integer(vyrKeys::waitTime), 0);
  EXPECT_TRUE(s.list(vyrKeys::mountPoints).isEmpty());
  s.clear();
}

// The catalogue names every key once, and a combo key's items begin with its
// fallback (the item shown for an unknown text).
TEST(SettingsCatalogue, KeysAreUniqueAndCombosHaveTheirItems) {
  QSet<QString> names;
  for (const vyrKey* key : vyrKeys::all) {
    EXPECT_FALSE(names.contains(vyrSettings::keyName(*key))) << key->name;
    names.insert(vyrSettings::keyName(*key));
    if (key->form == vyrKeyForm::interval) {
      EXPECT_FALSE(vyrSettings::items(*key).isEmpty()) << key->name;
    }
    if (key->maximum > 0) {
      EXPECT_LE(key->minimum, key->maximum) << key->name;
    }
  }
  EXPECT_EQ(vyrSettings::items(vyrKeys::rnxIntr).first(), QStringLiteral("1 min"));
  EXPECT_EQ(vyrSettings::items(vyrKeys::onTheFlyInterval).first(), QStringLiteral("1 day"));
  EXPECT_EQ(vyrSettings::items(vyrKeys::perfIntr).size(), 7);
  EXPECT_EQ(vyrSettings::items(vyrKeys::perfIntr).first(), QString());
}

// An entry built from its fields reads back as those fields: blanks that
// would shift the fields after them do not survive in the format or the
// coordinates, and no "@" stands without user information.
TEST(MountPointEntry, BuiltFromItsFields) {
  struct Case {
    const char* userInfo;
    const char* hostPath;
    const char* format;
    const char* lat;
    const char* lon;
    const char* entry;
  } cases[] = {
      {"", "h:2101/M", "RTCM 3.0", "50.09", "8.66", "//h:2101/M RTCM_3.0 50.09 8.66 no"},
      {"u%20b:p%40w", "h/M", "RTCM_3", " 50.09", "8. 66", "//u%20b:p%40w@h/M RTCM_3 50.09 8.66 no"},
  };
  for (const Case& c : cases) {
    const QString entry = vyrMountPoint::join(
        vyrMountPoint::urlField(QString::fromLatin1(c.userInfo), QString::fromLatin1(c.hostPath)),
        QString::fromLatin1(c.format), QString::fromLatin1(c.lat), QString::fromLatin1(c.lon), QStringLiteral("no"));
    EXPECT_EQ(entry, QString::fromLatin1(c.entry));
    EXPECT_EQ(vyrMountPoint::fields(entry).size(), 5) << c.entry;
  }
}

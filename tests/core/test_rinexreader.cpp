// The RINEX observation reader of the tests: on independent sample files of
// both versions, and on the writer's own output (round trip).

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <memory>

#include "rinexreader.h"
#include "testsupport.h"
#include "vyrapp.h"
#include "vyrrinex.h"
#include "vyrsettings.h"
#include "vyrutils.h"
#include "vyrclock.h"

using vyrtest::RinexEpoch;
using vyrtest::RinexObsFile;
using vyrtest::RinexValue;

namespace {

// The default ' ' for lli and ssi is a check of its own: a call that leaves them out demands blank
// indicators. ASSERT_TRUE on the pointer leaves only this helper, so a missing slot does not crash
// on the dereferences below and the calling test goes on with its next check.
void expectValue(const RinexObsFile& f, const RinexEpoch& e, const char* sat, const char* type, double v,
                 char lli = ' ', char ssi = ' ') {
  const RinexValue* x = f.value(e, QString::fromLatin1(sat), QString::fromLatin1(type));
  ASSERT_TRUE(x) << sat << " " << type;
  EXPECT_TRUE(x->present) << sat << " " << type;
  EXPECT_DOUBLE_EQ(x->value, v) << sat << " " << type;
  EXPECT_EQ(x->lli, lli) << sat << " " << type;
  EXPECT_EQ(x->ssi, ssi) << sat << " " << type;
}

// Absent here means that the lookup still yields a slot but its present flag is off. A null
// pointer counts as a failure, which keeps an empty field apart from an unknown satellite or type.
void expectAbsent(const RinexObsFile& f, const RinexEpoch& e, const char* sat, const char* type) {
  const RinexValue* x = f.value(e, QString::fromLatin1(sat), QString::fromLatin1(type));
  ASSERT_TRUE(x) << sat << " " << type;
  EXPECT_FALSE(x->present) << sat << " " << type;
}

}  // namespace

TEST(RinexReader, Version2SampleFile) {
  VYR_REQUIRE_DATA(path, "rinex/georinex_demo.10o");
  RinexObsFile f;
  ASSERT_TRUE(vyrtest::readRinexObsFile(path, f)) << f.errors.join(' ').toStdString();
  EXPECT_DOUBLE_EQ(f.version, 2.11);
  EXPECT_EQ(f.fileType, 'O');
  EXPECT_EQ(f.system, 'M');
  EXPECT_EQ(f.markerName, QStringLiteral("MRKR"));
  EXPECT_DOUBLE_EQ(f.approxPosition[0], 4789028.4701);
  EXPECT_DOUBLE_EQ(f.approxPosition[2], 4195017.0310);
  // A version 2 file has one type list for all systems, kept under the key ' '. The version 3 test
  // asks by system letter instead.
  EXPECT_EQ(f.types(' '), QString("L1 L2 P1 P2 C1 S1 S2").split(' '));
  EXPECT_EQ(f.firstObs.year, 2010);
  EXPECT_EQ(f.firstObs.day, 5);
  EXPECT_EQ(f.headerCount(QStringLiteral("COMMENT")), 5);
  EXPECT_EQ(f.headerField(QStringLiteral("REC # / TYPE / VERS")),
            QStringLiteral("IR2200716006        ASHTECH UZ-12       CQ00"));

  // The sizes are asserted, not just expected, because the fixed indices below would run past the
  // end of a shorter list.
  ASSERT_EQ(f.epochs.size(), 2);
  const RinexEpoch& e = f.epochs[0];
  EXPECT_EQ(e.year, 2010);
  EXPECT_EQ(e.month, 3);
  EXPECT_EQ(e.second, 0.0);
  ASSERT_EQ(e.satellites.size(), 14);
  EXPECT_EQ(e.satellites[3].id, QStringLiteral("G07"));   // written "G 7"
  EXPECT_EQ(e.satellites[13].id, QStringLiteral("S24"));  // on the continuation line
  expectValue(f, e, "G13", "L1", 121367582.205, '0', '8');
  expectValue(f, e, "G13", "P1", 23095489.677, ' ', '9');
  expectValue(f, e, "G13", "C1", 23095483.463, ' ', '7');
  expectValue(f, e, "G13", "S2", 40.0);
  expectValue(f, e, "R19", "L1", 134357446.854, '0', '8');
  // R19 has L1 and S1 but no L2 and S2, so these checks show that empty fields do not shift the
  // values around them.
  expectAbsent(f, e, "R19", "L2");
  expectAbsent(f, e, "R19", "S2");
  expectValue(f, e, "R19", "S1", 51.0);
  expectValue(f, e, "S24", "C1", 37199916.954, ' ', '7');
  EXPECT_EQ(f.epochs[1].second, 30.0);
  EXPECT_EQ(f.epochs[1].satellites.size(), 8);
  expectValue(f, f.epochs[1], "R11", "S1", 38.0);
}

TEST(RinexReader, Version3SampleFile) {
  VYR_REQUIRE_DATA(path, "rinex/georinex_demo3.10o");
  RinexObsFile f;
  ASSERT_TRUE(vyrtest::readRinexObsFile(path, f)) << f.errors.join(' ').toStdString();
  EXPECT_DOUBLE_EQ(f.version, 3.01);
  EXPECT_EQ(f.markerName, QStringLiteral("MRKR"));
  // The lists differ by system, so the same column means different things: the second value is L2P
  // for G but C1C for R and S.
  EXPECT_EQ(f.types('G'), QString("L1C L2P C1P C2P C1C S1P S2P").split(' '));
  EXPECT_EQ(f.types('R'), QString("L1C C1C S1C").split(' '));
  EXPECT_EQ(f.types('S'), QString("L1C C1C S1C").split(' '));
  EXPECT_EQ(f.headerField(QStringLiteral("MARKER TYPE")), QStringLiteral("GEODETIC"));

  ASSERT_EQ(f.epochs.size(), 2);
  const RinexEpoch& e = f.epochs[0];
  ASSERT_EQ(e.satellites.size(), 14);
  EXPECT_EQ(e.hour, 0);
  EXPECT_EQ(e.satellites[3].id, QStringLiteral("G07"));
  expectValue(f, e, "G13", "L2P", 94572134.492, '0', '8');
  expectValue(f, e, "G13", "S2P", 40.0);
  expectValue(f, e, "R19", "C1C", 23095483.463, ' ', '7');
  expectValue(f, e, "R19", "S1C", 51.0);
  expectValue(f, e, "S24", "L1C", 195486861.412, '0', '8');
  const RinexEpoch& e2 = f.epochs[1];
  EXPECT_EQ(e2.second, 30.0);
  EXPECT_EQ(e2.satellites.size(), 8);
  expectValue(f, e2, "R11", "C1C", 25116253.066, ' ', '7');
}

// What the writer puts down the reader gets back: every value, in the slot
// its version gives it, with its indicators.
TEST(RinexReader, RoundTripThroughTheWriter) {
  QTemporaryDir dir;
  vyrSettings::setIdentity();
  auto app = std::make_unique<vyrApp>(false);
  // The clock stands on the day of the observations, day 74 of 2008 (31 + 29 + 14), which is the
  // 074 in the file name read back below.
  vyrClock::setFixed(QDateTime(QDate(2008, 3, 14), QTime(12, 0), Qt::UTC));

  QList<t_obsInternal> written;
  int week;
  double sow;
  gpsWeeksOf(QDateTime(QDate(2008, 3, 14), QTime(10, 20, 0), Qt::UTC), 0, week, sow);
  const struct {
    char sys;
    int num;
  } sats[] = {{'G', 2}, {'G', 17}, {'G', 32}, {'R', 1}, {'R', 24}, {'S', 20}};
  for (int e = 0; e < 4; ++e) {
    for (const auto& s : sats) {
      t_obsInternal o;
      o.satSys = s.sys;
      o.satNum = s.num;
      o.GPSWeek = week;
      o.GPSWeeks = sow + e * 0.5;
      const double base = 20000000.0 + s.num * 12345.678 + e * 111.111;
      o.C1 = base;
      // Only odd numbers get a P1. For the others 0.0 stands for "not observed", and the reader
      // has to return 0 for that slot.
      o.P1 = (s.num % 2) ? base + 0.5 : 0.0;
      o.L1 = base * 5.25;
      o.S1 = 40.25 + e;
      // The remainder keeps SNR1 within 1 to 9, so it fits the single indicator digit. SNR2 runs
      // the other way and the two add up to 10: G17 in the first epoch has 17 % 9 = 8, hence 9 and
      // 1. Swapped indicators would show, except where both are 5.
      o.SNR1 = 1 + (s.num + e) % 9;
      // Odd numbers: code C/A on L2 (the X or C slots in version 3), even: P.
      if (s.num % 2) {
        o.C2 = base + 3.25;
      } else {
        o.P2 = base + 4.125;
      }
      o.L2 = base * 4.125;
      o.S2 = 30.75;
      o.SNR2 = 9 - (s.num + e) % 9;
      // The counter runs 4, 4, 5, 4. It changes at the third epoch and again at the fourth, so L1
      // must carry the loss-of-lock flag in both.
      o.slip_cnt_L1 = e == 2 ? 5 : 4;
      // The lock time runs 20, 21, 22, 0. Only the drop at the fourth epoch is a loss of lock, so
      // L2 is flagged there alone.
      o.lock_timei_L2 = e == 3 ? 0 : 20 + e;
      written << o;
    }
  }

  for (int version : {2, 3}) {
    SCOPED_TRACE(version);
    {
      vyrSettings s;
      s.clear();
      s.setValue(QStringLiteral("rnxPath"), dir.path());
      s.setValue(QStringLiteral("rnxIntr"), QStringLiteral("1 day"));
      s.setValue(QStringLiteral("rnxV3"), version == 3 ? 2 : 0);
    }
    // Both passes write to the same directory under the same file name, so the version 3 pass must
    // not continue the version 2 file.
    vyrRinex::beginRun();  // a run of its own: the file is made anew
    {
      // The writer lives in its own block and is destroyed before the file is read. Nothing else
      // closes the output, and the last epoch and the version 3 end record have to be in it by
      // then.
      vyrRinex w("RTRP", QUrl(), "RTCM_3", "", "", "no");
      for (const t_obsInternal& o : written) {
        w.deepCopy(o);
        // The argument is rounded to whole seconds: offsets 0, 0.5, 1 and 1.5 become 0, 1, 1 and
        // 2. The file must still show four epochs half a second apart, so the rounded time alone
        // cannot supply the epoch time.
        w.dumpEpoch(static_cast<long>(o.GPSWeek * 604800L + std::floor(o.GPSWeeks + 0.5)));
      }
    }
    RinexObsFile f;
    ASSERT_TRUE(vyrtest::readRinexObsFile(dir.path() + QStringLiteral("/RTRP0740.08O"), f))
        << f.errors.join(' ').toStdString();
    ASSERT_EQ(f.epochs.size(), version == 3 ? 5 : 4);  // version 3: the end record
    for (int e = 0; e < 4; ++e) {
      const RinexEpoch& ep = f.epochs[e];
      EXPECT_DOUBLE_EQ(ep.second, e * 0.5);
      ASSERT_EQ(ep.satellites.size(), 6);
      for (int i = 0; i < 6; ++i) {
        // The observations were stored epoch by epoch with six satellites each, so e * 6 + i finds
        // the one written. This also requires the writer to keep the satellite order.
        const t_obsInternal& o = written[e * 6 + i];
        const QString sat = QString::asprintf("%c%02d", o.satSys, o.satNum);
        EXPECT_EQ(ep.satellites[i].id, sat);
        // True for odd numbers, which have C2 and no P2. In version 3 this moves L2 and S2 as
        // well: G17 uses L2X and S2X, R01 uses L2C and S2C, and G02 uses L2P and S2P.
        const bool caseA = o.C2 != 0.0 && o.P2 == 0.0;
        struct Slot {
          const char* v2;
          const char* v3;
          double value;
        };
        const char* l2 = o.satSys == 'G' ? (caseA ? "L2X" : "L2P") : (caseA ? "L2C" : "L2P");
        const char* s2 = o.satSys == 'G' ? (caseA ? "S2X" : "S2P") : (caseA ? "S2C" : "S2P");
        const Slot expected[] = {
            {"C1", "C1C", o.C1},
            {"P1", "C1P", o.P1},
            {"L1", "L1C", o.L1},
            {"S1", "S1C", o.S1},
            {"C2", o.satSys == 'G' ? "C2X" : "C2C", o.C2},
            {"P2", "C2P", o.P2},
            {"L2", l2, o.L2},
            {"S2", s2, o.S2},
        };
        for (const Slot& slot : expected) {
          const QString type = QString::fromLatin1(version == 2 ? slot.v2 : slot.v3);
          // In version 3, system S is checked for its three first-frequency types only; G and R go
          // through all eight slots.
          if (version == 3 && o.satSys == 'S' && type != QLatin1String("C1C") && type != QLatin1String("L1C") &&
              type != QLatin1String("S1C")) {
            continue;
          }
          const RinexValue* x = f.value(ep, sat, type);
          ASSERT_TRUE(x) << sat.toStdString() << " " << type.toStdString();
          // The file holds three decimals, so a value may come back off by half of the last digit.
          EXPECT_NEAR(x->value, slot.value, 0.0005) << sat.toStdString() << " " << type.toStdString();
        }
        const QString l1Type = version == 2 ? QStringLiteral("L1") : QStringLiteral("L1C");
        const QString l2Type = QString::fromLatin1(version == 2 ? "L2" : l2);
        // These lookups are dereferenced unchecked because the slot loop has already asserted the
        // same types. The condition below leaves out L2 of system S in version 3, which that loop
        // skipped.
        EXPECT_EQ(f.value(ep, sat, l1Type)->lli, e == 2 || e == 3 ? '1' : ' ');
        EXPECT_EQ(f.value(ep, sat, l1Type)->ssi, '0' + o.SNR1);
        if (version == 2 || o.satSys != 'S') {
          EXPECT_EQ(f.value(ep, sat, l2Type)->lli, e == 3 ? '1' : ' ');
          EXPECT_EQ(f.value(ep, sat, l2Type)->ssi, '0' + o.SNR2);
        }
      }
    }
  }
  // The stored settings outlive this test, while the directory that rnxPath names is removed with
  // dir.
  vyrSettings().clear();
}

// The RINEX observation writer, driven as the retrieval thread drives it
// (deepCopy for the sampled seconds, dumpEpoch for every observation), on
// hand-made observation records.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cmath>
#include <memory>

#include "rinexreader.h"
#include "testcaster.h"
#include "testsupport.h"
#include "vyrapp.h"
#include "vyrntrip.h"
#include "vyrrinex.h"
#include "vyrsettings.h"
#include "vyrutils.h"
#include "vyrclock.h"

using vyrtest::RinexEpoch;
using vyrtest::RinexObsFile;
using vyrtest::TestCaster;

namespace {

// 2008-03-14, day 74, a Friday of GPS week 1470.
const QDate day74(2008, 3, 14);

QDateTime at(int h, int m, int s) { return QDateTime(day74, QTime(h, m, s), Qt::UTC); }

// Builds an observation whose ranges and phases contain the satellite number, so a value in the
// wrong record is noticed: G05 has C1 = 20000005.123 and L2 = 82000005.789. C2 is left at its
// default of zero, which the writer takes as absent; the tests of the L2 layouts depend on that.
t_obsInternal obsAt(const QDateTime& t, char sys, int num, double fraction = 0.0) {
  t_obsInternal o;
  int week;
  double sow;
  gpsWeeksOf(t, 0, week, sow);
  o.satSys = sys;
  o.satNum = num;
  o.GPSWeek = week;
  o.GPSWeeks = sow + fraction;
  o.C1 = 20000000.123 + num;
  o.P1 = o.C1 + 1;
  o.P2 = o.C1 + 2;
  o.L1 = 105000000.456 + num;
  o.L2 = 82000000.789 + num;
  o.S1 = 45.25;
  o.S2 = 30.5;
  o.SNR1 = 7;
  o.SNR2 = 5;
  return o;
}

// What the retrieval thread does with every observation it hands on.
void handOn(vyrRinex& w, const t_obsInternal& o, int sampling = 0) {
  // Rounds to the nearest second: 10:20:09.6 counts as 10:20:10, both for the sampling and for the
  // time given to dumpEpoch.
  const long iSec = static_cast<long>(std::floor(o.GPSWeeks + 0.5));
  if (sampling == 0 || iSec % sampling == 0) w.deepCopy(o);
  // Called for every observation, also one that sampling dropped, because it is the passing of
  // time that closes an epoch. The argument is the rounded time in seconds since the start of GPS
  // week 0.
  w.dumpEpoch(o.GPSWeek * 604800L + iSec);
}

// Hands on one epoch as separate observations, one for each satellite, in the order of the list.
void handOnEpoch(vyrRinex& w, const QDateTime& t, const QList<int>& gps, double fraction = 0.0, int sampling = 0) {
  for (int n : gps) handOn(w, obsAt(t, 'G', n, fraction), sampling);
}

// Gives exactly the asked width: shorter text is filled with blanks and longer text is cut, as
// fixed RINEX columns need.
QByteArray pad(const QByteArray& text, int width) { return text.leftJustified(width, ' ', true); }

// Expands the user name just as the settings do, so the expected header fits whatever account runs
// the tests. Twenty columns is the width of the field.
QByteArray userField() {
  QString user = QStringLiteral("${USER}");
  expandEnvVar(user);
  return pad(user.toLatin1(), 20);
}

// Gives each test an empty output directory, known settings, a fixed clock and a new run record.
// Tests change settings with set() before they make the writer concerned, feed it through handOn
// or handOnEpoch, and usually destroy it before reading the files, since its end writes the epoch
// still held back.
class RinexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(closed.port(), 0);
    ASSERT_GT(closedSecond.port(), 0);
    vyrSettings::setIdentity();
    {
      vyrSettings s;
      s.clear();
      s.setValue(QStringLiteral("rnxPath"), dir.path());
      s.setValue(QStringLiteral("rnxIntr"), QStringLiteral("15 min"));
      s.setValue(QStringLiteral("rnxV3"), 0);
      s.setValue(QStringLiteral("rnxAppend"), 0);
      s.setValue(QStringLiteral("mountPoints"),
                 QStringList{QStringLiteral("//user:pw@127.0.0.1:%1/WETT0 RTCM_3 50.09 8.66 no").arg(closed.port())});
    }
    app = std::make_unique<vyrApp>(false);
    // The record of files made in this run belongs to the class, not to one writer. Without a new
    // run a test could continue or avoid files that an earlier test had made under the same name.
    vyrRinex::beginRun();
    // The fixed instant appears in the PGM / RUN BY / DATE line, as 14-Mar-2008 in version 2 and
    // as 20080314 104500 UTC in version 3.
    vyrClock::setFixed(QDateTime(day74, QTime(10, 45), Qt::UTC));
  }
  void TearDown() override {
    // The application goes first, while its settings still exist; then they are cleared so that
    // nothing reaches the next test.
    app.reset();
    vyrSettings s;
    s.clear();
  }
  void set(const QString& key, const QVariant& value) {
    vyrSettings s;
    s.setValue(key, value);
  }
  // Without a URL the stream's broadcaster is a loopback port on which
  // nothing listens, so a skeleton lookup fails at once and the default
  // header is written.
  std::unique_ptr<vyrRinex> writer(const QByteArray& station = "WETT0", const QByteArray& nmea = "no",
                                   QUrl url = QUrl()) {
    if (url.isEmpty()) url = QUrl(QStringLiteral("//user:pw@127.0.0.1:%1/WETT0").arg(closed.port()));
    return std::make_unique<vyrRinex>(station, url, "RTCM_3", "50.09", "8.66", nmea);
  }
  QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
  // A missing file reads as empty, so a test sees it as a failed comparison or line count.
  QByteArray file(const QString& name) const {
    QFile f(path(name));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }
  QList<QByteArray> lines(const QString& name) const {
    QList<QByteArray> l = file(name).split('\n');
    // Text that ends with a line feed splits into one empty part too many. It is removed so that
    // the size is the number of lines.
    if (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
    return l;
  }
  RinexObsFile read(const QString& name) const {
    RinexObsFile f;
    vyrtest::readRinexObs(file(name), f);
    // Format errors found by the reader fail the calling test but do not stop it, so its own
    // checks still run.
    EXPECT_TRUE(f.errors.isEmpty()) << f.errors.join(QLatin1Char('\n')).toStdString();
    return f;
  }
  QTemporaryDir dir;
  std::unique_ptr<vyrApp> app;
  // Loopback ports on which nothing listens, on two addresses.
  vyrtest::ClosedPort closed;
  // A second address gives a test two broadcasters with different hosts for the same mountpoint
  // name.
  vyrtest::ClosedPort closedSecond{"127.0.0.2"};
};

}  // namespace

TEST_F(RinexTest, Version2HeaderEpochLinesAndRecordsByTheColumn) {
  {
    auto w = writer("WETT0", "yes");
    QList<int> fourteen;
    for (int n = 1; n <= 14; ++n) fourteen << n;
    // Fourteen satellites are more than the twelve that fit on a version 2 epoch line, so this
    // epoch needs a continuation line.
    handOnEpoch(*w, at(10, 20, 0), fourteen);
    handOnEpoch(*w, at(10, 20, 1), {1});
  }
  const QList<QByteArray> l = lines(QStringLiteral("WETT074K15.08O"));
  const QList<QByteArray> header = {
      "     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE",
      "VYR 1.6             " + userField() + "14-Mar-2008         PGM / RUN BY / DATE",
      "WETT0                                                       MARKER NAME",
      "unknown             unknown                                 OBSERVER / AGENCY",
      "unknown             unknown             unknown             REC # / TYPE / VERS",
      "unknown             unknown                                 ANT # / TYPE",
      "        0.0000        0.0000        0.0000                  APPROX POSITION XYZ",
      "        0.0000        0.0000        0.0000                  ANTENNA: DELTA H/E/N",
      "     1     1                                                WAVELENGTH FACT L1/2",
      "     8    C1    C2    P1    P2    L1    L2    S1    S2      # / TYPES OF OBSERV",
      "  2008    03    14    10    20   00.0000000     GPS         TIME OF FIRST OBS",
      "RTCM_3 127.0.0.1/WETT0                                      COMMENT",
      "NMEA LAT=50.09 LONG=8.66                                    COMMENT",
      "                                                            END OF HEADER",
  };
  // After the header come the two lines of the epoch and 14 records of two lines each, since eight
  // values at five to a line take two lines.
  ASSERT_GE(l.size(), header.size() + 2 + 28);
  for (int i = 0; i < header.size(); ++i) EXPECT_EQ(l[i], header[i]) << "header line " << i + 1;
  const int e = static_cast<int>(header.size());
  EXPECT_EQ(l[e], " 08 03 14 10 20  0.0000000  0 14G 1G 2G 3G 4G 5G 6G 7G 8G 9G10G11G12");
  EXPECT_EQ(l[e + 1], "                                G13G14");
  // Satellite G01: C1 is 20000001.123, the absent C2 is written as 0.000, and P1 and P2 are C1
  // plus 1 and plus 2. Behind L1 come a blank loss-of-lock column and the signal strength 7; L2,
  // S1 and S2 follow on the next line.
  EXPECT_EQ(l[e + 2], "  20000001.123           0.000    20000002.123    20000003.123   105000001.456 7");
  EXPECT_EQ(l[e + 3], "  82000001.789 5        45.250          30.500");

  const RinexObsFile f = read(QStringLiteral("WETT074K15.08O"));
  ASSERT_EQ(f.epochs.size(), 2);  // the last one written when the writer ended
  EXPECT_EQ(f.epochs[0].satellites.size(), 14);
  EXPECT_EQ(f.epochs[1].second, 1.0);
  const vyrtest::RinexValue* l2 = f.value(f.epochs[0], QStringLiteral("G14"), QStringLiteral("L2"));
  ASSERT_TRUE(l2);
  EXPECT_DOUBLE_EQ(l2->value, 82000014.789);
  EXPECT_EQ(l2->ssi, '5');
  EXPECT_DOUBLE_EQ(f.value(f.epochs[0], QStringLiteral("G14"), QStringLiteral("S2"))->value, 30.5);
}

TEST_F(RinexTest, Version3HeaderAndTheTwoL2Layouts) {
  set(QStringLiteral("rnxV3"), 2);
  {
    auto w = writer();
    // With C2 present and P2 absent, the L2 phase belongs to the C2 signal and goes into the L2X
    // column. G01 is the reverse, with P2 alone, and puts its phase into L2P. The column not used
    // holds zero.
    t_obsInternal caseA = obsAt(at(10, 20, 0), 'G', 5);
    caseA.C2 = caseA.C1 + 3;
    caseA.P2 = 0.0;
    t_obsInternal caseB = obsAt(at(10, 20, 0), 'G', 1);  // C2 absent, P2 present
    t_obsInternal glonass = obsAt(at(10, 20, 0), 'R', 12);
    t_obsInternal sbas = obsAt(at(10, 20, 0), 'S', 20);
    for (const t_obsInternal& o : {caseA, caseB, glonass, sbas}) handOn(*w, o);
  }
  const QList<QByteArray> l = lines(QStringLiteral("WETT074K15.08O"));
  const QList<QByteArray> header = {
      "     3.00           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE",
      "VYR 1.6             " + userField() + "20080314 104500 UTC PGM / RUN BY / DATE",
      "WETT0                                                       MARKER NAME",
      "unknown                                                     MARKER TYPE      ",
      "unknown             unknown                                 OBSERVER / AGENCY",
      "unknown             unknown             unknown             REC # / TYPE / VERS",
      "unknown             unknown                                 ANT # / TYPE",
      "        0.0000        0.0000        0.0000                  APPROX POSITION XYZ",
      "        0.0000        0.0000        0.0000                  ANTENNA: DELTA H/E/N",
      "G   10 C1C C1P L1C S1C C2X C2P L2X S2X L2P S2P              SYS / # / OBS TYPES",
      "R   10 C1C C1P L1C S1C C2C C2P L2C S2C L2P S2P              SYS / # / OBS TYPES",
      "S    3 C1C L1C S1C                                          SYS / # / OBS TYPES",
      "  2008    03    14    10    20   00.0000000     GPS         TIME OF FIRST OBS",
      "RTCM_3 127.0.0.1/WETT0                                      COMMENT",
      "                                                            END OF HEADER",
  };
  // The header is followed by the epoch line, one line for each of the four satellites, and the
  // two lines of the end record.
  ASSERT_EQ(l.size(), header.size() + 1 + 4 + 2);
  for (int i = 0; i < header.size(); ++i) EXPECT_EQ(l[i], header[i]) << "header line " << i + 1;
  const int e = static_cast<int>(header.size());
  EXPECT_EQ(l[e], "> 2008 03 14 10 20  0.0000000  0  4");
  // The second record line is G01 because the satellites keep the order in which they were handed
  // on, G05 first. Its ten values follow the G line of the header: C2X, L2X and S2X are zero, and
  // L2P and S2P hold the phase and its signal strength.
  EXPECT_EQ(l[e + 2],
            "G01  20000001.123    20000002.123   105000001.456 7        45.250           0.000    20000003.123  "
            "         0.000           0.000    82000001.789 5        30.500");
  // Event flag 4 announces header lines within the data, here one, the END OF FILE line.
  EXPECT_EQ(l[e + 5], ">                              4  1");
  EXPECT_EQ(l[e + 6], "END OF FILE");

  const RinexObsFile f = read(QStringLiteral("WETT074K15.08O"));
  ASSERT_EQ(f.epochs.size(), 2);  // the observation epoch and the end record
  const vyrtest::RinexEpoch& ep = f.epochs[0];
  // C2 was set to C1 plus 3, so 20000005.123 becomes 20000008.123.
  EXPECT_EQ(f.value(ep, QStringLiteral("G05"), QStringLiteral("C2X"))->value, 20000008.123);
  EXPECT_EQ(f.value(ep, QStringLiteral("G05"), QStringLiteral("L2X"))->value, 82000005.789);
  EXPECT_EQ(f.value(ep, QStringLiteral("G05"), QStringLiteral("L2P"))->value, 0.0);
  EXPECT_EQ(f.value(ep, QStringLiteral("G01"), QStringLiteral("L2P"))->value, 82000001.789);
  EXPECT_EQ(f.value(ep, QStringLiteral("G01"), QStringLiteral("L2X"))->value, 0.0);
  EXPECT_EQ(f.value(ep, QStringLiteral("R12"), QStringLiteral("C1P"))->value, 20000013.123);
  EXPECT_EQ(f.value(ep, QStringLiteral("S20"), QStringLiteral("S1C"))->value, 45.25);
  EXPECT_EQ(f.value(ep, QStringLiteral("S20"), QStringLiteral("L1C"))->ssi, '7');
}

// An epoch goes out when an observation of a later time reaches the writer,
// also one the sampling does not keep.
TEST_F(RinexTest, EpochsCloseOnTheNextObservationAndSamplingKeepsItsSeconds) {
  auto w = writer();
  const QString name = QStringLiteral("WETT074K15.08O");
  // With a sampling of 30 s, seconds 28 and 29 are handed on but not kept. Second 30 is kept but
  // stays pending, as nothing later has come; so no file exists yet.
  for (int s = 28; s <= 30; ++s) handOnEpoch(*w, at(10, 20, s), {3, 4}, 0.0, 30);
  EXPECT_FALSE(QFile::exists(path(name)));
  // Second 31 is not kept either, yet its time passes through dumpEpoch and closes the epoch of
  // second 30.
  handOnEpoch(*w, at(10, 20, 31), {3, 4}, 0.0, 30);
  RinexObsFile f = read(name);
  ASSERT_EQ(f.epochs.size(), 1);
  EXPECT_EQ(f.epochs[0].second, 30.0);
  EXPECT_EQ(f.epochs[0].satellites.size(), 2);
  w.reset();
  EXPECT_EQ(read(name).epochs.size(), 1);  // nothing sampled after second 30
}

// Sub-second epochs: each one line with all its satellites, never merged
// with another fraction of the same second.
TEST_F(RinexTest, FractionalEpochsKeepTheirSatellitesTogetherAndApart) {
  for (int version : {2, 3}) {
    SCOPED_TRACE(version);
    set(QStringLiteral("rnxV3"), version == 3 ? 2 : 0);
    const QString name = QStringLiteral("WETT074K15.08O");
    // The second round uses the same name, so the version 2 file is removed before version 3
    // writes its own.
    QFile::remove(path(name));
    auto w = writer();
    // An epoch at .6 rounds to the next second: its first observation must
    // not close it.
    handOnEpoch(*w, at(10, 20, 9), {1, 2, 3}, 0.6);
    // All three observations of 10:20:09.6 share the rounded time 10:20:10, so none of them may
    // push the others out.
    EXPECT_FALSE(QFile::exists(path(name)));
    // Five epochs within one second, at .0, .2, .4, .6 and .8. The last two round up to second 11,
    // yet each fraction must remain an epoch of its own.
    for (int i = 0; i < 5; ++i) handOnEpoch(*w, at(10, 20, 10), {1, 2, 3}, 0.2 * i);
    handOnEpoch(*w, at(10, 20, 11), {1, 2, 3});
    RinexObsFile f = read(name);
    // The epoch at 9.6 and the five fractions are written; second 11 is still held back because
    // nothing later has arrived.
    ASSERT_EQ(f.epochs.size(), 6);
    const double seconds[] = {9.6, 10.0, 10.2, 10.4, 10.6, 10.8};
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(f.epochs[i].second, seconds[i], 1e-9) << i;
      EXPECT_EQ(f.epochs[i].satellites.size(), 3) << i;
    }
    EXPECT_TRUE(f.epochs[2].lines[0].contains(QLatin1String("10.2000000"))) << f.epochs[2].lines[0].toStdString();
    // The last fraction of an interval stays in its file.
    handOnEpoch(*w, at(10, 29, 59), {1, 2}, 0.8);
    // 10:29:59.8 also rounds to 10:30:00, so both epochs have the same rounded time but belong in
    // different files. The choice of file must therefore follow the exact time of the observation.
    handOnEpoch(*w, at(10, 30, 0), {1, 2});
    w.reset();
    f = read(name);
    ASSERT_EQ(f.epochs.size(), version == 3 ? 9 : 8);  // 11.0, 59.8, and the end record
    EXPECT_NEAR(f.epochs[7].second, 59.8, 1e-9);
    EXPECT_EQ(f.epochs[7].satellites.size(), 2);
    const RinexObsFile next = read(QStringLiteral("WETT074K30.08O"));
    ASSERT_GE(next.epochs.size(), 1);
    EXPECT_EQ(next.epochs[0].minute, 30);
    EXPECT_EQ(next.epochs[0].second, 0.0);
  }
}

// Slip counters flag any change; a lock-time indicator only a fall, also
// across epochs without phase. Each satellite has its own history, and the
// version 3 L2P field carries its indicator.
TEST_F(RinexTest, LossOfLockIndicators) {
  // One satellite over three epochs. The arrays hold the counter values by epoch, with -1 for "not
  // given", and the strings hold the expected indicator of each epoch as one character, a blank
  // for none.
  struct Step {
    char sys;
    int num;
    int slip1[3], lock1[3], lock2[3];
    const char* lli1;  // per epoch
    const char* lli2;
  };
  // G05 counts slips 3, 4, 4 and is flagged at the second epoch alone. G06's lock time rises from
  // 10 to 11, which is no loss, while G07's falls from 50 to 20 and is flagged. G09 falls on L2,
  // so the mark must appear there and not on L1.
  const Step steps[] = {
      {'G', 5, {3, 4, 4}, {-1, -1, -1}, {-1, -1, -1}, " 1 ", "   "},
      {'G', 6, {-1, -1, -1}, {10, 11, 11}, {-1, -1, -1}, "   ", "   "},
      {'G', 7, {-1, -1, -1}, {50, 20, 21}, {-1, -1, -1}, " 1 ", "   "},
      {'G', 8, {-1, -1, -1}, {50, -1, 10}, {-1, -1, -1}, "  1", "   "},  // a fall across an epoch without phase
      {'G', 9, {-1, -1, -1}, {-1, -1, -1}, {30, 5, 6}, "   ", " 1 "},
      {'R', 5, {7, 7, 7}, {-1, -1, -1}, {-1, -1, -1}, "   ", "   "},  // G05's changes are not its own
  };
  for (int version : {2, 3}) {
    SCOPED_TRACE(version);
    vyrRinex::beginRun();  // a run of its own: the file is made anew
    set(QStringLiteral("rnxV3"), version == 3 ? 2 : 0);
    {
      auto w = writer();
      for (int e = 0; e < 3; ++e) {
        for (int s = 0; s < 6; ++s) {
          t_obsInternal o = obsAt(at(10, 20, e), steps[s].sys, steps[s].num);
          o.slip_cnt_L1 = steps[s].slip1[e];
          o.lock_timei_L1 = steps[s].lock1[e];
          o.lock_timei_L2 = steps[s].lock2[e];
          handOn(*w, o);
        }
      }
    }
    const RinexObsFile f = read(QStringLiteral("WETT074K15.08O"));
    // Version 3 adds an end record as a fourth entry, hence "at least".
    ASSERT_GE(f.epochs.size(), 3);
    const QString l1 = version == 3 ? QStringLiteral("L1C") : QStringLiteral("L1");
    for (int s = 0; s < 6; ++s) {
      const QString sat = QString::asprintf("%c%02d", steps[s].sys, steps[s].num);
      // obsAt fills P2 and leaves C2 empty, so in version 3 the L2 phase and its indicator are
      // found under L2P.
      const QString l2 = version == 2 ? QStringLiteral("L2") : QStringLiteral("L2P");
      for (int e = 0; e < 3; ++e) {
        EXPECT_EQ(f.value(f.epochs[e], sat, l1)->lli, steps[s].lli1[e]) << sat.toStdString() << " epoch " << e;
        EXPECT_EQ(f.value(f.epochs[e], sat, l2)->lli, steps[s].lli2[e]) << sat.toStdString() << " epoch " << e;
      }
    }
  }
}

// "15 min": 10:29:59 is the last epoch of K15; 10:30:00 ends it (end record
// in version 3), hands it to the script and starts K30 with a new header.
TEST_F(RinexTest, IntervalRollOverRunsTheScriptOnTheClosedFile) {
  set(QStringLiteral("rnxV3"), 2);
  const QString log = path(QStringLiteral("script.log"));
  // The blank in the name shows whether the path is passed as one argument or split by a shell.
  const QString script = path(QStringLiteral("script with blank.sh"));
  {
    QFile s(script);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    // The script adds its first argument as a line to the log, so the log shows which files it was
    // given, how often and in what order.
    s.write("#!/bin/sh\necho \"$1\" >> '" + log.toLocal8Bit() + "'\n");
    s.close();
    s.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  set(QStringLiteral("rnxScript"), script);
  {
    auto w = writer();
    handOnEpoch(*w, at(10, 29, 58), {1});
    handOnEpoch(*w, at(10, 29, 59), {1});
    // This first epoch of the next interval does not fit into the open file. The writer must
    // finish K15, start the script on it and open K30.
    handOnEpoch(*w, at(10, 30, 0), {1});
    handOnEpoch(*w, at(10, 30, 1), {1});
    // The wait takes place while the writer still exists, so the script that is seen was started
    // by the roll-over and not by the writer's end.
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(log) && t.elapsed() < 5000) QThread::msleep(20);
  }
  const RinexObsFile k15 = read(QStringLiteral("WETT074K15.08O"));
  // Seconds 58 and 59, then the end record with flag 4.
  ASSERT_EQ(k15.epochs.size(), 3);
  EXPECT_EQ(k15.epochs[1].minute, 29);
  EXPECT_EQ(k15.epochs[1].second, 59.0);
  EXPECT_EQ(k15.epochs[2].flag, 4);
  const RinexObsFile k30 = read(QStringLiteral("WETT074K30.08O"));
  ASSERT_EQ(k30.epochs.size(), 3);
  EXPECT_EQ(k30.firstObs.minute, 30);
  EXPECT_EQ(k30.epochs[1].second, 1.0);
  QThread::msleep(300);  // the final file of the writer's end gets no script
  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // One line in the log: the closed K15 file with its full path, and nothing for K30.
  EXPECT_EQ(f.readAll(), QFile::encodeName(path(QStringLiteral("WETT074K15.08O"))) + "\n");
}

TEST_F(RinexTest, FileNamesIntervalsAndTheSharedStationSuffix) {
  set(QStringLiteral("mountPoints"),
      QStringList{QStringLiteral("//127.0.0.1:%1/WETT0 RTCM_3 0 0 no").arg(closed.port()),
                  QStringLiteral("//127.0.0.2:%1/WETT0 RTCM_3 0 0 no").arg(closedSecond.port())});
  // The letter after the day stands for the hour: K is 10 and X is 23. An interval under an hour
  // adds the minute at which its block began, so 10:20 falls into K15 and, with one minute,
  // 10:59:30 into K59. A daily file has 0 in place of the letter. Both entries of the list begin
  // with WETT, so the rest of the station ID follows as "_1".
  struct Case {
    const char* interval;
    QDateTime t;
    const char* name;
  };
  const Case cases[] = {
      {"15 min", at(10, 20, 0), "WETT074K15_1.08O"},
      {"1 hour", at(23, 10, 0), "WETT074X_1.08O"},
      {"1 day", at(10, 20, 0), "WETT0740_1.08O"},
      {"1 min", at(10, 59, 30), "WETT074K59_1.08O"},
  };
  for (const Case& c : cases) {
    set(QStringLiteral("rnxIntr"), QString::fromLatin1(c.interval));
    auto w = writer("WETT1", "no", QUrl(QStringLiteral("//127.0.0.2:%1/WETT0").arg(closedSecond.port())));
    handOnEpoch(*w, c.t, {1});
    w.reset();
    EXPECT_TRUE(QFile::exists(path(QString::fromLatin1(c.name)))) << c.name;
  }
  // A station ID is one file-name component, whatever it holds.
  set(QStringLiteral("rnxIntr"), QStringLiteral("15 min"));
  // The four characters used for the name are "../x". They are turned into "_._x", so the file
  // stays in the output directory.
  auto w = writer("../x/WETT", "no", QUrl(QStringLiteral("//127.0.0.1:%1/../x/WETT").arg(closed.port())));
  handOnEpoch(*w, at(10, 20, 0), {1});
  w.reset();
  const QStringList made = QDir(dir.path()).entryList({QStringLiteral("*_x074K15.08O")}, QDir::Files);
  EXPECT_EQ(made, QStringList{QStringLiteral("_._x074K15.08O")});

  // Only mountpoints share file names: an account or a host that holds the
  // four characters does not.
  set(QStringLiteral("mountPoints"),
      QStringList{QStringLiteral("//WETTuser:pw@127.0.0.1:%1/WETT0 RTCM_3 0 0 no").arg(closed.port()),
                  QStringLiteral("//user:pw@127.0.0.1:%1/ABCD0 RTCM_3 0 0 no").arg(closed.port()),
                  QStringLiteral("//user:pw@WETT.invalid:%1/EFGH0 RTCM_3 0 0 no").arg(closed.port())});
  // Only one mountpoint in this list begins with WETT, so the name must come without a suffix. The
  // epoch at 11:20 gives the letter L and a name not used before in this test.
  w = writer();
  handOnEpoch(*w, at(11, 20, 0), {1});
  w.reset();
  EXPECT_TRUE(QFile::exists(path(QStringLiteral("WETT074L15.08O"))));
}

// Intervals that do not divide the hour, written by hand in the settings:
// blocks of N minutes from the full hour, the last one ending at the full
// hour, so that every file closes. Epochs every 30 s from 10:48 to 12:01:30.
TEST_F(RinexTest, IntervalsThatDoNotDivideTheHourStillCloseTheirFiles) {
  // The first and last epoch expected in one file; epochs come every 30 s, so a full block ends 30
  // s before the next one starts.
  struct Range {
    const char* file;
    QTime first, last;
  };
  struct Case {
    const char* interval;
    int files;
    QList<Range> ranges;  // the files around the hour boundaries
  };
  // With 7 minutes, 10:48 lies in the block from 42, and the block from 56 is cut to four minutes
  // by the full hour. That makes three files before 11:00, nine up to 12:00 and one after it: 13.
  // With 45 minutes each hour has one long and one short block, which gives four files in this
  // span.
  const Case cases[] = {
      {"7 min",
       13,
       {{"WETT074K42.08O", QTime(10, 48), QTime(10, 48, 30)},
        {"WETT074K49.08O", QTime(10, 49), QTime(10, 55, 30)},
        {"WETT074K56.08O", QTime(10, 56), QTime(10, 59, 30)},
        {"WETT074L00.08O", QTime(11, 0), QTime(11, 6, 30)},
        {"WETT074L49.08O", QTime(11, 49), QTime(11, 55, 30)},
        {"WETT074L56.08O", QTime(11, 56), QTime(11, 59, 30)},
        {"WETT074M00.08O", QTime(12, 0), QTime(12, 1, 30)}}},
      {"45 min",
       4,
       {{"WETT074K45.08O", QTime(10, 48), QTime(10, 59, 30)},
        {"WETT074L00.08O", QTime(11, 0), QTime(11, 44, 30)},
        {"WETT074L45.08O", QTime(11, 45), QTime(11, 59, 30)},
        {"WETT074M00.08O", QTime(12, 0), QTime(12, 1, 30)}}},
      {"15 min",
       6,
       {{"WETT074K45.08O", QTime(10, 48), QTime(10, 59, 30)},
        {"WETT074L00.08O", QTime(11, 0), QTime(11, 14, 30)},
        {"WETT074L45.08O", QTime(11, 45), QTime(11, 59, 30)},
        {"WETT074M00.08O", QTime(12, 0), QTime(12, 1, 30)}}},
  };
  for (const Case& c : cases) {
    // Each interval writes into its own directory ("7min", "45min"), since names such as
    // WETT074L00 occur in all of them and the files are counted.
    const QString sub = path(QString::fromLatin1(c.interval).remove(QLatin1Char(' ')));
    ASSERT_TRUE(QDir().mkpath(sub));
    set(QStringLiteral("rnxPath"), sub);
    set(QStringLiteral("rnxIntr"), QString::fromLatin1(c.interval));
    {
      auto w = writer();
      // The time itself is the loop variable, so the run passes two full hours without any special
      // treatment.
      for (QDateTime t = at(10, 48, 0); t <= at(12, 1, 30); t = t.addSecs(30)) handOnEpoch(*w, t, {1});
    }
    EXPECT_EQ(QDir(sub).entryList(QDir::Files).size(), c.files) << c.interval;
    for (const Range& r : c.ranges) {
      RinexObsFile f;
      ASSERT_TRUE(vyrtest::readRinexObsFile(sub + QLatin1Char('/') + QLatin1String(r.file), f))
          << c.interval << " " << r.file;
      ASSERT_FALSE(f.epochs.isEmpty()) << r.file;
      const RinexEpoch& first = f.epochs.first();
      // These files are version 2, which has no end record, so the last entry is an observation
      // epoch.
      const RinexEpoch& last = f.epochs.last();
      EXPECT_EQ(QTime(first.hour, first.minute, static_cast<int>(first.second)), r.first) << c.interval << " " << r.file;
      EXPECT_EQ(QTime(last.hour, last.minute, static_cast<int>(last.second)), r.last) << c.interval << " " << r.file;
    }
  }
}

// A new file that exists already is appended to after a reconnect, or
// always with rnxAppend set; in version 3 with rnxAppend the writer's end
// leaves the file open for the next run.
TEST_F(RinexTest, AppendingAfterReconnectAndWithAppendSet) {
  const QString name = QStringLiteral("WETT074K15.08O");
  {
    auto w = writer();
    handOnEpoch(*w, at(10, 20, 0), {1, 2});
  }
  {
    auto w = writer();
    // Tells the new writer that its stream was interrupted, so it appends to the existing file.
    // The first of the two epochs must survive, under a single header.
    w->setReconnectFlag(true);
    handOnEpoch(*w, at(10, 20, 5), {1, 2});
  }
  RinexObsFile f = read(name);
  EXPECT_EQ(f.headerCount(QStringLiteral("END OF HEADER")), 1);
  ASSERT_EQ(f.epochs.size(), 2);
  EXPECT_EQ(f.epochs[1].second, 5.0);
  // Begins a new run, so the existing file no longer counts as one of this run's own; the writer
  // below replaces it and one epoch is left.
  vyrRinex::beginRun();
  {
    auto w = writer();  // a new run, no reconnect, no rnxAppend: a new file
    handOnEpoch(*w, at(10, 20, 7), {1});
  }
  EXPECT_EQ(read(name).epochs.size(), 1);

  set(QStringLiteral("rnxV3"), 2);
  set(QStringLiteral("rnxAppend"), 2);
  QFile::remove(path(name));
  // The writer is made and destroyed in each round, so second 11 is written by a different writer
  // than second 10.
  for (int s : {10, 11}) {
    auto w = writer();
    handOnEpoch(*w, at(10, 20, s), {1});
  }
  f = read(name);
  EXPECT_EQ(f.headerCount(QStringLiteral("END OF HEADER")), 1);
  ASSERT_EQ(f.epochs.size(), 2);
  // Flag 0 marks an observation epoch. An end record left by the first writer would stand here
  // with flag 4.
  EXPECT_EQ(f.epochs[1].flag, 0);
  EXPECT_FALSE(file(name).contains("END OF FILE"));
}

// Within one run a writer that ends (its stream removed from the list) and
// a new one for the same stream continue one file, with one header and no
// end record in the middle; a stream that replaced it under the same four
// characters gets a file of its own.
TEST_F(RinexTest, FilesOfThisRunAreContinuedNotOverwritten) {
  // The two values are settings of rnxV3: 0 writes version 2 and 2 writes version 3.
  for (const int v3 : {0, 2}) {
    SCOPED_TRACE(v3 ? "version 3" : "version 2");
    vyrRinex::beginRun();
    set(QStringLiteral("rnxV3"), v3);
    const QString wett1 = QStringLiteral("//127.0.0.1:%1/WETT1 RTCM_3 50.09 8.66 no").arg(closed.port());
    const QStringList wett0{QStringLiteral("//user:pw@127.0.0.1:%1/WETT0 RTCM_3 50.09 8.66 no").arg(closed.port())};
    const QUrl url1(QStringLiteral("//127.0.0.1:%1/WETT1").arg(closed.port()));
    set(QStringLiteral("mountPoints"), wett0);
    {
      auto w = writer();
      for (int s = 0; s < 3; ++s) handOnEpoch(*w, at(10, 20, s), {1, 2});
    }
    {
      auto w = writer();  // removed and added again
      for (int s = 10; s < 13; ++s) handOnEpoch(*w, at(10, 20, s), {1, 2});
    }
    set(QStringLiteral("mountPoints"), QStringList{wett1});
    {
      // Alone in the list, WETT1 would get the plain name WETT074K15. The run already wrote that
      // file for WETT0, so this writer must take the name with the suffix.
      auto w = writer("WETT1", "no", url1);  // the same four characters
      for (int s = 20; s < 22; ++s) handOnEpoch(*w, at(10, 20, s), {3});
    }
    set(QStringLiteral("mountPoints"), wett0);
    {
      auto w = writer();  // back again
      for (int s = 30; s < 32; ++s) handOnEpoch(*w, at(10, 20, s), {1, 2});
    }
    const RinexObsFile f = read(QStringLiteral("WETT074K15.08O"));
    EXPECT_EQ(f.headerCount(QStringLiteral("END OF HEADER")), 1);
    EXPECT_EQ(f.markerName, QStringLiteral("WETT0"));
    QList<double> seconds;
    for (const RinexEpoch& e : f.epochs) {
      // The end record of version 3 is an entry too; it has no satellites and is left out of the
      // list of seconds.
      if (e.flag == 0) {
        seconds << e.second;
        EXPECT_EQ(e.satellites.size(), 2);
      }
    }
    // The epochs of all three WETT0 writers are in one file in order of time, while 20 and 21 of
    // the other stream are not among them.
    EXPECT_EQ(seconds, (QList<double>{0, 1, 2, 10, 11, 12, 30, 31}));
    // Version 3: one end record, at the end.
    EXPECT_EQ(f.epochs.last().flag, v3 ? 4 : 0);
    EXPECT_EQ(file(QStringLiteral("WETT074K15.08O")).count("END OF FILE"), v3 ? 1 : 0);

    const RinexObsFile other = read(QStringLiteral("WETT074K15_1.08O"));
    EXPECT_EQ(other.markerName, QStringLiteral("WETT1"));
    // Version 3 has the end record as a third entry.
    ASSERT_GE(other.epochs.size(), 2);
    EXPECT_EQ(other.epochs[0].second, 20.0);
    EXPECT_EQ(other.epochs[1].second, 21.0);
  }
}

// A stream removed and added again at once: its old writer (whose thread is
// deleted later) still has the file open when the new one starts. Each
// writes a file of its own, and the old one's end leaves the new one's
// epochs whole.
TEST_F(RinexTest, AWriterOfTheSameStreamStartedBeforeTheOldOneEndedTakesAFileOfItsOwn) {
  for (const int v3 : {0, 2}) {
    SCOPED_TRACE(v3 ? "version 3" : "version 2");
    vyrRinex::beginRun();
    set(QStringLiteral("rnxV3"), v3);
    // Two writers for the same station and URL exist at once, unlike the test above, where one
    // ended before the next began.
    auto old = writer();
    for (int s = 0; s < 3; ++s) handOnEpoch(*old, at(10, 20, s), {1, 2});
    auto again = writer();
    for (int s = 10; s < 13; ++s) handOnEpoch(*again, at(10, 20, s), {1, 2});
    // The older writer goes on after the newer one has opened its file. Its epoch must land in its
    // own file.
    handOnEpoch(*old, at(10, 20, 3), {1, 2});
    // The end of the old writer writes its last epoch and, in version 3, the end record. In a
    // shared file both would land in the middle of the epochs that the other writer is still
    // adding.
    old.reset();
    for (int s = 13; s < 15; ++s) handOnEpoch(*again, at(10, 20, s), {1, 2});
    again.reset();
    const auto seconds = [](const RinexObsFile& f) {
      QList<double> list;
      for (const RinexEpoch& e : f.epochs) {
        if (e.flag == 0) list << e.second;
      }
      return list;
    };
    // The second file takes the rest of the station ID as its suffix: WETT0 gives "_0".
    for (const char* name : {"WETT074K15.08O", "WETT074K15_0.08O"}) {
      SCOPED_TRACE(name);
      const RinexObsFile f = read(QString::fromLatin1(name));
      EXPECT_EQ(f.headerCount(QStringLiteral("END OF HEADER")), 1);
      EXPECT_EQ(f.markerName, QStringLiteral("WETT0"));
      EXPECT_EQ(file(QString::fromLatin1(name)).count("END OF FILE"), v3 ? 1 : 0);
    }
    EXPECT_EQ(seconds(read(QStringLiteral("WETT074K15.08O"))), (QList<double>{0, 1, 2, 3}));
    EXPECT_EQ(seconds(read(QStringLiteral("WETT074K15_0.08O"))), (QList<double>{10, 11, 12, 13, 14}));
  }
}

// A stream an hour ahead of another one does not drop the other's open
// file from the run's record: a stream that replaced it under the same
// four characters still takes a name of its own instead of cutting the
// open file.
TEST_F(RinexTest, AStreamAnHourAheadLeavesTheOpenFilesOfOthersTaken) {
  auto open = writer();
  for (int s = 0; s < 3; ++s) handOnEpoch(*open, at(10, 20, s), {1, 2});
  {
    auto ahead = writer("ABCD0", "no", QUrl(QStringLiteral("//127.0.0.1:%1/ABCD0").arg(closed.port())));
    // At 11:40 this stream is well past the interval of the file that the first writer still holds
    // open. Entries judged outdated by this time alone would lose that file.
    handOnEpoch(*ahead, at(11, 40, 0), {1});
  }
  // The stream removed, its thread not deleted yet, and another one added.
  set(QStringLiteral("mountPoints"),
      QStringList{QStringLiteral("//127.0.0.1:%1/WETT1 RTCM_3 50.09 8.66 no").arg(closed.port())});
  {
    auto other = writer("WETT1", "no", QUrl(QStringLiteral("//127.0.0.1:%1/WETT1").arg(closed.port())));
    // Its interval is the one of the open file, and the list has no other mountpoint with these
    // four characters. What keeps it from the plain name is the run's record alone.
    handOnEpoch(*other, at(10, 20, 30), {3});
  }
  // The first writer adds one more epoch, which shows that its file was neither cut nor replaced
  // in between.
  handOnEpoch(*open, at(10, 20, 3), {1, 2});
  open.reset();
  const RinexObsFile f = read(QStringLiteral("WETT074K15.08O"));
  EXPECT_EQ(f.headerCount(QStringLiteral("END OF HEADER")), 1);
  EXPECT_EQ(f.markerName, QStringLiteral("WETT0"));
  ASSERT_EQ(f.epochs.size(), 4);
  EXPECT_EQ(f.epochs.first().second, 0.0);
  EXPECT_EQ(read(QStringLiteral("WETT074K15_1.08O")).markerName, QStringLiteral("WETT1"));
}

TEST_F(RinexTest, PersonalSkeletonSuppliesTheHeader) {
  set(QStringLiteral("rnxSkel"), QStringLiteral("SKL"));
  set(QStringLiteral("rnxV3"), 2);
  {
    // The name is the first four characters of the station and the extension from rnxSkel, and the
    // file lies in the output directory.
    QFile s(path(QStringLiteral("WETT.SKL")));
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write(
        "     3.00           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE\r\n"
        "xx                                                          PGM / RUN BY / DATE\n"
        "ALFATOWN                                                    MARKER NAME\n"
        "99999M001                                                   MARKER NUMBER\n"
        "   4075580.3580   931854.0360  4801568.2400                  APPROX POSITION XYZ\n"
        "     8    C1    C2    P1    P2    L1    L2    S1    S2      # / TYPES OF OBSERV\n"
        "  2000     1     1     0     0    0.0000000     GPS         TIME OF FIRST OBS\n"
        "                                                            END OF HEADER\n"
        "not header\n");
  }
  {
    auto w = writer("WETT0", "yes");
    // One epoch is enough, as the header is written together with the first epoch of a file.
    handOnEpoch(*w, at(10, 20, 0), {1});
  }
  const QList<QByteArray> l = lines(QStringLiteral("WETT074K15.08O"));
  // The station's own lines are kept, and the version, program, types and first-observation lines
  // are the writer's. MARKER TYPE, which version 3 needs, is put in behind MARKER NAME. The text
  // after END OF HEADER is not copied, so the epoch line follows directly, and no NMEA comment
  // appears although the writer was made with "yes".
  const QList<QByteArray> header = {
      "     3.00           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE",
      "VYR 1.6             " + userField() + "20080314 104500 UTC PGM / RUN BY / DATE",
      "ALFATOWN                                                    MARKER NAME",
      "GEODETIC                                                    MARKER TYPE",
      "99999M001                                                   MARKER NUMBER",
      "   4075580.3580   931854.0360  4801568.2400                  APPROX POSITION XYZ",
      "G   10 C1C C1P L1C S1C C2X C2P L2X S2X L2P S2P              SYS / # / OBS TYPES",
      "R   10 C1C C1P L1C S1C C2C C2P L2C S2C L2P S2P              SYS / # / OBS TYPES",
      "S    3 C1C L1C S1C                                          SYS / # / OBS TYPES",
      "  2008    03    14    10    20   00.0000000     GPS         TIME OF FIRST OBS",
      "RTCM_3 127.0.0.1/WETT0                                      COMMENT",
      "                                                            END OF HEADER",
      "> 2008 03 14 10 20  0.0000000  0  1",
  };
  ASSERT_GE(l.size(), header.size());
  for (int i = 0; i < header.size(); ++i) EXPECT_EQ(l[i], header[i]) << "line " << i + 1;
}

namespace {

// It differs from the writer's own header on purpose: GPS only, seven observation types in another
// order, and lines ending in CR LF. These parts must not come through, while the marker and
// position lines must.
const char* const skeletonV2 =
    "     2.11           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\r\n"
    "teqc                SOMEONE             01-JAN-08 00:00     PGM / RUN BY / DATE\r\n"
    "ALFATOWN                                                    MARKER NAME\r\n"
    "99999M001                                                   MARKER NUMBER\r\n"
    "     7    C1    P1    L1    P2    L2    S1    S2            # / TYPES OF OBSERV\r\n"
    "     1     1                                                WAVELENGTH FACT L1/2\r\n"
    "   4075580.3580   931854.0360  4801568.2400                  APPROX POSITION XYZ\r\n"
    "                                                            END OF HEADER\r\n";

// A broadcaster whose source-table names the skeleton directory of the
// stream's network (PORT stands for the caster's port), and which serves the
// skeleton there.
struct SkeletonCaster {
  // The handler is built with the this pointer, so the object must stay where it was made. The
  // address is filled in for each request, because the port is known only once the caster exists.
  explicit SkeletonCaster(const QByteArray& skeleton, const QByteArray& address = "http://127.0.0.1:PORT/skl",
                          const QByteArray& mount = "WETT0")
      : body(skeleton), addressTemplate(address), mountName(mount), caster([this](const QByteArray& request, int) {
          TestCaster::Reply r;
          const QByteArray target = vyrtest::requestTarget(request);
          if (target.endsWith(".skl")) {
            r.head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
            r.body = body;
          } else {
            const QByteArray address = QByteArray(addressTemplate).replace("PORT", QByteArray::number(caster.port()));
            r.head = "SOURCETABLE 200 OK\r\nServer: test\r\n\r\n";
            // The table begins with another mountpoint and another network, so taking the first
            // STR or NET line would give a wrong result. The address has blanks around it, which
            // must be removed before use.
            r.body =
                "STR;OTHER;x;RTCM 3;;2;GPS;EXNET;DEU;0;0;0;0;x;none;B;N;0;\r\n"
                "STR;" +
                mountName +
                ";Alfatown;RTCM 3;1004(1);2;GPS;EXNET;DEU;49.14;12.88;0;0;Receiver;none;B;N;4800;\r\n"
                "NET;OTHERNET;x;B;N;http://a;http://b;http://c;\r\n"
                "NET;EXNET;Example Network Operator;B;N;http://www.example.net/home; " +
                address +
                " ;http://www.example.net/register;none\r\n"
                "ENDSOURCETABLE\r\n";
          }
          return r;
        }) {}
  // Keeps the requests for skeletons and leaves out those for the source-table, so a test can
  // compare the complete list.
  QList<QByteArray> skeletonRequests() const {
    QList<QByteArray> out;
    for (const QByteArray& r : caster.requests()) {
      if (vyrtest::requestTarget(r).contains(".skl")) out << vyrtest::requestTarget(r);
    }
    return out;
  }
  QUrl stream(const QString& mount = QStringLiteral("WETT0")) const {
    return QUrl(QStringLiteral("//127.0.0.1:%1/").arg(caster.port()) + mount);
  }
  const QByteArray body;
  const QByteArray addressTemplate;
  const QByteArray mountName;
  // Declared last, so it is created after the texts its handler reads and destroyed before them.
  TestCaster caster;
};

}  // namespace

// The public skeleton replaces the default header only when it came whole;
// the writer's own lines take the place of the skeleton's.
TEST_F(RinexTest, PublicSkeletonDownloadedWholeIsUsed) {
  for (int version : {2, 3}) {
    SCOPED_TRACE(version);
    vyrRinex::beginRun();  // a run of its own: the file is made anew
    set(QStringLiteral("rnxV3"), version == 3 ? 2 : 0);
    // A new caster in each round starts with an empty list of requests, so the check below sees
    // the downloads of this version alone.
    SkeletonCaster caster(skeletonV2);
    {
      auto w = writer("WETT0", "no", caster.stream());
      handOnEpoch(*w, at(10, 20, 0), {1});
      handOnEpoch(*w, at(10, 30, 0), {1});  // a new file, the same GPS day: no new download
    }
    // One request although two files were begun. The name is made of the station's first four
    // characters in lower case.
    EXPECT_EQ(caster.skeletonRequests(), QList<QByteArray>{"/skl/wett.skl"});
    const QByteArray comment = pad("RTCM_3 127.0.0.1/WETT0", 60) + "COMMENT";
    const QByteArray firstObs = "  2008    03    14    10    20   00.0000000     GPS         TIME OF FIRST OBS";
    QList<QByteArray> expected;
    // The skeleton's lines for types and wavelength are dropped where they stood, and the writer's
    // own come after the position, just before the time of the first observation.
    if (version == 2) {
      expected = {"     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE",
                  "VYR 1.6             " + userField() + "14-Mar-2008         PGM / RUN BY / DATE",
                  "ALFATOWN                                                    MARKER NAME",
                  "99999M001                                                   MARKER NUMBER",
                  "   4075580.3580   931854.0360  4801568.2400                  APPROX POSITION XYZ",
                  "     8    C1    C2    P1    P2    L1    L2    S1    S2      # / TYPES OF OBSERV",
                  "     1     1                                                WAVELENGTH FACT L1/2",
                  firstObs,
                  comment,
                  "                                                            END OF HEADER"};
    } else {
      // Version 3 has no wavelength line. It gets a MARKER TYPE line, which the skeleton lacks,
      // and one line of types for each satellite system.
      expected = {"     3.00           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE",
                  "VYR 1.6             " + userField() + "20080314 104500 UTC PGM / RUN BY / DATE",
                  "ALFATOWN                                                    MARKER NAME",
                  "GEODETIC                                                    MARKER TYPE",
                  "99999M001                                                   MARKER NUMBER",
                  "   4075580.3580   931854.0360  4801568.2400                  APPROX POSITION XYZ",
                  "G   10 C1C C1P L1C S1C C2X C2P L2X S2X L2P S2P              SYS / # / OBS TYPES",
                  "R   10 C1C C1P L1C S1C C2C C2P L2C S2C L2P S2P              SYS / # / OBS TYPES",
                  "S    3 C1C L1C S1C                                          SYS / # / OBS TYPES",
                  firstObs,
                  comment,
                  "                                                            END OF HEADER"};
    }
    const QList<QByteArray> l = lines(QStringLiteral("WETT074K15.08O"));
    ASSERT_GE(l.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(l[i], expected[i]) << "line " << i + 1;
    // The second file has the station's marker name too, so the downloaded skeleton was kept and
    // used again. ALFATOWN and 52 blanks fill the 60 columns before the label.
    EXPECT_TRUE(lines(QStringLiteral("WETT074K30.08O")).contains("ALFATOWN" + QByteArray(52, ' ') + "MARKER NAME"));
  }
}

TEST_F(RinexTest, PublicSkeletonCutOffOrFromAnUnsafeAddressGivesTheDefaultHeader) {
  // Ends the text before the position line, so END OF HEADER is missing as it would be after a
  // broken transfer.
  const QByteArray cut = QByteArray(skeletonV2).left(QByteArray(skeletonV2).indexOf("   4075580"));
  // The flag tells whether the skeleton may be asked for at all. An address that is not http must
  // be turned down before a connection is made, while a poor answer is noticed only after the
  // request.
  struct Case {
    const char* what;
    QByteArray body;
    QByteArray address;
    bool requested;
  };
  const Case cases[] = {
      {"cut off", cut, "http://127.0.0.1:PORT/skl", true},
      {"no MARKER NAME", QByteArray(skeletonV2).replace("MARKER NAME", "MARKER NUMB"), "http://127.0.0.1:PORT/skl",
       true},
      {"not http", skeletonV2, "ftp://127.0.0.1:PORT/skl", false},
      {"none", skeletonV2, "none", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SkeletonCaster caster(c.body, c.address);
    {
      auto w = writer("WETT0", "no", caster.stream());
      handOnEpoch(*w, at(10, 20, 0), {1});
      handOnEpoch(*w, at(10, 20, 1), {1});
    }
    EXPECT_EQ(caster.skeletonRequests().isEmpty(), !c.requested) << caster.caster.requests().join("|").constData();
    const QList<QByteArray> l = lines(QStringLiteral("WETT074K15.08O"));
    ASSERT_GE(l.size(), 3);
    // The third line of the default header carries the station ID; with the skeleton in use it
    // would read ALFATOWN.
    EXPECT_EQ(l[2], pad("WETT0", 60) + "MARKER NAME");
  }
}

// The station part of the skeleton's address is one encoded path segment.
TEST_F(RinexTest, PublicSkeletonNameIsEncoded) {
  // Unencoded, the question mark would begin a query and the number sign a fragment, and a slash
  // would add a directory. In the target they must appear as %3F, %23 and %2F, with the letters of
  // the station in lower case.
  struct Case {
    QByteArray station;
    QString path;  // of the stream URL
    QByteArray target;
  };
  const Case cases[] = {
      {"W?#T", QStringLiteral("W%3F%23T"), "/skl/w%3F%23t.skl"},
      {"W/T1", QStringLiteral("W/T1"), "/skl/w%2Ft1.skl"},
  };
  for (const Case& c : cases) {
    SkeletonCaster caster(skeletonV2, "http://127.0.0.1:PORT/skl", c.station);
    {
      auto w = writer(c.station, "no", caster.stream(c.path));
      handOnEpoch(*w, at(10, 20, 0), {1});
      handOnEpoch(*w, at(10, 20, 1), {1});
    }
    EXPECT_EQ(caster.skeletonRequests(), QList<QByteArray>{c.target});
  }
}

// Records whose values the columns cannot hold never shift the columns, and
// an epoch that never ends (a stream repeating one time) keeps the memory
// bounded.
TEST_F(RinexTest, OutsizedValuesAndEndlessEpochsStayWithinTheLayout) {
  {
    auto w = writer();
    t_obsInternal huge = obsAt(at(10, 20, 0), 'G', 1);
    // A range of 1e20 is wider than its field of 14 columns, a NaN is no number to print, and a
    // signal strength of 12 does not fit its single digit.
    huge.C1 = 1e20;
    huge.L1 = std::nan("");
    huge.SNR1 = 12;
    // The number 150 does not fit the two digits of a satellite name, and system E is none of the
    // three this writer handles. Both records must be left out, so the first epoch keeps one
    // satellite.
    t_obsInternal wrongNumber = obsAt(at(10, 20, 0), 'G', 150);
    t_obsInternal wrongSystem = obsAt(at(10, 20, 0), 'E', 11);
    for (const t_obsInternal& o : {huge, wrongNumber, wrongSystem}) handOn(*w, o);
    // One observation more than may be pending, all for the same time. The full buffer is written
    // as one epoch, and the last observation forms another when the writer ends.
    for (int i = 0; i < vyrRinex::maxPending + 1; ++i) handOn(*w, obsAt(at(10, 20, 1), 'G', 2));
  }
  const RinexObsFile f = read(QStringLiteral("WETT074K15.08O"));
  ASSERT_EQ(f.epochs.size(), 3);
  ASSERT_EQ(f.epochs[0].satellites.size(), 1);
  const QList<QByteArray> l = lines(QStringLiteral("WETT074K15.08O"));
  // The line after END OF HEADER is the epoch line, so the first satellite record is two lines
  // further on.
  const int first = static_cast<int>(l.indexOf(QByteArray(60, ' ') + "END OF HEADER")) + 2;
  // C1 and L1 are written as zero, and both columns behind L1 stay blank. P1 and P2 still show the
  // normal values because obsAt derived them before C1 was changed.
  EXPECT_EQ(l[first], "         0.000           0.000    20000002.123    20000003.123           0.000  ");
  EXPECT_EQ(f.epochs[1].satellites.size(), vyrRinex::maxPending);
  EXPECT_EQ(f.epochs[2].satellites.size(), 1);
}

// The answer reader on plain bytes: the version 3 markers in place, and a
// header that never ends is bounded and refused.
TEST(RinexSkeletonAnswer, MarkersAndBounds) {
  // The answer's own head contains the words MARKER NAME, which must not count as part of the
  // skeleton. The epoch line at the end must not be read as header.
  vyrNtrip::BufferLines answer(
      "HTTP/1.1 200 OK\r\nMARKER NAME in a header line\r\n\r\n"
      "     2.11           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\n"
      "WETT                                                        MARKER NAME\n"
      "GEODETIC                                                    MARKER TYPE\n"
      "                                                            END OF HEADER\n"
      " 08  3 14 10 20  0.0000000  0  1G 5\n");
  QStringList lines;
  EXPECT_EQ(vyrRinex::readSkeletonAnswer(answer, 3, lines), 0);
  // The short entries are bare labels that mark where the writer puts its own lines. The
  // skeleton's MARKER TYPE is left out for version 3, as the writer supplies that line itself.
  EXPECT_EQ(
      lines,
      QStringList({QStringLiteral("     3.00           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE"),
                   QStringLiteral("PGM / RUN BY / DATE"),
                   QStringLiteral("WETT                                                        MARKER NAME"),
                   QStringLiteral("# / TYPES OF OBSERV"), QStringLiteral("TIME OF FIRST OBS"),
                   QStringLiteral("                                                            END OF HEADER")}));

  QByteArray endless =
      "     2.11           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\n"
      "WETT                                                        MARKER NAME\n";
  // Three times the permitted number of lines lie before END OF HEADER, so reading must stop at
  // the limit and never reach the end that would make the header complete.
  for (int i = 0; i < 3 * vyrRinex::maxSkeletonLines; ++i) endless += "COMMENT\n";
  endless += "                                                            END OF HEADER\n";
  vyrNtrip::BufferLines cut(endless);
  EXPECT_EQ(vyrRinex::readSkeletonAnswer(cut, 2, lines), -1);
  // Checks the list even though the answer was refused, because the limit is there to bound the
  // memory used while reading.
  EXPECT_LE(lines.size(), vyrRinex::maxSkeletonLines);

  // A header line of the longest length a broadcaster line may have is kept
  // at the length of a personal skeleton's line.
  vyrNtrip::BufferLines wide("     2.11           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\n"
                             "WETT                                                        MARKER NAME\n" +
                             QByteArray(60000, 'C') +
                             "\n                                                            END OF HEADER\n");
  EXPECT_EQ(vyrRinex::readSkeletonAnswer(wide, 2, lines), 0);
  // The version, program and marker lines, the long line, the lines for types, wavelength and
  // first observation, and the end make eight. The list still held the lines of the call before,
  // so the exact size also shows that each call starts afresh.
  ASSERT_EQ(lines.size(), 8);
  EXPECT_EQ(lines[3], QString(4095, QLatin1Char('C')));
}

// The offline RINEX output of a real RTCM 3 recording against an independent
// converter (Debian's rtklib convbin), observation by observation.
//
// Left out of the comparison, because the file layout prescribes them
// differently: the header (program line, marker, position, type lists), the
// loss-of-lock indicators (the converter flags every satellite's first epoch
// and uses its own lock-time rule) and the signal strength indicators (the
// converter writes none). P1 has no counterpart in the converter's output.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cmath>

#include "rinexreader.h"
#include "testsupport.h"

using vyrtest::RinexEpoch;
using vyrtest::RinexObsFile;

namespace {

long long epochKey(const RinexEpoch& e) { return std::llround(e.time() * 1000.0); }

QMap<long long, const RinexEpoch*> byTime(const RinexObsFile& f) {
  QMap<long long, const RinexEpoch*> m;
  for (const RinexEpoch& e : f.epochs) {
    if (e.flag <= 1) m.insert(epochKey(e), &e);
  }
  return m;
}

}  // namespace

// Our version 3 names where the converter names the same signal otherwise.
QString theirType(const QString& ours) {
  if (ours == QLatin1String("C2P")) return QStringLiteral("C2W");
  if (ours == QLatin1String("L2P")) return QStringLiteral("L2W");
  if (ours == QLatin1String("S2P")) return QStringLiteral("S2W");
  return ours;
}

class RinexAgainstConverter : public ::testing::TestWithParam<int> {};

TEST_P(RinexAgainstConverter, OfflineRtcm3FileMatchesConvbin) {
  const int version = GetParam();
  VYR_REQUIRE_DATA(recording, "rtcm3/rtklib_testglo.rtcm3");
  const QString convbin = QStandardPaths::findExecutable(QStringLiteral("convbin"));
  if (convbin.isEmpty()) GTEST_SKIP() << "convbin (Debian package rtklib) is not installed";

  vyrtest::Home home;
  const QString rnx = home.path() + QStringLiteral("/rnx");
  ASSERT_TRUE(QDir().mkpath(rnx));
  const QString input = home.path() + QStringLiteral("/TEST.rtcm3");
  ASSERT_TRUE(QFile::link(recording, input));
  home.setSettings({{QStringLiteral("rnxPath"), rnx},
                    {QStringLiteral("rnxIntr"), QStringLiteral("1 day")},
                    {QStringLiteral("rnxV3"), version == 3 ? 2 : 0}});
  const vyrtest::RunResult run = home.run(
      {QStringLiteral("--file"), input, QStringLiteral("--format"), QStringLiteral("RTCM_3"), QStringLiteral("--date"),
       QStringLiteral("2009-12-18"), QStringLiteral("--time"), QStringLiteral("23:10:00")},
      120000);
  ASSERT_TRUE(run.finished) << run.err.constData();
  if (run.err.contains("data format")) GTEST_SKIP() << "this build has no RTCM 3 decoder";
  ASSERT_EQ(run.exitCode, 0) << run.err.constData();

  const QString reference = home.path() + QStringLiteral("/convbin.obs");
  QProcess cb;
  cb.setWorkingDirectory(home.path());
  cb.start(convbin, {QStringLiteral("-r"), QStringLiteral("rtcm3"), QStringLiteral("-tr"), QStringLiteral("2009/12/18"),
                     QStringLiteral("23:00:00"), QStringLiteral("-v"),
                     version == 3 ? QStringLiteral("3.00") : QStringLiteral("2.11"), QStringLiteral("-os"),
                     QStringLiteral("-o"), reference, input});
  ASSERT_TRUE(cb.waitForFinished(60000));
  ASSERT_EQ(cb.exitCode(), 0);

  RinexObsFile ours, theirs;
  // Day 352 of 2009, one file for the day.
  ASSERT_TRUE(vyrtest::readRinexObsFile(rnx + QStringLiteral("/TEST3520.09O"), ours))
      << ours.errors.join(' ').toStdString();
  ASSERT_TRUE(vyrtest::readRinexObsFile(reference, theirs)) << theirs.errors.join(' ').toStdString();
  EXPECT_EQ(ours.markerName, QStringLiteral("TEST"));
  EXPECT_EQ(static_cast<int>(ours.version), version);
  EXPECT_EQ(static_cast<int>(theirs.version), version);

  const QMap<long long, const RinexEpoch*> a = byTime(ours);
  const QMap<long long, const RinexEpoch*> b = byTime(theirs);
  ASSERT_GT(b.size(), 100);
  // Every epoch, the last one included.
  EXPECT_EQ(a.keys(), b.keys());

  // Pairs of type names per system (a version 2 file has one list).
  QMap<char, QList<QPair<QString, QString>>> pairs;
  for (char sys : version == 3 ? QList<char>{'G', 'R', 'S'} : QList<char>{' '}) {
    for (const QString& t : ours.types(sys)) {
      const QString other = version == 3 ? theirType(t) : t;
      if (theirs.types(sys).contains(other)) pairs[sys] << qMakePair(t, other);
    }
  }
  if (version == 2) {
    EXPECT_EQ(pairs[' '].size(), 7);  // C1 C2 P2 L1 L2 S1 S2
  } else {
    EXPECT_EQ(pairs['G'].size(), 6);  // C1C L1C S1C, and P2, L2, S2 under the converter's W names
    EXPECT_EQ(pairs['R'].size(), 6);
    EXPECT_EQ(pairs['S'].size(), 3);
  }

  int compared = 0;
  QStringList differences;
  for (auto it = b.constBegin(); it != b.constEnd(); ++it) {
    const RinexEpoch* mine = a.value(it.key());
    if (!mine) continue;
    const RinexEpoch& ref = *it.value();
    QStringList satsA, satsB;
    for (const auto& s : mine->satellites) satsA << s.id;
    for (const auto& s : ref.satellites) satsB << s.id;
    satsA.sort();
    satsB.sort();
    if (satsA != satsB) {
      differences
          << QStringLiteral("satellites at %1: %2 / %3").arg(ref.lines[0].left(27), satsA.join(' '), satsB.join(' '));
      continue;
    }
    for (const QString& sat : satsB) {
      for (const auto& pair : pairs.value(version == 3 ? sat[0].toLatin1() : ' ')) {
        const vyrtest::RinexValue* x = ours.value(*mine, sat, pair.first);
        const vyrtest::RinexValue* y = theirs.value(ref, sat, pair.second);
        const double vx = x && x->present ? x->value : 0.0;
        const double vy = y && y->present ? y->value : 0.0;
        // Code to the millimetre, phase to the thousandth of a cycle, signal
        // strength to the written resolution: all print with three decimals,
        // so they agree to the last digit or differ.
        if (std::fabs(vx - vy) > 0.0015) {
          differences << QStringLiteral("%1 %2 %3: %4 / %5")
                             .arg(ref.lines[0].left(27), sat, pair.first)
                             .arg(vx, 0, 'f', 3)
                             .arg(vy, 0, 'f', 3);
        } else if (vy != 0.0) {
          ++compared;
        }
      }
    }
  }
  EXPECT_TRUE(differences.isEmpty()) << differences.mid(0, 20).join('\n').toStdString();
  EXPECT_GT(compared, 10000);
}

INSTANTIATE_TEST_SUITE_P(Versions, RinexAgainstConverter, ::testing::Values(2, 3));

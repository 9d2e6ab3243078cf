// RINEX files across on-the-fly rereads of the mountpoint list, through the
// real binary against the simulated broadcaster: a stream removed and added
// back, and one replaced by a mountpoint with the same first four
// characters, lose no epoch that the synchronized file holds.

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QMap>
#include <QSet>
#include <QThread>
#include <cmath>

#include "../sim/simtest.h"
#include "rinexreader.h"
#include "testsupport.h"

using vyrtest::Home;

namespace {

// Seconds on the scale of vyrtest::RinexEpoch::time() for a GPS week and
// second of week.
double gpsScale(int week, double sow) {
  return (QDate(1980, 1, 6).toJulianDay() + 7.0 * week) * 86400.0 + std::floor(sow + 0.5);
}

// The integer seconds of every station in the synchronized file.
QMap<QString, QSet<double>> asciiSeconds(const QByteArray& text) {
  QMap<QString, QSet<double>> out;
  for (const QByteArray& line : text.split('\n')) {
    const QList<QByteArray> w = line.simplified().split(' ');
    if (w.size() < 4 || line.startsWith("BEGEPOCH") || line.startsWith("ENDEPOCH")) continue;
    out[QString::fromLatin1(w[0])].insert(gpsScale(w[2].toInt(), w[3].toDouble()));
  }
  return out;
}

int reads(const Home& home) { return home.readFile(QStringLiteral("vyr.log")).count("Configuration read:"); }

}  // namespace

TEST(RinexOnTheFly, RemovedAndReplacedStreamsKeepTheirEpochs) {
  // Station 36 is SIM01: the same four characters as station 0, SIM00.
  simtest::Sim sim;
  ASSERT_TRUE(sim.start({"--duration", "3000", "--start", "2009-12-18 10:00:00", "--speed", "6"}, 37))
      << sim.out.constData();
  const QString sim00 = sim.entry(0), sim10 = sim.entry(1), sim01 = sim.entry(36);
  ASSERT_TRUE(sim01.contains(QLatin1String("/SIM01 "))) << sim01.toStdString();

  Home home;
  QDir(home.path()).mkpath(QStringLiteral("rinex"));
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("outFile"), QStringLiteral("${HOME}/sync.txt")},
                    {QStringLiteral("waitTime"), 2},
                    {QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rinex")},
                    {QStringLiteral("rnxIntr"), QStringLiteral("1 hour")},
                    {QStringLiteral("onTheFlyInterval"), QStringLiteral("1 min")},
                    {QStringLiteral("mountPoints"), QStringList{sim00, sim10}}});
  // The program's clocks, the monotonic one included, run six times as fast
  // as the broadcaster's simulated stations do, so the rereads of "1 min"
  // come after 30 s and then every 60 s of its time: 5 s and 15 s here. The
  // wall clock starts 15 s (the leap seconds of 2009) before the first epoch.
  auto p = vyrtest::startWithClock(home, QStringLiteral("@2009-12-18 09:59:45 x6"), {QStringLiteral("-nw")}, true);
  if (!p) GTEST_SKIP() << "libfaketime not installed";
  ASSERT_TRUE(vyrtest::waitFor([&] { return reads(home) >= 1; }, 10000)) << home.readFile("vyr.log").constData();

  // SIM00 replaced by SIM01, SIM10 removed; at the next reread SIM10 is back.
  home.setSettings({{QStringLiteral("mountPoints"), QStringList{sim01}}});
  ASSERT_TRUE(vyrtest::waitFor([&] { return reads(home) >= 2; }, 20000)) << home.readFile("vyr.log").constData();
  home.setSettings({{QStringLiteral("mountPoints"), QStringList{sim01, sim10}}});
  ASSERT_TRUE(vyrtest::waitFor([&] { return reads(home) >= 3; }, 20000)) << home.readFile("vyr.log").constData();
  QThread::msleep(3000);
  ASSERT_EQ(vyrtest::interrupt(*p).exitCode, 0);

  const QByteArray log = home.readFile(QStringLiteral("vyr.log"));
  const QMap<QString, QSet<double>> ascii = asciiSeconds(home.readFile(QStringLiteral("sync.txt")));
  ASSERT_EQ(ascii.keys(), (QStringList{"SIM00", "SIM01", "SIM10"})) << log.constData();

  QMap<QString, QSet<double>> rinex;
  const QDir dir(home.path() + QStringLiteral("/rinex"));
  for (const QString& name : dir.entryList(QDir::Files)) {
    vyrtest::RinexObsFile f;
    EXPECT_TRUE(vyrtest::readRinexObsFile(dir.filePath(name), f)) << name.toStdString();
    EXPECT_EQ(f.headerCount(QStringLiteral("END OF HEADER")), 1) << name.toStdString();
    for (const vyrtest::RinexEpoch& e : f.epochs) rinex[f.markerName].insert(std::floor(e.time() + 0.5));
  }
  for (auto it = ascii.cbegin(); it != ascii.cend(); ++it) {
    const QSet<double>& inFiles = rinex.value(it.key());
    int missing = 0;
    for (const double s : it.value()) missing += !inFiles.contains(s);
    EXPECT_EQ(missing, 0) << it.key().toStdString() << ": " << missing << " of " << it.value().size()
                          << " epochs of the synchronized file not in the RINEX files "
                          << dir.entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
  }
}

// vyr -nw against the simulated stations, and an independent positioning
// tool on the RINEX files vyr wrote: the station must come out where the
// simulation put it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <cmath>

#include "../sim/simtest.h"
#include "testsupport.h"

using vyrtest::Home;

// Lets the program record the simulated stations for half a minute, then has rnx2rtkp compute each
// station's position from the RINEX files and compares it with the coordinates listed for its
// mountpoint. The program must have ended before its files are read, and its log must hold no
// complaint about a wrong observation epoch. One navigation file serves all stations, while each
// has its own observation file, found by the first four characters of the mountpoint name. Without
// rnx2rtkp the test is skipped.
TEST(SimLive, RinexFromLiveStreamsPositionsTheStations) {
  const QString rnx2rtkp = QStandardPaths::findExecutable(QStringLiteral("rnx2rtkp"));
  if (rnx2rtkp.isEmpty()) GTEST_SKIP() << "rnx2rtkp (Debian package rtklib) not installed";
  simtest::Sim sim;
  ASSERT_TRUE(sim.start({"--duration", "120"}, 2)) << sim.out.constData();

  Home home;
  for (const char* d : {"rinex", "nav"}) QDir(home.path()).mkpath(QString::fromLatin1(d));
  QStringList mounts;
  for (int i = 0; i < sim.mounts.size(); ++i) mounts << sim.entry(i, "RTCM_3.0", "50 8");
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rinex")},
                    {QStringLiteral("rnxIntr"), QStringLiteral("1 day")},
                    {QStringLiteral("ephPath"), QStringLiteral("${HOME}/nav")},
                    {QStringLiteral("mountPoints"), mounts}});
  auto p = home.start({QStringLiteral("-nw")});
  // The streams run for 30 seconds, which must yield at least the 15 solved epochs asked for
  // below.
  QThread::msleep(30000);
  ASSERT_EQ(vyrtest::interrupt(*p).exitCode, 0);
  EXPECT_FALSE(home.readFile(QStringLiteral("vyr.log")).contains("Wrong observation epoch"));

  const QStringList navs = QDir(home.path() + QStringLiteral("/nav")).entryList({QStringLiteral("*N")}, QDir::Files);
  ASSERT_EQ(navs.size(), 1) << home.readFile(QStringLiteral("vyr.log")).constData();
  const QString nav = home.path() + QStringLiteral("/nav/") + navs.first();
  QFile conf(home.path() + QStringLiteral("/spp.conf"));
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write("pos1-navsys=1\npos1-ionoopt=dual-freq\npos1-tropopt=saas\npos1-elmask=10\nout-solformat=xyz\n");
  conf.close();

  for (const simtest::Mount& m : sim.mounts) {
    const QStringList obs = QDir(home.path() + QStringLiteral("/rinex"))
                                .entryList({m.name.left(4) + QStringLiteral("*O")}, QDir::Files);
    ASSERT_EQ(obs.size(), 1) << m.name.toStdString();
    QProcess r;
    r.start(rnx2rtkp, {"-k", conf.fileName(), "-p", "0", "-e", home.path() + "/rinex/" + obs.first(), nav});
    ASSERT_TRUE(r.waitForFinished(60000));
    int epochs = 0;
    double worst = 0, sx = 0, sy = 0, sz = 0;
    for (const QByteArray& line : r.readAllStandardOutput().split('\n')) {
      const QList<QByteArray> w = line.simplified().split(' ');
      // Header lines start with a percent sign; a solution line has date and time in w[0] and
      // w[1], then X, Y and Z, so shorter lines are dropped.
      if (line.startsWith('%') || w.size() < 5) continue;
      const double dx = w[2].toDouble() - m.x, dy = w[3].toDouble() - m.y, dz = w[4].toDouble() - m.z;
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      worst = std::max(worst, d);
      // Signed sums let scatter cancel: errors of +6 m and -4 m in x over two epochs leave a mean
      // of 1 m, while worst keeps the 6 m.
      sx += dx;
      sy += dy;
      sz += dz;
      ++epochs;
    }
    ASSERT_GE(epochs, 15) << m.name.toStdString();
    // The position from all epochs within 10 m; single epochs scatter with
    // the simulated code noise.
    const double mean = std::sqrt(sx * sx + sy * sy + sz * sz) / epochs;
    EXPECT_LT(mean, 10.0) << m.name.toStdString();
    EXPECT_LT(worst, 30.0) << m.name.toStdString();
  }
}

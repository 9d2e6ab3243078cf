// An independent check of the simulation with Debian's rtklib: its NTRIP
// client records a simulated station from the real broadcaster, its
// converter decodes the RTCM 3 stream to RINEX, and its single-point
// positioning must find the simulated station. The same tool chain on a
// real recording shows what "close" means.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <map>

#include "constellation.h"
#include "navreader.h"
#include "simoptions.h"
#include "simtest.h"
#include "station.h"
#include "testsupport.h"

using namespace vyrsim;

namespace {

struct ToolRun {
  int exitCode = -1;
  QByteArray out, err;
};

ToolRun run(const QString& program, const QStringList& args, int timeoutMs = 60000) {
  QProcess p;
  p.start(program, args);
  ToolRun r;
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
  }
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

#define REQUIRE_TOOLS()                                                            \
  if (simtest::tool("convbin").isEmpty() || simtest::tool("rnx2rtkp").isEmpty() || \
      simtest::tool("str2str").isEmpty())                                          \
  GTEST_SKIP() << "rtklib's convbin, rnx2rtkp and str2str are needed (apt-get install rtklib)"

// A RINEX 3 observation file as written by convbin.
struct ObsEpoch {
  QString time;                                       // "yyyy mm dd hh mm ss"
  std::map<QString, std::map<QString, double>> sats;  // "G05" -> type -> value
};

std::vector<ObsEpoch> readObs(const QByteArray& text, QString& error) {
  std::map<char, QStringList> types;
  std::vector<ObsEpoch> epochs;
  bool header = true;
  for (const QByteArray& raw : text.split('\n')) {
    const QString line = QString::fromLatin1(raw).remove(QLatin1Char('\r'));
    if (header) {
      if (line.mid(60).startsWith(QLatin1String("SYS / # / OBS TYPES"))) {
        types[line[0].toLatin1()] = line.mid(7, 53).split(QLatin1Char(' '), Qt::SkipEmptyParts);
      }
      header = !line.mid(60).startsWith(QLatin1String("END OF HEADER"));
      continue;
    }
    if (line.startsWith(QLatin1Char('>'))) {
      ObsEpoch e;
      e.time = line.mid(2, 19).simplified();
      epochs.push_back(e);
      continue;
    }
    if (line.size() < 3 || epochs.empty()) continue;
    const char sys = line[0].toLatin1();
    const QString sat = line.left(3);
    const QStringList& ts = types[sys];
    for (int k = 0; k < ts.size(); ++k) {
      const QString field = line.mid(3 + 16 * k, 14).trimmed();
      if (!field.isEmpty()) epochs.back().sats[sat][ts[k]] = field.toDouble();
    }
  }
  if (types.empty()) error = QStringLiteral("no observation types");
  return epochs;
}

struct Solution {
  int epochs = 0;
  double meanError = 1e9, maxError = 1e9;
};

// rnx2rtkp's single-point solutions against a known position.
Solution position(const QString& dir, const QString& obs, const QString& nav, const QString& config, double x,
                  double y, double z) {
  const QString conf = dir + QStringLiteral("/spp.conf");
  QFile f(conf);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write(config.toLatin1());
  f.close();
  const ToolRun r = run(simtest::tool("rnx2rtkp"), {"-k", conf, "-p", "0", "-e", obs, nav});
  Solution s;
  double sx = 0, sy = 0, sz = 0, worst = 0;
  for (const QByteArray& line : r.out.split('\n')) {
    const QList<QByteArray> w = line.simplified().split(' ');
    if (line.startsWith('%') || w.size() < 5) continue;
    const double dx = w[2].toDouble() - x, dy = w[3].toDouble() - y, dz = w[4].toDouble() - z;
    sx += dx;
    sy += dy;
    sz += dz;
    worst = std::max(worst, std::sqrt(dx * dx + dy * dy + dz * dz));
    ++s.epochs;
  }
  if (s.epochs > 0) {
    s.meanError = std::sqrt(sx * sx + sy * sy + sz * sz) / s.epochs;
    s.maxError = worst;
  }
  return s;
}

const char* const kIonoFree = "pos1-ionoopt=dual-freq\npos1-tropopt=saas\npos1-elmask=10\n";

}  // namespace

TEST(SimRtklib, DecodesTheSimulatedStreamAndFindsTheStation) {
  REQUIRE_TOOLS();
  QTemporaryDir dir;
  const QString rec = dir.path() + QStringLiteral("/SIM1.rtcm3");
  const QString obs = dir.path() + QStringLiteral("/sim.obs"), nav = dir.path() + QStringLiteral("/sim.nav");
  const char* start = "2024-05-20 10:00:00";
  simtest::Sim sim;
  ASSERT_TRUE(sim.start(
      {"--duration", "80", "--speed", "16", "--start", start, "--user", "demo", "--password", "secret"}, 2));
  QProcess recorder;
  recorder.start(simtest::tool("str2str"),
                 {"-in", QStringLiteral("ntrip://demo:secret@127.0.0.1:%1/SIM10").arg(sim.port), "-out",
                  QStringLiteral("file://") + rec});
  ASSERT_TRUE(recorder.waitForStarted(5000));
  ASSERT_TRUE(sim.process->waitForFinished(20000));
  recorder.terminate();
  if (!recorder.waitForFinished(5000)) recorder.kill();
  recorder.waitForFinished(5000);

  const ToolRun conv = run(simtest::tool("convbin"),
                           {"-r", "rtcm3", "-tr", "2024/05/20", "10:00:00", "-o", obs, "-n", nav, rec});
  ASSERT_EQ(conv.exitCode, 0) << conv.err.toStdString();
  QString error;
  const std::vector<ObsEpoch> epochs = readObs(readFile(obs), error);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  ASSERT_GE(epochs.size(), 60u) << "recorded " << readFile(rec).size() << " bytes";

  // Every value convbin decoded is the one the station simulated (the same
  // start and seed give the same run), to the resolution of the messages.
  GpsSeconds t0 = 0;
  ASSERT_TRUE(parseGpsTime(QString::fromLatin1(start), t0));
  Sky sky(t0, 18);
  Station station(stationSetup(1), t0, 1);
  std::map<QString, const ObsEpoch*> byTime;
  for (const ObsEpoch& e : epochs) byTime[e.time] = &e;
  std::map<std::pair<int, int>, glonassephemeris> gloIssued;  // (slot, tb)
  int compared = 0, glonassRows = 0;
  for (GpsSeconds t = t0; t < t0 + 80; ++t) {
    sky.advanceTo(t);
    station.observe(sky);
    for (int i = 0; i < glonass::size(); ++i) {
      gloIssued[{sky.glonassEphemeris(i).slot, sky.glonassEphemeris(i).tbSec}] = sky.glonassEphemeris(i);
    }
    const QString key = formatGpsTime(t)
                            .replace(QLatin1Char('-'), QLatin1Char(' '))
                            .replace(QLatin1Char(':'), QLatin1Char(' '));
    const auto found = byTime.find(key.simplified());
    if (found == byTime.end()) continue;
    const ObsEpoch& e = *found->second;
    EXPECT_EQ(e.sats.size(), station.observations().size()) << key.toStdString();
    for (const Observation& o : station.observations()) {
      const QString sat =
          QStringLiteral("%1%2").arg(QLatin1Char(o.system)).arg(o.obs.sat, 2, 10, QLatin1Char('0'));
      const auto s = e.sats.find(sat);
      ASSERT_NE(s, e.sats.end()) << sat.toStdString() << " at " << key.toStdString();
      const std::map<QString, double>& v = s->second;
      EXPECT_NEAR(v.at("C1C"), o.obs.c1, 0.011) << sat.toStdString();
      EXPECT_NEAR(v.at("L1C"), o.obs.l1, 0.01) << sat.toStdString();
      EXPECT_NEAR(v.at("C2P"), o.obs.p2, 0.03) << sat.toStdString();
      EXPECT_NEAR(v.at("L2P"), o.obs.l2, 0.01) << sat.toStdString();
      if (v.count("S1C")) {
        EXPECT_NEAR(v.at("S1C"), o.obs.cnr1, 0.25);
      }
      glonassRows += o.system == 'R';
      ++compared;
    }
  }
  EXPECT_GT(compared, 60 * 12);
  EXPECT_GT(glonassRows, 60 * 3);

  // The navigation records convbin wrote hold the simulated ephemerides.
  const QList<vyrtest::NavRecord> records = vyrtest::readNavFile(readFile(nav), 'G');
  int gpsRecords = 0, gloRecords = 0;
  for (const vyrtest::NavRecord& r : records) {
    if (r.system == 'G') {
      ASSERT_GE(r.values.size(), 27);
      int index = -1;
      for (int i = 0; i < gps::size(); ++i) index = gps::prn(i) == r.satellite ? i : index;
      ASSERT_GE(index, 0) << r.satellite;
      const gpsephemeris e = gps::ephemeris(index, gps::issueOf(t0));
      const double pi = 3.1415926535898;
      const double expected[][3] = {{r.values[0], e.af0, std::ldexp(1.0, -31)},
                                    {r.values[1], e.af1, std::ldexp(1.0, -43)},
                                    {r.values[3], double(e.iode), 0.5},
                                    {r.values[4], e.crs, std::ldexp(1.0, -5)},
                                    {r.values[5], e.deltaN, pi * std::ldexp(1.0, -43)},
                                    {r.values[6], e.m0, pi * std::ldexp(1.0, -31)},
                                    {r.values[7], e.cuc, std::ldexp(1.0, -29)},
                                    {r.values[8], e.ecc, std::ldexp(1.0, -33)},
                                    {r.values[9], e.cus, std::ldexp(1.0, -29)},
                                    {r.values[10], e.sqrtA, std::ldexp(1.0, -19)},
                                    {r.values[11], double(e.toe), 0.5},
                                    {r.values[12], e.cic, std::ldexp(1.0, -29)},
                                    {r.values[13], e.omega0, pi * std::ldexp(1.0, -31)},
                                    {r.values[14], e.cis, std::ldexp(1.0, -29)},
                                    {r.values[15], e.i0, pi * std::ldexp(1.0, -31)},
                                    {r.values[16], e.crc, std::ldexp(1.0, -5)},
                                    {r.values[17], e.argPerigee, pi * std::ldexp(1.0, -31)},
                                    {r.values[18], e.omegaDot, pi * std::ldexp(1.0, -43)},
                                    {r.values[19], e.iDot, pi * std::ldexp(1.0, -43)},
                                    {r.values[21], double(e.week), 0.5},
                                    {r.values[25], e.tgd, std::ldexp(1.0, -31)},
                                    {r.values[26], double(e.iodc), 0.5}};
      for (size_t k = 0; k < sizeof(expected) / sizeof(expected[0]); ++k) {
        EXPECT_NEAR(expected[k][0], expected[k][1], expected[k][2] * 0.51 + 1e-12 * std::fabs(expected[k][1]))
            << "G" << r.satellite << " field " << k;
      }
      ++gpsRecords;
    } else if (r.system == 'R') {
      ASSERT_GE(r.values.size(), 15);
      // The record's epoch is tb in UTC; the ephemeris holds it in Moscow time.
      const int tb = (r.epoch.time().msecsSinceStartOfDay() / 1000 + 10800) % 86400;
      const auto issued = gloIssued.find({r.satellite, tb});
      ASSERT_NE(issued, gloIssued.end()) << "R" << r.satellite << " tb " << tb;
      const glonassephemeris& e = issued->second;
      EXPECT_NEAR(r.values[0], -e.tauN, std::ldexp(1.0, -31));
      EXPECT_NEAR(r.values[1], e.gammaN, std::ldexp(1.0, -41));
      const double pos[] = {e.posX, e.posY, e.posZ}, vel[] = {e.velX, e.velY, e.velZ};
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(r.values[3 + 4 * k], pos[k], std::ldexp(1.0, -12)) << "R" << r.satellite;
        EXPECT_NEAR(r.values[4 + 4 * k], vel[k], std::ldexp(1.0, -21)) << "R" << r.satellite;
      }
      EXPECT_EQ(int(r.values[10]), e.freqChannel);
      ++gloRecords;
    }
  }
  EXPECT_GE(gpsRecords, 6);
  EXPECT_GE(gloRecords, 4);

  // Single-point positions from the decoded files, GPS alone and with GLONASS.
  const simtest::Mount& m = sim.mounts[1];
  for (const char* systems : {"pos1-navsys=1\n", "pos1-navsys=5\n"}) {
    const Solution s =
        position(dir.path(), obs, nav, QString::fromLatin1(kIonoFree) + systems, m.x, m.y, m.z);
    EXPECT_GE(s.epochs, 60) << systems;
    EXPECT_LT(s.meanError, 2.0) << systems;
    EXPECT_LT(s.maxError, 10.0) << systems;
  }
}

// The same converter and positioning on a real recording land within 10 m of
// the position its 1005 messages give.
TEST(SimRtklib, RecordedStreamPositionsNearItsAntenna) {
  REQUIRE_TOOLS();
  VYR_REQUIRE_DATA(path, "rtcm3/rtklib_testglo.rtcm3");
  QTemporaryDir dir;
  const QString obs = dir.path() + QStringLiteral("/rec.obs"), nav = dir.path() + QStringLiteral("/rec.nav");
  const ToolRun conv = run(simtest::tool("convbin"), {"-r", "rtcm3", "-tr", "2009/12/18", "23:00:00", "-o",
                                                      obs, "-n", nav, "-d", dir.path(), path});
  ASSERT_EQ(conv.exitCode, 0) << conv.err.toStdString();
  const Solution s = position(dir.path(), obs, nav, QStringLiteral("pos1-navsys=1\npos1-tropopt=saas\n"),
                              -3869297.5138, 3436571.3345, 3717369.3757);
  EXPECT_GE(s.epochs, 150);
  EXPECT_LT(s.meanError, 10.0);
}

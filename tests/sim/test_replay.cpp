// Replay of a real recording: epochs cut by the synchronous flag, time
// fields moved consistently, fresh CRCs (checked by the tests' own bitwise
// CRC), and the broadcaster sending it live, staggered and in a loop.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <map>

#include "replay.h"
#include "rtcm3writer.h"
#include "simgeo.h"
#include "simoptions.h"
#include "simtest.h"
#include "testsupport.h"

using namespace vyrsim;

namespace {

int64_t mod(int64_t a, int64_t m) { return ((a % m) + m) % m; }

std::string bytesOf(const QByteArray& b) { return std::string(b.constData(), size_t(b.size())); }

std::vector<ObsSat> sats(int n) {
  std::vector<ObsSat> v;
  for (int i = 1; i <= n; ++i) {
    ObsSat s;
    s.sat = i;
    s.c1 = 2.1e7 + 1000.0 * i;
    v.push_back(s);
  }
  return v;
}

// A field of a payload, read by the tests' own bit reader.
uint64_t getBits(const std::string& payload, int pos, int len) {
  simtest::BitReader r(payload);
  r.skip(pos);
  return r.u(len);
}

// The payload with the given bit ranges cleared, for comparing the rest.
std::string masked(std::string p, const std::vector<std::pair<int, int>>& fields) {
  for (const auto& [pos, len] : fields) setBits(p, pos, len, 0);
  return p;
}

}  // namespace

TEST(SimReplay, BitFieldsRoundTripAcrossBytes) {
  std::string p(8, '\0');
  setBits(p, 3, 30, 0x2AAAAAAAu);
  EXPECT_EQ(getBits(p, 3, 30), 0x2AAAAAAAu);
  EXPECT_EQ(getBits(p, 0, 3), 0u);
  EXPECT_EQ(getBits(p, 33, 31), 0u);
  setBits(p, 60, 8, 0xFF);  // runs past the end: only the bits inside are written
  EXPECT_EQ(getBits(p, 60, 4), 0xFu);
  EXPECT_EQ(getBits(p, 60, 8), 0xF0u);  // bits beyond read as 0
}

TEST(SimReplay, RealRecordingEpochByEpochWithTimesMoved) {
  VYR_REQUIRE_DATA(path, "rtcm3/rtklib_testglo.rtcm3");
  Recording rec;
  std::string error;
  ASSERT_TRUE(rec.load(bytesOf(vyrtest::readFile(path)), error)) << error;
  const auto& eps = rec.epochs();
  ASSERT_EQ(eps.size(), 186u);
  EXPECT_EQ(rec.periodMs(), 186000);
  EXPECT_EQ(rec.junkBytes(), 58);  // the partial frame the file starts with
  int ephemerides = 0;
  for (size_t k = 0; k < eps.size(); ++k) {
    EXPECT_EQ(eps[k].offsetMs, int64_t(k) * 1000);
    ASSERT_TRUE(eps[k].hasGps && eps[k].hasGlonass);
    // The station and ephemeris messages go with the epoch they precede;
    // the observations close it.
    ASSERT_GE(eps[k].frames.size(), 2u);
    EXPECT_EQ(eps[k].frames[eps[k].frames.size() - 2].type, 1004);
    EXPECT_EQ(eps[k].frames.back().type, 1012);
    int records = 0;
    for (const ReplayFrame& f : eps[k].frames) {
      records += observationCount(f);
      ephemerides += f.type == 1019;
    }
    EXPECT_EQ(records, eps[k].records);
  }
  EXPECT_EQ(ephemerides, 19);
  EXPECT_EQ(eps[0].frames[0].type, 1005);
  double x = 0, y = 0, z = 0;
  ASSERT_TRUE(rec.position(x, y, z));
  EXPECT_NEAR(x, -3869297.5138, 1e-4);
  EXPECT_NEAR(y, 3436571.3345, 1e-4);
  EXPECT_NEAR(z, 3717369.3757, 1e-4);

  // The first epoch (2009-12-18 23:07:00 GPS, 1019 and 1020 ahead of it)
  // moved to 2024-05-20 23:59:59.5 GPS, 18 leap seconds.
  const int64_t week = 2315;
  const int64_t gpsMs = (week * 604800 + 86400 - 1) * 1000 + 500;
  const std::string out = rec.play(0, gpsMs, 18);
  const std::vector<simtest::Frame> fs = simtest::frames(QByteArray(out.data(), int(out.size())));
  ASSERT_EQ(fs.size(), eps[0].frames.size());  // every CRC sound
  for (size_t i = 0; i < fs.size(); ++i) {
    const std::string& before = eps[0].frames[i].payload;
    const std::string& after = fs[i].payload;
    ASSERT_EQ(fs[i].type, eps[0].frames[i].type);
    switch (fs[i].type) {
      case 1004:
        EXPECT_EQ(int64_t(getBits(after, 24, 30)), mod(gpsMs, kMsPerWeek));
        EXPECT_EQ(masked(after, {{24, 30}}), masked(before, {{24, 30}}));
        break;
      case 1012:
        // Moscow time: UTC + 3 h, 02:59:41.5 of the next day.
        EXPECT_EQ(int64_t(getBits(after, 24, 27)), ((2 * 3600 + 59 * 60 + 41) * 1000) + 500);
        EXPECT_EQ(masked(after, {{24, 27}}), masked(before, {{24, 27}}));
        break;
      case 1019: {
        // toc and toe keep their distance from the epoch (to their 16 s);
        // the week is that of toe.
        auto rel = [](int64_t a, int64_t b) { return mod(a - b + 302400, 604800) - 302400; };
        const int64_t epochSec = eps[0].gpsTowMs / 1000;
        const int64_t newSec = gpsMs / 1000;
        for (int pos : {56, 288}) {
          const int64_t was = rel(int64_t(getBits(before, pos, 16)) * 16, epochSec);
          const int64_t moved = rel(int64_t(getBits(after, pos, 16)) * 16, mod(newSec, 604800));
          EXPECT_LE(std::abs(moved - was), 16) << pos;
        }
        const int64_t toe = newSec + rel(int64_t(getBits(before, 288, 16)) * 16, epochSec);
        EXPECT_EQ(int64_t(getBits(after, 18, 10)), (toe / 604800) % 1024);
        EXPECT_EQ(masked(after, {{18, 10}, {56, 16}, {288, 16}}), masked(before, {{18, 10}, {56, 16}, {288, 16}}));
        break;
      }
      case 1020: {
        auto tk = [](const std::string& p) {
          return int64_t(getBits(p, 27, 5)) * 3600 + int64_t(getBits(p, 32, 6)) * 60 + int64_t(getBits(p, 38, 1)) * 30;
        };
        const int64_t epochOld = eps[0].glonassTodMs / 1000;
        const int64_t epochNew = 2 * 3600 + 59 * 60 + 41;
        auto rel = [](int64_t a, int64_t b) { return mod(a - b + 43200, 86400) - 43200; };
        EXPECT_LE(std::abs(rel(tk(after), epochNew) - rel(tk(before), epochOld)), 30);
        EXPECT_LE(std::abs(rel(int64_t(getBits(after, 41, 7)) * 900, epochNew) -
                           rel(int64_t(getBits(before, 41, 7)) * 900, epochOld)),
                  900);
        EXPECT_EQ(masked(after, {{27, 12}, {41, 7}}), masked(before, {{27, 12}, {41, 7}}));
        break;
      }
      default:
        EXPECT_EQ(after, before);
    }
  }
}

// Epoch boundaries without the synchronous flag, noise between frames, the
// time of week wrapping, and a file without observations.
TEST(SimReplay, EpochsOfAnyStream) {
  const int64_t weekMs = kMsPerWeek;
  std::string bytes = "noise";
  // GPS across the end of a week at 1 Hz, the flag set but for the last;
  // GLONASS-only epochs follow, also at 1 Hz.
  for (int64_t t : {weekMs - 2000, weekMs - 1000, int64_t(0), int64_t(1000)}) {
    bytes += encode1004(7, uint32_t(t), t != 1000, sats(3));
    bytes += std::string("\xD3\x00", 2);  // a broken frame start
  }
  bytes += encode1012(7, 5000, false, sats(2));
  bytes += encode1012(7, 6000, false, sats(2));
  Recording rec;
  std::string error;
  ASSERT_TRUE(rec.load(bytes, error)) << error;
  ASSERT_EQ(rec.epochs().size(), 6u);
  std::vector<int64_t> offsets;
  for (const ReplayEpoch& e : rec.epochs()) offsets.push_back(e.offsetMs);
  // The first GLONASS epoch has no GPS anchor: one step after the last.
  EXPECT_EQ(offsets, (std::vector<int64_t>{0, 1000, 2000, 3000, 4000, 5000}));
  EXPECT_EQ(rec.periodMs(), 6000);
  EXPECT_EQ(rec.epochs()[0].records, 3);
  EXPECT_GT(rec.junkBytes(), 5);

  EXPECT_FALSE(rec.load(encodeStation(StationPosition(), false), error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(rec.load(std::string(), error));
}

// The broadcaster: every station gets the epochs one second apart from the
// start time on, later stations later in the second, the greeting carries
// the latest ephemerides, the loop goes on with continuing times, and the
// served file counts what each listener got.
TEST(SimReplay, BroadcasterReplaysLiveInALoop) {
  VYR_REQUIRE_DATA(path, "rtcm3/rtklib_testglo.rtcm3");
  QTemporaryDir dir;
  const QString served = dir.filePath(QStringLiteral("served.txt"));
  simtest::Sim sim;
  // 300 simulated seconds at speed 50: the 186 s recording and more.
  ASSERT_TRUE(sim.start(
      {"--replay", path, "--served", served, "--start", "2024-05-20 10:00:00", "--speed", "50", "--duration", "300"},
      3));
  EXPECT_TRUE(sim.out.contains("replaying")) << sim.out.constData();
  EXPECT_NEAR(sim.mounts[0].x, -3869297.5138, 1e-4);

  QTcpSocket a, c;
  for (QTcpSocket* s : {&a, &c}) {
    s->connectToHost(QStringLiteral("127.0.0.1"), quint16(sim.port));
    ASSERT_TRUE(s->waitForConnected(5000));
  }
  a.write(simtest::get("/SIM00"));
  c.write(simtest::get("/SIM20"));
  // Arrival of each second's epoch on both, to see the stagger.
  QByteArray da, dc;
  std::map<uint64_t, qint64> arrivalA, arrivalC;
  QElapsedTimer t;
  t.start();
  auto scan = [](const QByteArray& d, std::map<uint64_t, qint64>& arrival, qint64 now) {
    for (const simtest::Frame& f : simtest::frames(simtest::streamPart(d))) {
      if (f.type != 1004) continue;
      simtest::BitReader r(f.payload);
      r.u(24);
      arrival.emplace(r.u(30), now);
    }
  };
  while (t.elapsed() < 15000 &&
         (a.state() == QAbstractSocket::ConnectedState || c.state() == QAbstractSocket::ConnectedState)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    a.waitForReadyRead(2);
    const QByteArray ma = a.readAll(), mc = c.readAll();
    da += ma;
    dc += mc;
    if (!ma.isEmpty()) scan(da, arrivalA, t.elapsed());
    if (!mc.isEmpty()) scan(dc, arrivalC, t.elapsed());
  }
  const std::vector<simtest::Frame> fs = simtest::frames(simtest::streamPart(da));
  ASSERT_GT(fs.size(), 10u);
  EXPECT_EQ(fs[0].type, 1005);  // the greeting: station and ephemerides
  std::vector<uint64_t> tows;
  for (const simtest::Frame& f : fs) {
    if (f.type != 1004) continue;
    simtest::BitReader r(f.payload);
    r.u(24);
    tows.push_back(r.u(30));
  }
  ASSERT_GE(tows.size(), 190u);  // beyond the first pass
  const uint64_t first = tows.front();
  EXPECT_EQ(first % 1000, 0u);
  EXPECT_GE(first, uint64_t(122400000));  // 10:00:00 of a Monday
  EXPECT_LE(first, uint64_t(122400000 + 60000));
  for (size_t i = 1; i < tows.size(); ++i) ASSERT_EQ(tows[i], tows[i - 1] + 1000) << i;
  // SIM20 is two thirds of a second (at speed 50: 13 ms) behind SIM00.
  int later = 0, compared = 0;
  for (const auto& [tow, ms] : arrivalA) {
    const auto other = arrivalC.find(tow);
    if (other == arrivalC.end()) continue;
    ++compared;
    later += other->second >= ms;
  }
  EXPECT_GT(compared, 100);
  EXPECT_GE(later, compared * 9 / 10);

  ASSERT_TRUE(sim.process->waitForFinished(10000));
  EXPECT_TRUE(sim.process->readAllStandardOutput().contains("served"));
  Recording rec;
  std::string error;
  ASSERT_TRUE(rec.load(bytesOf(vyrtest::readFile(path)), error));
  GpsSeconds start = 0;
  ASSERT_TRUE(parseGpsTime(QStringLiteral("2024-05-20 10:00:00"), start));
  const QList<QByteArray> lines = vyrtest::readFile(served).split('\n');
  int withTwo = 0;
  for (const QByteArray& l : lines) {
    const QList<QByteArray> f = l.split(' ');
    if (l.startsWith('#') || f.size() != 3) continue;
    if (f[1] == "2") {
      ++withTwo;
      const size_t index = size_t((f[0].toLongLong() - start) % 186);
      EXPECT_EQ(f[2].toInt(), 2 * rec.epochs()[index].records) << l.constData();
    }
  }
  EXPECT_GE(withTwo, 190);
}

TEST(SimReplay, CommandLine) {
  SimOptions o;
  QString error;
  EXPECT_TRUE(parseOptions({"--replay", "rec.rtcm3", "--served", "served.txt"}, o, error)) << error.toStdString();
  EXPECT_EQ(o.replayFile, QStringLiteral("rec.rtcm3"));
  EXPECT_EQ(o.servedFile, QStringLiteral("served.txt"));
  EXPECT_FALSE(parseOptions({"--served", "served.txt"}, o, error));
  EXPECT_TRUE(error.contains(QStringLiteral("--replay")));
  // A recording that cannot be read, or holds no observations, ends the
  // broadcaster before it listens.
  QTemporaryDir dir;
  QFile empty(dir.filePath(QStringLiteral("empty.rtcm3")));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.write("no frames here");
  empty.close();
  for (const QString& file : {dir.filePath(QStringLiteral("missing.rtcm3")), empty.fileName()}) {
    QProcess p;
    p.start(QStringLiteral(VYR_SIM_BINARY), {"--port", "0", "--replay", file});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardError().contains(file.toLocal8Bit()));
  }
}

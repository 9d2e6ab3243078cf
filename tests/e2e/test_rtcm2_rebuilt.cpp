// Observations rebuilt from RTCM 2 corrections through the real binary: the
// broadcast ephemeris of an RTCM 3 stream reaches the decoder of an RTCM 2
// stream, whose types 20/21 become observations in the synchronized file
// with the ranges computed here from the same ephemeris.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../rtcm2/ephfixtures.h"
#include "../rtcm2/rtcm2encoder.h"
#include "../rtcm3/rtcm3frame.h"
#include "testcaster.h"
#include "testsupport.h"

using vyrtest::Home;
using vyrtest::TestCaster;

namespace {

const char* const FAKE_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
const double L1 = 299792458.0 / 1575.42e6;
const double L2 = 299792458.0 / 1227.6e6;

bool waitFor(const std::function<bool()>& cond, int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    if (cond()) return true;
    QThread::msleep(50);
  }
  return cond();
}

// --- RTCM 3 message 1019 -----------------------------------------------------
// The RTCM 3 test encoder needs the decoder's own header, which this test
// does not see; the message is short enough to write here from its layout,
// on the tests' own framing.

const double GPS_PI = 3.1415926535898;  // the interface document's pi for semicircles

// A 1019 frame of the ephemeris; e is left holding the values the frame
// carries (each rounded to its field's resolution), which are the ones the
// receiving program works with.
std::string message1019(gpsephemeris& e) {
  rtcm3frame::BitWriter b;
  auto field = [&b](double& v, double scale, int bits, bool isSigned) {
    const int64_t n = std::llround(v / scale);
    const int64_t lo = isSigned ? -(int64_t(1) << (bits - 1)) : 0;
    const int64_t hi = isSigned ? (int64_t(1) << (bits - 1)) - 1 : (int64_t(1) << bits) - 1;
    EXPECT_TRUE(n >= lo && n <= hi) << "value " << v << " does not fit " << bits << " bits";
    v = static_cast<double>(n) * scale;
    b.s(n, bits);
  };
  auto p2 = [](int e) { return std::ldexp(1.0, e); };
  EXPECT_EQ(e.toc % 16, 0);
  EXPECT_EQ(e.toe % 16, 0);
  b.u(1019, 12).u(static_cast<uint64_t>(e.prn), 6).u(static_cast<uint64_t>(e.week % 1024), 10);
  b.u(0, 4).u(0, 2);  // accuracy, code on L2
  field(e.iDot, GPS_PI * p2(-43), 14, true);
  b.u(static_cast<uint64_t>(e.iode), 8).u(static_cast<uint64_t>(e.toc / 16), 16);
  field(e.af2, p2(-55), 8, true);
  field(e.af1, p2(-43), 16, true);
  field(e.af0, p2(-31), 22, true);
  b.u(static_cast<uint64_t>(e.iodc), 10);
  field(e.crs, p2(-5), 16, true);
  field(e.deltaN, GPS_PI * p2(-43), 16, true);
  field(e.m0, GPS_PI * p2(-31), 32, true);
  field(e.cuc, p2(-29), 16, true);
  field(e.ecc, p2(-33), 32, false);
  field(e.cus, p2(-29), 16, true);
  field(e.sqrtA, p2(-19), 32, false);
  b.u(static_cast<uint64_t>(e.toe / 16), 16);
  field(e.cic, p2(-29), 16, true);
  field(e.omega0, GPS_PI * p2(-31), 32, true);
  field(e.cis, p2(-29), 16, true);
  field(e.i0, GPS_PI * p2(-31), 32, true);
  field(e.crc, p2(-5), 16, true);
  field(e.argPerigee, GPS_PI * p2(-31), 32, true);
  field(e.omegaDot, GPS_PI * p2(-43), 24, true);
  field(e.tgd, p2(-31), 8, true);
  b.u(0, 6).u(0, 1).u(0, 1);  // health, L2 P data flag, fit interval
  EXPECT_EQ(b.bitCount(), 488);
  return rtcm3frame::frame(b.payload());
}

// --- the scenario ------------------------------------------------------------

double wrapAngle(double a) { return std::remainder(a, 2.0 * GPS_PI); }

// Two real ephemerides, a second data set of G01 two hours later and two
// made-up satellites on orbits moved away from the real ones.
std::vector<gpsephemeris> ephemerides() {
  std::vector<gpsephemeris> list{ephtest::prn1(), ephtest::prn1(), ephtest::prn3(), ephtest::prn1(),
                                 ephtest::prn3()};
  gpsephemeris& g01b = list[1];
  g01b.iode = 141;
  g01b.iodc = 397;
  g01b.toe += 7200;
  g01b.toc += 7200;
  gpsephemeris& g07 = list[3];
  g07.prn = 7;
  g07.iode = 5;
  g07.iodc = 5;
  g07.m0 = wrapAngle(g07.m0 + 0.9);
  g07.omega0 = wrapAngle(g07.omega0 + 1.2);
  gpsephemeris& g12 = list[4];
  g12.prn = 12;
  g12.iode = 77;
  g12.iodc = 333;
  g12.m0 = wrapAngle(g12.m0 - 1.1);
  g12.argPerigee = wrapAngle(g12.argPerigee + 0.5);
  return list;
}

enum Kind { PHASE_L1, PHASE_L2, CODE_L1, CODE_L2 };

struct Signal {
  unsigned sat;
  Kind kind;
  unsigned iod;
  bool pCode;
  bool coarse;  // range scale 0.32 m
};

// What the correction stream carries for each epoch. G09 has no ephemeris
// at all, and no G12 data set has IOD 78; G01's L2 phase is for its second
// data set.
const std::vector<Signal> PLAN = {
    {1, PHASE_L1, 140, false, false},  {3, PHASE_L1, 83, false, false}, {7, PHASE_L1, 5, false, false},
    {9, PHASE_L1, 9, false, false},    {12, PHASE_L1, 77, false, false}, {1, PHASE_L2, 141, false, false},
    {7, PHASE_L2, 5, false, false},    {1, CODE_L1, 140, false, false},  {3, CODE_L1, 83, true, true},
    {7, CODE_L1, 5, false, false},     {12, CODE_L1, 77, true, false},   {1, CODE_L2, 140, true, false},
    {3, CODE_L2, 83, true, false},     {12, CODE_L2, 78, true, false},
};

const int EPOCHS = 5;
const int FIRST_SECOND = 603;  // of the hour 02:00 GPS, 2005-04-02 (week 1316)
const double HOUR_START = 6 * 86400.0 + 2 * 3600.0;
const double STA[3] = {-3869297.51, 3436571.33, 3717369.38};

struct EpochTime {
  unsigned zCount;
  unsigned micros;
  double t;   // seconds of the hour, as the stream states it
  double tr;  // on the 0.01 s grid
};

EpochTime epochTime(int k) {
  EpochTime e;
  const int second = FIRST_SECOND + k;
  e.zCount = static_cast<unsigned>(second * 10 / 6);
  e.micros = static_cast<unsigned>(second * 1000000 - static_cast<int>(e.zCount) * 600000 + 4321 - 900 * k);
  e.t = e.zCount * 0.6 + e.micros * 1.0e-6;
  e.tr = std::nearbyint(e.t * 100.0) / 100.0;
  return e;
}

// Correction fields that differ per satellite, signal and epoch.
int fieldOf(const Signal& s, int k) {
  if (s.kind == PHASE_L1 || s.kind == PHASE_L2)
    return static_cast<int>((s.sat * 997 + s.kind * 311) % 4000) - 2000 + 53 * k;  // 1/256 cycle
  return static_cast<int>((s.sat * 131 + s.kind * 17) % 600) - 300 + 7 * k;
}

double correctionOf(const Signal& s, int k) {
  const double f = fieldOf(s, k);
  switch (s.kind) {
    case PHASE_L1:
      return f / 256.0 * L1;
    case PHASE_L2:
      return f / 256.0 * L2;
    default:
      return f * (s.coarse ? 0.32 : 0.02);
  }
}

std::string correctionStreamBlock(rtcm2test::Encoder& enc, int k) {
  const size_t before = enc.out.size();
  const EpochTime et = epochTime(k);
  for (int kind = PHASE_L1; kind <= CODE_L2; ++kind) {
    std::vector<rtcm2test::CorrSat> sats;
    for (const Signal& s : PLAN) {
      if (s.kind != kind) continue;
      const bool last = kind == CODE_L2;  // the set is complete with its last message
      if (kind <= PHASE_L2)
        sats.push_back(rtcm2test::phaseCorr(s.sat, !last, s.iod, static_cast<unsigned>(k), fieldOf(s, k)));
      else
        sats.push_back(rtcm2test::rangeCorr(s.sat, !last, s.iod, s.pCode, s.coarse, fieldOf(s, k), 0));
    }
    const bool l2 = kind == PHASE_L2 || kind == CODE_L2;
    const unsigned type = kind <= PHASE_L2 ? 20 : 21;
    enc.message(type, rtcm2test::corrBody(type, l2, et.micros, sats), et.zCount);
  }
  return enc.out.substr(before);
}

// The stream in blocks of equal size, sent one at a time: the station position,
// two blocks of filler (time for the ephemeris to arrive), then one
// correction set per block.
const int BLOCK = 300;

QByteArray correctionStream() {
  rtcm2test::Encoder enc;
  auto pad = [&enc] {
    while (enc.out.size() % BLOCK) enc.word(0x555555);
  };
  enc.message(3, rtcm2test::type3Body(-386929751, 343657133, 371736938));
  pad();
  for (int i = 0; i < 2; ++i) {
    enc.word(0x555555);
    pad();
  }
  for (int k = 0; k < EPOCHS; ++k) {
    const size_t size = correctionStreamBlock(enc, k).size();
    EXPECT_LE(size, static_cast<size_t>(BLOCK));
    pad();
  }
  return QByteArray(enc.out.data(), static_cast<int>(enc.out.size()));
}

struct Expected {
  double C1 = 0, C2 = 0, P1 = 0, P2 = 0, L1 = 0, L2 = 0;
};

// (epoch, satellite) -> the observation worked out from the ephemeris.
std::map<std::pair<int, unsigned>, Expected> expectedObservations(const std::vector<gpsephemeris>& ephs) {
  std::map<std::pair<int, unsigned>, Expected> out;
  for (int k = 0; k < EPOCHS; ++k) {
    const EpochTime et = epochTime(k);
    // Stamped at tr, the observation carries the receiver clock term c * (tr - t).
    const double dclk = (et.tr - et.t) * ephtest::C;
    for (const Signal& s : PLAN) {
      const gpsephemeris* eph = nullptr;
      for (const gpsephemeris& e : ephs)
        if (static_cast<unsigned>(e.prn) == s.sat && static_cast<unsigned>(e.iode) == s.iod) eph = &e;
      if (!eph) continue;
      double clk;
      const double rho = ephtest::range(*eph, 1316, HOUR_START + et.t, STA[0], STA[1], STA[2], clk);
      const double value = rho - correctionOf(s, k) + dclk - clk * ephtest::C;
      Expected& x = out[{k, s.sat}];
      switch (s.kind) {
        case PHASE_L1:
          x.L1 = value / L1;
          break;
        case PHASE_L2:
          x.L2 = value / L2;
          break;
        case CODE_L1:
          (s.pCode ? x.P1 : x.C1) = value;
          break;
        case CODE_L2:
          (s.pCode ? x.P2 : x.C2) = value;
          break;
      }
    }
  }
  return out;
}

struct Outcome {
  QByteArray log;
  QByteArray ascii;
  vyrtest::RunResult result;
};

// Runs vyr -nw on the correction stream COR20, with the ephemeris stream
// EPH30 beside it when ephemeris frames are given, under a clock that
// starts at 02:10:00 GPS time on the fixtures' day.
Outcome runVyr(const QByteArray& ephStream, int ephChunk) {
  Outcome o;
  const QByteArray corrections = correctionStream();
  std::atomic<bool> correctionsAsked{false};
  TestCaster caster([&](const QByteArray& request, int) {
    TestCaster::Reply r;
    r.head = "ICY 200 OK\r\n";
    r.holdMs = 30000;
    if (vyrtest::requestTarget(request) == "/EPH30") {
      // The correction stream's decoder exists once its request has been
      // answered; the ephemeris comes after it, and again a few times.
      for (int i = 0; i < 500 && !correctionsAsked; ++i) QThread::msleep(20);
      QThread::msleep(300);
      r.body = ephStream;
      r.chunk = ephChunk;
      r.chunkDelayMs = 250;
    } else {
      correctionsAsked = true;
      r.body = corrections;
      r.chunk = BLOCK;
      r.chunkDelayMs = 500;
    }
    return r;
  });
  Home home;
  QStringList mountPoints{QStringLiteral("//127.0.0.1:%1/COR20 RTCM_2.3 0 0 no").arg(caster.port())};
  if (!ephStream.isEmpty())
    mountPoints << QStringLiteral("//127.0.0.1:%1/EPH30 RTCM_3.0 0 0 no").arg(caster.port());
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("outFile"), QStringLiteral("${HOME}/sync.txt")},
                    {QStringLiteral("waitTime"), QStringLiteral("1")},
                    {QStringLiteral("messTypes"), QStringLiteral("COR20")},
                    {QStringLiteral("mountPoints"), mountPoints}});
  QProcess p;
  QProcessEnvironment env = home.environment();
  env.insert(QStringLiteral("LD_PRELOAD"), QString::fromLatin1(FAKE_LIB));
  // UTC 02:09:47 is GPS 02:10:00 in 2005 (13 leap seconds).
  env.insert(QStringLiteral("FAKETIME"), QStringLiteral("@2005-04-02 02:09:47"));
  env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(home.path());
  p.start(QStringLiteral(VYR_BINARY), {QStringLiteral("-nw")});
  if (!p.waitForStarted(10000)) return o;
  auto log = [&] { return home.readFile(QStringLiteral("vyr.log")); };
  // Every correction set has arrived once both its type 21 messages are logged.
  const bool all =
      waitFor([&] { return log().count("COR20: Received message type 21 ") >= 2 * EPOCHS; }, 30000);
  EXPECT_TRUE(all) << log().constData();
  o.result = vyrtest::interrupt(p);
  o.log = log();
  o.ascii = home.readFile(QStringLiteral("sync.txt"));
  return o;
}

bool haveFaketime() { return QFile::exists(QString::fromLatin1(FAKE_LIB)); }

}  // namespace

TEST(Rtcm2Rebuilt, ObservationsFromCorrectionsAndAnotherStreamsEphemeris) {
  if (!haveFaketime()) GTEST_SKIP() << "libfaketime not installed";
  std::vector<gpsephemeris> ephs = ephemerides();
  std::string round;
  for (gpsephemeris& e : ephs) round += message1019(e);  // ephs now hold the values sent
  const QByteArray once(round.data(), static_cast<int>(round.size()));
  const Outcome o = runVyr(once.repeated(6), once.size());
  ASSERT_TRUE(o.result.finished);
  EXPECT_EQ(o.result.exitCode, 0) << o.result.err.constData();
  EXPECT_TRUE(o.log.contains("Get Data: EPH30 in RTCM 3.x format")) << o.log.constData();

  const auto expected = expectedObservations(ephs);
  ASSERT_EQ(expected.size(), static_cast<size_t>(4 * EPOCHS));  // G01, G03, G07, G12 each epoch

  // Lines: BEGEPOCH, the observations of one second, ENDEPOCH.
  const QList<QByteArray> lines = o.ascii.split('\n');
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().isEmpty()) << "the file ends with a line feed";
  std::map<std::pair<int, unsigned>, QList<QByteArray>> seen;
  int epochs = 0;
  bool inEpoch = false;
  for (int i = 0; i + 1 < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    if (line == "BEGEPOCH") {
      EXPECT_FALSE(inEpoch);
      inEpoch = true;
      ++epochs;
      continue;
    }
    if (line == "ENDEPOCH") {
      EXPECT_TRUE(inEpoch);
      inEpoch = false;
      continue;
    }
    EXPECT_TRUE(inEpoch) << line.constData();
    // Station ID, satellite, week, seconds, eight values, two classes.
    EXPECT_EQ(line.size(), 5 + 148) << line.constData();
    const QList<QByteArray> f = line.simplified().split(' ');
    ASSERT_EQ(f.size(), 14) << line.constData();
    EXPECT_EQ(f[0], "COR20");
    ASSERT_EQ(f[1].size(), 3) << line.constData();
    EXPECT_EQ(f[1][0], 'G');
    EXPECT_EQ(f[2], "1316");
    const unsigned sat = f[1].mid(1).toUInt();
    const double sec = f[3].toDouble();
    const int k = static_cast<int>(std::lround(sec - HOUR_START)) - FIRST_SECOND;
    ASSERT_TRUE(k >= 0 && k < EPOCHS) << line.constData();
    EXPECT_NEAR(sec, HOUR_START + epochTime(k).tr, 1e-7) << line.constData();
    EXPECT_TRUE(seen.emplace(std::make_pair(k, sat), f).second) << "twice: " << line.constData();
  }
  EXPECT_FALSE(inEpoch);
  EXPECT_EQ(epochs, EPOCHS) << o.ascii.constData();

  // The tolerance of the decoder's own test, widened by half the last
  // digit that the file keeps.
  const double tol = 1e-3 + 0.5e-3;
  for (const auto& kv : expected) {
    const int k = kv.first.first;
    const unsigned sat = kv.first.second;
    const auto got = seen.find(kv.first);
    ASSERT_NE(got, seen.end()) << "no G" << sat << " in epoch " << k << "\n" << o.ascii.constData();
    const QList<QByteArray>& f = got->second;
    const Expected& x = kv.second;
    const double value[6] = {x.C1, x.C2, x.P1, x.P2, x.L1, x.L2};
    const double unit[6] = {1, 1, 1, 1, L1, L2};  // metres per file unit
    const char* names[6] = {"C1", "C2", "P1", "P2", "L1", "L2"};
    for (int i = 0; i < 6; ++i) {
      const double file = f[4 + i].toDouble();
      if (value[i] == 0.0)
        EXPECT_EQ(f[4 + i], "0.000") << names[i] << " of G" << sat << " epoch " << k;
      else
        EXPECT_NEAR(file * unit[i], value[i] * unit[i], tol) << names[i] << " of G" << sat << " epoch " << k;
    }
    EXPECT_EQ(f[10], "0.000");
    EXPECT_EQ(f[11], "0.000");
  }
  EXPECT_EQ(seen.size(), expected.size()) << "no record for G09, which has no ephemeris";
}

TEST(Rtcm2Rebuilt, NothingIsRebuiltWithoutEphemeris) {
  if (!haveFaketime()) GTEST_SKIP() << "libfaketime not installed";
  const Outcome o = runVyr(QByteArray(), 0);
  ASSERT_TRUE(o.result.finished);
  EXPECT_EQ(o.result.exitCode, 0) << o.result.err.constData();
  // The corrections and the station position were decoded ...
  EXPECT_EQ(o.log.count("COR20: Received message type 20 "), 2 * EPOCHS) << o.log.constData();
  EXPECT_TRUE(o.log.contains("COR20: APC (ITRF) X -3869297.5100 m")) << o.log.constData();
  // ... but without ephemeris no observation comes of them.
  EXPECT_FALSE(o.ascii.contains("COR20")) << o.ascii.constData();
  EXPECT_FALSE(o.ascii.contains("BEGEPOCH")) << o.ascii.constData();
}

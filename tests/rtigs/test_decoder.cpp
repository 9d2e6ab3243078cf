/*
 * Encodes RTIGS records from known values, feeds them to RTIGSDecoder cut in many ways, and checks
 * the decoded values, the return codes and the counts of pending and skipped bytes. Sink takes
 * observations from obsList after a Decode call, while ephemerides arrive during the call through
 * a signal. epochA, epochB and sampleEph supply both the input of sampleStream and the values
 * expected from it. An ephemeris record carries its week modulo 1024 only, and the tests that
 * compare ephemerides create a FixedNow before they decode.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <cmath>
#include <memory>
#include <random>

#include "RTIGSDecoder.h"
#include "decoderfactory.h"
#include "rtigs_encoder.h"
#include "vyrapp.h"
#include "vyrclock.h"

using rtigsenc::ObsValues;

namespace {

// Collects what a decoder produces; ephemeris arrives through the sender.
struct Sink {
  // The lambda keeps this, so a Sink has to stay where it was built, and its decoder must not be
  // fed once the Sink is gone. The receiver deletes the ephemeris after copying it.
  explicit Sink(RTIGSDecoder& d) : dec(d) {
    QObject::connect(&dec.ephSender, &ephSenderRTIGS::newGPSEph, [this](gpsephemeris* e) {
      ephs.push_back(*e);
      delete e;
    });
  }
  int feed(const std::string& bytes) {
    std::string copy = bytes;
    const int r = dec.Decode(copy.empty() ? nullptr : &copy[0], static_cast<int>(copy.size()));
    for (const t_obsInternal& o : dec.obsList) {
      obs.push_back(o);
    }
    dec.obsList.clear();
    // Sampled after each call, so this is the most the decoder held between calls, not during one.
    maxPending = std::max(maxPending, dec.pendingBytes());
    return r;
  }
  RTIGSDecoder& dec;
  std::vector<t_obsInternal> obs;
  std::vector<gpsephemeris> ephs;
  size_t maxPending = 0;
};

const uint32_t kT0 = 1419000000u;  // 2024-12-24

// Phases travel as differences to the code, so a satellite's phases lie
// within the format's +-83.9 m of the code corrected for the ionosphere
// (which the code difference P2 - C/A gives): phi1, phi2 are those offsets.
ObsValues sat(unsigned prn, unsigned counter, double c1, double d1, double d2, double phi1, double phi2,
              unsigned snrCA, unsigned snrP1, unsigned snrP2) {
  const double g = rtigsenc::gammaL1L2();
  ObsValues v;
  v.prn = prn;
  v.counter = counter;
  v.C1 = c1;
  v.P1 = c1 + d1;
  v.P2 = c1 + d2;
  v.L1 = (c1 - 2 / (g - 1) * d2 + phi1) / rtigsenc::lambda1();
  v.L2 = (c1 - (g + 1) / (g - 1) * d2 + phi2) / rtigsenc::lambda2();
  v.snrCA = snrCA;
  v.snrP1 = snrP1;
  v.snrP2 = snrP2;
  return v;
}

// Satellite 12 has phase offsets beyond 41.94302 m: -60.5 m travels as the sign, the extension bit
// and 18.55698 m. Satellite 31 brings a zero offset, one close to the format's limit, and signal
// strengths of 0 and 1.
std::vector<ObsValues> epochA() {
  return {
      sat(5, 1, 21234567.891, 0.551, 1.916, 12.34567, -3.21, 45, 40, 38),
      sat(12, 9, 23456789.012, -1.011, 1.238, -60.5, 70.25, 61, 52, 50),  // extended phases
      sat(31, 0, 20111222.333, 0.778, -0.5, 0.0, -83.8, 0, 0, 1),
  };
}

// 130.5 m is near the 131.071 m that 17 bits of millimetres can hold, and 41.95 and -41.9 m fall
// on either side of the extension threshold.
std::vector<ObsValues> epochB() { return {sat(2, 3, 24999999.999, 1.001, 130.5, 41.95, -41.9, 60, 55, 33)}; }

gpsephemeris sampleEph(int prn) {
  gpsephemeris e{};
  e.prn = prn;
  e.week = 2345;
  e.flagBits = GPSEPHF_L2PCODEDATA | GPSEPHF_L2CACODE;
  e.iode = 77;
  // The ten IODC bits travel in two pieces, the upper two and the lower eight. 589 splits into 2
  // and 77, and the lower part equals the IODE.
  e.iodc = 77 + 512;
  e.uraIndex = 2;
  e.health = 0;
  // Clock and orbit times are sent in units of 16 s, so a multiple of 16 survives unchanged:
  // 252000 / 16 = 15750.
  e.toc = 252000;
  e.toe = 252000;
  e.af0 = -1.2345678e-4;
  e.af1 = -3.41060513e-12;
  e.af2 = 0.0;
  e.crs = -45.21875;
  e.deltaN = 4.6e-9;
  e.m0 = 1.2345678;
  e.cuc = -2.3e-6;
  e.ecc = 0.0123456;
  e.cus = 8.1e-6;
  e.sqrtA = 5153.612345;
  e.cic = 1.1e-7;
  e.omega0 = -2.1234567;
  e.cis = -5.2e-8;
  e.i0 = 0.9712345;
  e.crc = 210.53125;
  e.argPerigee = -1.7654321;
  e.omegaDot = -8.1e-9;
  e.iDot = 2.1e-10;
  e.tgd = -1.1641532e-8;
  return e;
}

std::string ephRecordOf(uint32_t t, const gpsephemeris& e) {
  return rtigsenc::ephRecord(t, static_cast<unsigned>(e.prn), rtigsenc::rawOf(e, 0));
}

// A stream of every kind of record the decoder yields.
std::string sampleStream() {
  return rtigsenc::obsRecord(kT0, epochA()) + ephRecordOf(kT0 + 5, sampleEph(12)) +
         rtigsenc::obsRecord(kT0 + 1, epochB()) + ephRecordOf(kT0 + 9, sampleEph(31));
}

// Pins the clock near the sample data. Week 2345 is sent as 297, which would also fit weeks 1321
// and 3369, so a date is needed to choose.
struct FixedNow {
  FixedNow() : app(false) { vyrClock::setFixed(QDateTime(QDate(2024, 12, 24), QTime(12, 0), Qt::UTC)); }
  vyrApp app;
};

void expectObs(const t_obsInternal& o, uint32_t t, const ObsValues& v) {
  EXPECT_EQ(o.satSys, 'G');
  EXPECT_EQ(o.satNum, int(v.prn));
  // The record time counts seconds of GPS time; kT0 splits into week 2346 and second 139200.
  EXPECT_EQ(o.GPSWeek, int(t / 604800));
  EXPECT_EQ(o.GPSWeeks, double(t % 604800));
  EXPECT_NEAR(o.C1, v.C1, 0.0005);
  EXPECT_NEAR(o.P1, v.P1, 0.001);
  EXPECT_NEAR(o.P2, v.P2, 0.001);
  EXPECT_NEAR(o.L1, v.L1, 2e-4);  // the phase quantum of 0.00002 m is 1e-4 cycles
  EXPECT_NEAR(o.L2, v.L2, 2e-4);
  EXPECT_EQ(o.C2, 0.0);
  EXPECT_EQ(o.S1, double(v.snrCA));
  EXPECT_EQ(o.S2, double(v.snrP2));
  EXPECT_EQ(o.slip_cnt_L1, -1);
  EXPECT_EQ(o.lock_timei_L2, -1);
  EXPECT_EQ(o.StatID[0], 0);
}

void expectEph(const gpsephemeris& got, const gpsephemeris& want, uint32_t recordTime) {
  const rtigsenc::EphScales s;
  EXPECT_EQ(got.prn, want.prn);
  EXPECT_EQ(got.week, want.week);
  EXPECT_EQ(got.flagBits, want.flagBits);
  EXPECT_EQ(got.iode, want.iode);
  EXPECT_EQ(got.iodc, want.iodc);
  EXPECT_EQ(got.uraIndex, want.uraIndex);
  EXPECT_EQ(got.health, want.health);
  EXPECT_EQ(got.toc, want.toc);
  EXPECT_EQ(got.toe, want.toe);
  // The 18 s are taken off before the modulo, so a record 5 s into a week gives second 604787 of
  // the week before and not a negative time.
  EXPECT_EQ(got.transmitTime, int((recordTime - 18) % 604800));
  const struct {
    double got, want, scale;
  } values[] = {
      {got.af0, want.af0, s.af0},
      {got.af1, want.af1, s.af1},
      {got.af2, want.af2, s.af2},
      {got.crs, want.crs, s.crs},
      {got.deltaN, want.deltaN, s.deltaN},
      {got.m0, want.m0, s.m0},
      {got.cuc, want.cuc, s.cuc},
      {got.ecc, want.ecc, s.ecc},
      {got.cus, want.cus, s.cus},
      {got.sqrtA, want.sqrtA, s.sqrtA},
      {got.cic, want.cic, s.cic},
      {got.omega0, want.omega0, s.omega0},
      {got.cis, want.cis, s.cis},
      {got.i0, want.i0, s.i0},
      {got.crc, want.crc, s.crc},
      {got.argPerigee, want.argPerigee, s.omega},
      {got.omegaDot, want.omegaDot, s.omegaDot},
      {got.iDot, want.iDot, s.idot},
      {got.tgd, want.tgd, s.tgd},
  };
  for (size_t i = 0; i < sizeof(values) / sizeof(values[0]); ++i) {
    // The encoder rounds to the nearest unit, so the error is at most half of one. The factor
    // slightly above 0.5 leaves room for floating-point rounding.
    EXPECT_LE(std::fabs(values[i].got - values[i].want), values[i].scale * 0.5000001) << "value " << i;
  }
}

void expectSampleStream(const Sink& sink) {
  // A failed ASSERT leaves only this helper, not the test that called it, which is why the loop
  // over split points checks HasFailure() itself.
  ASSERT_EQ(sink.obs.size(), 4u);
  for (size_t i = 0; i < 3; ++i) expectObs(sink.obs[i], kT0, epochA()[i]);
  expectObs(sink.obs[3], kT0 + 1, epochB()[0]);
  ASSERT_EQ(sink.ephs.size(), 2u);
  expectEph(sink.ephs[0], sampleEph(12), kT0 + 5);
  expectEph(sink.ephs[1], sampleEph(31), kT0 + 9);
}

}  // namespace

TEST(RtigsDecoder, DecodesTheEncodedValues) {
  FixedNow now;
  RTIGSDecoder dec;
  Sink sink(dec);
  EXPECT_EQ(sink.feed(sampleStream()), 0);
  expectSampleStream(sink);
  EXPECT_EQ(dec.pendingBytes(), 0u);
  EXPECT_EQ(dec.decodedRecords(), 4u);
  EXPECT_EQ(dec.skippedBytes(), 0u);
  // Signal classes: ceil(S / 60 * 9), at most 9.
  EXPECT_EQ(sink.obs[0].SNR1, 7);  // 45 dB-Hz
  // 61 / 60 * 9 is 9.15, which rounds up to 10 and is cut to 9.
  EXPECT_EQ(sink.obs[1].SNR1, 9);  // 61 dB-Hz
  EXPECT_EQ(sink.obs[2].SNR1, 0);
  EXPECT_EQ(sink.obs[2].SNR2, 1);
  EXPECT_EQ(sink.obs[3].SNR1, 9);  // 60 dB-Hz
  EXPECT_EQ(sink.obs[3].SNR2, 5);
}

TEST(RtigsDecoder, EverySplitPointAndSingleBytes) {
  FixedNow now;
  // Garbage ahead of the records, without bytes that could start a type.
  const std::string stream = std::string("\x07\xC8\x2C\xFF\x55", 5) + sampleStream();
  // Both ends are included, so the first or the second piece may be empty. A new decoder for each
  // of the 282 splits keeps state from carrying over.
  for (size_t k = 0; k <= stream.size(); ++k) {
    RTIGSDecoder dec;
    Sink sink(dec);
    sink.feed(stream.substr(0, k));
    sink.feed(stream.substr(k));
    SCOPED_TRACE(k);
    expectSampleStream(sink);
    if (HasFailure()) return;
  }
  RTIGSDecoder dec;
  Sink sink(dec);
  // The garbage bytes fail; once the first record has begun every call succeeds.
  for (size_t i = 0; i < stream.size(); ++i) EXPECT_EQ(sink.feed(stream.substr(i, 1)), i < 5 ? -1 : 0) << i;
  expectSampleStream(sink);
  // The longest record is the 84-byte ephemeris, and it is decoded as soon as its last byte
  // arrives, so at most 83 bytes wait.
  EXPECT_LT(sink.maxPending, 84u);
}

TEST(RtigsDecoder, ResultAndPendingBytes) {
  const std::string obs = rtigsenc::obsRecord(kT0, epochB());
  // The result is 0 when a record was decoded or the start of one is held back, and -1 otherwise.
  // epochB makes 12 + 21 = 33 bytes, of which 20 stay pending in the half record. Even a single
  // zero byte waits, since it may open type 200, bytes 00 C8.
  struct Case {
    const char* what;
    std::string bytes;
    int result;
    size_t pending;
    size_t nObs;
  } cases[] = {
      {"garbage only", std::string(300, '\x55'), -1, 0, 0},
      {"nothing", std::string(), -1, 0, 0},
      {"whole record", obs, 0, 0, 1},
      {"half a record", obs.substr(0, 20), 0, 20, 0},
      {"header only", obs.substr(0, 12), 0, 12, 0},
      {"record and the first half of the next", obs + obs.substr(0, 10), 0, 10, 1},
      {"garbage then the first type byte", std::string(40, '\x77') + obs.substr(0, 1), 0, 1, 0},
      {"two records", obs + obs, 0, 0, 2},
      {"a station record is passed over", rtigsenc::header(100, 1, kT0, 20, 0) + std::string(8, '\x22'), -1,
       0, 0},
  };
  for (const Case& c : cases) {
    RTIGSDecoder dec;
    Sink sink(dec);
    EXPECT_EQ(sink.feed(c.bytes), c.result) << c.what;
    EXPECT_EQ(dec.pendingBytes(), c.pending) << c.what;
    EXPECT_EQ(sink.obs.size(), c.nObs) << c.what;
  }
}

TEST(RtigsDecoder, MalformedRecordsAreSkipped) {
  const std::string good = rtigsenc::obsRecord(kT0 + 1, epochB());
  const std::string two = rtigsenc::obsRecord(kT0, {epochA()[0], epochA()[1]});  // 54 bytes
  // Length and block count agree here, 12 + 13 * 21 = 285 bytes, so only the number of blocks can
  // get the record refused.
  std::vector<rtigsenc::SocBlock> thirteen(13, rtigsenc::blockOf(epochA()[0]));
  std::string garbage;
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) garbage.push_back(char(rng() & 0xFF));
  // Bytes 8 and 9 of a record hold its length. Two cases overwrite them while the header still
  // announces two blocks: 00 21 claims 33 bytes, room for one block, and FF F0 claims 65520 bytes.
  const struct {
    const char* what;
    std::string bad;
  } cases[] = {
      {"length smaller than a header", rtigsenc::header(200, 1, kT0, 5, 0)},
      {"length zero", rtigsenc::header(300, 1, kT0, 0, 4)},
      {"ephemeris shorter than its subframes", rtigsenc::ephRecord(kT0, 4, {}, 1, 40).substr(0, 40)},
      {"ephemeris longer than its subframes", rtigsenc::ephRecord(kT0, 4, {}, 1, 4000)},
      {"blocks beyond the length", two.substr(0, 8) + std::string("\x00\x21", 2) + two.substr(10, 23)},
      {"length beyond the blocks", two.substr(0, 8) + std::string("\xFF\xF0", 2) + two.substr(10)},
      {"thirteen blocks", rtigsenc::obsRecord(kT0, thirteen)},
      {"random garbage", garbage},
      {"type bytes at the very end", std::string("\x00\xC8", 2)},
      {"header cut after the type", std::string("\x01\x2C\x00", 3)},
  };
  for (const auto& c : cases) {
    // The good record after the bad bytes shows that a false length did not swallow it. Exactly
    // two observations also means that the bad part yielded none.
    const std::string stream = good + c.bad + good;
    for (size_t chunk : {stream.size(), size_t(1), size_t(7)}) {
      RTIGSDecoder dec;
      Sink sink(dec);
      for (size_t i = 0; i < stream.size(); i += chunk) sink.feed(stream.substr(i, chunk));
      ASSERT_EQ(sink.obs.size(), 2u) << c.what << ", chunk " << chunk;
      expectObs(sink.obs[1], kT0 + 1, epochB()[0]);
      EXPECT_LE(sink.maxPending, size_t(RTIGS_MAX_OBS_BYTES) + (chunk == 1 ? 0 : chunk)) << c.what;
      EXPECT_GT(dec.skippedBytes(), 0u) << c.what;
    }
  }
}

TEST(RtigsDecoder, TruncatedTailStaysBounded) {
  const std::string good = rtigsenc::obsRecord(kT0, epochA());
  RTIGSDecoder dec;
  Sink sink(dec);
  sink.feed(good + good.substr(0, good.size() - 1));
  EXPECT_EQ(sink.obs.size(), 3u);
  EXPECT_EQ(dec.pendingBytes(), good.size() - 1);
  // Heap-allocated so that ASan sees a read past the end.
  std::unique_ptr<char[]> tail(new char[1]);
  tail[0] = good.back();
  EXPECT_EQ(dec.Decode(tail.get(), 1), 0);
  // Decode was called directly, without feed, so obsList still holds the three observations of the
  // completed record.
  EXPECT_EQ(dec.obsList.size(), 3);
}

TEST(RtigsDecoder, FuzzedStreamsNeverOverread) {
  std::mt19937 rng(12345);
  const std::string stream = sampleStream();
  for (int round = 0; round < 300; ++round) {
    std::string bytes = stream;
    const int flips = 1 + int(rng() % 8);
    for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] = char(rng() & 0xFF);
    if (round % 3 == 0) bytes.resize(rng() % bytes.size());
    RTIGSDecoder dec;
    Sink sink(dec);
    size_t i = 0;
    while (i < bytes.size()) {
      const size_t n = 1 + rng() % 40;
      std::unique_ptr<char[]> chunk(new char[n]);
      const size_t len = std::min(n, bytes.size() - i);
      std::copy(bytes.begin() + long(i), bytes.begin() + long(i + len), chunk.get());
      // Decoding straight from a heap buffer lets a memory checker notice a read past its end,
      // whereas feed would copy the bytes first. The empty feed afterwards collects the
      // observations and samples the pending bytes.
      dec.Decode(chunk.get(), int(len));
      sink.feed(std::string());
      i += len;
    }
    EXPECT_LE(sink.maxPending, size_t(RTIGS_MAX_OBS_BYTES));
    EXPECT_LE(sink.obs.size(), 32u * 4);
  }
}

TEST(RtigsDecoder, LargeBlockDecodesEveryRecord) {
  std::string big;
  for (int i = 0; i < 2000; ++i) big += rtigsenc::obsRecord(kT0 + unsigned(i), epochA());
  RTIGSDecoder dec;
  Sink sink(dec);
  EXPECT_EQ(sink.feed(big), 0);
  EXPECT_EQ(sink.obs.size(), 6000u);
  // The last observation has to carry second 139200 + 1999 = 141199, the time of the final record.
  EXPECT_EQ(sink.obs.back().GPSWeeks, double((kT0 + 1999) % 604800));
  EXPECT_EQ(dec.pendingBytes(), 0u);
}

TEST(RtigsDecoder, RecordTimeGivesWeekAndSeconds) {
  RTIGSDecoder dec;
  Sink sink(dec);
  // 1000000000 = 1653 * 604800 + 265600. An observation record holds the full time, so no clock is
  // pinned here.
  sink.feed(rtigsenc::obsRecord(1000000000u, epochB()));
  ASSERT_EQ(sink.obs.size(), 1u);
  EXPECT_EQ(sink.obs[0].GPSWeek, 1653);
  EXPECT_EQ(sink.obs[0].GPSWeeks, 265600.0);
}

TEST(RtigsDecoder, EphemerisReachesTheApplicationObject) {
  FixedNow now;
  std::vector<gpsephemeris> seen;
  QObject::connect(&now.app, &vyrApp::newEphGPS, [&seen](gpsephemeris e) { seen.push_back(e); });
  RTIGSDecoder dec;
  // As the program's decoder maker connects it.
  QObject::connect(&dec.ephSender, &ephSenderRTIGS::newGPSEph, &now.app, &vyrApp::slotNewGPSEph);
  std::string rec = ephRecordOf(kT0, sampleEph(7));
  EXPECT_EQ(dec.Decode(&rec[0], int(rec.size())), 0);
  ASSERT_EQ(seen.size(), 1u);
  expectEph(seen[0], sampleEph(7), kT0);
  EXPECT_GE(seen[0].uraIndex, 0);
  EXPECT_LE(seen[0].uraIndex, 15);
  EXPECT_LT(seen[0].transmitTime, 604800);
}

TEST(RtigsDecoder, EphemerisWithoutReceiverIsNotLeaked) {
  RTIGSDecoder dec;
  std::string rec = ephRecordOf(kT0, sampleEph(7)) + ephRecordOf(kT0, sampleEph(0));
  // No slot is connected, so nothing outside the decoder takes the ephemeris. The assertions cover
  // only the counting; a leak would show under a leak checker.
  EXPECT_EQ(dec.Decode(&rec[0], int(rec.size())), 0);
  EXPECT_EQ(dec.decodedRecords(), 2u);  // the PRN 0 record is consumed without an ephemeris
}


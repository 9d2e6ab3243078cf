#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "RTCM2Decoder.h"
#include "decoderfactory.h"
#include "ephfixtures.h"
#include "rtcm2encoder.h"
#include "vyrclock.h"

using namespace rtcm2test;

namespace {

const double L1 = 299792458.0 / 1575.42e6;
const double L2 = 299792458.0 / 1227.6e6;

// "Now" for the decoder's hour resolution.
struct OfflineNow {
  explicit OfflineNow(const QDateTime& t) : clock(t) {}
  vyrClock::Fixed clock;
};

int decode(RTCM2Decoder& dec, const std::string& bytes) {
  std::string copy = bytes;
  return dec.Decode(copy.empty() ? nullptr : &copy[0], static_cast<int>(copy.size()));
}

void clearObs(RTCM2Decoder& dec) {
  dec.obsList.clear();
}

// One GPS + GLONASS epoch (eight messages) at z-count zc.
void addEpoch(Encoder& enc, unsigned zc, double shift) {
  const auto phase = [&](double cycles) { return static_cast<int64_t>(std::llround(-cycles * 256.0)); };
  const auto range = [&](double m) { return static_cast<int64_t>(std::llround(m / 0.02)); };
  const double r3 = 20000000.0 + shift, r32 = 21000000.0 + shift, r5 = 19500000.0 + shift;
  // Phases within 2^22 cycles of the range in cycles, sent modulo 2^23.
  const auto wrapped = [&](double r, double lambda, double offset) {
    return std::fmod(r / lambda + offset, 8388608.0);
  };
  enc.message(18,
              obsBody(18, false, 250,
                      {{false, 3, false, 4, phase(wrapped(r3, L1, 12.5)), true},
                       {false, 0, false, 9, phase(wrapped(r32, L1, -7.25)), false}}),
              zc);
  enc.message(18,
              obsBody(18, true, 250,
                      {{false, 3, true, 5, phase(wrapped(r3, L2, 3.0)), true},
                       {false, 0, true, 10, phase(wrapped(r32, L2, 1.0)), false}}),
              zc);
  enc.message(19,
              obsBody(19, false, 250,
                      {{false, 3, false, 0, range(r3), true}, {false, 0, true, 0, range(r32), false}}),
              zc);
  enc.message(19,
              obsBody(19, true, 250,
                      {{false, 3, true, 0, range(r3 + 2), true}, {false, 0, true, 0, range(r32 + 3), false}}),
              zc);
  enc.message(18, obsBody(18, false, 250, {{true, 5, false, 1, phase(wrapped(r5, L1, 0.5)), false}}), zc);
  enc.message(18, obsBody(18, true, 250, {{true, 5, false, 2, phase(wrapped(r5, L2, 0.5)), false}}), zc);
  enc.message(19, obsBody(19, false, 250, {{true, 5, false, 0, range(r5), false}}), zc);
  enc.message(19, obsBody(19, true, 250, {{true, 5, true, 0, range(r5 + 1), false}}), zc);
}

}  // namespace

TEST(Rtcm2Decoder, ObservationEpochsBecomeRecords) {
  OfflineNow now(QDateTime(QDate(2009, 12, 18), QTime(23, 0, 0), Qt::UTC));  // week 1562, 514800 s
  Encoder enc;
  addEpoch(enc, 1216, 0.0);    // 729.6 s into the hour
  addEpoch(enc, 1218, 100.0);  // 730.8 s
  enc.message(6, Bits());      // a null frame, in the type list only

  RTCM2Decoder dec("ORGN");
  EXPECT_EQ(decode(dec, enc.out), 0);
  EXPECT_EQ(dec.typeList.size(), 17u);
  EXPECT_EQ(dec.typeList.front(), 18);
  EXPECT_EQ(dec.typeList.back(), 6);
  // The first epoch is complete with its GPS part, before any GLONASS
  // message has been seen; from then on every epoch waits for both systems.
  ASSERT_EQ(dec.obsList.size(), 5u);

  struct {
    char sys;
    int num;
    double c1, p1, p2, l1Offset, l2Offset;
    int slip1, slip2;
  } expect[] = {{'G', 3, 20000000.0, 0.0, 20000002.0, 12.5, 3.0, 4, 5},
                {'G', 32, 0.0, 21000000.0, 21000003.0, -7.25, 1.0, 9, 10},
                {'R', 5, 19500000.0, 0.0, 19500001.0, 0.5, 0.5, 1, 2}};
  for (int epoch = 0; epoch < 2; ++epoch) {
    for (int i = 0; i < 2 + epoch; ++i) {
      const t_obsInternal& o = dec.obsList[2 * epoch + i];
      const auto& e = expect[i];
      const double shift = epoch * 100.0;
      EXPECT_EQ(o.satSys, e.sys);
      EXPECT_EQ(o.satNum, e.num);
      EXPECT_EQ(o.GPSWeek, 1562);
      EXPECT_NEAR(o.GPSWeeks, 514800.0 + (epoch ? 730.8 : 729.6), 1e-9);
      EXPECT_NEAR(o.C1, e.c1 ? e.c1 + shift : 0.0, 1e-6);
      EXPECT_NEAR(o.P1, e.p1 ? e.p1 + shift : 0.0, 1e-6);
      EXPECT_NEAR(o.P2, e.p2 + shift, 1e-6);
      const double r = (e.c1 ? e.c1 : e.p1) + shift;
      EXPECT_NEAR(o.L1, r / L1 + e.l1Offset, 0.01) << e.sys << e.num;
      EXPECT_NEAR(o.L2, r / L2 + e.l2Offset, 0.01) << e.sys << e.num;
      EXPECT_EQ(o.slip_cnt_L1, e.slip1);
      EXPECT_EQ(o.slip_cnt_L2, e.slip2);
      EXPECT_EQ(o.lock_timei_L1, -1);
      EXPECT_EQ(o.lock_timei_L2, -1);
      EXPECT_EQ(o.C2, 0.0);
      EXPECT_EQ(o.S1, 0.0);
      EXPECT_EQ(o.SNR1, 0);
      EXPECT_EQ(o.StatID[0], 0);
    }
  }
  clearObs(dec);

  // One block of any size is decoded whole.
  Encoder big;
  for (int k = 0; k < 1500; ++k) addEpoch(big, 1216, 0.0);
  ASSERT_GT(big.out.size(), 300000u);
  RTCM2Decoder bigDec("ORGN");
  EXPECT_EQ(decode(bigDec, big.out), 0);
  EXPECT_EQ(bigDec.obsList.size(), 2u + 1499u * 3u);
  clearObs(bigDec);
}

// Recordings hold short runs of bytes tagged 11 (0xC0 ... 0xFF) between
// their words: they carry no data and must not shift the words behind them.
TEST(Rtcm2Decoder, BytesTaggedElevenBetweenWordsAreSkipped) {
  OfflineNow now(QDateTime(QDate(2009, 12, 18), QTime(23, 0, 0), Qt::UTC));
  Encoder enc;
  for (unsigned k = 0; k < 4; ++k) addEpoch(enc, 1216 + 2 * k, 10.0 * k);
  enc.message(6, Bits());

  std::string dirty;
  unsigned char tag11 = 0xC0;
  for (size_t w = 0; 5 * w < enc.out.size(); ++w) {
    dirty += enc.out.substr(5 * w, 5);
    for (size_t run = 0; run < 1 + w % 3; ++run) {
      dirty += static_cast<char>(tag11);
      tag11 = tag11 == 0xFF ? 0xC0 : static_cast<unsigned char>(tag11 + 7);
    }
  }

  RTCM2Decoder clean("ORGN"), dec("ORGN");
  EXPECT_EQ(decode(clean, enc.out), 0);
  EXPECT_EQ(decode(dec, dirty), 0);
  ASSERT_EQ(clean.typeList.size(), 33);
  EXPECT_EQ(dec.typeList, clean.typeList);
  ASSERT_EQ(dec.obsList.size(), clean.obsList.size());
  for (qsizetype i = 0; i < clean.obsList.size(); ++i) {
    char a[t_obsInternal::imageSize], b[t_obsInternal::imageSize];
    clean.obsList[i].writeImage(a);
    dec.obsList[i].writeImage(b);
    EXPECT_EQ(std::string(a, sizeof(a)), std::string(b, sizeof(b))) << "record " << i;
  }
}

TEST(Rtcm2Decoder, StationMessagesGiveAntennaInformation) {
  RTCM2Decoder dec("ORGN");
  double x, y, z;
  EXPECT_EQ(dec.getStaCrd(x, y, z), -1);

  Encoder enc;
  enc.message(3, type3Body(-238659278, -392291535, 441341998));
  const size_t first = enc.out.size();
  enc.message(22, type22Body(-128, 64, 1));
  Bits five = type3Body(1, 2, 3);
  five.u(0, 24);
  enc.message(3, five);  // invalid: nothing passed on
  const size_t invalid = enc.out.size();
  enc.message(3, type3Body(-238659278, -392291535, 441341998));
  enc.message(23, type23Body("GPPNULLANTENNA", false, ""));
  enc.message(24, type24Body(-23865927761LL, -39229153501LL, 44134199822LL, false, true, 12345));
  enc.message(23, type23Body("GPPNULLANTENNA", false, ""));

  EXPECT_EQ(decode(dec, enc.out.substr(0, first)), -1);
  EXPECT_EQ(decode(dec, enc.out.substr(first, invalid - first)), -1);
  EXPECT_EQ(dec.getStaCrd(x, y, z), -1);  // the last type 3 was not valid
  EXPECT_EQ(decode(dec, enc.out.substr(invalid)), -1);

  EXPECT_EQ(dec.typeList, (QList<int>{3, 22, 3, 3, 23, 24, 23}));
  ASSERT_EQ(dec.antList.size(), 3);
  EXPECT_EQ(dec.antList[0].msgType, 3);
  EXPECT_EQ(dec.antList[0].type, 1);
  EXPECT_DOUBLE_EQ(dec.antList[0].xx, -2386592.78);
  EXPECT_DOUBLE_EQ(dec.antList[1].xx, -2386592.78 - 0.005);
  EXPECT_DOUBLE_EQ(dec.antList[1].yy, -3922915.35 + 0.0025);
  EXPECT_DOUBLE_EQ(dec.antList[1].zz, 4413419.98 + 1 / 25600.0);
  EXPECT_EQ(dec.antList[2].msgType, 24);
  EXPECT_EQ(dec.antList[2].type, 0);
  EXPECT_DOUBLE_EQ(dec.antList[2].xx, -2386592.7761);
  EXPECT_DOUBLE_EQ(dec.antList[2].yy, -3922915.3501);
  EXPECT_DOUBLE_EQ(dec.antList[2].zz, 4413419.9822);
  EXPECT_FALSE(dec.antList[2].hasHeight);
  EXPECT_EQ(dec.antDescList, (QStringList{"GPPNULLANTENNA", "GPPNULLANTENNA"}));
  ASSERT_EQ(dec.getStaCrd(x, y, z), 0);
  EXPECT_DOUBLE_EQ(x, -2386592.78 - 0.005);
}

TEST(Rtcm2Decoder, BadBytesNeverCrashOrStall) {
  OfflineNow now(QDateTime(QDate(2009, 12, 18), QTime(23, 0, 0), Qt::UTC));
  Encoder a;
  addEpoch(a, 1216, 0.0);

  // A parity error: that message is lost, and the rest of the same block is
  // decoded at once (the damaged epoch stays incomplete, the next one is
  // complete with its GPS part).
  {
    Encoder two;
    addEpoch(two, 1216, 0.0);
    addEpoch(two, 1218, 0.0);
    std::string bytes = two.out;
    bytes[5 + 10 + 2] ^= 0x02;  // in the first data word of the first message
    RTCM2Decoder dec("TEST");
    EXPECT_EQ(decode(dec, bytes), 0);
    EXPECT_EQ(dec.typeList.size(), 15u);
    ASSERT_EQ(dec.obsList.size(), 2u);
    EXPECT_NEAR(dec.obsList[0].GPSWeeks, 514800.0 + 730.8, 1e-9);
    clearObs(dec);
  }

  // A type 22 without data words throws; what came before stays, what comes
  // after is decoded by the next call even without new bytes.
  {
    Encoder enc;
    addEpoch(enc, 1216, 0.0);
    enc.message(22, Bits());
    addEpoch(enc, 1218, 0.0);
    RTCM2Decoder dec("TEST");
    std::string bytes = enc.out;
    std::string thrown;
    try {
      dec.Decode(&bytes[0], static_cast<int>(bytes.size()));
    } catch (const char* text) {
      thrown = text;
    }
    EXPECT_EQ(thrown, "Error: Packet too short in RTCM2packet::getBits");
    EXPECT_EQ(dec.obsList.size(), 2u);
    EXPECT_EQ(dec.Decode(nullptr, 0), 0);
    EXPECT_EQ(dec.obsList.size(), 5u);
    clearObs(dec);
  }

  // A truncated stream yields nothing until the rest arrives, at any cut.
  {
    const std::string& bytes = a.out;
    const size_t gpsEnd = 5 + 4 * 35;  // the filler word and the four GPS messages of two satellites
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      RTCM2Decoder dec("TEST");
      EXPECT_EQ(decode(dec, bytes.substr(0, cut)), cut < gpsEnd ? -1 : 0) << cut;
      EXPECT_EQ(dec.obsList.size(), cut < gpsEnd ? 0u : 2u) << cut;
      EXPECT_EQ(decode(dec, bytes.substr(cut)), cut < gpsEnd ? 0 : -1) << cut;
      EXPECT_EQ(dec.obsList.size(), 2u) << cut;
      clearObs(dec);
    }
  }

  // A flood of packets too short to read: every call gives up after one of
  // them, and only a bounded amount of what came behind is kept, the newest.
  {
    Encoder flood;
    for (int k = 0; k < 2000; ++k) flood.message(22, Bits());
    RTCM2Decoder dec("TEST");
    int thrown = 0;
    const auto feed = [&](const std::string& bytes) {
      std::string copy = bytes;
      try {
        dec.Decode(copy.empty() ? nullptr : &copy[0], static_cast<int>(copy.size()));
        return false;
      } catch (const char*) {
        ++thrown;
        return true;
      }
    };
    for (int k = 0; k < 50; ++k) EXPECT_TRUE(feed(flood.out.substr(k ? 5 : 0)));
    Encoder tail;
    addEpoch(tail, 1216, 0.0);
    feed(tail.out);
    int calls = 0;
    while (feed(std::string()) && calls < 40000) ++calls;
    EXPECT_LT(calls, 30000);  // 1 MB of 10-byte packets would take 100000 calls
    EXPECT_EQ(dec.obsList.size(), 2u);
    clearObs(dec);
  }

  // Random damage in random chunks: no crash, no overread, only the known text thrown.
  {
    Encoder enc;
    for (unsigned k = 0; k < 20; ++k) {
      addEpoch(enc, 1216 + 2 * k, k);
      enc.message(22, Bits(), 0);
      enc.message(3, type3Body(1, 2, 3));
      enc.message(23, type23Body("ABC", true, "1"));
      enc.message(24, type24Body(1, 2, 3, false, true, 7));
      enc.message(20, corrBody(20, false, 0, {phaseCorr(1, true, 1, 0, 5), phaseCorr(2, false, 1, 0, 5)}));
      enc.message(21, corrBody(21, false, 0,
                               {rangeCorr(1, true, 1, false, false, 9, 1),
                                rangeCorr(2, false, 1, true, true, 9, 1)}));
    }
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) {
      std::string bytes = enc.out;
      for (int k = 0; k < 30; ++k) bytes[rng() % bytes.size()] ^= static_cast<char>(1u << (rng() % 8));
      RTCM2Decoder dec("TEST");
      size_t at = 0;
      while (at < bytes.size()) {
        const size_t n = std::min(bytes.size() - at, static_cast<size_t>(1 + rng() % 300));
        try {
          dec.Decode(&bytes[at], static_cast<int>(n));
        } catch (const char*) {
        }
        at += n;
        clearObs(dec);
      }
    }
  }
}

// --- observations rebuilt from corrections ---------------------------------

namespace {

const double STA[3] = {-3869297.51, 3436571.33, 3717369.38};
const int D22[3] = {25, -50, 100};  // 1/25600 m

std::string correctionStream(bool withType3) {
  Encoder enc;
  if (withType3) {
    enc.message(3, type3Body(-386929751, 343657133, 371736938));
    enc.message(22, type22Body(D22[0], D22[1], D22[2]));
  }
  const unsigned zc = 1000, us = 4321;  // 600.004321 s into the hour
  enc.message(
      20,
      corrBody(20, false, us, {phaseCorr(1, true, 140, 3, 256 * 5 + 128), phaseCorr(3, true, 12, 4, -512)}),
      zc);
  enc.message(
      21,
      corrBody(21, false, us,
               {rangeCorr(1, true, 140, false, false, 125, 3), rangeCorr(3, true, 83, true, true, -40, 0)}),
      zc);
  enc.message(
      20, corrBody(20, true, us, {phaseCorr(1, true, 140, 6, -256 * 3), phaseCorr(7, true, 5, 1, 256)}), zc);
  enc.message(
      21,
      corrBody(21, true, us,
               {rangeCorr(1, true, 140, true, false, -75, 0), rangeCorr(3, false, 83, true, false, 0, 0)}),
      zc);
  return enc.out;
}

}  // namespace

TEST(Rtcm2Decoder, ObservationsRebuiltFromCorrections) {
  OfflineNow now(QDateTime(QDate(2005, 4, 2), QTime(2, 10, 0), Qt::UTC));  // week 1316, 526200 s
  RTCM2Decoder dec("TEST");
  GPSDecoder& asDecoder = dec;  // the retrieval thread's hand-over
  asDecoder.storeEph(ephtest::prn1());
  asDecoder.storeEph(ephtest::prn3());

  // G07 has no ephemeris at all: no record.
  EXPECT_EQ(decode(dec, correctionStream(true)), 0);
  ASSERT_EQ(dec.obsList.size(), 2u);

  const double sta[3] = {STA[0] + D22[0] / 25600.0, STA[1] + D22[1] / 25600.0, STA[2] + D22[2] / 25600.0};
  const double t = 600.004321, tr = 600.0;
  // The record stamped at tr carries the receiver clock term c * (tr - t).
  const double dclk = (tr - t) * ephtest::C;
  const double sigSec = 518400.0 + 7200.0 + t;
  const auto expected = [&](const gpsephemeris& e, double corr) {
    double clk;
    const double rho = ephtest::range(e, 1316, sigSec, sta[0], sta[1], sta[2], clk);
    return rho - corr + dclk - clk * ephtest::C;
  };

  const t_obsInternal& g1 = dec.obsList[0];
  EXPECT_EQ(g1.satSys, 'G');
  EXPECT_EQ(g1.satNum, 1);
  EXPECT_EQ(g1.GPSWeek, 1316);
  EXPECT_DOUBLE_EQ(g1.GPSWeeks, 518400.0 + 7200.0 + tr);
  EXPECT_NEAR(g1.L1 * L1, expected(ephtest::prn1(), 5.5 * L1), 1e-3);
  EXPECT_NEAR(g1.L2 * L2, expected(ephtest::prn1(), -3.0 * L2), 1e-3);
  EXPECT_NEAR(g1.C1, expected(ephtest::prn1(), 125 * 0.02), 1e-3);
  EXPECT_NEAR(g1.P2, expected(ephtest::prn1(), -75 * 0.02), 1e-3);
  EXPECT_EQ(g1.P1, 0.0);
  EXPECT_EQ(g1.C2, 0.0);
  EXPECT_EQ(g1.slip_cnt_L1, 3);
  EXPECT_EQ(g1.slip_cnt_L2, 6);
  EXPECT_EQ(g1.lock_timei_L1, -1);
  EXPECT_EQ(g1.StatID[0], 0);

  // G03: no L1 (its IOD is unknown), the P codes from IOD 83, one of them a
  // received 0 correction.
  const t_obsInternal& g3 = dec.obsList[1];
  EXPECT_EQ(g3.satNum, 3);
  EXPECT_EQ(g3.L1, 0.0);
  EXPECT_EQ(g3.L2, 0.0);
  EXPECT_EQ(g3.slip_cnt_L1, -1);
  EXPECT_EQ(g3.C1, 0.0);
  EXPECT_NEAR(g3.P1, expected(ephtest::prn3(), -40 * 0.32), 1e-3);
  EXPECT_NEAR(g3.P2, expected(ephtest::prn3(), 0.0), 1e-3);
  clearObs(dec);

  // Without a station position a complete set still counts, but yields nothing.
  RTCM2Decoder bare("TEST");
  bare.storeEph(ephtest::prn1());
  EXPECT_EQ(decode(bare, correctionStream(false)), 0);
  EXPECT_TRUE(bare.obsList.isEmpty());
}

TEST(Rtcm2Decoder, EphemerisStore) {
  RTCM2Decoder dec("TEST");
  const auto ephOf = [](const gpsephemeris& e) {
    t_ephGPS eph;
    eph.set(&e);
    return eph;
  };
  const auto iodsOf = [&dec](const std::string& prn) {
    std::vector<int> iods;
    if (const RTCM2Decoder::t_ephList* list = dec.storedEph(prn)) list->getIODs(iods);
    return iods;
  };
  EXPECT_EQ(dec.storedEph("G01"), nullptr);
  EXPECT_TRUE(dec.storeEph(ephOf(ephtest::prn1())));
  EXPECT_EQ(iodsOf("G01"), (std::vector<int>{140}));
  EXPECT_FALSE(dec.storeEph(ephOf(ephtest::prn1())));
  EXPECT_EQ(iodsOf("G01"), (std::vector<int>{140}));

  // Reference times 1, 2, 3, 4 hours keep the last three; an older one is refused.
  gpsephemeris e = ephtest::prn3();
  for (int h = 1; h <= 4; ++h) {
    e.toe = 3600 * h;
    e.iode = 10 + h;
    EXPECT_TRUE(dec.storeEph(ephOf(e))) << h;
  }
  EXPECT_EQ(iodsOf("G03"), (std::vector<int>{12, 13, 14}));
  e.toe = 0;
  e.iode = 99;
  EXPECT_FALSE(dec.storeEph(ephOf(e)));
  // One between the kept ones goes in its place, the oldest leaves.
  e.toe = 3600 * 3 + 1800;
  EXPECT_TRUE(dec.storeEph(ephOf(e)));
  EXPECT_EQ(iodsOf("G03"), (std::vector<int>{13, 99, 14}));

  // Through the retrieval thread's hand-over, numbers that no correction
  // can name are not kept.
  GPSDecoder& asDecoder = dec;
  for (int prn : {0, 33}) {
    e.prn = prn;
    asDecoder.storeEph(e);
  }
  EXPECT_EQ(dec.storedEph("G00"), nullptr);
  EXPECT_EQ(dec.storedEph("G33"), nullptr);
  e.prn = 7;
  asDecoder.storeEph(e);
  EXPECT_EQ(iodsOf("G07"), (std::vector<int>{99}));
}


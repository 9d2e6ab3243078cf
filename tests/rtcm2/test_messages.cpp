/*
 * Feeds encoded RTCM 2 messages to the decoders and checks the fields, scales and validity flags
 * that come out. The helpers at the top turn a message body into a parsed packet, which each test
 * passes to extract. The station decoders handle one message at a time, whereas RTCM2_Obs and
 * RTCM2_2021 gather several messages into one epoch or set, so there the order of the extract
 * calls is part of what is tested. The raw integers in the bodies are chosen so that the expected
 * values follow from the message scale factors.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "RTCM2.h"
#include "RTCM2_2021.h"
#include "RTCM2_Obs.h"
#include "rtcm2encoder.h"

using namespace rtcm2;
using rtcm2test::Bits;
using rtcm2test::CorrSat;
using rtcm2test::Encoder;
using rtcm2test::ObsSat;

namespace {

// Encodes the body, parses the bytes again and expects a valid packet. With a negative nWords the
// encoder works out the word count from the body; otherwise nWords is used as the count, which
// lets a test cut a message short or send it without data.
RTCM2packet packetOf(unsigned type, const Bits& body, unsigned zCount = 0, int nWords = -1) {
  Encoder enc;
  if (nWords < 0)
    enc.message(type, body, zCount);
  else
    enc.messageWithCount(type, body, static_cast<unsigned>(nWords), zCount);
  RTCM2packet p;
  std::string buf = enc.out;
  p.getPacket(buf);
  EXPECT_TRUE(p.valid());
  return p;
}

RTCM2packet obsPacket(unsigned type, bool l2, unsigned zCount, unsigned micros,
                      const std::vector<ObsSat>& sats, bool secondFreqBit = false) {
  return packetOf(type, rtcm2test::obsBody(type, l2, micros, sats, secondFreqBit), zCount);
}

RTCM2packet corrPacket(unsigned type, bool l2, unsigned zCount, unsigned micros,
                       const std::vector<CorrSat>& sats) {
  return packetOf(type, rtcm2test::corrBody(type, l2, micros, sats), zCount);
}

}  // namespace

// --- station and antenna messages -----------------------------------------

TEST(Rtcm2Station, Type3PositionAndWordCount) {
  struct {
    // Raw coordinates are in centimetres. The cases include both ends of the signed 32-bit range,
    // where a lost sign bit would show.
    int64_t x, y, z;
  } cases[] = {{-386929751, 343657133, 371736938}, {0, -1, 2147483647}, {-2147483647 - 1, 5, -7}};
  RTCM2_03 m;
  for (const auto& c : cases) {
    m.extract(packetOf(3, rtcm2test::type3Body(c.x, c.y, c.z)));
    ASSERT_TRUE(m.isValid);
    EXPECT_DOUBLE_EQ(m.x, c.x * 0.01);
    EXPECT_DOUBLE_EQ(m.y, c.y * 0.01);
    EXPECT_DOUBLE_EQ(m.z, c.z * 0.01);
  }
  // Five data words: invalid, the earlier position stays behind the flag.
  Bits five = rtcm2test::type3Body(1, 2, 3);
  // Three 32-bit coordinates fill exactly four words of 24 data bits, so one more word makes the
  // length wrong.
  five.u(0, 24);
  m.extract(packetOf(3, five));
  EXPECT_FALSE(m.isValid);
  // -0.07 is z of the last good case, raw -7. A caller must therefore look at isValid before using
  // the coordinates.
  EXPECT_DOUBLE_EQ(m.z, -0.07);
  m.extract(packetOf(22, rtcm2test::type22Body(1, 2, 3)));
  EXPECT_FALSE(m.isValid);
}

TEST(Rtcm2Station, Type22Offsets) {
  RTCM2_22 m;
  m.extract(packetOf(3, rtcm2test::type3Body(1, 2, 3)));  // another type: ignored
  EXPECT_FALSE(m.isValid);
  // Both ends of the signed 8-bit range: one step is 1/25600 m, so -128 gives -0.005 m.
  m.extract(packetOf(22, rtcm2test::type22Body(-128, 127, 0)));
  ASSERT_TRUE(m.isValid);
  EXPECT_DOUBLE_EQ(m.offsetL1[0], -0.005);
  EXPECT_DOUBLE_EQ(m.offsetL1[1], 127 / 25600.0);
  EXPECT_DOUBLE_EQ(m.offsetL1[2], 0.0);
  EXPECT_DOUBLE_EQ(m.offsetL2[0], 0.0);
}

TEST(Rtcm2Station, Type23Descriptor) {
  RTCM2_23 m;
  m.extract(packetOf(23, rtcm2test::type23Body("GPPNULLANTENNA", true, "12345")));
  ASSERT_TRUE(m.isValid);
  EXPECT_EQ(m.antennaDescriptor, "GPPNULLANTENNA");
  EXPECT_EQ(m.antennaSerial, "12345");

  // Without the serial flag the serial number keeps its earlier content.
  m.extract(packetOf(23, rtcm2test::type23Body("", false, "")));
  ASSERT_TRUE(m.isValid);
  EXPECT_EQ(m.antennaDescriptor, "");
  EXPECT_EQ(m.antennaSerial, "12345");

  // N = 4 needs two data words.
  const Bits four = rtcm2test::type23Body("ABCD", false, "");
  // Four characters take 32 bits, more than the 24 data bits of a single word, so the first packet
  // must be refused although its own word count is consistent.
  m.extract(packetOf(23, four, 0, 1));
  EXPECT_FALSE(m.isValid);
  m.extract(packetOf(23, four, 0, 2));
  EXPECT_TRUE(m.isValid);
  EXPECT_EQ(m.antennaDescriptor, "ABCD");

  // Serial announced but cut off.
  const Bits serial = rtcm2test::type23Body("ABCD", true, "XYZXYZXYZ");
  // Dropping the last word cuts into the serial number, and the message is refused as a whole even
  // though the descriptor is complete.
  m.extract(packetOf(23, serial, 0, static_cast<int>(serial.words()) - 1));
  EXPECT_FALSE(m.isValid);
  m.extract(packetOf(23, Bits(), 0, 0));
  EXPECT_FALSE(m.isValid);
}

TEST(Rtcm2Station, Type24TwoComplementCoordinates) {
  struct {
    // Coordinates are 38-bit two's complement in units of 0.1 mm, so the limits are 2^37 - 1 and
    // -2^37. The values near multiples of 64 test the low six bits: 64005 leaves 5 there, -64
    // leaves 0 and -65 leaves 63, as -65 = -2 * 64 + 63.
    int64_t x, y, z;
    bool glonass;
  } cases[] = {{1000 * 64 + 5, -23865927800LL, 44134199800LL, false},
               {-1, -64, -65, true},
               {(1LL << 37) - 1, -(1LL << 37), -38659227963LL, false}};
  RTCM2_24 m;
  for (const auto& c : cases) {
    m.extract(packetOf(24, rtcm2test::type24Body(c.x, c.y, c.z, c.glonass, true, 15000)));
    ASSERT_TRUE(m.isValid);
    EXPECT_DOUBLE_EQ(m.x, c.x * 0.0001);
    EXPECT_DOUBLE_EQ(m.y, c.y * 0.0001);
    EXPECT_DOUBLE_EQ(m.z, c.z * 0.0001);
    EXPECT_EQ(m.isGLONASS, c.glonass);
    EXPECT_EQ(m.isGPS, !c.glonass);
    EXPECT_DOUBLE_EQ(m.antennaHeight, 1.5);
  }
  EXPECT_DOUBLE_EQ(cases[0].x * 0.0001, 6.4005);
  m.extract(packetOf(24, rtcm2test::type24Body(1, 2, 3, false, false, 0)));
  EXPECT_DOUBLE_EQ(m.antennaHeight, 1.5);  // no height flag: kept
  Bits seven = rtcm2test::type24Body(1, 2, 3, false, false, 0);
  seven.u(0, 24);
  m.extract(packetOf(24, seven));
  EXPECT_FALSE(m.isValid);
}

// --- observation block ------------------------------------------------------

namespace {

// One GPS epoch at z-count zc: satellites 3 and 0 (= 32), C/A on L1.
std::vector<RTCM2packet> gpsEpoch(unsigned zc, unsigned micros) {
  // Raw phase counts 1/256 cycle with the sign reversed, so -256 * 1000 decodes to +1000 cycles
  // and 512 to -2.
  const std::vector<ObsSat> phase1 = {{false, 3, false, 7, -256 * 1000, true},
                                      {false, 0, false, 2, 512, false}};
  // Satellite 0 is left out here, which gives the tests a satellite without L2 phase.
  const std::vector<ObsSat> phase2 = {{false, 3, true, 8, -256 * 2000, true}};
  // Raw ranges count 0.02 m: 1000000000 is 20000 km. Satellite 3 sends C/A code and satellite 0 P
  // code, so on L1 they end up in different range arrays.
  const std::vector<ObsSat> code1 = {{false, 3, false, 0, 1000000000, true},
                                     {false, 0, true, 0, 1100000000, false}};
  const std::vector<ObsSat> code2 = {{false, 3, true, 0, 1000000050, true},
                                     {false, 0, true, 0, 1100000060, false}};
  return {obsPacket(18, false, zc, micros, phase1), obsPacket(18, true, zc, micros, phase2),
          obsPacket(19, false, zc, micros, code1), obsPacket(19, true, zc, micros, code2)};
}

}  // namespace

TEST(Rtcm2ObsBlock, FourGpsMessagesCompleteAnEpoch) {
  RTCM2_Obs b;
  const auto msgs = gpsEpoch(100, 123456);
  for (size_t i = 0; i < msgs.size(); ++i) {
    // Checked before each message, so no three of the parts in this order may pass for a complete
    // epoch.
    EXPECT_FALSE(b.valid()) << i;
    b.extract(msgs[i]);
  }
  ASSERT_TRUE(b.valid());
  EXPECT_TRUE(b.allGPS());
  EXPECT_FALSE(b.anyGLONASS());
  // 100 z-counts of 0.6 s make 60 s, and the 123456 microseconds add 0.12 s because the block
  // works to 0.01 s.
  EXPECT_DOUBLE_EQ(b.hourSecs, 60.12);
  ASSERT_EQ(b.nSat, 2);
  EXPECT_EQ(b.satKeys, (std::vector<int>{3, 32}));
  EXPECT_DOUBLE_EQ(b.phaseL1[0], 1000.0);
  EXPECT_DOUBLE_EQ(b.phaseL1[1], -2.0);
  EXPECT_DOUBLE_EQ(b.phaseL2[0], 2000.0);
  EXPECT_DOUBLE_EQ(b.phaseL2[1], 0.0);
  EXPECT_EQ(b.lossCountL1, (std::vector<int>{7, 2}));
  // -1 marks a loss count that was never received, so it cannot be mistaken for a real count.
  EXPECT_EQ(b.lossCountL2, (std::vector<int>{8, -1}));
  EXPECT_DOUBLE_EQ(b.rangeC1[0], 20000000.0);
  EXPECT_DOUBLE_EQ(b.rangeP1[0], 0.0);
  EXPECT_DOUBLE_EQ(b.rangeC1[1], 0.0);
  EXPECT_DOUBLE_EQ(b.rangeP1[1], 22000000.0);
  EXPECT_DOUBLE_EQ(b.rangeP2[1], 22000001.2);

  // Phase nearest the range: the worked example of 20000 km and 1000 cycles.
  EXPECT_DOUBLE_EQ(b.resolvedPhase_L1(0), 1000.0 + 13 * 8388608.0);
  // The phase field wraps every 2^23 = 8388608 cycles. 20000 km is about 105100709 L1 cycles; 13
  // wraps leave the phase some 3.95 million cycles away, while 12 would leave 4.44 million, more
  // than half a wrap.
  EXPECT_DOUBLE_EQ(b.resolvedPhase_L1(0), 109052904.0);
  const double l2 = b.resolvedPhase_L2(0);
  // Half a wrap is the largest distance the nearest solution can have, and the next check makes
  // sure that only whole wraps were added.
  EXPECT_LT(std::fabs(l2 - 20000000.0 / lambda_L2), 4194304.0);
  EXPECT_DOUBLE_EQ(std::fmod(l2 - 2000.0, 8388608.0), 0.0);
  EXPECT_DOUBLE_EQ(b.resolvedPhase_L2(1), 0.0);  // no L2 phase
  EXPECT_NE(b.resolvedPhase_L1(1), 0.0);         // P1 serves when C1 is absent
  // Indices on both sides of the valid range 0 to nSat - 1 give 0.
  EXPECT_DOUBLE_EQ(b.resolvedPhase_L1(2), 0.0);
  EXPECT_DOUBLE_EQ(b.resolvedPhase_L1(-1), 0.0);

  // The next message starts a new epoch.
  b.extract(gpsEpoch(101, 0)[0]);
  EXPECT_FALSE(b.valid());
  EXPECT_DOUBLE_EQ(b.hourSecs, 60.6);
  EXPECT_EQ(b.nSat, 2);
}

TEST(Rtcm2ObsBlock, EpochChangesAndIgnoredMessages) {
  RTCM2_Obs b;
  auto e = gpsEpoch(100, 0);
  b.extract(e[0]);
  b.extract(e[1]);
  // 0.01 s later: the half-finished epoch is dropped.
  b.extract(obsPacket(19, false, 100, 10000, {{false, 9, false, 0, 1000, false}}));
  EXPECT_DOUBLE_EQ(b.hourSecs, 60.01);
  EXPECT_EQ(b.satKeys, (std::vector<int>{9}));

  // The second frequency bit, an even word count and too few words are ignored.
  RTCM2_Obs c;
  c.extract(obsPacket(19, false, 5, 0, {{false, 9, false, 0, 1000, false}}, true));
  EXPECT_EQ(c.nSat, 0);
  Bits even = rtcm2test::obsBody(19, false, 0, {{false, 9, false, 0, 1000, false}});
  // The body has one word for the time and two for each satellite, so a proper length is odd. The
  // empty list further down gives one word, which is odd but holds no satellite.
  even.u(0, 24);
  c.extract(packetOf(19, even));
  EXPECT_EQ(c.nSat, 0);
  c.extract(packetOf(19, rtcm2test::obsBody(19, false, 0, {})));
  EXPECT_EQ(c.nSat, 0);
}

TEST(Rtcm2ObsBlock, GlonassMessages) {
  // A GLONASS message before any GPS part is ignored but asks for all eight parts.
  RTCM2_Obs b;
  const std::vector<ObsSat> glo = {{true, 5, false, 1, 2560, false}, {true, 0, false, 1, 2560, false}};
  // The early message leaves no satellite behind, yet it changes what counts as complete: the four
  // GPS parts that follow are no longer enough, and this same message has to be sent again.
  b.extract(obsPacket(18, false, 100, 0, glo));
  EXPECT_EQ(b.nSat, 0);
  for (const auto& p : gpsEpoch(100, 0)) b.extract(p);
  EXPECT_FALSE(b.valid());
  b.extract(obsPacket(18, false, 100, 0, glo));
  b.extract(obsPacket(18, true, 100, 0, glo));
  b.extract(obsPacket(19, false, 100, 0, glo));
  EXPECT_FALSE(b.valid());
  b.extract(obsPacket(19, true, 100, 0, glo));
  ASSERT_TRUE(b.valid());
  // GLONASS keys are the satellite number plus 200, and ID 0 stands for 32 as it does for GPS,
  // hence 232.
  EXPECT_EQ(b.satKeys, (std::vector<int>{3, 32, 205, 232}));

  // Handed over, the block keeps waiting for GLONASS in the next epochs.
  b.clearEpoch();
  EXPECT_EQ(b.nSat, 0);
  for (const auto& p : gpsEpoch(101, 0)) b.extract(p);
  EXPECT_FALSE(b.valid());
  // Here types 18 and 19 alternate, unlike in the first epoch, so the order of the GLONASS parts
  // does not matter.
  for (bool l2 : {false, true}) {
    b.extract(obsPacket(18, l2, 101, 0, glo));
    b.extract(obsPacket(19, l2, 101, 0, glo));
  }
  EXPECT_TRUE(b.valid());
  // A plain clear forgets it.
  b.clear();
  for (const auto& p : gpsEpoch(102, 0)) b.extract(p);
  EXPECT_TRUE(b.valid());

  // A type 18 whose first satellite is GLONASS keys all its satellites so.
  RTCM2_Obs c;
  // A GPS part has to come first, otherwise the GLONASS message after it would be ignored and
  // leave no keys to check.
  c.extract(gpsEpoch(100, 0)[2]);
  c.extract(obsPacket(18, false, 100, 0, {{true, 4, false, 0, 256, true}, {false, 6, false, 0, 256, false}}));
  EXPECT_EQ(c.satKeys, (std::vector<int>{3, 32, 204, 206}));
  // A type 19 goes by the majority.
  c.extract(obsPacket(
      19, true, 100, 0,
      {{true, 7, false, 0, 1, true}, {false, 8, false, 0, 1, true}, {false, 9, false, 0, 1, false}}));
  // Two of the three satellites are flagged GPS, so all get GPS keys, including 7, which was
  // flagged GLONASS.
  EXPECT_EQ(c.satKeys, (std::vector<int>{3, 32, 204, 206, 7, 8, 9}));
}

TEST(Rtcm2ObsBlock, EpochNearestTheReferenceTime) {
  struct {
    // h is the time within the hour, and resolveEpoch finds the full hour that brings it closest
    // to the reference. For 3599.5 and second 0.1 that is half a second before the week starts, so
    // the result moves to second 604799.5 of week 1499.
    double h;
    int refWeek;
    double refSec;
    int week;
    double sec;
  } cases[] = {
      {3599.5, 1500, 7200.2, 1500, 7199.5},
      {3599.5, 1500, 0.1, 1499, 604799.5},
      {0.5, 1500, 604799.0, 1501, 0.5},
      {729.6, 1562, 5 * 86400 + 23 * 3600.0, 1562, 5 * 86400 + 23 * 3600 + 729.6},
      {1800.0, 1500, 3600.0, 1500, 5400.0},            // halfway: the later hour
      {0.0, 1500, 604800.0 - 1000.0, 1500, 604800.0},  // exactly a week stays in the earlier week
  };
  for (const auto& c : cases) {
    int week;
    double sec;
    resolveEpoch(c.h, c.refWeek, c.refSec, week, sec);
    EXPECT_EQ(week, c.week) << c.h << " " << c.refSec;
    EXPECT_NEAR(sec, c.sec, 1e-9) << c.h << " " << c.refSec;
  }
}

// --- correction block -------------------------------------------------------

TEST(Rtcm2CorrBlock, SetCompletesWithTheLastMessage) {
  RTCM2_2021 b;
  const unsigned zc = 1000, us = 4321;
  const CorrSat s7 = {false, 7, true, 45, 3, 256 * 10, false, false, false, 0, 0};
  const CorrSat s0 = {false, 0, true, 46, 4, 0, true, true, true, -100, -5};
  const CorrSat s9 = {false, 9, true, 47, 5, -256, false, false, false, 1, 1};
  b.extract(corrPacket(20, false, zc, us, {s7, s0}));
  EXPECT_FALSE(b.valid());
  // The range correction is set only in the type 21 copy: 150 steps of 0.02 m give the 3.0 m
  // expected below.
  CorrSat s7c = s7;
  s7c.rangeField = 150;
  b.extract(corrPacket(21, false, zc, us, {s7c, s0}));
  b.extract(corrPacket(20, true, zc, us, {s0, s9}));
  EXPECT_FALSE(b.valid());
  CorrSat last = s7c;
  // The messages before this one have more set for every satellite, which keeps the set open.
  // Clearing it on the final satellite closes the set.
  last.more = false;
  b.extract(corrPacket(21, true, zc, us, {s0, last}));
  ASSERT_TRUE(b.valid());
  // 1000 z-counts make 600 s, and here the full microseconds are kept, unlike the 0.01 s of the
  // observation block.
  EXPECT_DOUBLE_EQ(b.hoursec(), 600.004321);

  ASSERT_EQ(b.corrView.size(), 3u);
  EXPECT_EQ(b.corrView.begin()->first, 7u);
  const RTCM2_2021::HiResCorr* c7 = b.find(7);
  const RTCM2_2021::HiResCorr* c32 = b.find(32);  // ID 0 with the GPS bit
  ASSERT_TRUE(c7 && c32);
  EXPECT_DOUBLE_EQ(c7->phaseCorrL1, 10.0);
  EXPECT_DOUBLE_EQ(c7->phaseCorrL2, 0.0);  // no L2 type 20 for it
  EXPECT_EQ(c7->iodPhaseL1, 45);
  EXPECT_EQ(c7->lossCountL1, 3);
  EXPECT_DOUBLE_EQ(c7->rangeCorrL1, 3.0);
  EXPECT_DOUBLE_EQ(c7->rangeCorrL2, 3.0);
  EXPECT_FALSE(c7->pCodeL1);
  // A received zero is stored as 1e-100, because plain 0.0 already means that no correction
  // arrived, as for the L2 phase of satellite 7.
  EXPECT_EQ(c32->phaseCorrL1, 1e-100);  // a received 0
  EXPECT_EQ(c32->phaseCorrL2, 1e-100);
  // With its flags set, this satellite uses the coarse scale, 0.32 m for the range and 0.032 for
  // the rate: -100 * 0.32 = -32.
  EXPECT_DOUBLE_EQ(c32->rangeCorrL1, -32.0);
  EXPECT_DOUBLE_EQ(c32->rateCorrL1, -5 * 0.032);
  EXPECT_TRUE(c32->pCodeL1);
  EXPECT_EQ(c32->iodRangeL1, 46);
  EXPECT_DOUBLE_EQ(b.find(9)->phaseCorrL2, -1.0);
  EXPECT_EQ(b.find(8), nullptr);

  // The next message, whatever its time, starts a new set; loss indicators
  // survive the reset and reveal a slip.
  b.extract(corrPacket(20, false, zc, us,
                       {{false, 7, false, 45, 4, 256, false, false, false, 0, 0},
                        {false, 0, false, 45, 4, 256, false, false, false, 0, 0}}));
  // Neither satellite has more set, so this one message is a complete set on its own.
  EXPECT_TRUE(b.valid());
  ASSERT_EQ(b.corrView.size(), 2u);
  // The loss count of satellite 7 went from 3 to 4, which reports a slip; satellite 32 stayed at
  // 4.
  EXPECT_TRUE(b.find(7)->slipL1);
  EXPECT_FALSE(b.find(32)->slipL1);
  EXPECT_DOUBLE_EQ(b.find(7)->rangeCorrL1, 0.0);
  EXPECT_EQ(b.find(9), nullptr);
  // find sees only the satellites of the current set, while find_i also reaches the entry kept
  // from earlier ones. Its loss count survives, but its corrections are back at zero, so they must
  // not be read as current data.
  ASSERT_NE(b.find_i(9), nullptr);
  EXPECT_EQ(b.find_i(9)->lossCountL2, 5);
  EXPECT_EQ(b.find_i(9)->phaseCorrL2, 0.0);
}

TEST(Rtcm2CorrBlock, TimeChangesAndIgnoredMessages) {
  RTCM2_2021 b;
  const CorrSat a = {false, 5, true, 1, 0, 256, false, false, false, 0, 0};
  const CorrSat c = {false, 6, true, 1, 0, 256, false, false, false, 0, 0};
  // The same satellite twice in a message fills one entry, not two. With more set the set stays
  // open, so it is the new time in the next message that replaces it.
  b.extract(corrPacket(20, false, 10, 500, {a, a}));
  EXPECT_EQ(b.corrView.size(), 1u);
  // 1 microsecond later: a new set.
  b.extract(corrPacket(20, false, 10, 501, {c, c}));
  ASSERT_EQ(b.corrView.size(), 1u);
  EXPECT_EQ(b.corrView.begin()->first, 6u);
  // One satellite (3 data words) is too short for a correction message.
  b.extract(corrPacket(21, false, 10, 501, {{false, 9, false, 0, 0, 0, false, false, false, 1, 0}}));
  EXPECT_EQ(b.find(9), nullptr);
  // GLONASS keys.
  b.extract(corrPacket(21, false, 10, 501,
                       {{true, 0, false, 3, 0, 0, false, false, false, 7, 0},
                        {true, 4, false, 3, 0, 0, false, false, false, 7, 0}}));
  // ID 0 maps to 200 here, not to 232 as in the observation block, so GLONASS keys of the two
  // blocks cannot be compared directly for that satellite.
  EXPECT_NE(b.find(200), nullptr);
  EXPECT_NE(b.find(204), nullptr);
  EXPECT_TRUE(b.valid());
}

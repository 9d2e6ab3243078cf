/*
 * Feeds encoded observation, station, antenna and ephemeris messages to the general RTCM 3 decoder
 * and checks the records, lists and signals it fills. The fixture fixes the clock and holds an
 * application object, to which a test can connect the ephemeris signals. The tests outside the
 * fixture run without that object and take the ephemerides themselves. Expected values are worked
 * out from the raw field values by the units of the message format.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <memory>

#include "RTCM3Decoder.h"
#include "decoderfactory.h"
#include "rtcm3encoder.h"
#include "testsupport.h"
#include "vyrapp.h"
#include "vyrclock.h"

using namespace rtcm3test;

namespace {

// Wavelengths in metres turn phases into cycles; gpsAmb is the distance light travels in one
// millisecond, the step in which GPS ranges are ambiguous.
const double gpsL1 = 299792458.0 / 1575.42e6;
const double gpsL2 = 299792458.0 / 1227.6e6;
const double gpsAmb = 299792.458;
// GPS second 515000 of week 1562 (2009-12-18 23:03:20 GPS) as GLONASS time of day.
const uint32_t gloTod = (2 * 3600 + 3 * 60 + 5) * 1000;

// The bytes are copied because Decode wants a writable buffer; an empty string becomes a null
// pointer with size 0.
int decode(RTCM3Decoder& dec, const std::string& bytes) {
  std::string copy = bytes;
  return dec.Decode(copy.empty() ? nullptr : &copy[0], static_cast<int>(copy.size()));
}

// The reference points into obsList and is good only until that list changes.
const t_obsInternal& obs(const RTCM3Decoder& dec, int i) { return dec.obsList.at(i); }

// "Now" fixed at 2009-12-18 23:00 GPS, as offline mode would.
class Rtcm3DecoderTest : public ::testing::Test {
 protected:
  Rtcm3DecoderTest() : app(false) {
    vyrClock::setFixed(QDateTime(QDate(2009, 12, 18), QTime(23, 0), Qt::UTC));
  }
  // The ephemeris outputs as the program's decoder maker connects them.
  void wire(RTCM3Decoder& dec) {
    // Everything runs in one thread, so the slots are called directly and the results are there
    // when decode() returns.
    QObject::connect(&dec, &RTCM3Decoder::newGPSEph, &app, &vyrApp::slotNewGPSEph);
    QObject::connect(&dec, &RTCM3Decoder::newGlonassEph, &app, &vyrApp::slotNewGlonassEph);
  }
  vyrApp app;
};

}  // namespace

TEST_F(Rtcm3DecoderTest, EpochBecomesOneRecordPerSatellite) {
  SatBlock g;  // full L1 C/A and L2 P
  // Pseudorange counts 0.02 m and phase difference 0.0005 m: 1000000 gives 20000 m, phaseDiff 2000
  // adds 1 m, l2Diff -50 takes off 1 m and l2PhaseDiff -4000 takes off 2 m. Signal strength counts
  // 0.25, so 120 gives 30.
  g.id = 5;
  g.pr = 1000000;
  g.phaseDiff = 2000;
  g.lock1 = 100;
  g.amb = 70;
  g.cnr1 = 120;
  g.l2Code = 1;
  g.l2Diff = -50;
  g.l2PhaseDiff = -4000;
  g.lock2 = 90;
  g.cnr2 = 160;
  SatBlock p;  // L1 P code, no L2 at all
  p.id = 9;
  p.l1Code = 1;
  p.pr = 1000000;
  p.lock1 = 7;
  p.amb = 70;
  p.cnr1 = 64;
  // The lowest values of the signed 14-bit and 20-bit fields, -2^13 and -2^19, mark L2 as not
  // available.
  p.l2Diff = -8192;
  p.l2PhaseDiff = -524288;
  // A copy of g, so that only the satellite number tells it apart: 45 is turned into system S,
  // number 45 - 20 = 25.
  SatBlock s = g;  // SBAS
  s.id = 45;
  SatBlock r;  // GLONASS L1 only
  r.id = 3;
  // The channel field is offset by 7, so this is channel 0 with the plain 1602 MHz carrier used
  // below.
  r.channel = 7;
  r.pr = 1100000;
  r.lock1 = 33;
  r.amb = 40;
  r.cnr1 = 180;
  r.l2Diff = -8192;
  r.l2PhaseDiff = -524288;

  RTCM3Decoder dec(QStringLiteral("TEST"));
  EXPECT_EQ(dec.kind(), RTCM3Decoder::undecided);
  int notes = 0;
  QObject::connect(&dec, &RTCM3Decoder::newMessage, [&notes](QByteArray) { ++notes; });
  // One epoch spread over two messages; the GLONASS time of day has to lead to the same epoch as
  // the GPS second.
  EXPECT_EQ(decode(dec, gpsObservation(1004, 515000000, true, {g, p, s}) +
                            glonassObservation(1012, gloTod, false, {r})),
            0);
  EXPECT_EQ(dec.kind(), RTCM3Decoder::observationStream);
  EXPECT_EQ(dec.typeList, (QList<int>{1004, 1012}));
  // All satellites carry an ambiguity, so the modulo note must not appear.
  EXPECT_EQ(notes, 0);
  ASSERT_EQ(dec.obsList.size(), 4);
  // The GLONASS record too: 02:03:05 Moscow time is 23:03:05 UTC, and 15 leap seconds later
  // 23:03:20 GPS, second 515000. The slip counters stay at -1, as the messages carry lock times
  // instead.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(obs(dec, i).GPSWeek, 1562);
    EXPECT_EQ(obs(dec, i).GPSWeeks, 515000.0);
    EXPECT_EQ(obs(dec, i).StatID[0], 0);
    EXPECT_EQ(obs(dec, i).slip_cnt_L1, -1);
    EXPECT_EQ(obs(dec, i).slip_cnt_L2, -1);
  }
  const double A = 70 * gpsAmb;
  const t_obsInternal& o = obs(dec, 0);
  EXPECT_EQ(o.satSys, 'G');
  EXPECT_EQ(o.satNum, 5);
  EXPECT_NEAR(o.C1, 20000.0 + A, 1e-6);
  EXPECT_EQ(o.P1, 0.0);
  EXPECT_EQ(o.C2, 0.0);
  EXPECT_NEAR(o.P2, 19999.0 + A, 1e-6);
  EXPECT_NEAR(o.L1, (20001.0 + A) / gpsL1, 1e-6);
  EXPECT_NEAR(o.L2, (19998.0 + A) / gpsL2, 1e-6);
  EXPECT_EQ(o.S1, 30.0);
  EXPECT_EQ(o.S2, 40.0);
  // The strength is also reduced to one digit: 16 gives 4, 30 gives 7, and both 40 and 45 give 9.
  EXPECT_EQ(o.SNR1, 7);
  EXPECT_EQ(o.SNR2, 9);
  EXPECT_EQ(o.lock_timei_L1, 100);
  EXPECT_EQ(o.lock_timei_L2, 90);

  // L1 from the P phase, with its strength and lock; no L2 leaves the L2
  // fields at their defaults.
  const t_obsInternal& q = obs(dec, 1);
  EXPECT_EQ(q.satNum, 9);
  EXPECT_EQ(q.C1, 0.0);
  EXPECT_NEAR(q.P1, 20000.0 + A, 1e-6);
  EXPECT_NEAR(q.L1, (20000.0 + A) / gpsL1, 1e-6);
  EXPECT_EQ(q.S1, 16.0);
  EXPECT_EQ(q.SNR1, 4);
  EXPECT_EQ(q.lock_timei_L1, 7);
  EXPECT_EQ(q.L2, 0.0);
  EXPECT_EQ(q.P2, 0.0);
  EXPECT_EQ(q.SNR2, 0);
  EXPECT_EQ(q.lock_timei_L2, -1);

  EXPECT_EQ(obs(dec, 2).satSys, 'S');
  EXPECT_EQ(obs(dec, 2).satNum, 25);

  const t_obsInternal& n = obs(dec, 3);
  EXPECT_EQ(n.satSys, 'R');
  EXPECT_EQ(n.satNum, 3);
  EXPECT_EQ(n.slot, 0);
  // The GLONASS ambiguity step is two light milliseconds, 599584.916 m, twice that of GPS.
  EXPECT_NEAR(n.C1, 22000.0 + 40 * 599584.916, 1e-6);
  EXPECT_NEAR(n.L1, (22000.0 + 40 * 599584.916) / (299792458.0 / 1602e6), 1e-6);
  EXPECT_EQ(n.lock_timei_L1, 33);
  EXPECT_EQ(n.lock_timei_L2, -1);
  EXPECT_EQ(n.L2, 0.0);
  EXPECT_EQ(n.SNR1, 9);
}

TEST_F(Rtcm3DecoderTest, ModuloEpochsAreNotedOncePerEpoch) {
  SatBlock g;
  g.id = 12;
  g.pr = 1000000;
  RTCM3Decoder dec(QStringLiteral("MOD1"));
  QList<QByteArray> messages;
  QObject::connect(&dec, &RTCM3Decoder::newMessage, [&messages](QByteArray m) { messages.push_back(m); });
  // Types 1001 and 1003 have no ambiguity field, so ranges are known only modulo one light
  // millisecond. Two epochs give two notes, and the records are still delivered.
  EXPECT_EQ(
      decode(dec, gpsObservation(1001, 515000000, false, {g}) + gpsObservation(1003, 515001000, false, {g})),
      0);
  EXPECT_EQ(messages, (QList<QByteArray>(2, "MOD1: No valid RINEX! All values are modulo 299792.458!")));
  EXPECT_EQ(dec.obsList.size(), 2);
}

TEST_F(Rtcm3DecoderTest, StationAndAntennaData) {
  RTCM3Decoder dec(QStringLiteral("ANT1"));
  // Station data is stored but neither counts as a decoded epoch nor decides the stream kind.
  // Coordinates come in units of 0.0001 m.
  EXPECT_EQ(decode(dec, stationMessage(1005, 2003, 11141045999LL, -48507297108LL, 39755214643LL)), -1);
  EXPECT_EQ(dec.kind(), RTCM3Decoder::undecided);
  ASSERT_EQ(dec.antList.size(), 1);
  const GPSDecoder::t_antInfo& a = dec.antList[0];
  EXPECT_DOUBLE_EQ(a.xx, 1114104.5999);
  EXPECT_DOUBLE_EQ(a.yy, -4850729.7108);
  EXPECT_DOUBLE_EQ(a.zz, 3975521.4643);
  EXPECT_EQ(a.type, GPSDecoder::t_antInfo::ARP);
  EXPECT_FALSE(a.hasHeight);
  EXPECT_EQ(a.msgType, 1005);

  EXPECT_EQ(decode(dec, stationMessage(1006, 1, 1, 2, 3, 15432)), -1);
  ASSERT_EQ(dec.antList.size(), 2);
  EXPECT_TRUE(dec.antList[1].hasHeight);
  EXPECT_DOUBLE_EQ(dec.antList[1].height, 1.5432);
  EXPECT_EQ(dec.antList[1].msgType, 1006);

  // Stream bytes reach the log only as printable text.
  EXPECT_EQ(decode(dec, antennaMessage(1008, 1, std::string("AB\nC\x1b[2J\x7f\xc3\xa9 \\", 13), 0, "1") +
                            antennaMessage(1033, 1, "EXA55971.00     NONE", 0, "", "RX", "1", "2")),
            -1);
  // Bytes outside printable ASCII become a backslash, x and two hex digits, while a backslash in
  // the stream stays single.
  EXPECT_EQ(dec.antDescList, (QStringList{QStringLiteral("AB\\x0AC\\x1B[2J\\x7F\\xC3\\xA9 \\"),
                                          QStringLiteral("EXA55971.00     NONE")}));
  EXPECT_EQ(dec.typeList, (QList<int>{1005, 1006, 1008, 1033}));
}

TEST_F(Rtcm3DecoderTest, EphemerisGoesToTheApplicationObject) {
  QList<gpsephemeris> gps;
  QList<glonassephemeris> glo;
  QObject::connect(&app, &vyrApp::newEphGPS, [&gps](gpsephemeris e) { gps.push_back(e); });
  QObject::connect(&app, &vyrApp::newEphGlonass, [&glo](glonassephemeris e) { glo.push_back(e); });
  RTCM3Decoder dec(QStringLiteral("EPH1"));
  wire(dec);
  GpsEphFields f;
  f.id = 17;
  // The week field has ten bits, so 1562 is sent as 538 and the decoder has to add 1024 back. toe
  // counts 16 s, so 100 gives 1600; tb counts 15 minutes, so 4 gives 3600 s.
  f.week = 1562 - 1024;
  f.toe = 100;
  GlonassEphFields h;
  h.slot = 8;
  h.tb = 4;
  EXPECT_EQ(decode(dec, gpsEphemeris(f)), 0);
  // An ephemeris alone is enough to make it an observation stream.
  EXPECT_EQ(dec.kind(), RTCM3Decoder::observationStream);
  EXPECT_EQ(decode(dec, glonassEphemeris(h)), 0);
  ASSERT_EQ(gps.size(), 1);
  EXPECT_EQ(gps[0].prn, 17);
  EXPECT_EQ(gps[0].week, 1562);
  EXPECT_EQ(gps[0].toe, 1600);
  ASSERT_EQ(glo.size(), 1);
  EXPECT_EQ(glo[0].slot, 8);
  EXPECT_EQ(glo[0].tbSec, 3600);
  EXPECT_EQ(glo[0].refWeek, 1562);
  EXPECT_EQ(dec.typeList, (QList<int>{1019, 1020}));
}

TEST_F(Rtcm3DecoderTest, GpsWeekIsTheOneNearestNow) {
  vyrClock::setFixed(QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC));  // week 2369
  QList<int> weeks;
  QObject::connect(&app, &vyrApp::newEphGPS, [&weeks](gpsephemeris e) { weeks.push_back(e.week); });
  RTCM3Decoder dec(QStringLiteral("EPH2"));
  wire(dec);
  GpsEphFields f;
  for (int field : {321, 0, 1023}) {
    f.week = field;
    decode(dec, gpsEphemeris(f));
  }
  // With now in week 2369, field 321 gives 2369. Field 0 could be 2048 or 3072, 321 weeks back or
  // 703 ahead, and 1023 could be 2047 or 3071; the nearer one wins.
  EXPECT_EQ(weeks, (QList<int>{2369, 2048, 2047}));
}

TEST(Rtcm3DecoderAlone, EphemerisWithoutApplicationObject) {
  // The fixture's application object must be gone by now, or this test would not show the case it
  // is for.
  ASSERT_EQ(vyrApp::instance(), nullptr);
  RTCM3Decoder dec(QStringLiteral("EPH3"));
  // Nobody to own a copy: decoded, but nothing is allocated.
  EXPECT_EQ(decode(dec, gpsEphemeris(GpsEphFields()) + glonassEphemeris(GlonassEphFields())), 0);

  std::vector<std::unique_ptr<gpsephemeris>> gps;
  std::vector<std::unique_ptr<glonassephemeris>> glo;
  // The receiver owns each pointer, and the unique_ptr frees it.
  QObject::connect(&dec, &RTCM3Decoder::newGPSEph, [&gps](gpsephemeris* e) { gps.emplace_back(e); });
  QObject::connect(&dec, &RTCM3Decoder::newGlonassEph, [&glo](glonassephemeris* e) { glo.emplace_back(e); });
  GpsEphFields f;
  f.id = 3;
  EXPECT_EQ(decode(dec, gpsEphemeris(f) + gpsEphemeris(f) + glonassEphemeris(GlonassEphFields())), 0);
  ASSERT_EQ(gps.size(), 2u);
  // Every emission needs an object of its own, even for identical frames; a shared one would be
  // deleted twice here.
  EXPECT_NE(gps[0].get(), gps[1].get());
  EXPECT_EQ(gps[0]->prn, 3);
  EXPECT_EQ(glo.size(), 1u);
}

TEST(Rtcm3DecoderAlone, NothingDecodable) {
  RTCM3Decoder dec(QStringLiteral("JUNK"));
  std::string junk(3000, '\xD3');
  // Two bytes of every three are preambles, so the decoder meets false frame starts throughout.
  for (size_t i = 0; i < junk.size(); i += 3) junk[i] = static_cast<char>(i);
  // Both frames are valid but of types that give no data here, so they are only logged.
  EXPECT_EQ(decode(dec, frame(plainMessage(1230, 10)) + frame(plainMessage(1, 3))), -1);
  EXPECT_EQ(decode(dec, junk), -1);
  EXPECT_EQ(decode(dec, ""), -1);
  EXPECT_EQ(dec.kind(), RTCM3Decoder::undecided);
  EXPECT_TRUE(dec.obsList.isEmpty());
  // The junk adds no types: a false frame start must not reach the log.
  EXPECT_EQ(dec.typeList, (QList<int>{1230, 1}));
  EXPECT_TRUE(dec.epochList.isEmpty());
}


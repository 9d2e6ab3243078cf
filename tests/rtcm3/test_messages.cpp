/*
 * Checks how decoded RTCM 3 messages end up in the parser state: observations, station data,
 * ephemerides and message numbers. Encoder helpers build a frame from chosen raw field values,
 * Parser::feed runs it through the decoder and returns the result codes, and the tests then
 * compare the state behind p.st with values worked out by hand. A completed observation epoch
 * gives 1, or 2 if no ambiguity was applied; a message that leaves its epoch open gives its own
 * number. Finished epochs are read from lastEpoch, while openEpoch holds the one still being
 * gathered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "obstranscode.h"
#include "rtcm3encoder.h"

using namespace rtcm3test;

namespace {

const double c = 299792458.0;
// Carrier wavelengths in metres. The decoder reports phases in cycles, so expected ranges are
// divided by these.
const double gpsL1 = c / 1575.42e6;
const double gpsL2 = c / 1227.6e6;
// Metres per ambiguity unit: the distance light travels in one millisecond for GPS and in two for
// GLONASS. An ambiguity of 70 therefore adds 70 * 299792.458 = 20985472.06 m to a GPS range.
const double gpsAmb = 299792.458;
const double gloAmb = 599584.916;
// This is second 514800, so the observation time 515000 used throughout lies 200 s ahead of the
// stream and falls in the same week.
const int F = 5 * 86400 + 23 * 3600;  // the Parser's stream time: Friday 23:00 of week 1562

// Flags of a row, as slot numbers.
int flagsOf(std::initializer_list<int> valueSlots) {
  int f = 0;
  for (int s : valueSlots) f |= RTCM3_FLAG(s);
  return f;
}

// Returns a reference into the parser's state, so the next completed epoch changes what it shows.
const epochdata& last(const Parser& p) { return p.st->lastEpoch; }

}  // namespace

// The same satellite block goes out in the four GPS message types, which differ in what they
// carry: 1002 and 1004 add ambiguity and signal strength, 1003 and 1004 add L2. Comparing the
// flags exactly also catches a slot that is filled without data behind it.
TEST(Rtcm3Observations, GpsMessageTypes) {
  SatBlock s;
  s.id = 5;
  s.pr = 1000000;      // 20000 m
  s.phaseDiff = 2000;  // +1 m
  s.lock1 = 100;
  s.amb = 70;
  s.cnr1 = 120;  // 30 dB-Hz
  s.l2Code = 1;
  s.l2Diff = -50;         // -1 m
  // The L2 phase difference is taken against the L1 pseudorange, not against the L1 phase or the
  // L2 code: 20000 - 2 = 19998 m, as expected below.
  s.l2PhaseDiff = -4000;  // -2 m
  s.lock2 = 90;
  s.cnr2 = 10;  // 2.5 dB-Hz
  // Added to the code and phase ranges alike. Types 1001 and 1003 cannot carry it, so their cases
  // use 0.0 and expect result 2.
  const double A = 70 * gpsAmb;
  struct Case {
    int type;
    int result;
    int flags;
    double a;  // ambiguity included
  } cases[] = {
      {1001, 2, flagsOf({RTCM3_C1, RTCM3_L1C}), 0.0},
      {1002, 1, flagsOf({RTCM3_C1, RTCM3_L1C, RTCM3_S1C}), A},
      {1003, 2, flagsOf({RTCM3_C1, RTCM3_L1C, RTCM3_P2, RTCM3_L2P}), 0.0},
      {1004, 1, flagsOf({RTCM3_C1, RTCM3_L1C, RTCM3_S1C, RTCM3_P2, RTCM3_L2P, RTCM3_S2P}), A},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    Parser p;
    ASSERT_EQ(p.feed(gpsObservation(k.type, 515000123, false, {s})), std::vector<int>{k.result});
    const epochdata& e = last(p);
    EXPECT_EQ(e.week, 1562);
    // The epoch keeps the 123 ms, while gpsSecond, checked at the end of the loop, holds whole
    // seconds.
    EXPECT_EQ(e.msOfWeek, 515000123.0);
    ASSERT_EQ(e.numSats, 1);
    EXPECT_EQ(e.satSys[0], 'G');
    EXPECT_EQ(e.satNums[0], 5);
    EXPECT_EQ(e.valueFlags[0], k.flags);
    const double* v = e.values[0];
    EXPECT_NEAR(v[RTCM3_C1], 20000.0 + k.a, 1e-6);
    EXPECT_NEAR(v[RTCM3_L1C], (20001.0 + k.a) / gpsL1, 1e-6);
    EXPECT_EQ(e.lockL1[0], 100);
    const bool cnr = k.type == 1002 || k.type == 1004;
    // The class is the raw CNR field divided by 16 and cut to an integer: 120 / 16 gives 7. Below,
    // the L2 field of 10 would give 0 but is raised to 1, because 0 means no strength was sent.
    EXPECT_EQ(e.snrL1[0], cnr ? 7 : 0);
    if (cnr) {
      EXPECT_DOUBLE_EQ(v[RTCM3_S1C], 30.0);
    }
    if (k.type >= 1003) {
      EXPECT_NEAR(v[RTCM3_P2], 19999.0 + k.a, 1e-6);
      EXPECT_NEAR(v[RTCM3_L2P], (19998.0 + k.a) / gpsL2, 1e-6);
      EXPECT_EQ(e.lockL2[0], 90);
    } else {
      // A lock indicator of -1 marks a row without L2 data; 0 would be a legal indicator value.
      EXPECT_EQ(e.lockL2[0], -1);
    }
    EXPECT_EQ(e.snrL2[0], k.type == 1004 ? 1 : 0);
    if (k.type == 1004) {
      EXPECT_DOUBLE_EQ(v[RTCM3_S2P], 2.5);
    }
    EXPECT_EQ(p.st->gpsSecond, 515000);
  }
}

// The GLONASS counterpart, with two extra conversions: wavelengths depend on the satellite's
// frequency channel, and the message time is Moscow time of day, which has to become GPS time of
// week.
TEST(Rtcm3Observations, GlonassMessageTypes) {
  SatBlock s;
  s.id = 3;
  s.channel = 13;       // channel +6
  s.pr = 1100000;       // 22000 m
  s.phaseDiff = -1000;  // -0.5 m
  s.lock1 = 60;
  s.amb = 40;
  s.cnr1 = 200;  // 50 dB-Hz
  s.l2Code = 0;
  s.l2Diff = 100;        // +2 m
  s.l2PhaseDiff = 6000;  // +3 m
  s.lock2 = 61;
  s.cnr2 = 0;
  // The raw channel field is offset by 7, so 13 means +6. That puts L1 at 1605.375 MHz and L2 at
  // 1248.625 MHz; using the wrong channel would shift the expected cycle counts far beyond the
  // 1e-6 tolerance.
  const double l1 = c / (1602e6 + 6 * 562500.0);
  const double l2 = c / (1246e6 + 6 * 437500.0);
  const double A = 40 * gloAmb;
  // GPS second 515000 of 2009-12-18 is 23:03:05 UTC, 02:03:05 Moscow time.
  const uint32_t tod = (2 * 3600 + 3 * 60 + 5) * 1000;
  struct Case {
    int type;
    int result;
    int flags;
    double a;
  } cases[] = {
      {1009, 2, flagsOf({RTCM3_C1, RTCM3_L1C}), 0.0},
      {1010, 1, flagsOf({RTCM3_C1, RTCM3_L1C, RTCM3_S1C}), A},
      {1011, 2, flagsOf({RTCM3_C1, RTCM3_L1C, RTCM3_C2, RTCM3_L2C}), 0.0},
      {1012, 1, flagsOf({RTCM3_C1, RTCM3_L1C, RTCM3_S1C, RTCM3_C2, RTCM3_L2C}), A},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    Parser p;
    ASSERT_EQ(p.feed(glonassObservation(k.type, tod, false, {s})), std::vector<int>{k.result});
    const epochdata& e = last(p);
    EXPECT_EQ(e.week, 1562);
    // Moscow 02:03:05 is 23:03:05 UTC on the previous day. Adding the 15 leap seconds in force
    // gives 23:03:20 GPS time on Friday, which is 5 * 86400 + 83000 = 515000 s.
    EXPECT_EQ(e.msOfWeek, 515000000.0);
    ASSERT_EQ(e.numSats, 1);
    EXPECT_EQ(e.satSys[0], 'R');
    EXPECT_EQ(e.satNums[0], 3);
    EXPECT_EQ(e.freqChannel[0], 6);
    EXPECT_EQ(e.valueFlags[0], k.flags);
    const double* v = e.values[0];
    EXPECT_NEAR(v[RTCM3_C1], 22000.0 + k.a, 1e-6);
    EXPECT_NEAR(v[RTCM3_L1C], (21999.5 + k.a) / l1, 1e-6);
    if (k.type >= 1011) {
      EXPECT_NEAR(v[RTCM3_C2], 22002.0 + k.a, 1e-6);
      EXPECT_NEAR(v[RTCM3_L2C], (22003.0 + k.a) / l2, 1e-6);
      EXPECT_EQ(e.lockL2[0], 61);
    }
    EXPECT_EQ(e.snrL1[0], k.type == 1010 || k.type == 1012 ? 9 : 0);
    EXPECT_EQ(e.snrL2[0], 0);  // CNR field 0: none
    EXPECT_EQ(p.st->gpsSecond, 515000);
  }
}

// The most negative value of a field marks it as invalid: -524288 for the 20-bit phase differences
// and -8192 for the 14-bit L2 code difference. Since the other values are all formed from the L1
// pseudorange, losing one of them must not remove the rest. The second case shows this: L2 phase
// survives although both L1 phase and L2 code are invalid.
TEST(Rtcm3Observations, InvalidMarkersLeaveOnlyTheirOwnValueOut) {
  SatBlock s;
  s.id = 7;
  s.pr = 1000000;
  s.amb = 70;
  s.l2Code = 2;
  struct Case {
    int32_t phase, l2Diff, l2Phase;
    int flags;
  } cases[] = {
      // An invalid L1 phase keeps the L1 pseudorange and the L2 code.
      {-524288, 100, -524288, flagsOf({RTCM3_C1, RTCM3_P2})},
      {-524288, -8192, 10, flagsOf({RTCM3_C1, RTCM3_L2P})},
      {0, -8192, -524288, flagsOf({RTCM3_C1, RTCM3_L1C})},
  };
  for (const Case& k : cases) {
    s.phaseDiff = k.phase;
    s.l2Diff = k.l2Diff;
    s.l2PhaseDiff = k.l2Phase;
    Parser p;
    ASSERT_EQ(p.feed(gpsObservation(1004, 515000000, false, {s})), std::vector<int>{1});
    EXPECT_EQ(last(p).valueFlags[0], k.flags) << k.phase << " " << k.l2Diff << " " << k.l2Phase;
    EXPECT_NEAR(last(p).values[0][RTCM3_C1], 20000.0 + 70 * gpsAmb, 1e-6);
    // With the marker set there is no P2 to compare. Otherwise a difference of 100 steps of 0.02 m
    // adds 2 m to the L1 pseudorange.
    if (k.l2Diff != -8192) {
      EXPECT_NEAR(last(p).values[0][RTCM3_P2], 20002.0 + 70 * gpsAmb, 1e-6);
    }
  }
}

// Pairs of raw CNR field and expected class. The pairs 143 to 8 and 144 to 9 pin the step at a
// multiple of 16, 10 to 1 the lower limit, and 200 and 255 the upper limit of 9. A raw 0 gives
// class 0 and must also leave the S1C flag unset.
TEST(Rtcm3Observations, SignalStrengthClasses) {
  const int cases[][2] = {{0, 0}, {10, 1}, {16, 1}, {32, 2}, {143, 8}, {144, 9}, {200, 9}, {255, 9}};
  for (const auto& k : cases) {
    SatBlock s;
    s.pr = 1000000;
    s.cnr1 = k[0];
    Parser p;
    p.feed(gpsObservation(1002, 515000000, false, {s}));
    EXPECT_EQ(last(p).snrL1[0], k[1]) << k[0];
    EXPECT_EQ((last(p).valueFlags[0] & RTCM3_FLAG(RTCM3_S1C)) != 0, k[0] != 0) << k[0];
  }
  // The P-code variant of L1 fills the P slots.
  SatBlock s;
  s.pr = 1000000;
  s.l1Code = 1;
  s.cnr1 = 100;
  Parser p;
  p.feed(gpsObservation(1002, 515000000, false, {s}));
  EXPECT_EQ(last(p).valueFlags[0], flagsOf({RTCM3_P1, RTCM3_L1P, RTCM3_S1P}));
}

// GPS messages carry SBAS satellites under high ids, which become system S with 80 added: 45 turns
// into 125 and 63 into 143, while 38 stays a GPS number.
TEST(Rtcm3Observations, SatelliteNumbersStayInTheirSystem) {
  std::vector<SatBlock> gps(4), glo(4);
  const int gpsIds[] = {45, 38, 0, 63};
  const int gloSlots[] = {1, 0, 25, 24};
  for (int i = 0; i < 4; ++i) {
    gps[i].id = gpsIds[i];
    gps[i].pr = 1000000;
    // Distinct lock values per input block show whether rows stay aligned after drops. Blocks with
    // 12, 21 and 22 vanish, so the rows must read 10, 11, 13, 20, 23 without a gap.
    gps[i].lock1 = 10 + i;
    glo[i].id = gloSlots[i];
    glo[i].pr = 1000000;
    glo[i].lock1 = 20 + i;
  }
  Parser p;
  const uint32_t tod = (2 * 3600 + 3 * 60 + 5) * 1000;
  // The true argument announces more messages for this epoch, so the GPS message returns its
  // number and leaves the epoch open. The GLONASS message closes it, and the result is 2 because
  // no ambiguity was set.
  EXPECT_EQ(p.feed(gpsObservation(1004, 515000000, true, gps) + glonassObservation(1012, tod, false, glo)),
            (std::vector<int>{1004, 2}));
  const epochdata& e = last(p);
  // GPS ID 0 and GLONASS slots 0 and 25 are no satellites: dropped.
  ASSERT_EQ(e.numSats, 5);
  const char sys[] = {'S', 'G', 'S', 'R', 'R'};
  const int num[] = {125, 38, 143, 1, 24};
  const int lock[] = {10, 11, 13, 20, 23};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(e.satSys[i], sys[i]) << i;
    EXPECT_EQ(e.satNums[i], num[i]) << i;
    // Each row keeps its own lock-time indicator, whatever the system.
    EXPECT_EQ(e.lockL1[i], lock[i]) << i;
  }
}

// An epoch is closed either by a message that announces no successor or by the arrival of data
// with a different time. The blocks below use separate parsers but share g and r.
TEST(Rtcm3Observations, EpochGathering) {
  SatBlock g;
  g.id = 5;
  g.pr = 1000000;
  g.amb = 70;
  g.lock1 = 50;
  SatBlock r;
  r.id = 3;
  r.pr = 1000000;
  r.amb = 30;
  r.lock1 = 20;
  const uint32_t tod = (2 * 3600 + 3 * 60 + 5) * 1000;
  {
    // GPS then GLONASS of one epoch: one epoch with both.
    Parser p;
    EXPECT_EQ(p.feed(gpsObservation(1004, 515000000, true, {g}) + glonassObservation(1012, tod, false, {r})),
              (std::vector<int>{1004, 1}));
    EXPECT_EQ(last(p).numSats, 2);
    EXPECT_EQ(last(p).lockL1[0], 50);
    EXPECT_EQ(last(p).lockL1[1], 20);
    // Week 0 marks the open epoch as empty, so the next message starts a new one instead of adding
    // to the finished one.
    EXPECT_EQ(p.st->openEpoch.week, 0);
  }
  {
    // The last message of an epoch is lost: the next epoch completes it and
    // stays open itself.
    Parser p;
    EXPECT_EQ(p.feed(gpsObservation(1004, 515000000, true, {g})), std::vector<int>{1004});
    // The changed time forces the old epoch out with result 1. The new message itself must not be
    // lost: it moves into openEpoch, where it waits for its successor.
    EXPECT_EQ(p.feed(gpsObservation(1004, 515001000, true, {g})), std::vector<int>{1});
    EXPECT_EQ(last(p).msOfWeek, 515000000.0);
    EXPECT_EQ(p.st->openEpoch.msOfWeek, 515001000.0);
    EXPECT_EQ(p.st->openEpoch.numSats, 1);
  }
  {
    // GLONASS epochs keep their milliseconds: two 5 Hz messages of one
    // second are two epochs, each at its own instant.
    Parser p;
    EXPECT_EQ(p.feed(glonassObservation(1012, tod + 200, false, {r}) +
                     glonassObservation(1012, tod + 400, false, {r})),
              (std::vector<int>{1, 1}));
    EXPECT_EQ(last(p).msOfWeek, 515000400.0);
  }
  {
    // An epoch without any ambiguity applied reads as modulo values (2).
    Parser p;
    // Changes the shared block, so this case has to stay after those that expect result 1.
    g.amb = 0;
    EXPECT_EQ(p.feed(gpsObservation(1004, 515000000, false, {g})), std::vector<int>{2});
  }
}

TEST(Rtcm3Observations, EverySatelliteOfAnEpochIsKept) {
  // 63 GPS/SBAS ids in three messages and 24 GLONASS slots: 87 rows.
  std::vector<SatBlock> m1, m2, m3, glo;
  // The satellite count in a message has 5 bits and so reaches 31 at most. The ids are therefore
  // split 31, 31 and 1, and the three messages must merge into one epoch.
  for (int id = 1; id <= 63; ++id) {
    SatBlock s;
    s.id = id;
    s.pr = 1000000 + id;
    s.lock1 = id;
    s.amb = 70;
    (id <= 31 ? m1 : id <= 62 ? m2 : m3).push_back(s);
  }
  for (int slot = 1; slot <= 24; ++slot) {
    SatBlock s;
    s.id = slot;
    s.pr = 2000000 + slot;
    // The offset of 100 keeps GLONASS lock values apart from the GPS ones, so a value landing in a
    // row of the other system is noticed.
    s.lock1 = 100 + slot;
    glo.push_back(s);
  }
  const uint32_t tod = (2 * 3600 + 3 * 60 + 5) * 1000;
  Parser p;
  // The GLONASS blocks have no ambiguity, yet the epoch closes with 1: one satellite with an
  // ambiguity is enough for the whole epoch.
  EXPECT_EQ(p.feed(gpsObservation(1004, 515000000, true, m1) + gpsObservation(1004, 515000000, true, m2) +
                   gpsObservation(1004, 515000000, true, m3) + glonassObservation(1012, tod, false, glo)),
            (std::vector<int>{1004, 1004, 1004, 1}));
  const epochdata& e = last(p);
  ASSERT_EQ(e.numSats, 87);
  std::set<std::pair<char, int>> seen;
  for (int i = 0; i < e.numSats; ++i) {
    seen.insert({e.satSys[i], e.satNums[i]});
    // Undoes the SBAS offset to get back the id that was sent, which was also used as the lock
    // value: number 125 came from id 45.
    const int id = e.satSys[i] == 'R' ? 0 : (e.satSys[i] == 'S' ? e.satNums[i] - 80 : e.satNums[i]);
    EXPECT_EQ(e.lockL1[i], e.satSys[i] == 'R' ? 100 + e.satNums[i] : id) << i;
  }
  // The set drops duplicates, so 87 entries prove that no satellite was stored twice at the
  // expense of another.
  EXPECT_EQ(seen.size(), 87u);
}

// Messages carry only the time within the week; the week is chosen so that the epoch lies nearest
// the stream time. With the stream at 604700 s, a time of 1 s is 101 s ahead in week 1563 but
// almost a week behind in 1562. Two days behind is still less than half a week, so that case keeps
// its week.
TEST(Rtcm3Observations, WeekOfAnEpoch) {
  struct Case {
    int week, second;
    uint32_t towMs;
    int epochWeek;
  } cases[] = {
      {1562, 604700, 1000, 1563},    // 1 s after the week's end
      {1562, 100, 604700000, 1561},  // data from just before the week began
      {1562, F, 514000000, 1562},
      {1562, 3 * 86400, 86400000, 1562},  // data two days behind the stream time
  };
  for (const Case& k : cases) {
    SatBlock s;
    s.pr = 1000000;
    Parser p(k.week, k.second);
    ASSERT_EQ(p.feed(gpsObservation(1004, k.towMs, false, {s})), std::vector<int>{2});
    EXPECT_EQ(last(p).week, k.epochWeek) << k.towMs;
    // The stream time follows the decoded epoch, including a step back into the previous week.
    EXPECT_EQ(p.st->gpsWeek, k.epochWeek);
    EXPECT_EQ(p.st->gpsSecond, static_cast<int>(k.towMs / 1000));
  }
  // Without a stream time the observations are dropped.
  SatBlock s;
  // Week 0 stands for an unknown stream time. The frames still count as delivered, but without a
  // week to place them in they yield no result and no epoch.
  Parser p(0, 0);
  EXPECT_TRUE(
      p.feed(gpsObservation(1004, 1000, false, {s}) + glonassObservation(1012, 1000, false, {s})).empty());
  EXPECT_EQ(p.st->framesDelivered, 2u);
}

TEST(Rtcm3Station, Coordinates) {
  Parser p;
  // The coordinates are stored as the raw integers converted to double, without scaling to metres.
  // A double holds 38-bit integers exactly, which is why EXPECT_EQ works here.
  EXPECT_EQ(p.feed(stationMessage(1006, 2003, 11141045999LL, -48507297108LL, 39755214643LL, 12345)),
            std::vector<int>{1006});
  EXPECT_EQ(p.st->antX, 11141045999.0);
  EXPECT_EQ(p.st->antY, -48507297108.0);
  EXPECT_EQ(p.st->antZ, 39755214643.0);
  EXPECT_EQ(p.st->antHeight, 12345.0);
  // 1005 carries no height and leaves the last one alone; the 38-bit
  // extremes come through with their sign.
  const int64_t big = (1LL << 37) - 1;
  // The smallest 38-bit value is -137438953472, one further from zero than the largest. A decoder
  // that missed the sign extension would return it as a positive number.
  EXPECT_EQ(p.feed(stationMessage(1005, 1, -big - 1, big, -1)), std::vector<int>{1005});
  EXPECT_EQ(p.st->antX, static_cast<double>(-big - 1));
  EXPECT_EQ(p.st->antY, static_cast<double>(big));
  EXPECT_EQ(p.st->antZ, -1.0);
  EXPECT_EQ(p.st->antHeight, 12345.0);
}

// A descriptor is a length byte followed by that many characters. The message is accepted only if
// its later strings fit too: in the last case the descriptor AB is complete, but a serial length
// of 9 with one byte left rejects the whole message.
TEST(Rtcm3Station, AntennaDescriptors) {
  struct Case {
    const char* name;
    std::string frame;
    int result;
    std::string descriptor;
  } cases[] = {
      {"1007", antennaMessage(1007, 1, "ADVNULLANTENNA", 3), 1007, "ADVNULLANTENNA"},
      {"1008", antennaMessage(1008, 1, "EXA701945E_M    NONE", 0, "CR520"), 1008, "EXA701945E_M    NONE"},
      {"1033", antennaMessage(1033, 1, "EXA55971.00     NONE", 0, "1440", "EXAMPLE RCVR5", "4.17", "4624"),
       1033, "EXA55971.00     NONE"},
      {"empty descriptor", antennaMessage(1007, 1, ""), 1007, ""},
      {"longest descriptor", antennaMessage(1007, 1, std::string(255, 'A')), 1007, std::string(255, 'A')},
      // Bytes are kept as received; the decoder escapes them for the log.
      {"control bytes", antennaMessage(1007, 1, std::string("AB\nC\x1b[2J", 8)), 1007,
       std::string("AB\nC\x1b[2J", 8)},
      {"counter past the payload", antennaMessage(1007, 1, "SHORT", 0, "", "", "", "", 200), RTCM3_MALFORMED,
       ""},
      {"serial counter past the payload",
       frame(plainMessage(1008, 0).substr(0, 2) + std::string("\x00\x02"
                                                              "AB"
                                                              "\x00\x09"
                                                              "X",
                                                              7)),
       RTCM3_MALFORMED, ""},
  };
  for (const Case& k : cases) {
    Parser p;
    // The preset text tells two outcomes apart: a valid empty descriptor must clear it, while a
    // malformed message must leave it standing.
    std::strcpy(p.st->antDescriptor, "old");
    EXPECT_EQ(p.feed(k.frame), std::vector<int>{k.result}) << k.name;
    EXPECT_EQ(std::string(p.st->antDescriptor), k.result == RTCM3_MALFORMED ? "old" : k.descriptor) << k.name;
  }
}

// Fields are set to values whose scaled results are easy to verify or that sit at the edge of
// their range, such as the most negative af0 and m0. Neighbouring fields differ, so a read at a
// shifted bit position shows up.
TEST(Rtcm3Ephemeris, Gps1019) {
  GpsEphFields f;
  f.id = 5;
  f.week = 470;
  f.ura = 2;
  f.codeOnL2 = 3;
  f.idot = -1;
  f.iode = 77;
  f.toc = 7200;
  f.af2 = 1;
  f.af1 = -2;
  f.af0 = -2097152;  // most negative 22-bit value
  f.iodc = 1023;
  f.crs = 64;
  f.deltaN = 1000;
  f.m0 = -2147483648LL;
  f.cuc = -16;
  // Eccentricity is unsigned with a scale of 2^-33, so 2^31 gives 0.25. Read as signed it would
  // come out negative.
  f.ecc = 0x80000000u;
  f.cus = 32;
  f.sqrtA = 2702000000u;
  f.toe = 7201;
  f.cic = 1;
  f.omega0 = 1073741824;
  f.cis = -1;
  f.i0 = 700000000;
  f.crc = -64;
  f.argPerigee = 5;
  f.omegaDot = -8388608;
  f.tgd = -3;
  f.health = 63;
  f.l2pFlag = 1;
  f.fit = 1;
  // The GPS definition's rounded pi, not the full double value. The two are about 15 representable
  // steps apart, more than the 4 that EXPECT_DOUBLE_EQ allows.
  const double pi = 3.1415926535898;

  Parser p(1494, 0);
  ASSERT_EQ(p.feed(gpsEphemeris(f)), std::vector<int>{1019});
  const gpsephemeris& g = p.st->gpsEph;
  EXPECT_EQ(g.prn, 5);
  // The message holds the week modulo 1024: 470 + 1024 = 1494, the parser's week.
  EXPECT_EQ(g.week, 1494);
  EXPECT_EQ(g.uraIndex, 2);
  // An exact comparison: codeOnL2 of 3 sets both L2 code flags, l2pFlag the data flag, and the fit
  // bit adds none.
  EXPECT_EQ(g.flagBits, GPSEPHF_L2PCODE | GPSEPHF_L2CACODE | GPSEPHF_L2PCODEDATA);
  EXPECT_DOUBLE_EQ(g.iDot, -pi * std::ldexp(1.0, -43));
  EXPECT_EQ(g.iode, 77);
  // Sent in units of 16 s: 7200 * 16 = 115200, and likewise 7201 * 16 = 115216 for toe.
  EXPECT_EQ(g.toc, 115200);
  EXPECT_DOUBLE_EQ(g.af2, std::ldexp(1.0, -55));
  EXPECT_DOUBLE_EQ(g.af1, -2 * std::ldexp(1.0, -43));
  EXPECT_DOUBLE_EQ(g.af0, -2097152 * std::ldexp(1.0, -31));
  EXPECT_EQ(g.iodc, 1023);
  EXPECT_DOUBLE_EQ(g.crs, 2.0);
  EXPECT_DOUBLE_EQ(g.deltaN, 1000 * pi * std::ldexp(1.0, -43));
  EXPECT_DOUBLE_EQ(g.m0, -pi);
  EXPECT_DOUBLE_EQ(g.cuc, -16 * std::ldexp(1.0, -29));
  EXPECT_DOUBLE_EQ(g.ecc, 0.25);
  EXPECT_DOUBLE_EQ(g.cus, 32 * std::ldexp(1.0, -29));
  EXPECT_DOUBLE_EQ(g.sqrtA, 2702000000.0 * std::ldexp(1.0, -19));
  EXPECT_EQ(g.toe, 115216);
  EXPECT_DOUBLE_EQ(g.cic, std::ldexp(1.0, -29));
  EXPECT_DOUBLE_EQ(g.omega0, pi / 2);
  EXPECT_DOUBLE_EQ(g.cis, -std::ldexp(1.0, -29));
  EXPECT_DOUBLE_EQ(g.i0, 700000000 * pi * std::ldexp(1.0, -31));
  EXPECT_DOUBLE_EQ(g.crc, -2.0);
  EXPECT_DOUBLE_EQ(g.argPerigee, 5 * pi * std::ldexp(1.0, -31));
  EXPECT_DOUBLE_EQ(g.omegaDot, -8388608 * pi * std::ldexp(1.0, -43));
  EXPECT_DOUBLE_EQ(g.tgd, -3 * std::ldexp(1.0, -31));
  EXPECT_EQ(g.health, 63);
  EXPECT_EQ(g.transmitTime, 0);

  // A second message leaves no trace of the first; SBAS ids get 80 added;
  // the 10-bit week is placed nearest the stream's week, across roll-overs.
  struct WeekCase {
    int streamWeek, field, week;
  } weeks[] = {{1494, 470, 1494}, {2369, 321, 2369}, {2369, 320, 2368}, {2048, 1023, 2047}, {2047, 0, 2048}};
  // Each case first decodes the fully populated message, so any field the second decode failed to
  // overwrite would show up as non-zero. For the weeks, stream 2048 with field 1023 gives 2047, as
  // 3071 would be much further away, and stream 2047 with field 0 gives 2048.
  for (const WeekCase& w : weeks) {
    GpsEphFields h;
    h.id = 45;
    h.week = w.field;
    Parser q(w.streamWeek, 0);
    q.feed(gpsEphemeris(f));
    ASSERT_EQ(q.feed(gpsEphemeris(h)), std::vector<int>{1019});
    EXPECT_EQ(q.st->gpsEph.week, w.week) << w.streamWeek << " " << w.field;
    EXPECT_EQ(q.st->gpsEph.prn, 125);
    EXPECT_EQ(q.st->gpsEph.flagBits, 0);
    EXPECT_EQ(q.st->gpsEph.toc, 0);
    EXPECT_EQ(q.st->gpsEph.sqrtA, 0.0);
    EXPECT_EQ(q.st->gpsEph.health, 0);
  }
}

// Two messages go through one parser. The first sets nearly every field, many to their largest
// magnitude; the second leaves most at their defaults and so shows that old flags and positions
// are replaced.
TEST(Rtcm3Ephemeris, Glonass1020) {
  GlonassEphFields f;
  f.slot = 7;
  f.channel = 0;
  f.almHealth = 1;
  f.almHealthAvail = 1;
  f.p1 = 2;
  f.tkH = 23;
  f.tkM = 59;
  f.tk30 = 1;
  f.bnMsb = 1;
  f.p2 = 1;
  f.tb = 95;
  f.velX = -3;
  f.posX = -1;
  f.accX = 15;
  f.velY = 8388607;
  f.posY = 67108863;
  f.accY = -15;
  f.velZ = 1;
  f.posZ = 12345678;
  f.accZ = 0;
  f.p3 = 1;
  f.gamma = -1023;
  f.tau = 2097151;
  f.en = 31;
  Parser p;
  ASSERT_EQ(p.feed(glonassEphemeris(f)), std::vector<int>{1020});
  const glonassephemeris& g = p.st->glonassEph;
  EXPECT_EQ(g.slot, 7);
  EXPECT_EQ(g.freqChannel, -7);
  EXPECT_EQ(g.flagBits, GLOEPHF_PAVAILABLE | GLOEPHF_ALMANACHEALTHY | GLOEPHF_ALMANACHEALTHOK |
                            GLOEPHF_P11TRUE | GLOEPHF_UNHEALTHY | GLOEPHF_P2TRUE | GLOEPHF_P3TRUE);
  // 23 h 59 min plus one half-minute: 82800 + 3540 + 30 = 86370 s.
  EXPECT_EQ(g.tkSec, 86370);
  EXPECT_EQ(g.tbSec, 95 * 900);
  EXPECT_DOUBLE_EQ(g.velX, -3 * std::ldexp(1.0, -20));
  EXPECT_DOUBLE_EQ(g.posX, -std::ldexp(1.0, -11));  // sign and magnitude, not two's complement
  EXPECT_DOUBLE_EQ(g.accX, 15 * std::ldexp(1.0, -30));
  EXPECT_DOUBLE_EQ(g.velY, 8388607 * std::ldexp(1.0, -20));
  EXPECT_DOUBLE_EQ(g.posY, 67108863 * std::ldexp(1.0, -11));
  EXPECT_DOUBLE_EQ(g.accY, -15 * std::ldexp(1.0, -30));
  EXPECT_DOUBLE_EQ(g.velZ, std::ldexp(1.0, -20));
  EXPECT_DOUBLE_EQ(g.posZ, 12345678 * std::ldexp(1.0, -11));
  EXPECT_DOUBLE_EQ(g.gammaN, -1023 * std::ldexp(1.0, -40));
  EXPECT_DOUBLE_EQ(g.tauN, 2097151 * std::ldexp(1.0, -30));
  EXPECT_EQ(g.ageDays, 31);
  // The reference time comes from the stream, not from the message, so it equals the parser's
  // starting week and second.
  EXPECT_EQ(g.refWeek, 1562);
  EXPECT_EQ(g.refSecOfWeek, F);

  GlonassEphFields h;
  h.channel = 13;
  h.p1 = 1;
  ASSERT_EQ(p.feed(glonassEphemeris(h)), std::vector<int>{1020});
  EXPECT_EQ(p.st->glonassEph.freqChannel, 6);
  // The two P1 bits select different flags: 2 gave P11TRUE above, 1 gives P10TRUE here.
  EXPECT_EQ(p.st->glonassEph.flagBits, GLOEPHF_PAVAILABLE | GLOEPHF_P10TRUE);
  EXPECT_EQ(p.st->glonassEph.posX, 0.0);
}

// A message is checked against its frame length and value ranges before it changes anything. The
// frames themselves are intact, so they pass the CRC and the rejection has to come from the
// message decoders.
TEST(Rtcm3Messages, ContentThatDoesNotFitItsFrameIsSkipped) {
  SatBlock s;
  s.pr = 1000000;
  // Two real blocks, while the last argument of the count cases claims 3, 4 or 31.
  const std::vector<SatBlock> two(2, s);
  struct Case {
    const char* name;
    std::string frame;
  } cases[] = {
      {"1004 count beyond its blocks", gpsObservation(1004, 515000000, false, two, 0, 3)},
      {"1001 count beyond its blocks", gpsObservation(1001, 515000000, false, two, 0, 31)},
      {"1012 count beyond its blocks", glonassObservation(1012, 7385000, false, two, 0, 3)},
      {"1009 count beyond its blocks", glonassObservation(1009, 7385000, false, two, 0, 4)},
      {"GPS time beyond the week", gpsObservation(1004, 604800000, false, two)},
      {"GLONASS time beyond the day", glonassObservation(1012, 86400000, false, two)},
      {"1005 short", stationMessage(1005, 1, 1, 2, 3, 0, 1)},
      {"1006 short", stationMessage(1006, 1, 1, 2, 3, 4, 1)},
      {"1019 short", gpsEphemeris(GpsEphFields(), 1)},
      {"1020 short", glonassEphemeris(GlonassEphFields(), 1)},
      {"1033 receiver text past the payload", frame(antennaMessage(1033, 1, "A").substr(3, 7))},
      {"only a message number", frame(std::string("\x3E\xD0", 2).substr(0, 1))},
  };
  for (const Case& k : cases) {
    Parser p;
    // Sentinels that none of the messages contain. If one changes, a decoder stored part of a
    // message before it had finished checking it.
    p.st->antX = 42.0;
    p.st->gpsEph.prn = 99;
    p.st->glonassEph.slot = 99;
    EXPECT_EQ(p.feed(k.frame), std::vector<int>{RTCM3_MALFORMED}) << k.name;
    EXPECT_EQ(p.st->malformedCount, 1u) << k.name;
    EXPECT_EQ(p.st->openEpoch.week, 0) << k.name;
    // An unchanged stream time matters beyond this message, because the week of later epochs is
    // derived from it.
    EXPECT_EQ(p.st->gpsSecond, F) << k.name;
    EXPECT_EQ(p.st->antX, 42.0) << k.name;
    EXPECT_EQ(p.st->gpsEph.prn, 99) << k.name;
    EXPECT_EQ(p.st->glonassEph.slot, 99) << k.name;
  }
  // A full-length message of each kind is accepted.
  Parser p;
  EXPECT_EQ(p.feed(gpsObservation(1001, 515000000, false, two)), std::vector<int>{2});
  EXPECT_EQ(p.feed(gpsEphemeris(GpsEphFields())), std::vector<int>{1019});
  EXPECT_EQ(p.feed(glonassEphemeris(GlonassEphFields())), std::vector<int>{1020});
  EXPECT_EQ(p.st->malformedCount, 0u);
}

// Message numbers share the return value with the epoch codes 1 and 2, so frames numbered 1 or 2
// are reported as RTCM3_UNKNOWN. Numbers without a decoder, such as 1230, are passed through to
// the caller.
TEST(Rtcm3Messages, MessageNumbers) {
  Parser p;
  // Numbers 1 and 2 would read as completed epochs; others are returned.
  EXPECT_EQ(p.feed(frame(plainMessage(1, 4)) + frame(plainMessage(2, 4)) + frame(plainMessage(1230, 4)) +
                   frame(plainMessage(4095, 0))),
            (std::vector<int>{RTCM3_UNKNOWN, RTCM3_UNKNOWN, 1230, 4095}));
  EXPECT_EQ(p.st->messageType, 4095);
  // No epoch was completed, whatever the numbers looked like.
  EXPECT_EQ(p.st->lastEpoch.numSats, 0);
}

TEST(Rtcm3Messages, ObservationTypeTable) {
  Parser p;
  // Called directly, as the table is filled by this function and not by a decoded message.
  HandleHeader(p.st.get());
  ASSERT_EQ(p.st->typeCount, 8);
  const int primary[] = {0, 1, 2, 3, 4, 6, 8, 10};
  // -1 stands for a type without an alternative slot. In the state such a type has altFlag 0 and
  // altSlot 0; since 0 is also a real slot number, only the flag tells whether an alternative
  // exists.
  const int alt[] = {-1, -1, -1, -1, 5, 7, 9, 11};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(p.st->typeSlot[i], primary[i]);
    EXPECT_EQ(p.st->typeFlag[i], 1 << primary[i]);
    EXPECT_EQ(p.st->altFlag[i], alt[i] < 0 ? 0 : 1 << alt[i]);
    EXPECT_EQ(p.st->altSlot[i], alt[i] < 0 ? 0 : alt[i]);
  }
}

TEST(Rtcm3Messages, RandomContentWithValidCrc) {
  // Frames of every decoded number with random content and length: nothing
  // may read or write outside the state, and the results stay in range.
  const int types[] = {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009,
                       1010, 1011, 1012, 1019, 1020, 1033, 1,    2,    0};
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(12345);
  // One parser serves all rounds, so leftovers such as open epochs and partly filled buffers meet
  // the next random message.
  Parser p;
  for (int round = 0; round < 4000; ++round) {
    const int type = types[round % (sizeof(types) / sizeof(types[0]))];
    const int len = static_cast<int>(rng() % (round % 3 == 0 ? 1024 : 80));
    std::string payload(static_cast<size_t>(len), '\0');
    for (char& ch : payload) ch = static_cast<char>(rng() & 0xFF);
    if (len >= 2) {
      // The message number fills the first 12 bits: 1004 is 0x3EC, so the first byte becomes 0x3E
      // and the upper half of the second 0xC. The lower half stays random, as it already belongs
      // to the content.
      payload[0] = static_cast<char>(type >> 4);
      payload[1] = static_cast<char>(((type & 0xF) << 4) | (static_cast<unsigned char>(payload[1]) & 0xF));
    }
    // The chunk size varies from 1 to 300 bytes, so frames are also split at random places.
    for (int r : p.feed(frame(payload), 1 + rng() % 300)) {
      EXPECT_TRUE(r == 1 || r == 2 || r == RTCM3_MALFORMED || r == RTCM3_UNKNOWN || r >= 1000) << r;
    }
    ASSERT_LE(p.st->lastEpoch.numSats, RTCM3_MAXSATS);
    ASSERT_LE(p.st->openEpoch.numSats, RTCM3_MAXSATS);
    ASSERT_LE(p.st->bufferFill, RTCM3_BUFFERSIZE);
    // Strictly less, as the terminating zero needs a place in the array too.
    ASSERT_LT(std::strlen(p.st->antDescriptor), static_cast<size_t>(RTCM3_DESCRIPTORSIZE));
  }
  // Shows that random content really reached the decoders' checks and was not merely skipped as
  // unknown.
  EXPECT_GT(p.st->malformedCount, 0u);
}

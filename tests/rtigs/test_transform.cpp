/*
 * Checks CGPS_Transform field by field with records whose raw integers are chosen by hand.
 * Observation records go through Decode_RTIGS_Obs, which returns the number of entries it put into
 * CMEAS_Rec. Ephemerides take two steps: Decode_RTIGS_Eph stores the raw fields in the satellite's
 * slot of tnavContainer, and TNAV_To_BEPH scales them into a broadcast. The transform keeps state
 * between calls, which the counter test relies on.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "cgps_transform.h"
#include "rtigs_encoder.h"
#include "vyrclock.h"

using rtigsenc::SocBlock;

namespace {

const double kLambda1 = 299792458.0 / 1575.42e6;
const double kLambda2 = 299792458.0 / 1227.6e6;

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

short decodeObs(CGPS_Transform& t, const std::string& rec) {
  rtigs_obs h;
  return t.Decode_RTIGS_Obs(bytes(rec), static_cast<unsigned short>(rec.size()), h);
}

SocBlock block(unsigned prn, unsigned counter = 0) {
  SocBlock b;
  b.prn = prn;
  b.counter = counter;
  b.caRangeMm = 21000000123ull;
  return b;
}

// Fixes "now" for the week resolution.
struct FixedNow {
  explicit FixedNow(const QDate& date) : clock(QDateTime(date, QTime(12, 0), Qt::UTC)) {}
  vyrClock::Fixed clock;
};

}  // namespace

TEST(RtigsTransform, HeaderFieldsAreBigEndian) {
  // The two bytes of each field differ, so a swap shows: 0x0102 is 258 but would read as 513 the
  // other way round.
  const std::string rec = rtigsenc::header(0x1234, 0xABCD, 0x01020304u, 0x0102, 7);
  CGPS_Transform t;
  EXPECT_EQ(t.GetRTIGSHdrRecType(bytes(rec)), 0x1234);
  EXPECT_EQ(t.GetRTIGSHdrStaID(bytes(rec)), 0xABCD);
  EXPECT_EQ(t.GetRTIGSHdrRecBytes(bytes(rec)), 0x0102);
  EXPECT_EQ(t.numMeas, -1);
}

TEST(RtigsTransform, BitExtraction) {
  // Bits count from the top of the first byte. Eight bits from bit 4 take the 5 of 0xA5 and the 0
  // of 0x0F and give 0x50.
  const char b[5] = {char(0xA5), char(0x0F), char(0xF0), char(0x00), char(0x01)};
  EXPECT_EQ(JPL_xtractLongVal(0, 4, b), 0xAu);
  EXPECT_EQ(JPL_xtractLongVal(4, 8, b), 0x50u);
  EXPECT_EQ(JPL_xtractLongVal(8, 32, b), 0x0FF00001u);
  EXPECT_EQ(JPL_xtractLongVal(39, 1, b), 1u);
}

TEST(RtigsTransform, SocBlockValues) {
  // C/A range bits 4-7 = 1, bits 8-39 = 0.
  SocBlock a = block(5);
  a.caRangeMm = 1ull << 32;
  a.caSnr = 45;
  // P2: +1500 mm code, phase -1000 units without extension.
  a.p2CodeMm = 1500;
  a.p2PhaseNegative = true;
  a.p2PhaseUnits = 1000;
  a.p2Snr = 38;
  // P1: -250 mm code, phase +7 units with extension.
  a.p1CodeNegative = true;
  a.p1CodeMm = 250;
  a.p1Extension = true;
  a.p1PhaseUnits = 7;
  a.p1Snr = 40;
  SocBlock b = a;  // the same P2 block with its extension bit
  b.prn = 6;
  b.p2Extension = true;

  CGPS_Transform t;
  ASSERT_EQ(decodeObs(t, rtigsenc::obsRecord(1000000000u, {a, b})), 2);
  const CMEAS& m = t.CMEAS_Rec[0];
  const double ca = 4294967.296;
  EXPECT_DOUBLE_EQ(m.caRange, ca);
  EXPECT_DOUBLE_EQ(m.p2Range, ca + 1.5);
  EXPECT_DOUBLE_EQ(m.p1Range, ca - 0.25);
  // The phase is the C/A range less the ionospheric part of P2 - C/A, plus the sent difference:
  // 4.0915 * 1.5 is 6.137 m, and 1000 units of 0.00002 m are 0.02 m, negative here. L1 uses the
  // factor 3.0915, and its extension raises 7 units to 41.94316 m.
  EXPECT_NEAR(m.l2Phase * kLambda2, ca - 4.09145556032632 * 1.5 - 0.02, 1e-8);
  EXPECT_NEAR(m.l1Phase * kLambda1, ca - 3.0914555603263203 * 1.5 + (7 * 0.00002 + 41.94302), 1e-8);
  EXPECT_EQ(m.l1PhaseP1, m.l1Phase);
  EXPECT_EQ(m.l2PhaseP2, m.l2Phase);
  EXPECT_EQ(m.p2RangeP2, m.p2Range);
  EXPECT_EQ(m.caSNR, 45.0f);
  EXPECT_EQ(m.p2SNR, 38.0f);
  EXPECT_EQ(m.p1SNR, 40.0f);
  EXPECT_EQ(m.GPSTime, 1000000000u);
  EXPECT_EQ(m.measNum, 1);
  EXPECT_EQ(m.prn, 5);
  EXPECT_EQ(m.numObsSets, 1);
  // The extension enlarges the magnitude before the sign is applied, which gives -41.96302 m.
  EXPECT_NEAR(t.CMEAS_Rec[1].l2Phase * kLambda2, ca - 4.09145556032632 * 1.5 - (0.02 + 41.94302), 1e-8);
  EXPECT_EQ(t.CMEAS_Rec[1].measNum, 2);
}

TEST(RtigsTransform, CounterChangeFlag) {
  // The last counter is remembered per satellite, starting from 0, so both records must go through
  // one object. PRN 3 sends 7 twice and is flagged the first time; PRN 4 goes from 0 to 1 and is
  // flagged the second time.
  CGPS_Transform t;
  ASSERT_EQ(decodeObs(t, rtigsenc::obsRecord(100u, {block(3, 7), block(4, 0)})), 2);
  EXPECT_EQ(t.CMEAS_Rec[0].flags, 4 + 0x20);  // first counter seen is not 0
  EXPECT_EQ(t.CMEAS_Rec[1].flags, 4);
  ASSERT_EQ(decodeObs(t, rtigsenc::obsRecord(101u, {block(3, 7), block(4, 1)})), 2);
  EXPECT_EQ(t.CMEAS_Rec[0].flags, 4);
  EXPECT_EQ(t.CMEAS_Rec[1].flags, 4 + 0x20);
}

TEST(RtigsTransform, RefusedRecordsAndBlocks) {
  CGPS_Transform t;
  std::vector<SocBlock> thirteen;
  for (unsigned i = 1; i <= 13; ++i) thirteen.push_back(block(i));
  EXPECT_EQ(decodeObs(t, rtigsenc::obsRecord(1u, thirteen)), -1);
  std::vector<SocBlock> twelve(thirteen.begin(), thirteen.end() - 1);
  EXPECT_EQ(decodeObs(t, rtigsenc::obsRecord(1u, twelve)), 12);

  std::string wrongType = rtigsenc::obsRecord(1u, {block(1)});
  wrongType[1] = char(201);
  EXPECT_EQ(decodeObs(t, wrongType), -1);

  // A bad PRN ends the record; the blocks before it count.
  EXPECT_EQ(decodeObs(t, rtigsenc::obsRecord(1u, {block(1), block(33), block(2)})), 1);
  // Here 0 is the count of blocks ahead of the bad one, unlike the -1 of a refused record.
  EXPECT_EQ(decodeObs(t, rtigsenc::obsRecord(1u, {block(0), block(2)})), 0);

  // A block without C/A data gives no entry and the next block still counts.
  SocBlock noCA = block(7);
  noCA.caPresent = false;
  ASSERT_EQ(decodeObs(t, rtigsenc::obsRecord(1u, {noCA, block(8)})), 1);
  EXPECT_EQ(t.CMEAS_Rec[0].prn, 8);

  // Blocks beyond the given length are never read.
  const std::string three = rtigsenc::obsRecord(1u, {block(1), block(2), block(3)});
  rtigs_obs h;
  // 12 + 42 + 20 = 74 bytes, one short of the end of the third block, so two count. The 11 bytes
  // below do not even hold a header.
  EXPECT_EQ(t.Decode_RTIGS_Obs(bytes(three), 12 + 21 * 2 + 20, h), 2);
  EXPECT_EQ(t.Decode_RTIGS_Obs(bytes(three), 11, h), -1);
}

namespace {

// Signs are mixed, and ecc, sqrtA and i0 have their top bit set, so a wrong sign extension shows.
// Starting from raw integers avoids any rounding allowance.
rtigsenc::RawEph sampleRaw() {
  rtigsenc::RawEph r;
  r.week10 = 400;
  r.codeOnL2 = 1;
  r.ura = 15;
  r.health6 = 0x21;  // only the top bit survives
  r.iodc = 0x2A7;
  r.l2pFlag = 1;
  r.tgd = -11;
  r.toc16 = 16200;  // 259200 s
  r.af2 = -3;
  r.af1 = -1234;
  r.af0 = -1000000;
  r.iode = 0xA7;
  r.crs = -1500;
  r.deltaN = 14000;
  r.m0 = -1200000000;
  r.cuc = -2000;
  r.ecc = 0x9F000000u;  // above 2^31: unsigned
  r.cus = 3000;
  r.sqrtA = 0xA1000000u;
  r.toe16 = 16200;
  r.cic = 100;
  r.omega0 = 2000000000;
  r.cis = -100;
  r.i0 = 0xA0000000u;  // top bit set: taken as unsigned
  r.crc = 7000;
  r.omega = -2100000000;
  r.omegaDot = -8000000;
  r.idot = -8000;
  return r;
}

// A PRN outside 1 to 32 returns the zeroed result instead of indexing outside tnavContainer.
// EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
broadcast unpack(CGPS_Transform& t, const std::string& rec) {
  rtigs_ephemeris h;
  short prn = 0;
  broadcast b{};
  EXPECT_EQ(t.Decode_RTIGS_Eph(bytes(rec), static_cast<unsigned short>(rec.size()), h, prn), 1);
  if (prn < 1 || prn > 32) return b;
  EXPECT_EQ(t.TNAV_To_BEPH(&t.tnavContainer[prn - 1], &b), 1);
  return b;
}

}  // namespace

TEST(RtigsTransform, EphemerisFields) {
  FixedNow now(QDate(2008, 3, 1));  // GPS week 1468
  CGPS_Transform t;
  const rtigsenc::EphScales s;
  const rtigsenc::RawEph r = sampleRaw();
  const broadcast b = unpack(t, rtigsenc::ephRecord(1000000018u, 17, r));
  EXPECT_EQ(b.prn, 17);
  // Ten bits of 400 may mean 400, 1424 or 2448; 1424 is nearest to week 1468.
  EXPECT_EQ(b.week, 1424);
  EXPECT_EQ(b.transmitTime, 1000000000.0);
  EXPECT_EQ(b.codeOnL2, 1);
  EXPECT_EQ(b.uraIndex, 15);
  EXPECT_EQ(b.health, 1);
  EXPECT_EQ(b.iodc, 0x2A7);
  EXPECT_EQ(b.iode, 0xA7);
  EXPECT_EQ(b.l2PDataFlag, 1);
  EXPECT_EQ(b.toc, 259200);
  EXPECT_EQ(b.toe, 259200);
  EXPECT_DOUBLE_EQ(b.tgd, -11 * s.tgd);
  EXPECT_DOUBLE_EQ(b.af2, -3 * s.af2);
  EXPECT_DOUBLE_EQ(b.af1, -1234 * s.af1);
  EXPECT_DOUBLE_EQ(b.af0, -1000000 * s.af0);
  EXPECT_DOUBLE_EQ(b.crs, -1500 * s.crs);
  EXPECT_DOUBLE_EQ(b.deltaN, 14000 * s.deltaN);
  EXPECT_DOUBLE_EQ(b.m0, -1200000000 * s.m0);
  EXPECT_DOUBLE_EQ(b.cuc, -2000 * s.cuc);
  EXPECT_DOUBLE_EQ(b.ecc, 0x9F000000u * s.ecc);
  EXPECT_DOUBLE_EQ(b.cus, 3000 * s.cus);
  EXPECT_DOUBLE_EQ(b.sqrtA, 0xA1000000u * s.sqrtA);
  EXPECT_DOUBLE_EQ(b.cic, 100 * s.cic);
  EXPECT_DOUBLE_EQ(b.omega0, 2000000000 * s.omega0);
  EXPECT_DOUBLE_EQ(b.cis, -100 * s.cis);
  EXPECT_DOUBLE_EQ(b.i0, 0xA0000000u * s.i0);
  EXPECT_DOUBLE_EQ(b.crc, 7000 * s.crc);
  EXPECT_DOUBLE_EQ(b.argPerigee, -2100000000 * s.omega);
  EXPECT_DOUBLE_EQ(b.omegaDot, -8000000 * s.omegaDot);
  EXPECT_DOUBLE_EQ(b.iDot, -8000 * s.idot);
}

TEST(RtigsTransform, WeeksNearTheCurrentTime) {
  // 2026-12-21 lies in week 2450, so 400 becomes 2448, and 378 becomes 2426 although that record
  // is from week 2432. In the last case 402 gives 2450, but sending at second 600000 and toe at
  // 100 * 16 = 1600 are more than half a week apart, so toe belongs to 2451.
  struct Case {
    QDate now;
    unsigned week10;
    uint32_t recordTime;
    unsigned toe16;
    int week;
  } cases[] = {
      {QDate(2008, 3, 1), 400, 1000000018u, 16200, 1424},
      {QDate(2026, 12, 21), 400, 1000000018u, 16200, 2448},  // past the old 970..1993 window
      {QDate(2026, 12, 21), 378, 2432u * 604800 + 100, 16200, 2426},
      // Sent late in the week with toe early in the next: the week of toe.
      {QDate(2026, 12, 21), 402, 2450u * 604800 + 600018, 100, 2451},
  };
  for (const Case& c : cases) {
    FixedNow now(c.now);
    rtigsenc::RawEph r = sampleRaw();
    r.week10 = c.week10;
    r.toe16 = c.toe16;
    CGPS_Transform t;
    EXPECT_EQ(unpack(t, rtigsenc::ephRecord(c.recordTime, 3, r)).week, c.week) << c.week10;
  }
}

TEST(RtigsTransform, EphemerisRefusals) {
  CGPS_Transform t;
  rtigs_ephemeris h;
  // A refused record must leave prn untouched; -5 is no valid PRN, so a write would show.
  short prn = -5;
  for (unsigned badPrn : {0u, 33u, 255u}) {
    const std::string rec = rtigsenc::ephRecord(1u, badPrn, sampleRaw());
    EXPECT_EQ(t.Decode_RTIGS_Eph(bytes(rec), 84, h, prn), -1) << badPrn;
  }
  const std::string rec = rtigsenc::ephRecord(1u, 32, sampleRaw());
  EXPECT_EQ(t.Decode_RTIGS_Eph(bytes(rec), 83, h, prn), -1);  // shorter than its subframes
  EXPECT_EQ(prn, -5);
  EXPECT_EQ(t.Decode_RTIGS_Eph(bytes(rec), 84, h, prn), 1);
  EXPECT_EQ(prn, 32);
  // Slot 31 belongs to PRN 32. Only the PRN of this copy is spoiled, so the refusal must come from
  // that field.
  reducedbeph bad = t.tnavContainer[31];
  bad.prn = 0;
  broadcast b;
  EXPECT_EQ(t.TNAV_To_BEPH(&bad, &b), -1);
}

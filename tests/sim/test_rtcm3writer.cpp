/*
 * Checks the RTCM 3 encoder bit by bit. Encoded messages are cut into frames and read back with
 * the tests' own BitReader, so an error in the writer is not hidden by the same error in a reader.
 * One message is also compared with a recorded frame, and the limits of field widths and frame
 * length are tried at their edges.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <cmath>

#include "rtcm3writer.h"
#include "simtest.h"
#include "testsupport.h"

using namespace vyrsim;

namespace {

// A file that cannot be opened gives an empty array, which the caller's check for a recorded frame
// then reports.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// The 1005 example of the RTCM 3 standard, as recorded: the same fields must
// give the same frame, byte for byte (layout, rounding and CRC).
TEST(SimRtcm3Writer, StationMessageMatchesTheStandardsExample) {
  VYR_REQUIRE_DATA(path, "rtcm3/gpsd_rtcm3_std_1029_1005.rtcm3");
  const QByteArray data = readFile(path);
  QByteArray recorded;
  // Rebuilds header and payload to find the frame's place in the file. The upper length byte can
  // be 0 because a 1005 payload is only 19 bytes long.
  for (const simtest::Frame& f : simtest::frames(data)) {
    if (f.type == 1005)
      recorded =
          QByteArray::fromStdString(std::string(1, '\xD3') + char(0) + char(f.payload.size()) + f.payload);
  }
  ASSERT_FALSE(recorded.isEmpty());
  StationPosition p;
  p.stationId = 2003;
  p.x = 1114104.5999;
  p.y = -4850729.7108;
  p.z = 3975521.4643;
  p.gps = true;
  p.glonass = false;
  const QByteArray mine = QByteArray::fromStdString(encodeStation(p, false));
  // The search pattern lacks the CRC; taking mine.size() bytes from the file brings the recorded
  // one into the comparison.
  EXPECT_EQ(mine.toHex(), data.mid(data.indexOf(recorded), mine.size()).toHex());
}

TEST(SimRtcm3Writer, BitFieldsCrossByteBoundariesInAllThreeForms) {
  BitWriter w;
  w.put(0x5, 3);
  w.putSigned(-3, 7);
  w.putSignMagnitude(-3, 7);
  w.putSignMagnitude(5, 5);
  // Starts at bit 22, inside a byte, and spans several bytes.
  w.put(0x123456789ULL, 38);
  w.putSigned(-1, 38);
  EXPECT_EQ(w.bitCount(), 3 + 7 + 7 + 5 + 38 + 38);
  simtest::BitReader r(w.bytes());
  EXPECT_EQ(r.u(3), 5u);
  EXPECT_EQ(r.s(7), -3);
  // As two's complement, -3 in 7 bits would be 0x7D instead.
  EXPECT_EQ(r.u(7), 0x43u);  // sign bit, then magnitude 3
  EXPECT_EQ(r.u(5), 5u);
  EXPECT_EQ(r.u(38), 0x123456789ULL);
  EXPECT_EQ(r.s(38), -1);
  EXPECT_EQ(w.bytes().size(), size_t((98 + 7) / 8));
}

TEST(SimRtcm3Writer, LockTimeIndicatorFollowsTheStandardsTable) {
  // The pairs sit on both sides of each change of step width. From 24 s a step is 2 s wide, so 71
  // gives (71 + 24) / 2 = 47; from 72 s it is 4 s, so 167 gives (167 + 120) / 4 = 71. Negative
  // times count as 0.
  const int cases[][2] = {{-5, 0},    {0, 0},     {23, 23},   {24, 24},   {71, 47},
                          {72, 48},   {167, 71},  {168, 72},  {359, 95},  {360, 96},
                          {743, 119}, {744, 120}, {936, 126}, {937, 127}, {100000, 127}};
  for (const auto& c : cases) EXPECT_EQ(lockTimeIndicator(c[0]), c[1]) << c[0] << " s";
}

// One GPS satellite read back field by field: the ambiguity and the
// remainder rebuild the pseudorange, the phases are relative to it.
TEST(SimRtcm3Writer, GpsObservationFields) {
  ObsSat s;
  s.sat = 17;
  s.c1 = 22345678.123;
  // Phases are in cycles: a distance divided by the wavelength. This one lies 1.2345 m above the
  // code.
  s.l1 = (s.c1 + 1.2345) / (kLightSpeed / kGpsL1);
  s.p2 = s.c1 + 3.21;
  s.l2 = (s.c1 - 2.5) / (kLightSpeed / kGpsL2);
  s.cnr1 = 45.3;
  s.cnr2 = 39.0;
  s.lock1 = 100;
  s.lock2 = 20;
  ObsSat far = s;  // a phase beyond the 20-bit field and no L2 code
  far.sat = 3;
  // 300 m are 600000 steps of 0.5 mm, more than the 524287 a signed 20-bit field can hold.
  far.l1 = (s.c1 + 300.0) / (kLightSpeed / kGpsL1);
  far.p2 = 0;
  ObsSat none = s;  // no code: not sent at all
  none.c1 = 0;
  const std::string f = encode1004(1234, 345600000u, true, {s, none, far});
  const std::vector<simtest::Frame> fs = simtest::frames(QByteArray::fromStdString(f));
  ASSERT_EQ(fs.size(), 1u);
  simtest::BitReader r(fs[0].payload);
  EXPECT_EQ(r.u(12), 1004u);
  EXPECT_EQ(r.u(12), 1234u);
  EXPECT_EQ(r.u(30), 345600000u);
  EXPECT_EQ(r.u(1), 1u);
  // Three satellites went in, but the one without code is not counted either.
  ASSERT_EQ(r.u(5), 2u);
  r.u(4);
  EXPECT_EQ(r.u(6), 17u);
  EXPECT_EQ(r.u(1), 0u);
  const double pr = double(r.u(24)) * 0.02;
  const double phase = double(r.s(20)) * 0.0005;
  EXPECT_EQ(r.u(7), uint64_t(lockTimeIndicator(100)));
  const double amb = double(r.u(8));
  // Here the ambiguity is 74, leaving 161036.231 m, which is sent as 161036.24 in steps of 0.02 m.
  EXPECT_NEAR(amb * kGpsAmbiguityUnit + pr, s.c1, 0.01);
  // The phase is relative to the rounded pseudorange, so its rounding error has to be added back.
  EXPECT_NEAR(phase, 1.2345 + (s.c1 - (amb * kGpsAmbiguityUnit + pr)), 0.00026);
  EXPECT_EQ(r.u(8), uint64_t(std::lround(45.3 / 0.25)));
  EXPECT_EQ(r.u(2), 1u);
  EXPECT_NEAR(double(r.s(14)) * 0.02, 3.21, 0.011);
  EXPECT_NEAR(double(r.s(20)) * 0.0005, -2.5, 0.011);
  EXPECT_EQ(r.u(7), 20u);
  EXPECT_EQ(r.u(8), 156u);
  EXPECT_EQ(r.u(6), 3u);
  r.u(1 + 24);
  EXPECT_EQ(r.s(20), -524288);  // "no phase" rather than a wrapped value
  // Skips lock time, ambiguity, signal strength and the L2 code type.
  r.u(7 + 8 + 8 + 2);
  EXPECT_EQ(r.s(14), -8192);  // no L2 code
  // Makes sure the fields read above lay inside the payload.
  EXPECT_LE(r.position(), fs[0].payload.size() * 8);
}

TEST(SimRtcm3Writer, ObservationMessagesStayWithinOneFrame) {
  std::vector<ObsSat> many(40);
  for (size_t i = 0; i < many.size(); ++i) {
    many[i].sat = int(i % 24) + 1;
    many[i].channel = int(i % 14) - 7;
    many[i].c1 = 2.2e7 + double(i) * 1000.0;
    many[i].l1 = many[i].c1 / 0.19;
    many[i].p2 = many[i].c1;
    many[i].l2 = many[i].c1 / 0.24;
  }
  for (const std::string& f : {encode1004(1, 0, false, many), encode1012(1, 0, false, many)}) {
    const std::vector<simtest::Frame> fs = simtest::frames(QByteArray::fromStdString(f));
    ASSERT_EQ(fs.size(), 1u);
    simtest::BitReader r(fs[0].payload);
    r.u(12 + 12 + (fs[0].type == 1004 ? 30 : 27) + 1);
    // The satellite count has 5 bits, so only 31 of the 40 can be announced.
    EXPECT_EQ(r.u(5), 31u) << fs[0].type;
  }
  EXPECT_TRUE(frame(std::string(1024, 'x')).empty());
  // The length field has 10 bits, so 1023 is the longest payload; 3 header and 3 CRC bytes make it
  // 1029.
  EXPECT_EQ(frame(std::string(1023, 'x')).size(), 1029u);
}

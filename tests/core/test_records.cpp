/*
 * Pins the byte image that writeImage makes of a t_obsInternal record, and the L2 code number that
 * gpsCodeOnL2 takes from an ephemeris. One test compares a nearly untouched record with a 136-byte
 * pattern; another gives the fields known values and looks for each at a literal offset. A field
 * that moves or changes size therefore fails here.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "gpsdecoder.h"
#include "testsupport.h"

namespace {


class FakeDecoder : public GPSDecoder {
 public:
  int Decode(char*, int) override { return 0; }
};

}  // namespace

TEST(ObsRecord, DefaultImage) {
  t_obsInternal obs;
  obs.satSys = 'G';
  char img[t_obsInternal::imageSize];
  obs.writeImage(img);
  char expected[136] = {};
  expected[25] = 'G';
  // Four 0xFF bytes read as the int -1, the default of the two slip counters and two lock times;
  // zero is left free as a real count.
  for (int off : {96, 100, 104, 108}) std::memset(expected + off, 0xFF, 4);
  EXPECT_EQ(0, std::memcmp(img, expected, 136));
  EXPECT_EQ(t_obsInternal().satSys, ' ');
}

TEST(ObsRecord, EveryFieldAtItsOffset) {
  t_obsInternal r;
  r.flags = 0x01020304;
  std::strcpy(r.StatID, "ABCDEFGHIJKLMNOPQRST");  // 20 characters
  r.satSys = 'R';
  r.satNum = 23;
  r.slot = -2;
  r.GPSWeek = 2398;
  r.GPSWeeks = 345600.125;
  r.C1 = 20000000.25;
  r.C2 = 20000001.5;
  r.P1 = 20000002.75;
  r.P2 = 20000003.0;
  r.L1 = 105000000.125;
  r.L2 = 82000000.5;
  r.slip_cnt_L1 = 7;
  r.slip_cnt_L2 = 8;
  r.lock_timei_L1 = 9;
  r.lock_timei_L2 = 10;
  r.S1 = 45.5;
  r.S2 = 38.25;
  r.SNR1 = 7;
  r.SNR2 = 6;
  char img[136];
  r.writeImage(img);

  EXPECT_EQ(vyrtest::imageInt(img + 0), 0x01020304);
  EXPECT_EQ(std::string(img + 4, 20), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(img[24], 0);
  EXPECT_EQ(img[25], 'R');
  // Bytes 26 and 27 are padding that brings the next int to offset 28, a multiple of four.
  EXPECT_EQ(img[26], 0);
  EXPECT_EQ(img[27], 0);
  const struct {
    int offset;
    int value;
  } ints[] = {{28, 23}, {32, -2}, {36, 2398}, {96, 7}, {100, 8}, {104, 9}, {108, 10}, {128, 7}, {132, 6}};
  for (const auto& f : ints) EXPECT_EQ(vyrtest::imageInt(img + f.offset), f.value) << "offset " << f.offset;
  const struct {
    int offset;
    double value;
  } reals[] = {{40, 345600.125},   {48, 20000000.25}, {56, 20000001.5}, {64, 20000002.75}, {72, 20000003.0},
               {80, 105000000.125}, {88, 82000000.5}, {112, 45.5},      {120, 38.25}};
  for (const auto& f : reals) EXPECT_EQ(vyrtest::imageDouble(img + f.offset), f.value) << "offset " << f.offset;
}

// The two code bits of the flags make one 2-bit value; the L2 P data flag
// beside them is not part of it.
TEST(EphemerisRecords, CodeOnL2FromTheFlagBits) {
  gpsephemeris e = {};
  e.flagBits = 0x6;
  EXPECT_EQ(gpsCodeOnL2(e), 3);
  // 0x5 is binary 101: shifted right by one and cut to two bits it gives 2, while 0x6 (110) gives
  // 3.
  e.flagBits = 0x5;
  EXPECT_EQ(gpsCodeOnL2(e), 2);
}

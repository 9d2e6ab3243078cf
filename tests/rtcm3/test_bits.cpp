// The one RTCM 3 bit reader, against fields written by the tests' own bit
// writer: every width at every bit offset, so that the eight-byte load and
// the bytewise way at the end of a payload both give each field.

#include <gtest/gtest.h>

#include "bits.h"
#include "rtcm3frame.h"

namespace {

const unsigned char* bytesOf(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A value of n bits with both ends set, so that a lost or shifted bit shows.
uint64_t pattern(int n) {
  const uint64_t all = (uint64_t(1) << n) - 1;
  return (0xA5C3F00F5A3CC3A5ULL & all) | (uint64_t(1) << (n - 1)) | 1u;
}

}  // namespace

TEST(Rtcm3Bits, EveryWidthAtEveryOffset) {
  for (int n = 1; n <= 57; ++n) {
    for (int offset = 0; offset < 8; ++offset) {
      for (int tail : {0, 3, 80}) {  // field at the very end, near it, well inside
        rtcm3frame::BitWriter w;
        w.u(0, offset).u(pattern(n), n).s(-2, 9).sm(-5, 6);
        for (int k = 0; k < tail; ++k) w.u(0, 1);
        const std::string p = w.payload();
        RTCM3BitReader r(bytesOf(p), p.size());
        r.skip(offset);
        EXPECT_EQ(r.u(n), pattern(n)) << n << " bits at " << offset << ", tail " << tail;
        EXPECT_EQ(r.s(9), -2) << n << " " << offset;
        EXPECT_EQ(r.sm(6), -5) << n << " " << offset;
        EXPECT_EQ(r.position(), offset + n + 15);
        EXPECT_FALSE(r.overrun());
        // The same field read by position.
        EXPECT_EQ(RTCM3BitReader(bytesOf(p), p.size(), offset).u(n), pattern(n)) << n << " " << offset;
      }
    }
  }
}

TEST(Rtcm3Bits, SignedForms) {
  struct Case {
    int bits;
    int64_t value;
  } cases[] = {{1, 0}, {2, -2}, {2, 1}, {14, -8192}, {20, -524288}, {20, 524287}, {38, -1}, {38, -(int64_t(1) << 37)}};
  for (const Case& c : cases) {
    rtcm3frame::BitWriter w;
    w.s(c.value, c.bits);
    if (c.bits > 1) w.sm(c.value < 0 ? c.value + 1 : c.value, c.bits);
    const std::string p = w.payload();
    RTCM3BitReader r(bytesOf(p), p.size());
    EXPECT_EQ(r.s(c.bits), c.value) << c.bits;
    if (c.bits > 1) {
      EXPECT_EQ(r.sm(c.bits), c.value < 0 ? c.value + 1 : c.value) << c.bits;
    }
  }
}

// Nothing outside the payload is read: bits beyond it are zeros, and the
// reader says that it went past the end.
TEST(Rtcm3Bits, BeyondThePayloadReadsZerosAndTells) {
  const std::string p("\xFF\xFF\xFF", 3);
  // The buffer goes on with ones: none of them may show up.
  const std::string buffer = p + std::string(16, '\xFF');
  RTCM3BitReader r(bytesOf(buffer), p.size());
  EXPECT_EQ(r.u(20), 0xFFFFFu);
  EXPECT_FALSE(r.overrun());
  EXPECT_EQ(r.remainingBits(), 4);
  EXPECT_EQ(r.u(8), 0xF0u);
  EXPECT_TRUE(r.overrun());
  EXPECT_EQ(r.u(30), 0u);
  r.skip(1000);
  EXPECT_EQ(r.u(57), 0u);

  RTCM3BitReader empty(bytesOf(buffer), 0);
  EXPECT_EQ(empty.u(12), 0u);
  EXPECT_TRUE(empty.overrun());

  RTCM3BitReader exact(bytesOf(buffer), p.size());
  exact.skip(24);
  EXPECT_FALSE(exact.overrun());  // at the end is not past it
  exact.skip(1);
  EXPECT_TRUE(exact.overrun());
}

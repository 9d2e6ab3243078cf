// The one CRC-24Q of the RTCM 3 code, against the tests' own bitwise CRC.

#include <gtest/gtest.h>

#include "crc24q.h"
#include "rtcm3frame.h"

namespace {

unsigned int crcOf(const std::string& s) { return RTCM3Crc24(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

bool matches(const std::string& frame) {
  return RTCM3CrcMatches(reinterpret_cast<const unsigned char*>(frame.data()), frame.size() - 6);
}

}  // namespace

TEST(Rtcm3Crc, CheckValues) {
  struct Case {
    std::string data;
    unsigned int crc;
  } cases[] = {
      {"", 0x000000},
      {"123456789", 0xCDE703},                     // the check value of CRC-24Q
      {std::string("\xD3\x00\x00", 3), 0x47EA4B},  // the empty frame
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crcOf(c.data), c.crc) << c.data;
    EXPECT_EQ(rtcm3frame::crc24q(c.data), c.crc) << c.data;
  }
  // Table and bitwise forms agree on every length and content.
  std::string s;
  for (int i = 0; i < 300; ++i) {
    s.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    ASSERT_EQ(crcOf(s), rtcm3frame::crc24q(s)) << i;
  }
}

// The check of a whole frame: every byte of header, payload and CRC counts.
TEST(Rtcm3Crc, FrameCheckCoversHeaderPayloadAndCrc) {
  for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(100), size_t(1023)}) {
    std::string payload;
    for (size_t i = 0; i < n; ++i) payload.push_back(static_cast<char>((i * 13 + 5) & 0xFF));
    const std::string f = rtcm3frame::frame(payload);
    ASSERT_EQ(f.size(), n + 6);
    EXPECT_TRUE(matches(f)) << n;
    for (size_t byte = 0; byte < f.size(); byte += (f.size() > 40 ? 97 : 1)) {
      std::string bad = f;
      bad[byte] = static_cast<char>(bad[byte] ^ 0x10);
      EXPECT_FALSE(matches(bad)) << n << " byte " << byte;
    }
  }
}

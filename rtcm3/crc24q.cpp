#include "crc24q.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0x1864CFBu;

// table[0] is the usual table of one byte; table[1] and table[2] give the
// effect of a byte that one and two more bytes follow. Three bytes shift
// the whole 24-bit register out, so three bytes take three independent
// lookups instead of three dependent ones.
using Tables = std::array<std::array<uint32_t, 256>, 3>;

constexpr Tables makeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 16;
    for (int b = 0; b < 8; ++b) {
      r <<= 1;
      if (r & 0x1000000u) r ^= kPolynomial;
    }
    t[0][i] = r & 0xFFFFFFu;
  }
  for (size_t k = 1; k < 3; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t r = t[k - 1][i];
      t[k][i] = ((r << 8) & 0xFFFFFFu) ^ t[0][r >> 16];
    }
  }
  return t;
}

constexpr Tables kTables = makeTables();

}  // namespace

uint32_t RTCM3Crc24(const unsigned char* data, size_t length) {
  const auto& t = kTables;
  uint32_t crc = 0;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t x = crc ^ (uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2]);
    crc = t[2][x >> 16] ^ t[1][(x >> 8) & 0xFFu] ^ t[0][x & 0xFFu];
  }
  for (; i < length; ++i) crc = ((crc << 8) & 0xFFFFFFu) ^ t[0][((crc >> 16) ^ data[i]) & 0xFFu];
  return crc;
}

bool RTCM3CrcMatches(const unsigned char* frame, size_t payloadLength) {
  const unsigned char* c = frame + payloadLength + 3;
  const uint32_t sent = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
  return sent == RTCM3Crc24(frame, payloadLength + 3);
}

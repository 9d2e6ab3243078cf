#ifndef VYR_TEST_RTCM3FRAME_H
#define VYR_TEST_RTCM3FRAME_H

// RTCM 3 framing for the tests, written without any of the program's code: a
// bit writer, a bitwise CRC-24Q (independent of the decoder's table) and the
// frame around a payload. Standard C++ only, so that any test, also one of
// the whole program, can include it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtcm3frame {

class BitWriter {
 public:
  BitWriter& u(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1u);
    return *this;
  }
  BitWriter& s(int64_t v, int n) {
    return u(static_cast<uint64_t>(v) & ((n == 64) ? ~0ULL : ((1ULL << n) - 1)), n);
  }
  // Sign bit, then the magnitude in n - 1 bits.
  BitWriter& sm(int64_t v, int n) {
    u(v < 0 ? 1 : 0, 1);
    return u(static_cast<uint64_t>(v < 0 ? -v : v), n - 1);
  }
  BitWriter& bytes(const std::string& b) {
    for (unsigned char c : b) u(c, 8);
    return *this;
  }
  int bitCount() const { return nbits; }
  // The payload, padded with zero bits to whole bytes.
  std::string payload() const { return std::string(buf.begin(), buf.end()); }

 private:
  void bit(uint64_t b) {
    if (nbits % 8 == 0) buf.push_back(0);
    if (b) buf.back() = static_cast<char>(static_cast<unsigned char>(buf.back()) | (0x80u >> (nbits % 8)));
    ++nbits;
  }
  std::vector<char> buf;
  int nbits = 0;
};

// CRC-24Q bit by bit as the standard describes it (polynomial 0x1864CFB,
// initial value 0).
inline uint32_t crc24q(const unsigned char* data, size_t length) {
  uint32_t crc = 0;
  for (size_t k = 0; k < length; ++k) {
    crc ^= static_cast<uint32_t>(data[k]) << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      if (crc & 0x1000000u) crc ^= 0x1864CFBu;
    }
  }
  return crc & 0xFFFFFFu;
}

inline uint32_t crc24q(const std::string& data) {
  return crc24q(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

// 0xD3, six zero bits, the 10-bit payload length, the payload, the CRC.
inline std::string frame(const std::string& payload) {
  std::string f;
  f.push_back(static_cast<char>(0xD3));
  f.push_back(static_cast<char>((payload.size() >> 8) & 0x03));
  f.push_back(static_cast<char>(payload.size() & 0xFF));
  f += payload;
  const uint32_t crc = crc24q(f);
  f.push_back(static_cast<char>((crc >> 16) & 0xFF));
  f.push_back(static_cast<char>((crc >> 8) & 0xFF));
  f.push_back(static_cast<char>(crc & 0xFF));
  return f;
}

}  // namespace rtcm3frame

#endif

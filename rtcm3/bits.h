#ifndef VYR_RTCM3_BITS_H
#define VYR_RTCM3_BITS_H

// The one reader of RTCM 3 bit fields: big-endian, most significant bit
// first, fields back to back without alignment, as every message of the
// standard lays them out. The observation decoder, the correction decoder
// and the simulator read through it.
//
// The reader never touches a byte outside the payload it was given: bits
// beyond it read as zeros, and overrun() tells that a read or skip went past
// the end. The decoders check a message's length before they read it, so
// the zeros never decide a value; where a decoder checks afterwards, it asks
// overrun().

#include <cstddef>
#include <cstdint>
#include <cstring>

class RTCM3BitReader {
 public:
  // `bytes` bytes at `payload`; reading starts at bit `firstBit`.
  RTCM3BitReader(const unsigned char* payload, size_t bytes, int firstBit = 0)
      : data(payload), byteCount(static_cast<int>(bytes)), bitCount(8 * static_cast<int>(bytes)), pos(firstBit) {}

  // Unsigned field of n bits, 1 to 57. Where eight whole bytes lie inside
  // the payload, one big-endian load holds the field; only the last bytes of
  // a payload take the bytewise way.
  uint64_t u(int n) {
    const int byte = pos >> 3;
    if (byte + 8 <= byteCount) {
      uint64_t w;
      std::memcpy(&w, data + byte, sizeof(w));
      w = __builtin_bswap64(w);
      const uint64_t v = (w << (pos & 7)) >> (64 - n);
      pos += n;
      return v;
    }
    return slow(n);
  }
  // Two's complement.
  int64_t s(int n) {
    const uint64_t v = u(n);
    const uint64_t sign = uint64_t(1) << (n - 1);
    return v & sign ? static_cast<int64_t>(v) - static_cast<int64_t>(sign << 1) : static_cast<int64_t>(v);
  }
  // Sign bit (1 = negative), then the magnitude in n - 1 bits.
  int64_t sm(int n) {
    const bool negative = u(1) != 0;
    const int64_t m = static_cast<int64_t>(u(n - 1));
    return negative ? -m : m;
  }
  void skip(int n) { pos += n; }

  int position() const { return pos; }
  int remainingBits() const { return bitCount - pos; }
  bool overrun() const { return pos > bitCount; }

 private:
  uint64_t slow(int n) {
    uint64_t v = 0;
    while (n > 0) {
      const int byte = pos >> 3;
      const int off = pos & 7;
      const int take = (8 - off) < n ? (8 - off) : n;
      const unsigned int b = pos >= 0 && pos < bitCount ? data[byte] : 0u;
      v = (v << take) | ((b >> (8 - off - take)) & ((1u << take) - 1u));
      pos += take;
      n -= take;
    }
    return v;
  }

  const unsigned char* data;
  int byteCount;
  int bitCount;
  int pos;
};

#endif

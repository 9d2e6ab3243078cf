#ifndef VYR_CRC24Q_H
#define VYR_CRC24Q_H

// CRC-24Q, the checksum that closes every RTCM 3 frame. The one copy: the
// frame reader, the correction decoder and encoder and the simulator all
// call it.
//
// Generator polynomial
//   x^24 + x^23 + x^18 + x^17 + x^14 + x^11 + x^10 + x^7 + x^6 + x^5 + x^4 + x^3 + x + 1,
// written 0x1864CFB with its x^24 term; the register starts at 0, bits go
// in most significant first, nothing is reflected or inverted at the end.
// The checksum of the nine bytes "123456789" is 0xCDE703. A frame is
// preamble 0xD3, six reserved bits and the 10-bit payload length (three
// bytes), the payload, then the CRC over those first length + 3 bytes,
// most significant byte first.

#include <cstddef>
#include <cstdint>

// CRC-24Q of `length` bytes, in the low 24 bits.
uint32_t RTCM3Crc24(const unsigned char* data, size_t length);

// Whether the frame at `frame` carries the CRC of its header and payload:
// all payloadLength + 6 bytes must be readable.
bool RTCM3CrcMatches(const unsigned char* frame, size_t payloadLength);

#endif

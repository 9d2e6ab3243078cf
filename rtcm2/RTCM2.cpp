#include "RTCM2.h"

#include <algorithm>
#include <array>
#include <iostream>

namespace rtcm2 {

namespace {

// Six data bits arrive least significant first: entry i is i with its six
// bits reversed.
constexpr std::array<unsigned char, 64> makeSwap() {
  std::array<unsigned char, 64> t{};
  for (unsigned i = 0; i < 64; ++i) {
    unsigned r = 0;
    for (unsigned b = 0; b < 6; ++b) {
      if (i & (1u << b)) r |= 1u << (5 - b);
    }
    t[i] = static_cast<unsigned char>(r);
  }
  return t;
}

constexpr std::array<unsigned char, 256> makeByteParity() {
  std::array<unsigned char, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned p = 0;
    for (unsigned b = 0; b < 8; ++b) p ^= (i >> b) & 1u;
    t[i] = static_cast<unsigned char>(p);
  }
  return t;
}

constexpr std::array<unsigned char, 64> swap = makeSwap();
constexpr std::array<unsigned char, 256> byteParity = makeByteParity();

// D25 ... D30 of ICD-GPS-200 as masks over D29*, D30*, d1 ... d24.
constexpr uint32_t parityMasks[6] = {0xBB1F3480u, 0x5D8F9A40u, 0xAEC7CD00u,
                                     0x5763E680u, 0x6BB1F340u, 0x8B7A89C0u};

unsigned parityOf(uint32_t w) {
  return byteParity[w & 0xFF] ^ byteParity[(w >> 8) & 0xFF] ^ byteParity[(w >> 16) & 0xFF] ^
         byteParity[(w >> 24) & 0xFF];
}

// The register with its data bits inverted back when D30* was set.
uint32_t restored(uint32_t w) { return (w & 0x40000000u) ? (w ^ 0x3FFFFFC0u) : w; }

// Mask of the n low bits, defined for every n from 0 to 32.
uint32_t lowMask(unsigned n) { return n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1u); }

unsigned wordsFor(unsigned bits) { return (bits + 23) / 24; }

}  // namespace

// ---------------------------------------------------------------------------

ThirtyBitWord::ThirtyBitWord() : bitBuffer(0) {}

void ThirtyBitWord::clear() { bitBuffer = 0; }

void ThirtyBitWord::append(unsigned char byte) {
  if (!(byte & 0x40)) return;
  bitBuffer = (bitBuffer << 6) | swap[byte & 0x3F];
}

bool ThirtyBitWord::validParity() const {
  const uint32_t w = restored(bitBuffer);
  unsigned parity = 0;
  for (uint32_t mask : parityMasks) parity = (parity << 1) | parityOf(w & mask);
  return parity == (w & 0x3Fu);
}

unsigned int ThirtyBitWord::value() const {
  if (!validParity()) return 0;
  return restored(bitBuffer) & 0x3FFFFFFFu;
}

bool ThirtyBitWord::isHeader() const { return ((value() >> 22) & 0xFF) == 0x66; }

void ThirtyBitWord::get(const std::string& bytes) {
  if (bytes.size() < 5) return;
  for (size_t i = 0; i < 5; ++i) append(static_cast<unsigned char>(bytes[i]));
}

void ThirtyBitWord::getHeader(std::string& buffer) {
  size_t pos = 0;
  getHeader(buffer, pos);
  buffer.erase(0, pos);
}

void ThirtyBitWord::getHeader(const std::string& buffer, size_t& pos) {
  // Ten bytes rebuild the word before the header and the header itself.
  const size_t first = pos;
  size_t i = first;
  while (i < first + 10 && i < buffer.size()) append(static_cast<unsigned char>(buffer[i++]));
  while (!isHeader() && i < buffer.size()) append(static_cast<unsigned char>(buffer[i++]));
  if (i > first + 10) pos = i - 10;
}

// ---------------------------------------------------------------------------

RTCM2packet::RTCM2packet() : headerWord1(0), headerWord2(0) {}

void RTCM2packet::clearPacket() {
  headerWord1 = 0;
  headerWord2 = 0;
  dataWords.clear();
}

void RTCM2packet::clear() {
  ThirtyBitWord::clear();
  clearPacket();
}

void RTCM2packet::getPacket(std::string& buffer) {
  size_t pos = 0;
  getPacket(buffer, pos);
  buffer.erase(0, pos);
}

void RTCM2packet::getPacket(const std::string& buffer, size_t& pos) {
  clearPacket();
  if (pos > buffer.size() || buffer.size() - pos < 10) return;

  getHeader(buffer, pos);
  if (!isHeader()) return;
  const uint32_t h1 = value();

  const size_t left = buffer.size() - pos;
  if (left < 15) return;
  for (size_t i = pos + 10; i < pos + 15; ++i) append(static_cast<unsigned char>(buffer[i]));
  const uint32_t h2 = value();
  if (!validParity()) {
    ++pos;  // a false header: search again from the next byte
    return;
  }

  const unsigned n = (h2 >> 9) & 0x1F;
  if (left < 15 + 5 * static_cast<size_t>(n)) return;  // wait for the rest of the packet

  // Filled in place (the capacity stays from packet to packet); a bad word
  // leaves the packet empty, as before the attempt.
  for (unsigned w = 0; w < n; ++w) {
    const size_t at = pos + 15 + 5 * static_cast<size_t>(w);
    for (size_t i = at; i < at + 5; ++i) append(static_cast<unsigned char>(buffer[i]));
    if (!validParity()) {
      dataWords.clear();
      ++pos;
      return;
    }
    dataWords.push_back(value());
  }

  // The packet's last word stays as the word before the next header.
  pos += 10 + 5 * static_cast<size_t>(n);
  headerWord1 = h1;
  headerWord2 = h2;
}

unsigned int RTCM2packet::extractBits(unsigned int start, unsigned int n) const {
  uint64_t result = 0;
  unsigned bit = start;
  unsigned left = n;
  while (left > 0) {
    const unsigned word = bit / 24;
    const unsigned pos = bit % 24;  // 0 = D1
    const unsigned take = std::min(left, 24 - pos);
    const uint32_t data = (dataWords[word] >> 6) & 0xFFFFFFu;  // D1 in bit 23
    const uint32_t field = (data >> (24 - pos - take)) & lowMask(take);
    result = (result << take) | field;
    bit += take;
    left -= take;
  }
  return static_cast<unsigned int>(result & 0xFFFFFFFFu);
}

unsigned int RTCM2packet::getUnsignedBits(unsigned int start, unsigned int n) const {
  if (n > 32) throw "Error: can't handle >32 bits in RTCM2packet::getUnsignedBits";
  if (static_cast<uint64_t>(start) + n > 24 * static_cast<uint64_t>(dataWords.size()))
    throw "Error: Packet too short in RTCM2packet::getUnsignedBits";
  return extractBits(start, n);
}

int RTCM2packet::getBits(unsigned int start, unsigned int n) const {
  if (n > 32) throw "Error: can't handle >32 bits in RTCM2packet::getBits";
  if (static_cast<uint64_t>(start) + n > 24 * static_cast<uint64_t>(dataWords.size()))
    throw "Error: Packet too short in RTCM2packet::getBits";
  if (n == 0) return 0;
  uint32_t v = extractBits(start, n);
  if (n < 32 && (v & (1u << (n - 1)))) v |= ~lowMask(n);
  return static_cast<int>(static_cast<int32_t>(v));
}

// ---------------------------------------------------------------------------

void RTCM2_03::extract(const RTCM2packet& P) {
  isValid = P.valid();
  if (!isValid) return;
  isValid = P.ID() == 3;
  if (!isValid) return;
  isValid = P.nDataWords() == 4;
  if (!isValid) return;
  x = P.getBits(0, 32) * 0.01;
  y = P.getBits(32, 32) * 0.01;
  z = P.getBits(64, 32) * 0.01;
}

RTCM2_22::RTCM2_22() : isValid(false) {
  for (int i = 0; i < 3; ++i) offsetL1[i] = offsetL2[i] = 0.0;
}

void RTCM2_22::extract(const RTCM2packet& P) {
  if (!P.valid() || P.ID() != 22) return;
  // Read before marking valid, so a packet too short to read leaves the
  // flag as it was.
  const double dx = P.getBits(0, 8) / 25600.0;
  const double dy = P.getBits(8, 8) / 25600.0;
  const double dz = P.getBits(16, 8) / 25600.0;
  isValid = true;
  offsetL1[0] = dx;
  offsetL1[1] = dy;
  offsetL1[2] = dz;
  for (int i = 0; i < 3; ++i) offsetL2[i] = 0.0;
}

void RTCM2_23::extract(const RTCM2packet& P) {
  isValid = P.valid();
  if (!isValid) return;
  isValid = P.ID() == 23;
  if (!isValid) return;
  isValid = P.nDataWords() >= 1;
  if (!isValid) {
    std::cerr << "RTCM2_23::extract: P.nDataWords()>=1" << std::endl;
    return;
  }

  antennaDescriptor.clear();
  const unsigned nChar = P.getUnsignedBits(3, 5);
  isValid = P.nDataWords() >= wordsFor((nChar + 1) * 8);
  if (!isValid) return;
  for (unsigned k = 0; k < nChar; ++k)
    antennaDescriptor += static_cast<char>(P.getUnsignedBits(8 + 8 * k, 8));

  if (P.getUnsignedBits(2, 1) == 0) return;

  isValid = P.nDataWords() >= wordsFor(8 * nChar + 24);
  if (!isValid) return;
  const unsigned mChar = P.getUnsignedBits(8 * nChar + 19, 5);
  isValid = P.nDataWords() >= wordsFor(8 * nChar + 8 * mChar + 24);
  if (!isValid) return;
  antennaSerial.clear();
  for (unsigned k = 0; k < mChar; ++k)
    antennaSerial += static_cast<char>(P.getUnsignedBits(8 * nChar + 24 + 8 * k, 8));
}

void RTCM2_24::extract(const RTCM2packet& P) {
  isValid = P.valid();
  if (!isValid) return;
  isValid = P.ID() == 24;
  if (!isValid) return;
  isValid = P.nDataWords() == 6;
  if (!isValid) return;

  const unsigned system = P.getUnsignedBits(118, 1);
  isGPS = system == 0;
  isGLONASS = system == 1;

  // Each coordinate is a 38-bit two's-complement number: a signed high part
  // of 32 bits followed by 6 low bits.
  double* coords[3] = {&x, &y, &z};
  for (unsigned k = 0; k < 3; ++k) {
    const int64_t high = P.getBits(40 * k, 32);
    const int64_t low = P.getUnsignedBits(40 * k + 32, 6);
    *coords[k] = static_cast<double>(high * 64 + low) * 0.0001;
  }

  if (P.getUnsignedBits(119, 1) == 1) antennaHeight = P.getUnsignedBits(120, 18) * 0.0001;
}

}  // namespace rtcm2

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

ThirtyBitWord::ThirtyBitWord() : bitBuffer(0), nextHeaderBit(30) {}

void ThirtyBitWord::clear() {
  bitBuffer = 0;
  nextHeaderBit = 30;
}

void ThirtyBitWord::append(unsigned char byte) {
  if (!isDataByte(byte)) return;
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

// The preamble first: the search tries every bit position, and the preamble
// rules out nearly all of them without a parity computation.
bool ThirtyBitWord::isHeader() const { return ((restored(bitBuffer) >> 22) & 0xFF) == 0x66 && validParity(); }

void ThirtyBitWord::get(const std::string& bytes) {
  if (bytes.size() < 5) return;
  for (size_t i = 0; i < 5; ++i) append(static_cast<unsigned char>(bytes[i]));
}

void ThirtyBitWord::loadAt(const std::string& buffer, size_t pos, size_t bit) {
  // Whole bytes into an accumulator, then the 32 bits from bit - 2 on.
  const size_t first = bit - 2;
  const unsigned skip = static_cast<unsigned>(first % 6);
  size_t at = pos + first / 6;
  uint64_t acc = 0;
  unsigned have = 0;
  while (have < skip + 32) {
    acc = (acc << 6) | swap[static_cast<unsigned char>(buffer[at++]) & 0x3F];
    have += 6;
  }
  bitBuffer = static_cast<uint32_t>(acc >> (have - skip - 32));
}

void ThirtyBitWord::getHeader(std::string& buffer) {
  size_t pos = 0;
  getHeader(buffer, pos);
  buffer.erase(0, pos);
}

void ThirtyBitWord::getHeader(const std::string& buffer, size_t& pos) {
  const size_t bits = pos < buffer.size() ? 6 * (buffer.size() - pos) : 0;
  size_t at = nextHeaderBit;
  if (at + 30 > bits) {
    bitBuffer = 0;  // nothing to look at yet: not a header
    return;
  }
  // The first candidate is the word boundary after the last word read; then
  // one bit further at a time, the register sliding along the stream.
  loadAt(buffer, pos, at);
  while (!isHeader() && at + 31 <= bits) {
    const size_t next = at + 30;  // the bit that enters the register
    bitBuffer = (bitBuffer << 1) | ((static_cast<unsigned char>(buffer[pos + next / 6]) >> (next % 6)) & 1u);
    ++at;
  }
  if (isHeader()) {
    // Keep the word before the header (its last two bits belong to the
    // header's parity) from the byte where it begins.
    const size_t drop = at >= 30 ? (at - 30) / 6 : 0;
    pos += drop;
    nextHeaderBit = static_cast<unsigned>(at - 6 * drop);
    return;
  }
  // None: the last 10 bytes stay, and the search goes on behind the last
  // position tried.
  const size_t keep = buffer.size() - pos;
  size_t next = at + 1;
  if (keep > 10) {
    const size_t drop = keep - 10;
    pos += drop;
    next -= 6 * drop;
  }
  nextHeaderBit = static_cast<unsigned>(next);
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

void RTCM2packet::dropHeader(size_t& pos, unsigned header) {
  // One byte goes, and the next search begins one bit behind the false
  // header (or, should that lie in the byte dropped, at the first position
  // that still has the two bits before it).
  ++pos;
  nextHeaderBit = std::max(header + 1, 8u) - 6;
}

void RTCM2packet::getPacket(const std::string& buffer, size_t& pos) {
  clearPacket();
  if (pos > buffer.size()) return;

  getHeader(buffer, pos);
  if (!isHeader()) return;
  const uint32_t h1 = value();
  const unsigned h = nextHeaderBit;  // stays there while the packet is incomplete

  const size_t bits = 6 * (buffer.size() - pos);
  if (h + 60 > bits) return;
  loadAt(buffer, pos, h + 30);
  if (!validParity()) {
    dropHeader(pos, h);  // a false header
    return;
  }
  const uint32_t h2 = value();

  const unsigned n = (h2 >> 9) & 0x1F;
  if (h + 60 + 30 * static_cast<size_t>(n) > bits) return;  // wait for the rest of the packet

  // Filled in place (the capacity stays from packet to packet); a bad word
  // leaves the packet empty, as before the attempt.
  for (unsigned w = 0; w < n; ++w) {
    loadAt(buffer, pos, h + 60 + 30 * w);
    if (!validParity()) {
      dataWords.clear();
      dropHeader(pos, h);
      return;
    }
    dataWords.push_back(value());
  }

  // The packet's last word stays as the word before the next header, and
  // the next search begins on the word boundary behind it.
  const unsigned last = h + 30 + 30 * n;
  pos += last / 6;
  nextHeaderBit = 30 + last % 6;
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

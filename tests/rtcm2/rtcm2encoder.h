#ifndef VYR_TEST_RTCM2ENCODER_H
#define VYR_TEST_RTCM2ENCODER_H

// Test-side RTCM 2 writer, built straight from the message layouts: 24-bit
// data words get their parity from the GPS interface equations and leave as
// six-of-eight bytes. Deliberately shares no code with the decoder.

#include <cstdint>
#include <string>
#include <vector>

namespace rtcm2test {

// Collects message fields most significant bit first.
class Bits {
 public:
  Bits& u(uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back((value >> i) & 1u);
    return *this;
  }
  Bits& s(int64_t value, int n) { return u(static_cast<uint64_t>(value), n); }
  size_t size() const { return bits.size(); }
  // The 24 data bits of word w (zero-padded at the end).
  uint32_t word(size_t w) const {
    uint32_t d = 0;
    for (size_t i = 0; i < 24; ++i) {
      const size_t at = 24 * w + i;
      d = (d << 1) | (at < bits.size() ? bits[at] : 0u);
    }
    return d;
  }
  size_t words() const { return (bits.size() + 23) / 24; }

 private:
  std::vector<unsigned> bits;
};

class Encoder {
 public:
  // A stream begins with one filler word: a header is only recognised with
  // the word before it.
  Encoder() { word(0x555555); }

  // d1 ... d24 in bits 23 ... 0.
  void word(uint32_t data) {
    auto d = [&](int i) { return (data >> (24 - i)) & 1u; };
    // ICD-GPS-200 parity equations; Dk* are the last two bits of the word before.
    const unsigned D25 = D29s ^ d(1) ^ d(2) ^ d(3) ^ d(5) ^ d(6) ^ d(10) ^ d(11) ^ d(12) ^ d(13) ^ d(14) ^
                         d(17) ^ d(18) ^ d(20) ^ d(23);
    const unsigned D26 = D30s ^ d(2) ^ d(3) ^ d(4) ^ d(6) ^ d(7) ^ d(11) ^ d(12) ^ d(13) ^ d(14) ^ d(15) ^
                         d(18) ^ d(19) ^ d(21) ^ d(24);
    const unsigned D27 = D29s ^ d(1) ^ d(3) ^ d(4) ^ d(5) ^ d(7) ^ d(8) ^ d(12) ^ d(13) ^ d(14) ^ d(15) ^
                         d(16) ^ d(19) ^ d(20) ^ d(22);
    const unsigned D28 = D30s ^ d(2) ^ d(4) ^ d(5) ^ d(6) ^ d(8) ^ d(9) ^ d(13) ^ d(14) ^ d(15) ^ d(16) ^
                         d(17) ^ d(20) ^ d(21) ^ d(23);
    const unsigned D29 = D30s ^ d(1) ^ d(3) ^ d(5) ^ d(6) ^ d(7) ^ d(9) ^ d(10) ^ d(14) ^ d(15) ^ d(16) ^
                         d(17) ^ d(18) ^ d(21) ^ d(22) ^ d(24);
    const unsigned D30 = D29s ^ d(3) ^ d(5) ^ d(6) ^ d(8) ^ d(9) ^ d(10) ^ d(11) ^ d(13) ^ d(15) ^ d(19) ^
                         d(22) ^ d(23) ^ d(24);
    const uint32_t sent = D30s ? (~data & 0xFFFFFFu) : data;  // Dk = dk xor D30*
    const uint32_t w30 = (sent << 6) | (D25 << 5) | (D26 << 4) | (D27 << 3) | (D28 << 2) | (D29 << 1) | D30;
    // Five bytes of six bits, the first bit of the stream in bit 0.
    for (int b = 0; b < 5; ++b) {
      unsigned byte = 0x40;
      for (int k = 0; k < 6; ++k) byte |= ((w30 >> (29 - 6 * b - k)) & 1u) << k;
      out.push_back(static_cast<char>(byte));
    }
    D29s = D29;
    D30s = D30;
  }

  // One whole message: the two header words and the data words of `data`.
  void message(unsigned type, const Bits& data, unsigned zCount = 0, unsigned station = 0, unsigned seq = 0,
               unsigned health = 0) {
    messageWithCount(type, data, static_cast<unsigned>(data.words()), zCount, station, seq, health);
  }
  // The same with a data-word count of its own (shorter: the message is cut).
  void messageWithCount(unsigned type, const Bits& data, unsigned nWords, unsigned zCount,
                        unsigned station = 0, unsigned seq = 0, unsigned health = 0) {
    word((0x66u << 16) | ((type & 0x3F) << 10) | (station & 0x3FF));
    word(((zCount & 0x1FFF) << 11) | ((seq & 7) << 8) | ((nWords & 0x1F) << 3) | (health & 7));
    for (size_t w = 0; w < nWords; ++w) word(data.word(w));
  }

  std::string out;

 private:
  unsigned D29s = 0;
  unsigned D30s = 0;
};

// --- the stream as bits ---------------------------------------------------

// The six data bits of every data byte in the order they are sent (bit 0
// of a byte first); bytes not tagged 01 in their two top bits carry none.
inline std::vector<unsigned> streamBits(const std::string& bytes) {
  std::vector<unsigned> bits;
  for (char c : bytes) {
    const unsigned b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x40) continue;
    for (int k = 0; k < 6; ++k) bits.push_back((b >> k) & 1u);
  }
  return bits;
}

// Six-of-eight bytes of a bit sequence, the last byte padded with zeros.
inline std::string streamBytes(const std::vector<unsigned>& bits) {
  std::string out;
  for (size_t at = 0; at < bits.size(); at += 6) {
    unsigned byte = 0x40;
    for (size_t k = 0; k < 6 && at + k < bits.size(); ++k) byte |= (bits[at + k] & 1u) << k;
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

// The stream with its words moved `shift` bits into the bytes: that many
// bits of fill go in front of its data bits.
inline std::string shiftedStream(const std::string& bytes, unsigned shift, unsigned fill = 1) {
  std::vector<unsigned> bits(shift, fill & 1u);
  const std::vector<unsigned> data = streamBits(bytes);
  bits.insert(bits.end(), data.begin(), data.end());
  return streamBytes(bits);
}

// --- message bodies -------------------------------------------------------

struct ObsSat {
  bool glonass;
  unsigned id;  // 5 bits, 0 for 32
  bool pCode;
  unsigned loss;  // type 18
  int64_t field;  // type 18: 32-bit phase field (1/256 cycle, sign as sent); 19: range / 0.02 m
  bool more;      // multiple-message indicator
};

// Types 18 and 19: frequency, time past the z-count, then 48 bits per satellite.
inline Bits obsBody(unsigned type, bool l2, unsigned micros, const std::vector<ObsSat>& sats,
                    bool secondFreqBit = false) {
  Bits b;
  b.u(l2, 1).u(secondFreqBit, 1).u(0, 2).u(micros, 20);
  for (const ObsSat& s : sats) {
    b.u(s.more, 1).u(s.pCode, 1).u(s.glonass, 1).u(s.id, 5).u(0, 3);
    b.u(type == 18 ? s.loss : 0, 5);
    b.s(s.field, 32);
  }
  return b;
}

struct CorrSat {
  bool glonass;
  unsigned id;
  bool more;
  unsigned iod;
  // type 20
  unsigned loss;
  int phaseField;  // 24 bits, 1/256 cycle
  // type 21
  bool pCode;
  bool rateScale;
  bool rangeScale;
  int rangeField;  // 16 bits
  int rateField;   // 8 bits
};

// Type 20 and type 21 entries of a GPS satellite.
inline CorrSat phaseCorr(unsigned id, bool more, unsigned iod, unsigned loss, int phaseField) {
  return {false, id, more, iod, loss, phaseField, false, false, false, 0, 0};
}
inline CorrSat rangeCorr(unsigned id, bool more, unsigned iod, bool pCode, bool rangeScale, int rangeField,
                         int rateField) {
  return {false, id, more, iod, 0, 0, pCode, false, rangeScale, rangeField, rateField};
}

inline Bits corrBody(unsigned type, bool l2, unsigned micros, const std::vector<CorrSat>& sats) {
  Bits b;
  b.u(l2, 1).u(0, 1).u(0, 2).u(micros, 20);
  for (const CorrSat& s : sats) {
    if (type == 20) {
      b.u(s.more, 1).u(0, 1).u(s.glonass, 1).u(s.id, 5).u(0, 3).u(s.loss, 5).u(s.iod, 8).s(s.phaseField, 24);
    } else {
      b.u(s.more, 1).u(s.pCode, 1).u(s.glonass, 1).u(s.id, 5).u(s.rateScale, 1).u(0, 3).u(s.rangeScale, 1);
      b.u(0, 3).u(s.iod, 8).s(s.rangeField, 16).s(s.rateField, 8);
    }
  }
  return b;
}

inline Bits type3Body(int64_t xCm, int64_t yCm, int64_t zCm) {
  Bits b;
  b.s(xCm, 32).s(yCm, 32).s(zCm, 32);
  return b;
}

inline Bits type22Body(int dx, int dy, int dz) {
  Bits b;
  b.s(dx, 8).s(dy, 8).s(dz, 8);
  return b;
}

inline Bits type23Body(const std::string& descriptor, bool withSerial, const std::string& serial) {
  Bits b;
  b.u(0, 2).u(withSerial, 1).u(descriptor.size(), 5);
  for (unsigned char c : descriptor) b.u(c, 8);
  if (withSerial) {
    b.u(0, 11).u(serial.size(), 5);
    for (unsigned char c : serial) b.u(c, 8);
  }
  return b;
}

// Coordinates in units of 0.0001 m as 38-bit two's-complement values.
inline Bits type24Body(int64_t x, int64_t y, int64_t z, bool glonass, bool withHeight, unsigned height) {
  Bits b;
  b.s(x, 38).u(0, 2).s(y, 38).u(0, 2).s(z, 38);
  b.u(glonass, 1).u(withHeight, 1).u(withHeight ? height : 0, 18).u(0, 6);
  return b;
}

}  // namespace rtcm2test

#endif

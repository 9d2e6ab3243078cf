#ifndef VYR_TEST_RTIGS_ENCODER_H
#define VYR_TEST_RTIGS_ENCODER_H

// Builds RTIGS records from tables of values, independently of the decoder,
// for the tests and the benchmark. Multi-byte integers are big-endian; the
// format carries no checksum.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "ephemeris.h"

namespace rtigsenc {

// Bits appended most significant first.
class BitWriter {
 public:
  void put(uint64_t value, unsigned nBits) {
    for (unsigned i = nBits; i-- > 0;) {
      if (nBit % 8 == 0) bytes.push_back('\0');
      if ((value >> i) & 1u)
        bytes.back() = static_cast<char>(static_cast<unsigned char>(bytes.back()) | (0x80u >> (nBit % 8)));
      ++nBit;
    }
  }
  // Two's complement in nBits.
  void putSigned(int64_t value, unsigned nBits) {
    put(static_cast<uint64_t>(value) & ((uint64_t(1) << nBits) - 1), nBits);
  }
  std::string bytes;

 private:
  unsigned nBit = 0;
};

inline void putU16(std::string& s, unsigned v) {
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
  s.push_back(static_cast<char>(v & 0xFF));
}

inline void putU32(std::string& s, uint32_t v) {
  putU16(s, v >> 16);
  putU16(s, v & 0xFFFF);
}

// Header: type, station, GPS time (s since 1980-01-06), length of the whole
// record, a zero byte, and the block count (type 200) or PRN (type 300).
inline std::string header(unsigned type, unsigned staID, uint32_t gpsTime, unsigned length, unsigned byte11) {
  std::string s;
  putU16(s, type);
  putU16(s, staID);
  putU32(s, gpsTime);
  putU16(s, length);
  s.push_back('\0');
  s.push_back(static_cast<char>(byte11 & 0xFF));
  return s;
}

// The raw fields of one 21-byte satellite block.
struct SocBlock {
  unsigned prn = 1;
  unsigned counter = 0;
  bool caPresent = true;
  bool p2Extension = false;
  bool p1Extension = false;
  uint64_t caRangeMm = 0;  // 36 bits
  unsigned caSnr = 0;
  bool p2CodeNegative = false;
  unsigned p2CodeMm = 0;  // 17 bits
  bool p2PhaseNegative = false;
  unsigned p2PhaseUnits = 0;  // 21 bits of 0.00002 m
  unsigned p2Snr = 0;
  bool p1CodeNegative = false;
  unsigned p1CodeMm = 0;
  bool p1PhaseNegative = false;
  unsigned p1PhaseUnits = 0;
  unsigned p1Snr = 0;
};

inline std::string socBlock(const SocBlock& b) {
  std::string s;
  s.push_back(static_cast<char>(b.prn & 0xFF));
  putU16(s, b.counter);
  BitWriter ca;
  ca.put(b.caPresent, 1);
  ca.put(0, 1);
  ca.put(b.p2Extension, 1);
  ca.put(b.p1Extension, 1);
  ca.put(b.caRangeMm, 36);
  s += ca.bytes;
  s.push_back(static_cast<char>(b.caSnr & 0xFF));
  BitWriter p2;
  p2.put(b.p2CodeNegative, 1);
  p2.put(b.p2CodeMm, 17);
  p2.put(b.p2PhaseNegative, 1);
  p2.put(b.p2PhaseUnits, 21);
  s += p2.bytes;
  s.push_back(static_cast<char>(b.p2Snr & 0xFF));
  BitWriter p1;
  p1.put(b.p1CodeNegative, 1);
  p1.put(b.p1CodeMm, 17);
  p1.put(b.p1PhaseNegative, 1);
  p1.put(b.p1PhaseUnits, 21);
  s += p1.bytes;
  s.push_back(static_cast<char>(b.p1Snr & 0xFF));
  return s;
}

// Observation record; length < 0 writes the true length.
inline std::string obsRecord(uint32_t gpsTime, const std::vector<SocBlock>& blocks, unsigned staID = 1,
                             int length = -1) {
  const unsigned n = static_cast<unsigned>(blocks.size());
  std::string s = header(200, staID, gpsTime, length < 0 ? 12 + 21 * n : unsigned(length), n);
  for (const SocBlock& b : blocks) s += socBlock(b);
  return s;
}

// One satellite's physical observations (phases in cycles, SNR in dB-Hz).
struct ObsValues {
  unsigned prn;
  unsigned counter;
  double C1, P1, P2, L1, L2;
  unsigned snrCA, snrP1, snrP2;
};

const double kC = 299792458.0;
const double kF1 = 1575.42e6;
const double kF2 = 1227.6e6;
inline double lambda1() { return kC / kF1; }
inline double lambda2() { return kC / kF2; }
inline double gammaL1L2() { return (kF1 / kF2) * (kF1 / kF2); }

// Quantizes a phase difference into sign, extension and 21-bit magnitude.
inline void phaseField(double diff, bool& negative, bool& extension, unsigned& units) {
  negative = diff < 0;
  double mag = std::fabs(diff);
  extension = mag > 41.94302;
  if (extension) mag -= 41.94302;
  units = static_cast<unsigned>(std::llround(mag / 0.00002));
}

// The block that carries the values (to the format's resolution): C/A and the
// code differences in mm, the phases as differences to the ionosphere-shifted
// C/A range, in 0.00002 m.
inline SocBlock blockOf(const ObsValues& v) {
  SocBlock b;
  b.prn = v.prn;
  b.counter = v.counter;
  b.caRangeMm = static_cast<uint64_t>(std::llround(v.C1 * 1000.0));
  const double ca = double(b.caRangeMm) / 1000.0;
  const long long d2mm = std::llround((v.P2 - ca) * 1000.0);
  const long long d1mm = std::llround((v.P1 - ca) * 1000.0);
  b.p2CodeNegative = d2mm < 0;
  b.p2CodeMm = static_cast<unsigned>(std::llabs(d2mm));
  b.p1CodeNegative = d1mm < 0;
  b.p1CodeMm = static_cast<unsigned>(std::llabs(d1mm));
  const double d2 = double(d2mm) / 1000.0;
  const double g = gammaL1L2();
  phaseField(v.L2 * lambda2() - ca + (g + 1) / (g - 1) * d2, b.p2PhaseNegative, b.p2Extension,
             b.p2PhaseUnits);
  phaseField(v.L1 * lambda1() - ca + 2 / (g - 1) * d2, b.p1PhaseNegative, b.p1Extension, b.p1PhaseUnits);
  b.caSnr = v.snrCA;
  b.p1Snr = v.snrP1;
  b.p2Snr = v.snrP2;
  return b;
}

inline std::string obsRecord(uint32_t gpsTime, const std::vector<ObsValues>& sats, unsigned staID = 1) {
  std::vector<SocBlock> blocks;
  for (const ObsValues& v : sats) blocks.push_back(blockOf(v));
  return obsRecord(gpsTime, blocks, staID);
}

// Raw subframe fields in their broadcast units (two's complement where signed).
struct RawEph {
  unsigned week10 = 0, codeOnL2 = 0, ura = 0, health6 = 0, iodc = 0, l2pFlag = 0;
  int64_t tgd = 0;
  unsigned toc16 = 0;
  int64_t af2 = 0, af1 = 0, af0 = 0;
  unsigned iode = 0;
  int64_t crs = 0, deltaN = 0, m0 = 0, cuc = 0;
  uint32_t ecc = 0;
  int64_t cus = 0;
  uint32_t sqrtA = 0;
  unsigned toe16 = 0;
  int64_t cic = 0, omega0 = 0, cis = 0;
  uint32_t i0 = 0;
  int64_t crc = 0, omega = 0, omegaDot = 0, idot = 0;
};

// Subframes 1 to 3, words 3 to 10 of 24 data bits each: 72 bytes.
inline std::string subframes(const RawEph& r) {
  BitWriter w;
  // One line per word.
  // clang-format off
  // Subframe 1
  w.put(r.week10, 10); w.put(r.codeOnL2, 2); w.put(r.ura, 4); w.put(r.health6, 6); w.put(r.iodc >> 8, 2);
  w.put(r.l2pFlag, 1); w.put(0, 23);
  w.put(0, 24);
  w.put(0, 24);
  w.put(0, 16); w.putSigned(r.tgd, 8);
  w.put(r.iodc & 0xFF, 8); w.put(r.toc16, 16);
  w.putSigned(r.af2, 8); w.putSigned(r.af1, 16);
  w.putSigned(r.af0, 22); w.put(0, 2);
  // Subframe 2
  w.put(r.iode, 8); w.putSigned(r.crs, 16);
  w.putSigned(r.deltaN, 16); w.put((uint64_t(r.m0) >> 24) & 0xFF, 8);
  w.put(uint64_t(r.m0) & 0xFFFFFF, 24);
  w.putSigned(r.cuc, 16); w.put(r.ecc >> 24, 8);
  w.put(r.ecc & 0xFFFFFF, 24);
  w.putSigned(r.cus, 16); w.put(r.sqrtA >> 24, 8);
  w.put(r.sqrtA & 0xFFFFFF, 24);
  w.put(r.toe16, 16); w.put(0, 8);
  // Subframe 3
  w.putSigned(r.cic, 16); w.put((uint64_t(r.omega0) >> 24) & 0xFF, 8);
  w.put(uint64_t(r.omega0) & 0xFFFFFF, 24);
  w.putSigned(r.cis, 16); w.put(r.i0 >> 24, 8);
  w.put(r.i0 & 0xFFFFFF, 24);
  w.putSigned(r.crc, 16); w.put((uint64_t(r.omega) >> 24) & 0xFF, 8);
  w.put(uint64_t(r.omega) & 0xFFFFFF, 24);
  w.putSigned(r.omegaDot, 24);
  w.put(r.iode, 8); w.putSigned(r.idot, 14); w.put(0, 2);
  // clang-format on
  return w.bytes;
}

// Ephemeris record; length < 0 writes the true length (84).
inline std::string ephRecord(uint32_t gpsTime, unsigned prn, const RawEph& r, unsigned staID = 1,
                             int length = -1) {
  return header(300, staID, gpsTime, length < 0 ? 84 : unsigned(length), prn) + subframes(r);
}

const double kPi = 3.1415926535897932384626433832795;
inline double p2(int e) { return std::ldexp(1.0, e); }

// Scales of the subframe fields.
struct EphScales {
  double tgd = p2(-31), af2 = p2(-55), af1 = p2(-43), af0 = p2(-31), crs = p2(-5), deltaN = kPi * p2(-43),
         m0 = kPi * p2(-31), cuc = p2(-29), ecc = p2(-33), cus = p2(-29), sqrtA = p2(-19), cic = p2(-29),
         omega0 = kPi * p2(-31), cis = p2(-29), i0 = kPi * p2(-31), crc = p2(-5), omega = kPi * p2(-31),
         omegaDot = kPi * p2(-43), idot = kPi * p2(-43);
};

// The raw fields nearest to a physical ephemeris (week taken modulo 1024,
// health as its 6-bit field, code on L2 from flagBits).
inline RawEph rawOf(const gpsephemeris& e, unsigned health6) {
  const EphScales s;
  RawEph r;
  r.week10 = static_cast<unsigned>(e.week) % 1024;
  r.codeOnL2 = static_cast<unsigned>(gpsCodeOnL2(e));
  r.ura = static_cast<unsigned>(e.uraIndex);
  r.health6 = health6;
  r.iodc = static_cast<unsigned>(e.iodc);
  r.l2pFlag = (e.flagBits & GPSEPHF_L2PCODEDATA) ? 1 : 0;
  r.tgd = std::llround(e.tgd / s.tgd);
  r.toc16 = static_cast<unsigned>(e.toc / 16);
  r.af2 = std::llround(e.af2 / s.af2);
  r.af1 = std::llround(e.af1 / s.af1);
  r.af0 = std::llround(e.af0 / s.af0);
  r.iode = static_cast<unsigned>(e.iode);
  r.crs = std::llround(e.crs / s.crs);
  r.deltaN = std::llround(e.deltaN / s.deltaN);
  r.m0 = std::llround(e.m0 / s.m0);
  r.cuc = std::llround(e.cuc / s.cuc);
  r.ecc = static_cast<uint32_t>(std::llround(e.ecc / s.ecc));
  r.cus = std::llround(e.cus / s.cus);
  r.sqrtA = static_cast<uint32_t>(std::llround(e.sqrtA / s.sqrtA));
  r.toe16 = static_cast<unsigned>(e.toe / 16);
  r.cic = std::llround(e.cic / s.cic);
  r.omega0 = std::llround(e.omega0 / s.omega0);
  r.cis = std::llround(e.cis / s.cis);
  r.i0 = static_cast<uint32_t>(std::llround(e.i0 / s.i0));
  r.crc = std::llround(e.crc / s.crc);
  r.omega = std::llround(e.argPerigee / s.omega);
  r.omegaDot = std::llround(e.omegaDot / s.omegaDot);
  r.idot = std::llround(e.iDot / s.idot);
  return r;
}

}  // namespace rtigsenc

#endif

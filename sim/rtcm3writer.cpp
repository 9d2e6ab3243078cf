/*
 * Builds complete RTCM 3 frames as byte strings for observations, station data and broadcast
 * ephemerides. Each encoder opens a fresh BitWriter, writes its fields in transmission order and
 * hands the padded bytes to frame, which adds header and CRC. Physical values pass through
 * rounding helpers first, so one that is out of range saturates, is marked invalid or becomes zero
 * instead of spilling into its neighbours. No state outlives a call. The fields carry no tags, so
 * a changed width or order shifts everything after it.
 */
#include "rtcm3writer.h"

#include <algorithm>
#include <cmath>

#include "crc24q.h"

namespace vyrsim {

namespace {

// The value of pi with which broadcast angles in semicircles are scaled.
constexpr double kSemicircle = 3.1415926535898;

double pow2(int e) { return std::ldexp(1.0, e); }

// Serves two's complement and sign-magnitude fields alike: 8 bits give 127. The shift needs 1 to
// 63 bits.
int64_t maxSigned(int bits) { return (int64_t(1) << (bits - 1)) - 1; }

// Rounds value / lsb to an integer that fits a field of `bits` bits. Signed
// fields keep clear of their most negative value, which several messages
// reserve as "invalid".
int64_t signedField(double value, double lsb, int bits) {
  const double q = std::round(value / lsb);
  // Converting NaN or infinity to an integer is undefined in C++, so such input becomes 0 before
  // the cast.
  if (!std::isfinite(q)) return 0;
  const double lim = double(maxSigned(bits));
  return int64_t(std::clamp(q, -lim, lim));
}

uint64_t unsignedField(double value, double lsb, int bits) {
  const double q = std::round(value / lsb);
  // Infinity ends as 0 too, not as the maximum. In 8 bits at 0.25, 45.3 gives 181, while 70 gives
  // 255 because 280 does not fit.
  if (!std::isfinite(q) || q <= 0) return 0;
  const double lim = bits >= 64 ? 1.8e19 : double((uint64_t(1) << bits) - 1);
  return uint64_t(std::min(q, lim));
}

std::string cut(const std::string& text) { return text.substr(0, std::min<size_t>(text.size(), 31)); }

void putCounted(BitWriter& w, const std::string& text) {
  const std::string t = cut(text);
  // The count is taken from the cut text, so it matches the bytes that follow.
  w.put(t.size(), 8);
  w.putText(t);
}

// The fields shared by 1004 and 1012; the two differ in the time field, the
// channel, the pseudorange width and the ambiguity unit.
std::string encodeObservations(bool glonass, int stationId, uint32_t timeMs, bool more,
                               const std::vector<ObsSat>& sats) {
  // A satellite that passed the checks, with its split L1 range. s points into the caller's
  // vector, which must stay unchanged while the blocks are in use.
  struct Block {
    const ObsSat* s;
    uint64_t amb;
    uint64_t pr;
    double l1Base;  // the L1 pseudorange the receiving end rebuilds
  };
  const double unit = glonass ? kGloAmbiguityUnit : kGpsAmbiguityUnit;
  const uint64_t maxAmb = glonass ? 127 : 255;
  std::vector<Block> blocks;
  blocks.reserve(std::min<size_t>(sats.size(), 31));
  // Satellites are chosen before any bit is written, because the header carries their count, and
  // its 5 bits hold at most 31. Skipped satellites do not use up a place.
  for (const ObsSat& s : sats) {
    if (blocks.size() == 31) break;
    // The negated comparison also rejects NaN, which compares false with everything.
    if (!(s.c1 > 0) || !std::isfinite(s.c1)) continue;
    const double amb = std::floor(s.c1 / unit);
    // The whole units must fit the ambiguity field; for both systems that ends at a range of about
    // 76,700 km.
    if (amb > double(maxAmb)) continue;
    // A GPS range of 21,000,000 m holds 70 whole units (20,985,472.06 m); the remaining 14,527.94
    // m become 726397 steps of 0.02 m.
    uint64_t pr = uint64_t(std::llround((s.c1 - amb * unit) / 0.02));
    // The base comes from the rounded pr, not from c1, which keeps up to 0.01 m of rounding error
    // out of the phase and L2 differences taken against it.
    blocks.push_back({&s, uint64_t(amb), pr, amb * unit + double(pr) * 0.02});
  }

  BitWriter w;
  w.put(glonass ? 1012 : 1004, 12);
  w.put(uint64_t(stationId) & 0xFFF, 12);
  // A day of 86,400,000 ms fits 27 bits; a week of 604,800,000 ms needs 30.
  w.put(timeMs, glonass ? 27 : 30);
  w.put(more ? 1 : 0, 1);
  w.put(blocks.size(), 5);
  w.put(0, 1);  // no smoothing
  w.put(0, 3);
  for (const Block& b : blocks) {
    const ObsSat& s = *b.s;
    // GLONASS satellites transmit on the frequency of their channel, so the wavelengths are worked
    // out per satellite.
    const double lambda1 = kLightSpeed / (glonass ? glonassL1(s.channel) : kGpsL1);
    const double lambda2 = kLightSpeed / (glonass ? glonassL2(s.channel) : kGpsL2);
    // A phase too far from its pseudorange for the 20-bit field is sent as
    // "no phase" rather than wrapped into a wrong value.
    auto phaseField = [&b](double cycles, double lambda) -> int64_t {
      if (cycles == 0 || !std::isfinite(cycles)) return -524288;
      const double d = std::round((cycles * lambda - b.l1Base) / 0.0005);
      // 524287 steps of 0.5 mm allow about 262 m either way, and leave -524288 free as the "no
      // phase" mark.
      return std::fabs(d) <= 524287 ? int64_t(d) : -524288;
    };
    // -8192 marks the L2 range as missing. It stays unless the difference to L1 is within 8191
    // steps of 0.02 m, about 164 m.
    int64_t l2Diff = -8192;
    if (s.p2 > 0 && std::isfinite(s.p2)) {
      const double d = std::round((s.p2 - b.l1Base) / 0.02);
      if (std::fabs(d) <= 8191) l2Diff = int64_t(d);
    }
    w.put(uint64_t(s.sat) & 0x3F, 6);
    w.put(0, 1);  // C/A code on L1
    if (glonass) {
      // Channel -7 is sent as 0 and channel 6 as 13.
      w.put(uint64_t(std::clamp(s.channel + 7, 0, 31)), 5);
      w.put(b.pr, 25);
    } else {
      w.put(b.pr, 24);
    }
    w.putSigned(phaseField(s.l1, lambda1), 20);
    w.put(uint64_t(lockTimeIndicator(s.lock1)), 7);
    w.put(b.amb, glonass ? 7 : 8);
    w.put(unsignedField(s.cnr1, 0.25, 8), 8);
    w.put(1, 2);  // P code on L2
    w.putSigned(l2Diff, 14);
    w.putSigned(phaseField(s.l2, lambda2), 20);
    // Without an L2 phase the lock time goes out as 0, whatever lock2 holds.
    w.put(uint64_t(lockTimeIndicator(s.l2 != 0 ? s.lock2 : 0)), 7);
    w.put(unsignedField(s.cnr2, 0.25, 8), 8);
  }
  // 31 satellites give 493 bytes in 1004 and 512 in 1012, so the length limit in frame is not
  // reached.
  return frame(w.bytes());
}

}  // namespace

// Channels are 562.5 kHz apart on L1: channel -7 gives 1598.0625 MHz.
double glonassL1(int channel) { return 1602.0e6 + channel * 562500.0; }
double glonassL2(int channel) { return 1246.0e6 + channel * 437500.0; }

// Takes bits from the top of value, each round going no further than the next byte boundary. With
// 4 bits pending, the 12-bit value 0x3ED first gives 0x3 to complete a byte, then 0xED as a byte
// of its own.
void BitWriter::put(uint64_t value, int bits) {
  if (bits <= 0) return;
  bits = std::min(bits, 64);
  // Shifting by 64 is undefined, so a full-width value is left unmasked.
  if (bits < 64) value &= (uint64_t(1) << bits) - 1;
  totalBits += bits;
  while (bits > 0) {
    const int take = std::min(bits, 8 - accBits);
    const uint32_t chunk = uint32_t(value >> (bits - take)) & ((1u << take) - 1u);
    acc = (acc << take) | chunk;
    accBits += take;
    bits -= take;
    if (accBits == 8) {
      out.push_back(char(acc & 0xFF));
      acc = 0;
      accBits = 0;
    }
  }
}

// The conversion keeps the two's complement pattern and put cuts it to the low bits: -1 in 14 bits
// is 0x3FFF.
void BitWriter::putSigned(int64_t value, int bits) { put(uint64_t(value), bits); }

// One sign bit, then the magnitude in the remaining bits, saturated: -5 in 5 bits is 1 0101, and
// -20 becomes 1 1111, which reads as -15.
void BitWriter::putSignMagnitude(int64_t value, int bits) {
  const int64_t lim = maxSigned(bits);
  const int64_t mag = std::min(value < 0 ? -value : value, lim);
  put(value < 0 ? 1 : 0, 1);
  put(uint64_t(mag), bits - 1);
}

void BitWriter::putText(const std::string& text) {
  for (unsigned char c : text) put(c, 8);
}

// Pads a copy and leaves acc alone, so writing can go on afterwards. Pending bits 101 come out as
// 10100000.
std::string BitWriter::bytes() const {
  std::string b = out;
  if (accBits > 0) b.push_back(char((acc << (8 - accBits)) & 0xFF));
  return b;
}

std::string frame(const std::string& payload) {
  // A longer payload cannot be expressed in the 10-bit length.
  if (payload.size() > size_t(kMaxPayload)) return std::string();
  std::string f;
  f.reserve(payload.size() + 6);
  f.push_back(char(0xD3));
  f.push_back(char((payload.size() >> 8) & 0x03));
  f.push_back(char(payload.size() & 0xFF));
  f += payload;
  // The CRC covers the three header bytes as well as the payload, so it is computed before its own
  // bytes are appended, high byte first.
  const uint32_t crc = RTCM3Crc24(reinterpret_cast<const unsigned char*>(f.data()), f.size());
  f.push_back(char((crc >> 16) & 0xFF));
  f.push_back(char((crc >> 8) & 0xFF));
  f.push_back(char(crc & 0xFF));
  return f;
}

// Counts single seconds up to 23, then in steps of 2, 4, 8, 16 and 32 s. The offsets join the
// bands without a gap: 71 s gives 47 and 72 s gives 48.
int lockTimeIndicator(int t) {
  if (t < 0) return 0;
  if (t < 24) return t;
  if (t < 72) return (t + 24) / 2;
  if (t < 168) return (t + 120) / 4;
  if (t < 360) return (t + 408) / 8;
  if (t < 744) return (t + 1176) / 16;
  if (t < 937) return (t + 3096) / 32;
  return 127;
}

std::string encode1004(int stationId, uint32_t towMs, bool more, const std::vector<ObsSat>& sats) {
  return encodeObservations(false, stationId, towMs, more, sats);
}

std::string encode1012(int stationId, uint32_t todMs, bool more, const std::vector<ObsSat>& sats) {
  return encodeObservations(true, stationId, todMs, more, sats);
}

std::string encodeStation(const StationPosition& p, bool withHeight) {
  BitWriter w;
  w.put(withHeight ? 1006 : 1005, 12);
  w.put(uint64_t(p.stationId) & 0xFFF, 12);
  w.put(uint64_t(p.itrfYear) & 0x3F, 6);
  w.put(p.gps, 1);
  w.put(p.glonass, 1);
  w.put(p.galileo, 1);
  w.put(p.referenceStation, 1);
  // 38 bits at 0.1 mm reach about 13,744 km either way, beyond any point on the ground.
  w.putSigned(signedField(p.x, 0.0001, 38), 38);
  w.put(p.singleOscillator, 1);
  w.put(0, 1);
  w.putSigned(signedField(p.y, 0.0001, 38), 38);
  w.put(uint64_t(p.quarterCycle) & 0x3, 2);
  w.putSigned(signedField(p.z, 0.0001, 38), 38);
  // The height is the only difference between the two messages: 152 bits without it, 168 with it.
  if (withHeight) w.put(unsignedField(p.height, 0.0001, 16), 16);
  return frame(w.bytes());
}

std::string encode1033(int stationId, const std::string& antenna, int setupId,
                       const std::string& antennaSerial, const std::string& receiver,
                       const std::string& firmware, const std::string& receiverSerial) {
  BitWriter w;
  w.put(1033, 12);
  w.put(uint64_t(stationId) & 0xFFF, 12);
  putCounted(w, antenna);
  w.put(uint64_t(setupId) & 0xFF, 8);
  putCounted(w, antennaSerial);
  putCounted(w, receiver);
  putCounted(w, firmware);
  putCounted(w, receiverSerial);
  return frame(w.bytes());
}

std::string encode1019(const gpsephemeris& e) {
  BitWriter w;
  w.put(1019, 12);
  w.put(uint64_t(e.prn) & 0x3F, 6);
  // The second modulo brings negative weeks into range: -1 becomes 1023, and 2300 becomes 252.
  w.put(uint64_t(((e.week % 1024) + 1024) % 1024), 10);
  w.put(uint64_t(e.uraIndex) & 0xF, 4);
  // P code sets the low bit and C/A the high one, so both together give 3.
  w.put(((e.flagBits & GPSEPHF_L2PCODE) ? 1 : 0) | ((e.flagBits & GPSEPHF_L2CACODE) ? 2 : 0), 2);
  // Putting kSemicircle into the resolution turns radians into semicircles in the same division
  // that scales the field.
  w.putSigned(signedField(e.iDot, kSemicircle * pow2(-43), 14), 14);
  w.put(uint64_t(e.iode) & 0xFF, 8);
  w.put(unsignedField(e.toc, 16, 16), 16);
  w.putSigned(signedField(e.af2, pow2(-55), 8), 8);
  w.putSigned(signedField(e.af1, pow2(-43), 16), 16);
  w.putSigned(signedField(e.af0, pow2(-31), 22), 22);
  w.put(uint64_t(e.iodc) & 0x3FF, 10);
  w.putSigned(signedField(e.crs, pow2(-5), 16), 16);
  w.putSigned(signedField(e.deltaN, kSemicircle * pow2(-43), 16), 16);
  w.putSigned(signedField(e.m0, kSemicircle * pow2(-31), 32), 32);
  w.putSigned(signedField(e.cuc, pow2(-29), 16), 16);
  // Eccentricity and the root of the semi-major axis cannot be negative, so they use the full
  // unsigned 32 bits.
  w.put(unsignedField(e.ecc, pow2(-33), 32), 32);
  w.putSigned(signedField(e.cus, pow2(-29), 16), 16);
  w.put(unsignedField(e.sqrtA, pow2(-19), 32), 32);
  w.put(unsignedField(e.toe, 16, 16), 16);
  w.putSigned(signedField(e.cic, pow2(-29), 16), 16);
  w.putSigned(signedField(e.omega0, kSemicircle * pow2(-31), 32), 32);
  w.putSigned(signedField(e.cis, pow2(-29), 16), 16);
  w.putSigned(signedField(e.i0, kSemicircle * pow2(-31), 32), 32);
  w.putSigned(signedField(e.crc, pow2(-5), 16), 16);
  w.putSigned(signedField(e.argPerigee, kSemicircle * pow2(-31), 32), 32);
  w.putSigned(signedField(e.omegaDot, kSemicircle * pow2(-43), 24), 24);
  w.putSigned(signedField(e.tgd, pow2(-31), 8), 8);
  w.put(uint64_t(e.health) & 0x3F, 6);
  w.put((e.flagBits & GPSEPHF_L2PCODEDATA) ? 1 : 0, 1);
  w.put(0, 1);  // fit interval: 4 hours
  return frame(w.bytes());
}

std::string encode1020(const glonassephemeris& e) {
  // Limits q only so that the conversion to int64_t is defined; the limit of the field itself is
  // applied by putSignMagnitude.
  auto sm = [](BitWriter& w, double value, double lsb, int bits) {
    const double q = std::round(value / lsb);
    w.putSignMagnitude(std::isfinite(q) ? int64_t(std::clamp(q, -1e15, 1e15)) : 0, bits);
  };
  const int tk = std::clamp(e.tkSec, 0, 86399);
  BitWriter w;
  w.put(1020, 12);
  w.put(uint64_t(e.slot) & 0x3F, 6);
  w.put(uint64_t(std::clamp(e.freqChannel + 7, 0, 31)), 5);
  w.put((e.flagBits & GLOEPHF_ALMANACHEALTHY) ? 1 : 0, 1);
  w.put((e.flagBits & GLOEPHF_ALMANACHEALTHOK) ? 1 : 0, 1);
  w.put(((e.flagBits & GLOEPHF_P10TRUE) ? 1 : 0) | ((e.flagBits & GLOEPHF_P11TRUE) ? 2 : 0), 2);
  // Time of day as hours, minutes and a half-minute bit: 45,296 s is 12:34:56 and goes out as 12,
  // 34 and 1.
  w.put(uint64_t(tk / 3600), 5);
  w.put(uint64_t((tk % 3600) / 60), 6);
  w.put((tk % 60) >= 30 ? 1 : 0, 1);
  w.put((e.flagBits & GLOEPHF_UNHEALTHY) ? 1 : 0, 1);
  w.put((e.flagBits & GLOEPHF_P2TRUE) ? 1 : 0, 1);
  // Counted in quarter hours: 11,700 s gives 13.
  w.put(uint64_t(std::clamp(e.tbSec / 900, 0, 127)), 7);
  sm(w, e.velX, pow2(-20), 24);
  sm(w, e.posX, pow2(-11), 27);
  sm(w, e.accX, pow2(-30), 5);
  sm(w, e.velY, pow2(-20), 24);
  sm(w, e.posY, pow2(-11), 27);
  sm(w, e.accY, pow2(-30), 5);
  sm(w, e.velZ, pow2(-20), 24);
  sm(w, e.posZ, pow2(-11), 27);
  sm(w, e.accZ, pow2(-30), 5);
  w.put((e.flagBits & GLOEPHF_P3TRUE) ? 1 : 0, 1);
  sm(w, e.gammaN, pow2(-40), 11);
  w.put(0, 2);  // GLONASS-M P
  w.put(0, 1);  // ln, third string
  sm(w, e.tauN, pow2(-30), 22);
  w.put(0, 5);  // delta tau n
  w.put(uint64_t(std::clamp(e.ageDays, 0, 31)), 5);
  // P4, FT, NT, M, additional data flag, NA, tau c, N4, tau GPS, ln, reserved:
  // none of them is simulated.
  w.put(0, 1);
  w.put(0, 4);
  w.put(0, 11);
  w.put(0, 2);
  w.put(0, 1);
  w.put(0, 11);
  w.put(0, 32);
  w.put(0, 5);
  w.put(0, 22);
  w.put(0, 1);
  w.put(0, 7);
  // The message is 360 bits, exactly 45 bytes. The zero fields above count towards that and must
  // be written even though they carry nothing.
  return frame(w.bytes());
}

}  // namespace vyrsim

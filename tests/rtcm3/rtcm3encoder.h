#ifndef VYR_TEST_RTCM3ENCODER_H
#define VYR_TEST_RTCM3ENCODER_H

// A small RTCM 3 encoder for the tests: one encoder per message type on the
// framing of rtcm3frame.h, all from raw field values so that every expected
// value can be worked out by hand.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "obstranscode.h"
#include "rtcm3frame.h"

namespace rtcm3test {

using rtcm3frame::BitWriter;
using rtcm3frame::crc24q;
using rtcm3frame::frame;

// A payload that only carries a message number and filler bytes.
inline std::string plainMessage(int type, int extraBytes, unsigned char filler = 0x55) {
  BitWriter w;
  w.u(static_cast<uint64_t>(type), 12);
  w.u(0, 4);
  for (int i = 0; i < extraBytes; ++i) w.u(filler, 8);
  return w.payload();
}

// Raw fields of one satellite block of 1001-1004 / 1009-1012.
struct SatBlock {
  int id = 1;             // GPS satellite ID / GLONASS slot
  int l1Code = 0;         // 0 C/A, 1 P
  int channel = 7;        // GLONASS frequency channel field k (channel k - 7)
  uint32_t pr = 0;        // 0.02 m
  int32_t phaseDiff = 0;  // 0.0005 m; -524288 invalid
  int lock1 = 0;
  int amb = 0;   // ambiguity field
  int cnr1 = 0;  // 0.25 dB-Hz
  int l2Code = 0;
  int32_t l2Diff = 0;  // 0.02 m; -8192 invalid
  int32_t l2PhaseDiff = 0;
  int lock2 = 0;
  int cnr2 = 0;
};

namespace detail {

// 1001-1004 and 1009-1012 share their layout but for the widths of the time
// (GPS time of week, GLONASS time of day), pseudorange and ambiguity fields
// and GLONASS's frequency channel field.
inline std::string observation(bool glonass, int type, uint32_t timeMs, bool synchronous,
                               const std::vector<SatBlock>& sats, int staId, int countField) {
  const int kind = type - (glonass ? 1009 : 1001);  // 0 L1, 1 L1 extended, 2 L1/L2, 3 L1/L2 extended
  BitWriter w;
  w.u(static_cast<uint64_t>(type), 12);
  w.u(static_cast<uint64_t>(staId), 12);
  w.u(timeMs, glonass ? 27 : 30);
  w.u(synchronous ? 1 : 0, 1);
  w.u(static_cast<uint64_t>(countField < 0 ? static_cast<int>(sats.size()) : countField), 5);
  w.u(0, 1);
  w.u(0, 3);
  for (const SatBlock& s : sats) {
    w.u(static_cast<uint64_t>(s.id), 6);
    w.u(static_cast<uint64_t>(s.l1Code), 1);
    if (glonass) w.u(static_cast<uint64_t>(s.channel), 5);
    w.u(s.pr, glonass ? 25 : 24);
    w.s(s.phaseDiff, 20);
    w.u(static_cast<uint64_t>(s.lock1), 7);
    if (kind == 1 || kind == 3) {
      w.u(static_cast<uint64_t>(s.amb), glonass ? 7 : 8);
      w.u(static_cast<uint64_t>(s.cnr1), 8);
    }
    if (kind >= 2) {
      w.u(static_cast<uint64_t>(s.l2Code), 2);
      w.s(s.l2Diff, 14);
      w.s(s.l2PhaseDiff, 20);
      w.u(static_cast<uint64_t>(s.lock2), 7);
      if (kind == 3) w.u(static_cast<uint64_t>(s.cnr2), 8);
    }
  }
  return frame(w.payload());
}

}  // namespace detail

// 1001-1004. The satellite count field may be forced to lie.
inline std::string gpsObservation(int type, uint32_t towMs, bool synchronous,
                                  const std::vector<SatBlock>& sats, int staId = 0, int countField = -1) {
  return detail::observation(false, type, towMs, synchronous, sats, staId, countField);
}

// 1009-1012.
inline std::string glonassObservation(int type, uint32_t todMs, bool synchronous,
                                      const std::vector<SatBlock>& sats, int staId = 0, int countField = -1) {
  return detail::observation(true, type, todMs, synchronous, sats, staId, countField);
}

// 1005 / 1006; coordinates and height in units of 0.0001 m.
inline std::string stationMessage(int type, int staId, int64_t x, int64_t y, int64_t z, uint32_t height = 0,
                                  int dropBytes = 0) {
  BitWriter w;
  w.u(static_cast<uint64_t>(type), 12);
  w.u(static_cast<uint64_t>(staId), 12);
  w.u(0, 6);
  w.u(1, 1);
  w.u(1, 1);
  w.u(0, 1);
  w.u(0, 1);
  w.s(x, 38);
  w.u(0, 2);
  w.s(y, 38);
  w.u(0, 2);
  w.s(z, 38);
  if (type == 1006) w.u(height, 16);
  std::string p = w.payload();
  p.resize(p.size() - static_cast<size_t>(dropBytes));
  return frame(p);
}

// 1007 / 1008 / 1033. countOverride replaces the descriptor's counter.
inline std::string antennaMessage(int type, int staId, const std::string& descriptor, int setupId = 0,
                                  const std::string& serial = "", const std::string& receiver = "",
                                  const std::string& firmware = "", const std::string& receiverSerial = "",
                                  int countOverride = -1) {
  BitWriter w;
  w.u(static_cast<uint64_t>(type), 12);
  w.u(static_cast<uint64_t>(staId), 12);
  w.u(static_cast<uint64_t>(countOverride < 0 ? static_cast<int>(descriptor.size()) : countOverride), 8);
  w.bytes(descriptor);
  w.u(static_cast<uint64_t>(setupId), 8);
  auto text = [&w](const std::string& t) {
    w.u(t.size(), 8);
    w.bytes(t);
  };
  if (type == 1008 || type == 1033) text(serial);
  if (type == 1033) {
    text(receiver);
    text(firmware);
    text(receiverSerial);
  }
  return frame(w.payload());
}

// Raw fields of 1019.
struct GpsEphFields {
  int id = 1, week = 0, ura = 0, codeOnL2 = 0;
  int64_t idot = 0;
  int iode = 0, toc = 0;
  int64_t af2 = 0, af1 = 0, af0 = 0;
  int iodc = 0;
  int64_t crs = 0, deltaN = 0, m0 = 0, cuc = 0;
  uint32_t ecc = 0;
  int64_t cus = 0;
  uint32_t sqrtA = 0;
  int toe = 0;
  int64_t cic = 0, omega0 = 0, cis = 0, i0 = 0, crc = 0, argPerigee = 0, omegaDot = 0, tgd = 0;
  int health = 0, l2pFlag = 0, fit = 0;
};

inline std::string gpsEphemeris(const GpsEphFields& f, int dropBytes = 0) {
  BitWriter w;
  w.u(1019, 12);
  w.u(static_cast<uint64_t>(f.id), 6);
  w.u(static_cast<uint64_t>(f.week), 10);
  w.u(static_cast<uint64_t>(f.ura), 4);
  w.u(static_cast<uint64_t>(f.codeOnL2), 2);
  w.s(f.idot, 14);
  w.u(static_cast<uint64_t>(f.iode), 8);
  w.u(static_cast<uint64_t>(f.toc), 16);
  w.s(f.af2, 8);
  w.s(f.af1, 16);
  w.s(f.af0, 22);
  w.u(static_cast<uint64_t>(f.iodc), 10);
  w.s(f.crs, 16);
  w.s(f.deltaN, 16);
  w.s(f.m0, 32);
  w.s(f.cuc, 16);
  w.u(f.ecc, 32);
  w.s(f.cus, 16);
  w.u(f.sqrtA, 32);
  w.u(static_cast<uint64_t>(f.toe), 16);
  w.s(f.cic, 16);
  w.s(f.omega0, 32);
  w.s(f.cis, 16);
  w.s(f.i0, 32);
  w.s(f.crc, 16);
  w.s(f.argPerigee, 32);
  w.s(f.omegaDot, 24);
  w.s(f.tgd, 8);
  w.u(static_cast<uint64_t>(f.health), 6);
  w.u(static_cast<uint64_t>(f.l2pFlag), 1);
  w.u(static_cast<uint64_t>(f.fit), 1);
  std::string p = w.payload();
  p.resize(p.size() - static_cast<size_t>(dropBytes));
  return frame(p);
}

// Raw fields of 1020 (sign-magnitude values as signed numbers).
struct GlonassEphFields {
  int slot = 1, channel = 7, almHealth = 0, almHealthAvail = 0, p1 = 0;
  int tkH = 0, tkM = 0, tk30 = 0, bnMsb = 0, p2 = 0, tb = 0;
  int64_t velX = 0, posX = 0, accX = 0, velY = 0, posY = 0, accY = 0, velZ = 0, posZ = 0, accZ = 0;
  int p3 = 0;
  int64_t gamma = 0;
  int64_t tau = 0;
  int en = 0;
};

inline std::string glonassEphemeris(const GlonassEphFields& f, int dropBytes = 0) {
  BitWriter w;
  w.u(1020, 12);
  w.u(static_cast<uint64_t>(f.slot), 6);
  w.u(static_cast<uint64_t>(f.channel), 5);
  w.u(static_cast<uint64_t>(f.almHealth), 1);
  w.u(static_cast<uint64_t>(f.almHealthAvail), 1);
  w.u(static_cast<uint64_t>(f.p1), 2);
  w.u(static_cast<uint64_t>(f.tkH), 5);
  w.u(static_cast<uint64_t>(f.tkM), 6);
  w.u(static_cast<uint64_t>(f.tk30), 1);
  w.u(static_cast<uint64_t>(f.bnMsb), 1);
  w.u(static_cast<uint64_t>(f.p2), 1);
  w.u(static_cast<uint64_t>(f.tb), 7);
  w.sm(f.velX, 24);
  w.sm(f.posX, 27);
  w.sm(f.accX, 5);
  w.sm(f.velY, 24);
  w.sm(f.posY, 27);
  w.sm(f.accY, 5);
  w.sm(f.velZ, 24);
  w.sm(f.posZ, 27);
  w.sm(f.accZ, 5);
  w.u(static_cast<uint64_t>(f.p3), 1);
  w.sm(f.gamma, 11);
  w.u(0, 3);
  w.sm(f.tau, 22);
  w.u(0, 5);
  w.u(static_cast<uint64_t>(f.en), 5);
  // P4, FT, NT, M, availability, NA, tau c, N4, tau GPS, ln, reserved.
  w.u(0, 1 + 4 + 11 + 2 + 1 + 11);
  w.u(0, 32);
  w.u(0, 5 + 22 + 1 + 7);
  std::string p = w.payload();
  p.resize(p.size() - static_cast<size_t>(dropBytes));
  return frame(p);
}

// A zeroed parser state with a stream time, fed the way the decoder feeds
// it; feed() returns every non-zero parser result in order.
struct Parser {
  explicit Parser(int week = 1562, int second = 5 * 86400 + 23 * 3600) : st(new parserstate()) {
    st->gpsWeek = week;
    st->gpsSecond = second;
  }
  std::vector<int> feed(const std::string& bytes, size_t chunk = 0) {
    std::vector<int> results;
    if (chunk == 0) chunk = bytes.size() ? bytes.size() : 1;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      const std::string piece = bytes.substr(at, chunk);
      const unsigned char* p = reinterpret_cast<const unsigned char*>(piece.data());
      int left = static_cast<int>(piece.size());
      while (left > 0) {
        const int n = RTCM3AddBytes(st.get(), p, left);
        p += n;
        left -= n;
        if (!RTCM3ScanDue(st.get())) continue;
        for (;;) {
          const int r = RTCM3Parser(st.get());
          if (r == 0 && st->deliveredLength == 0) break;
          if (r != 0) results.push_back(r);
        }
      }
    }
    return results;
  }
  std::unique_ptr<parserstate> st;
};

}  // namespace rtcm3test

#endif

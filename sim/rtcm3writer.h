#ifndef VYR_SIM_RTCM3WRITER_H
#define VYR_SIM_RTCM3WRITER_H

// RTCM 3 encoding for the simulated reference stations: a bit writer, the
// frame with its CRC-24Q (the decoders' own, crc24q.h), and the messages a
// reference station sends (1004, 1012, 1005, 1006, 1033, 1019, 1020). Plain
// functions on plain data; values are given in physical units and rounded
// to each field's resolution here, saturating at the field's range.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ephemeris.h"

namespace vyrsim {

constexpr double kLightSpeed = 299792458.0;
constexpr double kGpsL1 = 1575.42e6;
constexpr double kGpsL2 = 1227.60e6;
constexpr double kGpsAmbiguityUnit = 299792.458;  // one light millisecond
constexpr double kGloAmbiguityUnit = 599584.916;  // two light milliseconds
constexpr int kMaxPayload = 1023;

double glonassL1(int channel);  // Hz, channel -7..6
double glonassL2(int channel);

// Writes fields most significant bit first, without alignment.
class BitWriter {
 public:
  void put(uint64_t value, int bits);       // unsigned, 1..64 bits
  void putSigned(int64_t value, int bits);  // two's complement
  void putSignMagnitude(int64_t value, int bits);
  void putText(const std::string& text);  // 8 bits per character
  int bitCount() const { return totalBits; }
  // The bytes written, the last one padded with zero bits.
  std::string bytes() const;

 private:
  std::string out;
  uint32_t acc = 0;  // fewer than 8 pending bits
  int accBits = 0;
  int totalBits = 0;
};

// Preamble, 6 zero bits, 10-bit length, payload, CRC; empty when the payload
// exceeds 1023 bytes.
std::string frame(const std::string& payload);

// RTCM lock-time indicator (0..127) of a lock time in seconds.
int lockTimeIndicator(int seconds);

// One satellite of an observation message. A zero value means "not
// observed"; phases are in cycles, ranges in metres.
struct ObsSat {
  int sat = 0;      // GPS PRN 1..63 / GLONASS slot 1..24
  int channel = 0;  // GLONASS frequency channel -7..6
  double c1 = 0;    // L1 C/A pseudorange
  double l1 = 0;    // L1 carrier phase
  double p2 = 0;    // L2 P pseudorange
  double l2 = 0;    // L2 carrier phase
  double cnr1 = 0;  // dB-Hz
  double cnr2 = 0;
  int lock1 = 0;  // seconds of continuous lock
  int lock2 = 0;
};

// 1004 at the GPS time of week in milliseconds; 1012 at the GLONASS time of
// day in milliseconds. `more` sets the synchronous GNSS flag (another
// observation message of the same epoch follows). At most 31 satellites are
// encoded; satellites without an L1 code are left out.
std::string encode1004(int stationId, uint32_t towMs, bool more, const std::vector<ObsSat>& sats);
std::string encode1012(int stationId, uint32_t todMs, bool more, const std::vector<ObsSat>& sats);

struct StationPosition {
  int stationId = 0;
  double x = 0, y = 0, z = 0;  // antenna reference point, ITRF, m
  double height = 0;           // antenna height above the marker, m (1006)
  int itrfYear = 0;
  bool gps = true, glonass = true, galileo = false;
  bool referenceStation = false;
  bool singleOscillator = false;
  int quarterCycle = 0;
};

// 1005 (withHeight false) or 1006.
std::string encodeStation(const StationPosition& p, bool withHeight);

// 1033; texts longer than 31 characters are cut.
std::string encode1033(int stationId, const std::string& antenna, int setupId,
                       const std::string& antennaSerial, const std::string& receiver,
                       const std::string& firmware, const std::string& receiverSerial);

// 1019 from the record the decoders fill (angles in radians); the week is
// sent modulo 1024.
std::string encode1019(const gpsephemeris& e);

// 1020 from the record the decoders fill (km, km/s, km/s^2, s).
std::string encode1020(const glonassephemeris& e);

}  // namespace vyrsim

#endif

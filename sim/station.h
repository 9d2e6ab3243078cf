#ifndef VYR_SIM_STATION_H
#define VYR_SIM_STATION_H

// A simulated reference station: its place, its receiver clock, the
// tracking of every satellite above the mask with growing lock times and
// occasional cycle slips, and the RTCM 3 frames it sends each second.

#include <cstdint>
#include <string>
#include <vector>

#include "constellation.h"
#include "rtcm3writer.h"
#include "simgeo.h"

namespace vyrsim {

// Mountpoint names are "SIM" and two base-36 digits, the station number's
// lowest digit first: SIM00, SIM10, ..., SIM90, SIMA0, ..., SIMZ0, SIM01, ...
// So the first four characters (which name RINEX files) differ for up to 36
// stations, and the names stay five characters for up to 1296.
constexpr int kMaxStations = 36 * 36;
std::string mountName(int index);

struct StationSetup {
  int index = 0;
  std::string mount;
  int stationId = 0;  // reference station ID of the messages
  Geodetic geo;
  Vec3 ecef;  // antenna reference point
  bool sends1006 = false;
  double antennaHeight = 0;
};

// Places stations over central Europe, each at a different spot and height.
StationSetup stationSetup(int index);

constexpr double kElevationMask = 10.0 * kDeg;
// The observation parsers downstream hold at most 24 satellites per epoch.
constexpr int kMaxSatsPerEpoch = 24;

struct Observation {
  char system = 'G';
  double elevation = 0, azimuth = 0;  // rad
  ObsSat obs;
};

class Station {
 public:
  Station(const StationSetup& setup, GpsSeconds start, uint64_t seed);

  const StationSetup& setup() const { return info; }
  // Receiver clock offset (s, receiver time minus GPS time) at receiver time t.
  double clockOffset(GpsSeconds t) const;

  // Tracks the sky at its current epoch, taken as the receiver's time tag.
  void observe(const Sky& sky);
  // The last epoch's observations, GPS first, each system by number.
  const std::vector<Observation>& observations() const { return current; }

  // Everything the station sends in the second of its last epoch: the
  // observations, every 10 s its position and antenna, every 60 s the
  // ephemerides of the satellites in view.
  std::string epochFrames(const Sky& sky) const;
  // What a new listener gets at once: position, antenna and ephemerides.
  std::string greetingFrames(const Sky& sky) const;

  int cycleSlips() const { return slipCount; }

 private:
  struct Track {
    bool locked = false;
    GpsSeconds lockStart = 0;
    double n1 = 0, n2 = 0;  // integer ambiguities, cycles
  };

  double uniform();
  double gauss();
  std::string observationFrames(const Sky& sky) const;
  std::string ephemerisFrames(const Sky& sky) const;

  StationSetup info;
  LocalFrame frame;
  GpsSeconds startTime;
  double clockBias, clockDrift;
  uint64_t rng;
  bool firstEpoch = true;
  int slipCount = 0;
  std::vector<Track> tracks;  // by index into Sky::sats()
  std::vector<Observation> current;
  std::vector<int> inView;  // indices into Sky::sats() of `current`
  std::string positionFrame, antennaFrame;
};

}  // namespace vyrsim

#endif

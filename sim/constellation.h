#ifndef VYR_SIM_CONSTELLATION_H
#define VYR_SIM_CONSTELLATION_H

// The simulated satellites: a GPS constellation of 30 satellites in six
// planes, made for the simulation and given as mean elements at a reference
// epoch from which the broadcast ephemerides of any time follow, and a
// GLONASS constellation of 24 satellites in three planes, integrated in the
// earth-fixed frame under the same force model that receivers apply to
// GLONASS ephemerides.

#include <string>
#include <vector>

#include "ephemeris.h"
#include "simgeo.h"

namespace vyrsim {

// A satellite's earth-fixed position (m) at one instant and its clock offset
// (s, satellite time minus system time).
struct SatSample {
  Vec3 pos;
  double clock = 0;
};

// The instants before an epoch at which every satellite is sampled; signal
// transmit times (epoch minus travel time and receiver clock) lie near them.
constexpr double kNodeDelta[3] = {0.06, 0.08, 0.10};

struct SkySat {
  char system = 'G';  // 'G' GPS, 'R' GLONASS
  int index = 0;      // in its constellation
  int sat = 0;        // PRN or slot
  int channel = 0;    // GLONASS frequency channel
  double tgd = 0;     // s
  SatSample node[3];  // at epoch - kNodeDelta[k]
  // The sample at epoch - delta, interpolated (delta within a few tens of
  // milliseconds of the nodes).
  SatSample at(double delta) const;
};

namespace gps {

int size();
int prn(int index);
double tgd(int index);
// True state at GPS time t + frac.
SatSample sample(int index, GpsSeconds t, double frac);
// The two-hour boundary at or before t, at which ephemerides are issued.
GpsSeconds issueOf(GpsSeconds t);
// The broadcast ephemeris issued at the boundary `toe`.
gpsephemeris ephemeris(int index, GpsSeconds toe);
// Position and clock offset (with the relativistic term, without tgd) of a
// broadcast ephemeris, tk seconds after its toe, by the broadcast orbit
// model of IS-GPS-200.
SatSample broadcast(const gpsephemeris& e, double tk);

}  // namespace gps

namespace glonass {

int size();
int slot(int index);
int channel(int index);

// Satellite state in the earth-fixed frame (m, m/s).
struct State {
  Vec3 pos, vel;
};
// Acceleration of the GLONASS equations of motion (central body with J2, in
// the rotating frame), without lunisolar terms.
Vec3 acceleration(const State& s);
// One Runge-Kutta step of h seconds.
State step(const State& s, double h);

}  // namespace glonass

// Both constellations, advanced epoch by epoch, with the broadcast messages
// valid at the current epoch. The GLONASS part is integrated forward from
// the start, so time only moves forward.
class Sky {
 public:
  Sky(GpsSeconds start, int leapSeconds);

  void advanceTo(GpsSeconds t);
  GpsSeconds time() const { return now; }
  int leapSeconds() const { return leap; }
  const std::vector<SkySat>& sats() const { return list; }

  // The 1019 or 1020 frame now valid for a satellite of sats().
  const std::string& ephemerisFrame(const SkySat& s) const;
  const glonassephemeris& glonassEphemeris(int index) const { return gloEph[size_t(index)]; }
  // Start of the GLONASS ephemeris interval (GPS time) holding t.
  GpsSeconds glonassIntervalOf(GpsSeconds t) const;

 private:
  void issueGps(GpsSeconds toe);
  void issueGlonass(GpsSeconds intervalStart);
  void sampleAll();

  GpsSeconds now;
  int leap;
  GpsSeconds gpsIssue = -1;
  GpsSeconds gloInterval = -1;
  std::vector<glonass::State> gloState;  // at `now`
  std::vector<gpsephemeris> gpsEph;
  std::vector<glonassephemeris> gloEph;
  std::vector<std::string> gpsFrames, gloFrames;
  std::vector<SkySat> list;
};

}  // namespace vyrsim

#endif

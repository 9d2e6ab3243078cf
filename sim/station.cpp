/*
 * Simulates what a receiver at a fixed place measures and packs it into RTCM 3 frames. The
 * constructor fixes the clock error and encodes the position and antenna frames once. observe()
 * then advances the tracking by one epoch and leaves its result in `current` and `inView`, from
 * which the frame methods build their bytes without changing the station. So observe() has to run
 * before epochFrames() for a given second, with the same sky. All random draws come from one
 * generator, so the order of the calls that draw decides every later value.
 */
#include "station.h"

#include <algorithm>

namespace vyrsim {

namespace {

constexpr double kEarthRate = 7.2921151467e-5;
// A slip about every 40 minutes per tracked satellite.
constexpr double kSlipProbability = 1.0 / 2400.0;

char base36(int d) { return char(d < 10 ? '0' + d : 'A' + (d - 10)); }

double fraction(double x) { return x - std::floor(x); }

}  // namespace

// Index 46 splits into 10 and 1 and gives SIMA1. From kMaxStations on the names would repeat.
std::string mountName(int index) {
  std::string name = "SIM";
  name += base36(index % 36);
  name += base36((index / 36) % 36);
  return name;
}

StationSetup stationSetup(int index) {
  StationSetup s;
  s.index = index;
  s.mount = mountName(index);
  s.stationId = index % 4096;
  // Low-discrepancy steps keep any number of stations apart.
  s.geo.lat = (47.0 + 8.0 * fraction(0.5 + index * 0.618033988749895)) * kDeg;
  s.geo.lon = (6.0 + 10.0 * fraction(0.25 + index * 0.754877666246693)) * kDeg;
  // 137 and 900 share no factor, so the heights repeat only after 900 stations. Station 1 stands
  // at 217.1234 m.
  s.geo.height = 80.0 + double((index * 137) % 900) + 0.1234;
  s.ecef = geodeticToEcef(s.geo);
  s.sends1006 = index % 2 == 0;
  s.antennaHeight = s.sends1006 ? 1.0 + 0.1 * (index % 5) : 0.0;
  return s;
}

// Mixing the index into the seed gives each station its own random sequence, repeatable for the
// same seed. The + 1 keeps station 0 from running on the bare seed.
Station::Station(const StationSetup& setup, GpsSeconds start, uint64_t seed)
    : info(setup),
      frame(localFrame(setup.geo)),
      startTime(start),
      rng(seed ^ (0x9E3779B97F4A7C15ull * uint64_t(setup.index + 1))) {
  // The bias lies within 0.3 ms either way. The drift is 0.5 to 8 ns per second with either sign,
  // never near zero, so the clock visibly moves.
  clockBias = (uniform() - 0.5) * 6e-4;
  clockDrift = (uniform() < 0.5 ? -1.0 : 1.0) * (0.5 + 7.5 * uniform()) * 1e-9;
  StationPosition p;
  p.stationId = info.stationId;
  p.x = info.ecef.x;
  p.y = info.ecef.y;
  p.z = info.ecef.z;
  p.height = info.antennaHeight;
  positionFrame = encodeStation(p, info.sends1006);
  antennaFrame = encode1033(info.stationId, "VYRSIM-ANT      NONE", 0, "A" + info.mount, "VYR SIMULATOR",
                            "1.0", info.mount + "-RX");
}

double Station::uniform() {
  // splitmix64
  uint64_t z = (rng += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The upper 53 bits, as many as a double holds exactly, scaled to [0, 1): 1 itself never comes
  // out.
  return double(z >> 11) * (1.0 / 9007199254740992.0);
}

double Station::gauss() {
  // Box-Muller transform of two uniform draws into one normal value. The lower bound keeps the
  // logarithm finite when the first draw is 0.
  const double u1 = std::max(uniform(), 1e-300), u2 = uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

double Station::clockOffset(GpsSeconds t) const {
  // A free-running oscillator that the receiver keeps within half a
  // millisecond of GPS time by whole-millisecond jumps.
  const double raw = clockBias + clockDrift * double(t - startTime);
  // Removes the nearest whole millisecond: a raw offset of 0.7 ms becomes -0.3 ms.
  return raw - 1e-3 * std::round(raw / 1e-3);
}

void Station::observe(const Sky& sky) {
  const GpsSeconds t = sky.time();
  const double dtr = clockOffset(t);
  const double utcSecondOfDay = double(floorMod(t - sky.leapSeconds(), 86400));
  const std::vector<SkySat>& sats = sky.sats();
  // Tracks are matched to satellites by index alone, so a list of another size starts all of them
  // afresh.
  if (tracks.size() != sats.size()) tracks.assign(sats.size(), Track());
  struct Sighting {
    int k;
    double range, elevation, azimuth, satClock;
  };
  std::vector<Sighting> seen;
  const Vec3& r = info.ecef;
  for (size_t k = 0; k < sats.size(); ++k) {
    const SkySat& s = sats[k];
    // Quick rejection of satellites below the horizon.
    const Vec3 rough = s.node[1].pos - r;
    if (dot(rough, frame.up) < 0) continue;
    // Light time, with the earth's rotation during the signal's travel.
    double tau = norm(rough) / kLightSpeed, range = 0;
    SatSample at;
    Vec3 los;
    for (int it = 0; it < 3; ++it) {
      // The epoch is receiver time, which is ahead of GPS time by dtr, so the signal left tau +
      // dtr before the tag. Each pass refines tau from the new range.
      at = s.at(tau + dtr);
      const double th = kEarthRate * tau, c = std::cos(th), sn = std::sin(th);
      const Vec3 rotated{c * at.pos.x + sn * at.pos.y, -sn * at.pos.x + c * at.pos.y, at.pos.z};
      los = rotated - r;
      range = norm(los);
      tau = range / kLightSpeed;
    }
    double elevation = 0, azimuth = 0;
    elevationAzimuth(frame, (1.0 / range) * los, elevation, azimuth);
    if (elevation >= kElevationMask) seen.push_back({int(k), range, elevation, azimuth, at.clock});
  }
  // Keep to the parsers' limit, giving up the lowest GLONASS satellites first.
  auto lowerPriority = [&sats](const Sighting& a, const Sighting& b) {
    const bool ga = sats[size_t(a.k)].system == 'G', gb = sats[size_t(b.k)].system == 'G';
    return ga != gb ? !ga : a.elevation < b.elevation;
  };
  // Erasing keeps the order of the rest, which observations() promises. With 13 GPS and 14 GLONASS
  // satellites the three lowest GLONASS ones go; GPS satellites go only when no GLONASS one is
  // left.
  while (int(seen.size()) > kMaxSatsPerEpoch)
    seen.erase(std::min_element(seen.begin(), seen.end(), lowerPriority));

  std::vector<bool> kept(sats.size(), false);
  for (const Sighting& v : seen) kept[size_t(v.k)] = true;
  for (size_t k = 0; k < sats.size(); ++k) {
    // A satellite that set or was given up loses its lock, so on its return it gets new
    // ambiguities and a lock time starting at 0.
    if (!kept[k]) tracks[k].locked = false;
  }
  current.clear();
  inView.clear();
  for (const Sighting& v : seen) {
    const SkySat& s = sats[size_t(v.k)];
    Track& track = tracks[size_t(v.k)];
    const bool glo = s.system == 'R';
    const double f1 = glo ? glonassL1(s.channel) : kGpsL1, f2 = glo ? glonassL2(s.channel) : kGpsL2;
    const double lambda1 = kLightSpeed / f1, lambda2 = kLightSpeed / f2;
    const double gamma = (f1 / f2) * (f1 / f2);
    // The part that code and phase share on both frequencies. The ionosphere is kept apart because
    // it delays the code but advances the phase, and grows by gamma on the second frequency.
    const double geometric =
        v.range + kLightSpeed * (dtr - v.satClock) + troposphereDelay(info.geo, v.elevation);
    const double iono =
        ionosphereDelayL1(info.geo, v.elevation, utcSecondOfDay) * (kGpsL1 / f1) * (kGpsL1 / f1);
    const double group = kLightSpeed * s.tgd;
    const double p1Clean = geometric + iono + group;
    if (!track.locked) {
      track.locked = true;
      // Satellites in view at the start have been tracked for a while.
      track.lockStart = firstEpoch ? t - GpsSeconds(30 + 900 * uniform()) : t;
      // Phases start near the code, as receivers set them.
      track.n1 = std::round((p1Clean - (geometric - iono)) / lambda1) + std::round(40 * uniform() - 20);
      track.n2 =
          std::round((p1Clean - (geometric - gamma * iono)) / lambda2) + std::round(40 * uniform() - 20);
    } else if (uniform() < kSlipProbability) {
      // Never 0: a slip moves each phase by 1 to 7 whole cycles either way, drawn separately for
      // the two frequencies. The lock time restarts with it, which is how a reader can notice the
      // jump.
      auto jump = [this]() { return (uniform() < 0.5 ? -1.0 : 1.0) * std::floor(1 + 7 * uniform()); };
      track.n1 += jump();
      track.n2 += jump();
      track.lockStart = t;
      ++slipCount;
    }
    const double sinEl = std::sin(v.elevation);
    // The elevation mask keeps the sine above 0.17, so the division is harmless. Code noise grows
    // from 0.3 m at the zenith to about 0.72 m at the mask.
    const double codeSigma = 0.3 / std::sqrt(sinEl), phaseSigma = 0.002 / std::sqrt(sinEl);
    Observation o;
    o.system = s.system;
    o.elevation = v.elevation;
    o.azimuth = v.azimuth;
    o.obs.sat = s.sat;
    o.obs.channel = s.channel;
    o.obs.c1 = p1Clean + codeSigma * gauss();
    o.obs.p2 = geometric + gamma * (iono + group) + 1.5 * codeSigma * gauss();
    o.obs.l1 = (geometric - iono + phaseSigma * gauss()) / lambda1 + track.n1;
    o.obs.l2 = (geometric - gamma * iono + phaseSigma * gauss()) / lambda2 + track.n2;
    o.obs.cnr1 = 28.0 + 22.0 * sinEl + 0.5 * gauss();
    o.obs.cnr2 = o.obs.cnr1 - 6.0;
    o.obs.lock1 = o.obs.lock2 = int(std::min<GpsSeconds>(t - track.lockStart, 100000));
    current.push_back(o);
    inView.push_back(v.k);
  }
  firstEpoch = false;
}

std::string Station::observationFrames(const Sky& sky) const {
  const GpsSeconds t = sky.time();
  std::vector<ObsSat> gpsSats, gloSats;
  for (const Observation& o : current) (o.system == 'G' ? gpsSats : gloSats).push_back(o.obs);
  const uint32_t towMs = uint32_t(gpsSecondOfWeek(t)) * 1000u;
  // GLONASS time is UTC plus three hours: 22:00 UTC gives 79200 + 10800 = 90000, which wraps to
  // 3600 s.
  const uint32_t todMs = uint32_t(floorMod(t - sky.leapSeconds() + 10800, 86400)) * 1000u;
  // The GPS message goes out even with no satellites. Its flag tells whether a GLONASS message of
  // the same epoch follows, so both must be decided from the same list.
  std::string out = encode1004(info.stationId, towMs, !gloSats.empty(), gpsSats);
  if (!gloSats.empty()) out += encode1012(info.stationId, todMs, false, gloSats);
  return out;
}

std::string Station::ephemerisFrames(const Sky& sky) const {
  std::string out;
  // The indices are valid only for the satellite list that observe() last saw.
  for (int k : inView) out += sky.ephemerisFrame(sky.sats()[size_t(k)]);
  return out;
}

std::string Station::epochFrames(const Sky& sky) const {
  const GpsSeconds t = sky.time();
  std::string out = observationFrames(sky);
  // Adding the index spreads the larger frames over the seconds: station 0 sends them at times
  // ending in 0, station 3 at those ending in 7. The ephemerides fall on a second that also
  // carries the position.
  if (floorMod(t + info.index, 10) == 0) out += positionFrame + antennaFrame;
  if (floorMod(t + info.index, 60) == 0) out += ephemerisFrames(sky);
  return out;
}

std::string Station::greetingFrames(const Sky& sky) const {
  if (!inView.empty()) return positionFrame + antennaFrame + ephemerisFrames(sky);
  // A client that comes before the first epoch still gets every ephemeris:
  // the next ones are up to a minute away.
  std::string out = positionFrame + antennaFrame;
  for (const SkySat& s : sky.sats()) out += sky.ephemerisFrame(s);
  return out;
}

}  // namespace vyrsim

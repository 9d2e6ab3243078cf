/*
 * Turns places into earth-centred vectors and back, and models what the atmosphere adds to a
 * signal's path. The functions keep no state. localFrame gives the axes that elevationAzimuth
 * projects a line of sight on, and the elevation found there can feed the two delay models, which
 * return 0 at or below the horizon. Angles are in radians, lengths in metres.
 */
#include "simgeo.h"

#include <algorithm>

namespace vyrsim {

namespace {

constexpr double kWgsA = 6378137.0;
constexpr double kWgsF = 1.0 / 298.257223563;
constexpr double kWgsE2 = kWgsF * (2.0 - kWgsF);

}  // namespace

Vec3 geodeticToEcef(const Geodetic& g) {
  const double sl = std::sin(g.lat), cl = std::cos(g.lat);
  const double n = kWgsA / std::sqrt(1.0 - kWgsE2 * sl * sl);
  return {(n + g.height) * cl * std::cos(g.lon), (n + g.height) * cl * std::sin(g.lon),
          (n * (1.0 - kWgsE2) + g.height) * sl};
}

Geodetic ecefToGeodetic(const Vec3& r) {
  const double p = std::sqrt(r.x * r.x + r.y * r.y);
  Geodetic g;
  g.lon = std::atan2(r.y, r.x);
  double lat = std::atan2(r.z, p * (1.0 - kWgsE2));
  double height = 0;
  // The starting latitude is exact for height 0. Each pass derives the height from the latitude,
  // then corrects the latitude with that height, so the order of the two steps matters.
  for (int i = 0; i < 8; ++i) {
    const double sl = std::sin(lat);
    const double n = kWgsA / std::sqrt(1.0 - kWgsE2 * sl * sl);
    height = p / std::cos(lat) - n;
    lat = std::atan2(r.z, p * (1.0 - kWgsE2 * n / (n + height)));
  }
  g.lat = lat;
  g.height = height;
  return g;
}

LocalFrame localFrame(const Geodetic& g) {
  const double sl = std::sin(g.lat), cl = std::cos(g.lat);
  const double so = std::sin(g.lon), co = std::cos(g.lon);
  return {{-so, co, 0.0}, {-sl * co, -sl * so, cl}, {cl * co, cl * so, sl}};
}

void elevationAzimuth(const LocalFrame& f, const Vec3& los, double& elevation, double& azimuth) {
  const double e = dot(los, f.east), n = dot(los, f.north), u = dot(los, f.up);
  elevation = std::atan2(u, std::sqrt(e * e + n * n));
  // Counted clockwise from north in -pi to pi, not 0 to 2 pi: due west gives -pi/2.
  azimuth = std::atan2(e, n);
}

double troposphereDelay(const Geodetic& g, double elevation) {
  if (elevation <= 0) return 0;
  // The clamp keeps the base of the power below positive: at 10000 m it is still about 0.774.
  const double h = std::clamp(g.height, 0.0, 10000.0);
  const double pressure = 1013.25 * std::pow(1.0 - 2.2557e-5 * h, 5.2568);
  const double temp = 15.0 - 6.5e-3 * h + 273.16;
  const double humidity = 0.7;
  const double e = 6.108 * humidity * std::exp((17.15 * temp - 4684.0) / (temp - 38.45));
  const double z = kPi / 2.0 - elevation;
  const double dry =
      0.0022768 * pressure / (1.0 - 0.00266 * std::cos(2.0 * g.lat) - 0.00028 * h / 1e3) / std::cos(z);
  const double wet = 0.002277 * (1255.0 / temp + 0.05) * e / std::cos(z);
  return dry + wet;
}

double ionosphereDelayL1(const Geodetic& g, double elevation, double utcSecondOfDay) {
  if (elevation <= 0) return 0;
  const double earthRadius = 6371000.0, shell = 350000.0;
  // The 48 keeps the dividend positive for western longitudes, where fmod would return a negative
  // hour. Noon UTC at 15 degrees east gives 12 + 1 + 48 = 61, hence 13 h.
  const double localHours = std::fmod(utcSecondOfDay / 3600.0 + g.lon / kDeg / 15.0 + 48.0, 24.0);
  // 5 TECU at night, up to 20 TECU in the early afternoon.
  const double vtec = 5.0 + 15.0 * std::max(0.0, std::cos(2.0 * kPi * (localHours - 14.0) / 24.0));
  const double s = earthRadius * std::cos(elevation) / (earthRadius + shell);
  // s stays below 1 because the shell lies above the ground. At the horizon it is about 0.948,
  // which stretches the vertical delay about 3.1 times.
  const double mapping = 1.0 / std::sqrt(1.0 - s * s);
  return 40.3e16 * vtec / (1575.42e6 * 1575.42e6) * mapping;
}

}  // namespace vyrsim

#ifndef VYR_SIM_SIMGEO_H
#define VYR_SIM_SIMGEO_H

// Small geometry and time helpers of the simulation: vectors, WGS84
// coordinates, the simulated atmosphere and GPS time arithmetic on whole
// seconds since the GPS epoch.

#include <cmath>
#include <cstdint>

namespace vyrsim {

// GPS time in whole seconds since 1980-01-06 00:00:00.
using GpsSeconds = int64_t;
constexpr GpsSeconds kSecondsPerWeek = 604800;

inline int gpsWeekOf(GpsSeconds t) { return int(t / kSecondsPerWeek); }
inline int gpsSecondOfWeek(GpsSeconds t) { return int(t % kSecondsPerWeek); }

// Division and remainder rounding towards minus infinity (m > 0), for times
// before a reference that must still land in [0, m).
inline int64_t floorDiv(int64_t a, int64_t m) { return a >= 0 ? a / m : -((-a + m - 1) / m); }
inline int64_t floorMod(int64_t a, int64_t m) { return a - floorDiv(a, m) * m; }

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, const Vec3& a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// Geodetic latitude and longitude in radians, ellipsoidal height in metres.
struct Geodetic {
  double lat = 0, lon = 0, height = 0;
};

Vec3 geodeticToEcef(const Geodetic& g);
Geodetic ecefToGeodetic(const Vec3& r);

// East, north, up unit vectors at a place; elevation and azimuth of a
// line of sight from it.
struct LocalFrame {
  Vec3 east, north, up;
};
LocalFrame localFrame(const Geodetic& g);
void elevationAzimuth(const LocalFrame& f, const Vec3& los, double& elevation, double& azimuth);

// Slant tropospheric delay (m) of the Saastamoinen model in a standard
// atmosphere with 70 % humidity.
double troposphereDelay(const Geodetic& g, double elevation);

// Slant ionospheric group delay on L1 (m) for a simple day-night model of
// the vertical electron content on a thin shell at 350 km; `utcSecondOfDay`
// and the longitude give the local time.
double ionosphereDelayL1(const Geodetic& g, double elevation, double utcSecondOfDay);

}  // namespace vyrsim

#endif

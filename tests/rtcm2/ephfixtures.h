#ifndef VYR_TEST_EPHFIXTURES_H
#define VYR_TEST_EPHFIXTURES_H

// Broadcast ephemerides of a public navigation file (GPS week 1316,
// 2005-04-02) and a satellite-position computation written afresh from the
// user algorithm of the GPS interface document ICD-GPS-200, to check the decoder's
// own model against.

#include <cmath>
#include <cstring>

#include "ephemeris.h"

namespace ephtest {

inline gpsephemeris prn1() {
  gpsephemeris e;
  std::memset(&e, 0, sizeof(e));
  e.prn = 1;
  e.week = 1316;
  e.toc = 525600;
  e.af0 = 3.966595977540e-04;
  e.af1 = 1.705302565820e-12;
  e.af2 = 0.0;
  e.iode = 140;
  e.crs = -5.218750000000e+01;
  e.deltaN = 4.026596389650e-09;
  e.m0 = 2.871534990340e+00;
  e.cuc = -2.676621079440e-06;
  e.ecc = 5.957618006510e-03;
  e.cus = 4.174187779430e-06;
  e.sqrtA = 5.153636478420e+03;
  e.toe = 525600;
  e.cic = 1.061707735060e-07;
  e.omega0 = -2.493184817740e+00;
  e.cis = -9.313225746150e-08;
  e.i0 = 9.833919144490e-01;
  e.crc = 3.093750000000e+02;
  e.argPerigee = -1.650496813270e+00;
  e.omegaDot = -7.889971342930e-09;
  e.iDot = -8.571785642400e-12;
  e.tgd = -3.259629011150e-09;
  e.iodc = 396;  // its low 8 bits are the IODE
  e.transmitTime = 519576;
  return e;
}

inline gpsephemeris prn3() {
  gpsephemeris e;
  std::memset(&e, 0, sizeof(e));
  e.prn = 3;
  e.week = 1316;
  e.toc = 518400;
  e.af0 = 9.673088788990e-05;
  e.af1 = 3.069544618480e-12;
  e.af2 = 0.0;
  e.iode = 83;
  e.crs = 1.968750000000e+01;
  e.deltaN = 5.376652456590e-09;
  e.m0 = 2.471116819930e+00;
  e.cuc = 1.018866896630e-06;
  e.ecc = 6.735791102980e-03;
  e.cus = 7.564201951030e-06;
  e.sqrtA = 5.153730749130e+03;
  e.toe = 518400;
  e.cic = -1.005828380580e-07;
  e.omega0 = 5.354931929380e-01;
  e.cis = -6.519258022310e-08;
  e.i0 = 9.274337998890e-01;
  e.crc = 2.158750000000e+02;
  e.argPerigee = 6.038989687590e-01;
  e.omegaDot = -8.278916219240e-09;
  e.iDot = -1.525063547670e-10;
  e.tgd = -4.190951585770e-09;
  e.iodc = 595;
  e.transmitTime = 511218;
  return e;
}

const double MU = 3.986005e14;
const double OMEGA_E_DOT = 7.2921151467e-5;
const double C = 299792458.0;

// ECEF position (m) and clock offset (s, with the relativistic term, without
// the group delay) at GPS time (week, sec); sec may run outside the week.
inline void satPos(const gpsephemeris& e, int week, double sec, double& x, double& y, double& z,
                   double& clk) {
  const double A = e.sqrtA * e.sqrtA;
  const double n = std::sqrt(MU / (A * A * A)) + e.deltaN;
  const double tk = (week - e.week) * 604800.0 + sec - e.toe;
  const double Mk = e.m0 + n * tk;
  // Kepler's equation by Newton's method.
  double E = Mk;
  for (int i = 0; i < 20; ++i) E -= (E - e.ecc * std::sin(E) - Mk) / (1.0 - e.ecc * std::cos(E));
  const double vk = std::atan2(std::sqrt(1.0 - e.ecc * e.ecc) * std::sin(E), std::cos(E) - e.ecc);
  const double phi = vk + e.argPerigee;
  const double du = e.cus * std::sin(2 * phi) + e.cuc * std::cos(2 * phi);
  const double dr = e.crs * std::sin(2 * phi) + e.crc * std::cos(2 * phi);
  const double di = e.cis * std::sin(2 * phi) + e.cic * std::cos(2 * phi);
  const double uk = phi + du;
  const double rk = A * (1.0 - e.ecc * std::cos(E)) + dr;
  const double ik = e.i0 + di + e.iDot * tk;
  const double xp = rk * std::cos(uk);
  const double yp = rk * std::sin(uk);
  const double Om = e.omega0 + (e.omegaDot - OMEGA_E_DOT) * tk - OMEGA_E_DOT * e.toe;
  x = xp * std::cos(Om) - yp * std::cos(ik) * std::sin(Om);
  y = xp * std::sin(Om) + yp * std::cos(ik) * std::cos(Om);
  z = yp * std::sin(ik);
  const double dt = (week - e.week) * 604800.0 + sec - e.toc;
  const double F = -2.0 * std::sqrt(MU) / (C * C);
  clk = e.af0 + e.af1 * dt + e.af2 * dt * dt + F * e.ecc * e.sqrtA * std::sin(E);
}

// Geometric range for a signal received at (week, sec) by a station fixed
// on the Earth: the satellite at transmission, turned with the Earth during
// the travel time. Also the satellite clock (s) at transmission.
inline double range(const gpsephemeris& e, int week, double sec, double xs, double ys, double zs,
                    double& clk) {
  double tau = 0.075;
  double rho = 0.0;
  for (int i = 0; i < 10; ++i) {
    double x, y, z;
    satPos(e, week, sec - tau, x, y, z, clk);
    const double th = OMEGA_E_DOT * tau;
    const double xr = std::cos(th) * x + std::sin(th) * y;
    const double yr = -std::sin(th) * x + std::cos(th) * y;
    rho = std::sqrt((xr - xs) * (xr - xs) + (yr - ys) * (yr - ys) + (z - zs) * (z - zs));
    tau = rho / C;
  }
  return rho;
}

}  // namespace ephtest

#endif

/*
 * Evaluates the GPS broadcast orbit and clock model and derives from it the range between a
 * station and a satellite. An ephemeris is first loaded with set(); position() then computes the
 * state at a given time, and cmpRho() calls it repeatedly until range and transmission time agree.
 * Failure travels as an all-zero position, which cmpRho() turns into return value 1. Times are
 * pairs of week and seconds, so differences across a week boundary need the week term.
 */
#include "ephmodel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "timeconv.h"

namespace {

const double GM = 3.986005e14;           // m^3/s^2
const double OMEGA_E = 7.2921151467e-5;  // rad/s
const double C_LIGHT = 299792458.0;      // m/s
const double F_REL = -4.442807633e-10;   // s/m^0.5
const double SECONDS_PER_WEEK = 604800.0;

// Ephemeris comes from other streams, so the iterations are bounded: with a
// broadcast eccentricity (below 0.5) Kepler's equation settles in a few dozen
// rounds, the light time in three or four.
const int MAX_KEPLER_ROUNDS = 100;
const int MAX_LIGHT_TIME_ROUNDS = 20;
// No GPS satellite is farther than this from any station on Earth.
const double MAX_RANGE = 1.0e9;

bool isFinite(double v) { return std::isfinite(v); }

// A position the ephemeris could not give is all zero; a real satellite is
// never at the Earth's centre.
bool usable(const double* xc) {
  // The clock must be finite too, but it is left out of the zero test below, since an offset of 0
  // is a legitimate value.
  for (int i = 0; i < 4; ++i) {
    if (!isFinite(xc[i])) return false;
  }
  return xc[0] != 0.0 || xc[1] != 0.0 || xc[2] != 0.0;
}

}  // namespace

bool t_eph::isNewerThan(const t_eph* other) const {
  // The week decides first, so second 0 of week 2001 is newer than second 604784 of week 2000.
  // Equal times are not newer.
  return week > other->week || (week == other->week && secOfWeek > other->secOfWeek);
}

void t_eph::position(int week, double secOfWeek, double& x, double& y, double& z, double& clock) const {
  double xc[4];
  double vv[3];
  position(week, secOfWeek, xc, vv);
  x = xc[0];
  y = xc[1];
  z = xc[2];
  clock = xc[3];
}

t_ephGPS::t_ephGPS()
    : transmitTime(0.0),
      toc(0.0),
      toe(0.0),
      iode(0.0),
      iodc(0.0),
      af0(0.0),
      af1(0.0),
      af2(0.0),
      crs(0.0),
      deltaN(0.0),
      m0(0.0),
      cuc(0.0),
      ecc(0.0),
      cus(0.0),
      sqrtA(0.0),
      cic(0.0),
      omega0(0.0),
      cis(0.0),
      i0(0.0),
      crc(0.0),
      argPerigee(0.0),
      omegaDot(0.0),
      iDot(0.0),
      tgd(0.0) {}

void t_ephGPS::set(const gpsephemeris* eph) {
  char name[16];
  std::snprintf(name, sizeof(name), "G%02d", eph->prn);
  satName = name;
  // This week is the one both toe and toc are counted in; position() relies on that for its two
  // time differences.
  week = eph->week;
  secOfWeek = eph->toe;

  transmitTime = eph->transmitTime;
  toc = eph->toc;
  toe = eph->toe;
  iode = eph->iode;
  iodc = eph->iodc;
  af0 = eph->af0;
  af1 = eph->af1;
  af2 = eph->af2;
  crs = eph->crs;
  deltaN = eph->deltaN;
  m0 = eph->m0;
  cuc = eph->cuc;
  ecc = eph->ecc;
  cus = eph->cus;
  sqrtA = eph->sqrtA;
  cic = eph->cic;
  omega0 = eph->omega0;
  cis = eph->cis;
  i0 = eph->i0;
  crc = eph->crc;
  argPerigee = eph->argPerigee;
  omegaDot = eph->omegaDot;
  iDot = eph->iDot;
  tgd = eph->tgd;
}

void t_ephGPS::position(int GPSweek, double GPSweeks, double* xc, double* vv) const {
  // Zeroing first makes every early return below report failure. Results are built in local arrays
  // and copied out only when all are finite, so a caller never sees a partial state.
  for (int i = 0; i < 4; ++i) xc[i] = 0.0;
  for (int i = 0; i < 3; ++i) vv[i] = 0.0;

  const double a = sqrtA * sqrtA;
  // An object that was never loaded has sqrtA 0 and ends here.
  if (a == 0.0) return;
  // The eccentricity must stay below 1, because the formulas below divide by 1 - ecc and take
  // roots of it.
  if (!isFinite(a) || !isFinite(ecc) || ecc < 0.0 || ecc >= 1.0 || !isFinite(GPSweeks)) return;

  const double n0 = std::sqrt(GM / (a * a * a));
  const double n = n0 + deltaN;

  double tk = GPSweeks - toe;
  // With toe 597600 in week 2000 and a request for second 600 of week 2001, tk becomes 600 -
  // 597600 + 604800 = 7800 s.
  if (GPSweek != week) tk += (static_cast<double>(GPSweek) - week) * SECONDS_PER_WEEK;

  const double M = m0 + n * tk;
  if (!isFinite(M)) return;

  double E = M;
  bool settled = false;
  for (int round = 0; round < MAX_KEPLER_ROUNDS; ++round) {
    const double E1 = M + ecc * std::sin(E);
    // The change in angle is scaled by the semi-major axis, so the limit is 1 mm along the orbit,
    // whatever its size.
    const bool done = a * std::fabs(E1 - E) <= 0.001;
    E = E1;
    if (done) {
      settled = true;
      break;
    }
  }
  if (!settled) return;

  // The arctangent loses whole turns of the anomaly, which is harmless because v is used only
  // inside sines and cosines.
  const double v = 2.0 * std::atan(std::sqrt((1.0 + ecc) / (1.0 - ecc)) * std::tan(E / 2.0));
  const double u0 = argPerigee + v;
  // The six harmonic corrections to radius, inclination and argument of latitude all vary with
  // twice the uncorrected argument u0.
  const double sin2u0 = std::sin(2.0 * u0);
  const double cos2u0 = std::cos(2.0 * u0);
  const double r = a * (1.0 - ecc * std::cos(E)) + crc * cos2u0 + crs * sin2u0;
  const double inc = i0 + iDot * tk + cic * cos2u0 + cis * sin2u0;
  const double u = u0 + cuc * cos2u0 + cus * sin2u0;
  const double xp = r * std::cos(u);
  const double yp = r * std::sin(u);
  // The node is given for the start of the week, so the Earth's rotation is removed for toe as
  // well as for tk. This makes the coordinates Earth-fixed at the requested time.
  const double OM = omega0 + (omegaDot - OMEGA_E) * tk - OMEGA_E * toe;

  const double sinom = std::sin(OM);
  const double cosom = std::cos(OM);
  const double sini = std::sin(inc);
  const double cosi = std::cos(inc);

  double out[4];
  out[0] = xp * cosom - yp * cosi * sinom;
  out[1] = xp * sinom + yp * cosi * cosom;
  out[2] = yp * sini;

  // The clock polynomial counts from toc, not toe. The last term is the relativistic effect of the
  // eccentric orbit; tgd is not applied.
  double dt = GPSweeks - toc;
  if (GPSweek != week) dt += (static_cast<double>(GPSweek) - week) * SECONDS_PER_WEEK;
  out[3] = af0 + af1 * dt + af2 * dt * dt + F_REL * ecc * sqrtA * std::sin(E);

  // Velocity: time derivatives of the terms above.
  const double oneMinusECosE = 1.0 - ecc * std::cos(E);
  // Follows from differentiating Kepler's equation, M = E - ecc * sin(E), whose left side grows at
  // rate n.
  const double Edot = n / oneMinusECosE;
  const double vdot = std::sqrt((1.0 + ecc) * (1.0 - ecc)) * Edot / oneMinusECosE;
  const double udot = vdot * (1.0 + 2.0 * (cus * cos2u0 - cuc * sin2u0));
  const double rdot = a * ecc * std::sin(E) * Edot + 2.0 * vdot * (crs * cos2u0 - crc * sin2u0);
  const double idot = iDot + 2.0 * vdot * (cis * cos2u0 - cic * sin2u0);
  const double OMdot = omegaDot - OMEGA_E;
  const double xpdot = rdot * std::cos(u) - r * udot * std::sin(u);
  const double ypdot = rdot * std::sin(u) + r * udot * std::cos(u);

  double vel[3];
  // The last term comes from the turning node: the derivative of x by OM is -y, and that of y is
  // x.
  vel[0] = xpdot * cosom - ypdot * cosi * sinom + yp * sini * sinom * idot - OMdot * out[1];
  vel[1] = xpdot * sinom + ypdot * cosi * cosom - yp * sini * cosom * idot + OMdot * out[0];
  vel[2] = ypdot * sini + yp * cosi * idot;

  for (int i = 0; i < 4; ++i) {
    if (!isFinite(out[i])) return;
  }
  for (int i = 0; i < 3; ++i) {
    if (!isFinite(vel[i])) return;
  }
  for (int i = 0; i < 4; ++i) xc[i] = out[i];
  for (int i = 0; i < 3; ++i) vv[i] = vel[i];
}

void t_ephGPS::print(std::ostream& out) const {
  calendartime cal;
  converttime(&cal, week, static_cast<int>(toc));
  // Reads the number back from the name that set() built, so "G05" gives 5; an empty name gives 0.
  const int prnNum = satName.size() > 1 ? std::atoi(satName.c_str() + 1) : 0;

  char line[160];
  std::snprintf(line, sizeof(line), "%2d %02d %2d %2d %2d %2d%5.1f%19.12E%19.12E%19.12E\n", prnNum,
                cal.year % 100, cal.month, cal.day, cal.hour, cal.minute, static_cast<double>(cal.second),
                af0, af1, af2);
  out << line;
  const double rows[7][4] = {{iode, crs, deltaN, m0},
                             {cuc, ecc, cus, sqrtA},
                             {toe, cic, omega0, cis},
                             {i0, crc, argPerigee, omegaDot},
                             {iDot, 0.0, static_cast<double>(week), 0.0},
                             {0.0, 0.0, tgd, iodc},
                             {transmitTime, 0.0, 0.0, 0.0}};
  for (int r = 0; r < 7; ++r) {
    const int cols = r == 6 ? 2 : 4;
    out << "   ";
    for (int c = 0; c < cols; ++c) {
      std::snprintf(line, sizeof(line), "%19.12E", rows[r][c]);
      out << line;
    }
    out << "\n";
  }
}

int cmpRho(const t_eph* eph, double xSta, double ySta, double zSta, int week, double secOfWeek, double& rho,
           int& txWeek, double& txSecOfWeek, double& xSat, double& ySat, double& zSat, double& clkSat) {
  // These three outputs change even on failure, while the satellite position and clock are written
  // only on success.
  rho = 0.0;
  txWeek = week;
  txSecOfWeek = secOfWeek;
  if (!isFinite(xSta) || !isFinite(ySta) || !isFinite(zSta) || !isFinite(secOfWeek)) return 1;

  double xc[4];
  double vv[3];
  // The position at reception time is just a first guess to start the iteration.
  eph->position(week, secOfWeek, xc, vv);
  if (!usable(xc)) return 1;

  bool settled = false;
  for (int round = 0; round < MAX_LIGHT_TIME_ROUNDS; ++round) {
    const double rho0 = rho;
    // Turns the station by the Earth's rotation during the travel time, into the frame of the
    // transmission time. For 21000 km the signal takes 0.07 s, which moves a station on the
    // equator by about 33 m. In the first round the angle is 0.
    const double alpha = rho0 * OMEGA_E / C_LIGHT;
    const double xr = xSta * std::cos(alpha) - ySta * std::sin(alpha);
    const double yr = xSta * std::sin(alpha) + ySta * std::cos(alpha);
    const double zr = zSta;

    rho = std::sqrt((xc[0] - xr) * (xc[0] - xr) + (xc[1] - yr) * (xc[1] - yr) + (xc[2] - zr) * (xc[2] - zr));
    if (!isFinite(rho) || rho > MAX_RANGE) return 1;

    // The travel time is a fraction of a second, so a reception time within
    // its week needs at most one step back or forth.
    txWeek = week;
    txSecOfWeek = secOfWeek - rho / C_LIGHT;
    if (txSecOfWeek < 0.0) {
      txSecOfWeek += SECONDS_PER_WEEK;
      txWeek -= 1;
    } else if (txSecOfWeek > SECONDS_PER_WEEK) {
      txSecOfWeek -= SECONDS_PER_WEEK;
      txWeek += 1;
    }

    eph->position(txWeek, txSecOfWeek, xc, vv);
    if (!usable(xc)) return 1;
    rho = std::sqrt((xc[0] - xr) * (xc[0] - xr) + (xc[1] - yr) * (xc[1] - yr) + (xc[2] - zr) * (xc[2] - zr));
    if (!isFinite(rho) || rho > MAX_RANGE) return 1;

    // Compares with the range that gave the rotation angle, so both agree to 0.1 mm at the end.
    if (std::fabs(rho - rho0) <= 1.0e-4) {
      settled = true;
      break;
    }
  }
  if (!settled) return 1;

  // These coordinates belong to the Earth-fixed frame at transmission. Their plain distance to the
  // unrotated station is therefore not rho.
  xSat = xc[0];
  ySat = xc[1];
  zSat = xc[2];
  clkSat = xc[3] * C_LIGHT;
  return 0;
}

/*
 * Simulates the GPS and GLONASS satellites and the ephemerides they broadcast. GPS positions are
 * computed directly from a table of mean elements for any time, while GLONASS states are
 * integrated numerically and exist only for the current time of Sky. Sky::advanceTo moves that
 * time forward, renews the ephemerides and their encoded frames when a new issue is due, and then
 * samples every satellite at three instants shortly before now. SkySat::at interpolates between
 * those samples, so a caller can ask for a satellite at a signal's transmission time without
 * running the orbit model again.
 */
#include "constellation.h"

#include <algorithm>

#include "rtcm3writer.h"

namespace vyrsim {

namespace {

// Constants of IS-GPS-200.
constexpr double kGpsMu = 3.986005e14;
constexpr double kGpsEarthRate = 7.2921151467e-5;
constexpr double kGpsPi = 3.1415926535898;  // as broadcast angles use it
// Constants of the GLONASS ICD.
constexpr double kGloMu = 3.9860044e14;
// The two systems define slightly different earth rates and gravity constants. Each orbit model
// has to keep to its own set, or its positions drift from those a user computes from the
// ephemeris.
constexpr double kGloEarthRate = 7.292115e-5;
constexpr double kGloRadius = 6378136.0;
constexpr double kGloJ2 = 1.0826257e-3;

// The reference epoch of the mean elements: GPS week 2300, second 0.
constexpr GpsSeconds kReference = 2300 * kSecondsPerWeek;

constexpr double kDay = 86400.0;

// Adding pi before the remainder puts the result between -pi and pi: 3.5 becomes 6.6416, then
// 0.3584, then -2.7832. The remainder keeps the sign of its argument, so negative angles need the
// extra turn.
double wrapPi(double a) {
  a = std::fmod(a + kPi, 2.0 * kPi);
  if (a < 0) a += 2.0 * kPi;
  return a - kPi;
}

// Earth rotation angle since the GPS epoch, modulo 2 pi.
double earthAngle(double rate, GpsSeconds t, double frac) {
  // The fraction stays apart from the whole seconds because a double near 1.4e9 s has steps of
  // about 2.4e-7 s, in which a satellite moves by about a millimetre.
  return std::fmod(rate * double(t), 2.0 * kPi) + rate * frac;
}

// Mean elements of the simulated GPS constellation at the reference epoch.
struct GpsElements {
  int prn, plane;
  double sqrtA, ecc, incDeg, raanDeg, perigeeDeg, meanAnomDeg;
  double deltaN9, omegaDot9;  // 1e-9 rad/s
  double cuc6, cus6;          // 1e-6 rad
  double crc, crs;            // m
  double cic7, cis7;          // 1e-7 rad
  // The clock offset is af0us plus a sine of amplitude clockAmpUs and period clockPeriodDays, so
  // it stays within af0us plus or minus that amplitude.
  double af0us, clockAmpUs, clockPeriodDays;
  double tgdNs;
  int ura;
};

// clang-format off
const GpsElements kGps[] = {
    { 1, 2, 5153.5074, 0.005542, 55.538, 143.251, -7.779, 71.568, 4.279, -8.040, 4.288, 10.785, 235.18, -51.34, -1.100, -1.303, 72.08, 4.50, 155.3, -6.69, 2},
    { 2, 1, 5153.4537, 0.010925, 54.664, 82.595, -93.166, -82.568, 5.034, -8.389, -4.163, 3.039, 313.51, 61.99, -1.777, 0.132, 165.73, 5.54, 111.8, 1.91, 0},
    { 3, 5, 5153.4229, 0.006546, 54.569, 323.272, -10.921, 33.551, 5.248, -8.718, -3.693, 7.178, 311.00, -117.88, -1.832, -1.713, -136.28, 5.73, 194.5, -5.10, 0},
    { 4, 5, 5153.4304, 0.019456, 56.888, 322.635, -98.168, 47.293, 4.770, -8.034, 2.286, 5.288, 307.20, -104.42, -0.515, -1.075, 59.45, 6.70, 235.1, 4.72, 1},
    { 5, 0, 5153.8448, 0.008042, 55.824, 23.490, -88.823, 17.851, 4.348, -8.785, 4.223, 9.554, 294.49, -30.83, 1.235, -0.619, -233.32, 3.82, 111.1, -3.49, 1},
    { 7, 4, 5153.8278, 0.004960, 55.693, 263.140, -78.743, -138.356, 4.373, -8.768, -1.629, 2.821, 173.92, -118.74, -0.609, 1.705, -132.38, 7.16, 234.5, -5.77, 1},
    { 8, 1, 5153.7579, 0.018584, 56.840, 82.981, -41.071, 136.190, 4.056, -8.176, -4.607, 6.006, 318.65, 100.78, 0.826, -0.399, -248.28, 4.28, 166.6, -7.06, 1},
    { 9, 2, 5153.6849, 0.013794, 55.648, 143.241, 9.174, -92.236, 4.398, -8.108, -5.769, 10.561, 222.49, -81.89, 0.338, 0.371, -26.05, 5.46, 222.3, 3.91, 0},
    {10, 5, 5153.7013, 0.007641, 57.240, 322.782, 4.204, 92.739, 4.722, -8.410, -4.874, 4.816, 239.63, 57.06, -0.715, 0.407, 197.28, 6.10, 161.1, -8.28, 2},
    {11, 0, 5153.7055, 0.010119, 53.500, 22.922, -107.404, -160.385, 4.908, -8.628, -1.269, 6.756, 240.04, 108.08, 0.591, 0.518, 221.19, 6.43, 145.5, -7.46, 0},
    {12, 2, 5153.7102, 0.012246, 55.452, 143.495, 17.201, 105.618, 4.609, -8.558, 4.743, 2.824, 256.27, -37.58, -0.037, -1.787, -256.07, 2.30, 146.1, 0.42, 0},
    {13, 0, 5153.6870, 0.011502, 53.916, 22.903, 138.581, 28.535, 4.894, -8.347, 3.990, 5.818, 225.94, 116.14, -0.947, 0.659, 295.39, 7.99, 234.3, -9.64, 0},
    {14, 4, 5153.4168, 0.018083, 55.221, 263.045, -153.306, 102.824, 5.301, -8.619, -3.726, 7.280, 268.03, -59.55, 1.173, 1.635, 88.07, 8.45, 164.5, -4.67, 1},
    {15, 2, 5153.4227, 0.006073, 55.204, 143.151, 96.709, 102.609, 5.127, -8.204, -3.969, 6.858, 270.57, -117.98, 1.842, -0.014, -127.79, 2.88, 154.2, -7.56, 0},
    {16, 4, 5153.4897, 0.013230, 55.229, 262.784, -135.775, -145.587, 4.739, -8.366, 0.549, 6.561, 271.22, 107.82, 1.496, -1.654, 52.34, 8.53, 115.5, -6.26, 0},
    {17, 1, 5153.4462, 0.008790, 55.701, 83.061, -109.860, 73.517, 4.452, -8.380, 3.420, 4.837, 271.07, 12.32, 0.033, 0.132, 130.52, 3.53, 174.0, -9.29, 0},
    {18, 0, 5153.4110, 0.014022, 53.932, 23.035, -49.860, -78.859, 5.123, -8.580, -0.064, 5.061, 204.18, -96.35, -1.600, 0.002, 27.42, 4.18, 101.5, -1.99, 0},
    {19, 4, 5153.6979, 0.007080, 53.748, 263.474, 145.387, -140.430, 4.603, -8.331, 5.697, 5.212, 287.49, -45.52, 0.107, -0.225, 0.61, 2.16, 117.2, -5.54, 0},
    {20, 2, 5153.6433, 0.018907, 55.311, 143.084, -21.937, -6.963, 4.316, -8.676, 2.141, 3.272, 207.54, 83.70, -0.468, -0.168, -36.81, 6.60, 203.7, 5.54, 2},
    {21, 1, 5153.5850, 0.014475, 56.905, 82.858, -141.969, 30.406, 4.295, -8.412, -3.728, 11.485, 200.49, -27.75, -0.494, 0.708, -243.35, 7.32, 221.0, 5.59, 0},
    {22, 4, 5153.5569, 0.007802, 53.850, 263.058, -112.384, -28.780, 5.318, -8.582, 2.639, 9.310, 315.51, 31.35, -1.567, 1.965, -109.11, 9.54, 130.2, -8.62, 2},
    {23, 3, 5153.6233, 0.012216, 56.173, 203.088, 71.999, 39.399, 4.477, -8.056, -2.781, 11.162, 260.25, 38.24, 1.586, 1.379, 233.70, 8.65, 180.8, 0.89, 0},
    {24, 3, 5153.3877, 0.006403, 56.484, 203.073, 172.526, -123.137, 5.387, -8.581, 0.456, 7.108, 153.19, -67.94, -1.988, -1.639, 194.41, 7.25, 142.1, 1.14, 0},
    {25, 0, 5153.6025, 0.009088, 54.678, 23.171, 173.401, -149.384, 4.346, -8.229, -5.561, 5.543, 188.80, 105.32, -1.377, 1.444, -61.96, 9.60, 102.0, -5.52, 0},
    {26, 3, 5153.4808, 0.012409, 55.075, 202.840, -174.944, 83.479, 5.257, -8.646, -1.000, 8.943, 295.24, -85.01, -0.527, 1.675, -226.46, 6.51, 119.9, -4.73, 0},
    {27, 3, 5153.6222, 0.011179, 56.842, 202.577, 9.108, -28.326, 4.475, -8.552, -3.906, 4.648, 212.49, 30.78, -1.401, 0.359, 17.08, 5.58, 145.6, -3.77, 0},
    {28, 1, 5153.8338, 0.012016, 54.803, 83.089, 131.421, -107.162, 4.748, -8.578, 1.960, 7.395, 202.22, -41.44, 1.077, -0.945, 123.20, 5.97, 196.8, -1.13, 0},
    {29, 5, 5153.4136, 0.011520, 56.871, 323.432, 111.519, 52.300, 4.509, -8.043, -4.331, 3.336, 187.26, 4.73, 1.418, -1.250, 186.72, 8.53, 141.7, 4.57, 2},
    {30, 5, 5153.6601, 0.003150, 57.114, 322.948, -132.648, 14.907, 4.300, -8.642, 3.652, 7.402, 235.33, 105.28, -0.383, 0.661, 194.71, 9.31, 194.9, 3.12, 0},
    {31, 3, 5153.5782, 0.004588, 55.524, 202.556, 92.729, 114.488, 4.066, -8.120, -4.993, 7.060, 191.41, 4.06, 1.626, -0.153, 109.90, 8.63, 108.6, -6.71, 2},
};
// clang-format on

constexpr int kGpsCount = int(sizeof(kGps) / sizeof(kGps[0]));

// Slow periodic terms keep inclination and clock bounded at any distance
// from the reference epoch while giving them realistic rates.
constexpr double kIncAmplitude = 2.0e-4;  // rad
// With this period and amplitude the inclination rate peaks at about 8.4e-11 rad/s.
constexpr double kIncPeriod = 173.0 * kDay;

// The elements at one instant. The mean anomaly m is not reduced to one turn, raan is inertial,
// and clock leaves out the relativistic term.
struct GpsMean {
  double a, n, m, raan, inc, incRate, clock, clockRate;
};

// dt counts seconds from kReference and may be negative. The PRN sets the phases of the sines so
// that satellites do not vary in step. incRate and clockRate are the exact derivatives of inc and
// clock, which the ephemeris needs for its linear terms.
GpsMean gpsMean(const GpsElements& el, double dt) {
  GpsMean g;
  g.a = el.sqrtA * el.sqrtA;
  g.n = std::sqrt(kGpsMu / (g.a * g.a * g.a)) + el.deltaN9 * 1e-9;
  g.m = el.meanAnomDeg * kDeg + g.n * dt;
  g.raan = el.raanDeg * kDeg + el.omegaDot9 * 1e-9 * dt;
  const double wi = 2.0 * kPi / kIncPeriod, phi = el.prn * 0.9;
  g.inc = el.incDeg * kDeg + kIncAmplitude * std::sin(wi * dt + phi);
  g.incRate = kIncAmplitude * wi * std::cos(wi * dt + phi);
  const double amp = el.clockAmpUs * 1e-6, wc = 2.0 * kPi / (el.clockPeriodDays * kDay), psi = el.prn * 0.7;
  g.clock = el.af0us * 1e-6 + amp * std::sin(wc * dt + psi);
  g.clockRate = amp * wc * std::cos(wc * dt + psi);
  return g;
}

// Newton's method on E - e * sin(E) = m, started at m. For the small eccentricities of the table
// it settles in a few rounds; the cap ends the loop when rounding of a large m keeps the
// correction above the limit.
double solveKepler(double m, double e) {
  double ecc = m;
  for (int i = 0; i < 12; ++i) {
    const double d = (ecc - e * std::sin(ecc) - m) / (1.0 - e * std::cos(ecc));
    ecc -= d;
    if (std::fabs(d) < 1e-14) break;
  }
  return ecc;
}

// The broadcast orbit model given the mean anomaly, the inclination before
// its harmonic correction and the longitude of the node in the earth-fixed
// frame; returns the eccentric anomaly for the relativistic term.
Vec3 orbitPosition(double a, double e, double m, double perigee, double inc, double node, double cuc,
                   double cus, double crc, double crs, double cic, double cis, double& eccAnomaly) {
  const double ecc = solveKepler(m, e);
  eccAnomaly = ecc;
  // atan2 finds the quadrant of the true anomaly, and its result is within one turn however many
  // turns m has counted.
  const double nu = std::atan2(std::sqrt(1.0 - e * e) * std::sin(ecc), std::cos(ecc) - e);
  const double phi = nu + perigee;
  // The six harmonic corrections vary with twice the uncorrected argument of latitude phi, so the
  // sines are taken before u, r and i are corrected.
  const double s2 = std::sin(2.0 * phi), c2 = std::cos(2.0 * phi);
  const double u = phi + cus * s2 + cuc * c2;
  const double r = a * (1.0 - e * std::cos(ecc)) + crs * s2 + crc * c2;
  const double i = inc + cis * s2 + cic * c2;
  const double xp = r * std::cos(u), yp = r * std::sin(u);
  const double cn = std::cos(node), sn = std::sin(node), ci = std::cos(i);
  // Turns the position in the orbital plane by the inclination and then by the node's longitude.
  // Since node is earth-fixed, so is the result.
  return {xp * cn - yp * ci * sn, xp * sn + yp * ci * cn, yp * std::sin(i)};
}

double relativistic(double a, double e, double eccAnomaly) {
  // For an eccentricity of 0.01 and a GPS orbit this reaches about 23 ns, or 7 m of range.
  return -2.0 * std::sqrt(kGpsMu * a) * e * std::sin(eccAnomaly) / (kLightSpeed * kLightSpeed);
}

// GLONASS: three planes of eight, circular, 64.8 degrees, period 11 h 15 min 44 s.
constexpr int kGloChannel[24] = {1,  -4, 5, 6,  1, -4, 5, 6, -2, -7, 0, -1,
                                 -2, -7, 0, -1, 4, -3, 3, 2, 4,  -3, 3, 2};
constexpr double kGloPeriod = 40544.0;
constexpr double kGloInclination = 64.8 * kDeg;

// Spreads the clock offsets over -90 to 90 microseconds without a table: slot 1 gives 37 - 90 =
// -53, slot 5 gives 185 % 181 - 90 = -86.
double gloClockBase(int slot) { return 1e-6 * double(((slot * 37) % 181) - 90); }
constexpr double kGloClockAmp = 4e-6;
double gloClockOmega(int slot) { return 2.0 * kPi / ((120.0 + 3.0 * slot) * kDay); }

double gloClock(int slot, double dt) {
  return gloClockBase(slot) + kGloClockAmp * std::sin(gloClockOmega(slot) * dt + slot);
}
// The exact derivative of gloClock, sent as gammaN; a change to one function must be carried over
// to the other.
double gloClockRate(int slot, double dt) {
  return kGloClockAmp * gloClockOmega(slot) * std::cos(gloClockOmega(slot) * dt + slot);
}

// The nominal orbit at GPS time t (used once, to start the integration).
glonass::State gloNominal(int index, GpsSeconds t) {
  const double dt = double(t - kReference);
  // Kepler's third law solved for the radius gives about 25510 km for this period.
  const double a = std::cbrt(kGloMu * (kGloPeriod / (2.0 * kPi)) * (kGloPeriod / (2.0 * kPi)));
  const double n = 2.0 * kPi / kGloPeriod;
  const int plane = index / 8, inPlane = index % 8;
  const double ratio = kGloRadius / a;
  // The earth's oblateness turns the orbital planes westward by about 0.033 degrees a day.
  const double raanRate = -1.5 * n * kGloJ2 * ratio * ratio * std::cos(kGloInclination);
  const double raan = (40.0 + 120.0 * plane) * kDeg + raanRate * dt;
  const double u = (45.0 * inPlane + 15.0 * plane + 7.0) * kDeg + n * dt;
  const double cu = std::cos(u), su = std::sin(u), co = std::cos(raan), so = std::sin(raan);
  const double ci = std::cos(kGloInclination), si = std::sin(kGloInclination);
  const Vec3 rIn{a * (cu * co - su * ci * so), a * (cu * so + su * ci * co), a * su * si};
  const Vec3 vIn{a * n * (-su * co - cu * ci * so), a * n * (-su * so + cu * ci * co), a * n * cu * si};
  const double th = earthAngle(kGloEarthRate, t, 0.0);
  const double ct = std::cos(th), st = std::sin(th);
  glonass::State s;
  s.pos = {ct * rIn.x + st * rIn.y, -st * rIn.x + ct * rIn.y, rIn.z};
  // In the rotating frame the velocity loses the part due to the earth's own rotation, omega cross
  // r, which gives +omega * y in x and -omega * x in y. Without it the Coriolis terms in
  // acceleration would not fit the state.
  s.vel = {ct * vIn.x + st * vIn.y + kGloEarthRate * s.pos.y,
           -st * vIn.x + ct * vIn.y - kGloEarthRate * s.pos.x, vIn.z};
  return s;
}

glonass::State integrate(glonass::State s, double seconds) {
  const int steps = int(std::ceil(std::fabs(seconds) / 10.0));
  const double h = steps > 0 ? seconds / steps : 0.0;
  for (int i = 0; i < steps; ++i) s = glonass::step(s, h);
  return s;
}

}  // namespace

// Fits a parabola through the three nodes, where delta is seconds before the time of sampling. At
// s = 0.5 the weights are -0.125, 0.75 and 0.375; they add up to 1 for every s. The formula needs
// evenly spaced nodes, as h is taken from the first two alone.
SatSample SkySat::at(double delta) const {
  const double h = kNodeDelta[1] - kNodeDelta[0];
  const double s = (delta - kNodeDelta[1]) / h;
  const double a = 0.5 * s * (s - 1.0), b = 1.0 - s * s, c = 0.5 * s * (s + 1.0);
  SatSample r;
  r.pos = a * node[0].pos + b * node[1].pos + c * node[2].pos;
  r.clock = a * node[0].clock + b * node[1].clock + c * node[2].clock;
  return r;
}

namespace gps {

int size() { return kGpsCount; }
// The table has no PRN 6, so an index is not PRN - 1: index 5 is PRN 7.
int prn(int index) { return kGps[index].prn; }
double tgd(int index) { return kGps[index].tgdNs * 1e-9; }

SatSample sample(int index, GpsSeconds t, double frac) {
  const GpsElements& el = kGps[index];
  // Taking the difference to kReference in whole seconds before adding frac keeps the small
  // fraction precise.
  const GpsMean g = gpsMean(el, double(t - kReference) + frac);
  // The node's longitude in the earth-fixed frame follows from its inertial
  // right ascension and the earth's rotation since the GPS epoch.
  const double node = g.raan - earthAngle(kGpsEarthRate, t, frac);
  double eccAnomaly = 0;
  SatSample s;
  s.pos = orbitPosition(g.a, el.ecc, g.m, el.perigeeDeg * kDeg, g.inc, node, el.cuc6 * 1e-6, el.cus6 * 1e-6,
                        el.crc, el.crs, el.cic7 * 1e-7, el.cis7 * 1e-7, eccAnomaly);
  s.clock = g.clock + relativistic(g.a, el.ecc, eccAnomaly);
  return s;
}

// The reference time is the last multiple of 7200 s at or before t: second of week 7300 gives
// 7200. An ephemeris is therefore used from its toe onwards for up to two hours.
GpsSeconds issueOf(GpsSeconds t) { return t - floorMod(t, 7200); }

gpsephemeris ephemeris(int index, GpsSeconds toe) {
  const GpsElements& el = kGps[index];
  const GpsMean g = gpsMean(el, double(toe - kReference));
  const int week = gpsWeekOf(toe);
  gpsephemeris e{};
  e.prn = el.prn;
  e.week = week;
  e.toe = e.toc = gpsSecondOfWeek(toe);
  // Goes up by one with each two-hour issue and repeats after 256 of them, about 21 days. At
  // kReference it is 193200 % 256 = 176.
  e.iode = int((toe / 7200) % 256);
  e.iodc = e.iode;
  e.uraIndex = el.ura;
  e.health = 0;
  e.flagBits = GPSEPHF_L2PCODE;
  // The relativistic term is left out, because broadcast, like a receiver, adds it from the
  // eccentric anomaly; including it here would count it twice.
  e.af0 = g.clock;
  e.af1 = g.clockRate;
  e.af2 = 0;
  e.sqrtA = el.sqrtA;
  e.ecc = el.ecc;
  e.deltaN = el.deltaN9 * 1e-9;
  // The mean anomaly has gathered whole turns since kReference, so it is brought back to one turn
  // for the message.
  e.m0 = wrapPi(g.m);
  e.argPerigee = wrapPi(el.perigeeDeg * kDeg);
  e.i0 = g.inc;
  // A straight line stands in for the slow sine. Over 7200 s the inclination departs from it by
  // less than 1e-9 rad, about 2 cm at the satellite.
  e.iDot = g.incRate;
  e.omegaDot = el.omegaDot9 * 1e-9;
  // Longitude of the node at the start of the week.
  e.omega0 = wrapPi(g.raan - earthAngle(kGpsEarthRate, GpsSeconds(week) * kSecondsPerWeek, 0.0));
  e.cuc = el.cuc6 * 1e-6;
  e.cus = el.cus6 * 1e-6;
  e.crc = el.crc;
  e.crs = el.crs;
  e.cic = el.cic7 * 1e-7;
  e.cis = el.cis7 * 1e-7;
  e.tgd = el.tgdNs * 1e-9;
  return e;
}

// Evaluates an ephemeris as a user would, with tk in seconds from toe. Comparing it with sample at
// the same instant shows what the ephemeris leaves out.
SatSample broadcast(const gpsephemeris& e, double tk) {
  const double a = e.sqrtA * e.sqrtA;
  const double n = std::sqrt(kGpsMu / (a * a * a)) + e.deltaN;
  const double m = e.m0 + n * tk;
  // omega0 refers to the start of the week, so the earth's rotation up to toe is subtracted as
  // well as that during tk. This mirrors how ephemeris forms omega0.
  const double node = e.omega0 + (e.omegaDot - kGpsEarthRate) * tk - kGpsEarthRate * e.toe;
  double eccAnomaly = 0;
  SatSample s;
  s.pos = orbitPosition(a, e.ecc, m, e.argPerigee, e.i0 + e.iDot * tk, node, e.cuc, e.cus, e.crc, e.crs,
                        e.cic, e.cis, eccAnomaly);
  // The clock polynomial counts from toc. The ephemerides made here have toc equal to toe, so tc
  // is then simply tk.
  const double tc = tk + double(e.toe - e.toc);
  s.clock = e.af0 + e.af1 * tc + e.af2 * tc * tc + relativistic(a, e.ecc, eccAnomaly);
  return s;
}

}  // namespace gps

namespace glonass {

int size() { return 24; }
int slot(int index) { return index + 1; }
// Satellites four indices apart in a plane share a channel; they are half a turn apart in the
// orbit. Indices 0 and 4 both use channel 1.
int channel(int index) { return kGloChannel[index]; }

// Central gravity and the oblateness term, plus the centrifugal and Coriolis terms of the
// earth-fixed frame. The rotation is about z, so the z component has neither of the last two. The
// sun and moon are not modelled.
Vec3 acceleration(const State& s) {
  const double r2 = dot(s.pos, s.pos), r = std::sqrt(r2), r3 = r2 * r;
  const double a = 1.5 * kGloJ2 * kGloMu * kGloRadius * kGloRadius / (r2 * r3);
  const double b = 5.0 * s.pos.z * s.pos.z / r2;
  const double c = -kGloMu / r3 - a * (1.0 - b);
  const double w2 = kGloEarthRate * kGloEarthRate;
  return {(c + w2) * s.pos.x + 2.0 * kGloEarthRate * s.vel.y,
          (c + w2) * s.pos.y - 2.0 * kGloEarthRate * s.vel.x, (c - 2.0 * a) * s.pos.z};
}

// One fourth-order Runge-Kutta step; h may be negative. The derivatives reuse State, with velocity
// in the pos member and acceleration in vel.
State step(const State& s, double h) {
  auto deriv = [](const State& x) { return State{x.vel, acceleration(x)}; };
  auto add = [](const State& x, const State& d, double f) {
    return State{x.pos + f * d.pos, x.vel + f * d.vel};
  };
  const State k1 = deriv(s);
  const State k2 = deriv(add(s, k1, h / 2));
  const State k3 = deriv(add(s, k2, h / 2));
  const State k4 = deriv(add(s, k3, h));
  State out;
  out.pos = s.pos + (h / 6.0) * (k1.pos + 2.0 * k2.pos + 2.0 * k3.pos + k4.pos);
  out.vel = s.vel + (h / 6.0) * (k1.vel + 2.0 * k2.vel + 2.0 * k3.vel + k4.vel);
  return out;
}

}  // namespace glonass

Sky::Sky(GpsSeconds startTime, int leapSeconds) : now(startTime), leap(leapSeconds) {
  // The arrays must have their full size before the first issue, which writes to them by index.
  // The GLONASS states must also be at startTime before issueGlonass and sampleAll use them.
  gpsEph.resize(size_t(gps::size()));
  gpsFrames.resize(size_t(gps::size()));
  gloEph.resize(size_t(glonass::size()));
  gloFrames.resize(size_t(glonass::size()));
  gloState.resize(size_t(glonass::size()));
  // The integration starts from the nominal orbits at the reference time of
  // the first GLONASS interval, so that the first ephemeris is exact.
  const GpsSeconds tb = glonassIntervalOf(startTime) + 900;
  for (int i = 0; i < glonass::size(); ++i) {
    gloState[size_t(i)] = integrate(gloNominal(i, tb), double(startTime - tb));
  }
  // GPS entries come first, then GLONASS. index counts within each system and selects the element
  // in that system's arrays, so it is not the position in list.
  list.reserve(size_t(gps::size() + glonass::size()));
  for (int i = 0; i < gps::size(); ++i) {
    SkySat s;
    s.system = 'G';
    s.index = i;
    s.sat = gps::prn(i);
    s.tgd = gps::tgd(i);
    list.push_back(s);
  }
  for (int i = 0; i < glonass::size(); ++i) {
    SkySat s;
    s.system = 'R';
    s.index = i;
    s.sat = glonass::slot(i);
    s.channel = glonass::channel(i);
    list.push_back(s);
  }
  issueGps(gps::issueOf(now));
  issueGlonass(glonassIntervalOf(now));
  sampleAll();
}

// GLONASS half hours follow UTC, so the leap seconds are taken off before rounding down. With leap
// = 18, t = 3718 is UTC second 3700 and the interval starts at t = 3618.
GpsSeconds Sky::glonassIntervalOf(GpsSeconds t) const { return t - floorMod(t - leap, 1800); }

void Sky::advanceTo(GpsSeconds t) {
  // Time moves only forward; an earlier or equal time changes nothing.
  if (t <= now) return;
  while (now < t) {
    // Advancing by 25 s takes steps of 10, 10 and 5 s. All GLONASS states move together with now,
    // so they always share its time.
    const GpsSeconds h = std::min<GpsSeconds>(t - now, 10);
    for (glonass::State& s : gloState) s = integrate(s, double(h));
    now += h;
  }
  // Issues follow once the states have reached now, as issueGlonass integrates from there. A long
  // jump makes just the issue valid at its end, not those it passed over.
  if (gps::issueOf(now) != gpsIssue) issueGps(gps::issueOf(now));
  if (glonassIntervalOf(now) != gloInterval) issueGlonass(glonassIntervalOf(now));
  sampleAll();
}

void Sky::issueGps(GpsSeconds toe) {
  gpsIssue = toe;
  for (int i = 0; i < gps::size(); ++i) {
    gpsEph[size_t(i)] = gps::ephemeris(i, toe);
    // Encoding at once keeps each frame in step with its ephemeris, and later requests for the
    // frame cost nothing.
    gpsFrames[size_t(i)] = encode1019(gpsEph[size_t(i)]);
  }
}

void Sky::issueGlonass(GpsSeconds intervalStart) {
  gloInterval = intervalStart;
  const GpsSeconds tb = intervalStart + 900;
  // Moscow time is UTC plus 10800 s, reduced to one day. For tb at 00:15 UTC this is 11700, which
  // lies in half hour 6.
  const int tbMoscow = int(floorMod(tb - leap + 10800, 86400));
  const int interval = tbMoscow / 1800;
  for (int i = 0; i < glonass::size(); ++i) {
    // The ephemeris describes the middle of its interval, so a copy of the state is carried from
    // now to tb, forward or back by at most 900 s. gloState itself stays at now.
    const glonass::State s = integrate(gloState[size_t(i)], double(tb - now));
    const double dt = double(tb - kReference);
    glonassephemeris& e = gloEph[size_t(i)];
    e = glonassephemeris{};
    e.refWeek = gpsWeekOf(tb);
    e.refSecOfWeek = gpsSecondOfWeek(tb);
    e.slot = glonass::slot(i);
    e.freqChannel = glonass::channel(i);
    e.tbSec = tbMoscow;
    e.tkSec = int(floorMod(tbMoscow - 900, 86400));
    e.ageDays = 0;
    e.flagBits = GLOEPHF_ALMANACHEALTHOK | GLOEPHF_ALMANACHEALTHY | GLOEPHF_P10TRUE |
                 ((interval & 1) ? GLOEPHF_P2TRUE : 0);
    // Satellite clock = -tauN + gammaN (t - tb).
    e.tauN = -gloClock(e.slot, dt);
    e.gammaN = gloClockRate(e.slot, dt);
    // The state is in metres and metres per second, the ephemeris in kilometres and kilometres per
    // second.
    e.posX = s.pos.x / 1000.0;
    e.posY = s.pos.y / 1000.0;
    e.posZ = s.pos.z / 1000.0;
    e.velX = s.vel.x / 1000.0;
    e.velY = s.vel.y / 1000.0;
    e.velZ = s.vel.z / 1000.0;
    gloFrames[size_t(i)] = encode1020(e);
  }
}

void Sky::sampleAll() {
  for (SkySat& s : list) {
    for (int k = 0; k < 3; ++k) {
      if (s.system == 'G') {
        // Node k is the satellite at kNodeDelta[k] seconds before now, in the earth-fixed frame of
        // that instant and not of now. Whoever uses it must still allow for the earth's rotation
        // during the signal's travel.
        s.node[k] = gps::sample(s.index, now, -kNodeDelta[k]);
      } else {
        const glonass::State& st = gloState[size_t(s.index)];
        const Vec3 acc = glonass::acceleration(st);
        const double d = kNodeDelta[k];
        // A second-order Taylor step back from the current state replaces an integration; the
        // delay is short enough for the missing third-order term not to matter. A longer delay
        // would need integrate instead.
        s.node[k].pos = st.pos - d * st.vel + (0.5 * d * d) * acc;
        s.node[k].clock = gloClock(s.sat, double(now - kReference) - d);
      }
    }
  }
}

// The reference stays valid as long as the Sky object, but its text is replaced when the next
// issue is made; copy it to keep an older frame.
const std::string& Sky::ephemerisFrame(const SkySat& s) const {
  return s.system == 'G' ? gpsFrames[size_t(s.index)] : gloFrames[size_t(s.index)];
}

}  // namespace vyrsim

/*
 * Checks a GPS broadcast ephemeris from the record up to satellite position, clock, velocity and
 * range. ephOf loads a record from ephtest into a t_ephGPS, whose results are held against
 * ephtest::satPos and ephtest::range as reference values. cmpRho is tested on top of the ephemeris
 * and reports through its return code, 0 for a usable range and 1 for a failure. The last test
 * feeds in broken records, for which position must still give finite numbers while cmpRho must
 * fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "ephfixtures.h"
#include "ephmodel.h"

namespace {

t_ephGPS ephOf(const gpsephemeris& rec) {
  t_ephGPS e;
  e.set(&rec);
  return e;
}

}  // namespace

TEST(Rtcm2Ephemeris, PositionAndClockAgreeWithTheInterfaceAlgorithm) {
  const gpsephemeris recs[] = {ephtest::prn1(), ephtest::prn3()};
  for (const gpsephemeris& rec : recs) {
    const t_ephGPS eph = ephOf(rec);
    // The offsets reach two hours to either side of toe, so negative time differences are covered
    // as well as toe itself.
    for (double dt : {-7200.0, -900.0, 0.0, 1.5, 3600.0, 7200.0}) {
      const double sec = rec.toe + dt;
      double x, y, z, clk, ex, ey, ez, eclk;
      eph.position(1316, sec, x, y, z, clk);
      ephtest::satPos(rec, 1316, sec, ex, ey, ez, eclk);
      EXPECT_NEAR(x, ex, 1e-3) << rec.prn << " " << dt;
      EXPECT_NEAR(y, ey, 1e-3) << rec.prn << " " << dt;
      EXPECT_NEAR(z, ez, 1e-3) << rec.prn << " " << dt;
      EXPECT_NEAR(clk, eclk, 1e-14) << rec.prn << " " << dt;
      // A bound that does not depend on satPos: for prn1 a sqrtA of 5153.636 gives 26.56e6 m, and
      // its eccentricity of 0.00596 moves the radius by about 158 km, inside the 200 km allowed.
      const double r = std::sqrt(x * x + y * y + z * z);
      EXPECT_NEAR(r, 26.56e6, 0.2e6);

      // Velocity against the central difference of the position.
      double xc1[4], xc2[4], xc[4], vv[3], dummy[3];
      // The outer two epochs lie 1 s apart, so their plain difference is already in m/s and needs
      // no division.
      eph.position(1316, sec - 0.5, xc1, dummy);
      eph.position(1316, sec + 0.5, xc2, dummy);
      eph.position(1316, sec, xc, vv);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(vv[k], xc2[k] - xc1[k], 1e-3) << rec.prn << " " << dt << " " << k;
    }
  }
}

TEST(Rtcm2Ephemeris, WeekCrossingNamesAndOrder) {
  gpsephemeris rec = ephtest::prn1();
  // Ten seconds before the week ends, so the orbit is used across the boundary: second 10 of week
  // 1317 and second 604810 of week 1316 are the same instant.
  rec.toe = rec.toc = 604790;
  const t_ephGPS eph = ephOf(rec);
  double a[4], b[4], v[3];
  eph.position(1317, 10.0, a, v);  // tk = 20 s
  eph.position(1316, 604810.0, b, v);
  for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(a[k], b[k]);
  double ex, ey, ez, eclk;
  ephtest::satPos(rec, 1316, 604810.0, ex, ey, ez, eclk);
  EXPECT_NEAR(a[0], ex, 1e-3);

  EXPECT_EQ(eph.prn(), "G01");
  rec.prn = 12;
  EXPECT_EQ(ephOf(rec).prn(), "G12");
  EXPECT_EQ(ephOf(ephtest::prn1()).IOD(), 140);  // the IODE, not the IODC 396

  gpsephemeris r1 = ephtest::prn1(), r2 = ephtest::prn1();
  r1.toe = 7200;
  r2.toe = 14400;
  const t_ephGPS e1 = ephOf(r1), e2 = ephOf(r2);
  EXPECT_TRUE(e2.isNewerThan(&e1));
  EXPECT_FALSE(e1.isNewerThan(&e2));
  EXPECT_FALSE(e1.isNewerThan(&e1));
  // The week outranks the time within it: toe 7200 in week 1317 is later than the 14400 of e2.
  r1.week = 1317;
  EXPECT_TRUE(ephOf(r1).isNewerThan(&e2));
}

TEST(Rtcm2Ephemeris, PrintsANavigationRecord) {
  std::ostringstream out;
  ephOf(ephtest::prn1()).print(out);
  std::istringstream lines(out.str());
  std::string line;
  // The first five lines of this record in the navigation file it came from.
  const char* expect[] = {" 1 05  4  2  2  0  0.0 3.966595977540E-04 1.705302565820E-12 0.000000000000E+00",
                          "    1.400000000000E+02-5.218750000000E+01 4.026596389650E-09 2.871534990340E+00",
                          "   -2.676621079440E-06 5.957618006510E-03 4.174187779430E-06 5.153636478420E+03",
                          "    5.256000000000E+05 1.061707735060E-07-2.493184817740E+00-9.313225746150E-08",
                          "    9.833919144490E-01 3.093750000000E+02-1.650496813270E+00-7.889971342930E-09"};
  // Whole lines are compared, so column widths count too: a minus sign takes the place that stays
  // blank before a positive number.
  for (const char* e : expect) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, e);
  }
}

TEST(Rtcm2Ephemeris, RangeWithLightTimeAndEarthRotation) {
  // A satellite 20000 km straight above a station on the equator at the
  // start of a week: the signal left in the week before.
  gpsephemeris rec;
  // With the angles, eccentricity and toe all zero, the orbit is a circle in the equatorial plane
  // and the satellite stands on the x axis at second 0.
  std::memset(&rec, 0, sizeof(rec));
  rec.prn = 9;
  rec.week = 1000;
  rec.sqrtA = std::sqrt(6378137.0 + 20000000.0);
  const t_ephGPS over = ephOf(rec);
  double rho, txSec, xs, ys, zs, clk;
  int txWeek;
  ASSERT_EQ(cmpRho(&over, 6378137.0, 0, 0, 1000, 0.0, rho, txWeek, txSec, xs, ys, zs, clk), 0);
  EXPECT_NEAR(rho, 20000000.0, 1000.0);
  EXPECT_EQ(txWeek, 999);
  // 20000 km at the speed of light take 0.0667 s, which puts the transmit time near 604799.933 s.
  EXPECT_NEAR(604800.0 - txSec, 0.0667, 0.0005);
  double eclk;
  EXPECT_NEAR(rho, ephtest::range(rec, 1000, 0.0, 6378137.0, 0, 0, eclk), 1e-3);

  // A real orbit seen from a station in Japan.
  const double sta[3] = {-3869297.51, 3436571.33, 3717369.38};
  const gpsephemeris recs[] = {ephtest::prn1(), ephtest::prn3()};
  for (const gpsephemeris& r : recs) {
    const t_ephGPS eph = ephOf(r);
    ASSERT_EQ(cmpRho(&eph, sta[0], sta[1], sta[2], 1316, 526200.25, rho, txWeek, txSec, xs, ys, zs, clk), 0);
    const double expect = ephtest::range(r, 1316, 526200.25, sta[0], sta[1], sta[2], eclk);
    EXPECT_NEAR(rho, expect, 1e-3) << r.prn;
    // cmpRho returns the clock in metres but the reference gives seconds, hence the factor C.
    EXPECT_NEAR(clk, eclk * ephtest::C, 1e-4) << r.prn;
    EXPECT_EQ(txWeek, 1316);
    EXPECT_NEAR(txSec, 526200.25 - rho / ephtest::C, 1e-9);
  }
}

TEST(Rtcm2Ephemeris, UnusableEphemerisEndsInBoundedTime) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case spoils one field of a good record through a member pointer. Squared, 1e200 overflows
  // a double while 1e12 gives a finite 1e24 m, so a test for infinity alone would not reject both.
  struct {
    const char* what;
    double gpsephemeris::*field;
    double value;
  } cases[] = {
      {"sqrtA 0", &gpsephemeris::sqrtA, 0.0},     {"sqrtA NaN", &gpsephemeris::sqrtA, nan},
      {"sqrtA inf", &gpsephemeris::sqrtA, inf},   {"sqrtA huge", &gpsephemeris::sqrtA, 1e200},
      {"sqrtA 1e12", &gpsephemeris::sqrtA, 1e12}, {"ecc near 1", &gpsephemeris::ecc, 0.9999999},
      {"ecc 1.5", &gpsephemeris::ecc, 1.5},       {"ecc negative", &gpsephemeris::ecc, -0.1},
      {"ecc NaN", &gpsephemeris::ecc, nan},       {"deltaN huge", &gpsephemeris::deltaN, 1e300},
      {"m0 inf", &gpsephemeris::m0, inf},         {"crc huge", &gpsephemeris::crc, 1e300},
      {"af0 NaN", &gpsephemeris::af0, nan},       {"omega0 NaN", &gpsephemeris::omega0, nan},
  };
  const double sta[3] = {-3869297.51, 3436571.33, 3717369.38};
  for (const auto& c : cases) {
    gpsephemeris rec = ephtest::prn1();
    rec.*c.field = c.value;
    const t_ephGPS eph = ephOf(rec);
    double xc[4], vv[3];
    eph.position(1316, 526200.0, xc, vv);
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(xc[k])) << c.what;
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(vv[k])) << c.what;
    // A zero sqrtA has a fixed answer: position, clock and velocity all come back as exact zeros.
    if (c.field == &gpsephemeris::sqrtA && c.value == 0.0) {
      for (int k = 0; k < 4; ++k) EXPECT_EQ(xc[k], 0.0);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(vv[k], 0.0);
    }
    double rho, txSec, xs, ys, zs, clk;
    int txWeek;
    const int rc = cmpRho(&eph, sta[0], sta[1], sta[2], 1316, 526200.0, rho, txWeek, txSec, xs, ys, zs, clk);
    EXPECT_EQ(rc, 1) << c.what;
  }
}

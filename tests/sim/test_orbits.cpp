#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "constellation.h"
#include "simoptions.h"
#include "simtest.h"
#include "station.h"

using namespace vyrsim;
using simtest::gpsTime;

// Receivers compute satellite positions from the broadcast ephemeris by the
// standard model; over its two hours an issue must reproduce the simulated
// orbit and clock, also when its toe is the first or the last of a week.
TEST(SimOrbits, BroadcastEphemerisReproducesTheSimulatedSatellite) {
  const GpsSeconds times[] = {gpsTime("2024-05-20 10:17:00"), gpsTime("2026-01-04 00:00:05"),
                              gpsTime("2025-08-30 23:59:59"), gpsTime("2031-11-11 13:13:13")};
  for (GpsSeconds t : times) {
    const GpsSeconds toe = gps::issueOf(t);
    ASSERT_LE(toe, t);
    ASSERT_GT(toe + 7200, t);
    ASSERT_EQ(toe % 7200, 0);
    for (int i = 0; i < gps::size(); ++i) {
      const gpsephemeris e = gps::ephemeris(i, toe);
      EXPECT_EQ(e.week, gpsWeekOf(toe));
      EXPECT_EQ(e.toe, gpsSecondOfWeek(toe));
      EXPECT_EQ(e.toc, e.toe);
      EXPECT_NE(e.iode, gps::ephemeris(i, toe - 7200).iode);
      EXPECT_EQ(e.iodc, e.iode);
      for (double tk : {0.0, 1.5, 1800.0, 3600.0, 7199.0}) {
        const SatSample b = gps::broadcast(e, tk);
        const SatSample truth = gps::sample(i, toe + GpsSeconds(tk), tk - std::floor(tk));
        EXPECT_LT(norm(b.pos - truth.pos), 0.05) << "PRN " << e.prn << " tk " << tk;
        // The clock drifts along a slow curve that a linear term follows to a few cm.
        EXPECT_LT(std::fabs(b.clock - truth.clock), 2e-10) << "PRN " << e.prn << " tk " << tk;
      }
      // Within the four-hour fit interval the error stays small.
      EXPECT_LT(norm(gps::broadcast(e, 14400.0).pos - gps::sample(i, toe + 14400, 0).pos), 1.0);
    }
  }
}

TEST(SimOrbits, ConstellationsArePlausible) {
  const GpsSeconds t0 = gpsTime("2025-03-01 00:00:00");
  EXPECT_EQ(gps::size(), 30);
  EXPECT_EQ(glonass::size(), 24);
  Sky sky(t0, 18);
  std::vector<Station> stations;
  for (int k = 0; k < 6; ++k) stations.emplace_back(stationSetup(k * 7), t0, 1);
  int minGps = 99, maxGps = 0, minGlo = 99, maxGlo = 0;
  for (GpsSeconds t = t0; t < t0 + 86400; t += 600) {
    sky.advanceTo(t);
    for (const SkySat& s : sky.sats()) {
      const double r = norm(s.node[1].pos);
      if (s.system == 'G') {
        EXPECT_NEAR(r, 26560e3, 600e3) << "G" << s.sat;
      } else {
        EXPECT_NEAR(r, 25510e3, 150e3) << "R" << s.sat;
      }
      EXPECT_LT(std::fabs(s.node[1].clock), 1e-3);
    }
    for (Station& st : stations) {
      st.observe(sky);
      int g = 0, r = 0;
      for (const Observation& o : st.observations()) (o.system == 'G' ? g : r)++;
      EXPECT_LE(g + r, kMaxSatsPerEpoch);
      minGps = std::min(minGps, g);
      maxGps = std::max(maxGps, g);
      minGlo = std::min(minGlo, r);
      maxGlo = std::max(maxGlo, r);
    }
  }
  EXPECT_GE(minGps, 5);
  EXPECT_LE(maxGps, 14);
  EXPECT_GE(minGlo, 3);
  EXPECT_LE(maxGlo, 12);
}

// The GLONASS ephemeris in force has its tb in the middle of the current
// half hour of Moscow time (UTC + 3 h) and is re-issued at the next one.
TEST(SimOrbits, GlonassEphemerisIsIssuedEveryHalfHour) {
  const int leap = 18;
  const GpsSeconds t0 = gpsTime("2024-12-31 21:29:50");  // 00:29:32 Moscow time
  Sky sky(t0, leap);
  const glonassephemeris first = sky.glonassEphemeris(0);
  EXPECT_EQ(first.tbSec, 900);
  EXPECT_EQ(first.tkSec, 0);
  EXPECT_EQ(first.freqChannel, glonass::channel(0));
  sky.advanceTo(t0 + 27);  // 00:29:59
  EXPECT_EQ(sky.glonassEphemeris(0).tbSec, 900);
  sky.advanceTo(t0 + 28);  // 00:30:00
  const glonassephemeris next = sky.glonassEphemeris(0);
  EXPECT_EQ(next.tbSec, 2700);
  EXPECT_NE(next.flagBits & GLOEPHF_P2TRUE, first.flagBits & GLOEPHF_P2TRUE);
  // The state at tb is the satellite's: half an hour on, the old ephemeris
  // and the new one describe the same orbit.
  glonass::State a{{first.posX * 1e3, first.posY * 1e3, first.posZ * 1e3},
                   {first.velX * 1e3, first.velY * 1e3, first.velZ * 1e3}};
  for (int k = 0; k < 180; ++k) a = glonass::step(a, 10.0);
  const Vec3 b{next.posX * 1e3, next.posY * 1e3, next.posZ * 1e3};
  EXPECT_LT(norm(a.pos - b), 0.01);
  // A satellite clock offset = -tauN + gammaN (t - tb), continuous across.
  EXPECT_NEAR(-first.tauN + first.gammaN * 1800.0, -next.tauN, 1e-11);
}

/*
 * Drives simulated stations under a shared sky and checks what they report: names and places, the
 * continuity of lock times and clock, and the RTCM 3 frames they send. The order within a second
 * matters: the sky is advanced first, then a station observes it, and then its observations or
 * frames are read.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <cmath>
#include <map>
#include <set>

#include "simoptions.h"
#include "simtest.h"
#include "station.h"

using namespace vyrsim;
using simtest::gpsTime;

namespace {

// The system letter is needed because satellite numbers repeat between systems.
std::string key(const Observation& o) { return std::string(1, o.system) + std::to_string(o.obs.sat); }

}  // namespace

TEST(SimStation, MountNamesKeepRinexNamesApart) {
  EXPECT_EQ(mountName(0), "SIM00");
  EXPECT_EQ(mountName(1), "SIM10");
  EXPECT_EQ(mountName(9), "SIM90");
  EXPECT_EQ(mountName(10), "SIMA0");
  EXPECT_EQ(mountName(35), "SIMZ0");
  EXPECT_EQ(mountName(36), "SIM01");
  EXPECT_EQ(mountName(kMaxStations - 1), "SIMZZ");
  std::set<std::string> four, all;
  for (int i = 0; i < kMaxStations; ++i) {
    const std::string n = mountName(i);
    EXPECT_EQ(n.size(), 5u);
    // RINEX 2 file names begin with a four-character station code, so the first 36 names must
    // already differ there. The index is in base 36 with its low digit first: 10 gives A0, 36
    // gives 01.
    if (i < 36) four.insert(n.substr(0, 4));
    all.insert(n);
  }
  EXPECT_EQ(four.size(), 36u);
  EXPECT_EQ(all.size(), size_t(kMaxStations));
  // Places differ too.
  EXPECT_GT(norm(stationSetup(0).ecef - stationSetup(1).ecef), 10e3);
  // 43 is 36 + 7, so these two share their first four characters (SIM70 and SIM71).
  EXPECT_GT(norm(stationSetup(7).ecef - stationSetup(43).ecef), 1e3);
}

// Over three hours: lock times grow by one second per epoch and restart
// only when a satellite rises or slips, every counted slip restarts one,
// and the receiver clock drifts but stays within half a millisecond.
TEST(SimStation, LockTimesSlipsAndClock) {
  const GpsSeconds t0 = gpsTime("2024-07-01 06:00:00");
  Sky sky(t0, 18);
  Station st(stationSetup(4), t0, 7);
  std::map<std::string, int> lastLock;
  int restarts = 0, rises = 0;
  // Both start outside the allowed range, so the first sample replaces them.
  double minClock = 1, maxClock = -1;
  for (GpsSeconds t = t0; t < t0 + 3 * 3600; ++t) {
    sky.advanceTo(t);
    st.observe(sky);
    std::map<std::string, int> lock;
    for (const Observation& o : st.observations()) {
      EXPECT_EQ(o.obs.lock1, o.obs.lock2);
      lock[key(o)] = o.obs.lock1;
      const auto prev = lastLock.find(key(o));
      // The first second has no predecessor, so it counts neither rises nor restarts.
      if (t == t0) continue;
      if (prev == lastLock.end()) {
        EXPECT_EQ(o.obs.lock1, 0) << key(o) << " rose at " << t - t0;
        ++rises;
      } else if (o.obs.lock1 != prev->second + 1) {
        EXPECT_EQ(o.obs.lock1, 0) << key(o) << " at " << t - t0;
        ++restarts;
      }
    }
    // Replaced, not merged: a satellite that has set drops out, and its return counts as a rise.
    lastLock = lock;
    minClock = std::min(minClock, st.clockOffset(t));
    maxClock = std::max(maxClock, st.clockOffset(t));
  }
  EXPECT_GT(rises, 3);
  EXPECT_GT(restarts, 0);
  EXPECT_EQ(restarts, st.cycleSlips());
  EXPECT_GE(minClock, -0.5e-3);
  EXPECT_LE(maxClock, 0.5e-3);
  EXPECT_GT(maxClock - minClock, 1e-6);
}

// The second by second schedule of what a station sends.
TEST(SimStation, SendsObservationsEverySecondAndTheRestLess) {
  const GpsSeconds t0 = gpsTime("2024-07-01 06:00:00");
  const int leap = 18;
  Sky sky(t0, leap);
  Station even(stationSetup(2), t0, 1), odd(stationSetup(3), t0, 1);
  std::map<int, int> types[2];
  int ephemerisDue[2] = {0, 0};
  for (GpsSeconds t = t0; t < t0 + 120; ++t) {
    sky.advanceTo(t);
    int k = 0;
    for (Station* st : {&even, &odd}) {
      st->observe(sky);
      const std::vector<simtest::Frame> fs = simtest::frames(QByteArray::fromStdString(st->epochFrames(sky)));
      ASSERT_GE(fs.size(), 2u);
      ASSERT_EQ(fs[0].type, 1004);
      ASSERT_EQ(fs[1].type, 1012);
      simtest::BitReader gpsHeader(fs[0].payload), gloHeader(fs[1].payload);
      // Skips the message number and the station number, 12 bits each.
      gpsHeader.u(24);
      EXPECT_EQ(gpsHeader.u(30), uint64_t(gpsSecondOfWeek(t)) * 1000);
      EXPECT_EQ(gpsHeader.u(1), 1u);  // the GLONASS message follows
      gloHeader.u(24);
      // GLONASS time is UTC + 3 h, so the leap seconds come off first: 06:00:00 GPS time gives
      // 21600 - 18 + 10800 = 32382 s, sent as milliseconds.
      EXPECT_EQ(gloHeader.u(27), uint64_t(((t - leap + 10800) % 86400) * 1000));
      EXPECT_EQ(gloHeader.u(1), 0u);
      for (const simtest::Frame& f : fs) types[k][f.type]++;
      // Ephemerides are due once a minute, in a second shifted by the station's index, one frame
      // for each satellite then observed. Any 120 consecutive seconds hold two such seconds.
      if ((t + st->setup().index) % 60 == 0) ephemerisDue[k] += int(st->observations().size());
      ++k;
    }
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(types[k][1004], 120);
    EXPECT_EQ(types[k][1012], 120);
    EXPECT_EQ(types[k][k == 0 ? 1006 : 1005], 12);
    EXPECT_EQ(types[k][k == 0 ? 1005 : 1006], 0);
    EXPECT_EQ(types[k][1033], 12);
    EXPECT_EQ(types[k][1019] + types[k][1020], ephemerisDue[k]);
    EXPECT_GT(types[k][1019], 0);
    EXPECT_GT(types[k][1020], 0);
  }
  const std::vector<simtest::Frame> hello =
      simtest::frames(QByteArray::fromStdString(odd.greetingFrames(sky)));
  EXPECT_EQ(simtest::count(hello, 1005), 1);
  EXPECT_EQ(simtest::count(hello, 1033), 1);
  // A greeting carries the ephemerides at once, without waiting for the station's turn in the
  // minute.
  EXPECT_EQ(simtest::count(hello, 1019) + simtest::count(hello, 1020), int(odd.observations().size()));
}

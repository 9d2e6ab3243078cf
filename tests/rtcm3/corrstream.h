#ifndef VYR_TEST_CORRSTREAM_H
#define VYR_TEST_CORRSTREAM_H

// Correction streams for tests, built without any of the program's code: the
// clock and orbit messages 4050-4057 written field by field on the framing of
// rtcm3frame.h. Standard C++ only, so that any test, also one of the whole
// program, can include it.
//
//   std::vector<corrstream::Sat> table = {{'G', 5, 7, -1.5, 0.123, 0.0, -0.001}, {'R', 12, 7, ...}};
//   std::string bytes = corrstream::stream(3600, 3700, 5, table);
//   std::vector<std::string> expected = corrstream::lines(1500, 3600, 3700, 5, table);
//
// The program places the epochs of these frames in the GPS week of "now"
// (and the GLONASS ones on the day of "now"), so the expected lines hold when
// the stream is decoded within an hour of its epochs.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "rtcm3frame.h"

namespace corrstream {

using Bits = rtcm3frame::BitWriter;
using rtcm3frame::frame;

// One satellite's corrections: metres, m/s and m/s^2, rounded to the
// resolution of the messages (1 mm, 0.01 mm/s, 0.0002 mm/s^2).
struct Sat {
  char sys = 'G';  // 'G' GPS PRN, 'R' GLONASS slot
  int id = 0;
  int iod = 0;
  double clock = 0.0;
  double radial = 0.0;
  double alongTrack = 0.0;
  double crossTrack = 0.0;
  double clockRate = 0.0;
  double clockAccel = 0.0;
  double radialRate = 0.0;
  double alongTrackRate = 0.0;
  double crossTrackRate = 0.0;
  double radialAccel = 0.0;
  double alongTrackAccel = 0.0;
  double crossTrackAccel = 0.0;
};

// A satellite with its clock and orbit corrections; the rates and
// accelerations stay zero.
inline Sat sat(char sys, int id, int iod, double clock, double radial, double along = 0.0, double cross = 0.0) {
  Sat s;
  s.sys = sys;
  s.id = id;
  s.iod = iod;
  s.clock = clock;
  s.radial = radial;
  s.alongTrack = along;
  s.crossTrack = cross;
  return s;
}

inline int64_t mm(double v) { return std::llround(v * 1000.0); }
inline int64_t rate(double v) { return std::llround(v * 100000.0); }
inline int64_t accel(double v) { return std::llround(v * 5000000.0); }

inline bool isGlonassMessage(int type) {
  return type == 4053 || type == 4054 || type == 4055 || type == 4057;
}

// Message 4050, 4051, 4053, 4054, 4056 or 4057 with the rows of the table's
// satellites of its system, in table order. The epoch is the GPS second of
// week, or for GLONASS the second of day.
inline std::string correctionMessage(int type, int epoch, bool more, const std::vector<Sat>& sats,
                                     int flag1 = 0, int flag2 = 0) {
  const bool glonass = isGlonassMessage(type);
  const bool orbit = type == 4050 || type == 4053 || type == 4056 || type == 4057;
  const bool clock = type == 4051 || type == 4054 || type == 4056 || type == 4057;
  std::vector<const Sat*> rows;
  for (const Sat& s : sats) {
    if ((s.sys == 'R') == glonass) rows.push_back(&s);
  }
  Bits b;
  b.u(static_cast<uint64_t>(type), 12);
  b.u(static_cast<uint64_t>(epoch), glonass ? 17 : 20);
  b.u(more ? 1 : 0, 1);
  b.u(0, 6);
  b.u(rows.size(), 5);
  for (const Sat* s : rows) {
    b.u(static_cast<uint64_t>(s->id), 6);
    b.u(static_cast<uint64_t>(s->iod), 8);
    if (orbit) {
      b.s(mm(s->radial), 20);
      b.s(mm(s->alongTrack), 20);
      b.s(mm(s->crossTrack), 20);
      b.s(rate(s->radialRate), 20);
      b.s(rate(s->alongTrackRate), 20);
      b.s(rate(s->crossTrackRate), 20);
      b.s(accel(s->radialAccel), 20);
      b.s(accel(s->alongTrackAccel), 20);
      b.s(accel(s->crossTrackAccel), 20);
      b.u(static_cast<uint64_t>(flag1 & 1), 1);
      b.u(static_cast<uint64_t>(flag2 & 1), 1);
    }
    if (clock) {
      b.s(mm(s->clock), 20);
      b.s(rate(s->clockRate), 20);
      b.s(accel(s->clockAccel), 20);
    }
  }
  return frame(b.payload());
}

struct Bias {
  int type = 0;
  double value = 0.0;  // m, rounded to 1 cm
};

struct SatBiases {
  int id = 0;
  std::vector<Bias> biases;
};

// Code-bias message 4052 (GPS) or 4055 (GLONASS); both carry a 20-bit epoch.
inline std::string biasMessage(int type, int epoch, bool more, const std::vector<SatBiases>& sats) {
  Bits b;
  b.u(static_cast<uint64_t>(type), 12);
  b.u(static_cast<uint64_t>(epoch), 20);
  b.u(more ? 1 : 0, 1);
  b.u(0, 6);
  b.u(sats.size(), 5);
  for (const SatBiases& s : sats) {
    b.u(static_cast<uint64_t>(s.id), 6);
    b.u(s.biases.size(), 5);
    for (const Bias& x : s.biases) {
      b.u(static_cast<uint64_t>(x.type), 5);
      b.s(std::llround(x.value * 100.0), 20);
    }
  }
  return frame(b.payload());
}

inline bool hasSystem(const std::vector<Sat>& table, char sys) {
  for (const Sat& s : table) {
    if (s.sys == sys) return true;
  }
  return false;
}

// The frames of every epoch from firstSecond to lastSecond, step seconds
// apart (seconds of GPS week; beyond 604799 they continue in the next week):
// per epoch one 4056 frame with the GPS rows and one 4057 frame with the
// GLONASS rows (epoch: second of day), a system without rows left out.
inline std::string stream(int firstSecond, int lastSecond, int step, const std::vector<Sat>& table) {
  std::string out;
  const bool gps = hasSystem(table, 'G');
  const bool glonass = hasSystem(table, 'R');
  for (int s = firstSecond; step > 0 && s <= lastSecond; s += step) {
    const int sow = s % 604800;
    if (gps) out += correctionMessage(4056, sow, glonass, table);
    if (glonass) out += correctionMessage(4057, sow % 86400, false, table);
  }
  return out;
}

// The correction line of one satellite at an epoch (GPS week, second of week).
inline std::string line(int week, double second, const Sat& s) {
  char text[160];
  std::snprintf(text, sizeof(text), "%d %.1f %c%2.2d   %3d   %8.3f   %8.3f %8.3f %8.3f", week, second,
                s.sys == 'R' ? 'R' : 'G', s.id, s.iod, mm(s.clock) * 0.001, mm(s.radial) * 0.001,
                mm(s.alongTrack) * 0.001, mm(s.crossTrack) * 0.001);
  return text;
}

// The lines the program makes from stream(firstSecond, lastSecond, step,
// table) decoded in week `week`: per epoch the GPS rows, then the GLONASS rows.
inline std::vector<std::string> lines(int week, int firstSecond, int lastSecond, int step,
                                      const std::vector<Sat>& table) {
  std::vector<std::string> out;
  for (int s = firstSecond; step > 0 && s <= lastSecond; s += step) {
    for (char sys : {'G', 'R'}) {
      for (const Sat& sat : table) {
        if ((sat.sys == 'R') == (sys == 'R')) out.push_back(line(week + s / 604800, s % 604800, sat));
      }
    }
  }
  return out;
}

}  // namespace corrstream

#endif

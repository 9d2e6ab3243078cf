/*
 * Cuts a recorded RTCM 3 byte stream into epochs and rebuilds their frames for other times.
 * Recording::load scans for frames whose CRC matches, groups them around the observation messages
 * and places the epochs on one millisecond line, from which the length of a pass follows. Playing
 * works on a copy of each payload, patches its time fields by message type and frames it again, so
 * a loaded recording can be played any number of times. Bit positions count from the start of the
 * payload, whose first 12 bits are the message type.
 */
#include "replay.h"

#include <algorithm>

#include "bits.h"
#include "crc24q.h"
#include "rtcm3writer.h"
#include "simgeo.h"

namespace vyrsim {

namespace {

constexpr int64_t kMsPerHour = 3600000;

// A field of a payload through the decoders' bit reader; bits beyond the
// payload read as 0.
uint64_t getBits(const std::string& payload, int pos, int len) {
  return RTCM3BitReader(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), pos).u(len);
}

// a - b on a circle of length m, in [-m/2, m/2).
int64_t circularDiff(int64_t a, int64_t b, int64_t m) {
  // With m = 604800, a = 10 and b = 604790 the remainder is 20, so a lies 20 s after b across the
  // week's end; swapped, 604780 becomes -20.
  int64_t d = floorMod(a - b, m);
  if (d >= m / 2) d -= m;
  return d;
}

// The size check covers the header fields read elsewhere (time, flag, count); a shorter message is
// handled like one of another type.
bool isGpsObservation(const ReplayFrame& f) {
  return f.type >= 1001 && f.type <= 1004 && f.payload.size() >= 8;  // 64-bit header
}

bool isGlonassObservation(const ReplayFrame& f) {
  return f.type >= 1009 && f.type <= 1012 && f.payload.size() >= 8;  // 61-bit header
}

// The synchronous GNSS flag: another observation message of the same epoch
// follows.
bool moreFollow(const ReplayFrame& f) { return getBits(f.payload, isGpsObservation(f) ? 54 : 51, 1) != 0; }

// Without GPS observations in the epoch there is no old time to measure from, so toc and toe stay
// and only the week changes.
void patch1019(std::string& p, const ReplayEpoch& e, int64_t gpsMs) {
  if (p.size() < 38) return;  // toe ends at bit 304
  const int64_t newSec = floorDiv(gpsMs, 1000);
  int64_t weekOf = newSec;
  if (e.hasGps) {
    // toc and toe keep their distance from the epoch, to the field's 16 s.
    const int64_t epochSec = e.gpsTowMs / 1000;
    const int64_t toc = newSec + circularDiff(int64_t(getBits(p, 56, 16)) * 16, epochSec, 604800);
    const int64_t toe = newSec + circularDiff(int64_t(getBits(p, 288, 16)) * 16, epochSec, 604800);
    setBits(p, 56, 16, uint64_t(floorMod(toc, 604800) / 16));
    setBits(p, 288, 16, uint64_t(floorMod(toe, 604800) / 16));
    // Near the week's end toe can fall into the next week: an epoch at second 604795 with toe 10 s
    // ahead gives 604805, so the week field must be one higher than the epoch's.
    weekOf = toe;  // the week in which toe counts
  }
  // The field has ten bits, so week 2200 is sent as 152.
  setBits(p, 18, 10, uint64_t(floorMod(floorDiv(weekOf, 604800), 1024)));
}

void patch1020(std::string& p, const ReplayEpoch& e, int64_t gpsMs, int leapSeconds) {
  if (p.size() < 6 || !e.hasGlonass) return;  // tb ends at bit 48
  // Moscow time of day is GPS time less the leap seconds plus three hours: with 15 leap seconds,
  // GPS midnight becomes second 10785.
  const int64_t todSec = floorMod(floorDiv(gpsMs - int64_t(leapSeconds) * 1000 + 3 * kMsPerHour, 1000), 86400);
  const int64_t epochSec = e.glonassTodMs / 1000;
  // tk is packed as hours, minutes and a half-minute bit, and is written back the same way below.
  const int64_t tkOld =
      int64_t(getBits(p, 27, 5)) * 3600 + int64_t(getBits(p, 32, 6)) * 60 + int64_t(getBits(p, 38, 1)) * 30;
  const int64_t tk = floorMod(todSec + circularDiff(tkOld, epochSec, 86400), 86400);
  setBits(p, 27, 5, uint64_t(tk / 3600));
  setBits(p, 32, 6, uint64_t(tk % 3600 / 60));
  setBits(p, 38, 1, tk % 60 >= 30 ? 1 : 0);
  // tb counts quarter hours. An old epoch at 36100 s with tb 42 (37800 s) is 1700 s short of it;
  // replayed at 54100 s, tb becomes 55800 s, which is 62.
  const int64_t tb = floorMod(todSec + circularDiff(int64_t(getBits(p, 41, 7)) * 900, epochSec, 86400), 86400);
  setBits(p, 41, 7, uint64_t(tb / 900));
}

}  // namespace

// Goes bit by bit from the highest bit of the value, so fields may start and end inside a byte and
// their neighbours keep their bits. Position 12, for example, is byte 1 under mask 0x08.
void setBits(std::string& payload, int pos, int len, uint64_t value) {
  for (int i = 0; i < len; ++i) {
    const size_t bit = size_t(pos + i);
    const size_t byte = bit / 8;
    if (byte >= payload.size()) return;
    const unsigned mask = 1u << (7 - bit % 8);
    const bool on = (value >> (len - 1 - i)) & 1u;
    unsigned char c = static_cast<unsigned char>(payload[byte]);
    c = static_cast<unsigned char>(on ? (c | mask) : (c & ~mask));
    payload[byte] = static_cast<char>(c);
  }
}

int greetingKey(const ReplayFrame& f) {
  if (isGpsObservation(f) || isGlonassObservation(f)) return -1;
  // The satellite field has six bits, so it fits below the factor 64 and keys of different types
  // cannot meet: 1019 for satellite 5 gives 65221, while 1020 starts at 65280.
  if (f.type == 1019 || f.type == 1020) return f.type * 64 + int(getBits(f.payload, 12, 6));
  return f.type * 64;
}

int observationCount(const ReplayFrame& f) {
  if (isGpsObservation(f)) return int(getBits(f.payload, 55, 5));
  if (isGlonassObservation(f)) return int(getBits(f.payload, 52, 5));
  return 0;
}

// Earlier contents are dropped first, so after a failure the recording is empty, not the previous
// one.
bool Recording::load(const std::string& bytes, std::string& error, size_t maxFrames) {
  list.clear();
  junk = 0;
  period = 1000;
  std::vector<ReplayFrame> frames;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  // Six bytes are the frame's overhead: three of preamble and length, three of CRC.
  while (i + 6 <= n && frames.size() < maxFrames) {
    if (p[i] == 0xD3) {
      const size_t len = ((p[i + 1] & 0x03u) << 8) | p[i + 2];
      // Two bytes are the least that hold the 12-bit type; a frame cut off by the end of the data
      // is not taken.
      if (len >= 2 && i + len + 6 <= n) {
        if (RTCM3CrcMatches(p + i, len)) {
          ReplayFrame f;
          f.payload.assign(bytes, i + 3, len);
          f.type = int(getBits(f.payload, 0, 12));
          frames.push_back(std::move(f));
          i += len + 6;
          continue;
        }
      }
    }
    // Moves on by one byte only, since a real frame may begin inside what a chance 0xD3 seemed to
    // announce.
    ++i;
    ++junk;
  }
  // Counts the unscanned rest too, including everything after the last frame when maxFrames
  // stopped the loop.
  junk += int(n - i);

  // Epochs: an observation message without the synchronous flag ends its
  // epoch; so does one of the same system at another time (a stream that
  // never clears the flag).
  ReplayEpoch cur;
  // Kept apart from `cur.frames`, because station and ephemeris messages collect there before the
  // epoch has any observation.
  bool curHasObs = false;
  auto close = [&]() {
    if (curHasObs) list.push_back(std::move(cur));
    cur = ReplayEpoch();
    curHasObs = false;
  };
  for (ReplayFrame& f : frames) {
    const bool gps = isGpsObservation(f), glo = isGlonassObservation(f);
    if (gps || glo) {
      const int64_t t = int64_t(getBits(f.payload, 24, gps ? 30 : 27));
      // Must come before the new time is stored, or the change could not be seen.
      if ((gps && cur.hasGps && cur.gpsTowMs != t) || (glo && cur.hasGlonass && cur.glonassTodMs != t)) close();
      if (gps) {
        cur.hasGps = true;
        cur.gpsTowMs = t;
      } else {
        cur.hasGlonass = true;
        cur.glonassTodMs = t;
      }
      cur.records += observationCount(f);
      curHasObs = true;
      // Read before the move below, which takes the payload out of `f`.
      const bool more = moreFollow(f);
      cur.frames.push_back(std::move(f));
      if (!more) close();
    } else {
      cur.frames.push_back(std::move(f));
    }
  }
  // Messages after the last observation have no epoch of their own to precede, so they join the
  // last one.
  if (!cur.frames.empty() && !list.empty() && !curHasObs) {
    for (ReplayFrame& f : cur.frames) list.back().frames.push_back(std::move(f));
  }
  // Ends an epoch whose final message still announced another when the data ran out.
  close();
  if (list.empty()) {
    error = "no observation epoch (1001-1004, 1009-1012) in the recording";
    return false;
  }

  // Offsets on one time line: each system from the epoch where it first
  // appears; an epoch never goes back in time.
  bool gpsAnchor = false, gloAnchor = false;
  int64_t gpsTow0 = 0, gpsOff0 = 0, gloTod0 = 0, gloOff0 = 0;
  int64_t prev = 0, step = 0;
  for (size_t k = 0; k < list.size(); ++k) {
    ReplayEpoch& e = list[k];
    int64_t off;
    if (e.hasGps && gpsAnchor) {
      off = gpsOff0 + circularDiff(e.gpsTowMs, gpsTow0, kMsPerWeek);
    } else if (e.hasGlonass && gloAnchor) {
      off = gloOff0 + circularDiff(e.glonassTodMs, gloTod0, kMsPerDay);
    } else {
      // An epoch whose systems have no anchor yet cannot be compared with earlier ones, so it is
      // taken to come one second after the previous.
      off = k == 0 ? 0 : prev + 1000;
    }
    if (k > 0 && off < prev) off = prev;
    if (e.hasGps && !gpsAnchor) {
      gpsAnchor = true;
      gpsTow0 = e.gpsTowMs;
      gpsOff0 = off;
    }
    // The second system is anchored at the offset already found, which ties both clocks together:
    // first seen at offset 5000, a GLONASS time 1000 ms later gives 6000.
    if (e.hasGlonass && !gloAnchor) {
      gloAnchor = true;
      gloTod0 = e.glonassTodMs;
      gloOff0 = off;
    }
    // Epochs at equal offsets are passed over, as a step of zero says nothing about the rate.
    if (k > 0 && off > prev && (step == 0 || off - prev < step)) step = off - prev;
    e.offsetMs = off;
    prev = off;
  }
  // Offsets 0, 1000 and 2000 give a pass of 3000 ms, so the next pass does not start on top of the
  // last epoch; a single epoch gives 1000.
  period = prev + (step > 0 ? step : 1000);
  return true;
}

std::vector<int> Recording::messageTypes() const {
  std::vector<int> types;
  for (const ReplayEpoch& e : list) {
    for (const ReplayFrame& f : e.frames) {
      if (std::find(types.begin(), types.end(), f.type) == types.end()) types.push_back(f.type);
    }
  }
  return types;
}

bool Recording::position(double& x, double& y, double& z) const {
  auto coordinate = [](const std::string& p, int pos) {
    return double(RTCM3BitReader(reinterpret_cast<const unsigned char*>(p.data()), p.size(), pos).s(38)) * 0.0001;
  };
  for (const ReplayEpoch& e : list) {
    for (const ReplayFrame& f : e.frames) {
      // 19 bytes are 152 bits, exactly where the third 38-bit coordinate, starting at bit 114,
      // ends.
      if ((f.type == 1005 || f.type == 1006) && f.payload.size() >= 19) {
        x = coordinate(f.payload, 34);
        y = coordinate(f.payload, 74);
        z = coordinate(f.payload, 114);
        return true;
      }
    }
  }
  return false;
}

std::string Recording::play(size_t index, int64_t gpsMs, int leapSeconds) const {
  std::string out;
  if (index >= list.size()) return out;
  for (size_t k = 0; k < list[index].frames.size(); ++k) out += playFrame(index, k, gpsMs, leapSeconds);
  return out;
}

// An index out of range gives an empty string, and an epoch's frames played with the same `gpsMs`
// stay consistent with each other.
std::string Recording::playFrame(size_t index, size_t frameIndex, int64_t gpsMs, int leapSeconds) const {
  if (index >= list.size() || frameIndex >= list[index].frames.size()) return std::string();
  const ReplayEpoch& e = list[index];
  const ReplayFrame& f = e.frames[frameIndex];
  std::string p = f.payload;
  if (isGpsObservation(f)) {
    setBits(p, 24, 30, uint64_t(floorMod(gpsMs, kMsPerWeek)));
  } else if (isGlonassObservation(f)) {
    setBits(p, 24, 27, uint64_t(floorMod(gpsMs - int64_t(leapSeconds) * 1000 + 3 * kMsPerHour, kMsPerDay)));
  } else if (f.type == 1019) {
    patch1019(p, e, gpsMs);
  } else if (f.type == 1020) {
    patch1020(p, e, gpsMs, leapSeconds);
  }
  return frame(p);
}

}  // namespace vyrsim

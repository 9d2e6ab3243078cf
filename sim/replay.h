#ifndef VYR_SIM_REPLAY_H
#define VYR_SIM_REPLAY_H

// Replay of a real RTCM 3 recording as a live stream: the recording is cut
// into its CRC-valid frames and grouped epoch by epoch, and each epoch is
// sent again with its time fields moved to a new instant (observation epoch
// times of 1001-1004 and 1009-1012, week, toc and toe of 1019, tk and tb of
// 1020), each frame with a fresh CRC. Plain data and functions, no sockets.

#include <cstdint>
#include <string>
#include <vector>

namespace vyrsim {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kMsPerWeek = 604800000;

// Writes a big-endian bit field into an RTCM 3 payload, as the messages lay
// them out (the decoders' RTCM3BitReader reads them); bits beyond the
// payload are not written.
void setBits(std::string& payload, int pos, int len, uint64_t value);

struct ReplayFrame {
  int type = 0;
  std::string payload;  // without preamble, length and CRC
};

// One epoch of the recording: the frames that precede its observations
// (station, antenna, ephemeris) and the observation messages of the epoch.
struct ReplayEpoch {
  int64_t offsetMs = 0;  // observation time after the recording's first epoch
  bool hasGps = false, hasGlonass = false;
  int64_t gpsTowMs = 0;      // GPS time of week of its GPS observations
  int64_t glonassTodMs = 0;  // Moscow time of day of its GLONASS observations
  int records = 0;           // satellites of its observation messages
  std::vector<ReplayFrame> frames;
};

class Recording {
 public:
  // Cuts the bytes into frames and epochs; false with a message when they
  // hold no observation epoch. At most `maxFrames` frames are kept.
  bool load(const std::string& bytes, std::string& error, size_t maxFrames = 1000000);

  const std::vector<ReplayEpoch>& epochs() const { return list; }
  // Length of one pass: the last epoch's offset plus the recording's
  // smallest step between epochs, so a loop continues at the same rate.
  int64_t periodMs() const { return period; }
  int junkBytes() const { return junk; }
  // The message types in the order they first appear.
  std::vector<int> messageTypes() const;
  // The antenna reference point of the first 1005 or 1006 (m); false with
  // none.
  bool position(double& x, double& y, double& z) const;

  // The frames of epoch `index` (preamble to CRC, back to back) with its
  // observation time at `gpsMs` (milliseconds since the GPS epoch) and
  // GPS - UTC = leapSeconds for the GLONASS times. Messages of other types
  // go out unchanged but for the CRC.
  std::string play(size_t index, int64_t gpsMs, int leapSeconds) const;
  // One frame of that epoch, likewise.
  std::string playFrame(size_t index, size_t frame, int64_t gpsMs, int leapSeconds) const;

 private:
  std::vector<ReplayEpoch> list;
  int64_t period = 1000;
  int junk = 0;
};

// The key under which a listener's greeting keeps the latest message of a
// kind: the type, and for ephemerides the satellite too; -1 for
// observations, which are not repeated.
int greetingKey(const ReplayFrame& f);

// Number of satellites an observation message announces, 0 for others.
int observationCount(const ReplayFrame& f);

}  // namespace vyrsim

#endif

// vyr-copies: a long RTCM 3 recording made of a short real one, for timing
// the decoders and writers on more data than the real file holds. Each copy
// follows the previous one at the recording's own rate: its times move on
// by one pass of the recording, every frame gets a fresh CRC.
//
//   vyr-copies RECORDING COPIES GPS-WEEK OUT
//
// GPS-WEEK is the week of the recording's first epoch (the stream carries
// only the time of week); leap seconds are those of that week's era.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "replay.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s RECORDING COPIES GPS-WEEK OUT\n", argv[0]);
    return 2;
  }
  const long copies = std::strtol(argv[2], nullptr, 10);
  const long week = std::strtol(argv[3], nullptr, 10);
  if (copies < 1 || copies > 100000 || week < 0 || week > 10000) {
    std::fprintf(stderr, "%s: COPIES must be 1..100000 and GPS-WEEK 0..10000\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 1;
  }
  vyrsim::Recording rec;
  std::string error;
  if (!rec.load(bytes, error)) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
    return 1;
  }
  const vyrsim::ReplayEpoch& first = rec.epochs().front();
  // A GPS epoch fixes the time of week; a GLONASS-only recording starts at
  // the week's first second.
  const int64_t start = week * vyrsim::kMsPerWeek + (first.hasGps ? first.gpsTowMs : 0);
  // GPS - UTC since 2009 (until mid-2012).
  constexpr int leapSeconds = 15;
  std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
  for (long k = 0; k < copies && out; ++k) {
    for (size_t i = 0; i < rec.epochs().size(); ++i) {
      const int64_t at = start + k * rec.periodMs() + rec.epochs()[i].offsetMs;
      const std::string epoch = rec.play(i, at, leapSeconds);
      out.write(epoch.data(), static_cast<std::streamsize>(epoch.size()));
    }
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[4]);
    return 1;
  }
  return 0;
}

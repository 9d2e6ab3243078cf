#ifndef VYR_FUZZSUPPORT_H
#define VYR_FUZZSUPPORT_H

// What every fuzz target shares: the process set-up (a private HOME with an
// empty settings store, the toolkit's application instance, the C locale),
// the fixed "now" of a run, and the cutting of an input into the chunks in
// which a stream would arrive.
//
// Input layout of the stream targets:
//   byte 0        options of the target (the low three bits pick "now")
//   byte 1        c: the next c % 8 + 1 bytes are chunk sizes
//   c % 8 + 1     chunk sizes, used in turn: s < 128 gives s + 1 bytes,
//                 larger values (s - 127) * 32 bytes (up to 4096)
//   the rest      the stream
// Inputs shorter than the header are streams of their own with one-byte
// chunks, so that nothing the fuzzer makes is wasted.

#include <QDateTime>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vyrclock.h"

class GPSDecoder;

namespace vyrfuzz {

// A broken invariant is a finding even where nothing overran yet.
inline void check(bool ok) {
  if (!ok) std::abort();
}

// Once per process, from LLVMFuzzerInitialize: a private, empty HOME (never
// the user's store), the Qt application object and the program's settings
// names, before any decoder runs.
void initialize(int* argc, char*** argv);
// "Now" of offline runs near the dates of the recordings, so that week
// resolution and epoch checks meet real data.
QDateTime nowChoice(unsigned index);

// The clock fixed at the "now" of one input, and running again after it.
class FixedNow {
 public:
  explicit FixedNow(const QDateTime& now) : clock(now) {}

 private:
  vyrClock::Fixed clock;
};

class Chunks {
 public:
  Chunks(const uint8_t* data, size_t size);
  uint8_t options() const { return opts; }
  // Takes up to n bytes off the front of the stream as an extra option
  // block (before the first chunk); fewer when the stream is shorter.
  std::string take(size_t n);
  // The next chunk, copied into buffer (decoders take a writable buffer);
  // false at the end of the stream.
  bool next(std::string& buffer);
  // The stream not yet taken, all at once.
  std::string rest() const { return std::string(reinterpret_cast<const char*>(p), left); }

 private:
  const uint8_t* sizes = nullptr;
  size_t nSizes = 0;
  size_t turn = 0;
  const uint8_t* p = nullptr;
  size_t left = 0;
  uint8_t opts = 0;
};

// Everything a decoder left in its lists over a run, list by list.
struct Trace {
  std::string obs;  // the records' wire images
  std::string ants;
  std::string types;
  std::string descriptors;
};

// What the retrieval thread does after each call: reads every observation
// (its wire image), deletes the records the decoder handed over and empties
// the lists. With a trace, everything taken is appended to it, so that two
// runs over the same stream can be compared.
void drain(GPSDecoder& decoder, Trace* trace = nullptr);

// A decoder's results must not depend on how the stream was cut into
// chunks: the trace of a run in the fuzzer's chunks against that of the
// whole stream in one call.
void sameResults(const Trace& chunked, const Trace& whole);

}  // namespace vyrfuzz

#endif

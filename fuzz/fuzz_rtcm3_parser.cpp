// The RTCM 3 frame reader and message decoders as plain functions over the
// caller's parser state, fed by the decoder's own rule: append, then scan
// while a scan is due, until a scan yields nothing; once in the fuzzer's
// chunks and once in one piece.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzzsupport.h"
#include "obstranscode.h"
#include "vyrutils.h"

namespace {

using vyrfuzz::check;

void checkState(const parserstate& st) {
  check(st.bufferFill >= 0 && st.bufferFill <= RTCM3_BUFFERSIZE);
  check(st.deliveredLength >= 0 && st.deliveredLength <= st.bufferFill);
  check(st.deliveredLength == 0 || st.deliveredLength <= RTCM3_MAXFRAME);
  check(st.openEpoch.numSats >= 0 && st.openEpoch.numSats <= RTCM3_MAXSATS);
  check(st.lastEpoch.numSats >= 0 && st.lastEpoch.numSats <= RTCM3_MAXSATS);
  check(std::memchr(st.antDescriptor, 0, sizeof(st.antDescriptor)) != nullptr);
}

template <typename T>
void put(std::string& trace, const T& value) {
  trace.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Reads what a result makes valid, as the decoder would, into the trace.
void use(parserstate& st, int result, std::string& trace) {
  put(trace, result);
  put(trace, st.messageType);
  put(trace, st.deliveredLength);
  if (result == 1 || result == 2) {
    if (!st.headerDone) {
      HandleHeader(&st);
      st.headerDone = 1;
    }
    check(st.typeCount >= 0 && st.typeCount <= RTCM3_MAXTYPES);
    for (int t = 0; t < st.typeCount; ++t) {
      check(st.typeSlot[t] >= 0 && st.typeSlot[t] < RTCM3_SLOTS);
      check(st.altFlag[t] == 0 || (st.altSlot[t] >= 0 && st.altSlot[t] < RTCM3_SLOTS));
    }
    const epochdata& e = st.lastEpoch;
    put(trace, e.week);
    put(trace, e.msOfWeek);
    put(trace, e.numSats);
    put(trace, e.ambiguityCount);
    for (int row = 0; row < e.numSats; ++row) {
      put(trace, e.satSys[row]);
      put(trace, e.satNums[row]);
      put(trace, e.valueFlags[row]);
      put(trace, e.snrL1[row]);
      put(trace, e.snrL2[row]);
      put(trace, e.lockL1[row]);
      put(trace, e.lockL2[row]);
      put(trace, e.freqChannel[row]);
      for (int v = 0; v < RTCM3_SLOTS; ++v) {
        if (e.valueFlags[row] & RTCM3_FLAG(v)) put(trace, e.values[row][v]);
      }
    }
  } else if (result == 1019) {
    put(trace, st.gpsEph);
  } else if (result == 1020) {
    put(trace, st.glonassEph);
  } else if (result == 1005 || result == 1006) {
    put(trace, st.antX);
    put(trace, st.antY);
    put(trace, st.antZ);
    put(trace, st.antHeight);
  } else if (result == 1007 || result == 1008 || result == 1033) {
    trace += st.antDescriptor;
  }
}

// The owner's feeding rule for one chunk.
void feed(parserstate& st, const std::string& chunk, std::string& trace) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(chunk.data());
  int left = static_cast<int>(chunk.size());
  // Each turn either takes bytes or delivers (and so consumes) a frame.
  for (int guard = 0; left > 0; ++guard) {
    check(guard < 100000);
    const int taken = RTCM3AddBytes(&st, p, left);
    check(taken >= 0 && taken <= left);
    p += taken;
    left -= taken;
    checkState(st);
    if (!RTCM3ScanDue(&st)) {
      check(taken > 0);
      continue;
    }
    for (int frames = 0;; ++frames) {
      check(frames < 100000);
      const int result = RTCM3Parser(&st);
      checkState(st);
      if (result == 0 && st.deliveredLength == 0) break;
      use(st, result, trace);
    }
    // Bytes without a preamble are never kept beyond the two a length
    // field could still begin with.
    if (!std::memchr(st.frameBuffer, 0xD3, static_cast<size_t>(st.bufferFill))) check(st.bufferFill <= 2);
  }
}

std::unique_ptr<parserstate> freshState() {
  std::unique_ptr<parserstate> st(new parserstate);
  std::memset(st.get(), 0, sizeof(*st));
  int week = 0;
  double sec = 0.0;
  currentGPSWeeks(week, sec);
  st->gpsWeek = week;
  st->gpsSecond = static_cast<int>(sec) % 604800;
  return st;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vyrfuzz::initialize(argc, argv);
  return 0;
}

// The frames found, and what they decode to, must not depend on how the
// stream was cut into chunks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vyrfuzz::Chunks chunks(data, size);
  vyrfuzz::FixedNow now(vyrfuzz::nowChoice(chunks.options()));
  const std::string whole = chunks.rest();

  std::string inChunks;
  std::unique_ptr<parserstate> st = freshState();
  std::string chunk;
  while (chunks.next(chunk)) feed(*st, chunk, inChunks);

  std::string atOnce;
  st = freshState();
  feed(*st, whole, atOnce);
  if (inChunks != atOnce) {
    size_t at = 0;
    while (at < inChunks.size() && at < atOnce.size() && inChunks[at] == atOnce[at]) ++at;
    std::fprintf(stderr,
                 "frames depend on the chunking: %zu bytes of results in chunks, %zu at once, first "
                 "difference at %zu\n",
                 inChunks.size(), atOnce.size(), at);
    std::abort();
  }
  return 0;
}

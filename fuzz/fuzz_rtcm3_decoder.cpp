// The RTCM 3 decoder object as a retrieval thread drives it: chunk by chunk,
// its lists read and emptied after every call, ephemeris handed to the
// application object (which files it and deletes what it does not keep).
// An observation stream must give the same results when it arrives in one
// call (a correction stream may not: a stream is classified by the first
// call that decodes anything, which depends on where that call ends).

#include <cstdlib>

#include "RTCM3Decoder.h"
#include "fuzzsupport.h"

namespace {

void decode(RTCM3Decoder& decoder, std::string& chunk, vyrfuzz::Trace& trace) {
  const int rc = decoder.Decode(&chunk[0], static_cast<int>(chunk.size()));
  if (rc != 0 && rc != -1) std::abort();
  vyrfuzz::drain(decoder, &trace);
}

// Latency statistics of correction streams, so that their path runs too.
vyrDecoderSettings handed() {
  vyrDecoderSettings s;
  s.perfIntr = QStringLiteral("1 min");
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vyrfuzz::initialize(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vyrfuzz::Chunks chunks(data, size);
  vyrfuzz::FixedNow now(vyrfuzz::nowChoice(chunks.options()));
  std::string whole = chunks.rest();

  vyrfuzz::Trace inChunks;
  int kindInChunks;
  {
    RTCM3Decoder decoder(QStringLiteral("FUZZ0"), handed());
    std::string chunk;
    while (chunks.next(chunk)) decode(decoder, chunk, inChunks);
    kindInChunks = decoder.kind();
  }
  vyrfuzz::Trace atOnce;
  int kindAtOnce;
  {
    RTCM3Decoder decoder(QStringLiteral("FUZZ0"), handed());
    if (!whole.empty()) decode(decoder, whole, atOnce);
    kindAtOnce = decoder.kind();
  }
  if (kindInChunks == RTCM3Decoder::observationStream && kindAtOnce == RTCM3Decoder::observationStream) {
    vyrfuzz::sameResults(inChunks, atOnce);
  }
  return 0;
}

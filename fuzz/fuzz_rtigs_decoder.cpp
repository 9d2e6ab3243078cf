// The RTIGS decoder object as a retrieval thread drives it: chunk by chunk,
// the lists read and emptied after every call, ephemeris handed to the
// application object. The same stream in one call must give the same
// results.

#include <algorithm>
#include <cstdlib>

#include "RTIGSDecoder.h"
#include "fuzzsupport.h"

namespace {

void decode(RTIGSDecoder& decoder, std::string& chunk, vyrfuzz::Trace& trace) {
  const int rc = decoder.Decode(&chunk[0], static_cast<int>(chunk.size()));
  if (rc != 0 && rc != -1) std::abort();
  // At most one incomplete record stays behind.
  if (decoder.pendingBytes() >= std::max<size_t>(RTIGS_MAX_OBS_BYTES, RTIGS_EPH_BYTES)) std::abort();
  vyrfuzz::drain(decoder, &trace);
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
  {
    RTIGSDecoder decoder;
    std::string chunk;
    while (chunks.next(chunk)) decode(decoder, chunk, inChunks);
  }
  vyrfuzz::Trace atOnce;
  {
    RTIGSDecoder decoder;
    if (!whole.empty()) decode(decoder, whole, atOnce);
  }
  vyrfuzz::sameResults(inChunks, atOnce);
  return 0;
}

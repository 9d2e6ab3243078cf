// The RTCM 2 decoder object as a retrieval thread drives it: chunk by chunk,
// a thrown text caught, the lists read and emptied after every call. GPS
// ephemeris from other streams reaches its store beforehand, so that
// corrections of types 20 and 21 can be turned into observations. The same
// stream in one call must give the same results.

#include <QDateTime>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "RTCM2Decoder.h"
#include "ephfixtures.h"
#include "fuzzsupport.h"

namespace {

// An ephemeris from fuzzer bytes, with values in the ranges of the fields
// that the RTCM 3 and RTIGS decoders deliver (scaled integers, always
// finite).
gpsephemeris fuzzed(const std::string& b) {
  gpsephemeris e;
  std::memset(&e, 0, sizeof(e));
  size_t at = 0;
  auto byte = [&]() -> unsigned { return at < b.size() ? static_cast<unsigned char>(b[at++]) : 0u; };
  auto i32 = [&]() -> int32_t {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = (v << 8) | byte();
    return static_cast<int32_t>(v);
  };
  auto scaled = [&](int exponent) { return std::ldexp(static_cast<double>(i32()), -exponent); };
  e.prn = static_cast<int>(byte() % 34);  // also the refused 0 and 33
  e.week = 1316 + static_cast<int>(byte() % 3) - 1;
  e.iode = static_cast<int>(byte());
  e.iodc = e.iode + 256 * static_cast<int>(byte() % 4);
  e.toc = static_cast<int>(byte()) * 4096 % 604800;
  e.toe = static_cast<int>(byte()) * 4096 % 604800;
  e.transmitTime = e.toe;
  e.af0 = scaled(31);
  e.af1 = scaled(43);
  e.af2 = scaled(55);
  e.crs = scaled(5);
  e.deltaN = scaled(43) * M_PI;
  e.m0 = scaled(31) * M_PI;
  e.cuc = scaled(29);
  e.ecc = std::ldexp(static_cast<double>(static_cast<uint32_t>(i32())), -33);
  e.cus = scaled(29);
  e.sqrtA = std::ldexp(static_cast<double>(static_cast<uint32_t>(i32())), -19);
  e.cic = scaled(29);
  e.omega0 = scaled(31) * M_PI;
  e.cis = scaled(29);
  e.i0 = scaled(31) * M_PI;
  e.crc = scaled(5);
  e.argPerigee = scaled(31) * M_PI;
  e.omegaDot = scaled(43) * M_PI;
  e.iDot = scaled(43) * M_PI;
  e.tgd = scaled(31);
  return e;
}

// One receive turn. A thrown text is logged by the thread, which reconnects;
// the decoder keeps the bytes behind the lost packet for its next call.
// Returns false when the call threw.
bool decode(RTCM2Decoder& decoder, std::string& chunk, vyrfuzz::Trace& trace) {
  bool completed = true;
  try {
    const int rc =
        decoder.Decode(chunk.empty() ? nullptr : &chunk[0], static_cast<int>(chunk.size()));
    if (rc != 0 && rc != -1) std::abort();
  } catch (const char* text) {
    if (!text) std::abort();
    completed = false;
  }
  vyrfuzz::drain(decoder, &trace);
  return completed;
}

// Further calls without new bytes until the decoder holds nothing that a
// thrown text interrupted; each throw costs one packet, so this ends.
void flush(RTCM2Decoder& decoder, vyrfuzz::Trace& trace) {
  std::string none;
  for (int turn = 0; !decode(decoder, none, trace); ++turn) {
    if (turn > 100000) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vyrfuzz::initialize(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vyrfuzz::Chunks chunks(data, size);
  const unsigned opts = chunks.options();
  vyrfuzz::FixedNow now(vyrfuzz::nowChoice(opts));
  // Option bits 3 and 4: two real ephemerides (of the tests' navigation
  // file); bits 5 to 7: up to seven fuzzed ones, from the front of the stream.
  std::vector<gpsephemeris> ephs;
  if (opts & 0x08) ephs.push_back(ephtest::prn1());
  if (opts & 0x10) ephs.push_back(ephtest::prn3());
  for (unsigned k = 0; k < (opts >> 5); ++k) ephs.push_back(fuzzed(chunks.take(64)));
  std::string whole = chunks.rest();

  vyrfuzz::Trace inChunks;
  {
    RTCM2Decoder decoder("FUZZ0");
    for (const gpsephemeris& e : ephs) static_cast<GPSDecoder&>(decoder).storeEph(e);
    std::string chunk;
    while (chunks.next(chunk)) decode(decoder, chunk, inChunks);
    flush(decoder, inChunks);
  }
  vyrfuzz::Trace atOnce;
  {
    RTCM2Decoder decoder("FUZZ0");
    for (const gpsephemeris& e : ephs) static_cast<GPSDecoder&>(decoder).storeEph(e);
    if (!whole.empty()) decode(decoder, whole, atOnce);
    flush(decoder, atOnce);
  }
  vyrfuzz::sameResults(inChunks, atOnce);
  return 0;
}

// The RTCM 2 word and packet reader on its own byte buffer, and every
// message decoder on each packet it yields, whatever the packet's type (a
// decoder must cope with a packet of another layout as well as with a short
// one).

#include <string>

#include "RTCM2.h"
#include "RTCM2_2021.h"
#include "RTCM2_Obs.h"
#include "fuzzsupport.h"

namespace {

using vyrfuzz::check;

// The decoders throw a text for a field beyond the packet; nothing else.
template <typename F>
void guarded(F f) {
  try {
    f();
  } catch (const char* text) {
    check(text != nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vyrfuzz::initialize(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vyrfuzz::Chunks chunks(data, size);
  // Option bit 3: bytes without bit 6 reach the reader too (the decoder
  // drops them first, the reader itself must still cope).
  const bool raw = chunks.options() & 0x08;
  rtcm2::RTCM2packet packet;
  rtcm2::RTCM2_Obs obs;
  rtcm2::RTCM2_2021 corr;
  rtcm2::RTCM2_03 msg03;
  rtcm2::RTCM2_22 msg22;
  rtcm2::RTCM2_23 msg23;
  rtcm2::RTCM2_24 msg24;
  volatile double sink = 0.0;

  std::string buffer;
  std::string chunk;
  while (chunks.next(chunk)) {
    for (char c : chunk) {
      if (raw || (c & 0x40)) buffer += c;
    }
    for (int guard = 0;; ++guard) {
      check(guard < 1000000);
      const size_t before = buffer.size();
      packet.getPacket(buffer);
      check(buffer.size() <= before);
      if (!packet.valid()) {
        if (buffer.size() < before) continue;
        break;
      }
      check(packet.nDataWords() <= 31);
      guarded([&] { obs.extract(packet); });
      if (obs.valid()) {
        int week = 0;
        double sec = 0.0;
        obs.resolveEpoch(2000, 300000.0, week, sec);
        check(obs.nSat >= 0 && static_cast<size_t>(obs.nSat) <= obs.satKeys.size());
        for (int i = 0; i < obs.nSat; ++i) sink = sink + obs.resolvedPhase_L1(i) + obs.resolvedPhase_L2(i);
        obs.clearEpoch();
      }
      guarded([&] { corr.extract(packet); });
      check(corr.corrStore.size() <= 64);
      if (corr.valid()) {
        for (const auto& kv : corr.corrView) sink = sink + kv.second->phaseCorrL1 + kv.second->rangeCorrL2;
      }
      guarded([&] { msg03.extract(packet); });
      guarded([&] { msg22.extract(packet); });
      guarded([&] { msg23.extract(packet); });
      check(msg23.antennaDescriptor.size() < 256 && msg23.antennaSerial.size() < 256);
      guarded([&] { msg24.extract(packet); });
      // Arbitrary fields: either a value or the thrown text.
      const unsigned start = packet.header2() & 0x3FF;
      const unsigned n = (packet.header1() >> 6) & 0x3F;
      guarded([&] { sink = sink + packet.getUnsignedBits(start, n); });
      guarded([&] { sink = sink + packet.getBits(start, n); });
    }
    // What stays is at most one incomplete packet behind the word before it
    // (one byte more when the words do not begin on a byte boundary).
    check(buffer.size() < 15 + 5 * 31 + 1);
  }
  return 0;
}

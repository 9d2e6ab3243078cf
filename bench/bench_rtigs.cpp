// Decoding speed of the RTIGS decoder on a synthetic stream: one observation
// record of 10 satellites per second and an ephemeris record every 10 s,
// fed in network-sized blocks.

#include <benchmark/benchmark.h>

#include "../tests/rtigs/rtigs_encoder.h"
#include "RTIGSDecoder.h"

namespace {

// Builds the input in memory, one record after another with no gaps; 3600 seconds give 3600
// observation and 360 ephemeris records.
std::string syntheticStream(int seconds) {
  const uint32_t t0 = 1419000000u;
  gpsephemeris eph{};
  eph.week = 2345;
  eph.iode = 10;
  eph.iodc = 10;
  eph.toc = eph.toe = 252000;
  eph.sqrtA = 5153.6;
  eph.ecc = 0.01;
  eph.i0 = 0.97;
  std::string s;
  for (int i = 0; i < seconds; ++i) {
    std::vector<rtigsenc::SocBlock> blocks;
    for (unsigned prn = 1; prn <= 10; ++prn) {
      rtigsenc::SocBlock b;
      b.prn = prn;
      b.counter = unsigned(i);
      // The ull suffixes keep the sum in 64 bits: satellite 10 starts at 21234567890 mm, beyond 32
      // bits, and each second adds 700 mm.
      b.caRangeMm = 20000000000ull + prn * 123456789ull + unsigned(i) * 700;
      b.caSnr = 40 + prn;
      b.p2CodeMm = 2100 + prn;
      b.p2PhaseUnits = 123456 + prn;
      b.p2Snr = 35;
      b.p1CodeMm = 300;
      b.p1PhaseUnits = 654321;
      b.p1Snr = 38;
      blocks.push_back(b);
    }
    s += rtigsenc::obsRecord(t0 + unsigned(i), blocks);
    if (i % 10 == 0) {
      // Division and remainder bind before the addition, so the number stays in 1..32: second 310
      // gives 32, second 320 gives 1 again.
      eph.prn = 1 + i / 10 % 32;
      s += rtigsenc::ephRecord(t0 + unsigned(i), unsigned(eph.prn), rtigsenc::rawOf(eph, 0));
    }
  }
  return s;
}

void BM_RtigsDecode(benchmark::State& state) {
  std::string stream = syntheticStream(3600);
  const int block = static_cast<int>(state.range(0));
  long long records = 0;
  for (auto _ : state) {
    // A fresh decoder per pass keeps input left over from the previous pass out of this one, and
    // makes decodedRecords() below a per-pass count that can be summed.
    RTIGSDecoder dec;
    for (int off = 0; off < static_cast<int>(stream.size()); off += block) {
      const int n = std::min(block, static_cast<int>(stream.size()) - off);
      dec.Decode(&stream[static_cast<size_t>(off)], n);
      dec.obsList.clear();
    }
    records += static_cast<long long>(dec.decodedRecords());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
  state.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
}

}  // namespace

// With block size 1 nearly every call ends inside a record, which stresses the carry-over between
// calls.
BENCHMARK(BM_RtigsDecode)->Arg(1)->Arg(64)->Arg(1460)->Arg(65536)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

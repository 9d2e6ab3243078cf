// RTCM 3 observation side: frame scanning alone, the plain parser, and the
// full decoder with its records, over a real recording. The recording is
// looked up in $VYR_DATA_DIR or in shared/data beside the checkout; without
// it the benchmarks are skipped.

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "RTCM3Decoder.h"
#include "benchdata.h"
#include "obstranscode.h"

namespace {

QByteArray recording;

// Feeds the whole recording; scan() is called whenever a frame may be due.
template <typename Scan>
void feed(parserstate* st, const QByteArray& data, Scan scan) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.constData());
  int left = static_cast<int>(data.size());
  while (left > 0) {
    const int n = RTCM3AddBytes(st, p, left);
    p += n;
    left -= n;
    if (RTCM3ScanDue(st)) scan();
  }
}

void BM_FrameScan(benchmark::State& state) {
  auto st = std::make_unique<parserstate>();
  long long frames = 0;
  for (auto _ : state) {
    *st = parserstate();
    feed(st.get(), recording, [&] {
      while (RTCM3GetMessage(st.get())) ++frames;
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * recording.size());
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_Parse(benchmark::State& state) {
  auto st = std::make_unique<parserstate>();
  long long frames = 0;
  long long epochs = 0;
  for (auto _ : state) {
    *st = parserstate();
    st->gpsWeek = 1562;
    st->gpsSecond = 5 * 86400 + 23 * 3600;
    feed(st.get(), recording, [&] {
      for (;;) {
        const int r = RTCM3Parser(st.get());
        if (r == 0 && st->deliveredLength == 0) break;
        ++frames;
        if (r == 1 || r == 2) ++epochs;
      }
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * recording.size());
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["epochs/s"] = benchmark::Counter(static_cast<double>(epochs), benchmark::Counter::kIsRate);
}

// The decoder as a retrieval thread drives it: one decoder for the whole
// run, as a stream has, fed chunks of the given size, its records taken and
// deleted after every call (in the program the synchronizer deletes them,
// in the main thread).
void BM_Decode(benchmark::State& state) {
  const int chunk = static_cast<int>(state.range(0));
  long long frames = 0;
  long long records = 0;
  QByteArray data = recording;
  RTCM3Decoder dec(QStringLiteral("ALFA"));
  QObject::connect(&dec, &RTCM3Decoder::newGPSEph, [](gpsephemeris* e) { delete e; });
  QObject::connect(&dec, &RTCM3Decoder::newGlonassEph, [](glonassephemeris* e) { delete e; });
  for (auto _ : state) {
    for (int at = 0; at < data.size(); at += chunk) {
      dec.Decode(data.data() + at, std::min(chunk, static_cast<int>(data.size()) - at));
      records += dec.obsList.size();
      dec.obsList.clear();
      frames += dec.typeList.size();
      dec.typeList.clear();
      dec.antList.clear();
      dec.antDescList.clear();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * recording.size());
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  // The decoder reads the settings store: keep it away from the user's.
  QTemporaryDir home;
  qputenv("HOME", QFile::encodeName(home.path()));
  qunsetenv("XDG_CONFIG_HOME");
  QCoreApplication app(argc, argv);

  const QString path = dataDir() + QStringLiteral("/rtcm3/rtklib_testglo.rtcm3");
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    std::printf("recording %s not found: RTCM 3 benchmarks skipped\n", qPrintable(path));
    return 0;
  }
  recording = f.readAll();

  benchmark::RegisterBenchmark("BM_FrameScan", BM_FrameScan);
  benchmark::RegisterBenchmark("BM_Parse", BM_Parse);
  benchmark::RegisterBenchmark("BM_Decode", BM_Decode)->Arg(256)->Arg(4096);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// RTCM 2 decoding of a real recording in chunks as a retrieval thread
// hands them over: bytes and epochs per second. Without the recording
// (in $VYR_DATA_DIR or shared/data beside the checkout) it is skipped.

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <memory>

#include "RTCM2Decoder.h"
#include "benchdata.h"
#include "vyrapp.h"
#include "vyrclock.h"

namespace {

QByteArray recording;

void BM_Rtcm2Decode(benchmark::State& state) {
  const int chunk = static_cast<int>(state.range(0));
  long long records = 0, epochs = 0;
  for (auto _ : state) {
    RTCM2Decoder decoder("BENCH");
    QByteArray data = recording;
    for (int pos = 0; pos < data.size(); pos += chunk) {
      const int n = std::min(chunk, static_cast<int>(data.size()) - pos);
      try {
        decoder.Decode(data.data() + pos, n);
      } catch (const char*) {
      }
      if (!decoder.obsList.isEmpty()) ++epochs;
      records += decoder.obsList.size();
      decoder.obsList.clear();
      decoder.typeList.clear();
      decoder.antList.clear();
      decoder.antDescList.clear();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * recording.size());
  state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
  state.counters["batches/s"] = benchmark::Counter(static_cast<double>(epochs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Rtcm2Decode)->Arg(64)->Arg(1460)->Arg(65536);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  vyrApp vyr(false);
  // The recording's hour: epochs are placed around "now".
  vyrClock::setFixed(QDateTime(QDate(2009, 12, 18), QTime(23, 0), Qt::UTC));
  QFile f(dataDir() + QStringLiteral("/rtcm2/rtklib_testglo.rtcm2"));
  if (!f.open(QIODevice::ReadOnly)) {
    std::printf("recording rtcm2/rtklib_testglo.rtcm2 not found: benchmarks skipped\n");
    return 0;
  }
  recording = f.readAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

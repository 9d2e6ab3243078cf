// The synchronizer's release path: 100 streams of 30 satellites at 1 Hz,
// with the ASCII file and no port clients. Reports the cost per observation.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "vyrapp.h"
#include "vyrcaster.h"
#include "vyrsettings.h"

static void BM_ReleasePath(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  const int satellites = 30;
  QTemporaryDir dir;
  vyrSettings::setIdentity();
  qputenv("HOME", QFile::encodeName(dir.path()));
  vyrApp app(false);
  vyrCaster caster(dir.path() + QStringLiteral("/sync.txt"), 0);
  QList<QByteArray> ids;
  for (int s = 0; s < streams; ++s) ids << QByteArray("ST") + QByteArray::number(s).rightJustified(3, '0');
  int second = 100;
  long long observations = 0;
  for (auto _ : state) {
    for (int s = 0; s < streams; ++s) {
      // One stream's epoch arrives as one list, as a retrieval thread hands it on.
      t_obsList epoch;
      for (int sat = 1; sat <= satellites; ++sat) {
        t_obsInternal o;
        o.satSys = 'G';
        o.satNum = sat;
        o.GPSWeek = 2450;
        o.GPSWeeks = second;
        o.C1 = 20000000.0 + sat;
        o.L1 = 105000000.0 + sat;
        epoch.push_back(o);
      }
      caster.newObs(ids[s], true, epoch);
    }
    ++second;
    observations += streams * satellites;
  }
  state.SetItemsProcessed(observations);
  state.counters["obs_per_s"] = benchmark::Counter(static_cast<double>(observations), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReleasePath)->Arg(100)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

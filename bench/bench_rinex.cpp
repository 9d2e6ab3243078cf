// The RINEX observation writer: epochs of 30 satellites handed over as the
// retrieval thread does it, in both versions. Reports epochs per second.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cmath>

#include "vyrapp.h"
#include "vyrrinex.h"
#include "vyrsettings.h"

static void BM_RinexEpochs(benchmark::State& state) {
  QTemporaryDir dir;
  {
    vyrSettings s;
    // Drops the keys left by the previous run, so both versions start from the same three
    // settings.
    s.clear();
    s.setValue(QStringLiteral("rnxPath"), dir.path());
    s.setValue(QStringLiteral("rnxIntr"), QStringLiteral("1 day"));
    s.setValue(QStringLiteral("rnxV3"), state.range(0) == 3 ? 2 : 0);
  }
  vyrRinex writer("ALFA0", QUrl(QStringLiteral("//127.0.0.1:1/ALFA0")), "RTCM_3", "50", "8", "no");
  const int satellites = 30;
  double sec = 100000.0;
  long long epochs = 0;
  for (auto _ : state) {
    for (int sat = 1; sat <= satellites; ++sat) {
      t_obsInternal o;
      // Satellites 1 to 24 are GPS and 25 to 30 become GLONASS slots 1 to 6; sat 27, for instance,
      // is R 3.
      o.satSys = sat > 24 ? 'R' : 'G';
      o.satNum = sat > 24 ? sat - 24 : sat;
      o.GPSWeek = 2450;
      o.GPSWeeks = sec;
      o.C1 = 20000000.0 + sat * 1000.123;
      o.P2 = o.C1 + 3.2;
      o.L1 = 105000000.0 + sat * 77.77;
      o.L2 = 82000000.0 + sat * 55.55;
      o.S1 = 45.0;
      o.SNR1 = 7;
      o.lock_timei_L1 = 100;
      writer.deepCopy(o);
      // Called after each satellite, not once per epoch. The time is one count of GPS seconds,
      // week times 604800 plus the second rounded to nearest: the first epoch gives 1481760000 +
      // 100000 = 1481860000.
      writer.dumpEpoch(2450L * 604800L + static_cast<long>(std::floor(sec + 0.5)));
    }
    sec += 1.0;
    ++epochs;
  }
  state.counters["epochs/s"] = benchmark::Counter(static_cast<double>(epochs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RinexEpochs)->Arg(2)->Arg(3);

int main(int argc, char** argv) {
  QCoreApplication qapp(argc, argv);
  QTemporaryDir home;
  // Set before the application object exists, so paths derived from HOME lead into the temporary
  // directory. As home is declared before app, the directory outlives it.
  qputenv("HOME", QFile::encodeName(home.path()));
  vyrSettings::setIdentity();
  vyrApp app(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

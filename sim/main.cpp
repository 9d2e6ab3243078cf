// vyr-sim: an NTRIP broadcaster on 127.0.0.1 with simulated RTCM 3
// reference stations, for demonstrations and tests without the internet.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "simcaster.h"
#include "simoptions.h"

namespace {

// Hundreds of listeners need more descriptors than the usual soft limit.
void raiseDescriptorLimit() {
  // The soft limit is raised as far as the hard limit allows but to 65536 at most: a hard limit of
  // 4096 gives 4096, one of 1048576 gives 65536. If either call fails, the program runs on with
  // the limit it had.
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  const rlim_t want = rl.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(rl.rlim_max, 65536);
  // A soft limit that is already higher stays as it is.
  if (rl.rlim_cur < want) {
    rl.rlim_cur = want;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

void print(const QString& line) {
  std::fputs(line.toLocal8Bit().constData(), stdout);
  std::fputc('\n', stdout);
  // Into a pipe or file stdout is block-buffered, so without the flush a program waiting for these
  // lines would not see them in time.
  std::fflush(stdout);
}

}  // namespace

// Exit status 2 means bad options, 1 a caster that could not start; otherwise it is the event
// loop's result.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  using namespace vyrsim;
  SimOptions options;
  QString error;
  QStringList args = app.arguments();
  // The first argument is the program's own name, which is not an option.
  args.removeFirst();
  if (!parseOptions(args, options, error)) {
    std::fprintf(stderr, "vyr-sim: %s\n\n%s", error.toLocal8Bit().constData(),
                 usageText().toLocal8Bit().constData());
    return 2;
  }
  if (options.help) {
    std::fputs(usageText().toLocal8Bit().constData(), stdout);
    return 0;
  }
  // Done before the caster exists, so the higher limit already holds when it starts listening.
  raiseDescriptorLimit();
  SimCaster caster(options);
  if (!caster.start(error)) {
    std::fprintf(stderr, "vyr-sim: %s\n", error.toLocal8Bit().constData());
    return 1;
  }
  const GpsSeconds t0 = caster.firstEpoch();
  print(QStringLiteral("vyr-sim: listening on 127.0.0.1:%1").arg(caster.port()));
  print(QStringLiteral("vyr-sim: first epoch %1 GPS (week %2, second %3), %4 s at speed %5")
            .arg(formatGpsTime(t0))
            .arg(gpsWeekOf(t0))
            .arg(gpsSecondOfWeek(t0))
            .arg(options.duration)
            .arg(options.speed));
  // A replayed station stands where the recording's station stood.
  const Recording* replay = caster.recording();
  Vec3 recorded;
  // `recorded` holds a position only when this is true; a recording without a usable 1005 or 1006
  // leaves the configured station positions in the table.
  const bool hasRecorded = replay && replay->position(recorded.x, recorded.y, recorded.z);
  if (replay) {
    print(QStringLiteral("vyr-sim: replaying %1: %2 epochs, a pass of %3 s")
              .arg(options.replayFile)
              .arg(replay->epochs().size())
              .arg(double(replay->periodMs()) / 1000.0));
  }
  print(QStringLiteral("vyr-sim: mountpoint, ARP X Y Z (m), latitude longitude (deg), height (m):"));
  for (const Station& s : caster.stations()) {
    const StationSetup& st = s.setup();
    const Vec3 ecef = hasRecorded ? recorded : st.ecef;
    const Geodetic geo = hasRecorded ? ecefToGeodetic(recorded) : st.geo;
    print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
              .arg(QString::fromStdString(st.mount))
              .arg(ecef.x, 0, 'f', 4)
              .arg(ecef.y, 0, 'f', 4)
              .arg(ecef.z, 0, 'f', 4)
              .arg(geo.lat / kDeg, 0, 'f', 8)
              .arg(geo.lon / kDeg, 0, 'f', 8)
              .arg(geo.height, 0, 'f', 4));
  }
  // The lambda refers to locals of main, which stay alive because exec() below returns only after
  // quit().
  QObject::connect(&caster, &SimCaster::finished, &app, [&app, &caster, replay]() {
    if (replay) {
      print(QStringLiteral("vyr-sim: served %1 epochs with %2 observations")
                .arg(caster.servedEpochs())
                .arg(caster.servedObservations()));
    }
    print(QStringLiteral("vyr-sim: stopped"));
    app.quit();
  });
  return app.exec();
}

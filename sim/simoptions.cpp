/*
 * Reads the command line into a SimOptions and converts between text and GPS seconds. parseOptions
 * walks the arguments in option-value pairs, hands the values to the range-checking helpers and
 * stops at the first error with a message. Rules that span several options are tested after the
 * walk, since options may come in any order. On failure the options may be partly filled, so
 * callers must look at the result first.
 */
#include "simoptions.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include "station.h"
#include "vyrutils.h"

namespace vyrsim {

namespace {

// Writes `out` only on success, so a refused value leaves the default in place. Both bounds are
// inclusive.
bool toInt(const QString& text, int lo, int hi, int& out) {
  bool ok = false;
  const int v = text.toInt(&ok);
  if (!ok || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

QString usageText() {
  return QStringLiteral(
      "Usage: vyr-sim [--port P] [--stations N] [--duration SECONDS] [--user U --password W]\n"
      "               [--start \"YYYY-MM-DD HH:MM:SS\"] [--speed FACTOR] [--seed S]\n"
      "               [--misbehave MOUNT:MODE[:AFTER[:LENGTH]]]... [--replay FILE [--served FILE]]\n"
      "\n"
      "An NTRIP broadcaster on 127.0.0.1 serving N simulated RTCM 3 reference stations\n"
      "(mountpoints SIM00, SIM10, ... SIM90, SIMA0, ...), which stops after the duration.\n"
      "  --port P          listening port, 0 for any free one (default 2101)\n"
      "  --stations N      number of stations, 1 to 1296 (default 3)\n"
      "  --duration S      simulated seconds to run, 1 to 604800 (default 600)\n"
      "  --user, --password  account that every stream requires (the source-table is open)\n"
      "  --start T         GPS time of the first epoch (default: now)\n"
      "  --speed F         simulated seconds per second, 0.1 to 100 (default 1)\n"
      "  --seed S          seed of the measurement noise and cycle slips (default 1)\n"
      "  --misbehave MOUNT:MODE[:AFTER[:LENGTH]]  from AFTER simulated seconds on, for LENGTH\n"
      "                    seconds (default: to the end), MODE is one of\n"
      "                    silent     keep connections open, send nothing\n"
      "                    close      close connections (new ones right after the answer)\n"
      "                    garbage    send random bytes instead of RTCM\n"
      "                    delay[=S]  send everything S seconds late (default 5)\n"
      "  --replay FILE     every station replays this RTCM 3 recording epoch by epoch at its\n"
      "                    rate, its times moved to the run's, in a loop; the stations'\n"
      "                    starts are spread over the second\n"
      "  --served FILE     with --replay: one line per epoch, \"GPS-second streams observations\",\n"
      "                    counting the listeners that got it\n");
}

bool parseGpsTime(const QString& text, GpsSeconds& t) {
  const QDateTime dt = QDateTime::fromString(text.trimmed(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (!dt.isValid() || dt.date().year() < 1981 || dt.date().year() > 2099) return false;
  int week = 0;
  double sow = 0;
  // The typed date and time are relabelled as UTC so that the machine's time zone and daylight
  // saving cannot shift them.
  gpsWeeksOf(QDateTime(dt.date(), dt.time(), Qt::UTC), 0, week, sow);
  // The week is widened before the product, because late years exceed 32 bits: 6000 weeks are
  // already 3628800000 s. Rounding keeps a second of week such as 345599.9999 from being cut to
  // 345599.
  t = GpsSeconds(week) * kSecondsPerWeek + GpsSeconds(std::llround(sow));
  return true;
}

QString formatGpsTime(GpsSeconds t) {
  return dateAndTimeFromGPSweek(gpsWeekOf(t), gpsSecondOfWeek(t))
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool parseMisbehaviour(const QString& text, Misbehaviour& m, QString& error) {
  const QStringList parts = text.split(QLatin1Char(':'));
  // Set before any check so that the early returns below all carry it; success clears it at the
  // end. SIM00:delay=7:60:30 gives mode Delay with 7 s, active from second 60 up to and including
  // 89.
  error = QStringLiteral("bad --misbehave \"%1\": expected MOUNT:MODE[:AFTER[:LENGTH]]").arg(text);
  if (parts.size() < 2 || parts.size() > 4 || parts[0].isEmpty()) return false;
  m = Misbehaviour();
  m.mount = parts[0];
  const QString mode = parts[1];
  if (mode == QLatin1String("silent")) {
    m.mode = Misbehaviour::Silent;
  } else if (mode == QLatin1String("close")) {
    m.mode = Misbehaviour::Close;
  } else if (mode == QLatin1String("garbage")) {
    m.mode = Misbehaviour::Garbage;
  } else if (mode == QLatin1String("delay")) {
    m.mode = Misbehaviour::Delay;
  } else if (mode.startsWith(QLatin1String("delay="))) {
    m.mode = Misbehaviour::Delay;
    // Skips the six characters of "delay=". A bare "delay" keeps the default of 5 s, while
    // "delay=" with nothing behind it fails the conversion.
    if (!toInt(mode.mid(6), 1, 3600, m.delaySeconds)) return false;
  } else {
    return false;
  }
  if (parts.size() > 2 && !toInt(parts[2], 0, 604800, m.after)) return false;
  // At least 1, so the -1 that means "to the end" can only come from leaving the field out.
  if (parts.size() > 3 && !toInt(parts[3], 1, 604800, m.length)) return false;
  error.clear();
  return true;
}

bool parseOptions(const QStringList& args, SimOptions& o, QString& error) {
  o = SimOptions();
  bool userSet = false, passwordSet = false;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
      o.help = true;
      // Help takes no value and does not end the walk: a later bad argument still makes the parse
      // fail.
      continue;
    }
    // The last argument has no value behind it, so its text alone decides the message: with two
    // leading dashes it is reported as lacking a value, otherwise as unknown.
    if (i + 1 >= args.size()) {
      error = QStringLiteral("%1 needs a value").arg(a);
      if (!a.startsWith(QLatin1String("--"))) error = QStringLiteral("unknown argument %1").arg(a);
      return false;
    }
    // Consumes the value here, so the loop's own step lands on the next option. A value is taken
    // as it is, even if it looks like an option: "--user -h" sets the user to "-h".
    const QString v = args[++i];
    bool ok = true;
    if (a == QLatin1String("--port")) {
      ok = toInt(v, 0, 65535, o.port);
    } else if (a == QLatin1String("--stations")) {
      ok = toInt(v, 1, kMaxStations, o.stations);
    } else if (a == QLatin1String("--duration")) {
      ok = toInt(v, 1, 604800, o.duration);
    } else if (a == QLatin1String("--user")) {
      o.user = v;
      userSet = true;
    } else if (a == QLatin1String("--password")) {
      o.password = v;
      passwordSet = true;
    } else if (a == QLatin1String("--start")) {
      ok = parseGpsTime(v, o.start);
      o.hasStart = ok;
    } else if (a == QLatin1String("--speed")) {
      o.speed = v.toDouble(&ok);
      // A NaN fails both comparisons and is refused along with values out of range.
      ok = ok && o.speed >= 0.1 && o.speed <= 100.0;
    } else if (a == QLatin1String("--seed")) {
      o.seed = v.toULongLong(&ok);
    } else if (a == QLatin1String("--replay")) {
      o.replayFile = v;
      ok = !v.isEmpty();
    } else if (a == QLatin1String("--served")) {
      o.servedFile = v;
      ok = !v.isEmpty();
    } else if (a == QLatin1String("--misbehave")) {
      Misbehaviour m;
      if (!parseMisbehaviour(v, m, error)) return false;
      // The option may be repeated, and the entries keep their command-line order. Other options
      // given twice keep the last value.
      o.misbehaviours.push_back(m);
    } else {
      error = QStringLiteral("unknown argument %1").arg(a);
      return false;
    }
    if (!ok) {
      error = QStringLiteral("bad value for %1: %2").arg(a, v);
      return false;
    }
  }
  // Tracks whether the options were given, not whether they hold text: an empty password is
  // accepted, an empty user is not.
  if (userSet != passwordSet || (userSet && o.user.isEmpty())) {
    error = QStringLiteral("--user and --password go together, with a non-empty user");
    return false;
  }
  if (!o.servedFile.isEmpty() && o.replayFile.isEmpty()) {
    error = QStringLiteral("--served needs --replay");
    return false;
  }
  // Has to wait for the final station count, as --stations may follow --misbehave. With 3 stations
  // the known names are SIM00, SIM10 and SIM20, so SIM01, the name of station 36, is refused.
  for (const Misbehaviour& m : o.misbehaviours) {
    bool known = false;
    for (int i = 0; i < o.stations && !known; ++i) known = m.mount == QString::fromStdString(mountName(i));
    if (!known) {
      error = QStringLiteral("--misbehave names %1, which is not among the %2 mountpoints")
                  .arg(m.mount)
                  .arg(o.stations);
      return false;
    }
  }
  return true;
}

}  // namespace vyrsim

#include "vyrclock.h"

#include <atomic>

#include "vyrutils.h"

namespace {
// Milliseconds since 1970 of the fixed instant (read as UTC-flagged GPS
// time), or none: one atomic word, so readers in other threads never see a
// half-written value.
constexpr qint64 running = INT64_MIN;
std::atomic<qint64> fixedMSecs{running};
}  // namespace

void vyrClock::setFixed(const QDateTime& gpsTime) {
  fixedMSecs = gpsTime.isValid() ? gpsTime.toMSecsSinceEpoch() : running;
}

void vyrClock::clearFixed() { fixedMSecs = running; }

bool vyrClock::isFixed() { return fixedMSecs.load() != running; }

QDateTime vyrClock::fixed() {
  const qint64 ms = fixedMSecs.load();
  return ms == running ? QDateTime() : QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

void currentGPSWeeks(int& week, double& secOfWeek) {
  const QDateTime offline = vyrClock::fixed();
  if (offline.isValid()) {
    gpsWeeksOf(offline, 0, week, secOfWeek);
    return;
  }
  const QDateTime now = QDateTime::currentDateTimeUtc();
  gpsWeeksOf(now, gpsLeapSeconds(now.date()), week, secOfWeek);
}

QDateTime currentDateAndTimeGPS() {
  int week;
  double sec;
  currentGPSWeeks(week, sec);
  return dateAndTimeFromGPSweek(week, sec);
}

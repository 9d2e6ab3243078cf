/*
 * Two watches run on times passed in by the caller. The decode watch cuts time into segments,
 * rates each one at the first decode after its end and adds its length to a success or failure
 * total; the thresholds on these totals switch the corrupted state. The outage watch runs from
 * outageStart until the outage is long enough to count, and after the reconnection from
 * recoveryStart until the stream has held long enough.
 */
#include "vyrmonitor.h"

#include <algorithm>

int vyrStreamMonitor::segmentSecondsOf(const QString& obsRate) {
  if (obsRate.isEmpty()) return 0;
  int s = 50;
  // "0.5 Hz" contains "5 Hz" and "0.1 Hz" contains "1 Hz", so the longer texts are tested later
  // and overwrite the value.
  if (obsRate.contains(QLatin1String("5 Hz"))) s = 2;
  if (obsRate.contains(QLatin1String("1 Hz"))) s = 10;
  if (obsRate.contains(QLatin1String("0.5 Hz"))) s = 20;
  if (obsRate.contains(QLatin1String("0.2 Hz"))) s = 40;
  if (obsRate.contains(QLatin1String("0.1 Hz"))) s = 50;
  return s;
}

void vyrStreamMonitor::configure(int segment, bool pause, int failMinutes, int recoMinutes) {
  segmentSeconds = segment;
  pauseEnabled = pause;
  adviseFailMinutes = failMinutes;
  adviseRecoMinutes = recoMinutes;
}

void vyrStreamMonitor::reset(const QDateTime& now) {
  segmentStart = lastGoodSegment = now;
  pauseStart = QDateTime();
  decodeSuccesses = successSeconds = failureSeconds = 0;
  corrupted = false;
  initialPause = pauseEnabled ? std::max(30, segmentSeconds) : 0;
  currentPause = initialPause;
}

bool vyrStreamMonitor::decodeAllowed(const QDateTime& now) const {
  return !pauseStart.isValid() || pauseStart.secsTo(now) >= currentPause;
}

vyrStreamMonitor::Event vyrStreamMonitor::afterDecode(int result, const QDateTime& now, QDateTime& eventTime) {
  if (result == 0) ++decodeSuccesses;
  if (segmentStart.secsTo(now) <= segmentSeconds) return Event::None;

  segmentStart = now;
  const int recoLimit = adviseRecoMinutes * 60;
  const int failLimit = adviseFailMinutes * 60;
  if (decodeSuccesses > 0) {
    successSeconds += segmentSeconds;
    lastGoodSegment = now;
    // With a threshold of 5 minutes and 10 s segments, the 31st good segment in a row brings 310,
    // which is above 300 and is held at 301.
    if (successSeconds > recoLimit) successSeconds = recoLimit + 1;
    decodeSuccesses = 0;
    currentPause = initialPause;
    pauseStart = QDateTime();
  } else {
    failureSeconds += segmentSeconds;
    successSeconds = 0;
    if (failureSeconds > failLimit) failureSeconds = failLimit + 1;
    // Pauses and probes alternate: one bad segment starts a pause, the next one ends it and
    // doubles the length, so 30 s grows to 60, 120 and at most 960.
    if (!pauseStart.isValid() || !pauseEnabled) {
      pauseStart = now;
    } else {
      // The probe after a pause failed: the pause counts as failure too.
      pauseStart = QDateTime();
      failureSeconds += currentPause - segmentSeconds;
      currentPause = std::min(currentPause * 2, 960);
    }
  }

  if (corrupted && successSeconds > recoLimit) {
    eventTime = now.addSecs(-recoLimit);
    corrupted = false;
    failureSeconds = 0;
    return Event::CorruptionEnd;
  }
  if (!corrupted && failureSeconds > failLimit) {
    eventTime = lastGoodSegment;
    corrupted = true;
    successSeconds = 0;
    decodeSuccesses = 0;
    return Event::CorruptionBegin;
  }
  return Event::None;
}

void vyrStreamMonitor::reconnectStarted(const QDateTime& now) {
  // While a recovery watch runs, a new failure starts no new outage watch.
  if (!recoveryStart.isValid()) outageStart = now;
}

bool vyrStreamMonitor::attemptFailed(const QDateTime& now, QDateTime& beginTime) {
  if (!outageStart.isValid() || outageStart.secsTo(now) <= adviseFailMinutes * 60) return false;
  // Clearing the start makes the report come once, and it tells reconnected() that this outage
  // counted, so that a recovery watch begins.
  outageStart = QDateTime();
  if (segmentSeconds <= 0) return false;
  beginTime = segmentStart;
  return true;
}

void vyrStreamMonitor::reconnected(const QDateTime& now) {
  if (!outageStart.isValid()) recoveryStart = now;
}

bool vyrStreamMonitor::outageEnded(const QDateTime& now, QDateTime& endTime) {
  if (!recoveryStart.isValid() || recoveryStart.secsTo(now) <= adviseRecoMinutes * 60) return false;
  recoveryStart = QDateTime();
  if (segmentSeconds <= 0) return false;
  endTime = now.addSecs(-adviseRecoMinutes * 60);
  return true;
}

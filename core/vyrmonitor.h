#ifndef VYR_MONITOR_H
#define VYR_MONITOR_H

#include <QDateTime>

// The watch over one stream: outages (the stream cannot be reopened for
// longer than the failure threshold) and corruption (data arrive but
// nothing valid is decoded for longer than the threshold), with optional,
// growing pauses of decoding. Time is handed in, so the schedule can be
// driven without waiting for it.
class vyrStreamMonitor {
 public:
  // segmentSeconds from the obsRate setting: 0 = monitoring off.
  static int segmentSecondsOf(const QString& obsRate);

  void configure(int segmentSeconds, bool pauseEnabled, int adviseFailMinutes, int adviseRecoMinutes);
  // The start of a run.
  void reset(const QDateTime& now);

  bool enabled() const { return segmentSeconds > 0; }
  // False while a decode pause runs: the buffer is then dropped undecoded.
  bool decodeAllowed(const QDateTime& now) const;

  enum class Event { None, CorruptionBegin, CorruptionEnd };
  // After a decode (result 0 = success); at a segment's end it may report
  // the begin (time: the end of the last good segment) or the end of a
  // corruption (time: now minus the recovery threshold).
  Event afterDecode(int result, const QDateTime& now, QDateTime& eventTime);

  // Outage watch. reconnectStarted on entering the reconnect loop;
  // attemptFailed after every failed attempt, true when the outage begin
  // is to be reported (time: start of the segment in which the stream was
  // lost); reconnected after the successful attempt; outageEnded in every
  // receive turn, true when the end is to be reported.
  void reconnectStarted(const QDateTime& now);
  bool attemptFailed(const QDateTime& now, QDateTime& beginTime);
  void reconnected(const QDateTime& now);
  bool outageEnded(const QDateTime& now, QDateTime& endTime);

  int pauseSeconds() const { return currentPause; }
  int failureSecondsSoFar() const { return failureSeconds; }

 private:
  int segmentSeconds = 0;
  bool pauseEnabled = false;
  int adviseFailMinutes = 0;
  int adviseRecoMinutes = 0;

  QDateTime segmentStart;
  QDateTime lastGoodSegment;
  QDateTime pauseStart;
  QDateTime outageStart;
  QDateTime recoveryStart;
  int decodeSuccesses = 0;
  int successSeconds = 0;
  int failureSeconds = 0;
  int initialPause = 0;
  int currentPause = 0;
  bool corrupted = false;
};

#endif

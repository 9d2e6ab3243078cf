#ifndef VYR_LATENCY_H
#define VYR_LATENCY_H

#include <QByteArray>
#include <QString>

// Latency statistics of one stream per interval of the GPS week: mean,
// minimum, maximum and spread of the delay between an epoch's time and its
// arrival, with the number of epochs and of gaps. Observation streams
// (the retrieval thread) and correction streams (the RTCM 3 decoder) keep
// one each.
class vyrLatencyStats {
 public:
  // Seconds from the perfIntr setting; 0 = statistics off.
  static int intervalOf(const QString& perfIntr);
  // A value cut to two decimals toward zero, without trailing zeros.
  static QByteArray cut2(double v);

  // limit: the start values of the minimum (limit) and maximum (-limit).
  vyrLatencyStats(int intervalSeconds, double limit);
  void reset();

  // The epoch at epochSec (seconds of week) arrived with this latency.
  // A repeat of the previous epoch is ignored. When the epoch passes a
  // multiple of the interval, summary receives the text of the interval
  // that ended ("Mean latency ... epochs", with ", N gaps" once a mean
  // spacing is known) and true is returned.
  bool add(double epochSec, double latency, QByteArray& summary);

  int interval() const { return intervalSeconds; }

 private:
  int intervalSeconds;
  double limit;
  double prevEpochSec = 0;
  bool haveLastEpoch = false;
  int latCount = 0;
  int gapCount = 0;
  double spacingSum = 0;
  double meanSpacing = 0;
  double latSum = 0;
  double latSqSum = 0;
  double latMin = 0;
  double latMax = 0;
};

#endif

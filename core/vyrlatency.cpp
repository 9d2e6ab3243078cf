/*
 * Sums of latency and epoch spacing are collected until an epoch passes a multiple of the
 * interval. That epoch turns the sums into the summary text, clears them and is then counted as
 * the first of the new interval. The mean spacing found at this point outlives the clearing and
 * serves as the yardstick for gaps in the interval that follows.
 */
#include "vyrlatency.h"

#include <cmath>

int vyrLatencyStats::intervalOf(const QString& perf) {
  if (perf.isEmpty()) return 0;
  int s = 86400;
  // The tests overlap and the last match wins: "15 min" also contains "5 min", so 300 has to be
  // set before 900.
  if (perf.contains(QLatin1String("1 min"))) s = 60;
  if (perf.contains(QLatin1String("5 min"))) s = 300;
  if (perf.contains(QLatin1String("15 min"))) s = 900;
  if (perf.contains(QLatin1String("1 hour"))) s = 3600;
  if (perf.contains(QLatin1String("6 hours"))) s = 21600;
  if (perf.contains(QLatin1String("1 day"))) s = 86400;
  return s;
}

QByteArray vyrLatencyStats::cut2(double v) {
  // + 0.0 turns a cut -0 into 0.
  return QByteArray::number(std::trunc(v * 100.0) / 100.0 + 0.0, 'g', 6);
}

vyrLatencyStats::vyrLatencyStats(int interval, double lim) : intervalSeconds(interval), limit(lim) { reset(); }

void vyrLatencyStats::reset() {
  prevEpochSec = 0;
  haveLastEpoch = false;
  latCount = gapCount = 0;
  spacingSum = meanSpacing = latSum = latSqSum = 0;
  latMin = limit;
  latMax = -limit;
}

bool vyrLatencyStats::add(double epochSec, double latency, QByteArray& summary) {
  if (intervalSeconds <= 0 || epochSec == prevEpochSec) return false;
  bool closed = false;
  const long long whole = static_cast<long long>(epochSec);
  const long long prevWhole = static_cast<long long>(prevEpochSec);
  // A smaller remainder means a multiple was passed: with an interval of 60, the step from 59 to
  // 60 compares 0 with 59.
  if (whole % intervalSeconds < prevWhole % intervalSeconds) {
    if (latCount > 0) {
      // The spread about the mean; rounding can make the difference of the
      // sums slightly negative, which must not print as "nan".
      double variance = (latSqSum - latSum * latSum / latCount) / latCount;
      if (!(variance > 0.0)) variance = 0.0;
      summary = "Mean latency " + cut2(latSum / latCount) + " sec, min " + cut2(latMin) + ", max " + cut2(latMax) +
                ", rms " + cut2(std::sqrt(variance)) + ", " + QByteArray::number(latCount) + " epochs";
      if (meanSpacing > 0) summary += ", " + QByteArray::number(gapCount) + " gaps";
      closed = true;
      // This is an integer division: ten epochs whose spacings add up to 300 s give 30, so in the
      // next interval a spacing above 45 s is a gap.
      meanSpacing = static_cast<double>(static_cast<long long>(spacingSum) / latCount);
    } else {
      meanSpacing = 0;
    }
    spacingSum = latSum = latSqSum = 0;
    gapCount = latCount = 0;
    latMin = limit;
    latMax = -limit;
  }
  if (haveLastEpoch) {
    const double spacing = epochSec - prevEpochSec;
    spacingSum += spacing;
    if (meanSpacing > 0 && spacing > 1.5 * meanSpacing) ++gapCount;
  }
  latSum += latency;
  latSqSum += latency * latency;
  if (latency < latMin) latMin = latency;
  if (latency >= latMax) latMax = latency;
  ++latCount;
  prevEpochSec = epochSec;
  haveLastEpoch = true;
  return closed;
}

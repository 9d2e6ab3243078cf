#include "vyrcorrport.h"

#include <algorithm>

#include "vyrclock.h"
#include "vyrutils.h"

namespace {
// Correction lines whose epoch lies further ahead of "now" are not taken.
const long maxCorrAheadSeconds = 600;
}  // namespace

QByteArray vyrCorrPort::newCorrLine(const QString& line, const QString& staID, long coTime) {
  // A line from far ahead (a corrupted or misplaced epoch) would move the
  // released second forward and make every real line "overaged" until then.
  // Offline "now" stands still at the command line's instant while the
  // recording runs on past it: there the lines are taken as they come.
  if (!vyrClock::isFixed()) {
    int week;
    double sec;
    currentGPSWeeks(week, sec);
    if (coTime > gpsSecondKey(week, sec) + maxCorrAheadSeconds) return QByteArray();
  }
  const int waitSeconds = std::max(1, waitTime.text().toInt());
  if (lastDumpSecond == 0) lastDumpSecond = coTime - 1;
  if (coTime > lastDumpSecond) {
    buffer.insert(coTime, line + QLatin1Char(' ') + staID);
    if (coTime - waitSeconds > lastDumpSecond) {
      dumpCorrs(lastDumpSecond + 1, coTime - waitSeconds);
      lastDumpSecond = coTime - waitSeconds;
    }
    return QByteArray();
  }
  return staID.toLatin1() + ": Correction for one sat neglected because overaged by " + QByteArray(" ") +
         QByteArray::number(lastDumpSecond + waitSeconds - coTime) + " sec";
}

void vyrCorrPort::releaseAll() {
  if (buffer.isEmpty()) return;
  const long last = buffer.lastKey();
  if (last > lastDumpSecond) {
    dumpCorrs(lastDumpSecond + 1, last);
    lastDumpSecond = last;
  }
}

// Sends the buffered seconds from..to; only seconds that hold lines cost
// anything.
void vyrCorrPort::dumpCorrs(long from, long to) {
  auto it = buffer.lowerBound(from);
  while (it != buffer.end() && it.key() <= to) {
    // Within a second the lines go out newest first, as the buffer holds them.
    const QByteArray text = it.value().toLatin1() + '\n';
    server.sendToAll(text);
    it = buffer.erase(it);
  }
}

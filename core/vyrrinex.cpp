#include "vyrrinex.h"

QString vyrRinex::nextEpochStr(const QDateTime& datTim, const QString& intStr, QDateTime* nextEpoch) {
  QString code;
  QDateTime next;
  const QDate date = datTim.date();
  const QTime time = datTim.time();
  const auto nextHour = [&]() {
    return time.hour() == 23 ? QDateTime(date.addDays(1), QTime(0, 0), datTim.timeSpec())
                             : QDateTime(date, QTime(time.hour() + 1, 0), datTim.timeSpec());
  };
  const QChar hourLetter(QLatin1Char('A').unicode() + time.hour());
  const int p = intStr.indexOf(QLatin1String("min"));
  if (p != -1) {
    int n = intStr.left(p - 1).toInt();
    if (n < 1 || n > 60) n = 60;  // no block structure for nonsense: one block per hour
    code = hourLetter;
    const int m = time.minute();
    if (m < 60 - n) {
      for (int b = n; b <= 60 - n; b += n) {
        if (m < b) {
          code += QString::asprintf("%02d", b - n);
          next = QDateTime(date, QTime(time.hour(), b), datTim.timeSpec());
          break;
        }
      }
    } else {
      code += QString::asprintf("%02d", 60 - n);
      next = nextHour();
    }
  } else if (intStr == QLatin1String("1 hour")) {
    code = hourLetter;
    next = nextHour();
  } else {
    code = QStringLiteral("0");
    next = QDateTime(date.addDays(1), QTime(0, 0), datTim.timeSpec());
  }
  if (nextEpoch) *nextEpoch = next;
  return code;
}

vyrRinex::vyrRinex(const QByteArray& statID, const QUrl&, const QByteArray&, const QByteArray&, const QByteArray&,
                   const QByteArray&)
    : stationId(statID), reconnected(false) {}

vyrRinex::~vyrRinex() {
  for (const p_obs& o : pendingObs) delete o.data();
}

void vyrRinex::deepCopy(const p_obs obs) {
  auto* copy = new t_obs;
  copy->internal = obs->internal;
  pendingObs.push_back(copy);
}

void vyrRinex::dumpEpoch(long maxTime) {
  for (int i = pendingObs.size() - 1; i >= 0; --i) {
    const t_obsInternal& o = pendingObs[i]->internal;
    if (o.GPSWeek * 604800.0 + o.GPSWeeks < maxTime - 0.05) {
      delete pendingObs[i].data();
      pendingObs.removeAt(i);
    }
  }
}

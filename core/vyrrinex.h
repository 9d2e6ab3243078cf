#ifndef VYR_RINEX_H
#define VYR_RINEX_H

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QUrl>

#include "gpsdecoder.h"

// RINEX observation writer of one stream.
class vyrRinex {
 public:
  vyrRinex(const QByteArray& statID, const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
           const QByteArray& longitude, const QByteArray& nmea);
  ~vyrRinex();

  // The interval code of a file name ("K15", "K", "0") for the GPS
  // date-time datTim and an interval text such as "15 min", "1 hour" or
  // "1 day"; nextEpoch receives the start of the next interval.
  static QString nextEpochStr(const QDateTime& datTim, const QString& intStr, QDateTime* nextEpoch = nullptr);

  void deepCopy(const p_obs obs);
  void dumpEpoch(long maxTime);
  void setReconnectFlag(bool flag) { reconnected = flag; }

 private:
  QByteArray stationId;
  QList<p_obs> pendingObs;
  bool reconnected;
};

#endif

#ifndef VYR_RINEX_H
#define VYR_RINEX_H

#include <QByteArray>
#include <QList>
#include <QUrl>

#include "gpsdecoder.h"

// RINEX observation writer of one stream.
class vyrRinex {
 public:
  vyrRinex(const QByteArray& statID, const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
           const QByteArray& longitude, const QByteArray& nmea);
  ~vyrRinex();

  void deepCopy(const p_obs obs);
  void dumpEpoch(long maxTime);
  void setReconnectFlag(bool flag) { reconnected = flag; }

 private:
  QByteArray stationId;
  QList<p_obs> pendingObs;
  bool reconnected;
};

#endif

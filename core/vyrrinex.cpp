#include "vyrrinex.h"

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

#include "vyrcaster.h"

#include "vyrapp.h"
#include "vyrsettings.h"

vyrCaster::vyrCaster(const QString&, int) {
  connect(this, &vyrCaster::newMessage, vyrApp::instance(), &vyrApp::slotMessage);
}

vyrCaster::~vyrCaster() = default;

void vyrCaster::slotReadMountPoints() {
  vyrSettings settings;
  stationIds.clear();
  for (const QString& entry : settings.list(QStringLiteral("mountPoints"))) {
    vyrMountPoint mp;
    if (vyrMountPoint::parse(entry, mp)) stationIds.push_back(mp.stationId());
  }
  emit newMessage(QByteArray("Configuration read: ") + QByteArray::number(numStations()) + " stream(s)");
}

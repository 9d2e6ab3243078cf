#include "vyrsourcetable.h"

#include <QMap>
#include <QMutex>
#include <QTcpSocket>
#include <QUrl>

#include "vyrntrip.h"

int vyrSourceTable::getFullTable(const QString& casterHost, int casterPort, QStringList& lines, bool alwaysRead) {
  static QMutex mutex;
  static QMap<QString, QStringList> allTables;
  QMutexLocker locker(&mutex);

  if (!alwaysRead && allTables.contains(casterHost)) {
    lines = allTables.value(casterHost);
    return 0;
  }
  lines.clear();

  QUrl url;
  url.setHost(casterHost);
  url.setPort(casterPort);
  QString msg;
  QTcpSocket* socket = vyrNtrip::request(url, QByteArray(), QByteArray(), QByteArray(), 10000, msg);
  if (!socket) return -1;
  vyrNtrip::SocketLines source(socket, 10000);
  lines = vyrNtrip::readSourceTable(source);
  delete socket;
  allTables.insert(casterHost, lines);
  return 0;
}

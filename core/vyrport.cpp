#include "vyrport.h"

#include <QHostAddress>

vyrPortServer::~vyrPortServer() = default;

bool vyrPortServer::listen(int port) {
  connect(&server, &QTcpServer::newConnection, this, &vyrPortServer::accept, Qt::UniqueConnection);
  return server.listen(QHostAddress::AnyIPv4, static_cast<quint16>(port));
}

void vyrPortServer::accept() {
  while (QTcpSocket* s = server.nextPendingConnection()) {
    clients.push_back(s);
    emit newClient(clientCount());
  }
}

#include "vyrport.h"

#include <QHostAddress>

namespace {

// What a client sends is never used; a small read buffer keeps the socket
// from taking more than this from the system before it is thrown away.
const qint64 clientReadBuffer = 4096;

}  // namespace

vyrPortServer::~vyrPortServer() = default;

bool vyrPortServer::listen(int port) {
  connect(&server, &QTcpServer::newConnection, this, &vyrPortServer::accept, Qt::UniqueConnection);
  return server.listen(QHostAddress::AnyIPv4, static_cast<quint16>(port));
}

void vyrPortServer::accept() {
  while (QTcpSocket* s = server.nextPendingConnection()) {
    s->setReadBufferSize(clientReadBuffer);
    connect(s, &QIODevice::readyRead, s, [s]() {
      char scratch[4096];
      while (s->read(scratch, sizeof(scratch)) > 0) {
      }
    });
    clients.push_back(s);
    emit newClient(clientCount());
  }
}

void vyrPortServer::drop(int index) {
  QTcpSocket* sock = clients.takeAt(index);
  sock->close();
  delete sock;
}

void vyrPortServer::sendToAll(const QByteArray& bytes) {
  for (int i = 0; i < clients.size();) {
    QTcpSocket* sock = clients.at(i);
    const auto state = sock->state();
    if (state == QAbstractSocket::ConnectingState) {
      ++i;
      continue;
    }
    if (state != QAbstractSocket::ConnectedState || sock->write(bytes) != bytes.size()) {
      drop(i);
      continue;
    }
    // Hand what the system takes now to it, without waiting.
    sock->flush();
    if (sock->bytesToWrite() > maxPendingBytes) {
      drop(i);
      emit clientDropped(clientCount());
      continue;
    }
    ++i;
  }
}

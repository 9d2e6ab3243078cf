#include "vyrport.h"

#include <QHostAddress>
#include <QPointer>

namespace {

// What a client sends is never used; a small read buffer keeps the socket
// from taking more than this from the system before it is thrown away.
const qint64 clientReadBuffer = 4096;

}  // namespace

vyrPortServer::~vyrPortServer() {
  // The server deletes its sockets after the list is gone: none may reach
  // the list on the way out.
  for (QTcpSocket* s : clients) disconnect(s, nullptr, this, nullptr);
}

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
    // One that hangs up leaves the list soon, not only at the next send; not
    // at once, as the signal may come in the middle of a send to every
    // client.
    connect(s, &QAbstractSocket::disconnected, this, [this, s]() {
      QMetaObject::invokeMethod(
          this,
          [this, gone = QPointer<QTcpSocket>(s)]() {
            if (gone && clients.removeAll(gone.data()) > 0) gone->deleteLater();
          },
          Qt::QueuedConnection);
    });
    clients.push_back(s);
    emit newClient(clientCount());
  }
}

void vyrPortServer::drop(int index) {
  QTcpSocket* sock = clients.takeAt(index);
  disconnect(sock, nullptr, this, nullptr);  // closing must not remove it a second time
  sock->close();
  sock->deleteLater();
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

#include "vyrport.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <sys/socket.h>

namespace {

// What a client sends is never used; a small read buffer keeps the socket
// from taking more than this from the system before it is thrown away.
const qint64 clientReadBuffer = 4096;

// How long a port that closes waits, for all its clients together, to hand
// on what they have not taken yet.
const int finalHandOverMs = 1000;

// Closing a socket lets the system go on delivering what it holds for it,
// megabytes for a client that reads slowly; with no linger time the
// connection is reset and that data goes at once.
void discardUnsent(QTcpSocket* sock) {
  const linger none = {1, 0};
  ::setsockopt(static_cast<int>(sock->socketDescriptor()), SOL_SOCKET, SO_LINGER, &none, sizeof(none));
}

}  // namespace

vyrPortServer::~vyrPortServer() {
  // The last release of a run may still sit in the toolkit's buffers: it
  // goes out to the clients that take it within a short time, one deadline
  // for all clients of this port, so that an ending run loses nothing that
  // a client keeping up would have got.
  QDeadlineTimer deadline(finalHandOverMs);
  for (QTcpSocket* s : clients) {
    while (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() > 0 && !deadline.hasExpired()) {
      s->waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
    }
  }
  // The server deletes its sockets after the list is gone: none may reach
  // the list on the way out.
  for (QTcpSocket* s : clients) disconnect(s, nullptr, this, nullptr);
}

bool vyrPortServer::listen(int port) {
  connect(&server, &QTcpServer::newConnection, this, &vyrPortServer::accept, Qt::UniqueConnection);
  return server.listen(QHostAddress::AnyIPv4, static_cast<quint16>(port));
}

void vyrPortServer::open(int port, const QByteArray& owner, const QByteArray& name,
                         std::function<void(const QByteArray&)> log) {
  const QByteArray dropped = owner + ": " + name + " port client dropped, it does not take its data";
  connect(this, &vyrPortServer::clientDropped, this, [log, dropped]() { log(dropped); });
  if (!listen(port)) {
    log(owner + ": cannot listen on " + name + " port " + QByteArray::number(port) + ": " +
        errorString().toLocal8Bit());
  }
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
  sock->abort();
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
      discardUnsent(sock);
      drop(i);
      emit clientDropped(clientCount());
      continue;
    }
    ++i;
  }
}

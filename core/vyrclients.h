#ifndef VYR_CLIENTS_H
#define VYR_CLIENTS_H

#include <QList>
#include <QTcpSocket>

// Writes to every client of an output port. writeAll(socket) returns false
// on a failed or short write; such a client, and one that is neither
// connected nor connecting, is closed and dropped without a message. A
// client still connecting is skipped. The ports keep no queue of their own.
template <typename WriteAll>
void vyrWriteToClients(QList<QTcpSocket*>* clients, WriteAll writeAll) {
  for (int i = 0; i < clients->size();) {
    QTcpSocket* sock = clients->at(i);
    const auto state = sock->state();
    if (state == QAbstractSocket::ConnectingState || (state == QAbstractSocket::ConnectedState && writeAll(sock))) {
      ++i;
      continue;
    }
    sock->close();
    delete sock;
    clients->removeAt(i);
  }
}

#endif

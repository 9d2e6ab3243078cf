#ifndef VYR_PORT_H
#define VYR_PORT_H

#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

// One output port: a server listening on every local IPv4 address and the
// clients it has accepted. The port keeps no queue of its own: a write goes
// to each client's socket buffer, and a client whose write fails or falls
// short is closed and dropped without a message; one still connecting is
// skipped. The port lives in the main thread.
class vyrPortServer : public QObject {
  Q_OBJECT

 public:
  vyrPortServer() = default;
  ~vyrPortServer() override;

  // Starts listening; false when the port cannot be bound.
  bool listen(int port);
  int clientCount() const { return static_cast<int>(clients.size()); }

  // writeAll(socket) returns false on a failed or short write.
  template <typename WriteAll>
  void writeToAll(WriteAll writeAll) {
    for (int i = 0; i < clients.size();) {
      QTcpSocket* sock = clients.at(i);
      const auto state = sock->state();
      if (state == QAbstractSocket::ConnectingState ||
          (state == QAbstractSocket::ConnectedState && writeAll(sock))) {
        ++i;
        continue;
      }
      sock->close();
      delete sock;
      clients.removeAt(i);
    }
  }

 signals:
  // A client was accepted; count is the number of clients now.
  void newClient(int count);

 private:
  void accept();

  QTcpServer server;
  QList<QTcpSocket*> clients;  // children of the server: deleted with it
};

#endif

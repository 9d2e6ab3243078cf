#ifndef VYR_PORT_H
#define VYR_PORT_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

// One output port: a server listening on every local IPv4 address and the
// clients it has accepted. A client that disconnects, or whose write fails,
// is closed and dropped without a message; one still connecting is skipped.
// What clients send is read and thrown away: the port only talks. The port
// lives in the main thread.
class vyrPortServer : public QObject {
  Q_OBJECT

 public:
  // Most bytes a client may leave untaken (beyond what the system's socket
  // buffers hold) before it is dropped.
  static constexpr qint64 maxPendingBytes = 1024 * 1024;

  vyrPortServer() = default;
  ~vyrPortServer() override;

  // Starts listening; false when the port cannot be bound.
  bool listen(int port);
  // Starts listening as the output port `name` of `owner`, which hears
  // through log of a failed start ("<owner>: cannot listen on <name> port N:
  // <reason>") and of every client dropped for not taking its data.
  void open(int port, const QByteArray& owner, const QByteArray& name, std::function<void(const QByteArray&)> log);
  // The system's reason when listen failed.
  QString errorString() const { return server.errorString(); }
  int clientCount() const { return static_cast<int>(clients.size()); }

  // The bytes go to every client's socket at once, without waiting for any
  // of them: the caller never stands still however many clients there are.
  // A client that has not taken more than maxPendingBytes is dropped, and
  // clientDropped tells the owner.
  void sendToAll(const QByteArray& bytes);

 signals:
  // A client was accepted; count is the number of clients now.
  void newClient(int count);
  // A client was dropped because it did not take its data; count is the
  // number of clients left.
  void clientDropped(int count);

 private:
  void accept();
  void drop(int index);

  QTcpServer server;
  QList<QTcpSocket*> clients;  // children of the server: deleted with it
};

#endif

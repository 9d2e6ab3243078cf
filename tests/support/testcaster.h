#ifndef VYR_TESTCASTER_H
#define VYR_TESTCASTER_H

#include <QByteArray>
#include <QList>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vyrtest {

// A scripted broadcaster on 127.0.0.1 for tests: every connection's request
// is recorded and answered by the handler's reply.
class TestCaster {
 public:
  struct Reply {
    QByteArray head;        // status and header lines, sent at once
    QByteArray body;        // then the stream bytes
    int chunk = 0;          // body in pieces of this size (0: at once)
    int chunkDelayMs = 0;   // pause between pieces
    int holdMs = 0;         // keep the connection open this long afterwards
  };
  using Handler = std::function<Reply(const QByteArray& request, int connection)>;

  // Listens on port (0: any free port).
  explicit TestCaster(Handler handler, int port = 0);
  ~TestCaster();

  int port() const { return listenPort; }
  QList<QByteArray> requests() const;
  // Arrival of each request in milliseconds since the caster started.
  QList<qint64> requestTimes() const;
  int connections() const { return connectionCount.load(); }
  // Connections whose reply went out in full (before any hold).
  int replied() const { return repliedCount.load(); }
  // Waits until at least n requests arrived; false on time-out.
  bool waitForRequests(int n, int timeoutMs) const;

 private:
  void acceptLoop();
  void serve(int fd, int index);

  Handler handler;
  int listenFd = -1;
  int listenPort = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int> connectionCount{0};
  std::atomic<int> repliedCount{0};
  mutable std::mutex mutex;
  QList<QByteArray> requestList;
  QList<qint64> requestTimeList;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::thread acceptor;
  std::vector<std::thread> workers;
};

// The stream target of a request line ("GET <target> HTTP/1.0").
QByteArray requestTarget(const QByteArray& request);

// A loopback port that was free a moment ago (for a server of the program
// under test to listen on).
int freePort();

// A loopback port on which nothing listens, for as long as the object
// lives: it holds the port bound without listening, so every connection is
// refused at once and no other program can take the port meanwhile.
class ClosedPort {
 public:
  explicit ClosedPort(const char* address = "127.0.0.1");
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  // 0 when no port could be bound.
  int port() const { return boundPort; }

 private:
  int fd = -1;
  int boundPort = 0;
};

// A loopback port where a connection attempt hangs, as towards a host
// that drops every packet: it listens with no room in its queue, which one
// connection of its own fills, so the system answers no further attempt.
class HangingPort {
 public:
  HangingPort();
  ~HangingPort();
  HangingPort(const HangingPort&) = delete;
  HangingPort& operator=(const HangingPort&) = delete;

  // 0 when it could not be set up.
  int port() const { return boundPort; }

 private:
  int listenFd = -1;
  int fillFd = -1;
  int boundPort = 0;
};

}  // namespace vyrtest

#endif

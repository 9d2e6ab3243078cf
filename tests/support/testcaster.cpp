/*
 * Plays scripted network peers for tests: a TCP server on loopback, ports that refuse or hang, and
 * a search for a free port. One acceptor thread gives each accepted connection its own worker,
 * which reads the request, records it under the mutex, asks the handler for a reply and sends that
 * in pieces. The test thread reads the records through locked copies, while an atomic stop flag
 * ends the loops on both kinds of thread.
 */
#include "testcaster.h"

#include <QHostAddress>
#include <QTcpServer>
#include <arpa/inet.h>
#include <random>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vyrtest {

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool sendAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that has
    // hung up into an error return; otherwise SIGPIPE would end the whole test process.
    const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TestCaster::TestCaster(Handler h, int port) : handler(std::move(h)) {
  listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::listen(listenFd, 64);
  // With port 0 the kernel picks the number at bind, so the real one has to be read back.
  socklen_t len = sizeof(addr);
  ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  listenPort = ntohs(addr.sin_port);
  // Started last, because the thread uses listenFd at once.
  acceptor = std::thread([this] { acceptLoop(); });
}

TestCaster::~TestCaster() {
  // The order matters: once the acceptor is joined, workers can no longer grow and may be walked
  // without a lock. The socket is closed after that, since the acceptor polls it until it ends.
  stopping = true;
  acceptor.join();
  for (auto& w : workers) w.join();
  ::close(listenFd);
}

void TestCaster::acceptLoop() {
  while (!stopping) {
    // The 50 ms limit lets the loop notice stopping even when no client comes.
    pollfd p = {listenFd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Numbers connections from 0 in order of acceptance. Requests are recorded when their reading
    // ends, so a slow client's index can differ from its place in requestList.
    const int index = connectionCount++;
    workers.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

void TestCaster::serve(int fd, int index) {
  QByteArray request;
  // The header, then whatever follows at once (a GGA sentence).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool headerDone = false;
  while (!stopping && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    // Before the blank line that ends the header, a quiet poll just tries again, up to the 5 s
    // deadline. After it, 150 ms of silence counts as the end of the request.
    const int r = ::poll(&p, 1, headerDone ? 150 : 50);
    if (r == 0) {
      if (headerDone) break;
      continue;
    }
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    request.append(buf, static_cast<int>(n));
    if (request.contains("\r\n\r\n")) headerDone = true;
  }
  {
    // Whatever was read is recorded, even an empty or incomplete request. The lock covers both
    // lists so that they stay in step.
    std::lock_guard<std::mutex> lock(mutex);
    requestList.push_back(request);
    requestTimeList.push_back(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  }
  // Runs on the worker thread without the lock, so handlers of simultaneous connections can
  // overlap and must guard the state they share.
  const Reply reply = handler(request, index);
  bool ok = sendAll(fd, reply.head.constData(), static_cast<size_t>(reply.head.size()));
  // A body of 10 bytes with chunk 4 goes out as 4, 4 and 2, with a pause before the second and
  // third piece. An empty body gives step 0, but then the loop never runs.
  const int step = reply.chunk > 0 ? reply.chunk : static_cast<int>(reply.body.size());
  for (int pos = 0; ok && pos < reply.body.size() && !stopping; pos += step) {
    if (pos > 0 && reply.chunkDelayMs > 0) sleepMs(reply.chunkDelayMs);
    ok = sendAll(fd, reply.body.constData() + pos, static_cast<size_t>(qMin(step, int(reply.body.size()) - pos)));
  }
  if (ok) ++repliedCount;
  // Held in slices of 20 ms so that the destructor need not wait for a long hold; 50 ms therefore
  // becomes 60.
  for (int waited = 0; ok && waited < reply.holdMs && !stopping; waited += 20) sleepMs(20);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

QList<QByteArray> TestCaster::requests() const {
  std::lock_guard<std::mutex> lock(mutex);
  return requestList;
}

QList<qint64> TestCaster::requestTimes() const {
  std::lock_guard<std::mutex> lock(mutex);
  return requestTimeList;
}

bool TestCaster::waitForRequests(int n, int timeoutMs) const {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (requests().size() >= n) return true;
    sleepMs(20);
  }
  return requests().size() >= n;
}

// For "GET /A HTTP/1.0" the spaces are at 3 and 6, so mid(4, 2) gives "/A". A line with fewer than
// two spaces gives an empty result.
QByteArray requestTarget(const QByteArray& request) {
  const int sp1 = request.indexOf(' ');
  const int sp2 = request.indexOf(' ', sp1 + 1);
  if (sp1 < 0 || sp2 < 0) return QByteArray();
  return request.mid(sp1 + 1, sp2 - sp1 - 1);
}

ClosedPort::ClosedPort(const char* address) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  if (fd < 0 || ::inet_pton(AF_INET, address, &addr.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    return;  // port() stays 0
  }
  socklen_t len = sizeof(addr);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) boundPort = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() {
  if (fd >= 0) ::close(fd);
}

HangingPort::HangingPort() {
  listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listenFd, 0) != 0 || ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return;
  }
  // The kernel completes this connection without an accept(), and as nobody ever accepts it, it
  // keeps its place in the queue.
  fillFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fillFd < 0 || ::connect(fillFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return;
  // Set only after every step has worked, so a nonzero port means the queue is filled.
  boundPort = ntohs(addr.sin_port);
}

HangingPort::~HangingPort() {
  if (fillFd >= 0) ::close(fillFd);
  if (listenFd >= 0) ::close(listenFd);
}

// Ports below the kernel's range for outgoing connections (32768 up), so
// that no client socket of a test running beside takes the port between
// this check and the program's listen; chosen at random, so that tests
// running at the same time rarely pick the same one.
int freePort() {
  static std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> range(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = range(pick);
    // The probe listens on all IPv4 addresses, so a port in use on any one of them is passed over.
    // Its destructor frees the port on return.
    QTcpServer s;
    if (s.listen(QHostAddress::AnyIPv4, static_cast<quint16>(port))) return port;
  }
  QTcpServer s;
  s.listen(QHostAddress::AnyIPv4, 0);
  return s.serverPort();
}

}  // namespace vyrtest

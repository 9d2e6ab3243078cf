#ifndef VYR_PORTCLIENT_H
#define VYR_PORTCLIENT_H

#include <QByteArray>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vyrtest {

// A TCP socket, its receive buffer set to rcvbuf bytes when rcvbuf > 0,
// connecting to port on the loopback address; connected tells whether it
// got through. The caller closes the socket either way.
inline int connectLoopback(int port, int rcvbuf, bool& connected) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  return fd;
}

// A port client in its own thread: reads until told to stop (or, with
// readNothing, connects and never reads). Otherwise, with bytesPerSecond
// > 0, it reads slowly: every 100 ms it takes at most a tenth of
// bytesPerSecond of what has arrived, without waiting for more.
// receiveBuffer > 0 sets the size of the socket's receive buffer; by
// default it is 1024 bytes for a client that reads nothing and the
// system's own otherwise.
class PortClient {
 public:
  // attempts > 1 retries every 50 ms while nobody listens yet.
  explicit PortClient(int port, bool readNothing = false, int attempts = 1, int bytesPerSecond = 0,
                      int receiveBuffer = 0)
      : silent(readNothing) {
    const int rcvbuf = receiveBuffer > 0 ? receiveBuffer : readNothing ? 1024 : 0;
    for (int i = 0; i < attempts && !connected; ++i) {
      if (fd >= 0) ::close(fd);
      fd = connectLoopback(port, rcvbuf, connected);
      if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    reader = std::thread([this, step = bytesPerSecond / 10] {
      if (step > 0 && !silent) {
        readSlowly(static_cast<size_t>(step));
        return;
      }
      while (!done) {
        if (silent) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
          ended = true;
          break;
        }
        std::lock_guard<std::mutex> lock(m);
        data.append(buf, static_cast<int>(n));
      }
    });
  }
  ~PortClient() {
    done = true;
    reader.join();
    if (fd >= 0) ::close(fd);
  }
  void closeNow() {
    ::shutdown(fd, SHUT_RDWR);
  }
  QByteArray received() {
    std::lock_guard<std::mutex> lock(m);
    return data;
  }
  bool connected = false;
  std::atomic<bool> ended{false};  // the other side closed

 private:
  // At most step bytes every 100 ms; an orderly close or a reset by the
  // other side ends the reading.
  void readSlowly(size_t step) {
    std::vector<char> buf(step);
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(m);
        data.append(buf.data(), static_cast<int>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        ended = true;
        return;
      }
    }
  }

  int fd = -1;
  bool silent;
  std::atomic<bool> done{false};
  std::mutex m;
  QByteArray data;
  std::thread reader;
};

}  // namespace vyrtest

#endif

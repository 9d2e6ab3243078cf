#ifndef VYR_TEST_SIMTEST_H
#define VYR_TEST_SIMTEST_H

// Helpers for the simulator's tests: an RTCM 3 frame scanner and bit reader
// of their own (the tests' bitwise CRC, independent of the encoder's table),
// the real vyr-sim binary started on a free port, a plain NTRIP request, and
// times written as text.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../rtcm3/rtcm3frame.h"
#include "simoptions.h"

namespace simtest {

// "YYYY-MM-DD HH:MM:SS" as GPS time; a text that does not parse fails the test.
inline vyrsim::GpsSeconds gpsTime(const char* text) {
  vyrsim::GpsSeconds t = 0;
  EXPECT_TRUE(vyrsim::parseGpsTime(QString::fromLatin1(text), t)) << text;
  return t;
}

class BitReader {
 public:
  explicit BitReader(const std::string& payload) : data(payload) {}
  uint64_t u(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) {
      const size_t byte = pos / 8;
      const int bit = byte < data.size() ? (static_cast<unsigned char>(data[byte]) >> (7 - pos % 8)) & 1 : 0;
      v = (v << 1) | uint64_t(bit);
    }
    return v;
  }
  int64_t s(int n) {
    const uint64_t v = u(n);
    return (v >> (n - 1)) ? int64_t(v) - (int64_t(1) << n) : int64_t(v);
  }
  int64_t sm(int n) {
    const bool negative = u(1) != 0;
    const int64_t m = int64_t(u(n - 1));
    return negative ? -m : m;
  }
  void skip(int n) { pos += size_t(n); }
  size_t position() const { return pos; }

 private:
  std::string data;
  size_t pos = 0;
};

struct Frame {
  int type = 0;
  std::string payload;
};

// The CRC-valid frames of a byte stream, in order; bytes outside them are
// counted in *junk.
inline std::vector<Frame> frames(const QByteArray& bytes, int* junk = nullptr) {
  std::vector<Frame> out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const size_t n = size_t(bytes.size());
  size_t i = 0;
  int skipped = 0;
  while (i + 6 <= n) {
    if (p[i] == 0xD3) {
      const size_t len = ((p[i + 1] & 0x03u) << 8) | p[i + 2];
      if (i + len + 6 <= n) {
        const uint32_t crc =
            (uint32_t(p[i + len + 3]) << 16) | (uint32_t(p[i + len + 4]) << 8) | p[i + len + 5];
        if (crc == rtcm3frame::crc24q(p + i, len + 3)) {
          Frame f;
          f.payload.assign(reinterpret_cast<const char*>(p + i + 3), len);
          f.type = len >= 2 ? int(BitReader(f.payload).u(12)) : 0;
          out.push_back(f);
          i += len + 6;
          continue;
        }
      }
    }
    ++i;
    ++skipped;
  }
  if (junk) *junk = skipped + int(n - i);
  return out;
}

inline int count(const std::vector<Frame>& fs, int type) {
  int c = 0;
  for (const Frame& f : fs) c += f.type == type;
  return c;
}

struct Mount {
  QString name;
  double x = 0, y = 0, z = 0;
};

// The real binary on a free port, killed when the object goes.
struct Sim {
  std::unique_ptr<QProcess> process;
  int port = 0;
  QList<Mount> mounts;
  QByteArray out;

  ~Sim() {
    if (process && process->state() != QProcess::NotRunning) {
      process->kill();
      process->waitForFinished(5000);
    }
  }

  // Starts it and reads its listening line and one line per mountpoint.
  bool start(const QStringList& args, int stations) {
    process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(QStringLiteral(VYR_SIM_BINARY),
                   QStringList{"--port", "0", "--stations", QString::number(stations)} + args);
    if (!process->waitForStarted(10000)) return false;
    QElapsedTimer t;
    t.start();
    const QRegularExpression mountLine(QStringLiteral("^(SIM\\w\\w) (\\S+) (\\S+) (\\S+) "));
    while (t.elapsed() < 15000 && mounts.size() < stations) {
      if (!process->canReadLine() && !process->waitForReadyRead(1000)) {
        if (process->state() == QProcess::NotRunning) return false;
        continue;
      }
      while (process->canReadLine()) {
        const QByteArray line = process->readLine();
        out += line;
        const QString text = QString::fromUtf8(line).trimmed();
        const int at = text.indexOf(QStringLiteral("listening on 127.0.0.1:"));
        if (at >= 0) port = text.mid(at + 23).toInt();
        const QRegularExpressionMatch m = mountLine.match(text);
        if (m.hasMatch())
          mounts.push_back(
              {m.captured(1), m.captured(2).toDouble(), m.captured(3).toDouble(), m.captured(4).toDouble()});
      }
    }
    return port > 0 && mounts.size() == stations;
  }

  // The program's mountpoint entry for station i of this broadcaster.
  QString entry(int i, const char* format = "RTCM_3.0", const char* position = "51.00 8.50") const {
    return QStringLiteral("//127.0.0.1:%1/%2 %3 %4 no")
        .arg(QString::number(port), mounts[i].name, QString::fromLatin1(format), QString::fromLatin1(position));
  }
};

struct Answer {
  QByteArray bytes;
  bool closed = false;      // the broadcaster closed the connection
  qint64 firstByteMs = -1;  // after the request was sent
};

// Sends one request and collects the answer for up to `ms` milliseconds,
// or until `enough` bytes have come or the connection is closed.
inline Answer ask(int port, const QByteArray& request, int ms, int enough = 1 << 30) {
  Answer a;
  QTcpSocket s;
  s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
  if (!s.waitForConnected(5000)) return a;
  s.write(request);
  s.waitForBytesWritten(5000);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms && a.bytes.size() < enough) {
    if (s.bytesAvailable() == 0 &&
        !s.waitForReadyRead(int(std::max<qint64>(1, std::min<qint64>(200, ms - t.elapsed()))))) {
      if (s.state() != QAbstractSocket::ConnectedState) {
        a.closed = true;
        break;
      }
      continue;
    }
    if (a.firstByteMs < 0) a.firstByteMs = t.elapsed();
    a.bytes += s.readAll();
  }
  a.bytes += s.readAll();
  return a;
}

inline QByteArray get(const QByteArray& target, const QByteArray& extraHeaders = QByteArray()) {
  return "GET " + target + " HTTP/1.0\r\nUser-Agent: NTRIP test\r\n" + extraHeaders + "\r\n";
}

// The stream after the "ICY 200 OK" line.
inline QByteArray streamPart(const QByteArray& answer) {
  return answer.startsWith("ICY 200 OK\r\n") ? answer.mid(12) : QByteArray();
}

inline QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

}  // namespace simtest

#endif

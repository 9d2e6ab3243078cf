/*
 * Builds NTRIP requests, sends them over TCP and reads the answers line by line. request connects
 * directly or through the configured proxy, writes the text made by requestText and returns the
 * socket. The answer is then read through a LineSource, over a buffer or a socket, so judgeAnswer
 * and readSourceTable do not depend on where the lines come from; networkField searches the table
 * that readSourceTable yields. Waits on a socket are cut into slices of at most 200 ms, between
 * which the stop flag and the time limit are checked.
 */
#include "vyrntrip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "vyrsettings.h"

namespace vyrNtrip {

// Reads the number at the start of a text and ignores what follows: "48.5N" gives 48.5. Text
// without a leading number gives 0, and so does a value too large for a double.
double leadingNumber(const QByteArray& text) {
  int i = 0;
  const int n = text.size();
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  const int start = i;
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  int digits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return 0.0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    int j = i + 1;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    // The exponent counts only if a digit follows. In "12east" the number ends before the e and
    // the result is 12, where converting "12e" would fail.
    if (j < n && text[j] >= '0' && text[j] <= '9') {
      while (j < n && text[j] >= '0' && text[j] <= '9') ++j;
      i = j;
    }
  }
  bool ok = false;
  const double v = text.mid(start, i - start).toDouble(&ok);
  return ok && std::isfinite(v) ? v : 0.0;
}

QByteArray ggaSentence(const QByteArray& latitudeText, const QByteArray& longitudeText, const QTime& utc) {
  double lat = leadingNumber(latitudeText);
  double lon = leadingNumber(longitudeText);
  const char* latLetter = "N";
  const char* lonLetter = "E";
  // Longitudes may come as 0 to 360 or as -180 to 180. 190 becomes 170 W, -75.5 becomes 75.5 W and
  // -190 becomes 170 E. The letter carries the sign, so the printed number has none.
  if (lon > 180) {
    lon = 360 - lon;
    lonLetter = "W";
  }
  if (lon < 0 && lon >= -180) {
    lon = -lon;
    lonLetter = "W";
  }
  if (lon < -180) {
    lon = lon + 360;
    lonLetter = "E";
  }
  if (lat < 0) {
    lat = -lat;
    latLetter = "S";
  }
  // Positions come from a configuration; keep absurd ones from producing
  // an unbounded field.
  lat = std::fmod(lat, 1000.0);
  lon = std::fmod(lon, 1000.0);
  const int latDeg = static_cast<int>(lat);
  const int lonDeg = static_cast<int>(lon);
  // NMEA writes degrees and minutes in one field: 48.5 splits into 48 and 30 minutes and is
  // printed as 4830.0000. Zero padding keeps the minutes at two digits before the point.
  const double latMin = (lat - latDeg) * 60.0;
  const double lonMin = (lon - lonDeg) * 60.0;
  const QByteArray body = QString::asprintf("GPGGA,%02d%02d%02d,%02d%07.4f,%s,%03d%07.4f,%s,1,05,1.00,+00100,M,10.000,M,,",
                                            utc.hour(), utc.minute(), utc.second(), latDeg, latMin, latLetter,
                                            lonDeg, lonMin, lonLetter)
                              .toLatin1();
  // The checksum is the XOR of the characters between "$" and "*", which is why body is built
  // without them. It needs two hex digits, so a value of 5 is sent as 05.
  unsigned char cs = 0;
  for (char c : body) cs ^= static_cast<unsigned char>(c);
  return "$" + body + "*" + QByteArray::number(cs, 16).rightJustified(2, '0') + "\r\n";
}

QByteArray requestText(const QUrl& url, const QByteArray& latitude, const QByteArray& longitude,
                       const QByteArray& nmea, const QTime& utc, bool viaProxy) {
  // Each %XX of the account is one byte of what the broadcaster checks (a
  // UTF-8 password is several): decoded to bytes here, never through text.
  const QByteArray user = QByteArray::fromPercentEncoding(url.userName(QUrl::FullyEncoded).toLatin1());
  const QByteArray password = QByteArray::fromPercentEncoding(url.password(QUrl::FullyEncoded).toLatin1());
  QByteArray authorization;
  if (!user.isEmpty() || !password.isEmpty()) {
    authorization = "Authorization: Basic " + (user + ":" + password).toBase64() + "\r\n";
  }
  // A server asked directly gets only the path; a proxy needs scheme, host and port as well to
  // know where to forward. The account is never copied into the target, it travels in the
  // Authorization header.
  QUrl target;
  if (viaProxy) {
    target.setScheme(QStringLiteral("http"));
    target.setHost(url.host());
    if (url.port() != -1) target.setPort(url.port());
  }
  // The path as encoded: a "%2F" inside a name must stay one.
  const QString encodedPath = url.path(QUrl::FullyEncoded);
  target.setPath(encodedPath.isEmpty() && !viaProxy ? QStringLiteral("/") : encodedPath, QUrl::StrictMode);
  // The blank line that ends the header comes from the last "\r\n". With an empty authorization it
  // follows the Host line directly.
  QByteArray req = "GET " + target.toEncoded() + " HTTP/1.0\r\n" + "User-Agent: NTRIP VYR/1.6\r\nHost: " +
                   url.host().toLatin1() + "\r\n" + authorization + "\r\n";
  const QString path = url.path();
  // The length includes the leading slash, so a bare "/" (the request for the source-table) gets
  // no position. The sentence goes behind the blank line, as the body of the request.
  if (nmea == "yes" && path.length() > 2 && !path.contains(QLatin1String(".skl"))) {
    req += ggaSentence(latitude, longitude, utc);
  }
  return req;
}

// Returns one line including its newline, or a piece of maxLineLength bytes if no newline comes by
// then. With a maximum of 10, 12 bytes without a newline give a piece of 10; the other 2 stay
// unread and the next call returns false without moving pos.
bool BufferLines::nextLine(QByteArray& line) {
  if (pos >= data.size()) return false;
  int end = data.indexOf('\n', pos);
  if (end < 0) {
    if (data.size() - pos < maxLineLength) return false;
    end = pos + maxLineLength - 1;
  } else if (end - pos >= maxLineLength) {
    end = pos + maxLineLength - 1;
  }
  line = data.mid(pos, end - pos + 1);
  pos = end + 1;
  return true;
}

namespace {

// A null pointer means that the caller cannot stop the operation.
bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

// What readLine(maxLineLength) returns, without its allocation of the
// whole maximum for every line: a source-table is hundreds of lines, and
// every stream's RINEX writer reads one at its start.
QByteArray readBoundedLine(QIODevice* device) {
  QByteArray line;
  char chunk[2048];
  // One less than the maximum, because QIODevice::readLine counts its terminating zero in the size
  // it is given.
  qint64 room = maxLineLength - 1;
  while (room > 0) {
    // The + 1 makes room for that zero, so a call yields up to 2047 bytes. A line of 5000 bytes
    // arrives as 2047, 2047 and 906, if the room allows it.
    const qint64 n = device->readLine(chunk, qMin<qint64>(room, qint64(sizeof(chunk)) - 1) + 1);
    if (n <= 0) break;
    line.append(chunk, static_cast<int>(n));
    room -= n;
    if (chunk[n - 1] == '\n') break;
  }
  return line;
}

}  // namespace

// Waits up to timeoutMs for a complete line. Bytes without a newline are left in the socket on
// failure, which lets DeadlineLines fetch them as a tail.
bool SocketLines::nextLine(QByteArray& line) {
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    // The second condition ends the wait for a peer that sends on without a newline; the line is
    // then cut at the maximum.
    if (socket->canReadLine() || socket->bytesAvailable() >= maxLineLength) {
      line = readBoundedLine(socket);
      return !line.isEmpty();
    }
    if (stopped(stop)) return false;
    const qint64 left = timeoutMs - timer.elapsed();
    if (left <= 0) return false;
    // A slice that runs out is no failure while the connection stands. After a close, a line that
    // is already complete is still delivered by the next turn.
    if (!socket->waitForReadyRead(static_cast<int>(qMin<qint64>(left, 200))) &&
        socket->state() != QAbstractSocket::ConnectedState && !socket->canReadLine()) {
      return false;
    }
  }
}

bool DeadlineLines::nextLine(QByteArray& line) {
  qint64 wait = 10000;
  // A single line may take 10 seconds, but not more than what is left of the whole: with a
  // deadline of 60000 ms and 55000 elapsed, the wait is 5000. A deadlineMs of 0 sets no overall
  // limit.
  if (deadlineMs > 0) wait = qMin<qint64>(wait, deadlineMs - clock.elapsed());
  if (wait <= 0 || stopped(stop)) {
    cut = true;
    return false;
  }
  SocketLines source(socket, static_cast<int>(wait), stop);
  if (source.nextLine(line)) {
    bytes += line.size();
    return true;
  }
  if (stopped(stop)) {
    cut = true;
    return false;
  }
  // cut tells the caller that time or a stop ended the reading, not the peer. Unlike a stop, a
  // passed deadline still lets the tail below be taken.
  if (deadlineMs > 0 && clock.elapsed() >= deadlineMs) cut = true;
  if (!takeTail) return false;
  // The source found no complete line, so whatever the socket holds now is returned as the last,
  // unterminated one.
  line = socket->read(maxLineLength);
  bytes += line.size();
  return !line.isEmpty();
}

Answer judgeAnswer(LineSource& lines, QByteArray& responseLine) {
  responseLine.clear();
  // Timeout stands for every case without a first line, including a stop and a connection closed
  // early.
  if (!lines.nextLine(responseLine)) return Answer::Timeout;
  if (!responseLine.contains("ICY 200 OK") && responseLine.contains("200 OK")) {
    // A proxy's status line: its header runs to the first blank line, and the
    // broadcaster's own answer follows. When a wait brings nothing, the last
    // line read stands.
    QByteArray line;
    // The count bounds a header that never reaches its blank line. If nothing follows the blank
    // line, responseLine stays blank and the answer is judged Wrong.
    for (int i = 0; i < 1000 && lines.nextLine(line); ++i) {
      responseLine = line;
      if (line.trimmed().isEmpty()) {
        if (lines.nextLine(line)) responseLine = line;
        break;
      }
    }
  }
  if (responseLine.contains("Unauthorized")) return Answer::Unauthorized;
  if (!responseLine.startsWith("ICY 200 OK")) return Answer::Wrong;
  return Answer::Ready;
}

// Returns the table from its status line to ENDSOURCETABLE, both included. If the first line is
// something else, it is returned alone, so the caller can see what was answered.
QStringList readSourceTable(LineSource& lines) {
  QStringList table;
  bool proxyHeader = false;
  bool firstLine = true;
  QByteArray raw;
  qint64 total = 0;
  // A broadcaster that never ends the table stops being read at a size no
  // real table comes near: the cap bounds what one download can cost.
  while (total < maxSourceTableBytes && lines.nextLine(raw)) {
    total += raw.size();
    const QString line = QString::fromLatin1(raw);
    if (!line.contains(QLatin1String("SOURCETABLE 200 OK")) && line.contains(QLatin1String("200 OK"))) {
      proxyHeader = true;
    }
    // Lines of a proxy's header are dropped up to and including the blank line, so the first line
    // kept is the broadcaster's own. They still count towards the size cap.
    if (proxyHeader) {
      if (line.trimmed().isEmpty()) proxyHeader = false;
      continue;
    }
    table.append(line);
    if (firstLine) {
      firstLine = false;
      if (!line.startsWith(QLatin1String("SOURCETABLE 200 OK"))) break;
    } else if (line.startsWith(QLatin1String("ENDSOURCETABLE"))) {
      break;
    }
  }
  return table;
}

// Works in two steps: the STR row of the mountpoint names its network in field 7, and the NET row
// with that name in field 1 holds the wanted field. The first match wins in both. An unknown
// mountpoint or network gives a null string.
QString networkField(const QStringList& table, const QString& mountpoint, int field) {
  QString network;
  bool found = false;
  for (const QString& line : table) {
    if (!line.startsWith(QLatin1String("STR"))) continue;
    // Empty fields must be kept, or the fields after them would move to lower indexes.
    const QStringList f = line.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    if (f.size() < 8 || f[1] != mountpoint) continue;
    network = f[7];
    found = true;
    break;
  }
  if (!found) return QString();
  for (const QString& line : table) {
    if (!line.startsWith(QLatin1String("NET"))) continue;
    const QStringList f = line.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    // The size check also covers f[1] as long as field is at least 1.
    if (f.size() <= field || f[1] != network) continue;
    return f[field];
  }
  return QString();
}

QByteArray printable(const QByteArray& text, int maxLength) {
  QByteArray out = text.left(maxLength);
  for (char& c : out) {
    // char may be signed: without the cast, bytes from 0x80 up would be negative, fall below 0x20
    // and be replaced too.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

QByteArray printableLine(const QByteArray& line, int maxLength) {
  QByteArray text = line;
  if (text.endsWith('\n')) text.chop(1);
  if (text.endsWith('\r')) text.chop(1);
  return printable(text, maxLength);
}

namespace {

// One connection attempt to one address, made on a descriptor of our own
// and waited for in slices so that a stop request ends it soon (the
// socket's own timed waits abort the connection when they run out and
// cannot be sliced). The connected descriptor, or -1.
int connectAddress(const QHostAddress& address, quint16 port, const QElapsedTimer& timer, int timeOut,
                   const std::atomic<bool>* stop) {
  sockaddr_storage peer = {};
  socklen_t peerLength = 0;
  if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    auto* a = reinterpret_cast<sockaddr_in*>(&peer);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(address.toIPv4Address());
    peerLength = sizeof(sockaddr_in);
  } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&peer);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(&a->sin6_addr, &bytes, sizeof(bytes));
    // A link-local scope is a number or an interface name ("fe80::1%eth0").
    bool numeric = false;
    const uint scope = address.scopeId().toUInt(&numeric);
    a->sin6_scope_id = numeric ? scope : static_cast<uint32_t>(QNetworkInterface::interfaceIndexFromName(address.scopeId()));
    peerLength = sizeof(sockaddr_in6);
  } else {
    return -1;
  }
  // Non-blocking, so that connect returns at once with EINPROGRESS and the waiting is done by poll
  // below.
  const int fd = ::socket(peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), peerLength) == 0) return fd;
  if (errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  while (!stopped(stop)) {
    const qint64 left = timeOut - timer.elapsed();
    if (left <= 0) break;
    pollfd p = {fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(qMin<qint64>(left, 200)));
    if (ready < 0 && errno != EINTR) break;
    // Nothing happened in this slice, or a signal interrupted it: the loop condition checks for a
    // stop again.
    if (ready <= 0) continue;
    int error = 0;
    socklen_t errorLength = sizeof(error);
    // Writable only means that the attempt is over. A refused connection gets here too, and
    // SO_ERROR tells the two apart.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0) return fd;
    break;
  }
  ::close(fd);
  return -1;
}

// timeOut is one budget for all addresses of the host: if the first fails after 2000 of 5000 ms,
// 3000 are left for the next.
bool connectBounded(QTcpSocket* socket, const QString& host, quint16 port, int timeOut,
                    const std::atomic<bool>* stop) {
  QElapsedTimer timer;
  timer.start();
  QList<QHostAddress> addresses;
  QHostAddress literal;
  if (literal.setAddress(host)) {
    addresses << literal;
  } else {
    // The name lookup itself is bounded by the resolver's own time-outs.
    addresses = QHostInfo::fromName(host).addresses();
  }
  for (const QHostAddress& address : addresses) {
    if (stopped(stop) || timer.elapsed() >= timeOut) break;
    const int fd = connectAddress(address, port, timer, timeOut, stop);
    if (fd < 0) continue;
    // On success the socket owns the descriptor and closes it; only a refused one is closed here.
    if (socket->setSocketDescriptor(fd)) return true;
    ::close(fd);
  }
  return false;
}

}  // namespace

// Returns a connected socket with the request written, which the caller must delete, or null. msg
// is appended to, not replaced, with the request text or the reason of the failure.
QTcpSocket* request(const QUrl& mountPoint, const QByteArray& latitude, const QByteArray& longitude,
                    const QByteArray& nmea, int timeOut, QString& msg, const std::atomic<bool>* stop) {
  QString proxyHost;
  int proxyPort;
  {
    vyrSettings settings;
    proxyHost = settings.text(vyrKeys::proxyHost);
    proxyPort = settings.integer(vyrKeys::proxyPort);
  }
  auto* socket = new QTcpSocket();
  bool connected;
  if (proxyHost.isEmpty()) {
    const int port = mountPoint.port();
    // QUrl reports a missing port as -1, which the cast would turn into 65535; it is passed as 0
    // instead.
    connected = connectBounded(socket, mountPoint.host(), static_cast<quint16>(port < 0 ? 0 : port), timeOut, stop);
  } else {
    connected = connectBounded(socket, proxyHost, static_cast<quint16>(proxyPort), timeOut, stop);
  }
  if (!connected) {
    msg += stopped(stop) ? QLatin1String("Stopped\n") : QLatin1String("Connect timeout\n");
    delete socket;
    return nullptr;
  }
  const QByteArray reqStr = vyrNtrip::requestText(mountPoint, latitude, longitude, nmea,
                                                    QDateTime::currentDateTimeUtc().time(), !proxyHost.isEmpty());
  msg += QString::fromLatin1(reqStr);
  socket->write(reqStr);
  // Writing gets its own timer, so connecting and writing may each take up to timeOut.
  QElapsedTimer timer;
  timer.start();
  // write only fills the socket's buffer. The loop drives the sending until it is empty, the peer
  // is gone, a stop comes or time runs out; bytes still left afterwards mean failure.
  while (socket->bytesToWrite() > 0 && socket->state() == QAbstractSocket::ConnectedState && !stopped(stop)) {
    const qint64 left = timeOut - timer.elapsed();
    if (left <= 0) break;
    socket->waitForBytesWritten(static_cast<int>(qMin<qint64>(left, 200)));
  }
  // A peer that took the whole request and closed at once has answered: its
  // bytes wait in the socket.
  if (socket->bytesToWrite() > 0) {
    msg += stopped(stop) ? QLatin1String("Stopped\n") : QLatin1String("Write timeout\n");
    delete socket;
    return nullptr;
  }
  return socket;
}

}  // namespace vyrNtrip

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>
#include <thread>

#include "testcaster.h"
#include "testsupport.h"
#include "vyrntrip.h"

using namespace vyrNtrip;

TEST(NtripRequest, ByteForByte) {
  const QTime t(12, 34, 56, 789);
  struct Case {
    const char* url;
    const char* nmea;
    bool proxy;
    const char* expected;
  } cases[] = {
      {"//user:pass@caster.example:2101/MOUNT0", "yes", false,
       "GET /MOUNT0 HTTP/1.0\r\nUser-Agent: NTRIP VYR/1.6\r\nHost: caster.example\r\n"
       "Authorization: Basic dXNlcjpwYXNz\r\n\r\n"
       "$GPGGA,123456,5005.4000,N,00839.6000,E,1,05,1.00,+00100,M,10.000,M,,*44\r\n"},
      // A proxy gets the absolute URI, without the user information.
      {"//user:pass@caster.example:2101/MOUNT0", "no", true,
       "GET http://caster.example:2101/MOUNT0 HTTP/1.0\r\nUser-Agent: NTRIP VYR/1.6\r\nHost: caster.example\r\n"
       "Authorization: Basic dXNlcjpwYXNz\r\n\r\n"},
      {"//caster.example:2101/MOUNT0", "no", false,
       "GET /MOUNT0 HTTP/1.0\r\nUser-Agent: NTRIP VYR/1.6\r\nHost: caster.example\r\n\r\n"},
      // The source-table: an empty path.
      {"//caster.example:2101", "no", false,
       "GET / HTTP/1.0\r\nUser-Agent: NTRIP VYR/1.6\r\nHost: caster.example\r\n\r\n"},
      {"//caster.example:2101", "no", true,
       "GET http://caster.example:2101 HTTP/1.0\r\nUser-Agent: NTRIP VYR/1.6\r\nHost: caster.example\r\n\r\n"},
      // Only a password: ":" and the password; only a user: the user and ":".
      {"//:pw@h:80/M", "Yes", false,
       "GET /M HTTP/1.0\r\nUser-Agent: NTRIP VYR/1.6\r\nHost: h\r\nAuthorization: Basic OnB3\r\n\r\n"},
      {"//me@h:80/M", "no", false,
       "GET /M HTTP/1.0\r\nUser-Agent: NTRIP VYR/1.6\r\nHost: h\r\nAuthorization: Basic bWU6\r\n\r\n"},
      // Percent-encoded credentials are sent decoded ("a:b" and "p@ss").
      {"//a%3Ab:p%40ss@h:80/M", "no", false,
       "GET /M HTTP/1.0\r\nUser-Agent: NTRIP VYR/1.6\r\nHost: h\r\nAuthorization: Basic YTpiOnBAc3M=\r\n\r\n"},
      // Each %XX is one byte of the account, sent as it stands: a UTF-8
      // "p\u00e9ter:\u20acuro\U0001F6F0" (2, 3 and 4 bytes a character) and
      // a single byte that is no UTF-8.
      {"//p%C3%A9ter:%E2%82%ACuro%F0%9F%9B%B0@h:80/M", "no", false,
       "GET /M HTTP/1.0\r\nUser-Agent: NTRIP VYR/1.6\r\nHost: h\r\nAuthorization: Basic cMOpdGVyOuKCrHVyb/Cfm7A=\r\n\r\n"},
      {"//ren%E9:x@h:80/M", "no", false,
       "GET /M HTTP/1.0\r\nUser-Agent: NTRIP VYR/1.6\r\nHost: h\r\nAuthorization: Basic cmVu6Tp4\r\n\r\n"},
      // Short paths and skeleton files never carry a GGA sentence.
      {"//h:80/A", "yes", false, "GET /A HTTP/1.0\r\nUser-Agent: NTRIP VYR/1.6\r\nHost: h\r\n\r\n"},
      {"//h:80/x.skl", "yes", false, "GET /x.skl HTTP/1.0\r\nUser-Agent: NTRIP VYR/1.6\r\nHost: h\r\n\r\n"},
      {"//h/MOUNT", "no", true, "GET http://h/MOUNT HTTP/1.0\r\nUser-Agent: NTRIP VYR/1.6\r\nHost: h\r\n\r\n"},
      {"//h:2101/MY%20MOUNT", "no", false,
       "GET /MY%20MOUNT HTTP/1.0\r\nUser-Agent: NTRIP VYR/1.6\r\nHost: h\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const QUrl url(QString::fromLatin1(c.url), QUrl::TolerantMode);
    EXPECT_EQ(requestText(url, "50.09", "8.66", c.nmea, t, c.proxy), QByteArray(c.expected)) << c.url;
  }
}

// A longitude beyond 180 degrees is wrapped by a full turn: 190 becomes -170 and is sent as
// 17000.0000,W, while 180 itself stays east. Text without a leading number counts as 0, and
// characters after a number are ignored. For 49.999999999 the degrees are cut to 49 and the
// minutes, 59.99999994, round to 60.0000, hence 4960.0000.
TEST(NtripRequest, GgaHemispheresAndChecksum) {
  const QTime t(1, 2, 3);
  struct Case {
    const char* lat;
    const char* lon;
    const char* position;  // the latitude/longitude fields of the body
  } cases[] = {
      {"50.09", "190", "5005.4000,N,17000.0000,W"},
      {"50.09", "-10", "5005.4000,N,01000.0000,W"},
      {"50.09", "-190", "5005.4000,N,17000.0000,E"},
      {"50.09", "180", "5005.4000,N,18000.0000,E"},
      {"-33.8567", "151.2153", "3351.4020,S,15112.9180,E"},
      {"abc", "", "0000.0000,N,00000.0000,E"},
      {"10.5xyz", "20.25 ", "1030.0000,N,02015.0000,E"},
      // Truncated degrees, rounded minutes: a fraction just below a degree.
      {"49.999999999", "8", "4960.0000,N,00800.0000,E"},
  };
  for (const Case& c : cases) {
    const QByteArray gga = ggaSentence(c.lat, c.lon, t);
    ASSERT_TRUE(gga.startsWith("$GPGGA,010203,")) << gga.constData();
    ASSERT_TRUE(gga.endsWith("\r\n"));
    const int star = gga.lastIndexOf('*');
    // Taking star - 1 characters from index 1 leaves out both the '$' and the '*'; the checksum
    // covers just this part.
    const QByteArray body = gga.mid(1, star - 1);
    EXPECT_EQ(body, "GPGGA,010203," + QByteArray(c.position) + ",1,05,1.00,+00100,M,10.000,M,,") << c.lat;
    // The XOR is worked out here independently of ggaSentence(). A value below 16 has one hex
    // digit, so it is padded to two.
    unsigned char cs = 0;
    for (char ch : body) cs ^= static_cast<unsigned char>(ch);
    EXPECT_EQ(gga.mid(star + 1, 2), QByteArray::number(cs, 16).rightJustified(2, '0'));
  }
}

// The line handed back is the one the verdict rests on. A first line of HTTP or SOURCETABLE with
// status 200 is taken as a proxy header, so reading goes on past the first blank line and the line
// after it is judged. Input that ends before a line break yields no line, which gives Timeout and
// an empty string.
TEST(CasterAnswer, Judgement) {
  struct Case {
    const char* bytes;
    Answer answer;
    const char* line;
  } cases[] = {
      {"ICY 200 OK\r\n\xD3\x13", Answer::Ready, "ICY 200 OK\r\n"},
      {"HTTP/1.0 200 OK\r\nVia: proxy\r\nX: y\r\n\r\nICY 200 OK\r\n", Answer::Ready, "ICY 200 OK\r\n"},
      {"HTTP/1.0 401 Unauthorized\r\n\r\n", Answer::Unauthorized, "HTTP/1.0 401 Unauthorized\r\n"},
      {"HTTP/1.0 200 OK\r\n\r\nHTTP/1.0 401 Unauthorized\r\n", Answer::Unauthorized, "HTTP/1.0 401 Unauthorized\r\n"},
      // An unknown mountpoint: the source-table passes as a proxy header.
      {"SOURCETABLE 200 OK\r\nServer: x\r\n\r\nSTR;A;B\r\n", Answer::Wrong, "STR;A;B\r\n"},
      {"ERROR - Bad Password\r\n", Answer::Wrong, "ERROR - Bad Password\r\n"},
      {" ICY 200 OK\r\n", Answer::Wrong, " ICY 200 OK\r\n"},
      {"ICY 200 OK", Answer::Timeout, ""},
      {"", Answer::Timeout, ""},
      // The header ends without a further line: the last line read stands.
      {"HTTP/1.1 200 OK\r\nA: b\r\n", Answer::Wrong, "A: b\r\n"},
  };
  for (const Case& c : cases) {
    BufferLines lines{QByteArray(c.bytes)};
    QByteArray line;
    EXPECT_EQ(judgeAnswer(lines, line), c.answer) << c.bytes;
    EXPECT_EQ(line, QByteArray(c.line)) << c.bytes;
  }
}

// No line break comes within three times the allowed length, so the line must be cut at exactly
// maxLineLength and judged as it is. Without the limit, a peer that never ends its line would make
// the buffer grow on and on.
TEST(CasterAnswer, EndlessHeaderLineIsCut) {
  QByteArray endless(maxLineLength * 3, 'A');
  BufferLines lines(endless);
  QByteArray line;
  EXPECT_EQ(judgeAnswer(lines, line), Answer::Wrong);
  EXPECT_EQ(line.size(), maxLineLength);
}

TEST(SourceTable, ReadingAndLookups) {
  const QByteArray answer =
      "HTTP/1.0 200 OK\r\nServer: proxy\r\n\r\n"
      "SOURCETABLE 200 OK\r\nServer: caster\r\n\r\n"
      "STR;SHORT;x;RTCM 3\r\n"
      "STR;MNT0;Town;RTCM 3.0;1004(1);2;GPS;NETA;DEU;50.09;8.66;1;0;sNTRIP;none;B;N;2400;misc\r\n"
      "NET;NETA;Agency;B;N;http://net.example/;http://info.example/;http://register.example/;none\r\n"
      "ENDSOURCETABLE\r\n"
      "STR;AFTER;\r\n";
  BufferLines lines(answer);
  const QStringList table = readSourceTable(lines);
  // The proxy's header is skipped. The seven lines run from SOURCETABLE through the Server line,
  // the blank one, two STR and the NET line to ENDSOURCETABLE; the STR line after the end mark is
  // not read.
  ASSERT_EQ(table.size(), 7);
  EXPECT_EQ(table.first(), QStringLiteral("SOURCETABLE 200 OK\r\n"));
  EXPECT_EQ(table.last(), QStringLiteral("ENDSOURCETABLE\r\n"));
  // The lookup takes two steps: field 7 of the mountpoint's STR line, counted from 0, names its
  // network (NETA), then the NET line of that name supplies the wanted field. SHORT has four
  // fields and so no network, and NONE has no line; both give an empty string.
  EXPECT_EQ(networkField(table, QStringLiteral("MNT0"), 7), QStringLiteral("http://register.example/"));
  EXPECT_EQ(networkField(table, QStringLiteral("MNT0"), 6), QStringLiteral("http://info.example/"));
  EXPECT_EQ(networkField(table, QStringLiteral("SHORT"), 7), QString());
  EXPECT_EQ(networkField(table, QStringLiteral("NONE"), 7), QString());

  // Not a source-table: the first line alone; a trailing partial line is no line.
  BufferLines error("HTTP/1.0 401 Unauthorized\r\nSTR;X\r\n");
  EXPECT_EQ(readSourceTable(error), QStringList{QStringLiteral("HTTP/1.0 401 Unauthorized\r\n")});
  BufferLines partial("SOURCETABLE 200 OK\r\nSTR;A;b\r\nSTR;B");
  EXPECT_EQ(readSourceTable(partial).size(), 2);
}

// A broadcaster that never ends its table: reading stops at the cap.
TEST(SourceTable, EndlessTableIsCutOff) {
  // Gives a valid first line, then lines of maxLineLength bytes including the line break, and
  // always reports success, so the reader has to stop by itself.
  class Endless : public LineSource {
   public:
    bool nextLine(QByteArray& line) override {
      line = ++count == 1 ? QByteArray("SOURCETABLE 200 OK\r\n") : QByteArray(maxLineLength - 1, 'S') + '\n';
      return true;
    }
    long long count = 0;
  } source;
  const QStringList table = readSourceTable(source);
  // Equal numbers mean that no line was fetched and then thrown away. The + 2 below leaves room
  // for the short first line and for the line that crosses the cap.
  EXPECT_EQ(source.count, table.size());
  EXPECT_LE(source.count, maxSourceTableBytes / (maxLineLength - 1) + 2);
}

TEST(LogText, ControlCharactersNeverReachTheLog) {
  EXPECT_EQ(printable(QByteArray("a\x1b[2Jb\r\n\x7f", 9)), QByteArray("a?[2Jb???"));
  EXPECT_EQ(printable(QByteArray(1000, 'x')).size(), 256);
  // An answer line: its own end dropped, a CR or LF within it replaced.
  struct Case {
    const char* line;
    const char* logged;
  } lines[] = {
      {"ICY 401 Unauthorized\r\n", "ICY 401 Unauthorized"},
      {"ERROR\n", "ERROR"},
      {"ERROR\rFAKE-LOG 99-01-01 00:00:00 injected\r\n", "ERROR?FAKE-LOG 99-01-01 00:00:00 injected"},
      {"A\r\rB\n\r\n", "A??B?"},
      {"no end", "no end"},
  };
  for (const Case& c : lines) EXPECT_EQ(printableLine(c.line), QByteArray(c.logged)) << c.line;
  EXPECT_EQ(printableLine(QByteArray(1000, 'x') + "\r\n").size(), 256);
}

// A connection that hangs (the broadcaster drops every packet) ends soon
// after a stop request, long before the time-out; without one it ends at
// the time-out, with its note.
TEST(NtripRequest, HangingConnectEndsOnStopOrTimeout) {
  vyrtest::HangingPort hanging;
  if (hanging.port() == 0) GTEST_SKIP() << "no loopback port could be set up";
  QUrl url;
  url.setHost(QStringLiteral("127.0.0.1"));
  url.setPort(hanging.port());
  url.setPath(QStringLiteral("/MOUNT"));

  std::atomic<bool> stop{false};
  QString msg;
  QElapsedTimer t;
  t.start();
  std::thread stopper([&]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  // The 20 s time-out is far above the 1.5 s allowed below, so returning in time shows that the
  // flag is looked at during the wait itself.
  QTcpSocket* socket = vyrNtrip::request(url, "", "", "", 20000, msg, &stop);
  stopper.join();
  EXPECT_EQ(socket, nullptr);
  EXPECT_LT(t.elapsed(), 1500);
  EXPECT_EQ(msg, QStringLiteral("Stopped\n"));

  msg.clear();
  t.restart();
  socket = vyrNtrip::request(url, "", "", "", 700, msg);
  EXPECT_EQ(socket, nullptr);
  // The 700 ms time-out has to end this wait; the bound leaves 50 ms for timer inaccuracy.
  EXPECT_GE(t.elapsed(), 650);
  EXPECT_LT(t.elapsed(), 3000);
  EXPECT_EQ(msg, QStringLiteral("Connect timeout\n"));
}

// A refused connection fails at once; an accepted one carries the request.
TEST(NtripRequest, RefusedAtOnceAcceptedCarriesTheRequest) {
  vyrtest::ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  QUrl url;
  url.setHost(QStringLiteral("127.0.0.1"));
  url.setPort(closed.port());
  url.setPath(QStringLiteral("/MOUNT"));
  QString msg;
  QElapsedTimer t;
  t.start();
  // A refusal leaves the same message as a time-out; the elapsed time, under 1 s of the 10 s
  // allowed, tells them apart.
  EXPECT_EQ(vyrNtrip::request(url, "", "", "", 10000, msg), nullptr);
  EXPECT_LT(t.elapsed(), 1000);
  EXPECT_EQ(msg, QStringLiteral("Connect timeout\n"));

  vyrtest::TestCaster caster([](const QByteArray&, int) { return vyrtest::TestCaster::Reply{"ICY 200 OK\r\n", "", 0, 0, 0}; });
  for (const char* name : {"127.0.0.1", "localhost"}) {
    url.setHost(QString::fromLatin1(name));
    url.setPort(caster.port());
    msg.clear();
    QTcpSocket* socket = vyrNtrip::request(url, "", "", "", 10000, msg);
    ASSERT_NE(socket, nullptr) << name;
    // The socket goes away before the caster is asked for its requests, so request() must have
    // sent its text by the time it returns.
    delete socket;
  }
  ASSERT_TRUE(caster.waitForRequests(2, 5000));
  EXPECT_TRUE(caster.requests().at(1).startsWith("GET /MOUNT HTTP/1.0\r\n"));
}

// A link-local broadcaster is reached with its scope given by interface
// name as well as by number.
TEST(NtripRequest, LinkLocalAddressWithANamedScope) {
  QHostAddress linkLocal;
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
      const QHostAddress a = entry.ip();
      if (a.protocol() == QAbstractSocket::IPv6Protocol && a.isLinkLocal()) linkLocal = a;
    }
    if (!linkLocal.isNull()) break;
  }
  if (linkLocal.isNull()) GTEST_SKIP() << "no interface with a link-local IPv6 address here";
  QTcpServer server;
  ASSERT_TRUE(server.listen(linkLocal)) << server.errorString().toStdString();
  const QString name = linkLocal.scopeId();
  const QString number = QString::number(QNetworkInterface::interfaceIndexFromName(name));
  for (const QString& scope : {name, number}) {
    QHostAddress address = linkLocal;
    address.setScopeId(scope);
    QUrl url;
    // toString() appends the scope after a percent sign, as in fe80::1%eth0, and the URL has to
    // carry it through to request().
    url.setHost(address.toString());
    url.setPort(server.serverPort());
    url.setPath(QStringLiteral("/MOUNT"));
    QString msg;
    // The test never accepts the connection: the operating system completes it from the listen
    // queue, which is enough because request() does not wait for an answer.
    QTcpSocket* socket = vyrNtrip::request(url, "", "", "", 5000, msg);
    EXPECT_NE(socket, nullptr) << scope.toStdString() << ": " << msg.toStdString();
    delete socket;
  }
}

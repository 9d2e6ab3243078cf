// Hostile peers beside a healthy simulated stream, through the real binary:
// broadcasters whose source-table trickles or never comes, streams that hang
// in their connection, port clients that send or never read, mountpoint
// entries with control characters and a path with two environment
// references. Nothing of it may stall the program, grow its memory or leak
// into its files.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "../sim/simtest.h"
#include "ephemeris.h"
#include "portclient.h"
#include "rtcm3writer.h"
#include "testcaster.h"
#include "testsupport.h"

using vyrtest::Home;
using vyrtest::TestCaster;

namespace {

using vyrtest::folderBytes;
using vyrtest::freePort;
using vyrtest::rssKb;

int asciiLines(const Home& home, const char* station) {
  const QByteArray ascii = home.readFile(QStringLiteral("sync.txt"));
  return int(ascii.count("\n" + QByteArray(station) + " ")) + (ascii.startsWith(station) ? 1 : 0);
}

// Ctrl-C, and how long the program then takes to end.
qint64 interrupt(QProcess& p, vyrtest::RunResult& r) {
  QElapsedTimer t;
  t.start();
  r = vyrtest::interrupt(p);
  return t.elapsed();
}

// "SOURCETABLE 200 OK", then one record every 5 s and never the end.
TestCaster::Reply tricklingTable() {
  TestCaster::Reply r;
  r.head = "SOURCETABLE 200 OK\r\n";
  const QByteArray record = "STR;PEER0;Peer;RTCM 3.0;;2;GPS;PNET;DEU;50.00;8.00;0;0;gen;none;B;N;1;x\r\n";
  r.body = record.repeated(100);
  r.chunk = record.size();
  r.chunkDelayMs = 5000;
  return r;
}

// A connection that is accepted and then never answered.
TestCaster::Reply silentTable() {
  TestCaster::Reply r;
  r.holdMs = 120000;
  return r;
}

const QByteArray unauthorized = "HTTP/1.0 401 Unauthorized\r\n\r\n";

// A port client that writes as fast as the program takes it (and reads
// what it gets).
class Sender {
 public:
  explicit Sender(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    writer = std::thread([this] {
      const QByteArray junk(65536, 'x');
      char scratch[65536];
      while (!done && connected) {
        pollfd p = {fd, POLLOUT | POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        // It takes what it is sent, so that it is only a client that sends.
        if (p.revents & POLLIN) {
          if (::recv(fd, scratch, sizeof(scratch), MSG_DONTWAIT) == 0) break;
        }
        if (!(p.revents & POLLOUT)) continue;
        const ssize_t n = ::send(fd, junk.constData(), size_t(junk.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN) break;
        if (n > 0) sent += n;
      }
    });
  }
  ~Sender() {
    done = true;
    writer.join();
    ::close(fd);
  }
  bool connected = false;
  std::atomic<qint64> sent{0};

 private:
  int fd = -1;
  std::atomic<bool> done{false};
  std::thread writer;
};

// RTCM 3 GPS ephemeris frames, `count` of them, for a stream that floods
// the ephemeris port.
QByteArray ephemerisFlood(int count) {
  QByteArray out;
  for (int i = 0; i < count; ++i) {
    gpsephemeris e = {};
    e.prn = 1 + i % 32;
    e.week = 2315;
    e.toc = e.toe = (i * 16) % 604800;
    e.sqrtA = 5153.6;
    e.ecc = 0.01;
    e.iode = e.iodc = i % 256;
    const std::string f = vyrsim::encode1019(e);
    out.append(f.data(), int(f.size()));
  }
  return out;
}

}  // namespace

// A broadcaster that answers 401 and then trickles its source-table, or
// never sends it: the registration lookup waits on it, and meanwhile the
// healthy stream on another broadcaster goes on writing RINEX epochs and
// synchronized lines; Ctrl-C ends the program at once.
class SourceTablePeer : public testing::TestWithParam<const char*> {};

TEST_P(SourceTablePeer, HoldsUpNoOtherStreamNorTheEnd) {
  const bool trickle = QByteArray(GetParam()) == "trickling";
  simtest::Sim sim;
  ASSERT_TRUE(sim.start({"--duration", "300"}, 1)) << sim.out.constData();
  TestCaster peer([trickle](const QByteArray& request, int) {
    if (vyrtest::requestTarget(request) == "/") return trickle ? tricklingTable() : silentTable();
    TestCaster::Reply r;
    r.head = unauthorized;
    return r;
  });
  Home home;
  QDir(home.path()).mkpath(QStringLiteral("rnx"));
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                    {QStringLiteral("rnxIntr"), QStringLiteral("1 day")},
                    {QStringLiteral("outFile"), QStringLiteral("${HOME}/sync.txt")},
                    {QStringLiteral("waitTime"), 2},
                    {QStringLiteral("mountPoints"),
                     QStringList{QStringLiteral("//127.0.0.1:%1/PEER0 RTCM_3.0 50 8 no").arg(peer.port()),
                                 sim.entry(0)}}});
  auto p = home.start({QStringLiteral("-nw")});
  ASSERT_EQ(p->state(), QProcess::Running);
  ASSERT_TRUE(vyrtest::waitFor(
      [&] {
        for (const QByteArray& r : peer.requests())
          if (vyrtest::requestTarget(r) == "/") return true;
        return false;
      },
      10000))
      << "the 401 lookup never asked for the source-table";

  // The healthy stream writes its first epochs while the lookup waits...
  ASSERT_TRUE(vyrtest::waitFor([&] { return asciiLines(home, "SIM00") > 0; }, 10000))
      << home.readFile(QStringLiteral("vyr.log")).constData();
  const qint64 rinex = folderBytes(home.path() + QStringLiteral("/rnx"));
  const int lines = asciiLines(home, "SIM00");
  QThread::msleep(6000);
  // ... and goes on writing.
  EXPECT_GT(folderBytes(home.path() + QStringLiteral("/rnx")), rinex);
  EXPECT_GE(asciiLines(home, "SIM00"), lines + 3);
  EXPECT_FALSE(home.readFile(QStringLiteral("vyr.log")).contains("PEER0: Caster Response"))
      << "the lookup was expected to be still waiting";

  vyrtest::RunResult r;
  const qint64 took = interrupt(*p, r);
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0) << r.err.left(2000).constData();
  EXPECT_LT(took, 2000) << "Ctrl-C waited for the source-table";
}

INSTANTIATE_TEST_SUITE_P(Peers, SourceTablePeer, testing::Values("trickling", "silent"));

// Clients that write into the synchronized, unsynchronized and ephemeris
// ports, and an ephemeris client that never reads, while a stream floods
// the ephemeris port: memory stays where it was, the one that does not read
// is dropped with one log line, and the well-behaved clients keep
// receiving.
TEST(HostilePeers, PortClientsThatSendOrNeverReadAreContained) {
  simtest::Sim sim;
  ASSERT_TRUE(sim.start({"--duration", "300"}, 1)) << sim.out.constData();
  // About 2000 ephemerides a second for longer than the test.
  const QByteArray flood = ephemerisFlood(80000);
  TestCaster ephemerisStream([&](const QByteArray&, int) {
    TestCaster::Reply r;
    r.head = "ICY 200 OK\r\n";
    r.body = flood;
    r.chunk = int(flood.size() / 80000) * 20;
    r.chunkDelayMs = 10;
    return r;
  });
  const int syncPort = freePort(), unsyncPort = freePort(), ephPort = freePort();
  Home home;
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("outPort"), syncPort},
                    {QStringLiteral("outUPort"), unsyncPort},
                    {QStringLiteral("outEphPort"), ephPort},
                    {QStringLiteral("waitTime"), 2},
                    {QStringLiteral("mountPoints"),
                     QStringList{sim.entry(0),
                                 QStringLiteral("//127.0.0.1:%1/EPHM0 RTCM_3.0 50 8 no").arg(ephemerisStream.port())}}});
  const auto started = home.start({QStringLiteral("-nw")}, home.smallQuarantine());
  QProcess& p = *started;
  ASSERT_EQ(p.state(), QProcess::Running);

  vyrtest::PortClient sync(syncPort, false, 100), unsync(unsyncPort, false, 100), eph(ephPort, false, 100);
  ASSERT_TRUE(sync.connected && unsync.connected && eph.connected);
  ASSERT_TRUE(vyrtest::waitFor([&] { return eph.received().size() > 100000 && sync.received().size() > 0; }, 20000))
      << home.readFile(QStringLiteral("vyr.log")).constData();
  QThread::msleep(2000);
  const long before = rssKb(p.processId());

  Sender toSync(syncPort), toUnsync(unsyncPort), toEph(ephPort);
  vyrtest::PortClient deaf(ephPort, true);
  ASSERT_TRUE(toSync.connected && toUnsync.connected && toEph.connected && deaf.connected);
  QThread::msleep(15000);
  const int syncAt = sync.received().size(), unsyncAt = unsync.received().size(), ephAt = eph.received().size();
  QThread::msleep(5000);
  const long after = rssKb(p.processId());
  EXPECT_GT(sync.received().size(), syncAt) << "the synchronized client starved";
  EXPECT_GT(unsync.received().size(), unsyncAt) << "the unsynchronized client starved";
  EXPECT_GT(eph.received().size(), ephAt + 1000000) << "the ephemeris client starved";
  EXPECT_FALSE(sync.ended || unsync.ended || eph.ended);

  vyrtest::RunResult r;
  interrupt(p, r);
  EXPECT_EQ(r.exitCode, 0) << r.err.left(2000).constData();
  ASSERT_GT(before, 0);
  std::printf("RSS before the hostile clients: %ld kB, 20 s later: %ld kB; sent into the ports: %lld, %lld, %lld\n",
              before, after, qint64(toSync.sent), qint64(toUnsync.sent), qint64(toEph.sent));
  EXPECT_GT(toSync.sent + toUnsync.sent + toEph.sent, 10LL * 1024 * 1024) << "the senders hardly sent anything";
  EXPECT_LT(after - before, 12 * 1024) << "memory grew: " << before << " -> " << after << " kB";
  EXPECT_EQ(home.readFile(QStringLiteral("vyr.log")).count("ephemeris port client dropped"), 1)
      << home.readFile(QStringLiteral("vyr.log")).constData();
}

// Entries whose decoded user or mountpoint, or whose latitude or longitude,
// hold control characters start no stream, and the log names their places
// in the list; the healthy entry runs, and no control character reaches the
// log, the RINEX file or the synchronized file.
TEST(HostilePeers, ControlCharacterEntriesAreRefused) {
  simtest::Sim sim;
  ASSERT_TRUE(sim.start({"--duration", "300"}, 1)) << sim.out.constData();
  const QString at = QStringLiteral("//127.0.0.1:%1/").arg(sim.port);
  const QString name = sim.mounts.first().name;
  struct Bad {
    QString entry;
    const char* part;
  } bad[] = {
      {QStringLiteral("//ev%0Ail:pw@127.0.0.1:") + QString::number(sim.port) + QLatin1Char('/') + name +
           QStringLiteral(" RTCM_3.0 51 8.5 no"),
       "user"},
      {at + name + QStringLiteral("%0D%0AFAKE RTCM_3.0 51 8.5 no"), "mountpoint"},
      {at + name + QStringLiteral("X RTCM_3.0 51\r\nCOMMENT 8.5 no"), "latitude"},
      {at + name + QStringLiteral("Y RTCM_3.0 51 8.5\x01 no"), "longitude"},
  };
  QStringList mounts{sim.entry(0)};
  for (const Bad& b : bad) mounts << b.entry;
  Home home;
  QDir(home.path()).mkpath(QStringLiteral("rnx"));
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                    {QStringLiteral("outFile"), QStringLiteral("${HOME}/sync.txt")},
                    {QStringLiteral("waitTime"), 2},
                    {QStringLiteral("mountPoints"), mounts}});
  auto p = home.start({QStringLiteral("-nw")});
  ASSERT_TRUE(vyrtest::waitFor([&] { return asciiLines(home, "SIM00") >= 3; }, 20000))
      << home.readFile(QStringLiteral("vyr.log")).constData();
  vyrtest::RunResult r;
  interrupt(*p, r);
  EXPECT_EQ(r.exitCode, 0);

  const QByteArray log = home.readFile(QStringLiteral("vyr.log"));
  for (int i = 0; i < 4; ++i) {
    const QByteArray line =
        QStringLiteral("Mountpoint entry %1 refused: control character in its %2").arg(i + 2).arg(bad[i].part).toLatin1();
    EXPECT_EQ(log.count(line), 1) << line.constData() << "\n" << log.constData();
  }
  EXPECT_TRUE(log.contains("Configuration read: 1 stream(s)")) << log.constData();
  EXPECT_FALSE(log.contains("FAKE"));
  EXPECT_FALSE(log.contains(":pw")) << "a refused entry's password reached the log";
  QByteArray files = log + home.readFile(QStringLiteral("sync.txt"));
  for (const QString& f : QDir(home.path() + QStringLiteral("/rnx")).entryList(QDir::Files)) {
    EXPECT_TRUE(f.startsWith(QStringLiteral("SIM0"))) << f.toStdString();
    files += home.readFile(QStringLiteral("rnx/") + f);
  }
  for (char c : files) {
    if (c == '\n') continue;
    ASSERT_GE(static_cast<unsigned char>(c), 0x20);
    ASSERT_NE(c, '\x7f');
  }
}

// Entries that lack some of their five fields start no stream and each says
// so in the log, by its place in the list and its mountpoint; the account
// in its URL, and what a URL without its "//" would take for a path, stay
// out of the log.
TEST(HostilePeers, ShortEntriesAreNamedInTheLogWithoutTheirAccount) {
  vyrtest::ClosedPort nowhere;
  const QString at = QStringLiteral("//walker:s3cretpw@127.0.0.1:%1/").arg(nowhere.port());
  Home home;
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("mountPoints"),
                     QStringList{at + QStringLiteral("GOOD0 ZERO 51 8.5 no"), at + QStringLiteral("SHRT0 RTCM_3.0 51"),
                                 at + QStringLiteral("ONLY0"),
                                 QStringLiteral("walker:s3cretpw@127.0.0.1:2101/BARE0 RTCM_3.0 51 8.5")}}});
  auto p = home.start({QStringLiteral("-nw")});
  const auto log = [&] { return home.readFile(QStringLiteral("vyr.log")); };
  ASSERT_TRUE(vyrtest::waitFor([&] { return log().contains("Configuration read"); }, 20000)) << log().constData();
  vyrtest::RunResult r;
  interrupt(*p, r);
  EXPECT_EQ(r.exitCode, 0);

  const QByteArray text = log();
  EXPECT_EQ(vyrtest::logLines(text, "skipped"),
            (QStringList{QStringLiteral("Mountpoint entry 2 (SHRT0) skipped: fewer than five fields"),
                         QStringLiteral("Mountpoint entry 3 (ONLY0) skipped: fewer than five fields"),
                         QStringLiteral("Mountpoint entry 4 skipped: fewer than five fields")}))
      << text.constData();
  EXPECT_TRUE(text.contains("Configuration read: 1 stream(s)")) << text.constData();
  EXPECT_FALSE(text.contains("s3cretpw") || text.contains("walker")) << text.constData();
}

// Every environment reference of a path is expanded: RINEX, synchronized
// and log files land in the folder the two references name, none in the
// working directory.
TEST(HostilePeers, PathWithTwoReferencesIsExpanded) {
  simtest::Sim sim;
  ASSERT_TRUE(sim.start({"--duration", "300"}, 1)) << sim.out.constData();
  Home home;
  QDir(home.path()).mkpath(QStringLiteral("site/rinex"));
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/${VYR_TEST_SITE}/vyr.log")},
                    {QStringLiteral("rnxPath"), QStringLiteral("${HOME}/${VYR_TEST_SITE}/rinex")},
                    {QStringLiteral("outFile"), QStringLiteral("${HOME}/${VYR_TEST_SITE}/sync.txt")},
                    {QStringLiteral("waitTime"), 2},
                    {QStringLiteral("mountPoints"), QStringList{sim.entry(0)}}});
  QProcessEnvironment env = home.environment();
  env.insert(QStringLiteral("VYR_TEST_SITE"), QStringLiteral("site"));
  const auto started = home.start({QStringLiteral("-nw")}, env);
  QProcess& p = *started;
  ASSERT_EQ(p.state(), QProcess::Running);
  const QString rinex = home.path() + QStringLiteral("/site/rinex");
  EXPECT_TRUE(vyrtest::waitFor([&] { return folderBytes(rinex) > 2000; }, 20000));
  vyrtest::RunResult r;
  interrupt(p, r);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(QDir(rinex).entryList({QStringLiteral("SIM0*O")}, QDir::Files).isEmpty());
  EXPECT_TRUE(home.readFile(QStringLiteral("site/vyr.log")).contains("Configuration read: 1 stream(s)"));
  EXPECT_TRUE(home.readFile(QStringLiteral("site/sync.txt")).contains("SIM00 "));
  EXPECT_EQ(QDir(home.path()).entryList(QDir::Files), QStringList()) << "files landed in the working directory";
}

// Streams removed by an on-the-fly reread while one hangs in its
// connection and another waits on a trickling source-table: the main
// thread does not wait for them, so the synchronized file goes on growing
// second by second across the reread, and Ctrl-C still ends the program at
// once.
TEST(HostilePeers, RemovingHangingStreamsDoesNotFreeze) {
  // A clock at GPS 23:08:29 puts the first reread of "1 min" 31 s after the
  // start; the simulated broadcaster runs on that clock too.
  simtest::Sim sim;
  ASSERT_TRUE(sim.start({"--duration", "300", "--start", "2009-12-18 23:08:29"}, 1)) << sim.out.constData();
  vyrtest::HangingPort hanging;
  if (hanging.port() == 0) GTEST_SKIP() << "no loopback port could be set up";
  // The stream request first goes unanswered (so the 401 lookup starts
  // after 20 s, and runs at the reread), then gets 401.
  TestCaster late([](const QByteArray& request, int connection) {
    if (vyrtest::requestTarget(request) == "/") return tricklingTable();
    TestCaster::Reply r;
    if (connection == 0) {
      r.holdMs = 25000;
    } else {
      r.head = unauthorized;
    }
    return r;
  });
  Home home;
  const QString peers[] = {QStringLiteral("//127.0.0.1:%1/HANG0 RTCM_3.0 50 8 no").arg(hanging.port()),
                           QStringLiteral("//127.0.0.1:%1/SLOW0 RTCM_3.0 50 8 no").arg(late.port())};
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("outFile"), QStringLiteral("${HOME}/sync.txt")},
                    {QStringLiteral("waitTime"), 1},
                    {QStringLiteral("onTheFlyInterval"), QStringLiteral("1 min")},
                    {QStringLiteral("mountPoints"), QStringList{peers[0], peers[1], sim.entry(0)}}});
  auto started = vyrtest::startWithClock(home, QStringLiteral("@2009-12-18 23:08:14"), {QStringLiteral("-nw")});
  if (!started) GTEST_SKIP() << "libfaketime not installed";
  QProcess& p = *started;
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(vyrtest::waitFor([&] { return asciiLines(home, "SIM00") > 0; }, 15000))
      << home.readFile(QStringLiteral("vyr.log")).constData();
  // Keep only the healthy stream; the reread comes at about 31 s.
  ASSERT_TRUE(vyrtest::waitFor([&] { return clock.elapsed() > 24000; }, 30000));
  home.setSettings({{QStringLiteral("mountPoints"), QStringList{sim.entry(0)}}});
  ASSERT_TRUE(late.waitForRequests(3, 5000)) << "the 401 lookup was expected to run at the reread";

  qint64 lastGrowth = clock.elapsed(), longestGap = 0;
  int lines = asciiLines(home, "SIM00");
  bool reread = false;
  while (clock.elapsed() < 45000 && !(reread && clock.elapsed() > 38000)) {
    QThread::msleep(100);
    const int now = asciiLines(home, "SIM00");
    if (now > lines) {
      longestGap = std::max(longestGap, clock.elapsed() - lastGrowth);
      lastGrowth = clock.elapsed();
      lines = now;
    }
    reread = home.readFile(QStringLiteral("vyr.log")).count("Configuration read:") >= 2;
  }
  longestGap = std::max(longestGap, clock.elapsed() - lastGrowth);
  const QByteArray log = home.readFile(QStringLiteral("vyr.log"));
  EXPECT_TRUE(log.contains("Configuration read: 1 stream(s)")) << log.constData();
  EXPECT_FALSE(log.contains("SLOW0: Caster Response")) << "the lookup was expected to be still waiting";
  EXPECT_LT(longestGap, 3000) << "the synchronized file stood still for " << longestGap << " ms";

  vyrtest::RunResult r;
  const qint64 took = interrupt(p, r);
  EXPECT_EQ(r.exitCode, 0) << r.err.left(2000).constData();
  EXPECT_LT(took, 2000);
}

// Broadcasters whose answers carry a CR, or put their own text at the start
// of a line after a proxy's header: the text is logged, but no line of the
// log (nor of a terminal showing it) begins with it, and no CR is written.
TEST(HostilePeers, AnswerTextStartsNoLogLine) {
  const QByteArray fake = "FAKE-LOG 99-01-01 00:00:00 injected";
  struct Case {
    const char* mount;
    QByteArray answer;
    QByteArray logged;
  } cases[] = {
      {"CRWR0", "ERROR - no such mountpoint\r" + fake + "\r\n",
       "CRWR0: Wrong Caster Response:\n          ERROR - no such mountpoint?" + fake},
      {"CRAU0", "HTTP/1.0 401 Unauthorized\r" + fake + "\r\n\r\n",
       "CRAU0: Caster Response: HTTP/1.0 401 Unauthorized?" + fake + "\n          Adjust User-ID"},
      {"LFPX0", "HTTP/1.0 200 OK\r\nVia: relay\r\n\r\n" + fake + "\r\n",
       "LFPX0: Wrong Caster Response:\n          " + fake},
  };
  TestCaster peer([&](const QByteArray& request, int) {
    TestCaster::Reply r;
    r.head = "SOURCETABLE 200 OK\r\nENDSOURCETABLE\r\n";
    for (const Case& c : cases) {
      if (vyrtest::requestTarget(request) == "/" + QByteArray(c.mount)) r.head = c.answer;
    }
    return r;
  });
  QStringList mounts;
  for (const Case& c : cases) mounts << QStringLiteral("//127.0.0.1:%1/%2 RTCM_3.0 50 8 no").arg(peer.port()).arg(c.mount);
  Home home;
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")}, {QStringLiteral("mountPoints"), mounts}});
  auto p = home.start({QStringLiteral("-nw")});
  const auto allLogged = [&] {
    const QByteArray log = home.readFile(QStringLiteral("vyr.log"));
    for (const Case& c : cases)
      if (!log.contains(c.logged)) return false;
    return true;
  };
  EXPECT_TRUE(vyrtest::waitFor(allLogged, 15000)) << home.readFile(QStringLiteral("vyr.log")).constData();
  vyrtest::RunResult r;
  interrupt(*p, r);
  EXPECT_EQ(r.exitCode, 0);

  const QByteArray log = home.readFile(QStringLiteral("vyr.log"));
  EXPECT_FALSE(log.contains('\r')) << log.constData();
  for (const QByteArray& line : log.split('\n')) EXPECT_FALSE(line.startsWith("FAKE-LOG")) << line.constData();
}

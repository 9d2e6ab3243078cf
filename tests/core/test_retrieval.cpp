// Retrieval through the real binary against a scripted broadcaster on
// 127.0.0.1: the request, answers, reconnection, station IDs, the raw
// pass-through files and the offline reader.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include "testcaster.h"
#include "testsupport.h"
#include "vyrgetthread.h"
#include "vyrsettings.h"
#include "vyrutils.h"

using vyrtest::Home;
using vyrtest::waitFor;
using vyrtest::TestCaster;

namespace {

QString todayGps() {
  // The raw files are named by the GPS date; near midnight the test could
  // straddle it, so both candidates are accepted by the callers.
  return QDateTime::currentDateTimeUtc().addSecs(18).date().toString(QStringLiteral("yyMMdd"));
}

// Returns an empty array while no file exists yet, so a waitFor condition can call it from the
// start. The underscore in the pattern keeps ABCD0 from matching a file of ABCD01. One match is
// read, the first in the directory's order.
QByteArray rawFile(const Home& home, const QString& staID) {
  QDir dir(home.path() + QStringLiteral("/rnx"));
  const QStringList files = dir.entryList({staID + QStringLiteral("_*")}, QDir::Files);
  if (files.isEmpty()) return QByteArray();
  QFile f(dir.filePath(files.first()));
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}

QString entry(int port, const char* mount, const char* format = "ZERO", const char* nmea = "no",
              const char* user = nullptr) {
  const QString cred = user ? QString::fromLatin1(user) + QLatin1Char('@') : QString();
  // The arg() calls bind to the last literal alone, not to the joined string. That matters for
  // accounts such as "us%3Aer:pa%40ss", whose %3 and %40 would otherwise be taken for place
  // markers and replaced.
  return QStringLiteral("//") + cred + QStringLiteral("127.0.0.1:%1/%2 %3 50.09 8.66 %4").arg(port).arg(mount).arg(format).arg(nmea);
}

// One run of the program in a home directory of its own. The process is declared after the home,
// so it is destroyed first, while its directory still exists.
struct LiveRun {
  Home home;
  std::unique_ptr<QProcess> process;
  // Creates the raw-file directory, writes the settings and only then starts the program, which
  // finds its stream list in place.
  void start(const QStringList& mountPoints, const std::map<QString, QVariant>& extra = {}) {
    QDir(home.path()).mkpath(QStringLiteral("rnx"));
    std::map<QString, QVariant> s = {{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                                     {QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                                     {QStringLiteral("mountPoints"), mountPoints}};
    // The extra settings come last, so a test can replace a default: the tests of unwritable files
    // pass their own rnxPath here.
    for (const auto& kv : extra) s[kv.first] = kv.second;
    home.setSettings(s);
    process = home.start({QStringLiteral("-nw")});
  }
  QByteArray log() const { return home.readFile(QStringLiteral("vyr.log")); }
  vyrtest::RunResult interrupt() {
    return vyrtest::interrupt(*process);
  }
};

}  // namespace

TEST(Retrieval, RequestAndRawFileOfAZeroStream) {
  // The length is explicit because the text holds zero bytes, at which a plain conversion would
  // stop. The 24 bytes are the 23 written ones and the literal's terminator; repeated 50 times
  // they make 1200 bytes, sent as 12 chunks of 100.
  const QByteArray payload = QByteArray("\xD3\x00\x13 any bytes at all \x00\xFF", 24).repeated(50);
  TestCaster caster([&](const QByteArray&, int) {
    TestCaster::Reply r;
    r.head = "ICY 200 OK\r\n";
    r.body = payload;
    r.chunk = 100;
    r.chunkDelayMs = 5;
    // The connection stays open after the body. If it closed, the program would reconnect and
    // append the payload a second time.
    r.holdMs = 30000;
    return r;
  });
  LiveRun run;
  run.start({entry(caster.port(), "ABCD0", "ZERO", "yes", "us%3Aer:pa%40ss")});
  ASSERT_TRUE(caster.waitForRequests(1, 10000));
  // The file grows chunk by chunk, so the size is awaited before the content is compared.
  ASSERT_TRUE(waitFor([&] { return rawFile(run.home, QStringLiteral("ABCD0")).size() == payload.size(); }, 10000));
  EXPECT_EQ(rawFile(run.home, QStringLiteral("ABCD0")), payload);
  const QStringList names = QDir(run.home.path() + QStringLiteral("/rnx")).entryList(QDir::Files);
  ASSERT_EQ(names.size(), 1);
  EXPECT_TRUE(names[0] == QStringLiteral("ABCD0_") + todayGps() || names[0].startsWith(QStringLiteral("ABCD0_")));

  const QByteArray req = caster.requests().first();
  // The escapes are decoded before the account is encoded: %3A becomes a colon and %40 an at sign,
  // which leaves "us:er:pa@ss" as the text under the Base64.
  const QByteArray head = "GET /ABCD0 HTTP/1.0\r\nUser-Agent: NTRIP VYR/1.6\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                          QByteArray("us:er:pa@ss").toBase64() + "\r\n\r\n";
  EXPECT_TRUE(req.startsWith(head)) << req.constData();
  // The entry says "yes" for NMEA, so a GGA sentence follows the blank line that ends the
  // request's header.
  EXPECT_TRUE(req.mid(head.size()).startsWith("$GPGGA,")) << req.constData();
  EXPECT_TRUE(req.endsWith("\r\n"));

  const auto r = run.interrupt();
  EXPECT_EQ(r.exitCode, 0);
  const QByteArray log = run.log();
  EXPECT_TRUE(log.contains("Get Data: ABCD0 in original format")) << log.constData();
  EXPECT_TRUE(log.contains("Configuration read: 1 stream(s)")) << log.constData();
  EXPECT_FALSE(log.contains("pa@ss")) << "credentials must never be logged";
  // Base64 can be reversed without a key, so a logged Authorization header would give the account
  // away as much as its plain text.
  EXPECT_FALSE(log.contains(QByteArray("us:er:pa@ss").toBase64()));
}

// Accounts written percent-encoded in the entry reach the broadcaster as
// the bytes they encode: every %XX one byte, so a UTF-8 password is sent
// as UTF-8.
TEST(Retrieval, AccountBytesReachTheBroadcasterAsEncoded) {
  // UTF80 holds sequences of two, three and four bytes. UTF81 also encodes a colon and an at sign
  // inside the password, which must not be taken for separators. LAT10 holds the lone byte E9,
  // which is not valid UTF-8 and must neither be replaced nor become C3 A9.
  struct Case {
    const char* mount;
    const char* account;  // as written in the entry
    QByteArray bytes;     // "user:password" as the broadcaster must see it
  } cases[] = {
      {"UTF80", "p%C3%A9ter:%E2%82%ACuro%F0%9F%9B%B0", "p\xC3\xA9ter:\xE2\x82\xACuro\xF0\x9F\x9B\xB0"},
      {"UTF81", "%D0%B8%D0%B2%D0%B0%D0%BD:%E5%AF%86%3A%40", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD:\xE5\xAF\x86:@"},
      {"LAT10", "ren%E9:x", "ren\xE9:x"},
  };
  TestCaster caster([](const QByteArray&, int) {
    TestCaster::Reply r;
    r.head = "ICY 200 OK\r\n";
    r.body = "bytes";
    r.holdMs = 30000;
    return r;
  });
  QStringList entries;
  for (const Case& c : cases) entries << entry(caster.port(), c.mount, "ZERO", "no", c.account);
  LiveRun run;
  run.start(entries);
  ASSERT_TRUE(caster.waitForRequests(3, 15000)) << run.log().constData();
  for (const Case& c : cases) {
    QByteArray sent;
    for (const QByteArray& req : caster.requests()) {
      // The three streams connect in no fixed order, so a request is matched to its case by its
      // target, not by its position in the list.
      if (vyrtest::requestTarget(req) != "/" + QByteArray(c.mount)) continue;
      const int at = req.indexOf("\r\nAuthorization: Basic ");
      ASSERT_GE(at, 0) << req.constData();
      const int from = at + int(qstrlen("\r\nAuthorization: Basic "));
      // Takes the text from behind the header's name up to the end of that line, and decodes it
      // back to the bytes that were sent.
      sent = QByteArray::fromBase64(req.mid(from, req.indexOf("\r\n", from) - from));
    }
    // Hex keeps a failure message readable where the bytes are not printable, and it shows which
    // byte differs.
    EXPECT_EQ(sent.toHex(), c.bytes.toHex()) << c.mount;
  }
  EXPECT_EQ(run.interrupt().exitCode, 0);
}

TEST(Retrieval, ReconnectsWithAGrowingDelayAfterTheStreamEnds) {
  // The stream ends after its first bytes; afterwards the broadcaster
  // refuses, so the pauses between attempts grow.
  TestCaster caster([](const QByteArray&, int connection) {
    TestCaster::Reply r;
    // Connections count from 0. Number 0 gets ten bytes and is closed, 1 and 2 are refused, and 3
    // gets the same ten bytes and is held open, so that no fifth attempt disturbs the checks.
    r.head = connection == 0 || connection == 3 ? "ICY 200 OK\r\n" : "ERROR - try later\r\n";
    r.body = connection == 0 || connection == 3 ? "0123456789" : "";
    r.holdMs = connection == 3 ? 30000 : 0;
    return r;
  });
  LiveRun run;
  run.start({entry(caster.port(), "RECO0")});
  ASSERT_TRUE(caster.waitForRequests(4, 60000));
  const QList<qint64> t = caster.requestTimes();
  vyrtest::expectGrowingReconnectGaps(t);
  // The ten digits appear twice because the reconnected stream appends to the raw file of the day
  // instead of starting it anew.
  ASSERT_TRUE(waitFor([&] { return rawFile(run.home, QStringLiteral("RECO0")) == "01234567890123456789"; }, 5000));
  const auto r = run.interrupt();
  EXPECT_EQ(r.exitCode, 0);
  const QByteArray log = run.log();
  EXPECT_TRUE(log.contains("RECO0: Socket not connected, reconnecting")) << log.constData();
  // The two refusals are connections 1 and 2; the answers to 0 and 3 must not be logged as wrong.
  EXPECT_EQ(log.count("RECO0: Wrong Caster Response:\n          ERROR - try later"), 2) << log.constData();
}

TEST(Retrieval, AnswersThatAreNotAStream) {
  // Each case pairs an answer with the log text it must cause and says whether the program tries
  // again. A 401 answer ends the attempts, since the same account would be turned down again. The
  // escape byte in the second answer must reach the log as a question mark, so that an answer
  // cannot send control sequences to a terminal.
  struct Case {
    const char* answer;
    const char* logged;
    bool retries;
  } cases[] = {
      {"HTTP/1.0 401 Unauthorized\r\n\r\n",
       "AUTH0: Caster Response: HTTP/1.0 401 Unauthorized\n          Adjust User-ID and Password Register, "
       "see\n          http://register.example/",
       false},
      {"ERROR - Bad Mountpoint\x1b[31m\r\n", "AUTH0: Wrong Caster Response:\n          ERROR - Bad Mountpoint?[31m", true},
      // An unknown mountpoint: the source-table, whose first line passes for
      // a proxy's; the line after the first blank one is judged.
      {"SOURCETABLE 200 OK\r\nServer: x\r\n\r\nSTR;OTHER;x\r\nENDSOURCETABLE\r\n",
       "AUTH0: Wrong Caster Response:\n          STR;OTHER;x", true},
  };
  for (const Case& c : cases) {
    TestCaster caster([&](const QByteArray& req, int) {
      TestCaster::Reply r;
      // Requests for the mountpoint get the scripted answer and all others the source-table. The
      // registration address of the 401 message comes from there: the STR line of AUTH0 names the
      // network NETA, and the NET line of NETA holds the address.
      if (vyrtest::requestTarget(req).endsWith("/AUTH0")) {
        r.head = c.answer;
      } else {
        r.head =
            "SOURCETABLE 200 OK\r\n"
            "STR;AUTH0;Town;RTCM 3.0;;2;GPS;NETA;DEU;50.09;8.66;1;0;s;none;B;N;2400;\r\n"
            "NET;NETA;Agency;B;N;http://net.example/;http://info.example/;http://register.example/;none\r\n"
            "ENDSOURCETABLE\r\n";
      }
      return r;
    });
    LiveRun run;
    run.start({entry(caster.port(), "AUTH0")});
    ASSERT_TRUE(waitFor([&] { return run.log().contains(c.logged); }, 15000)) << run.log().constData();
    if (c.retries) {
      EXPECT_TRUE(caster.waitForRequests(2, 10000));
      EXPECT_TRUE(run.log().contains("AUTH0: initRun failed, reconnecting"));
    } else {
      QThread::msleep(2500);  // a retry would come after 1 s
      int streamRequests = 0;
      // The list also holds the request for the source-table, so just those for the mountpoint are
      // counted; each comparison adds 0 or 1.
      for (const QByteArray& req : caster.requests()) streamRequests += vyrtest::requestTarget(req).endsWith("/AUTH0");
      EXPECT_EQ(streamRequests, 1);
    }
    EXPECT_EQ(run.interrupt().exitCode, 0);
  }
}

TEST(Retrieval, SilentBroadcastersTimeOutAfterTwentySeconds) {
  // RESP0 gets no answer at all, DATA0 a good answer and a few bytes. Both connections are held
  // for 40 s, twice the limit, so it is the program's own timer that ends them and not a closed
  // connection.
  TestCaster caster([](const QByteArray& req, int) {
    TestCaster::Reply r;
    if (vyrtest::requestTarget(req) == "/DATA0") {
      r.head = "ICY 200 OK\r\n";
      r.body = "a few bytes";
    }
    r.holdMs = 40000;
    return r;
  });
  LiveRun run;
  run.start({entry(caster.port(), "RESP0"), entry(caster.port(), "DATA0")});
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(waitFor([&] { return run.log().contains("RESP0: Response Timeout"); }, 30000)) << run.log().constData();
  // The timer starts after the program does, so slightly less than 20 s may be measured; 19 s
  // allows for that.
  EXPECT_GE(t.elapsed(), 19000);
  // Both streams began at about the same time, so when RESP0 has run out DATA0 needs little more
  // time.
  ASSERT_TRUE(waitFor([&] { return run.log().contains("DATA0: Data Timeout, reconnecting"); }, 10000))
      << run.log().constData();
  EXPECT_TRUE(run.log().contains("RESP0: initRun failed, reconnecting"));
  EXPECT_EQ(run.interrupt().exitCode, 0);
}

TEST(Retrieval, ProxyCarriesTheBroadcasterRequest) {
  TestCaster proxy([](const QByteArray&, int) {
    TestCaster::Reply r;
    // The answer has two heads: the proxy's, closed by a blank line, and the broadcaster's own
    // line behind it. Neither may end up in the raw file.
    r.head = "HTTP/1.0 200 OK\r\nVia: test-proxy\r\n\r\nICY 200 OK\r\n";
    r.body = "through the proxy";
    r.holdMs = 30000;
    return r;
  });
  LiveRun run;
  // Names under .invalid do not resolve, so data can arrive only if the program leaves the
  // broadcaster's name to the proxy.
  run.start({QStringLiteral("//caster.invalid:2101/PRXY0 ZERO 50 8 no")},
            {{QStringLiteral("proxyHost"), QStringLiteral("127.0.0.1")}, {QStringLiteral("proxyPort"), proxy.port()}});
  ASSERT_TRUE(waitFor([&] { return rawFile(run.home, QStringLiteral("PRXY0")) == "through the proxy"; }, 10000));
  EXPECT_TRUE(proxy.requests().first().startsWith(
      "GET http://caster.invalid:2101/PRXY0 HTTP/1.0\r\nUser-Agent: NTRIP VYR/1.6\r\nHost: caster.invalid\r\n"));
  EXPECT_EQ(run.interrupt().exitCode, 0);
}

TEST(Retrieval, RepeatedMountpointsAreNumberedAndOneUrlIsOneStream) {
  // Makes one handler per broadcaster. The body joins the broadcaster's tag and the requested
  // target, so "b/ABCD0" in a file shows both where the stream came from and which mountpoint was
  // asked for.
  auto reply = [](const char* tag) {
    return [tag](const QByteArray& req, int) {
      TestCaster::Reply r;
      r.head = "ICY 200 OK\r\n";
      r.body = tag + vyrtest::requestTarget(req);
      r.holdMs = 30000;
      return r;
    };
  };
  TestCaster a(reply("a")), b(reply("b")), c(reply("c"));
  LiveRun run;
  // The third entry repeats the URL of the first. It uses up the number 2 but starts no stream, so
  // the fourth entry becomes ABCD3 and five entries give four streams. The number changes the
  // station ID alone; the request still names ABCD0.
  run.start({entry(a.port(), "ABCD0"), entry(b.port(), "ABCD0"), entry(a.port(), "ABCD0"), entry(c.port(), "ABCD0"),
             entry(c.port(), "OTHR0")});
  for (const char* id : {"ABCD0", "ABCD1", "ABCD3", "OTHR0"}) {
    EXPECT_TRUE(waitFor([&] { return !rawFile(run.home, QString::fromLatin1(id)).isEmpty(); }, 10000)) << id;
  }
  EXPECT_EQ(rawFile(run.home, QStringLiteral("ABCD0")), "a/ABCD0");
  EXPECT_EQ(rawFile(run.home, QStringLiteral("ABCD1")), "b/ABCD0");
  EXPECT_EQ(rawFile(run.home, QStringLiteral("ABCD3")), "c/ABCD0");
  EXPECT_TRUE(rawFile(run.home, QStringLiteral("ABCD2")).isEmpty());
  EXPECT_EQ(a.connections(), 1);
  EXPECT_TRUE(run.log().contains("Configuration read: 4 stream(s)")) << run.log().constData();
  EXPECT_EQ(run.interrupt().exitCode, 0);
}

TEST(Retrieval, StopDuringAReconnectPauseIsImmediate) {
  // Nobody listens: every attempt fails and the pauses grow.
  vyrtest::ClosedPort dead;
  ASSERT_GT(dead.port(), 0);
  LiveRun run;
  run.start({entry(dead.port(), "DEAD0")});
  ASSERT_TRUE(waitFor([&] { return run.log().contains("DEAD0: initRun failed, reconnecting"); }, 10000));
  QThread::msleep(4000);  // now inside a pause of several seconds
  QElapsedTimer t;
  t.start();
  const auto r = run.interrupt();
  EXPECT_EQ(r.exitCode, 0);
  // The limit is shorter than the pause the program is in, so a stop that waited for the pause to
  // end would fail here.
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_EQ(r.out, QByteArray("Program Interrupted by Ctrl-C\nvyrApp::slotQuit\n"));
}

TEST(Offline, PassThroughOfARecordedFile) {
  Home home;
  QDir(home.path()).mkpath(QStringLiteral("rnx"));
  QByteArray bytes;
  // Since 7 is odd, i * 7 runs through all 256 byte values in every 256 steps. Zero bytes, line
  // ends and control characters are thus all part of the 5000 bytes.
  for (int i = 0; i < 5000; ++i) bytes.append(static_cast<char>(i * 7));
  QFile in(home.path() + QStringLiteral("/wtzr1230.rtcm"));
  ASSERT_TRUE(in.open(QIODevice::WriteOnly));
  in.write(bytes);
  in.close();
  home.setSettings({{QStringLiteral("rnxPath"), home.path() + QStringLiteral("/rnx/")},
                    {QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")}});
  const auto r = home.run({"--file", in.fileName(), "--format", "ZERO", "--date", "2008-03-01", "--time", "12:00:00"});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, QByteArray("no more data\nvyrApp::slotQuit\n"));
  // The name is made of the first four characters of the input file, wtzr, and the date given with
  // --date as yyMMdd.
  EXPECT_EQ(home.readFile(QStringLiteral("rnx/wtzr_080301")), bytes);
  // Every line after the start line carries the command line's instant.
  const QList<QByteArray> lines = home.readFile(QStringLiteral("vyr.log")).trimmed().split('\n');
  // With fewer than two lines the loop below would check nothing and still pass.
  ASSERT_GE(lines.size(), 2);
  for (int i = 1; i < lines.size(); ++i) EXPECT_TRUE(lines[i].startsWith("08-03-01 12:00:00 ")) << lines[i].constData();
}

TEST(Offline, RefusesToRunWithoutRinexPathInputOrKnownFormat) {
  // Each case lacks one thing: the output path, the input file or a known format. The format error
  // alone comes with slotQuit's line on standard output; the other two leave that output empty.
  struct Case {
    bool rnxPath;
    bool input;
    const char* format;
    const char* err;
    const char* out;
  } cases[] = {
      {false, true, "ZERO", "no RINEX path specified\n", ""},
      {true, false, "ZERO", "cannot open input file ", ""},
      {true, true, "RTCM 3", "Uknown data format\n", "vyrApp::slotQuit\n"},
  };
  for (const Case& c : cases) {
    Home home;
    if (c.rnxPath) home.setSettings({{QStringLiteral("rnxPath"), home.path()}});
    const QString input = home.path() + (c.input ? QStringLiteral("/in.raw") : QStringLiteral("/missing.raw"));
    if (c.input) {
      QFile f(input);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("abc");
    }
    const auto r = home.run({"--file", input, "--format", c.format, "--date", "2008-03-01", "--time", "12:00:00"});
    ASSERT_TRUE(r.finished) << c.format;
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_TRUE(r.err.startsWith(c.err)) << r.err.constData();
    EXPECT_EQ(r.out, QByteArray(c.out)) << c.err;
  }
}

TEST(StationIds, RepeatedNamesAreNumberedWithoutClashes) {
  const QStringList mounts = {"//a:1/ABCD0 ZERO 0 0 no", "//b:1/ABCD0 ZERO 0 0 no", "//c:1/ABCD1 ZERO 0 0 no",
                              "//d:1/ABCD0 ZERO 0 0 no", "bad",                     "//e:1/ABCD0 ZERO 0 0 no",
                              "//f:1/X ZERO 0 0 no",     "//g:1/X ZERO 0 0 no"};
  // The second ABCD0 would be ABCD1, but the third entry has that name by right, so it becomes
  // ABCD2, and the later ones ABCD3 and ABCD4. The malformed entry keeps its place with an empty
  // ID, so that index i means the same entry in both lists. The number replaces the last
  // character, which turns the second X into "1".
  const char* expected[] = {"ABCD0", "ABCD2", "ABCD1", "ABCD3", "", "ABCD4", "X", "1"};
  const QList<QByteArray> ids = vyrGetThread::numberedStationIds(mounts);
  ASSERT_EQ(ids.size(), mounts.size());
  for (int i = 0; i < mounts.size(); ++i) EXPECT_EQ(ids[i], QByteArray(expected[i])) << i;
}

TEST(StationIds, FileNamesAreSingleSafeComponents) {
  // Slashes, control characters and a leading dot become underscores, while a later dot stays:
  // "../etc" gives "_._etc". Empty input gives "_", so the result can still serve as a name.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"ABCD0", "ABCD0"}, {"../etc", "_._etc"}, {"a/b", "a_b"}, {".hidden", "_hidden"},
               {"ctl\x01\x1b", "ctl__"}, {"", "_"}, {"WTZR00DEU0", "WTZR00DEU0"}};
  for (const auto& c : cases) EXPECT_EQ(safeFileComponent(QString::fromLatin1(c.in)), QString::fromLatin1(c.out));
}

TEST(Retrieval, RawFileOfTheDayIsAppendedAfterARestart) {
  TestCaster caster([](const QByteArray&, int connection) {
    TestCaster::Reply r;
    r.head = "ICY 200 OK\r\n";
    // The caster outlives both runs, so its connection count goes on: 0 is the first run and 1 the
    // restarted one.
    r.body = connection == 0 ? "first run;" : "second run;";
    r.holdMs = 30000;
    return r;
  });
  LiveRun first;
  first.start({entry(caster.port(), "KEEP0")});
  ASSERT_TRUE(waitFor([&] { return rawFile(first.home, QStringLiteral("KEEP0")) == "first run;"; }, 10000));
  EXPECT_EQ(first.interrupt().exitCode, 0);
  // Started through the home directly and not through LiveRun::start, which would write the
  // settings again; the same directory still holds the first run's raw file.
  first.process = first.home.start({QStringLiteral("-nw")});
  ASSERT_TRUE(
      waitFor([&] { return rawFile(first.home, QStringLiteral("KEEP0")) == "first run;second run;"; }, 10000));
  EXPECT_EQ(first.interrupt().exitCode, 0);
}

TEST(Retrieval, RawFileThatCannotBeWrittenIsLoggedOncePerStream) {
  const QByteArray payload = QByteArray("raw stream bytes;").repeated(300);
  // A name longer than any file system takes (255 bytes).
  const QByteArray longName = "LONG" + QByteArray(296, 'X');
  const struct {
    const char* what;
    const char* rnxPath;
    QStringList failing;  // station IDs with a log line
    const char* reason;
  } cases[] = {{"a mountpoint too long for a file name", "${HOME}/rnx", {QString::fromLatin1(longName)}, "File name too long"},
               {"a raw-file directory that does not exist", "${HOME}/missing",
                {QString::fromLatin1(longName), QStringLiteral("GOOD0")}, "No such file or directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A caster per case: its count of requests is this run's.
    TestCaster caster([&](const QByteArray&, int) {
      TestCaster::Reply r;
      r.head = "ICY 200 OK\r\n";
      r.body = payload;
      // The 5100 bytes come as 30 chunks, so a stream that cannot write its file meets the failure
      // many times and must still log one line.
      r.chunk = 170;
      r.chunkDelayMs = 10;
      r.holdMs = 30000;
      return r;
    });
    LiveRun run;
    run.start({entry(caster.port(), longName.constData()), entry(caster.port(), "GOOD0")},
              {{QStringLiteral("rnxPath"), QString::fromLatin1(c.rnxPath)}});
    const QString dir = QString::fromLatin1(c.rnxPath).replace(QStringLiteral("${HOME}"), run.home.path());
    // Both streams have come, every failure is logged and the other
    // stream's file is whole.
    ASSERT_TRUE(caster.waitForRequests(2, 10000));
    const bool goodFails = c.failing.contains(QStringLiteral("GOOD0"));
    ASSERT_TRUE(waitFor(
        [&] {
          // "At least" lets the wait end even when there are too many lines; the exact number is
          // checked after the program has stopped.
          return run.log().count("Cannot write") >= c.failing.size() &&
                 (goodFails || rawFile(run.home, QStringLiteral("GOOD0")).size() == payload.size());
        },
        20000))
        << run.log().constData();
    const auto r = run.interrupt();
    EXPECT_EQ(r.exitCode, 0);
    QStringList lines = vyrtest::logLines(run.log(), "Cannot write");
    QStringList expected;
    for (const QString& id : c.failing) {
      expected << id + QStringLiteral(": Cannot write raw file ") + dir + QLatin1Char('/') + id + QLatin1Char('_') +
                      QStringLiteral("%1: ") + QLatin1String(c.reason);
    }
    ASSERT_EQ(lines.size(), expected.size()) << lines.join('\n').toStdString();
    // The streams run side by side and may log in either order, so both lists are sorted before
    // they are compared.
    lines.sort();
    expected.sort();
    for (int i = 0; i < lines.size(); ++i) {
      // "%1" in the expected line stands for the 6-character date of the
      // file name, taken from the logged line itself (its value is not
      // checked here).
      const QString date = lines[i].mid(expected[i].indexOf(QStringLiteral("%1")), 6);
      EXPECT_EQ(lines[i], QString(expected[i]).replace(QStringLiteral("%1"), date));
    }
    // The other stream's file is whole.
    if (!c.failing.contains(QStringLiteral("GOOD0"))) {
      EXPECT_EQ(rawFile(run.home, QStringLiteral("GOOD0")), payload);
    }
  }
}

// A broadcaster nobody here wrote: str2str serving three mountpoints.
TEST(Retrieval, ThreeStreamsFromAnIndependentBroadcaster) {
  if (QStandardPaths::findExecutable(QStringLiteral("str2str")).isEmpty()) GTEST_SKIP() << "str2str not installed";
  VYR_REQUIRE_DATA(recording, "rtcm3/rtklib_testglo.rtcm3");
  QFile rec(recording);
  ASSERT_TRUE(rec.open(QIODevice::ReadOnly));
  const QByteArray bytes = rec.readAll();

  std::vector<std::unique_ptr<QProcess>> servers;
  std::vector<int> ports;
  for (int i = 0; i < 3; ++i) {
    const int port = vyrtest::freePort();
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // No input is named, so str2str reads its standard input, and what the test writes to the
    // process goes out as the stream.
    p->start(QStringLiteral("str2str"), {"-out", QStringLiteral("ntripc://:%1/STR%2").arg(port).arg(i)});
    ASSERT_TRUE(p->waitForStarted(5000));
    servers.push_back(std::move(p));
    ports.push_back(port);
  }
  QThread::msleep(500);
  LiveRun run;
  run.start({entry(ports[0], "STR0"), entry(ports[1], "STR1"), entry(ports[2], "STR2")});
  // Data starts to flow only when all three streams have been answered. A client that joined later
  // would miss the first bytes, and the comparison with the whole recording would fail.
  ASSERT_TRUE(waitFor([&] { return run.log().count("in original format") == 3; }, 15000)) << run.log().constData();
  QThread::msleep(500);
  // Paced, as a receiver would send it.
  for (int pos = 0; pos < bytes.size(); pos += 4096) {
    for (auto& s : servers) s->write(bytes.mid(pos, 4096));
    // No event loop runs in this loop, so the waiting call is what moves the buffered bytes into
    // the pipe.
    for (auto& s : servers) s->waitForBytesWritten(1000);
    QThread::msleep(20);
  }
  for (int i = 0; i < 3; ++i) {
    const QString id = QStringLiteral("STR%1").arg(i);
    EXPECT_TRUE(waitFor([&] { return rawFile(run.home, id).size() >= bytes.size(); }, 15000)) << i;
    EXPECT_EQ(rawFile(run.home, id), bytes) << i;
  }
  EXPECT_EQ(run.interrupt().exitCode, 0);
  for (auto& s : servers) {
    s->closeWriteChannel();
    s->terminate();
    s->waitForFinished(5000);
  }
}

TEST(Retrieval, StreamSetFollowsTheSettingsOnTheFly) {
  auto feeding = [](const char* tag) {
    return [tag](const QByteArray&, int) {
      TestCaster::Reply r;
      r.head = "ICY 200 OK\r\n";
      r.body = QByteArray(tag).repeated(20000);  // 200 s of data
      // Ten copies of the tag every 100 ms make 100 a second, so 20000 copies last longer than the
      // wait for the reread.
      r.chunk = static_cast<int>(strlen(tag)) * 10;
      r.chunkDelayMs = 100;
      return r;
    };
  };
  TestCaster a(feeding("a")), b(feeding("b")), c(feeding("c"));
  LiveRun run;
  run.start({entry(a.port(), "AAAA0"), entry(b.port(), "BBBB0")},
            {{QStringLiteral("onTheFlyInterval"), QStringLiteral("1 min")}});
  ASSERT_TRUE(waitFor([&] { return !rawFile(run.home, QStringLiteral("BBBB0")).isEmpty(); }, 10000));
  run.home.setSettings({{QStringLiteral("mountPoints"), QStringList{entry(b.port(), "BBBB0"), entry(c.port(), "CCCC0")}}});
  // The first reread comes at the start of the next minute, 30 s at the least.
  ASSERT_TRUE(waitFor([&] { return !rawFile(run.home, QStringLiteral("CCCC0")).isEmpty(); }, 100000))
      << run.log().constData();
  // Both lists hold two streams, so the same line appears once for the start and once for the
  // reread.
  EXPECT_EQ(run.log().count("Configuration read: 2 stream(s)"), 2);
  const int aSize = rawFile(run.home, QStringLiteral("AAAA0")).size();
  const int bSize = rawFile(run.home, QStringLiteral("BBBB0")).size();
  // In 1.5 s a running stream receives about 15 chunks, enough to tell a stopped stream from a
  // live one by file size.
  QThread::msleep(1500);
  EXPECT_EQ(rawFile(run.home, QStringLiteral("AAAA0")).size(), aSize) << "the removed stream still runs";
  EXPECT_GT(rawFile(run.home, QStringLiteral("BBBB0")).size(), bSize) << "the kept stream was disturbed";
  // One connection in all shows that the kept stream was not closed and opened again at the
  // reread.
  EXPECT_EQ(b.connections(), 1);
  EXPECT_EQ(run.interrupt().exitCode, 0);
}

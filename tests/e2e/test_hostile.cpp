// Hostile broadcasters beside a healthy stream: random bytes, truncated
// frames, a frame of the maximum length, an endless header line and early
// closes, for every format. The program keeps running, reconnects, and the
// healthy stream loses no epoch.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <QDir>

#include "testcaster.h"
#include "testsupport.h"

using vyrtest::Home;
using vyrtest::TestCaster;

namespace {

QByteArray random(int n, quint32 seed) {
  QRandomGenerator rng(seed);
  QByteArray b(n, '\0');
  for (char& c : b) c = static_cast<char>(rng.bounded(256));
  return b;
}

// A reply chosen by the mountpoint's name: MODE + format digit.
TestCaster::Reply hostile(const QByteArray& request, int connection) {
  const QByteArray target = vyrtest::requestTarget(request);
  TestCaster::Reply r;
  r.head = "ICY 200 OK\r\n";
  if (target.contains("RAND")) {
    r.body = random(40000, static_cast<quint32>(connection) + 1);
    r.chunk = 1000;
    r.chunkDelayMs = 5;
  } else if (target.contains("TRNC")) {
    // Frame starts whose lengths promise more than ever comes.
    for (int i = 0; i < 200; ++i) r.body += QByteArray("\xD3\x03\xFF", 3) + random(40, i);
    r.body += QByteArray("\xD3\x03", 2);
  } else if (target.contains("MAXF")) {
    // Frames of the maximum length, with and without a valid checksum.
    for (int i = 0; i < 20; ++i) r.body += QByteArray("\xD3\x03\xFF", 3) + random(1023 + 3, i);
  } else if (target.contains("ENDL")) {
    r.head = "HTTP/1.0 " + QByteArray(300000, 'A');  // an endless header line, then the close
  } else if (target.contains("SHUT")) {
    r.head.clear();
  }
  return r;
}

}  // namespace

TEST(HostileInput, EveryFormatSurvivesAndAHealthyStreamLosesNothing) {
  VYR_REQUIRE_DATA(recording, "rtcm3/rtklib_testglo.framed.rtcm3");
  QFile rec(recording);
  ASSERT_TRUE(rec.open(QIODevice::ReadOnly));
  const QByteArray stream = rec.readAll();

  TestCaster bad(hostile);
  std::atomic<bool> go{false};
  TestCaster good([&](const QByteArray& request, int) {
    TestCaster::Reply r;
    if (vyrtest::requestTarget(request) == "/") {  // the RINEX writer asks for the source-table
      r.head = "SOURCETABLE 200 OK\r\nENDSOURCETABLE\r\n";
      return r;
    }
    for (int i = 0; i < 1000 && !go; ++i) QThread::msleep(20);
    r.head = "ICY 200 OK\r\n";
    r.body = stream;
    r.chunk = 600;
    r.chunkDelayMs = 20;  // about five times the real rate, for a dozen seconds
    r.holdMs = 60000;
    return r;
  });
  QStringList mounts{QStringLiteral("//127.0.0.1:%1/GOOD0 RTCM_3.0 50 8 no").arg(good.port())};
  const char* formats[] = {"RTCM_2.3", "RTCM_3.0", "RTIGS", "ZERO"};
  for (const char* mode : {"RAND", "TRNC", "MAXF", "ENDL", "SHUT"}) {
    for (int f = 0; f < 4; ++f) {
      mounts << QStringLiteral("//127.0.0.1:%1/%2%3 %4 50 8 no").arg(bad.port()).arg(mode).arg(f).arg(formats[f]);
    }
  }
  Home home;
  QDir(home.path()).mkpath(QStringLiteral("rnx"));
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                    {QStringLiteral("outFile"), QStringLiteral("${HOME}/sync.txt")},
                    {QStringLiteral("waitTime"), 300},  // the healthy stream runs far faster than real time
                    {QStringLiteral("mountPoints"), mounts}});
  auto started = vyrtest::startWithClock(home, QStringLiteral("@2009-12-18 23:08:30"), {QStringLiteral("-nw")});
  if (!started) GTEST_SKIP() << "libfaketime not installed";
  QProcess& p = *started;
  ASSERT_EQ(p.state(), QProcess::Running);
  QThread::msleep(2000);
  go = true;
  QThread::msleep(20000);  // several reconnect rounds of every hostile stream
  EXPECT_EQ(p.state(), QProcess::Running) << "the program must survive hostile streams";
  const auto r = vyrtest::interrupt(p, 60000);
  EXPECT_TRUE(r.finished);
  EXPECT_FALSE(r.crashed);
  EXPECT_EQ(r.exitCode, 0) << r.err.left(3000).constData();

  const QByteArray log = home.readFile(QStringLiteral("vyr.log"));
  for (int f = 0; f < 4; ++f) {
    EXPECT_TRUE(log.contains(QStringLiteral("SHUT%1: Response Timeout").arg(f).toLatin1()) ||
                log.contains(QStringLiteral("SHUT%1: initRun failed, reconnecting").arg(f).toLatin1()))
        << f;
    EXPECT_TRUE(log.contains(QStringLiteral("RAND%1: Socket not connected, reconnecting").arg(f).toLatin1())) << f;
    EXPECT_TRUE(log.contains(QStringLiteral("ENDL%1: Wrong Caster Response:").arg(f).toLatin1())) << f;
  }
  // Every record of the healthy stream reached the synchronized file.
  const QByteArray ascii = home.readFile(QStringLiteral("sync.txt"));
  EXPECT_EQ(ascii.count("\nGOOD0 ") + (ascii.startsWith("GOOD0 ") ? 1 : 0), 3146) << ascii.left(3000).constData();
  // Logged texts carry no control characters from the streams.
  for (char c : log) {
    if (c == '\n' || c == '\r') continue;
    ASSERT_GE(static_cast<unsigned char>(c), 0x20);
    ASSERT_NE(c, '\x7f');
  }
}

namespace {

using vyrtest::rssKb;

}  // namespace

// Garbage for a minute on one stream of every format: memory stays flat.
TEST(HostileInput, MemoryStaysBoundedUnderGarbage) {
  auto garbage = [](const QByteArray&, int connection) {
    TestCaster::Reply r;
    r.head = "ICY 200 OK\r\n";
    r.body = random(8 * 1024 * 1024, static_cast<quint32>(connection) + 11);
    r.chunk = 4096;
    r.chunkDelayMs = 20;  // 200 kB/s for longer than the test
    return r;
  };
  TestCaster bad(garbage);
  QStringList mounts;
  int i = 0;
  for (const char* f : {"RTCM_2.3", "RTCM_3.0", "RTIGS", "ZERO"})
    mounts << QStringLiteral("//127.0.0.1:%1/JUNK%2 %3 50 8 no").arg(bad.port()).arg(i++).arg(f);
  Home home;
  QDir(home.path()).mkpath(QStringLiteral("rnx"));
  home.setSettings({{QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                    {QStringLiteral("obsRate"), QStringLiteral("1 Hz")},
                    {QStringLiteral("mountPoints"), mounts}});
  const auto started = home.start({QStringLiteral("-nw")}, home.smallQuarantine());
  QProcess& p = *started;
  ASSERT_EQ(p.state(), QProcess::Running);
  QThread::msleep(20000);
  const long early = rssKb(p.processId());
  QThread::msleep(40000);
  const long late = rssKb(p.processId());
  EXPECT_EQ(vyrtest::interrupt(p, 60000).exitCode, 0);
  ASSERT_GT(early, 0);
  std::printf("RSS after 20 s: %ld kB, after 60 s: %ld kB\n", early, late);
  EXPECT_LT(late - early, 20 * 1024) << "memory grows under garbage: " << early << " -> " << late << " kB";
}

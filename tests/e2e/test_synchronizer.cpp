// Several real streams through the real binary into the synchronized file
// and both binary ports, with clients that check the framing byte by byte.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "../sim/simtest.h"
#include "portclient.h"
#include "testcaster.h"
#include "testsupport.h"

using vyrtest::Home;
using vyrtest::TestCaster;

namespace {


long long secondOf(const char* record) {
  return vyrtest::imageInt(record + 36) * 604800LL + static_cast<long long>(std::floor(vyrtest::imageDouble(record + 40) + 0.5));
}

}  // namespace

TEST(SynchronizerLive, ThreeStreamsIntoFileAndPorts) {
  VYR_REQUIRE_DATA(recording, "rtcm3/rtklib_testglo.framed.rtcm3");
  QFile rec(recording);
  ASSERT_TRUE(rec.open(QIODevice::ReadOnly));
  const QByteArray stream = rec.readAll();
  std::atomic<bool> go{false};
  TestCaster caster([&](const QByteArray&, int) {
    for (int i = 0; i < 500 && !go; ++i) QThread::msleep(20);
    TestCaster::Reply r;
    r.head = "ICY 200 OK\r\n";
    r.body = stream;
    r.chunk = 1500;
    r.chunkDelayMs = 20;
    r.holdMs = 60000;
    return r;
  });
  const int syncPort = vyrtest::freePort(), unsyncPort = vyrtest::freePort();
  Home home;
  QStringList mounts;
  for (const char* m : {"AAAA0", "BBBB0", "CCCC0"})
    mounts << QStringLiteral("//127.0.0.1:%1/%2 RTCM_3.0 50 8 no").arg(caster.port()).arg(m);
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("outFile"), QStringLiteral("${HOME}/sync.txt")},
                    {QStringLiteral("outPort"), syncPort},
                    {QStringLiteral("outUPort"), unsyncPort},
                    // Longer than the recording: the streams run at ten times the real rate
                    // and may lag each other under load; the quit releases everything.
                    {QStringLiteral("waitTime"), 300},
                    {QStringLiteral("mountPoints"), mounts}});
  auto started = vyrtest::startWithClock(home, QStringLiteral("@2009-12-18 23:08:30"), {QStringLiteral("-nw")});
  if (!started) GTEST_SKIP() << "libfaketime not installed";
  QProcess& p = *started;
  ASSERT_EQ(p.state(), QProcess::Running);
  vyrtest::PortClient sync(syncPort, false, 100), unsync(unsyncPort, false, 100);
  ASSERT_TRUE(sync.connected && unsync.connected);
  QThread::msleep(500);
  go = true;

  // 3146 records per stream in this recording.
  const int perStream = 3146;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 30000 && unsync.received().size() < 3 * perStream * 142) QThread::msleep(50);
  // The quit releases what is still buffered, then closes the ports.
  EXPECT_EQ(vyrtest::interrupt(p).exitCode, 0);
  for (int i = 0; i < 100 && !sync.ended; ++i) QThread::msleep(20);
  const QByteArray s = sync.received(), u = unsync.received();

  ASSERT_EQ(u.size(), 3 * perStream * 142);
  for (int i = 0; i < u.size(); i += 142) ASSERT_EQ(u.mid(i, 6), "BEGOBS") << i;

  // BEGEPOCH, k records of one second, ENDEPOCH; seconds increase.
  int records = 0, pos = 0;
  long long last = -1;
  QMap<QByteArray, int> perStation;
  while (pos < s.size()) {
    ASSERT_EQ(s.mid(pos, 8), "BEGEPOCH") << pos;
    pos += 8;
    long long second = -1;
    while (s.mid(pos, 8) != "ENDEPOCH") {
      ASSERT_LE(pos + 136, s.size());
      const long long sec = secondOf(s.constData() + pos);
      if (second < 0) second = sec;
      ASSERT_EQ(sec, second);
      perStation[QByteArray(s.constData() + pos + 4)] += 1;
      ++records;
      pos += 136;
    }
    ASSERT_GT(second, last);
    last = second;
    pos += 8;
  }
  EXPECT_EQ(records, 3 * perStream);
  EXPECT_EQ(perStation.value("AAAA0"), perStream);
  EXPECT_EQ(perStation.value("CCCC0"), perStream);

  const QByteArray ascii = home.readFile(QStringLiteral("sync.txt"));
  EXPECT_EQ(ascii.count('\n') - ascii.count("BEGEPOCH\n") - ascii.count("ENDEPOCH\n"), 3 * perStream);
  EXPECT_EQ(ascii.count("BEGEPOCH\n"), s.count("BEGEPOCH"));
}

// Clients of both observation ports that read about 8 kB/s while many fast
// simulated streams make far more: each is dropped with a log line once its
// data pile past the bound, memory stays where it was, and the clients that
// keep up lose no second and no record.
TEST(SynchronizerLive, SlowPortClientsAreDroppedAndTheOthersMissNothing) {
  const int stations = 16;
  simtest::Sim sim;
  // Four simulated seconds a second: the streams run ahead of the clock by
  // far less than what retrieval accepts over the length of the test.
  ASSERT_TRUE(sim.start({"--duration", "1200", "--speed", "4"}, stations)) << sim.out.constData();
  QStringList mounts;
  for (int i = 0; i < stations; ++i) mounts << sim.entry(i);
  const int syncPort = vyrtest::freePort(), unsyncPort = vyrtest::freePort();
  Home home;
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("outPort"), syncPort},
                    {QStringLiteral("outUPort"), unsyncPort},
                    {QStringLiteral("waitTime"), 8},
                    {QStringLiteral("mountPoints"), mounts}});
  const auto started = home.start({QStringLiteral("-nw")}, home.smallQuarantine());
  QProcess& p = *started;
  ASSERT_EQ(p.state(), QProcess::Running);
  vyrtest::PortClient sync(syncPort, false, 100), unsync(unsyncPort, false, 100);
  ASSERT_TRUE(sync.connected && unsync.connected);
  const auto log = [&] { return home.readFile(QStringLiteral("vyr.log")); };
  ASSERT_TRUE(vyrtest::waitFor([&] { return sync.received().size() > 200000; }, 30000)) << log().constData();
  QThread::msleep(1000);
  const long before = vyrtest::rssKb(p.processId());

  const int slowPerPort = 2;
  // About 8 kB/s each, behind a small receive buffer of its own; ended
  // tells that the program closed it.
  const int slowBytesPerSecond = 8000, slowReceiveBuffer = 4096;
  std::vector<std::unique_ptr<vyrtest::PortClient>> slow;
  for (int i = 0; i < slowPerPort; ++i) {
    for (const int port : {syncPort, unsyncPort})
      slow.push_back(std::make_unique<vyrtest::PortClient>(port, false, 1, slowBytesPerSecond, slowReceiveBuffer));
  }
  for (const auto& c : slow) ASSERT_TRUE(c->connected);
  QElapsedTimer t;
  t.start();
  const bool allDropped = vyrtest::waitFor(
      [&] {
        for (const auto& c : slow)
          if (!c->ended) return false;
        return true;
      },
      40000);
  const qint64 dropMs = t.elapsed();
  QThread::msleep(2000);
  const long after = vyrtest::rssKb(p.processId());
  const qsizetype syncAtEnd = sync.received().size();
  EXPECT_TRUE(vyrtest::waitFor([&] { return sync.received().size() > syncAtEnd; }, 10000))
      << "the synchronized client starved";
  vyrtest::RunResult r = vyrtest::interrupt(p);
  EXPECT_EQ(r.exitCode, 0);
  std::printf("RSS before the slow clients: %ld kB, after: %ld kB; dropped after %lld ms; %lld bytes to the client\n",
              before, after, dropMs, static_cast<long long>(syncAtEnd));

  EXPECT_TRUE(allDropped) << "slow clients were kept";
  const QByteArray text = log();
  EXPECT_EQ(text.count("vyrCaster: sync port client dropped, it does not take its data"), slowPerPort) << text.constData();
  EXPECT_EQ(text.count("vyrCaster: usync port client dropped, it does not take its data"), slowPerPort);
  ASSERT_GT(before, 0);
  EXPECT_LT(after - before, 8 * 1024) << "memory grew: " << before << " -> " << after << " kB";

  // The clients that keep up: whole epochs of consecutive seconds, whole
  // records.
  vyrtest::waitFor([&] { return sync.ended && unsync.ended; }, 2000);
  const QByteArray s = sync.received(), u = unsync.received();
  int pos = 0;
  long long last = -1;
  while (pos < s.size()) {
    ASSERT_EQ(s.mid(pos, 8), "BEGEPOCH") << pos;
    pos += 8;
    ASSERT_LE(pos + 136, s.size());
    const long long second = secondOf(s.constData() + pos);
    if (last >= 0) {
      ASSERT_EQ(second, last + 1) << "a second is missing";
    }
    last = second;
    while (s.mid(pos, 8) != "ENDEPOCH") {
      ASSERT_LE(pos + 136, s.size());
      ASSERT_EQ(secondOf(s.constData() + pos), second);
      pos += 136;
    }
    pos += 8;
  }
  EXPECT_EQ(u.size() % 142, 0);
  for (int i = 0; i < u.size(); i += 142) ASSERT_EQ(u.mid(i, 6), "BEGOBS") << i;
}

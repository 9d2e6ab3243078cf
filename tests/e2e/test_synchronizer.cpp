// Several real streams through the real binary into the synchronized file
// and both binary ports, with clients that check the framing byte by byte.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <cmath>
#include <cstring>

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

// The source-table download with an overall deadline and a stop flag, as
// the mountpoint dialog runs it, against scripted broadcasters on 127.0.0.1.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <thread>

#include "testcaster.h"
#include "testsupport.h"
#include "vyrntrip.h"
#include "vyrsourcetable.h"

using vyrtest::TestCaster;

namespace {

const QString host = QStringLiteral("127.0.0.1");

// "SOURCETABLE 200 OK", then one record every 20 ms for a long while.
TestCaster::Reply trickle(const QByteArray&, int) {
  TestCaster::Reply r;
  r.head = "SOURCETABLE 200 OK\r\n";
  const QByteArray record = "STR;SLOW;Slow;RTCM 3.0;;2;GPS;NET;DEU;50.00;8.00;0;0;gen;none;N;N;1;x\r\n";
  r.body = record.repeated(1500);
  r.chunk = record.size();
  r.chunkDelayMs = 20;
  return r;
}

}  // namespace

TEST(SourceTableDeadline, TricklingBroadcasterIsCutOffAndNotCached) {
  TestCaster complete([](const QByteArray&, int) {
    TestCaster::Reply r;
    r.head = "SOURCETABLE 200 OK\r\nSTR;FAST;x\r\nENDSOURCETABLE\r\n";
    return r;
  });
  QStringList lines;
  ASSERT_EQ(vyrSourceTable::getFullTable(host, complete.port(), lines, true), 0);
  ASSERT_EQ(lines.size(), 3);

  TestCaster caster(trickle);
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(vyrSourceTable::getFullTable(host, caster.port(), lines, true, 800), -1);
  EXPECT_LT(t.elapsed(), 3000);
  EXPECT_GE(t.elapsed(), 700);
  EXPECT_TRUE(lines.isEmpty());
  // The cut table did not replace the host's cached one.
  EXPECT_EQ(vyrSourceTable::getFullTable(host, caster.port(), lines, false), 0);
  EXPECT_EQ(lines.size(), 3);
  EXPECT_EQ(caster.connections(), 1);
}

TEST(SourceTableDeadline, StopEndsTheDownloadSoon) {
  TestCaster caster(trickle);
  std::atomic<bool> stop{false};
  QStringList lines;
  int result = 0;
  QElapsedTimer t;
  t.start();
  std::thread download([&]() { result = vyrSourceTable::getFullTable(host, caster.port(), lines, true, 0, &stop); });
  ASSERT_TRUE(caster.waitForRequests(1, 5000));
  stop = true;
  download.join();
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(lines.isEmpty());
  EXPECT_LT(t.elapsed(), 1500);
}

// Another download holds the client's lock (a retrieval thread's, without
// deadline): the bounded call gives up at its deadline instead of waiting.
TEST(SourceTableDeadline, DeadlineCoversTheWaitForTheLock) {
  TestCaster silent([](const QByteArray&, int) {
    TestCaster::Reply r;
    r.head = "SOURCETABLE 200 OK\r\n";
    r.holdMs = 2500;
    return r;
  });
  QStringList held;
  std::thread holder([&]() { vyrSourceTable::getFullTable(host, silent.port(), held, true); });
  ASSERT_TRUE(silent.waitForRequests(1, 5000));
  TestCaster other([](const QByteArray&, int) { return TestCaster::Reply{"SOURCETABLE 200 OK\r\n", "", 0, 0, 0}; });
  QStringList lines;
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(vyrSourceTable::getFullTable(host, other.port(), lines, true, 500), -1);
  EXPECT_LT(t.elapsed(), 1500);
  EXPECT_EQ(other.connections(), 0);
  holder.join();
  EXPECT_EQ(held.size(), 1);  // the unbounded download ran as before
}

// A table beyond the size cap is no table for a bounded caller; the
// unbounded callers keep what was read up to the cap, as before.
TEST(SourceTableDeadline, TableBeyondTheCapFails) {
  const QByteArray record = "STR;" + QByteArray(1000, 'B') + "\r\n";
  TestCaster huge([&record](const QByteArray&, int) {
    TestCaster::Reply r;
    r.head = "SOURCETABLE 200 OK\r\n";
    r.body = record.repeated(int(vyrNtrip::maxSourceTableBytes / record.size()) + 100) + "ENDSOURCETABLE\r\n";
    return r;
  });
  QStringList lines;
  EXPECT_EQ(vyrSourceTable::getFullTable(host, huge.port(), lines, true, 60000), -1);
  EXPECT_TRUE(lines.isEmpty());
  EXPECT_EQ(vyrSourceTable::getFullTable(host, huge.port(), lines, true), 0);
  EXPECT_FALSE(lines.isEmpty());
  EXPECT_FALSE(lines.last().startsWith(QLatin1String("ENDSOURCETABLE")));
}

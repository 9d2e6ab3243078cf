// The source-table download with an overall deadline and a stop flag, as
// the mountpoint dialog runs it, against scripted broadcasters on 127.0.0.1.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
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

// A whole table of one record at once.
TestCaster::Reply completeTable(const QByteArray&, int) {
  TestCaster::Reply r;
  r.head = "SOURCETABLE 200 OK\r\nSTR;FAST;x\r\nENDSOURCETABLE\r\n";
  return r;
}

// The kept tables are process-wide and keyed by host, and every case here
// asks the same hosts: each case starts with none kept, whatever ran before.
class SourceTableDeadline : public ::testing::Test {
 protected:
  void SetUp() override { vyrSourceTable::clearCache(); }
};
using SourceTableCache = SourceTableDeadline;

}  // namespace

TEST_F(SourceTableDeadline, TricklingBroadcasterIsCutOffAndNotCached) {
  TestCaster complete(completeTable);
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

TEST_F(SourceTableDeadline, StopEndsTheDownloadSoon) {
  TestCaster caster(trickle);
  std::atomic<bool> stop{false};
  QStringList lines;
  int result = 0;
  std::thread download([&]() { result = vyrSourceTable::getFullTable(host, caster.port(), lines, true, 0, &stop); });
  ASSERT_TRUE(caster.waitForRequests(1, 5000));
  // Timed from the stop on: starting the thread and connecting are not the
  // stop's delay.
  QElapsedTimer t;
  t.start();
  stop = true;
  download.join();
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(lines.isEmpty());
  EXPECT_LT(t.elapsed(), 1500);
}

// Another download of the same broadcaster runs (a retrieval thread's,
// without deadline of its own): the bounded call gives up at its deadline
// instead of waiting for it.
TEST_F(SourceTableDeadline, DeadlineCoversTheWaitForAnotherDownload) {
  TestCaster silent([](const QByteArray&, int) {
    TestCaster::Reply r;
    r.head = "SOURCETABLE 200 OK\r\n";
    r.holdMs = 2500;
    return r;
  });
  QStringList held;
  std::thread holder([&]() { vyrSourceTable::getFullTable(host, silent.port(), held, true); });
  ASSERT_TRUE(silent.waitForRequests(1, 5000));
  QStringList lines;
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(vyrSourceTable::getFullTable(host, silent.port(), lines, true, 500), -1);
  EXPECT_LT(t.elapsed(), 1500);
  EXPECT_EQ(silent.connections(), 1);
  holder.join();
  EXPECT_EQ(held.size(), 1);  // the download without deadline ran as before
}

// A broadcaster that never ends its table holds up nobody else: another
// broadcaster's download (here on the same host) runs meanwhile, and so do
// cached reads of any host.
TEST_F(SourceTableDeadline, OtherBroadcastersDoNotWait) {
  TestCaster complete(completeTable);
  QStringList lines;
  ASSERT_EQ(vyrSourceTable::getFullTable(QStringLiteral("localhost"), complete.port(), lines, true), 0);
  TestCaster slow(trickle);
  std::atomic<bool> stop{false};
  std::thread download([&]() {
    QStringList l;
    vyrSourceTable::getFullTable(host, slow.port(), l, true, 0, &stop);
  });
  ASSERT_TRUE(slow.waitForRequests(1, 5000));
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(vyrSourceTable::getFullTable(QStringLiteral("localhost"), complete.port(), lines, false), 0);
  EXPECT_EQ(lines.size(), 3);
  EXPECT_EQ(vyrSourceTable::getFullTable(host, complete.port(), lines, true), 0);
  EXPECT_EQ(lines.size(), 3);
  EXPECT_LT(t.elapsed(), 2000);
  stop = true;
  download.join();
}

// Callers that come while a broadcaster's table is being downloaded share
// that download: one connection, the same table for all.
TEST_F(SourceTableDeadline, CallersDuringADownloadShareIt) {
  TestCaster late([](const QByteArray&, int) {
    QThread::msleep(600);
    TestCaster::Reply r;
    r.head = "SOURCETABLE 200 OK\r\nSTR;LATE;x\r\nENDSOURCETABLE\r\n";
    return r;
  });
  QStringList a, b, c;
  int ra = -1, rb = -1, rc = -1;
  std::thread first([&]() { ra = vyrSourceTable::getFullTable(host, late.port(), a, true); });
  ASSERT_TRUE(late.waitForRequests(1, 5000));
  std::thread second([&]() { rb = vyrSourceTable::getFullTable(host, late.port(), b, true, 5000); });
  rc = vyrSourceTable::getFullTable(host, late.port(), c, false);
  first.join();
  second.join();
  EXPECT_EQ(late.connections(), 1);
  EXPECT_EQ(ra, 0);
  EXPECT_EQ(rb, 0);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(a.size(), 3);
  EXPECT_EQ(b, a);
  EXPECT_EQ(c, a);
}

// The cache is bounded as a whole: a table too large for it is handed over
// but not kept, and new tables push out the oldest.
TEST_F(SourceTableCache, LargeTablesAreNotKeptAndTheWholeIsBounded) {
  auto tableOf = [](qint64 bytes) {
    const QByteArray record = "STR;" + QByteArray(1000, 'C') + "\r\n";
    return "SOURCETABLE 200 OK\r\n" + record.repeated(int(bytes / record.size())) + "ENDSOURCETABLE\r\n";
  };
  const QByteArray big = tableOf(vyrSourceTable::maxCachedEntryBytes + 100000);
  const QByteArray part = tableOf(vyrSourceTable::maxCachedBytes * 4 / 10);
  TestCaster caster([&](const QByteArray&, int connection) {
    TestCaster::Reply r;
    r.head = connection == 0 ? big : part;
    return r;
  });
  QStringList lines;
  ASSERT_EQ(vyrSourceTable::getFullTable(host, caster.port(), lines, true), 0);
  EXPECT_TRUE(lines.last().startsWith(QLatin1String("ENDSOURCETABLE")));
  EXPECT_EQ(vyrSourceTable::cachedBytes(), 0);

  // Three host names of this machine, each with a table of 40 % of the whole.
  const QString names[] = {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("127.1")};
  for (const QString& name : names) {
    ASSERT_EQ(vyrSourceTable::getFullTable(name, caster.port(), lines, true), 0) << name.toStdString();
    EXPECT_LE(vyrSourceTable::cachedBytes(), vyrSourceTable::maxCachedBytes);
  }
  const int downloads = caster.connections();
  // The newest two are kept, the oldest had to go.
  EXPECT_EQ(vyrSourceTable::getFullTable(names[2], caster.port(), lines, false), 0);
  EXPECT_EQ(vyrSourceTable::getFullTable(names[1], caster.port(), lines, false), 0);
  EXPECT_EQ(caster.connections(), downloads);
  EXPECT_EQ(vyrSourceTable::getFullTable(names[0], caster.port(), lines, false), 0);
  EXPECT_EQ(caster.connections(), downloads + 1);
}

// A table beyond the size cap is no table for a bounded caller; the
// unbounded callers keep what was read up to the cap, as before.
TEST_F(SourceTableDeadline, TableBeyondTheCapFails) {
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

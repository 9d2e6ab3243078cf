// The synchronizer driven through its slot: the release rule, the ASCII
// lines, sampling, and real TCP clients on both observation ports.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <vector>

#include "portclient.h"
#include "testsupport.h"
#include "vyrapp.h"
#include "testcaster.h"
#include "vyrcaster.h"
#include "vyrsettings.h"

namespace {

using vyrtest::freePort;

void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
}

// A hand-over of one observation.
t_obsList observation(int sat, int week, double sec, double c1 = 0.0, char sys = 'G') {
  t_obsInternal o;
  o.satSys = sys;
  o.satNum = sat;
  o.GPSWeek = week;
  o.GPSWeeks = sec;
  o.C1 = c1;
  return t_obsList{o};
}

class CasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyrSettings::setIdentity();
    vyrSettings s;
    s.clear();
    s.setValue(QStringLiteral("waitTime"), 5);
    s.setValue(QStringLiteral("outFile"), dir.path() + QStringLiteral("/sync.txt"));
    app = std::make_unique<vyrApp>(false);
    QObject::connect(app.get(), &vyrApp::newMessage, [this](QByteArray m) { log << m; });
  }
  void TearDown() override {
    app.reset();
    vyrSettings s;
    s.clear();
  }
  void set(const char* key, const QVariant& v) {
    vyrSettings s;
    s.setValue(QString::fromLatin1(key), v);
  }
  QByteArray ascii() {
    QFile f(dir.path() + QStringLiteral("/sync.txt"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }
  QTemporaryDir dir;
  std::unique_ptr<vyrApp> app;
  QList<QByteArray> log;
};

}  // namespace

TEST_F(CasterTest, ReleasesWholeSecondsAfterTheWaitTimeAndDropsLateOnes) {
  vyrCaster caster(dir.path() + QStringLiteral("/sync.txt"), 0);
  const int w = 1460;
  const t_obsList late = observation(3, w, 101.0);
  caster.newObs("ABCD0", true, observation(1, w, 100.0));
  caster.newObs("ABCD0", true, observation(2, w, 101.0));
  EXPECT_EQ(ascii(), QByteArray());
  caster.newObs("ABCD0", true, observation(4, w, 106.0));
  QByteArray out = ascii();
  EXPECT_EQ(out.count("BEGEPOCH\n"), 2);
  EXPECT_TRUE(out.contains("ABCD0 G01 1460    100.0000000"));
  EXPECT_TRUE(out.contains("ABCD0 G02 1460    101.0000000"));
  EXPECT_FALSE(out.contains("G04"));

  caster.newObs("ABCD0", true, late);
  ASSERT_FALSE(log.isEmpty());
  EXPECT_EQ(log.last(), QByteArray("Station ABCD0: old epoch 101 thrown away"));
  caster.newObs("ABCD0", true, observation(5, w, 102.0));  // still ahead: buffered
  EXPECT_FALSE(ascii().contains("G05"));
}

TEST_F(CasterTest, AsciiLineColumnsAndNewestFirst) {
  {
    vyrCaster caster(dir.path() + QStringLiteral("/sync.txt"), 0);
    caster.newObs("ABCD0", true, observation(5, 1460, 100.5, 20.25));
    t_obsList r = observation(12, 1460, 100.6, 21000000.123);
    r[0].satSys = 'R';
    r[0].L1 = -1234.5;
    r[0].SNR1 = 7;
    r[0].SNR2 = 12;
    caster.newObs("A_STATION_NAME_LONGER_THAN_20", false, r);
    caster.newObs("ABCD0", true, observation(1, 1460, 200.0));
  }
  const QByteArray expected =
      "BEGEPOCH\n"
      "A_STATION_NAME_LONGE R12 1460    100.6000000   21000000.123          0.000          0.000          0.000      -1234.500          0.000          0.000          0.000 7 12\n"
      "ABCD0 G05 1460    100.5000000         20.250          0.000          0.000          0.000          0.000          0.000          0.000          0.000 0 0\n"
      "ENDEPOCH\n";
  // The quit releases what is buffered, so second 200 follows.
  EXPECT_TRUE(ascii().startsWith(expected)) << ascii().constData();
  EXPECT_TRUE(ascii().endsWith("BEGEPOCH\nABCD0 G01 1460    200.0000000          0.000          0.000          0.000          0.000          0.000          0.000          0.000          0.000 0 0\nENDEPOCH\n")) << ascii().constData();
}

TEST_F(CasterTest, SamplingKeepsOnlyMultiplesAndWaitTimeHasAMinimumOfOne) {
  set("binSampl", 10);
  set("waitTime", 0);
  vyrCaster caster(dir.path() + QStringLiteral("/sync.txt"), 0);
  caster.slotReadMountPoints();  // the list is empty; reads sampling and wait
  const long long week = 1460;
  for (int s = 100; s <= 125; ++s) caster.newObs("S", true, observation(1, static_cast<int>(week), s));
  // Wait 1: everything up to 124 is out; of those only 100, 110 and 120 are kept.
  const QByteArray out = ascii();
  EXPECT_EQ(out.count("BEGEPOCH"), 3) << out.constData();
  const long long key110 = week * 604800 + 110;
  EXPECT_EQ(key110 % 10, 0);
  EXPECT_TRUE(out.contains("   100.0000000") && out.contains("   110.0000000") && out.contains("   120.0000000"))
      << out.constData();
}

TEST_F(CasterTest, PortFramingAndClientsThatFail) {
  const int syncPort = freePort(), unsyncPort = freePort();
  set("outUPort", unsyncPort);
  vyrCaster caster(QString(), syncPort);
  vyrtest::PortClient good(syncPort), unsync(unsyncPort), closing(syncPort), stalled(syncPort, true);
  ASSERT_TRUE(good.connected && unsync.connected && closing.connected && stalled.connected);
  pump(300);
  closing.closeNow();
  pump(100);

  // Seconds 100 (three observations) and 101 (one) are released by 106.
  caster.newObs("ABCD0", true, observation(1, 1460, 100.0));
  caster.newObs("ABCD0", false, observation(2, 1460, 100.0));
  caster.newObs("EFGH0", true, observation(3, 1460, 100.0));
  caster.newObs("ABCD0", true, observation(4, 1460, 101.0));
  caster.newObs("ABCD0", true, observation(5, 1460, 106.0));
  // A stalled client does not hold the others up.
  for (int s = 107; s < 400; ++s) caster.newObs("ABCD0", true, observation(6, 1460, s));
  pump(500);

  const QByteArray sync = good.received();
  ASSERT_GE(sync.size(), 424 + 152);
  EXPECT_EQ(sync.left(8), "BEGEPOCH");
  EXPECT_EQ(sync.mid(8 + 3 * 136, 8), "ENDEPOCH");
  // Newest first, with the station ID set in the record.
  EXPECT_EQ(sync.at(8 + 28), 3);
  EXPECT_EQ(QByteArray(sync.constData() + 8 + 4), "EFGH0");
  EXPECT_EQ(sync.at(8 + 2 * 136 + 28), 1);
  EXPECT_EQ(sync.mid(424, 8), "BEGEPOCH");
  EXPECT_EQ(sync.mid(424 + 8 + 136, 8), "ENDEPOCH");
  // Then seconds 106 to 394, one observation each (102 to 105 hold none).
  EXPECT_EQ(sync.size(), 424 + 152 + (394 - 106 + 1) * 152);

  const QByteArray us = unsync.received();
  EXPECT_EQ(us.size(), (5 + 293) * 142);
  EXPECT_EQ(us.left(6), "BEGOBS");
  EXPECT_EQ(QByteArray(us.constData() + 6 + 4), "ABCD0");
}

// Clients of both ports that never read: once the system's buffers for them
// are full, a release still costs no wait for them, however many they are;
// past the pending bound each is dropped with a log line, and a client that
// reads gets every byte.
TEST_F(CasterTest, ClientsThatDoNotReadCostNoWaitAndAreDroppedPastTheBound) {
  const int syncPort = freePort(), unsyncPort = freePort();
  set("outUPort", unsyncPort);
  set("waitTime", 1);
  vyrCaster caster(QString(), syncPort);
  caster.slotReadMountPoints();  // the list is empty; reads the wait
  const int stalledPerPort = 16;
  std::vector<std::unique_ptr<vyrtest::PortClient>> stalled;
  for (int i = 0; i < stalledPerPort; ++i) {
    stalled.push_back(std::make_unique<vyrtest::PortClient>(syncPort, true));
    stalled.push_back(std::make_unique<vyrtest::PortClient>(unsyncPort, true));
  }
  vyrtest::PortClient good(syncPort), goodUnsync(unsyncPort);
  for (const auto& c : stalled) ASSERT_TRUE(c->connected);
  ASSERT_TRUE(good.connected && goodUnsync.connected);
  pump(300);

  const auto dropped = [&](const char* port) {
    int n = 0;
    for (const QByteArray& m : log) n += m == QByteArray("vyrCaster: ") + port + " port client dropped, it does not take its data";
    return n;
  };
  // One second of 24 observations per call: 3280 bytes to each synchronized
  // client and 3408 to each unsynchronized one.
  const int perSecond = 24;
  t_obsList second;
  for (int sat = 1; sat <= perSecond; ++sat) second += observation(sat, 1460, 0.0);
  // What the clients that read have been sent after `calls` calls: every
  // second but the last to the synchronized one, all to the other.
  int calls = 0;
  const auto syncSent = [&] { return qsizetype(std::max(calls - 1, 0)) * (16 + perSecond * 136); };
  const auto unsyncSent = [&] { return qsizetype(calls) * perSecond * 142; };
  const auto readersCaughtUp = [&] {
    return good.received().size() >= syncSent() && goodUnsync.received().size() >= unsyncSent();
  };
  QElapsedTimer run;
  run.start();
  qint64 waited = 0;  // for the clients that read; not counted in the run's time
  // A call that took this long waited for someone; a single one may have
  // lost the processor for a while.
  const qint64 slowMs = 200;
  int slowCalls = 0;
  // Several MB per client fill what the system holds for it and then the
  // bound. A wait for each full client would make nearly every call from
  // then on take more than a second and end the run at its deadline.
  while (calls < 4000 && run.elapsed() - waited < 20000 &&
         (dropped("sync") < stalledPerPort || dropped("usync") < stalledPerPort)) {
    for (t_obsInternal& o : second) o.GPSWeeks = 100 + calls;
    QElapsedTimer call;
    call.start();
    caster.newObs("ABCD0", true, second);
    if (call.elapsed() > slowMs) ++slowCalls;
    ++calls;
    // The clients that read take what was sent before more is: a reader
    // held up for a moment must not see its data pile past the bound.
    if (calls % 100 == 0) {
      QElapsedTimer wait;
      wait.start();
      ASSERT_TRUE(vyrtest::waitForEvents(readersCaughtUp, 20000))
          << "after " << calls << " calls: " << good.received().size() << " of " << syncSent() << " and "
          << goodUnsync.received().size() << " of " << unsyncSent() << " bytes";
      waited += wait.elapsed();
    }
  }
  EXPECT_LE(slowCalls, 1) << "of " << calls << " releases " << slowCalls
                          << " waited for the clients that do not read";
  EXPECT_EQ(dropped("sync"), stalledPerPort);
  EXPECT_EQ(dropped("usync"), stalledPerPort);

  // Released: every second but the last.
  const qsizetype syncBytes = syncSent();
  const qsizetype unsyncBytes = unsyncSent();
  EXPECT_TRUE(vyrtest::waitForEvents(
      [&] { return good.received().size() >= syncBytes && goodUnsync.received().size() >= unsyncBytes; }, 20000));
  EXPECT_EQ(good.received().size(), syncBytes);
  EXPECT_EQ(goodUnsync.received().size(), unsyncBytes);
  EXPECT_FALSE(good.ended || goodUnsync.ended);
}

TEST_F(CasterTest, QuitReleasesEverythingStillBuffered) {
  {
    vyrCaster caster(dir.path() + QStringLiteral("/sync.txt"), 0);
    for (int s = 100; s < 104; ++s) caster.newObs("ABCD0", true, observation(1, 1460, s));
    EXPECT_EQ(ascii(), QByteArray());
  }
  EXPECT_EQ(ascii().count("BEGEPOCH"), 4);
}

// The report of a read comes before the new threads start, so that whoever
// counts a stream's bytes is bound before the first ones can arrive.
TEST_F(CasterTest, ThreadsAreReportedBeforeTheyStart) {
  vyrtest::ClosedPort nowhere;
  set("mountPoints", QStringList{QStringLiteral("//127.0.0.1:%1/ONE00 ZERO 0 0 no").arg(nowhere.port()),
                                 QStringLiteral("//127.0.0.1:%1/TWO00 ZERO 0 0 no").arg(nowhere.port())});
  vyrCaster caster(QString(), 0);
  QList<bool> runningWhenReported;
  QObject::connect(&caster, &vyrCaster::mountPointsRead, [&](QList<vyrGetThread*> threads) {
    for (vyrGetThread* t : threads) runningWhenReported << t->isRunning();
  });
  caster.slotReadMountPoints();
  EXPECT_EQ(runningWhenReported, (QList<bool>{false, false}));
}

// A large stream set is made a slice at a time: the event loop turns in
// between (ports are served, epochs released), every stream counts at
// once, and the report still comes before any thread starts. The slice is
// made as short as it goes (one thread a turn), so that the turns do not
// hang on how many threads this machine makes in 20 ms.
TEST_F(CasterTest, ManyStreamsAreMadeBetweenTurnsOfTheEventLoop) {
  vyrtest::ClosedPort nowhere;
  QStringList entries;
  for (int i = 0; i < 300; ++i) {
    entries << QStringLiteral("//127.0.0.1:%1/S%2 ZERO 0 0 no").arg(nowhere.port()).arg(i, 3, 10, QLatin1Char('0'));
  }
  set("mountPoints", entries);
  vyrCaster caster(QString(), 0);
  caster.setMakeSliceMs(0);
  int turns = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
  tick.start(0);
  int reports = 0, runningWhenReported = 0, turnsBeforeReport = -1;
  QList<vyrGetThread*> reported;
  QObject::connect(&caster, &vyrCaster::mountPointsRead, [&](QList<vyrGetThread*> threads) {
    ++reports;
    reported = threads;
    turnsBeforeReport = turns;
    for (vyrGetThread* t : threads) runningWhenReported += t->isRunning() ? 1 : 0;
  });
  caster.slotReadMountPoints();
  EXPECT_EQ(caster.numStations(), 300);
  ASSERT_TRUE(vyrtest::waitForEvents([&] { return reports > 0; }, 60000));
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(reported.size(), 300);
  EXPECT_EQ(runningWhenReported, 0);
  EXPECT_GT(turnsBeforeReport, 0);
  EXPECT_EQ(caster.numStations(), 300);
  int idle = 0;
  EXPECT_TRUE(vyrtest::waitForEvents(
      [&] {
        idle = 0;
        for (vyrGetThread* t : reported) idle += !t->isRunning() && !t->isFinished() ? 1 : 0;
        return idle == 0;
      },
      10000))
      << idle << " of 300 threads not started";
}

// Navigation files, the ephemeris port and the correction port of the
// application object, driven through its slots with real TCP clients.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include "portclient.h"
#include "testcaster.h"
#include "testsupport.h"
#include "timeconv.h"
#include "vyrapp.h"
#include "vyrsettings.h"
#include "vyrutils.h"
#include "vyrclock.h"

namespace {

// Turns the event loop of this thread for the given time. The application object and its sockets
// live on this thread, so without it no client would be accepted and no data sent.
void pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
}

using vyrtest::freePort;

// A client of an output port, connected and accepted.
bool connectClient(QTcpSocket& client, int port) {
  client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  if (!client.waitForConnected(3000)) return false;
  // The system completes the connection before the application has accepted it; a record handed
  // over too early would miss this client.
  pump(200);
  return true;
}

// A record with known values, the rest zero so that it prints as zeros. toc and toe are seconds of
// the GPS week. The low eight bits of iodc match iode, as GPS has it: 289 = 256 + 33. The
// transmission time is 30 s before toc, so toc 561600 shows up in the file as 561570.
gpsephemeris gpsEph(int prn, int week, int toc) {
  gpsephemeris e = {};
  e.prn = prn;
  e.week = week;
  e.toc = toc;
  e.toe = toc;
  e.iode = 33;
  e.iodc = 289;
  e.uraIndex = 7;
  e.flagBits = GPSEPHF_L2CACODE | GPSEPHF_L2PCODEDATA;
  e.af0 = 1.2345e-4;
  e.af1 = -2.5e-12;
  e.sqrtA = 5153.6;
  e.ecc = 0.0123;
  e.tgd = -1.1e-8;
  e.transmitTime = toc - 30;
  return e;
}

class NavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vyrSettings::setIdentity();
    {
      vyrSettings s;
      s.clear();
      s.setValue(QStringLiteral("ephPath"), dir.path());
      s.setValue(QStringLiteral("ephIntr"), QStringLiteral("1 day"));
    }
    app = std::make_unique<vyrApp>(false);
    // 2008-03-01 is day 61; GPS week 1468, Saturday.
    vyrClock::setFixed(QDateTime(QDate(2008, 3, 1), QTime(13, 20), Qt::UTC));
  }
  void TearDown() override {
    // The application goes first: its destruction may still write records, and the directory and
    // the settings must be there for that.
    app.reset();
    vyrSettings s;
    s.clear();
  }
  QByteArray file(const QString& name) {
    QFile f(dir.path() + QLatin1Char('/') + name);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }
  QTemporaryDir dir;
  std::unique_ptr<vyrApp> app;
};

}  // namespace

TEST_F(NavTest, Version2FilesKeepTheNewestRecordAndThePortGetsEveryOne) {
  const int port = freePort();
  app->setPort(port);
  QTcpSocket client;
  ASSERT_TRUE(connectClient(client, port));

  int handedOver = 0;
  QObject::connect(app.get(), &vyrApp::newEphGPS, [&](gpsephemeris) { ++handedOver; });
  // The slot is given the record for good; the test keeps no pointer and does not delete it.
  app->slotNewGPSEph(new gpsephemeris(gpsEph(5, 1468, 6 * 86400 + 43200)));
  app->slotNewGPSEph(new gpsephemeris(gpsEph(5, 1468, 6 * 86400 + 43200)));  // same: port only
  app->slotNewGPSEph(new gpsephemeris(gpsEph(5, 1468, 6 * 86400)));          // older: port only
  app->slotNewGPSEph(new gpsephemeris(gpsEph(40, 1468, 6 * 86400)));         // no table entry: skipped
  // The signal counts accepted records, not written ones: the repeated and the older record are
  // passed on too, while satellite 40 is dropped before that.
  EXPECT_EQ(handedOver, 3);

  // The name holds the day of the year 061, a 0 for the daily interval, the year 08 and N for GPS.
  const QByteArray nav = file(QStringLiteral("BRDC0610.08N"));
  const QList<QByteArray> lines = nav.split('\n');
  ASSERT_GE(lines.size(), 11) << nav.constData();
  EXPECT_EQ(lines[0], "     2.11           N: GPS NAV DATA                         RINEX VERSION / TYPE");
  EXPECT_TRUE(lines[1].startsWith("VYR 1.6             ")) << lines[1].constData();
  EXPECT_EQ(lines[1].mid(40), "01-Mar-2008         PGM / RUN BY / DATE");
  EXPECT_EQ(lines[2], QByteArray(60, ' ') + "END OF HEADER");
  EXPECT_EQ(lines[3], "05 08 03 01 12 00  0.0  1.23450000000e-04 -2.50000000000e-12  0.00000000000e+00");
  EXPECT_EQ(lines[4], "     3.30000000000e+01  0.00000000000e+00  0.00000000000e+00  0.00000000000e+00");
  // Codes on L2 2 (C/A), week, L2 P flag; accuracy 32 m for index 7; then
  // the transmission time and the fit interval.
  EXPECT_EQ(lines[8], "     0.00000000000e+00  2.00000000000e+00  1.46800000000e+03  1.00000000000e+00");
  EXPECT_EQ(lines[9], "     3.20000000000e+01  0.00000000000e+00 -1.10000000000e-08  2.89000000000e+02");
  EXPECT_EQ(lines[10], "     5.61570000000e+05  0.00000000000e+00");
  // Of the three records for satellite 5 the file keeps one, since the repeat and the midnight
  // record are not newer than the first.
  EXPECT_EQ(nav.count("\n05 08"), 1);
  EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/BRDC0610.08P")));

  pump(300);  // the port writes without waiting: let the data leave
  client.waitForReadyRead(500);
  const QByteArray portText = client.readAll();
  // The port works without that filter: the two noon records and the midnight one all arrive, with
  // a four-digit year even though the file is in version 2.
  EXPECT_EQ(portText.count("G05 2008 03 01 12 00 00"), 2);
  EXPECT_EQ(portText.count("G05 "), 3);
  EXPECT_FALSE(portText.contains("G40"));
  EXPECT_FALSE(portText.contains("END OF HEADER"));
}

// Records a retrieval thread queued just before the end are written, not
// dropped (and leaked) with the event queue.
TEST_F(NavTest, RecordsQueuedAtTheEndReachTheFile) {
  vyrApp* a = app.get();
  auto* eph = new gpsephemeris(gpsEph(7, 1468, 6 * 86400 + 43200));
  QMetaObject::invokeMethod(a, [a, eph] { a->slotNewGPSEph(eph); }, Qt::QueuedConnection);
  // The call is still queued here because the event loop has not turned since. Deleting a QObject
  // discards its pending events, so the application has to deliver them before its destruction
  // gets that far.
  app.reset();
  EXPECT_TRUE(file(QStringLiteral("BRDC0610.08N")).contains("\n07 08 03 01 12 00"));
}

// A directory naming an unset variable is the working directory, as for the
// other outputs (the separator used to be added first, which made it "/").
TEST_F(NavTest, DirectoryOfAnUnsetVariableIsTheWorkingDirectory) {
  qunsetenv("VYR_TEST_UNSET_DIRECTORY");
  {
    vyrSettings s;
    s.setValue(QStringLiteral("ephPath"), QStringLiteral("${VYR_TEST_UNSET_DIRECTORY}"));
  }
  app = std::make_unique<vyrApp>(false);
  const QString before = QDir::currentPath();
  // The current directory is moved to the temporary one, so a relative name ends up where file()
  // looks. The application is destroyed before the directory is changed back, as its end may still
  // write.
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  app->slotNewGPSEph(new gpsephemeris(gpsEph(9, 1468, 6 * 86400 + 43200)));
  app.reset();
  QDir::setCurrent(before);
  EXPECT_TRUE(file(QStringLiteral("BRDC0610.08N")).contains("\n09 08 03 01 12 00"));
  EXPECT_FALSE(QFile::exists(QStringLiteral("/BRDC0610.08N")));
}

TEST_F(NavTest, GlonassRecordsInVersion3AreWrittenInUtc) {
  {
    vyrSettings s;
    // These are set after SetUp has built the application and still shape the file, so they are
    // read when records arrive.
    s.setValue(QStringLiteral("ephV3"), 2);
    s.setValue(QStringLiteral("ephIntr"), QStringLiteral("1 hour"));
  }
  glonassephemeris g = {};
  g.refWeek = 1468;
  g.refSecOfWeek = 6 * 86400 + 13 * 3600 + 20 * 60;  // 13:20 GPS = 16:19:46 Moscow
  g.slot = 7;
  g.tbSec = 16 * 3600 + 15 * 60;                      // 13:15 UTC
  g.tkSec = 3600;
  // The file holds the clock offset with its sign reversed, so 1.5e-5 is expected as -1.5e-05.
  g.tauN = 1.5e-5;
  g.freqChannel = -3;
  g.posX = 12345.678;
  app->slotNewGlonassEph(new glonassephemeris(g));
  app->slotNewGPSEph(new gpsephemeris(gpsEph(1, 1468, 6 * 86400 + 43200)));
  // Intervals of 1 hour put the hour letter N, for 13, in the name, and P marks the mixed version
  // 3 file.
  const QByteArray nav = file(QStringLiteral("BRDC061N.08P"));
  const QList<QByteArray> lines = nav.split('\n');
  ASSERT_GE(lines.size(), 9) << nav.constData();
  EXPECT_EQ(lines[0], "     3.00           N: GNSS NAV DATA    M: Mixed            RINEX VERSION / TYPE");
  EXPECT_EQ(lines[1].mid(40), "20080301 132000 UTC PGM / RUN BY / DATE");
  // tk 3600 s of the Moscow day is 22:00 of the previous UTC day, Friday:
  // 5 * 86400 + 79200 seconds of the UTC week.
  EXPECT_EQ(lines[3], "R07 2008 03 01 13 15 00 -1.50000000000e-05  0.00000000000e+00  5.11200000000e+05");
  EXPECT_EQ(lines[4], "     1.23456780000e+04  0.00000000000e+00  0.00000000000e+00  0.00000000000e+00");
  EXPECT_EQ(lines[5], "     0.00000000000e+00  0.00000000000e+00  0.00000000000e+00 -3.00000000000e+00");
  EXPECT_TRUE(lines[7].startsWith("G01 2008 03 01 12 00 00"));
}

TEST_F(NavTest, GlonassFrameTimeIsOfTheDayInVersion2AndOfTheWeekOnThePort) {
  const int port = freePort();
  app->setPort(port);
  QTcpSocket client;
  ASSERT_TRUE(connectClient(client, port));
  glonassephemeris g = {};
  g.refWeek = 1468;
  g.refSecOfWeek = 6 * 86400 + 13 * 3600 + 20 * 60;
  g.slot = 7;
  g.tbSec = 16 * 3600 + 15 * 60;  // 13:15 UTC, Saturday
  // 16:14:30 in Moscow is 13:14:30 UTC, 47670 s into the day, which is what version 2 carries. The
  // port has it as seconds of the week: 6 * 86400 + 47670 = 566070.
  g.tkSec = 16 * 3600 + 14 * 60 + 30;
  app->slotNewGlonassEph(new glonassephemeris(g));
  const QList<QByteArray> lines = file(QStringLiteral("BRDC0610.08G")).split('\n');
  ASSERT_GE(lines.size(), 4);
  EXPECT_EQ(lines[3], "07 08 03 01 13 15  0.0  0.00000000000e+00  0.00000000000e+00  4.76700000000e+04");
  pump(300);
  client.waitForReadyRead(500);
  EXPECT_TRUE(client.readAll().startsWith(
      "R07 2008 03 01 13 15 00  0.00000000000e+00  0.00000000000e+00  5.66070000000e+05\n"));
}

TEST_F(NavTest, AppendingKeepsTheHeaderOut) {
  {
    vyrSettings s;
    s.setValue(QStringLiteral("rnxAppend"), 2);
  }
  QFile existing(dir.path() + QStringLiteral("/BRDC0610.08N"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("earlier\n");
  existing.close();
  // One GPS record makes the application open both version 2 files, so the absent GLONASS one is
  // created as well.
  app->slotNewGPSEph(new gpsephemeris(gpsEph(5, 1468, 6 * 86400)));
  const QByteArray nav = file(QStringLiteral("BRDC0610.08N"));
  EXPECT_TRUE(nav.startsWith("earlier\n05 08 03 01 00 00  0.0")) << nav.constData();
  // The GLONASS file did not exist: it gets its header.
  EXPECT_TRUE(file(QStringLiteral("BRDC0610.08G")).contains("G: GLONASS NAV DATA"));
}

// The correction port of an application object, with the given wait time
// and the log it writes; the store is emptied again afterwards.
class CorrectionPort : public ::testing::Test {
 protected:
  void start(int waitSeconds) {
    vyrSettings::setIdentity();
    {
      vyrSettings s;
      s.clear();
      s.setValue(QStringLiteral("corrTime"), waitSeconds);
    }
    app = std::make_unique<vyrApp>(false);
    QObject::connect(app.get(), &vyrApp::newMessage, [this](QByteArray m) { log << m; });
  }
  void TearDown() override {
    app.reset();
    vyrSettings s;
    s.clear();
  }
  std::unique_ptr<vyrApp> app;
  QList<QByteArray> log;
};

TEST_F(CorrectionPort, WaitTimeReleaseAndOveragedLines) {
  start(5);
  vyrApp& app = *this->app;
  app.slotNewCorrLine(QStringLiteral("before any port"), QStringLiteral("C0"), 100);
  const int port = freePort();
  app.setPortCorr(port);
  QTcpSocket client;
  ASSERT_TRUE(connectClient(client, port));

  QByteArray got;
  auto collect = [&]() {
    pump(150);
    got += client.readAll();
  };
  app.slotNewCorrLine(QStringLiteral("line 100 a"), QStringLiteral("C0"), 100);
  app.slotNewCorrLine(QStringLiteral("line 100 b"), QStringLiteral("C1"), 100);
  // With a wait of 5 s, second 104 releases up to 99, so both lines for 100 stay; 105 lets them
  // go. Within one second the later line comes first.
  app.slotNewCorrLine(QStringLiteral("line 104"), QStringLiteral("C0"), 104);
  collect();
  EXPECT_EQ(got, QByteArray());
  app.slotNewCorrLine(QStringLiteral("line 105"), QStringLiteral("C0"), 105);
  collect();
  EXPECT_EQ(got, QByteArray("line 100 b C1\nline 100 a C0\n"));
  // Second 100 has been sent, so the line is refused; 5 is its distance from the newest second,
  // 105.
  app.slotNewCorrLine(QStringLiteral("late"), QStringLiteral("C0"), 100);
  ASSERT_FALSE(log.isEmpty());
  EXPECT_EQ(log.last(), QByteArray("C0: Correction for one sat neglected because overaged by  5 sec"));
  {
    vyrSettings s;
    s.setValue(QStringLiteral("corrTime"), 10);
  }
  got.clear();
  // With a wait of 10 s this releases everything up to 110, so 104 and 105 go out in that order
  // and 120 stays behind.
  app.slotNewCorrLine(QStringLiteral("line 120"), QStringLiteral("C0"), 120);
  collect();
  EXPECT_EQ(got, QByteArray("line 104 C0\nline 105 C0\n"));
}

TEST_F(CorrectionPort, ALineFromFarAheadDoesNotSilenceThePort) {
  start(1);
  vyrApp& app = *this->app;
  const int port = freePort();
  app.setPortCorr(port);
  QTcpSocket client;
  ASSERT_TRUE(connectClient(client, port));
  int week;
  double sec;
  currentGPSWeeks(week, sec);
  const long now = static_cast<long>(gpsSecondKey(week, sec));
  // If this line counted as the newest, the lines after it would all be judged overaged and the
  // port would fall silent.
  app.slotNewCorrLine(QStringLiteral("days ahead"), QStringLiteral("C0"), now + 5 * 86400);
  for (long s = now - 3; s <= now; ++s) app.slotNewCorrLine(QStringLiteral("line %1").arg(s), QStringLiteral("C0"), s);
  pump(300);
  const QByteArray got = client.readAll();
  EXPECT_TRUE(got.startsWith(QStringLiteral("line %1 C0\n").arg(now - 3).toLatin1())) << got.constData();
  EXPECT_FALSE(got.contains("days ahead"));
  EXPECT_TRUE(log.isEmpty()) << log.first().constData();
}

// A client that never reads is dropped once it leaves too much untaken,
// with one log line; a reading client beside it gets every line.
TEST_F(CorrectionPort, ClientThatNeverReadsIsDroppedOthersGetEveryLine) {
  start(1);
  vyrApp& app = *this->app;
  const int port = freePort();
  app.setPortCorr(port);
  vyrtest::PortClient reading(port), deaf(port, true);
  ASSERT_TRUE(reading.connected && deaf.connected);
  pump(200);

  int week;
  double sec;
  currentGPSWeeks(week, sec);
  // Each line has a second of its own. Starting 20000 s back, the last of the 8000 is still about
  // 12000 s in the past, so none counts as lying ahead.
  const long first = static_cast<long>(gpsSecondKey(week, sec)) - 20000;
  const QString body(2000, QLatin1Char('c'));
  const int count = 8000;  // 16 MB, far beyond what the system buffers hold
  QByteArray expected;
  for (int i = 0; i < count; ++i) {
    const QString line = body + QString::number(i);
    app.slotNewCorrLine(line, QStringLiteral("C0"), first + i);
    if (i < count - 1) expected += line.toLatin1() + " C0\n";  // the last one waits for a later second
    // Turning the loop every 200 lines, about 400 kB, lets the reading client keep up; otherwise
    // data would pile up for it as well.
    if (i % 200 == 0) pump(5);
  }
  ASSERT_TRUE(vyrtest::waitForEvents([&] { return reading.received().size() >= expected.size(); }, 20000));
  // Compared as a plain condition, so a failure does not print 16 MB.
  EXPECT_TRUE(reading.received() == expected) << "the reading client lost or got extra bytes";
  EXPECT_EQ(log.count("vyrApp: correction port client dropped, it does not take its data"), 1);
}

// Real RTCM 3 recordings through the real binary: navigation files against
// an independent converter, and the ephemeris port.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <cmath>

#include "navreader.h"
#include "testcaster.h"
#include "testsupport.h"

using vyrtest::Home;
using vyrtest::NavRecord;
using vyrtest::TestCaster;

namespace {

// convbin on a copy in dir; returns false when it is not installed.
bool convbin(const QString& recording, const QString& dir, const QStringList& outputs,
             const QString& version = QStringLiteral("2.11")) {
  // The program is looked up on PATH first, so a machine without it gets false before anything is
  // copied or started.
  if (QStandardPaths::findExecutable(QStringLiteral("convbin")).isEmpty()) return false;
  const QString copy = dir + QStringLiteral("/conv.rtcm3");
  // The recording is copied next to the results, so the converter never works on the original test
  // data.
  QFile::copy(recording, copy);
  QProcess p;
  // The callers pass bare names such as c.nav; the working directory is what places these files in
  // dir.
  p.setWorkingDirectory(dir);
  // RTCM 3 messages do not state a full date, so -tr gives the converter a time near the recording
  // from which it resolves week and day. The input file has to follow the options.
  p.start(QStringLiteral("convbin"),
          QStringList{"-r", "rtcm3", "-tr", "2009/12/18", "23:00:00", "-v", version} + outputs + QStringList{copy});
  p.waitForFinished(60000);
  return p.exitCode() == 0;
}

// Linear search for the first record with the same system, satellite and epoch. The result points
// into the caller's list, so that list must stay alive and unchanged while it is used; null means
// no such record.
const NavRecord* find(const QList<NavRecord>& records, char system, int sat, const QDateTime& epoch) {
  for (const NavRecord& r : records)
    if (r.system == system && r.satellite == sat && r.epoch == epoch) return &r;
  return nullptr;
}

// The tolerance is relative, 1e-9 of the reference value, with a floor of 1e-12 so that a
// reference of zero still leaves room for rounding. For b = 5000 it is 5e-6; below a magnitude of
// 1e-3 the floor takes over.
void expectClose(double a, double b, const char* what, int sat, int index) {
  const double tol = std::max(1e-12, std::fabs(b) * 1e-9);
  EXPECT_NEAR(a, b, tol) << what << " satellite " << sat << " value " << index;
}

// One GPS record of ours against the converter's. Values 24 (accuracy in
// metres: the two writers use different tables for the URA index) and 27..
// (transmission time, which the stream does not carry, and the fit
// interval) are left out.
void compareGps(const NavRecord& mine, const NavRecord& theirs) {
  // A failed ASSERT only leaves this helper, not the test that called it. The callers therefore
  // wrap the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(mine.values.size(), 29);
  // The converter's record may be one value shorter than ours; the loop reads only up to index 26,
  // so 28 are enough.
  ASSERT_GE(theirs.values.size(), 28);
  for (int i = 0; i < 27; ++i) {
    // Index 23 is value 24 of the comment above, which counts from one.
    if (i == 23) continue;
    expectClose(mine.values[i], theirs.values[i], "GPS", theirs.satellite, i);
  }
}

// One GLONASS record of ours against the converter's: every value.
void compareGlonass(const NavRecord& mine, const NavRecord& theirs) {
  ASSERT_EQ(mine.values.size(), 15);
  for (int i = 0; i < 15; ++i) expectClose(mine.values[i], theirs.values[i], "GLONASS", theirs.satellite, i);
}

// The folders of a navigation comparison and the recording under the
// station name of its files.
bool prepareNavRun(Home& home, const QString& recording) {
  for (const char* dir : {"rnx", "nav", "conv"}) QDir(home.path()).mkpath(QString::fromLatin1(dir));
  // The name before the suffix, TEST, serves as the station name. The copy fails if the target
  // exists, so each run needs a fresh home.
  return QFile::copy(recording, home.path() + QStringLiteral("/TEST.rtcm3"));
}

}  // namespace

TEST(Rtcm3Outputs, NavigationFilesAgreeWithAnIndependentConverter) {
  VYR_REQUIRE_DATA(recording, "rtcm3/rtklib_testglo.rtcm3");
  Home home;
  ASSERT_TRUE(prepareNavRun(home, recording));
  // The reference is made first: without it there is nothing to compare with, and the test ends
  // before the program is run.
  if (!convbin(recording, home.path() + QStringLiteral("/conv"), {"-n", "c.nav", "-g", "c.gnav"})) {
    GTEST_SKIP() << "convbin (Debian package rtklib) not installed";
  }
  // With an interval of one day all records land in a single file per system, whose name the test
  // can state in advance.
  home.setSettings({{QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                    {QStringLiteral("ephPath"), QStringLiteral("${HOME}/nav")},
                    {QStringLiteral("ephIntr"), QStringLiteral("1 day")}});
  // The offline run gets its date from the command line, near the recording, because the stream
  // itself leaves it open.
  const auto r = home.run({"--file", home.path() + QStringLiteral("/TEST.rtcm3"), "--format", "RTCM_3", "--date",
                           "2009-12-18", "--time", "23:10:00"});
  ASSERT_TRUE(r.finished);
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();

  // 18 December 2009 is day 352 of the year (334 days up to the end of November plus 18), hence
  // 3520.09 in the name; N is the GPS file, G the GLONASS file.
  const QList<NavRecord> mine = vyrtest::readNavFile(home.readFile(QStringLiteral("nav/BRDC3520.09N")), 'G');
  const QList<NavRecord> theirs = vyrtest::readNavFile(home.readFile(QStringLiteral("conv/c.nav")), 'G');
  // The count of the reference is a precondition and stops the test. A wrong count of our own
  // records does not, so that the loop below can still name the record that is missing.
  ASSERT_EQ(theirs.size(), 15);
  EXPECT_EQ(mine.size(), 15);
  for (const NavRecord& t : theirs) {
    const NavRecord* m = find(mine, t.system, t.satellite, t.epoch);
    ASSERT_NE(m, nullptr) << "G" << t.satellite << " " << t.epoch.toString(Qt::ISODate).toStdString();
    ASSERT_NO_FATAL_FAILURE(compareGps(*m, t));
  }

  const QList<NavRecord> gmine = vyrtest::readNavFile(home.readFile(QStringLiteral("nav/BRDC3520.09G")), 'R');
  const QList<NavRecord> gtheirs = vyrtest::readNavFile(home.readFile(QStringLiteral("conv/c.gnav")), 'R');
  ASSERT_EQ(gtheirs.size(), 6);
  EXPECT_EQ(gmine.size(), 6);
  for (const NavRecord& t : gtheirs) {
    // Epochs in UTC, as RINEX requires.
    const NavRecord* m = find(gmine, t.system, t.satellite, t.epoch);
    ASSERT_NE(m, nullptr) << "R" << t.satellite << " " << t.epoch.toString(Qt::ISODate).toStdString();
    ASSERT_NO_FATAL_FAILURE(compareGlonass(*m, t));
  }
}

// Version 3: one mixed file, GLONASS frame times in seconds of the UTC week.
TEST(Rtcm3Outputs, Version3NavigationFileAgreesWithAnIndependentConverter) {
  VYR_REQUIRE_DATA(recording, "rtcm3/rtklib_testglo.rtcm3");
  Home home;
  ASSERT_TRUE(prepareNavRun(home, recording));
  // Only one output is requested here: in version 3 the converter's c.nav holds GPS and GLONASS
  // together, as the counts at the end confirm.
  if (!convbin(recording, home.path() + QStringLiteral("/conv"), {"-n", "c.nav"}, QStringLiteral("3.00"))) {
    GTEST_SKIP() << "convbin (Debian package rtklib) not installed";
  }
  home.setSettings({{QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                    {QStringLiteral("ephPath"), QStringLiteral("${HOME}/nav")},
                    {QStringLiteral("ephV3"), 2},
                    {QStringLiteral("ephIntr"), QStringLiteral("1 day")}});
  const auto r = home.run({"--file", home.path() + QStringLiteral("/TEST.rtcm3"), "--format", "RTCM_3", "--date",
                           "2009-12-18", "--time", "23:10:00"});
  ASSERT_TRUE(r.finished);
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();

  const QList<NavRecord> mine = vyrtest::readNavFile(home.readFile(QStringLiteral("nav/BRDC3520.09P")), 'G');
  const QList<NavRecord> theirs = vyrtest::readNavFile(home.readFile(QStringLiteral("conv/c.nav")), 'G');
  // Compared records, GPS in [0] and GLONASS in [1]. The loop alone would pass on an empty
  // reference list; the totals checked after it rule that out.
  int compared[2] = {0, 0};
  for (const NavRecord& t : theirs) {
    const NavRecord* m = find(mine, t.system, t.satellite, t.epoch);
    ASSERT_NE(m, nullptr) << t.system << t.satellite << " " << t.epoch.toString(Qt::ISODate).toStdString();
    // The bound of 432000 s is the start of Friday counted from Sunday. A time of day, at most
    // 86400, could not pass it, so the check shows that the reference really counts from the start
    // of the week.
    if (t.system == 'R') {
      // Value 2 is the frame time: a little before the epoch, Friday.
      EXPECT_GT(t.values[2], 5 * 86400.0);
      ASSERT_NO_FATAL_FAILURE(compareGlonass(*m, t));
      ++compared[1];
    } else {
      ASSERT_NO_FATAL_FAILURE(compareGps(*m, t));
      ++compared[0];
    }
  }
  EXPECT_EQ(compared[0], 15);
  EXPECT_EQ(compared[1], 6);
  EXPECT_EQ(mine.size(), 21);
}

// The caster holds the stream back until a client is connected to the ephemeris port, then the
// records read from that port are counted.
TEST(Rtcm3Outputs, EphemerisPortReceivesEveryRecord) {
  VYR_REQUIRE_DATA(recording, "rtcm3/rtklib_testglo.framed.rtcm3");
  const QByteArray stream = vyrtest::readFile(recording);
  // Set by the test and polled by the caster's handler while the test goes on, hence atomic.
  std::atomic<bool> clientReady{false};
  TestCaster caster([&](const QByteArray&, int) {
    // Waits at most 500 times 20 ms, about 10 s, and then replies anyway, so a failed connection
    // cannot block the handler for good.
    for (int i = 0; i < 500 && !clientReady; ++i) QThread::msleep(20);
    TestCaster::Reply r;
    r.head = "ICY 200 OK\r\n";
    r.body = stream;
    r.chunk = 2000;
    r.chunkDelayMs = 10;
    r.holdMs = 60000;
    return r;
  });
  Home home;
  const int ephPort = vyrtest::freePort();
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("outEphPort"), ephPort},
                    {QStringLiteral("mountPoints"),
                     QStringList{QStringLiteral("//127.0.0.1:%1/EPHM0 RTCM_3.0 50 8 no").arg(caster.port())}}});
  auto started = vyrtest::startWithClock(home, QStringLiteral("@2009-12-18 23:10:00"), {QStringLiteral("-nw")});
  if (!started) GTEST_SKIP() << "libfaketime not installed";
  QProcess& p = *started;
  ASSERT_EQ(p.state(), QProcess::Running);

  QTcpSocket client;
  // The port opens some time after the process has started, so the connection is retried. abort()
  // returns the socket to the unconnected state, which the next connectToHost() needs.
  for (int i = 0; i < 100 && client.state() != QAbstractSocket::ConnectedState; ++i) {
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(ephPort));
    if (!client.waitForConnected(200)) {
      client.abort();
      QThread::msleep(50);
    }
  }
  ASSERT_EQ(client.state(), QAbstractSocket::ConnectedState);
  // A connection counts as established for the client before the server process has accepted it.
  // The pause gives the program time to do so before the first record is due.
  QThread::msleep(300);
  clientReady = true;
  QByteArray got;
  QElapsedTimer t;
  t.start();
  // Records are counted by the letter at the start of a line. The very first line has no line feed
  // before it, so startsWith() adds it as 1. The loop ends with 19 of each system or after 20 s.
  while (t.elapsed() < 20000 && (got.count("\nG") + got.startsWith('G') < 19 || got.count("\nR") < 19)) {
    if (client.waitForReadyRead(200)) got += client.readAll();
  }
  EXPECT_EQ(vyrtest::interrupt(p).exitCode, 0);
  // Every 1019 and 1020 of the recording, repeats included, in RINEX 3 form.
  const QByteArray header = QByteArray("     3.00").leftJustified(60, ' ') + "RINEX VERSION / TYPE\n" +
                            QByteArray(60, ' ') + "END OF HEADER\n";
  // The reader expects a whole file, while the port delivers bare records, so a minimal version 3
  // header is put in front. Its labels start in column 61, hence the padding to 60.
  const QList<NavRecord> records = vyrtest::readNavFile(header + got, 'G');
  int gps = 0, glonass = 0;
  // The conditional yields the counter itself, so the addition goes to gps or glonass directly.
  for (const NavRecord& r : records) (r.system == 'G' ? gps : glonass) += 1;
  EXPECT_EQ(gps, 19) << got.constData();
  EXPECT_EQ(glonass, 19);
  EXPECT_FALSE(got.contains("END OF HEADER"));
}

namespace {

// Reduces the synchronized file to its observation lines and sorts them, so that two runs compare
// equal whatever the order of the lines within the file.
QStringList observationLines(const QByteArray& ascii) {
  QStringList out;
  for (const QByteArray& l : ascii.split('\n'))
    if (!l.isEmpty() && l != "BEGEPOCH" && l != "ENDEPOCH") out << QString::fromLatin1(l);
  out.sort();
  return out;
}

}  // namespace

// The same recording offline and live from a broadcaster nobody here wrote
// gives the same synchronized observations, line for line.
TEST(Rtcm3Outputs, LiveFromStr2strEqualsOffline) {
  VYR_REQUIRE_DATA(recording, "rtcm3/rtklib_testglo.framed.rtcm3");
  if (QStandardPaths::findExecutable(QStringLiteral("str2str")).isEmpty()) GTEST_SKIP() << "str2str not installed";
  const QByteArray bytes = vyrtest::readFile(recording);

  Home offline;
  QDir(offline.path()).mkpath(QStringLiteral("rnx"));
  ASSERT_TRUE(QFile::copy(recording, offline.path() + QStringLiteral("/TEST.rtcm3")));
  offline.setSettings({{QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                       {QStringLiteral("outFile"), QStringLiteral("${HOME}/sync.txt")}});
  const auto r = offline.run({"--file", offline.path() + QStringLiteral("/TEST.rtcm3"), "--format", "RTCM_3",
                              "--date", "2009-12-18", "--time", "23:08:45"});
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();
  const QStringList expected = observationLines(offline.readFile(QStringLiteral("sync.txt")));
  // Two empty lists would be equal too; this makes sure that the comparison at the end has
  // something to compare.
  ASSERT_GT(expected.size(), 3000);

  const int port = vyrtest::freePort();
  QProcess server;
  server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // With no input option str2str reads its standard input, so what the test writes to the process
  // is what the caster sends out under TEST.
  server.start(QStringLiteral("str2str"), {"-out", QStringLiteral("ntripc://:%1/TEST").arg(port)});
  ASSERT_TRUE(server.waitForStarted(5000));
  QThread::msleep(500);

  // A second home keeps the live run's settings and sync.txt apart from those of the offline run.
  Home live;
  live.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("outFile"), QStringLiteral("${HOME}/sync.txt")},
                    {QStringLiteral("mountPoints"),
                     QStringList{QStringLiteral("//127.0.0.1:%1/TEST RTCM_3.0 50 8 no").arg(port)}}});
  auto started = vyrtest::startWithClock(live, QStringLiteral("@2009-12-18 23:08:30"), {QStringLiteral("-nw")});
  if (!started) GTEST_SKIP() << "libfaketime not installed";
  QProcess& p = *started;
  ASSERT_EQ(p.state(), QProcess::Running);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 15000 && !live.readFile(QStringLiteral("vyr.log")).contains("Get Data: TEST")) QThread::msleep(50);
  // Data sent before the program is connected would be missing from its output, so nothing is
  // written until the log shows the stream as open.
  ASSERT_TRUE(live.readFile(QStringLiteral("vyr.log")).contains("Get Data: TEST"));
  QThread::msleep(500);
  for (int pos = 0; pos < bytes.size(); pos += 2048) {  // about ten times the real rate
    server.write(bytes.mid(pos, 2048));
    server.waitForBytesWritten(1000);
    QThread::msleep(30);
  }
  // The last bytes still have to pass through the broadcaster and the decoder before the program
  // is interrupted.
  QThread::msleep(1500);
  // The program is stopped before the broadcaster, so it does not see the stream break off.
  EXPECT_EQ(vyrtest::interrupt(p).exitCode, 0);
  server.closeWriteChannel();
  server.terminate();
  server.waitForFinished(5000);

  const QStringList got = observationLines(live.readFile(QStringLiteral("sync.txt")));
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(live.readFile(QStringLiteral("vyr.log")).contains("Wrong observation epoch"));
}

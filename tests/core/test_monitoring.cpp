// Outage reports and the advisory script through the real binary, against
// a broadcaster that the test stops and starts again.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include "testcaster.h"
#include "testsupport.h"
#include "vyrsettings.h"

using vyrtest::Home;
using vyrtest::waitFor;
using vyrtest::TestCaster;

namespace {

// Both parameters are ignored, so a reconnecting stream gets the same answer as the first time.
// The small pieces with pauses keep bytes arriving while a test watches the stream.
TestCaster::Reply flowing(const QByteArray&, int) {
  TestCaster::Reply r;
  r.head = "ICY 200 OK\r\n";
  r.body = QByteArray("x").repeated(6000);
  r.chunk = 10;
  r.chunkDelayMs = 50;  // five minutes of data
  return r;
}

// Records every call: the argument count, then each argument on its line.
QString writeRecorderScript(const Home& home) {
  const QString path = home.path() + QStringLiteral("/advise.sh");
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  // The closing -- goes out through the same printf and marks the end of a record, which calls()
  // relies on. The quoted "$@" keeps each argument whole, spaces included. The file is appended
  // to, so earlier calls stay.
  f.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" -- >> \"$HOME/calls.txt\"\n");
  f.close();
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

QList<QStringList> calls(const Home& home) {
  QList<QStringList> out;
  QStringList current;
  for (const QByteArray& line : home.readFile(QStringLiteral("calls.txt")).split('\n')) {
    if (line == "--") {
      // Only a closed record is returned, so a test that counts calls does not see one that is
      // still being written.
      out << current;
      current.clear();
    } else if (!line.isEmpty() || !current.isEmpty()) {
      current << QString::fromLatin1(line);
    }
  }
  return out;
}

// Settings of a run whose outages are reported at once: the log, the RINEX
// folder (made here), obsRate and the advisory script unless empty, and
// the streams.
void setWatched(Home& home, const QStringList& mountPoints, const QString& obsRate, const QString& script) {
  QDir(home.path()).mkpath(QStringLiteral("rnx"));
  std::map<QString, QVariant> values = {{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                                        {QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                                        {QStringLiteral("adviseFail"), 0},
                                        {QStringLiteral("adviseReco"), 0},
                                        {QStringLiteral("mountPoints"), mountPoints}};
  if (!obsRate.isEmpty()) values[QStringLiteral("obsRate")] = obsRate;
  if (!script.isEmpty()) values[QStringLiteral("adviseScript")] = script;
  home.setSettings(values);
}

}  // namespace

TEST(Monitoring, OutageBeginAndEndReachTheLogAndTheScriptLiterally) {
  int port;
  auto caster = std::make_unique<TestCaster>(flowing);
  port = caster->port();
  Home home;
  const QString script = writeRecorderScript(home);
  // A name a shell would act on: it must reach the script as plain text.
  const QString mount = QStringLiteral("OUT;touch${IFS}pwned$(touch${IFS}pwned2)`touch${IFS}pwned3`");
  const QString entry = QStringLiteral("//127.0.0.1:%1/").arg(port) + mount + QStringLiteral(" ZERO 50 8 no");
  vyrMountPoint mp;
  ASSERT_TRUE(vyrMountPoint::parse(entry, mp));
  const QByteArray staID = mp.stationId();
  ASSERT_TRUE(staID.contains(";touch${IFS}pwned$(")) << staID.constData();
  setWatched(home, {entry}, QStringLiteral("1 Hz"), script);
  auto p = home.start({QStringLiteral("-nw")});
  auto log = [&] { return home.readFile(QStringLiteral("vyr.log")); };
  ASSERT_TRUE(waitFor([&] { return log().contains("in original format"); }, 10000)) << log().constData();
  QThread::msleep(1500);

  caster.reset();  // the broadcaster goes away
  ASSERT_TRUE(waitFor([&] { return log().contains(staID + ": Failure threshold exceeded, outage since "); }, 15000))
      << log().constData();
  caster = std::make_unique<TestCaster>(flowing, port);
  ASSERT_TRUE(waitFor([&] { return log().contains(staID + ": Recovery threshold exceeded, outage ended "); }, 30000))
      << log().constData();
  ASSERT_TRUE(waitFor([&] { return calls(home).size() >= 2; }, 5000));

  const QList<QStringList> c = calls(home);
  ASSERT_EQ(c[0].size(), 3);
  EXPECT_EQ(c[0][0], QStringLiteral("2"));
  EXPECT_EQ(c[0][1], QString::fromLatin1(staID));
  const QRegularExpression begin(QStringLiteral("^Begin_Outage \\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
  EXPECT_TRUE(begin.match(c[0][2]).hasMatch()) << c[0][2].toStdString();
  ASSERT_EQ(c[1].size(), 3);
  const QRegularExpression end(
      QStringLiteral("^End_Outage \\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d Begin was \\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
  EXPECT_TRUE(end.match(c[1][2]).hasMatch()) << c[1][2].toStdString();
  EXPECT_TRUE(c[1][2].endsWith(c[0][2].mid(QStringLiteral("Begin_Outage ").size())));
  for (const char* f : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(QFile::exists(home.path() + "/" + f)) << f;

  EXPECT_EQ(vyrtest::interrupt(*p).exitCode, 0);
}

TEST(Monitoring, WithoutObsRateNothingIsReported) {
  auto caster = std::make_unique<TestCaster>(flowing);
  const int port = caster->port();
  Home home;
  const QString script = writeRecorderScript(home);
  setWatched(home, {QStringLiteral("//127.0.0.1:%1/QUIET ZERO 50 8 no").arg(port)}, QString(), script);
  auto p = home.start({QStringLiteral("-nw")});
  auto log = [&] { return home.readFile(QStringLiteral("vyr.log")); };
  ASSERT_TRUE(waitFor([&] { return log().contains("in original format"); }, 10000));
  caster.reset();
  ASSERT_TRUE(waitFor([&] { return log().contains("QUIET: Socket not connected, reconnecting"); }, 10000));
  QThread::msleep(2500);
  caster = std::make_unique<TestCaster>(flowing, port);
  QThread::msleep(4000);
  EXPECT_FALSE(log().contains("threshold exceeded")) << log().constData();
  EXPECT_TRUE(calls(home).isEmpty());
  EXPECT_EQ(vyrtest::interrupt(*p).exitCode, 0);
}

// A stream's watch starts when the stream's turn to connect has come: the
// streams of a long list, which wait up to seconds for their turn, are not
// judged on their first decode call alone. Every stream here begins with a
// piece that decodes to nothing, then brings valid frames.
TEST(Monitoring, StreamsThatWaitTheirTurnAreNotJudgedOnTheirFirstBytes) {
  const QString recording = vyrtest::dataFile(QStringLiteral("rtcm3/rtklib_testglo.rtcm3"));
  if (recording.isEmpty()) GTEST_SKIP() << "recording rtcm3/rtklib_testglo.rtcm3 not found";
  const QByteArray frames = vyrtest::readFile(recording);
  TestCaster caster([&](const QByteArray&, int) {
    TestCaster::Reply r;
    r.head = "ICY 200 OK\r\n";
    r.body = QByteArray("no frame in here!") + frames;
    r.chunk = 17;
    r.chunkDelayMs = 50;
    return r;
  });
  // Thirty streams start 100 ms apart: the last ones wait longer than the
  // 2 s segment of "5 Hz".
  QStringList entries;
  for (int i = 0; i < 30; ++i) {
    entries << QStringLiteral("//127.0.0.1:%1/WAIT%2 RTCM_3 50 8 no").arg(caster.port()).arg(i, 2, 10, QLatin1Char('0'));
  }
  Home home;
  setWatched(home, entries, QStringLiteral("5 Hz"), QString());
  auto p = home.start({QStringLiteral("-nw")});
  ASSERT_TRUE(caster.waitForRequests(30, 20000));
  QThread::msleep(3000);  // every stream past its first segment
  const auto r = vyrtest::interrupt(*p);
  ASSERT_TRUE(r.finished);
  const QByteArray log = home.readFile(QStringLiteral("vyr.log"));
  EXPECT_EQ(log.count("Failure threshold exceeded"), 0) << log.constData();
}

// A broadcaster that answers "ICY 200 OK" and closes at once gives no
// stream: the attempts are spaced by the growing delay, the outage is
// reported and scripted, and once data flow again it ends; the stream that
// then drops after real data is called again after the short delay.
TEST(Monitoring, AnswerWithoutDataIsAFailedAttempt) {
  TestCaster caster([](const QByteArray& request, int connection) {
    if (connection == 4) return flowing(request, connection);
    TestCaster::Reply r;
    r.head = "ICY 200 OK\r\n";  // and closed at once
    if (connection == 3) {
      r.body = QByteArray("y").repeated(600);
      r.chunk = 10;
      r.chunkDelayMs = 50;  // three seconds of data, then closed
    }
    return r;
  });
  Home home;
  const QString script = writeRecorderScript(home);
  setWatched(home, {QStringLiteral("//127.0.0.1:%1/SHUT0 ZERO 50 8 no").arg(caster.port())}, QStringLiteral("1 Hz"),
             script);
  auto p = home.start({QStringLiteral("-nw")});
  auto log = [&] { return home.readFile(QStringLiteral("vyr.log")); };
  ASSERT_TRUE(caster.waitForRequests(5, 60000)) << log().constData();
  ASSERT_TRUE(waitFor([&] { return log().contains("SHUT0: Recovery threshold exceeded, outage ended "); }, 10000))
      << log().constData();
  ASSERT_TRUE(waitFor([&] { return calls(home).size() >= 2; }, 5000));
  const QList<qint64> t = caster.requestTimes();
  const auto r = vyrtest::interrupt(*p);
  EXPECT_EQ(r.exitCode, 0);

  // 1 s after the stream went, then the growing delay.
  vyrtest::expectGrowingReconnectGaps(t);
  // After three seconds of data the delay is back at 1 s.
  EXPECT_GE(t[4] - t[3], 3900);
  EXPECT_LT(t[4] - t[3], 7000);

  const QByteArray text = log();
  EXPECT_EQ(text.count("SHUT0: Failure threshold exceeded, outage since "), 1) << text.constData();
  EXPECT_EQ(text.count("SHUT0: Socket not connected, reconnecting"), 2) << text.constData();
  const QList<QStringList> c = calls(home);
  ASSERT_EQ(c.size(), 2);
  ASSERT_EQ(c[0].size(), 3);
  EXPECT_EQ(c[0][1], QStringLiteral("SHUT0"));
  EXPECT_TRUE(c[0][2].startsWith(QStringLiteral("Begin_Outage "))) << c[0][2].toStdString();
  ASSERT_EQ(c[1].size(), 3);
  EXPECT_TRUE(c[1][2].startsWith(QStringLiteral("End_Outage "))) << c[1][2].toStdString();
}

// Correction streams through the real binary: the correction file offline,
// the correction port after the wait time, and a correction stream beside
// an observation stream, each classified as what it is.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../rtcm3/corrstream.h"
#include "portclient.h"
#include "testcaster.h"
#include "testsupport.h"
#include "vyrutils.h"

using vyrtest::Home;
using vyrtest::TestCaster;

namespace {

// Friday 2009-12-18 23:08:00 GPS, week 1562.
const int week = 1562;
// GPS seconds of the week, counted from Sunday 0:00, so Friday is day 5: 432000 + 82800 + 480 =
// 515280.
const int first = 5 * 86400 + 23 * 3600 + 8 * 60;
// Included in the stream: with a step of 1 s there are 30 epochs, 23:08:00 to 23:08:29.
const int last = first + 29;

std::vector<corrstream::Sat> table() {
  return {corrstream::sat('G', 5, 7, -1.5, 0.123, 0.0, -0.001), corrstream::sat('G', 17, 33, 0.25, -0.456, 0.789, 0.012),
          corrstream::sat('G', 31, 101, 2.0, 0.0, -0.05, 0.3), corrstream::sat('R', 3, 40, -0.75, 0.2, 0.1, -0.2),
          corrstream::sat('R', 21, 12, 0.004, -0.003, 0.002, 0.001)};
}

// Every line gets a newline, the last one too, because the result is compared with a whole file.
QByteArray joined(const std::vector<std::string>& lines) {
  QByteArray out;
  for (const std::string& l : lines) out += QByteArray::fromStdString(l) + '\n';
  return out;
}

// What a client of the correction port gets for lines() of one stream: the
// epochs in time order, the lines of one epoch newest first, each followed
// by the station ID.
QByteArray portText(const std::vector<std::string>& lines, size_t perEpoch, const QByteArray& staID) {
  QByteArray out;
  for (size_t epoch = 0; epoch + perEpoch <= lines.size(); epoch += perEpoch) {
    for (size_t i = epoch + perEpoch; i-- > epoch;) out += QByteArray::fromStdString(lines[i]) + ' ' + staID + '\n';
  }
  return out;
}

// Waits until the program has accepted a client of its synchronized port
// (logged), and so its event loop has also taken every client that
// connected before.
bool clientsAccepted(const Home& home) {
  return vyrtest::waitFor(
      [&] { return !vyrtest::logLines(home.readFile(QStringLiteral("vyr.log")), "New Connection # 1").isEmpty(); },
      20000);
}

}  // namespace

TEST(Corrections, OfflineRecordingGivesTheCorrectionFile) {
  Home home;
  // Both directories are there before the run, so an empty rnx afterwards means that nothing was
  // written, not that there was no place for it.
  for (const char* d : {"rnx", "corr"}) QDir(home.path()).mkpath(QString::fromLatin1(d));
  const std::string bytes = corrstream::stream(first, last, 1, table());
  QFile in(home.path() + QStringLiteral("/CORR.rtcm3"));
  ASSERT_TRUE(in.open(QIODevice::WriteOnly));
  in.write(bytes.data(), static_cast<qint64>(bytes.size()));
  // Closing flushes the buffered bytes; the program, another process, would otherwise read a short
  // file.
  in.close();
  home.setSettings({{QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                    {QStringLiteral("corrPath"), QStringLiteral("${HOME}/corr")},
                    {QStringLiteral("corrIntr"), QStringLiteral("1 hour")}});
  // The time given is one second after the last epoch, 23:08:29, so the recording and the command
  // line agree on day and week.
  const auto r = home.run({"--file", in.fileName(), "--format", "RTCM_3", "--date", "2009-12-18", "--time", "23:08:30"});
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();
  // Station, day of year, the hour letter of 23:xx, two-digit year, C.
  EXPECT_EQ(home.readFile(QStringLiteral("corr/CORR352X.09C")), joined(corrstream::lines(week, first, last, 1, table())));
  EXPECT_EQ(QDir(home.path() + QStringLiteral("/rnx")).entryList(QDir::Files).size(), 0)
      << "a correction stream writes no observation files";
}

TEST(Corrections, PortAfterTheWaitTimeAndStreamsClassifiedApart) {
  VYR_REQUIRE_DATA(recording, "rtcm3/rtklib_testglo.framed.rtcm3");
  QFile rec(recording);
  ASSERT_TRUE(rec.open(QIODevice::ReadOnly));
  const QByteArray observations = rec.readAll();
  const std::string corrections = corrstream::stream(first, last, 1, table());
  std::atomic<bool> go{false};
  TestCaster caster([&](const QByteArray& request, int) {
    vyrtest::waitFor([&] { return go.load(); }, 10000);
    TestCaster::Reply r;
    r.head = "ICY 200 OK\r\n";
    r.body = vyrtest::requestTarget(request).contains("COR0")
                 ? QByteArray::fromStdString(corrections)
                 : observations;
    r.chunk = 500;
    r.chunkDelayMs = 20;
    r.holdMs = 60000;
    return r;
  });
  const int corrPort = vyrtest::freePort();
  Home home;
  QDir(home.path()).mkpath(QStringLiteral("corr"));
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("outFile"), QStringLiteral("${HOME}/sync.txt")},
                    {QStringLiteral("corrPath"), QStringLiteral("${HOME}/corr")},
                    {QStringLiteral("corrIntr"), QStringLiteral("1 day")},
                    {QStringLiteral("corrPort"), corrPort},
                    {QStringLiteral("corrTime"), 5},
                    {QStringLiteral("waitTime"), 30},
                    {QStringLiteral("mountPoints"),
                     QStringList{QStringLiteral("//127.0.0.1:%1/OBS0 RTCM_3.0 50 8 no").arg(caster.port()),
                                 QStringLiteral("//127.0.0.1:%1/COR0 RTCM_3.1 50 8 no").arg(caster.port())}}});
  auto started = vyrtest::startWithClock(home, QStringLiteral("@2009-12-18 23:08:15"), {QStringLiteral("-nw")});
  if (!started) GTEST_SKIP() << "libfaketime not installed";
  vyrtest::PortClient client(corrPort, false, 100);
  ASSERT_TRUE(client.connected);
  QThread::msleep(500);
  go = true;
  // The lines of an epoch leave once a line corrTime + 1 s later arrived:
  // of the 30 epochs the first 25 go out; the last 5 when the run ends.
  const std::vector<std::string> all = corrstream::lines(week, first, last, 1, table());
  QStringList expected;
  for (const std::string& line : all) expected << QString::fromStdString(line) + QStringLiteral(" COR0");
  expected.sort();
  const qsizetype released = static_cast<qsizetype>(25 * table().size());
  ASSERT_TRUE(vyrtest::waitFor([&] { return client.received().count('\n') >= released; }, 20000))
      << client.received().constData();
  QThread::msleep(1000);
  EXPECT_EQ(client.received().count('\n'), released);
  EXPECT_EQ(vyrtest::interrupt(*started).exitCode, 0);
  ASSERT_TRUE(vyrtest::waitFor([&] { return client.ended.load(); }, 10000));

  QStringList got = QString::fromLatin1(client.received()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  got.sort();
  EXPECT_EQ(got, expected);
  // The observation stream gives observations and no corrections; the
  // correction stream the reverse.
  const QByteArray ascii = home.readFile(QStringLiteral("sync.txt"));
  EXPECT_TRUE(ascii.contains("OBS0 G"));
  EXPECT_FALSE(ascii.contains("COR0"));
  const QStringList files = QDir(home.path() + QStringLiteral("/corr")).entryList(QDir::Files);
  EXPECT_EQ(files, QStringList{QStringLiteral("COR03520.09C")});
}

// A half-hour recording decoded offline, read from a FIFO so that the port's
// client is there before the first byte: the client gets every line of the
// correction file, also those of the epochs after "now" + 10 min and those
// still waiting for corrTime when the file ends, in time order.
TEST(Corrections, OfflinePortGetsEveryLineOfALongRecording) {
  const int from = first;
  const int to = first + 30 * 60;
  const int step = 5;
  Home home;
  for (const char* d : {"rnx", "corr"}) QDir(home.path()).mkpath(QString::fromLatin1(d));
  const QString fifo = home.path() + QStringLiteral("/CORR.rtcm3");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const int corrPort = vyrtest::freePort();
  const int syncPort = vyrtest::freePort();
  home.setSettings({{QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                    {QStringLiteral("corrPath"), QStringLiteral("${HOME}/corr")},
                    {QStringLiteral("corrIntr"), QStringLiteral("1 day")},
                    {QStringLiteral("corrPort"), corrPort},
                    {QStringLiteral("corrTime"), 12},
                    {QStringLiteral("outPort"), syncPort},
                    {QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")}});
  auto p = home.start({QStringLiteral("--file"), fifo, QStringLiteral("--format"), QStringLiteral("RTCM_3"),
                       QStringLiteral("--date"), QStringLiteral("2009-12-18"), QStringLiteral("--time"),
                       QStringLiteral("23:08:00")});
  // The program listens and waits on the FIFO for its writer; the open
  // below returns once the program holds its read end.
  vyrtest::PortClient client(corrPort, false, 400);
  ASSERT_TRUE(client.connected);
  vyrtest::PortClient sync(syncPort, false, 400);
  ASSERT_TRUE(sync.connected);
  const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(clientsAccepted(home));
  const std::string bytes = corrstream::stream(from, to, step, table());
  bool written = true;
  for (size_t off = 0; off < bytes.size() && written;) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    written = n > 0;
    if (written) off += static_cast<size_t>(n);
  }
  ::close(fd);
  ASSERT_TRUE(written);
  const auto r = vyrtest::finish(*p, 60000);
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();
  ASSERT_TRUE(vyrtest::waitFor([&] { return client.ended.load(); }, 10000));

  const std::vector<std::string> all = corrstream::lines(week, from, to, step, table());
  ASSERT_EQ(home.readFile(QStringLiteral("corr/CORR3520.09C")), joined(all));
  const QByteArray got = client.received();
  EXPECT_EQ(got.count('\n'), static_cast<qsizetype>(all.size()));
  EXPECT_TRUE(got == portText(all, table().size(), "CORR")) << "lines lost or out of order; the last ones:\n"
                                                            << got.right(400).constData();
}

// Ctrl-C, SIGTERM and SIGHUP end a running retrieval: the lines still
// waiting for corrTime go to the port's client before the program closes it.
TEST(Corrections, EndBySignalSendsTheWaitingLines) {
  for (const vyrtest::EndingSignal& ending : vyrtest::endingSignals) {
    // The first line of what the program writes on the signal.
    const QByteArray notice = QByteArray(ending.out).split('\n').first();
    SCOPED_TRACE(notice.constData());
    // The last half minute, in the program's own GPS time.
    int nowWeek;
    double nowSec;
    currentGPSWeeks(nowWeek, nowSec);
    if (nowSec < 100) {
      nowWeek -= 1;
      nowSec += 604800;
    }
    const int to = static_cast<int>(nowSec) - 5;
    const int from = to - 30;
    const std::string corrections = corrstream::stream(from, to, 1, table());
    std::atomic<bool> go{false};
    TestCaster caster([&](const QByteArray&, int) {
      vyrtest::waitFor([&] { return go.load(); }, 20000);
      TestCaster::Reply r;
      r.head = "ICY 200 OK\r\n";
      r.body = QByteArray::fromStdString(corrections);
      r.holdMs = 60000;
      return r;
    });
    const int corrPort = vyrtest::freePort();
    const int syncPort = vyrtest::freePort();
    Home home;
    home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                      {QStringLiteral("corrPort"), corrPort},
                      {QStringLiteral("corrTime"), 5},
                      {QStringLiteral("outPort"), syncPort},
                      {QStringLiteral("mountPoints"),
                       QStringList{QStringLiteral("//127.0.0.1:%1/CORX0 RTCM_3.1 50 8 no").arg(caster.port())}}});
    auto p = home.start({QStringLiteral("-nw")});
    vyrtest::PortClient client(corrPort, false, 400);
    ASSERT_TRUE(client.connected);
    vyrtest::PortClient sync(syncPort, false, 400);
    ASSERT_TRUE(sync.connected);
    ASSERT_TRUE(clientsAccepted(home));
    go = true;
    const std::vector<std::string> all = corrstream::lines(nowWeek, from, to, 1, table());
    // Of the 31 epochs, those corrTime seconds before the last go out at once.
    const qsizetype released = static_cast<qsizetype>((all.size() / table().size() - 5) * table().size());
    ASSERT_TRUE(vyrtest::waitFor([&] { return client.received().count('\n') >= released; }, 20000))
        << client.received().constData();
    ::kill(static_cast<pid_t>(p->processId()), ending.signo);
    const auto r = vyrtest::finish(*p, 30000);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(notice)) << r.out.constData();
    ASSERT_TRUE(vyrtest::waitFor([&] { return client.ended.load(); }, 10000));
    EXPECT_EQ(client.received(), portText(all, table().size(), "CORX0"));
  }
}

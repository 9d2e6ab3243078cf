// How a live run ends when a service manager or a closed terminal stops it:
// vyr -nw on a simulated station, stopped by SIGTERM or SIGHUP, must leave
// RINEX files as complete as Ctrl-C does. And an offline run from a FIFO
// whose writer has not come yet waits for it and still ends on a signal.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../sim/simtest.h"
#include "rinexreader.h"
#include "testsupport.h"
#include "vyrutils.h"

using vyrtest::Home;

namespace {

struct Epoch {
  QDateTime time;  // GPS time
  QStringList satellites;
};

// The last epoch of one station in the synchronized ASCII file.
Epoch lastSyncedEpoch(const QByteArray& text, const QString& station) {
  Epoch last;
  Epoch current;
  for (const QByteArray& line : text.split('\n')) {
    if (line == "BEGEPOCH") {
      current = Epoch();
    } else if (line == "ENDEPOCH") {
      if (!current.satellites.isEmpty()) last = current;
    } else if (line.startsWith(station.toLatin1() + ' ')) {
      const QList<QByteArray> w = line.simplified().split(' ');
      if (w.size() < 4) continue;
      current.satellites << QString::fromLatin1(w[1]);
      current.time = dateAndTimeFromGPSweek(w[2].toInt(), w[3].toDouble());
    }
  }
  return last;
}

QDateTime epochTime(const vyrtest::RinexEpoch& e) {
  const int whole = static_cast<int>(e.second);
  return QDateTime(QDate(e.year, e.month, e.day), QTime(e.hour, e.minute, whole), Qt::UTC)
      .addMSecs(qRound((e.second - whole) * 1000));
}

}  // namespace

TEST(Shutdown, TermAndHangUpLeaveCompleteRinexFiles) {
  simtest::Sim sim;
  ASSERT_TRUE(sim.start({"--duration", "120"}, 1)) << sim.out.constData();
  const QString station = sim.mounts.first().name;

  struct Run {
    int signo;
    int version;
    std::unique_ptr<Home> home;
    std::unique_ptr<QProcess> process;
  };
  std::vector<Run> runs;
  for (const int signo : {SIGTERM, SIGHUP}) {
    for (const int version : {2, 3}) runs.push_back({signo, version, std::make_unique<Home>(), nullptr});
  }
  // All four at once against the one broadcaster.
  for (Run& r : runs) {
    QDir(r.home->path()).mkpath(QStringLiteral("rinex"));
    r.home->setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                         {QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rinex")},
                         {QStringLiteral("rnxIntr"), QStringLiteral("1 day")},
                         {QStringLiteral("rnxV3"), r.version == 3 ? 2 : 0},
                         {QStringLiteral("outFile"), QStringLiteral("${HOME}/sync.txt")},
                         {QStringLiteral("mountPoints"),
                          QStringList{sim.entry(0, "RTCM_3.0", "50 8")}}});
    r.process = r.home->start({QStringLiteral("-nw")});
  }
  const auto rinexPath = [&](const Run& r) {
    const QStringList files =
        QDir(r.home->path() + QStringLiteral("/rinex")).entryList({QStringLiteral("*O")}, QDir::Files);
    return files.size() == 1 ? r.home->path() + QStringLiteral("/rinex/") + files.first() : QString();
  };
  // A few epochs in every file, then the stop while the stream still flows.
  for (Run& r : runs) {
    ASSERT_TRUE(vyrtest::waitFor(
        [&] {
          const QString path = rinexPath(r);
          return !path.isEmpty() && vyrtest::readFile(path).count(r.version == 3 ? "\n> " : " 0 ") >= 3;
        },
        20000))
        << r.home->readFile(QStringLiteral("vyr.log")).constData();
  }
  for (Run& r : runs) ::kill(static_cast<pid_t>(r.process->processId()), r.signo);

  for (Run& r : runs) {
    const char* name = r.signo == SIGTERM ? "SIGTERM" : "SIGHUP";
    SCOPED_TRACE(QStringLiteral("%1, RINEX %2").arg(QLatin1String(name)).arg(r.version).toStdString());
    const auto result = vyrtest::finish(*r.process, 30000);
    ASSERT_TRUE(result.finished);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    EXPECT_EQ(result.out, "Program Terminated by " + QByteArray(name) + "\nvyrApp::slotQuit\n");

    const QByteArray text = vyrtest::readFile(rinexPath(r));
    vyrtest::RinexObsFile file;
    ASSERT_TRUE(vyrtest::readRinexObs(text, file));
    EXPECT_TRUE(file.errors.isEmpty()) << file.errors.join('\n').toStdString();
    QList<vyrtest::RinexEpoch> epochs;
    for (const vyrtest::RinexEpoch& e : file.epochs) {
      if (e.flag == 0) epochs << e;
    }
    ASSERT_GE(epochs.size(), 3);
    // The epoch still pending at the stop is in the file: the same as the
    // synchronizer's last, with every satellite.
    const Epoch synced = lastSyncedEpoch(r.home->readFile(QStringLiteral("sync.txt")), station);
    ASSERT_TRUE(synced.time.isValid());
    EXPECT_EQ(epochTime(epochs.last()), synced.time);
    QStringList written;
    for (const vyrtest::RinexSatellite& s : epochs.last().satellites) written << s.id;
    QStringList expected = synced.satellites;
    written.sort();
    expected.sort();
    EXPECT_EQ(written, expected);
    if (r.version == 3) {
      EXPECT_TRUE(text.endsWith(">                              4  1\nEND OF FILE\n")) << text.right(200).constData();
    } else {
      EXPECT_FALSE(text.contains("END OF FILE"));
    }
  }
}

namespace {

// A home for an offline run from the FIFO TEST.rtcm3: the RINEX directory
// set, the FIFO made.
QStringList fifoRun(Home& home) {
  QDir(home.path()).mkpath(QStringLiteral("rnx"));
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                    {QStringLiteral("rnxIntr"), QStringLiteral("1 day")}});
  const QString fifo = home.path() + QStringLiteral("/TEST.rtcm3");
  EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  return {"--file", fifo, "--format", "RTCM_3", "--date", "2009-12-18", "--time", "23:10:00"};
}

}  // namespace

TEST(Shutdown, SignalEndsAnOfflineRunWhoseFifoHasNoWriter) {
  for (const auto& c : vyrtest::endingSignals) {
    SCOPED_TRACE(c.out);
    Home home;
    auto p = home.start(fifoRun(home));
    ASSERT_TRUE(vyrtest::waitFor([&] { return home.readFile(QStringLiteral("vyr.log")).contains("Start VYR"); }, 10000));
    ::kill(static_cast<pid_t>(p->processId()), c.signo);
    // Bounded generously: a run that ignores the signal never ends.
    const auto r = vyrtest::finish(*p, 10000);
    ASSERT_TRUE(r.finished);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.out, QByteArray(c.out));
    EXPECT_EQ(r.err, QByteArray());
  }
}

TEST(Shutdown, OfflineRunFromAFifoWaitsForItsWriter) {
  VYR_REQUIRE_DATA(source, "rtcm3/rtklib_testglo.rtcm3");
  const QByteArray recording = vyrtest::readFile(source);
  ASSERT_FALSE(recording.isEmpty());
  // The same recording from a regular file, for comparison.
  Home plain;
  QDir(plain.path()).mkpath(QStringLiteral("rnx"));
  plain.setSettings({{QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                     {QStringLiteral("rnxIntr"), QStringLiteral("1 day")}});
  ASSERT_TRUE(QFile::copy(source, plain.path() + QStringLiteral("/TEST.rtcm3")));
  const auto expected = plain.run({"--file", plain.path() + QStringLiteral("/TEST.rtcm3"), "--format", "RTCM_3",
                                   "--date", "2009-12-18", "--time", "23:10:00"});
  ASSERT_EQ(expected.exitCode, 0) << expected.err.constData();
  const QByteArray rinex = plain.readFile(QStringLiteral("rnx/TEST3520.09O"));
  ASSERT_FALSE(rinex.isEmpty());

  Home home;
  const QStringList args = fifoRun(home);
  auto p = home.start(args);
  ASSERT_TRUE(vyrtest::waitFor([&] { return home.readFile(QStringLiteral("vyr.log")).contains("Get Data: TEST"); }, 10000));
  // No writer yet: the run waits instead of taking the empty FIFO as its end.
  EXPECT_FALSE(p->waitForFinished(500)) << p->readAllStandardOutput().constData();
  // A reader gone mid-write fails the write, not this process.
  std::signal(SIGPIPE, SIG_IGN);
  // Non-blocking: fails at once when no reader is there any more.
  const int fd = ::open(QFile::encodeName(args[1]).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << "the run did not wait for the FIFO's writer";
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  EXPECT_EQ(::write(fd, recording.constData(), size_t(recording.size())), recording.size());
  ::close(fd);
  const auto r = vyrtest::finish(*p, 30000);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  EXPECT_EQ(r.out, "no more data\nvyrApp::slotQuit\n");
  EXPECT_EQ(home.readFile(QStringLiteral("rnx/TEST3520.09O")), rinex);
}

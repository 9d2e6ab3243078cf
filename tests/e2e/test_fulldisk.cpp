// An output directory whose file system fills up during a live run: the
// RINEX file keeps whole epochs only and the ASCII file whole releases, the
// failure is logged once, and writing goes on once there is space again.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>
#include <sched.h>
#include <sys/mount.h>

#include "../sim/simtest.h"
#include "rinexreader.h"
#include "testsupport.h"

using vyrtest::Home;

namespace {

// A small tmpfs on `path`, in a mount namespace of this thread's own (the
// program started from it inherits it), filled with a file of fillerBytes
// until freeSpace(); unmounted at the end.
class SmallFileSystem {
 public:
  SmallFileSystem(const QString& path, int bytes, int fillerBytes)
      : where(QFile::encodeName(path)), filler(path + QStringLiteral("/filler")) {
    QDir().mkpath(path);
    if (::unshare(CLONE_NEWNS) != 0) return;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    const QByteArray options = "size=" + QByteArray::number(bytes);
    mounted = ::mount("tmpfs", where.constData(), "tmpfs", 0, options.constData()) == 0;
    QFile file(filler);
    filled = mounted && file.open(QIODevice::WriteOnly) && file.write(QByteArray(fillerBytes, 'x')) == fillerBytes;
  }
  ~SmallFileSystem() {
    if (mounted) ::umount2(where.constData(), MNT_DETACH);
  }
  bool freeSpace() { return QFile::remove(filler); }
  bool mounted = false;
  bool filled = false;

 private:
  QByteArray where;
  QString filler;
};

}  // namespace

TEST(FullDisk, RinexKeepsWholeEpochsAndGoesOnWhenSpaceReturns) {
  simtest::Sim sim;
  ASSERT_TRUE(sim.start({"--duration", "120"}, 1)) << sim.out.constData();

  Home home;
  const QString rinex = home.path() + QStringLiteral("/rinex");
  // Room for the header and an epoch or two, then the disk is full.
  SmallFileSystem fs(rinex, 64 * 1024, 60 * 1024);
  if (!fs.mounted) GTEST_SKIP() << "no small file system can be mounted here (no mount namespace allowed)";
  ASSERT_TRUE(fs.filled);
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rinex")},
                    {QStringLiteral("rnxIntr"), QStringLiteral("1 day")},
                    {QStringLiteral("mountPoints"),
                     QStringList{sim.entry(0, "RTCM_3.0", "50 8")}}});
  auto p = home.start({QStringLiteral("-nw")});
  const QByteArray failure = "Cannot write RINEX observation file";
  ASSERT_TRUE(vyrtest::waitFor([&] { return home.readFile(QStringLiteral("vyr.log")).contains(failure); }, 30000))
      << home.readFile(QStringLiteral("vyr.log")).constData();

  // Space returns: the epochs go on.
  ASSERT_TRUE(fs.freeSpace());
  const QStringList files = QDir(rinex).entryList({QStringLiteral("*O")}, QDir::Files);
  ASSERT_EQ(files.size(), 1);
  const QString path = rinex + QLatin1Char('/') + files.first();
  ASSERT_TRUE(vyrtest::waitFor([&] { return QFileInfo(path).size() > 12 * 1024; }, 30000));
  const auto r = vyrtest::interrupt(*p);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();

  const QByteArray log = home.readFile(QStringLiteral("vyr.log"));
  EXPECT_EQ(log.count(failure), 1) << log.constData();
  vyrtest::RinexObsFile file;
  ASSERT_TRUE(vyrtest::readRinexObsFile(path, file));
  EXPECT_TRUE(file.errors.isEmpty()) << file.errors.join('\n').toStdString();
  ASSERT_GE(file.epochs.size(), 4);
  // Every epoch whole: each satellite its epoch line names with its two
  // lines, and the times in order (no stray lines under a header).
  for (int i = 0; i < file.epochs.size(); ++i) {
    const vyrtest::RinexEpoch& e = file.epochs[i];
    const int n = e.satellites.size();
    ASSERT_GT(n, 0) << i;
    // Version 2: twelve satellites to an epoch line, eight types on two lines.
    EXPECT_EQ(e.lines.size(), 1 + (n - 1) / 12 + 2 * n) << e.lines.join('\n').toStdString();
    if (i > 0) {
      EXPECT_GT(e.time(), file.epochs[i - 1].time()) << i;
    }
  }
}

TEST(FullDisk, AsciiFileKeepsWholeReleasesAndGoesOnWhenSpaceReturns) {
  // Ten stations: a release is larger than a file buffer, so a short write
  // would reach the disk cut anywhere.
  const int stations = 10;
  simtest::Sim sim;
  ASSERT_TRUE(sim.start({"--duration", "120"}, stations)) << sim.out.constData();

  Home home;
  const QString out = home.path() + QStringLiteral("/out");
  SmallFileSystem fs(out, 256 * 1024, 200 * 1024);
  if (!fs.mounted) GTEST_SKIP() << "no small file system can be mounted here (no mount namespace allowed)";
  ASSERT_TRUE(fs.filled);
  QStringList entries;
  for (int i = 0; i < stations; ++i) entries << sim.entry(i);
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("outFile"), QStringLiteral("${HOME}/out/sync.txt")},
                    {QStringLiteral("mountPoints"), entries}});
  auto p = home.start({QStringLiteral("-nw")});
  const QByteArray failure = "cannot write ASCII file";
  ASSERT_TRUE(vyrtest::waitFor([&] { return home.readFile(QStringLiteral("vyr.log")).contains(failure); }, 60000))
      << home.readFile(QStringLiteral("vyr.log")).constData();

  ASSERT_TRUE(fs.freeSpace());
  const QString path = out + QStringLiteral("/sync.txt");
  ASSERT_TRUE(vyrtest::waitFor([&] { return QFileInfo(path).size() > 120 * 1024; }, 60000));
  const auto r = vyrtest::interrupt(*p);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();

  const QStringList failures = vyrtest::logLines(home.readFile(QStringLiteral("vyr.log")), failure);
  ASSERT_EQ(failures.size(), 1);
  EXPECT_TRUE(failures.first().endsWith(QStringLiteral(": No space left on device"))) << failures.first().toStdString();
  // Whole releases only: BEGEPOCH and ENDEPOCH alternate around lines of
  // fourteen fields, the seconds grow from one release to the next, and the
  // file ends with a line end.
  const QByteArray text = vyrtest::readFile(path);
  ASSERT_TRUE(text.endsWith('\n'));
  bool inRelease = false;
  int releases = 0;
  double lastSecond = -1, releaseSecond = -1;
  for (const QByteArray& line : text.split('\n')) {
    if (line.isEmpty()) continue;
    if (line == "BEGEPOCH") {
      ASSERT_FALSE(inRelease) << releases;
      inRelease = true;
      releaseSecond = -1;
    } else if (line == "ENDEPOCH") {
      ASSERT_TRUE(inRelease) << releases;
      inRelease = false;
      ++releases;
    } else {
      ASSERT_TRUE(inRelease) << line.constData();
      const QList<QByteArray> fields = line.simplified().split(' ');
      ASSERT_EQ(fields.size(), 14) << line.constData();
      const double second = fields[2].toDouble() * 604800 + fields[3].toDouble();
      if (releaseSecond < 0) {
        EXPECT_GT(second, lastSecond) << line.constData();
        releaseSecond = lastSecond = second;
      }
    }
  }
  EXPECT_FALSE(inRelease);
  EXPECT_GE(releases, 4);
}

// Outputs that cannot be written, through the real binary: a missing
// directory, a read-only one, a full device or file system. Each broken
// output gives one log line with its path; every other output is written as
// in a run where nothing fails. Offline, each broken output is also named on
// standard error and the run ends with status 1.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include "../rtcm3/corrstream.h"
#include "testcaster.h"
#include "testsupport.h"

using vyrtest::Home;
using vyrtest::TestCaster;

namespace {

// Runs the program in throwaway homes, breaks one destination at a time, and compares exit status,
// standard error, log lines and the surviving files with what is expected. For the offline
// recording, prepare fills a home, reference supplies the files of one clean run, and outputsOf
// collects the files to compare. Failures come from missing directories, links to /dev/full,
// withdrawn write permission, or mounts made by startWithPrivateMount inside the child process.
// Where such a mount is refused, the child ends with status 77 and the test is skipped. Two
// further tests cover correction files, one live from a local caster and one offline.
const char* const recording = "rtcm3/rtklib_testglo.rtcm3";
const QStringList offlineArgs(const Home& home) {
  // The input's base name and the date come back in the output names: TEST.rtcm3 on 2009-12-18,
  // day 352 of the year, gives TEST3520.09O. Changing either one means changing the names in
  // outputsOf and in the expected messages.
  return {"--file", home.path() + QStringLiteral("/TEST.rtcm3"), "--format", "RTCM_3", "--date", "2009-12-18",
          "--time", "23:10:00"};
}

// The files of an offline run of the recording.
struct Outputs {
  QByteArray rinex, gpsNav, glonassNav, ascii;
};

Outputs outputsOf(const Home& home) {
  // A link to /dev/full would read forever.
  const auto read = [&](const char* name) {
    const QString path = home.path() + QLatin1Char('/') + QLatin1String(name);
    return QFileInfo(path).isSymLink() ? QByteArray() : vyrtest::readFile(path);
  };
  return {read("rnx/TEST3520.09O"), read("nav/BRDC3520.09N"), read("nav/BRDC3520.09G"), read("sync.txt")};
}

// A home for the recording: every output set, every directory there.
void prepare(Home& home, const QString& source, const std::map<QString, QVariant>& changes = {}) {
  // Both directories are made even for the cases about a missing one; those point the setting at
  // ${HOME}/missing instead, so the other outputs still have a place to go.
  for (const char* d : {"rnx", "nav"}) QDir(home.path()).mkpath(QString::fromLatin1(d));
  // A fatal assertion needs a function that returns void, and it leaves this function, not the
  // test that called it.
  ASSERT_TRUE(QFile::copy(source, home.path() + QStringLiteral("/TEST.rtcm3")));
  std::map<QString, QVariant> s = {{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                                   {QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                                   {QStringLiteral("rnxIntr"), QStringLiteral("1 day")},
                                   {QStringLiteral("ephPath"), QStringLiteral("${HOME}/nav")},
                                   {QStringLiteral("ephIntr"), QStringLiteral("1 day")},
                                   {QStringLiteral("outFile"), QStringLiteral("${HOME}/sync.txt")}};
  // Assigning by key lets a case replace a default, such as outFile, as well as add a setting;
  // insert would keep the default.
  for (const auto& kv : changes) s[kv.first] = kv.second;
  home.setSettings(s);
}

// The log's lines about outputs that cannot be written, without time stamps.
QStringList failureLines(const Home& home) {
  // The first letter is left out so that both "Cannot write" and "cannot write" match; the
  // messages use both spellings.
  return vyrtest::logLines(home.readFile(QStringLiteral("vyr.log")), "annot write");
}

// The outputs of a run where nothing fails, made once.
const Outputs& reference(const QString& source) {
  // Kept for the life of the test process, so the returned reference stays valid and later callers
  // share one run. The source of the first call decides the content; later calls ignore theirs.
  static Outputs outputs;
  static bool made = false;
  if (!made) {
    Home home;
    prepare(home, source);
    const auto r = home.run(offlineArgs(home));
    // Non-fatal checks, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_EQ(r.err, QByteArray());
    outputs = outputsOf(home);
    EXPECT_TRUE(failureLines(home).isEmpty());
    made = true;
  }
  return outputs;
}

// Runs vyr in a mount namespace of its own where `path` is a tmpfs of
// tmpfsSize bytes, or (tmpfsSize 0) a read-only view of itself. The child
// ends with status 77 before vyr starts when the system refuses.
std::unique_ptr<QProcess> startWithPrivateMount(const Home& home, const QString& path, int tmpfsSize,
                                                const QStringList& args) {
  // These byte arrays are built before the fork and captured by copy, so the child has the paths
  // and options at hand without composing them itself.
  const QByteArray where = QFile::encodeName(path);
  const QByteArray options = "size=" + QByteArray::number(tmpfsSize);
  // One map line holds the id inside, the id outside and a count. User 1000 gives "1000 1000 1":
  // the process keeps its own id in the new namespace, so files in the home still belong to it.
  const QByteArray uidMap = QByteArray::number(getuid()) + ' ' + QByteArray::number(getuid()) + " 1";
  const QByteArray gidMap = QByteArray::number(getgid()) + ' ' + QByteArray::number(getgid()) + " 1";
  auto p = std::make_unique<QProcess>();
  p->setProcessEnvironment(home.environment());
  p->setWorkingDirectory(home.path());
  // Runs in the child between fork and exec. The mount namespace survives exec, so vyr sees the
  // mount while the test process keeps its old view; it also vanishes with the child, leaving
  // nothing to unmount.
  p->setChildProcessModifier([=]() {
    // After fork: system calls only.
    const auto put = [](const char* file, const QByteArray& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      if (fd < 0) return false;
      // The whole text goes in one write because the kernel takes an id map in a single write; a
      // short count is treated as a failure.
      const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
      ::close(fd);
      return ok;
    };
    // Enough for root. Otherwise a new user namespace gives the rights to mount, and there
    // setgroups must be denied before gid_map is written, or the kernel refuses the group map to
    // an unprivileged process.
    if (::unshare(CLONE_NEWNS) != 0) {
      // Without the right to mount: a user namespace of its own.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
          !put("/proc/self/uid_map", uidMap) || !put("/proc/self/gid_map", gidMap))
        ::_exit(77);
    }
    // Many systems share mount changes between namespaces. Making the whole tree private first
    // keeps the next mount from spreading to the rest of the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    // The read-only view takes two calls: a plain bind mount ignores the read-only flag, so the
    // directory is first bound onto itself and that mount is then remounted read-only.
    if (tmpfsSize > 0) {
      if (::mount("tmpfs", where.constData(), "tmpfs", 0, options.constData()) != 0) ::_exit(77);
    } else if (::mount(where.constData(), where.constData(), nullptr, MS_BIND, nullptr) != 0 ||
               ::mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::_exit(77);
    }
  });
  p->start(QStringLiteral(VYR_BINARY), args);
  // A refused mount is not reported here; callers recognise it by exit status 77.
  p->waitForStarted(10000);
  return p;
}

}  // namespace

TEST(OutputFailures, EachBrokenOutputIsLoggedOnceAndTheOthersAreWritten) {
  VYR_REQUIRE_DATA(source, recording);
  const Outputs& good = reference(source);
  // Without these checks, a clean run that wrote nothing would match a broken run that wrote
  // nothing, and the comparisons below would prove little.
  ASSERT_FALSE(good.rinex.isEmpty());
  ASSERT_FALSE(good.gpsNav.isEmpty());
  ASSERT_FALSE(good.glonassNav.isEmpty());
  ASSERT_FALSE(good.ascii.isEmpty());
  const bool full = QFileInfo::exists(QStringLiteral("/dev/full"));

  // Bits, so that one case can break several outputs. The missing navigation directory has gpsNav
  // | glonassNav = 6, which leaves bits 1 and 8 clear: the RINEX and ASCII files are still
  // compared.
  enum Output { rinex = 1, gpsNav = 2, glonassNav = 4, ascii = 8 };
  const struct Case {
    const char* what;
    std::map<QString, QVariant> changes;
    const char* toFullDevice;  // a file of the home made a link to /dev/full
    int broken;
    // Compared as a whole list, so order and number count: the GPS navigation file must be
    // reported before the GLONASS one.
    QStringList lines;  // "%1" is the home
    QByteArray err;     // standard error, "%1" the home
  } cases[] = {
      {"RINEX directory missing",
       {{QStringLiteral("rnxPath"), QStringLiteral("${HOME}/missing")}},
       nullptr,
       rinex,
       {"TEST: Cannot write RINEX observation file %1/missing/TEST3520.09O: No such file or directory"},
       "vyr: cannot write %1/missing/TEST3520.09O: No such file or directory\n"},
      {"navigation directory missing",
       {{QStringLiteral("ephPath"), QStringLiteral("${HOME}/missing")}},
       nullptr,
       gpsNav | glonassNav,
       {"vyrNavWriter: cannot write navigation file %1/missing/BRDC3520.09N: No such file or directory",
        "vyrNavWriter: cannot write navigation file %1/missing/BRDC3520.09G: No such file or directory"},
       "vyr: cannot write %1/missing/BRDC3520.09N: No such file or directory\n"
       "vyr: cannot write %1/missing/BRDC3520.09G: No such file or directory\n"},
      {"ASCII file's directory missing",
       {{QStringLiteral("outFile"), QStringLiteral("${HOME}/missing/sync.txt")}},
       nullptr,
       ascii,
       {"vyrCaster: cannot write ASCII file %1/missing/sync.txt: No such file or directory"},
       "vyr: cannot write %1/missing/sync.txt: No such file or directory\n"},
      {"RINEX file on a full device",
       {},
       "rnx/TEST3520.09O",
       rinex,
       {"TEST: Cannot write RINEX observation file %1/rnx/TEST3520.09O: No space left on device"},
       "vyr: cannot write %1/rnx/TEST3520.09O: No space left on device\n"},
      {"GPS navigation file on a full device",
       {},
       "nav/BRDC3520.09N",
       gpsNav,
       {"vyrNavWriter: cannot write navigation file %1/nav/BRDC3520.09N: No space left on device"},
       "vyr: cannot write %1/nav/BRDC3520.09N: No space left on device\n"},
      {"ASCII file on a full device",
       {{QStringLiteral("outFile"), QStringLiteral("/dev/full")}},
       nullptr,
       ascii,
       {"vyrCaster: cannot write ASCII file /dev/full: No space left on device"},
       "vyr: cannot write /dev/full: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto outFile = c.changes.find(QStringLiteral("outFile"));
    // A case reaches the full device in one of two ways: through a link in the home or by naming
    // /dev/full as the output file.
    const bool needsFull =
        c.toFullDevice || (outFile != c.changes.end() && outFile->second == QStringLiteral("/dev/full"));
    // Skips this case alone; GTEST_SKIP would leave the test and drop the remaining cases too.
    if (needsFull && !full) {
      std::printf("skipped \"%s\": no /dev/full here\n", c.what);
      continue;
    }
    Home home;
    prepare(home, source, c.changes);
    if (c.toFullDevice) {
      // The link must come after prepare, which makes its directory, and before the run, which
      // then opens the device under the usual file name.
      ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), home.path() + QLatin1Char('/') + QLatin1String(c.toFullDevice)));
    }
    const auto r = home.run(offlineArgs(home));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.err.constData();
    // Each broken output once, and no toolkit complaints about closed files.
    EXPECT_EQ(r.err, QByteArray(c.err).replace("%1", QFile::encodeName(home.path())));
    QStringList expected;
    // The line is copied because replace changes it in place and the case is const.
    for (QString l : c.lines) expected << l.replace(QStringLiteral("%1"), home.path());
    EXPECT_EQ(failureLines(home), expected);
    const Outputs got = outputsOf(home);
    // A broken output is not compared, since outputsOf gives nothing useful for it: a linked file,
    // for instance, reads as empty.
    if (!(c.broken & rinex)) {
      EXPECT_EQ(got.rinex, good.rinex);
    }
    if (!(c.broken & gpsNav)) {
      EXPECT_EQ(got.gpsNav, good.gpsNav);
    }
    if (!(c.broken & glonassNav)) {
      EXPECT_EQ(got.glonassNav, good.glonassNav);
    }
    if (!(c.broken & ascii)) {
      EXPECT_EQ(got.ascii, good.ascii);
    }
  }
}

TEST(OutputFailures, FullFileSystemIsLoggedOnceAndTheOthersAreWritten) {
  VYR_REQUIRE_DATA(source, recording);
  const Outputs& good = reference(source);
  // The RINEX file is several times larger than this file system.
  const int size = 16 * 1024;
  // Makes sure the disk really fills: the clean file must exceed 4 * 16384 = 65536 bytes.
  ASSERT_GT(good.rinex.size(), 4 * size);
  Home home;
  prepare(home, source);
  // The small file system covers rnx alone. The log, the navigation files and sync.txt lie outside
  // it, so they have room and stay visible to the test.
  auto p = startWithPrivateMount(home, home.path() + QStringLiteral("/rnx"), size, offlineArgs(home));
  const auto r = vyrtest::finish(*p, 30000);
  ASSERT_TRUE(r.finished);
  // Status 77 alone could also come from vyr itself; the absent log shows that vyr never got as
  // far as starting.
  if (r.exitCode == 77 && !QFileInfo::exists(home.path() + QStringLiteral("/vyr.log"))) {
    GTEST_SKIP() << "no small file system can be mounted here (no mount namespace allowed)";
  }
  EXPECT_EQ(r.exitCode, 1) << r.err.constData();
  EXPECT_EQ(r.err, "vyr: cannot write " + QFile::encodeName(home.path()) +
                       "/rnx/TEST3520.09O: No space left on device\n");
  EXPECT_EQ(failureLines(home),
            QStringList{QStringLiteral("TEST: Cannot write RINEX observation file %1/rnx/TEST3520.09O: No space left on device")
                            .arg(home.path())});
  // The RINEX file is not compared: it was written to the child's private file system, which is
  // gone by now.
  const Outputs got = outputsOf(home);
  EXPECT_EQ(got.gpsNav, good.gpsNav);
  EXPECT_EQ(got.glonassNav, good.glonassNav);
  EXPECT_EQ(got.ascii, good.ascii);
}

TEST(OutputFailures, ReadOnlyCorrectionDirectoryIsLoggedOnceAndTheRawFileGoesOn) {
  // A correction stream of 30 epochs and a raw stream from one broadcaster.
  const std::vector<corrstream::Sat> table = {corrstream::sat('G', 5, 7, -1.5, 0.0),
                                              corrstream::sat('R', 3, 40, 0.0, 0.2)};
  const std::string corr = corrstream::stream(3600, 3629, 1, table);
  // 29 bytes repeated 200 times make 5800 bytes, sent as 20 chunks of 290.
  const QByteArray raw = QByteArray("raw bytes, kept as they come;").repeated(200);
  TestCaster caster([&](const QByteArray& request, int) {
    TestCaster::Reply r;
    r.head = "ICY 200 OK\r\n";
    // One caster serves both mount points, and the requested path decides which stream goes out.
    const bool corrections = vyrtest::requestTarget(request) == "/CORR0";
    r.body = corrections ? QByteArray(corr.data(), int(corr.size())) : raw;
    r.chunk = corrections ? 100 : 290;
    r.chunkDelayMs = 20;
    r.holdMs = 60000;
    return r;
  });
  Home home;
  for (const char* d : {"rnx", "corr"}) QDir(home.path()).mkpath(QString::fromLatin1(d));
  const QString corrDir = home.path() + QStringLiteral("/corr");
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                    {QStringLiteral("corrPath"), QStringLiteral("${HOME}/corr")},
                    {QStringLiteral("corrIntr"), QStringLiteral("1 day")},
                    {QStringLiteral("mountPoints"),
                     QStringList{QStringLiteral("//127.0.0.1:%1/CORR0 RTCM_3.0 50 8 no").arg(caster.port()),
                                 QStringLiteral("//127.0.0.1:%1/RAW00 ZERO 50 8 no").arg(caster.port())}}});
  std::unique_ptr<QProcess> p;
  if (geteuid() != 0) {
    ASSERT_TRUE(QFile::setPermissions(corrDir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    p = home.start({QStringLiteral("-nw")});
  } else {
    // The owner's write bit does not stop root: a read-only mount does.
    p = startWithPrivateMount(home, corrDir, 0, {QStringLiteral("-nw")});
    // A vyr that did start keeps running, so this wait normally runs out after a second and
    // returns false; a refused mount ends the child at once.
    if (p->waitForFinished(1000) && p->exitCode() == 77) {
      GTEST_SKIP() << "no read-only directory can be made for root here (no mount namespace allowed)";
    }
  }
  const auto rawFile = [&]() {
    // The rest of the file name is left open. Until exactly one file matches, the result is empty,
    // so the polling below simply goes on.
    const QStringList files = QDir(home.path() + QStringLiteral("/rnx")).entryList({QStringLiteral("RAW00_*")}, QDir::Files);
    return files.size() == 1 ? home.readFile(QStringLiteral("rnx/") + files.first()) : QByteArray();
  };
  // The result is kept and asserted after the interrupt, so that vyr is stopped in an orderly way
  // even when the wait fails.
  const bool complete = vyrtest::waitFor(
      [&] {
        return rawFile().size() == raw.size() && home.readFile(QStringLiteral("vyr.log")).contains("correction file");
      },
      20000);
  // The rest of the correction frames (all of them take 600 ms).
  QThread::msleep(1500);
  const auto r = vyrtest::interrupt(*p);
  ASSERT_TRUE(complete) << home.readFile(QStringLiteral("vyr.log")).constData();
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  EXPECT_EQ(rawFile(), raw);
  const QStringList lines = failureLines(home);
  ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
  // Only the start and end of the name are checked, because this live run is given no date to fix
  // the part between.
  const QString prefix = QStringLiteral("CORR0: Cannot write correction file %1/CORR0").arg(corrDir);
  EXPECT_TRUE(lines[0].startsWith(prefix)) << lines[0].toStdString();
  // The reason depends on the branch taken above: the mount used for root gives a read-only file
  // system, the removed write bit gives permission denied.
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral("C: Read-only file system")) ||
              lines[0].endsWith(QStringLiteral("C: Permission denied")))
      << lines[0].toStdString();
  EXPECT_TRUE(home.readFile(QStringLiteral("vyr.log")).contains("Get Data: CORR0 in RTCM 3.x format"));
  EXPECT_TRUE(QDir(corrDir).entryList(QDir::Files).isEmpty());
}

TEST(OutputFailures, OfflineCorrectionDirectoryMissingEndsWithTheFailureOnStandardError) {
  const std::vector<corrstream::Sat> table = {corrstream::sat('G', 5, 7, -1.5, 0.0)};
  // Friday 2009-12-18 23:08:00 GPS and the 29 seconds after it.
  const int first = 5 * 86400 + 23 * 3600 + 8 * 60;
  const std::string bytes = corrstream::stream(first, first + 29, 1, table);
  Home home;
  // With this directory in place, the correction file is the one output that fails, and standard
  // error can be compared exactly.
  QDir(home.path()).mkpath(QStringLiteral("rnx"));
  QFile in(home.path() + QStringLiteral("/CORR.rtcm3"));
  ASSERT_TRUE(in.open(QIODevice::WriteOnly));
  in.write(bytes.data(), static_cast<qint64>(bytes.size()));
  // Closing flushes the buffered bytes, so vyr finds the complete stream when it opens the file.
  in.close();
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                    {QStringLiteral("corrPath"), QStringLiteral("${HOME}/missing")},
                    {QStringLiteral("corrIntr"), QStringLiteral("1 day")}});
  const auto r =
      home.run({"--file", in.fileName(), "--format", "RTCM_3", "--date", "2009-12-18", "--time", "23:08:30"});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 1) << r.err.constData();
  const QString file = home.path() + QStringLiteral("/missing/CORR3520.09C");
  EXPECT_EQ(r.err, "vyr: cannot write " + QFile::encodeName(file) + ": No such file or directory\n");
  EXPECT_EQ(failureLines(home),
            QStringList{QStringLiteral("CORR: Cannot write correction file %1: No such file or directory").arg(file)});
}

// The real binary in a temporary HOME: defaults, history trim, usage text,
// the end of no-window mode on Ctrl-C, SIGTERM and SIGHUP, window mode
// with and without a display, and what a log file or a port that cannot be
// opened leaves to read.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QThread>
#include <csignal>
#include <sys/stat.h>

#include "testcaster.h"
#include "testsupport.h"
#include "xdisplay.h"

using vyrtest::Home;

namespace {

// Compared byte for byte with the captured output, so the indentation and the final newline count.
const QByteArray usage =
    "Usage: vyr --file <fileName>\n"
    "           --format <RTIGS | RTCM_2 | RTCM_3>\n"
    "           --date YYYY-MM-DD  --time HH:MM:SS\n";

// Opens the file by its explicit path, because the test process has its own HOME and default
// QSettings would look there. A new object on each call reads what is on disk at that moment.
QStringList keysOf(const Home& home) {
  QSettings s(home.settingsFile(), QSettings::IniFormat);
  return s.allKeys();
}

// The mask drops the file type bits, so a regular file with mode 0600 gives exactly 0600. A file
// that cannot be examined gives -1, which equals no mode and so fails any comparison with one.
int modeOf(const QString& path) {
  struct stat st;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return st.st_mode & 0777;
}

// Rereads the whole file every 20 ms, so text that was only partly written at one look is found at
// a later one. Returns false once ms have passed; with ms of 0 or less the file is not read at
// all.
bool waitForText(const Home& home, const QString& file, const QByteArray& text, int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    if (home.readFile(file).contains(text)) return true;
    QThread::msleep(20);
  }
  return false;
}

}  // namespace

TEST(Startup, EmptyStoreReceivesTheFifteenDefaults) {
  Home home;
  const auto r = home.run({QStringLiteral("-nw")});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0);
  QStringList keys = keysOf(home);
  // The expected list is in alphabetical order, so sorting makes the comparison independent of the
  // order in which QSettings returns the keys.
  keys.sort();
  QStringList expected = {"adviseFail", "adviseReco", "casterHost", "casterHostList", "casterPort",
                          "corrIntr",   "corrTime",   "ephIntr",    "makePause",      "messTypes",
                          "obsRate",    "perfIntr",   "rnxIntr",    "rnxSkel",        "waitTime"};
  EXPECT_EQ(keys, expected);
  // The text on disk is checked besides the keys, since it also fixes the spelling: "15 min" has
  // to stand there without quotes.
  const QByteArray raw = home.readFile(QStringLiteral(".config/ZWM/ZWM_NTRIP_Client.conf"));
  for (const char* line : {"casterPort=2101", "makePause=0", "rnxIntr=15 min", "ephIntr=1 day", "corrIntr=1 day",
                           "rnxSkel=SKL", "waitTime=5", "adviseFail=15", "adviseReco=5", "corrTime=5"}) {
    EXPECT_TRUE(raw.contains(line)) << line << "\n" << raw.constData();
  }
  // QSettings writes keys that belong to no group under [General].
  EXPECT_TRUE(raw.startsWith("[General]")) << raw.constData();
  EXPECT_EQ(modeOf(home.settingsFile()), 0600);
}

TEST(Startup, StoreWithAnyKeyGetsNoDefaults) {
  Home home;
  // One key that is not among the defaults is enough: the store no longer counts as empty, and
  // after the run it still holds this key alone.
  home.setSettings({{QStringLiteral("logFile"), home.path() + QStringLiteral("/vyr.log")}});
  ASSERT_EQ(home.run({QStringLiteral("-nw")}).exitCode, 0);
  EXPECT_EQ(keysOf(home), QStringList{QStringLiteral("logFile")});
}

TEST(Startup, SettingsFileBecomesOwnerOnly) {
  Home home;
  home.setSettings({{QStringLiteral("casterUser"), QStringLiteral("me")},
                    {QStringLiteral("casterPassword"), QStringLiteral("secret")}});
  ::chmod(QFile::encodeName(home.settingsFile()).constData(), 0644);
  // The mode was widened to 0644 after the settings were written, so 0600 afterwards can only come
  // from this run.
  ASSERT_EQ(home.run({QStringLiteral("-nw")}).exitCode, 0);
  EXPECT_EQ(modeOf(home.settingsFile()), 0600);
}

// The first five entries are kept: of host0 to host6, host5 and host6 go. Six is the smallest list
// that is cut, five the largest that stays.
TEST(Startup, BroadcasterHistoryIsTrimmedToFive) {
  struct Case {
    int hosts;
    int kept;
  } cases[] = {{7, 5}, {6, 5}, {5, 5}, {2, 2}};
  for (const Case& c : cases) {
    Home home;
    QStringList hosts;
    for (int i = 0; i < c.hosts; ++i) hosts << QStringLiteral("host%1.example").arg(i);
    home.setSettings({{QStringLiteral("casterHostList"), hosts}});
    // Taken before the run, to compare the file byte for byte where nothing has to be trimmed.
    const QByteArray before = home.readFile(QStringLiteral(".config/ZWM/ZWM_NTRIP_Client.conf"));
    ASSERT_EQ(home.run({QStringLiteral("-nw")}).exitCode, 0);
    // Created only after the program has ended, so it reads the trimmed list and holds no earlier
    // copy.
    QSettings s(home.settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(s.value(QStringLiteral("casterHostList")).toStringList(), hosts.mid(0, c.kept)) << c.hosts;
    if (c.hosts <= 5) {
      EXPECT_EQ(home.readFile(QStringLiteral(".config/ZWM/ZWM_NTRIP_Client.conf")), before) << c.hosts;
    }
  }
}

TEST(Startup, UsageTextForIncompleteOrInvalidOfflineCommandLines) {
  // In turn: options without their values, no --file, single dashes and no time, month 13, hour
  // 25, words in place of numbers, and -nw together with --file. No case creates in.rtcm, so the
  // usage text must not depend on the input file being there.
  const QStringList cases[] = {
      {"--file"},
      {"--file", "in.rtcm", "--format"},
      {"--format", "RTCM_3", "--date", "2008-03-01", "--time", "12:00:00"},
      {"-file", "in.rtcm", "-format", "RTCM_3", "-date", "2008-03-01"},
      {"--file", "in.rtcm", "--format", "RTCM_3", "--date", "2008-13-01", "--time", "12:00:00"},
      {"--file", "in.rtcm", "--format", "RTCM_3", "--date", "2008-03-01", "--time", "25:61:00"},
      {"--file", "in.rtcm", "--format", "RTCM_3", "--date", "yesterday", "--time", "noon"},
      {"-nw", "--file", "in.rtcm"},
  };
  for (const QStringList& args : cases) {
    Home home;
    home.setSettings({{QStringLiteral("logFile"), home.path() + QStringLiteral("/vyr.log")}});
    const auto r = home.run(args);
    ASSERT_TRUE(r.finished) << args.join(' ').toStdString();
    EXPECT_FALSE(r.crashed) << args.join(' ').toStdString();
    EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
    EXPECT_EQ(r.out, usage) << args.join(' ').toStdString();
    // The start line comes before the usage check.
    EXPECT_TRUE(home.readFile(QStringLiteral("vyr.log")).contains("============ Start VYR ============"))
        << args.join(' ').toStdString();
  }
}

TEST(Startup, NoWindowWithoutMountpointsEndsAtOnceAfterTheStartLine) {
  Home home;
  // The settings hold ${HOME} literally. The log can be read from the temporary home below only if
  // the program itself expands it.
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")}});
  const auto r = home.run({QStringLiteral("-nw")}, 10000);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, QByteArray());
  const QByteArray log = home.readFile(QStringLiteral("vyr.log"));
  // A log that ends in a newline gives an empty last element, so one complete line already makes
  // two elements. The loop below skips empty elements for the same reason.
  const QList<QByteArray> lines = log.split('\n');
  ASSERT_GE(lines.size(), 2);
  // Checks the shape only, such as "08-03-01 12:00:00 " with its trailing space, not whether the
  // numbers form a valid date.
  const QRegularExpression stamp(QStringLiteral("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
  EXPECT_TRUE(stamp.match(QString::fromLatin1(lines[0])).hasMatch()) << log.constData();
  EXPECT_TRUE(lines[0].endsWith(" ============ Start VYR ============")) << log.constData();
  for (const QByteArray& l : lines) {
    if (!l.isEmpty()) {
      EXPECT_TRUE(stamp.match(QString::fromLatin1(l)).hasMatch()) << l.constData();
    }
  }
}

TEST(Startup, LogIsAppendedOnlyWhenAsked) {
  Home home;
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("rnxAppend"), 2}});
  ASSERT_EQ(home.run({QStringLiteral("-nw")}).exitCode, 0);
  ASSERT_EQ(home.run({QStringLiteral("-nw")}).exitCode, 0);
  EXPECT_EQ(home.readFile(QStringLiteral("vyr.log")).count("Start VYR"), 2);
  // This call has to leave logFile in place: without it the third run would not touch vyr.log and
  // the count would stay 2. With rnxAppend at 0 the file starts afresh, so only the line of the
  // third run remains.
  home.setSettings({{QStringLiteral("rnxAppend"), 0}});
  ASSERT_EQ(home.run({QStringLiteral("-nw")}).exitCode, 0);
  EXPECT_EQ(home.readFile(QStringLiteral("vyr.log")).count("Start VYR"), 1);
}

TEST(Startup, CtrlCTermAndHangUpEndNoWindowModeInAnOrderlyWay) {
  // A stream whose broadcaster refuses every connection.
  vyrtest::ClosedPort nowhere;
  ASSERT_GT(nowhere.port(), 0);
  // Each signal gets its own home, so the start line waited for cannot come from the run before.
  for (const auto& c : vyrtest::endingSignals) {
    Home home;
    home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                      {QStringLiteral("mountPoints"),
                       QStringList{QStringLiteral("//127.0.0.1:%1/NONE0 RTCM_3 50.0 8.0 no").arg(nowhere.port())}}});
    // The stream keeps the program running although it never connects; with no mountpoint at all,
    // -nw would end by itself before the signal.
    auto p = home.start({QStringLiteral("-nw")});
    // The signal waits for the start line, because one that arrives before the program handles it
    // would kill the process by default and count as a crash.
    ASSERT_TRUE(waitForText(home, QStringLiteral("vyr.log"), "Start VYR", 10000));
    ::kill(static_cast<pid_t>(p->processId()), c.signo);
    const auto r = vyrtest::finish(*p, 30000);
    ASSERT_TRUE(r.finished) << c.out;
    EXPECT_FALSE(r.crashed) << c.out;
    EXPECT_EQ(r.exitCode, 0) << c.out;
    EXPECT_EQ(r.out, QByteArray(c.out));
  }
}

TEST(Startup, WindowModeWithoutADisplayNamesTheModesThatNeedNone) {
  // A display number that no server here uses.
  int unused = 600;
  while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unused))) ++unused;
  // With 600 free this is ":600", and the third case below becomes "unix:600.0", with a host part
  // and a screen number around the same display.
  const QString noServer = QStringLiteral(":%1").arg(unused);
  const struct {
    const char* what;
    QString display;
  } cases[] = {{"no DISPLAY", QString()},
               {"no X server behind DISPLAY", noServer},
               {"no X server behind a screen of DISPLAY", QStringLiteral("unix") + noServer + QStringLiteral(".0")},
               {"a DISPLAY that names nothing", QStringLiteral("garbage")}};
  for (const auto& c : cases) {
    Home home;
    home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")}});
    QProcessEnvironment env = home.environment();
    // A platform set here, such as offscreen, would let the window open without any X server.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!c.display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), c.display);
    const auto p = home.start({}, env);  // waits for the start
    ASSERT_EQ(p->state(), QProcess::Running) << c.what;
    const auto r = vyrtest::finish(*p, 30000);
    ASSERT_TRUE(r.finished) << c.what;
    EXPECT_FALSE(r.crashed) << c.what;
    EXPECT_EQ(r.exitCode, 1) << c.what;
    EXPECT_EQ(r.out, QByteArray()) << c.what;
    // One newline in all, and that at the end, means exactly one line: the message must not be
    // joined by further output from Qt.
    EXPECT_EQ(r.err.count('\n'), 1) << c.what << ": " << r.err.constData();
    EXPECT_TRUE(r.err.endsWith('\n')) << c.what;
    // The spaces on both sides make sure the option stands as a word of its own.
    EXPECT_TRUE(r.err.contains(" -nw ")) << c.what << ": " << r.err.constData();
    EXPECT_TRUE(r.err.contains(" --file ")) << c.what << ": " << r.err.constData();
  }
}

TEST(Startup, WindowModeRunsOnARealDisplay) {
  // Declared before the process, so it is still there when the process object goes out of scope.
  vyrtest::XDisplay display;
  if (!display.start()) GTEST_SKIP() << "no virtual X display: Xvfb (Debian package xvfb) missing or failing";

  Home home;
  const auto p = home.start({}, display.environment(home));
  ASSERT_TRUE(p->waitForStarted(10000));
  // The window waits for the user.
  EXPECT_FALSE(p->waitForFinished(2000)) << p->readAllStandardError().constData();
  // Window mode does not end by itself, so the test kills it and then waits, as a QProcess should
  // not be destroyed while its program runs.
  p->kill();
  p->waitForFinished(5000);
}

TEST(Startup, DateAndTimeAloneStartWindowMode) {
  Home home;
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")}});
  QProcess p;
  QProcessEnvironment env = home.environment();
  // The offscreen platform lets the window open on machines without a display.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(VYR_BINARY), {"--date", "2008-03-01", "--time", "12:00:00"});
  ASSERT_TRUE(p.waitForStarted(10000));
  // A window waits for the user: the process stays, nothing is retrieved.
  EXPECT_FALSE(p.waitForFinished(1500));
  // The incomplete offline command lines above do log this line before the usage text; its absence
  // here shows that the program took another path.
  EXPECT_FALSE(home.readFile(QStringLiteral("vyr.log")).contains("Start VYR"));
  p.kill();
  p.waitForFinished(5000);
}

TEST(Startup, UnopenableLogFileIsNamedOnStandardError) {
  for (const bool offline : {false, true}) {
    SCOPED_TRACE(offline ? "offline" : "no window");
    Home home;
    QDir(home.path()).mkpath(QStringLiteral("rnx"));
    // An input file without a single byte is enough: the offline run goes through its normal
    // course and ends with 0.
    QFile empty(home.path() + QStringLiteral("/empty.rtcm3"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/missing/vyr.log")},
                      {QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")}});
    const QStringList args =
        offline ? QStringList{"--file", empty.fileName(), "--format", "RTCM_3", "--date", "2008-03-01", "--time", "12:00:00"}
                : QStringList{QStringLiteral("-nw")};
    const auto r = home.run(args);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    // The whole of standard error is compared, so nothing else may appear there, and the path must
    // be shown with ${HOME} expanded. Exit code 0 above shows that a missing log does not stop the
    // run.
    EXPECT_EQ(r.err, "vyr: cannot open log file " + QFile::encodeName(home.path()) +
                         "/missing/vyr.log: No such file or directory\n");
  }
}

TEST(Startup, PortThatIsTakenIsLoggedWithItsNumberAndTheReason) {
  const struct {
    const char* key;
    const char* line;  // "%1" is the port
  } cases[] = {{"outPort", "vyrCaster: cannot listen on sync port %1: The bound address is already in use"},
               {"outUPort", "vyrCaster: cannot listen on usync port %1: The bound address is already in use"},
               {"outEphPort", "vyrApp: cannot listen on ephemeris port %1: The bound address is already in use"},
               {"corrPort", "vyrApp: cannot listen on correction port %1: The bound address is already in use"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    QTcpServer taken;
    // Without a port argument the system picks a free one. The socket stays open until the end of
    // this pass, so the program finds the port in use.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    Home home;
    home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                      {QString::fromLatin1(c.key), QString::number(taken.serverPort())}});
    const auto r = home.run({QStringLiteral("-nw")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    // The matching lines are joined before the comparison, so a second "cannot listen" line would
    // fail the test as well as a wrong one.
    EXPECT_EQ(vyrtest::logLines(home.readFile(QStringLiteral("vyr.log")), "cannot listen").join('\n'),
              QString::fromLatin1(c.line).arg(taken.serverPort()));
  }
}

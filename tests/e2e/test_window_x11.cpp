// The real program in window mode on a virtual X display, driven by real
// key events as a user would drive it.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <memory>
#include <sys/stat.h>

#include "../sim/simtest.h"
#include "rinexreader.h"
#include "testsupport.h"
#include "xdisplay.h"

using vyrtest::Home;

namespace {

// Drives the program's window from outside through xdotool on a private X server, and judges it by
// its settings file, log, RINEX output and exit code. A test first requires the display, prepares
// a home, starts the program and finds its main window by exact title; key strokes then go to that
// window id, and message boxes are found by title the same way. The program is a separate process,
// so the tests poll or wait for the effects of a key.
const char* const title = "ZWM Ntrip Client (VYR) Version 1.6";

// xdotool matches window names by regular expression.
QString exactly(const QString& name) { return QLatin1Char('^') + QRegularExpression::escape(name) + QLatin1Char('$'); }

// The private X server, with the key strokes of a user.
class Display : public vyrtest::XDisplay {
 public:
  // Runs xdotool with the arguments; its standard output, trimmed.
  QByteArray xdotool(const QStringList& args, int* status = nullptr) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), args);
    // A call that hangs is given up after ten seconds, and the QProcess destructor then kills it.
    p.waitForFinished(10000);
    if (status) *status = p.exitCode();
    return p.readAllStandardOutput().trimmed();
  }

  // The first window whose name matches the pattern, waiting up to ms.
  QByteArray window(const QString& pattern, int ms = 20000) const {
    QElapsedTimer t;
    t.start();
    // Searches at least once even with ms at 0, then every 200 ms until a match appears; xdotool
    // prints one id per line and the first is taken.
    do {
      const QByteArray ids = xdotool({"search", "--name", pattern});
      if (!ids.isEmpty()) return ids.split('\n').first();
      QThread::msleep(200);
    } while (t.elapsed() < ms);
    return QByteArray();
  }

  // Gives the window the keyboard (there is no window manager) and types.
  void keys(const QByteArray& window, const QStringList& keys) const {
    // With --sync xdotool waits for the focus change, so that the keys sent next reach this
    // window.
    xdotool({"windowfocus", "--sync", QString::fromLatin1(window)});
    for (const QString& k : keys) {
      xdotool({"key", k});
      QThread::msleep(400);  // a menu or box opens before the next key
    }
  }

  // Answers the message box of this title with one key.
  bool answer(const QString& boxTitle, const QString& key) const {
    // The box opens some time after the key that caused it, so up to ten seconds are allowed;
    // false means that none appeared.
    const QByteArray box = window(exactly(boxTitle), 10000);
    if (box.isEmpty()) return false;
    keys(box, {key});
    return true;
  }

  // The X platform named: xdotool drives X windows only.
  QProcessEnvironment environment(const Home& home) const {
    QProcessEnvironment env = XDisplay::environment(home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
  }
};

// Declares the display in the calling test, so it must stand at the top level of the test body;
// GTEST_SKIP returns from that function.
#define VYR_REQUIRE_X(display)                                                                        \
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())                            \
    GTEST_SKIP() << "xdotool not installed (scripts/deps installs it)";                               \
  Display display;                                                                                   \
  if (!display.start()) GTEST_SKIP() << "no virtual X display: Xvfb missing or failing (scripts/deps installs it)"

std::unique_ptr<QProcess> startWindow(const Display& display, const Home& home) {
  return home.start({}, display.environment(home));
}

// Gives the permission bits only: a regular file's 0100600 becomes 0600. A failed stat gives 0,
// which cannot pass for the 0600 that the test expects.
mode_t modeOf(const QString& path) {
  struct stat st;
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

}  // namespace

TEST(WindowX11, SaveThroughTheFileMenuWritesTheSettings) {
  VYR_REQUIRE_X(display);
  Home home;
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("mountPoints"),
                     QStringList{"//alice:p%40ss@caster.example.net:2101/MOUNT0 RTCM_3.0 50.09 8.66 no"}}});
  // The store starts without outUPort, so the key's later appearance in the file shows that the
  // save has run.
  ASSERT_FALSE(home.readFile(QStringLiteral(".config/ZWM/ZWM_NTRIP_Client.conf")).contains("outUPort"));
  auto p = startWindow(display, home);

  // The title has to be escaped: its parentheses would otherwise form a regular expression group
  // and the real title would not match.
  const QByteArray main = display.window(exactly(QString::fromLatin1(title)));
  ASSERT_FALSE(main.isEmpty()) << vyrtest::finish(*p, 1000).err.constData();
  EXPECT_EQ(display.xdotool({"getwindowname", QString::fromLatin1(main)}), QByteArray(title));

  display.keys(main, {"alt+f", "s"});
  const QString conf = home.settingsFile();
  EXPECT_TRUE(vyrtest::waitFor([&] { return vyrtest::readFile(conf).contains("outUPort="); }, 10000));
  const QByteArray saved = vyrtest::readFile(conf);
  // The password must keep its %40; decoded, it would put a second at sign into the caster URL.
  EXPECT_TRUE(saved.contains("alice:p%40ss@caster.example.net:2101/MOUNT0 RTCM_3.0 50.09 8.66 no")) << saved.constData();
  EXPECT_EQ(modeOf(conf), mode_t(0600));

  display.keys(main, {"alt+f", "q"});
  ASSERT_TRUE(display.answer(QStringLiteral("Close"), QStringLiteral("n")));
  const vyrtest::RunResult r = vyrtest::finish(*p, 20000);
  EXPECT_TRUE(r.finished);
  EXPECT_FALSE(r.crashed);
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
}

TEST(WindowX11, StartRetrievesStopAndQuitEndTheProgram) {
  VYR_REQUIRE_X(display);
  simtest::Sim sim;
  ASSERT_TRUE(sim.start({"--duration", "300"}, 1)) << sim.out.constData();
  Home home;
  QDir(home.path()).mkpath(QStringLiteral("rinex"));
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rinex")},
                    {QStringLiteral("rnxIntr"), QStringLiteral("1 day")},
                    {QStringLiteral("mountPoints"),
                     QStringList{sim.entry(0)}}});
  auto p = startWindow(display, home);
  const QByteArray main = display.window(exactly(QString::fromLatin1(title)));
  ASSERT_FALSE(main.isEmpty()) << vyrtest::finish(*p, 1000).err.constData();

  display.keys(main, {"alt+r"});  // Sta&rt
  const QString rinexDir = home.path() + QStringLiteral("/rinex");
  // Zero stands for no file yet, more than one file or one that cannot be read, so the polling
  // below just tries again.
  auto epochs = [&]() {
    const QStringList files = QDir(rinexDir).entryList({QStringLiteral("*O")}, QDir::Files);
    if (files.size() != 1) return 0;
    vyrtest::RinexObsFile obs;
    return vyrtest::readRinexObsFile(rinexDir + QLatin1Char('/') + files.first(), obs) ? int(obs.epochs.size()) : 0;
  };
  EXPECT_TRUE(vyrtest::waitFor([&] { return epochs() >= 3; }, 60000))
      << home.readFile(QStringLiteral("vyr.log")).constData();
  const QByteArray log = home.readFile(QStringLiteral("vyr.log"));
  EXPECT_TRUE(log.contains("============ Start VYR ============")) << log.constData();
  EXPECT_TRUE(log.contains("Configuration read: 1 stream(s)")) << log.constData();

  display.keys(main, {"alt+p"});  // Sto&p
  ASSERT_TRUE(display.answer(QStringLiteral("Stop"), QStringLiteral("Return")));
  // Stopped: the file no longer grows.
  QThread::msleep(1500);
  // Data already under way may still be written during the first pause; after it, two counts 2.5
  // seconds apart must agree.
  const int stopped = epochs();
  QThread::msleep(2500);
  EXPECT_EQ(epochs(), stopped);

  // Taken just before quitting: answering n to the Close box must leave the settings file the same
  // byte for byte.
  const QByteArray settingsBefore = vyrtest::readFile(home.settingsFile());
  display.keys(main, {"alt+f", "q"});
  ASSERT_TRUE(display.answer(QStringLiteral("Close"), QStringLiteral("n")));
  const vyrtest::RunResult r = vyrtest::finish(*p, 30000);
  EXPECT_TRUE(r.finished);
  EXPECT_FALSE(r.crashed);
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  EXPECT_EQ(vyrtest::readFile(home.settingsFile()), settingsBefore);
}

/*
 * Runs the program under test in a throwaway home folder and gathers what it leaves behind: exit
 * state, output, files, log lines and memory use. A test fills the settings store first, then
 * starts the process with an environment derived from environment(), and ends it through finish(),
 * which the run and interrupt helpers also use. The remaining functions wait for conditions or
 * decode and check results.
 */
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace vyrtest {

const QTemporaryDir& isolateHome() {
  // Being static, the folder is made on the first call and lasts until the test process exits.
  static QTemporaryDir home;
  qputenv("HOME", QFile::encodeName(home.path()));
  // If set, this variable would take precedence over HOME/.config and lead settings back to the
  // user's own folder.
  qunsetenv("XDG_CONFIG_HOME");
  return home;
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString dataFile(const QString& relative) {
  const QString path = QStringLiteral(VYR_DATA_DIR) + QLatin1Char('/') + relative;
  return QFileInfo::exists(path) ? path : QString();
}

Home::Home() { QDir(dir.path()).mkpath(QStringLiteral(".config/ZWM")); }

QString Home::settingsFile() const { return dir.path() + QStringLiteral("/.config/ZWM/ZWM_NTRIP_Client.conf"); }

void Home::setSettings(const std::map<QString, QVariant>& values) {
  QSettings s(settingsFile(), QSettings::IniFormat);
  for (const auto& kv : values) s.setValue(kv.first, kv.second);
  // Writes the file out now, so that a process started next reads these values. Keys not in the
  // map keep what they had.
  s.sync();
}

QByteArray Home::readFile(const QString& relative) const {
  QFile f(dir.path() + QLatin1Char('/') + relative);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  return f.readAll();
}

// The base for every environment built here. Without the display variables the program cannot
// reach the desktop of whoever runs the tests; a test that needs a display adds its own on top.
QProcessEnvironment Home::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), dir.path());
  env.remove(QStringLiteral("XDG_CONFIG_HOME"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  return env;
}

std::unique_ptr<QProcess> Home::start(const QStringList& args) const { return start(args, environment()); }

QProcessEnvironment Home::smallQuarantine() const {
  QProcessEnvironment env = environment();
  // Appended after the inherited options, because the sanitizer lets the last setting of an option
  // win.
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":quarantine_size_mb=4"));
  return env;
}

std::unique_ptr<QProcess> Home::start(const QStringList& args, const QProcessEnvironment& env) const {
  auto p = std::make_unique<QProcess>();
  p->setProcessEnvironment(env);
  p->setWorkingDirectory(dir.path());
  p->start(QStringLiteral(VYR_BINARY), args);
  // Callers need a running process: interrupt() sends its signal to the pid.
  p->waitForStarted(10000);
  return p;
}

// After a time-out finished stays false, while the kill makes crashed true, so look at finished
// first. Output is read once the process has ended, so that the last lines are included, and
// reading empties the buffers: a second call would not return it again.
RunResult finish(QProcess& p, int timeoutMs) {
  RunResult r;
  r.finished = p.waitForFinished(timeoutMs);
  if (!r.finished) {
    p.kill();
    p.waitForFinished(5000);
  }
  r.crashed = p.exitStatus() == QProcess::CrashExit;
  r.exitCode = p.exitCode();
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

RunResult interrupt(QProcess& p, int timeoutMs) {
  // Never pid 0: that would be the test's own process group.
  if (p.processId() > 0) ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  return finish(p, timeoutMs);
}

RunResult Home::run(const QStringList& args, int timeoutMs) const {
  auto p = start(args);
  return finish(*p, timeoutMs);
}

std::unique_ptr<QProcess> startWithClock(const Home& home, const QString& fakeTime, const QStringList& args,
                                         bool fakeMonotonic) {
  const QString lib = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1");
  if (!QFile::exists(lib)) return nullptr;
  QProcessEnvironment env = home.environment();
  env.insert(QStringLiteral("LD_PRELOAD"), lib);
  env.insert(QStringLiteral("FAKETIME"), fakeTime);
  // By default only the wall clock is faked, so that intervals measured on the monotonic clock
  // pass at their real speed even when fakeTime stands still.
  if (!fakeMonotonic) env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
  // The sanitizer runtime wants to come first; the clock library must.
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
  return home.start(args, env);
}

QStringList logLines(const QByteArray& log, const QByteArray& needle) {
  // 8 characters of date, a space, 8 of time and a space make 18. The needle is sought in the
  // whole line, stamp included, and a matching line no longer than the stamp yields an empty
  // string.
  const int stampWidth = 18;  // "yy-MM-dd hh:mm:ss "
  QStringList out;
  for (const QByteArray& line : log.split('\n')) {
    if (line.contains(needle)) out << QString::fromLatin1(line.mid(stampWidth));
  }
  return out;
}

// Blocks this thread without running its event loop, so it suits conditions met by other threads
// or processes. The last check after the loop catches one that came true during the final sleep.
bool waitFor(const std::function<bool()>& cond, int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    if (cond()) return true;
    QThread::msleep(25);
  }
  return cond();
}

bool waitForEvents(const std::function<bool()>& cond, int ms) {
  QElapsedTimer t;
  t.start();
  // When cond() holds, it is called once more for the return value, so it must stay true and have
  // no side effects.
  while (!cond() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);  // the loop was idle: do not spin
  }
  return cond();
}

void expectGrowingReconnectGaps(const QList<qint64>& t) {
  // Ends only this function, not the calling test, and guards the indexing below.
  ASSERT_GE(t.size(), 4);
  const qint64 gap1 = t[1] - t[0], gap2 = t[2] - t[1], gap3 = t[3] - t[2];
  EXPECT_GE(gap1, 900);
  EXPECT_LT(gap1, 1900);
  EXPECT_GE(gap2, 1900);
  EXPECT_LT(gap2, 7900);
  // The bounds for the third gap follow from the whole seconds of the second. A gap2 of 4300 ms
  // counts as 4 s, so gap3 must lie from 7800 up to, but not including, 15900 ms; the margins
  // leave room for scheduling delays.
  EXPECT_GE(gap3, 2 * (gap2 / 1000) * 1000 - 200);
  EXPECT_LT(gap3, 2 * (gap2 / 1000 + 1) * 1000 + 5900);
}

int imageInt(const char* p) {
  unsigned int u = 0;
  // Starts at the highest byte, so the bytes 01 02 00 00 give 0x0201, or 513, whatever the host's
  // byte order. The cast keeps bytes from 0x80 up from being sign-extended over the others.
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(p[i]);
  return static_cast<int>(u);
}

double imageDouble(const char* p) {
  unsigned long long u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(p[i]);
  double d;
  // Copies the bit pattern unchanged; a cast would convert the integer's value instead.
  std::memcpy(&d, &u, sizeof(d));
  return d;
}

long rssKb(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n')) {
    // A line such as "VmRSS:   1234 kB" is cut after the colon and trimmed to "1234 kB", whose
    // first word is the number.
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  }
  return -1;
}

qint64 folderBytes(const QString& path) {
  qint64 n = 0;
  // Counts neither subfolders nor hidden files; a folder that does not exist gives 0.
  for (const QFileInfo& f : QDir(path).entryInfoList(QDir::Files)) n += f.size();
  return n;
}

}  // namespace vyrtest

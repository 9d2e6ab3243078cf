#ifndef VYR_TESTSUPPORT_H
#define VYR_TESTSUPPORT_H

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <csignal>
#include <functional>
#include <map>
#include <ostream>
#include <memory>

// Readable failure output for the toolkit's strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }

namespace vyrtest {

// Gives the test process a private HOME so no test touches a real store;
// the same folder for the whole run, returned.
const QTemporaryDir& isolateHome();

// The whole content of a file; empty when it cannot be read.
QByteArray readFile(const QString& path);

// Path of a recording in the shared data folder; empty when it is absent.
QString dataFile(const QString& relative);

#define VYR_REQUIRE_DATA(var, rel)                                                   \
  const QString var = vyrtest::dataFile(rel);                                        \
  if (var.isEmpty()) GTEST_SKIP() << "recording " << (rel) << " not found beside the checkout"

struct RunResult {
  int exitCode = -1;
  bool crashed = false;
  bool finished = false;
  QByteArray out;
  QByteArray err;
};

// A temporary HOME with its own settings store, and the real binary run in it.
class Home {
 public:
  Home();
  QString path() const { return dir.path(); }
  QString settingsFile() const;
  // Writes keys into the store through the toolkit's own settings format.
  void setSettings(const std::map<QString, QVariant>& values);
  QByteArray readFile(const QString& relative) const;

  QProcessEnvironment environment() const;
  // Starts vyr with the arguments (and an environment made from
  // environment()); the caller owns the process.
  std::unique_ptr<QProcess> start(const QStringList& args) const;
  std::unique_ptr<QProcess> start(const QStringList& args, const QProcessEnvironment& env) const;
  // environment() with a small sanitizer quarantine, so that the sanitizer's
  // own bookkeeping does not hide what the program keeps in memory.
  QProcessEnvironment smallQuarantine() const;
  // Runs vyr to its end (or kills it after timeoutMs).
  RunResult run(const QStringList& args, int timeoutMs = 30000) const;

 private:
  QTemporaryDir dir;
};

RunResult finish(QProcess& p, int timeoutMs);
// Ctrl-C to a running vyr, then finish().
RunResult interrupt(QProcess& p, int timeoutMs = 30000);

// Starts vyr in home with the clock of libfaketime: fakeTime like
// "@2009-12-18 23:08:30" starts the clock there and lets it run, without
// the "@" it stands still. The monotonic clock stays the system's unless
// fakeMonotonic, when it follows fakeTime too (its speed included). Null
// when libfaketime is not installed.
std::unique_ptr<QProcess> startWithClock(const Home& home, const QString& fakeTime, const QStringList& args,
                                         bool fakeMonotonic = false);

// Resident memory of a process in kB (VmRSS), -1 when it is gone.
long rssKb(qint64 pid);

// Bytes of every file in a folder.
qint64 folderBytes(const QString& path);

// The lines of a log that vyr wrote (the logFile setting) that contain
// needle, each without its time stamp.
QStringList logLines(const QByteArray& log, const QByteArray& needle);

// Polls cond every 25 ms for at most ms milliseconds.
bool waitFor(const std::function<bool()>& cond, int ms);
// Polls cond for at most ms milliseconds while turning this thread's event
// loop, for what only comes with the loop (sockets, timers, queued calls).
bool waitForEvents(const std::function<bool()>& cond, int ms);

// The signals that end vyr in an orderly way, each with what vyr then
// writes to standard output.
struct EndingSignal {
  int signo;
  const char* out;
};
inline constexpr EndingSignal endingSignals[] = {
    {SIGINT, "Program Interrupted by Ctrl-C\nvyrApp::slotQuit\n"},
    {SIGTERM, "Program Terminated by SIGTERM\nvyrApp::slotQuit\n"},
    {SIGHUP, "Program Terminated by SIGHUP\nvyrApp::slotQuit\n"}};

// Expects the spacing of reconnect attempts at times t (ms, at least four):
// 1 s, then 2 + (0..5) s, then twice that + (0..5) s.
void expectGrowingReconnectGaps(const QList<qint64>& t);

// Fields of a 136-byte observation image (little-endian).
int imageInt(const char* p);
double imageDouble(const char* p);

}  // namespace vyrtest

#endif

#ifndef VYR_UTILS_H
#define VYR_UTILS_H

#include <QByteArray>
#include <QDateTime>
#include <QFileDevice>
#include <QString>

// The program's only notion of "now" (vyrclock.cpp): the system clock read
// as UTC plus the GPS - UTC leap seconds, or the clock's fixed instant
// (offline mode: the command line's), taken as GPS time. Any thread may call
// these.
void currentGPSWeeks(int& week, double& secOfWeek);

// Calendar date and time (GPS time, as a UTC-flagged value that is only ever
// formatted) of a GPS week and second of week.
QDateTime dateAndTimeFromGPSweek(int week, double secOfWeek);

QDateTime currentDateAndTimeGPS();

// GPS week and seconds of week of a calendar instant plus leapSeconds; the
// seconds are not normalised (the last leap seconds of a week give 604800+).
void gpsWeeksOf(const QDateTime& instant, int leapSeconds, int& week, double& secOfWeek);

// Integer GPS second used as epoch key: week * 604800 + floor(sec + 0.5).
long long gpsSecondKey(int week, double secOfWeek);

// The full GPS week that a week number truncated to `modulus` weeks (1024
// for the 10-bit broadcast week) names: the one nearest the current GPS week
// (offline: the command line's instant).
int nearestGPSWeek(int truncatedWeek, int modulus = 1024);

// GPS - UTC in seconds at a UTC date, from the program's leap-second table.
int gpsLeapSeconds(const QDate& utcDate);

// A station ID as one safe file-name component: no directory separators,
// no leading dot, no control characters; ordinary names stay unchanged.
QString safeFileComponent(const QString& name);

// The program's version ("1.6"); its name and version as RINEX headers give
// it ("VYR 1.6"), and the 20-column fields of a "PGM / RUN BY / DATE" line:
// program and user.
QString vyrVersion();
QString vyrVersionText();
QString vyrProgramField();
QString vyrUserField();

// Replaces every "${NAME}" reference by the variable's value (empty if unset).
void expandEnvVar(QString& text);

// An output directory setting as a file-name prefix: expanded, with a
// trailing '/' unless it is empty.
QString directoryPrefix(QString path);

// Flushes an output file. A short write (the file system filled up) is
// tried once more, so that a failure carries the system's reason in
// errorString() and a write that fits after all is no failure.
bool flushOutput(QFileDevice& file);

// Writes text at `begin`, the end of an unbuffered output file, in one
// write. A write that falls short (a full disk) is tried on once, which
// gives the system's reason, and is then cut back to `begin`, so that the
// file holds whole writes only. Returns false with the reason on failure.
bool writeWhole(QFileDevice& file, const QByteArray& text, qint64 begin, QString& reason);

// Outputs that could not be written, for what the user sees at the end of a
// run. Offline, an output file (observation, navigation, correction, raw or
// ASCII file) that cannot be opened or written is named once on standard
// error with the system's reason, beside its writer's own log line, and the
// run ends with a failure status; online the log and the window tell. Any
// thread may call these.
namespace vyrOutputFailures {
void setOffline(bool offline);
void report(const QByteArray& path, const QString& reason);
// Whether an output failed in an offline run.
bool any();
}  // namespace vyrOutputFailures

// "Logged once until it works again": an output that fails is reported at
// its first failure only, and again only after it has worked in between.
class vyrFailureLatch {
 public:
  // Records an outcome; true for a failure that is the first of its run.
  bool firstFailure(bool ok) {
    const bool first = !ok && !failed;
    failed = !ok;
    return first;
  }
  // The same for the output file `path`, whose first failure is also
  // reported to vyrOutputFailures with the system's reason.
  bool firstFailure(bool ok, const QByteArray& path, const QString& reason) {
    if (!firstFailure(ok)) return false;
    vyrOutputFailures::report(path, reason);
    return true;
  }

 private:
  bool failed = false;
};

#endif

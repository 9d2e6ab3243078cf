/*
 * Helpers for GPS time, file names, environment variables and output files. The time functions
 * convert between calendar time and a week number with seconds, counted from the GPS epoch. The
 * output functions write a text completely or cut the file back, and vyrOutputFailures keeps one
 * process-wide, mutex-guarded record of failed paths.
 */
#include "vyrutils.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <cstdio>
#include <cmath>

#include "timeconv.h"

namespace {

const QDate& gpsEpochDate() {
  static const QDate epoch(1980, 1, 6);  // thread-safe static initialisation
  return epoch;
}

}  // namespace

int gpsLeapSeconds(const QDate& utcDate) {
  return gnumleap(utcDate.year(), utcDate.month(), utcDate.day());
}

void gpsWeeksOf(const QDateTime& instant, int leapSeconds, int& week, double& secOfWeek) {
  const QDate date = instant.date();
  const QTime time = instant.time();
  // Julian day 2444245 is 6 January 1980: 0.5 / 7 truncates to week 0, and seven days later 7.5 /
  // 7 gives week 1.
  week = static_cast<int>((double(date.toJulianDay()) - 2444244.5) / 7.0);
  const int dayOfWeek = date.dayOfWeek() % 7;  // Sunday 0
  secOfWeek = dayOfWeek * 86400.0 + time.hour() * 3600.0 + time.minute() * 60.0 + time.second() +
              time.msec() / 1000.0 + leapSeconds;
}

QDateTime dateAndTimeFromGPSweek(int week, double secOfWeek) {
  const int days = static_cast<int>(secOfWeek) / 86400;
  const QDate date = gpsEpochDate().addDays(7LL * week + days);
  const QTime time = QTime(0, 0, 0, 0).addMSecs(static_cast<int>((secOfWeek - days * 86400.0) * 1000.0));
  return QDateTime(date, time, Qt::UTC);
}

// Rounds to the nearest second and carries over the week's end: week 1 with 604799.6 s gives
// 1209600, the same key as week 2 with 0 s.
long long gpsSecondKey(int week, double secOfWeek) {
  return static_cast<long long>(week) * 604800LL + static_cast<long long>(std::floor(secOfWeek + 0.5));
}

int nearestGPSWeek(int truncatedWeek, int modulus) {
  int week;
  double sec;
  currentGPSWeeks(week, sec);
  return nearestWeek(truncatedWeek, modulus, week);
}

QString safeFileComponent(const QString& name) {
  QString out = name;
  for (QChar& c : out) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F) {
      c = QLatin1Char('_');
    }
  }
  // Runs after the replacement, so "../x" becomes ".._x" and then "_._x"; no result can be "." or
  // ".." or a hidden file.
  if (out.startsWith(QLatin1Char('.'))) out[0] = QLatin1Char('_');
  if (out.isEmpty()) out = QStringLiteral("_");
  return out;
}

QString directoryPrefix(QString path) {
  expandEnvVar(path);
  // An empty path stays empty; a slash added to it would turn it into the root directory.
  if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path;
}

QString vyrVersion() { return QStringLiteral("1.6"); }

QString vyrVersionText() { return QStringLiteral("VYR ") + vyrVersion(); }

// The last argument truncates longer text, so the field is exactly 20 characters wide.
QString vyrProgramField() { return vyrVersionText().leftJustified(20, QLatin1Char(' '), true); }

QString vyrUserField() {
  QString user = QStringLiteral("${USER}");
  expandEnvVar(user);
  return user.leftJustified(20, QLatin1Char(' '), true);
}

void expandEnvVar(QString& text) {
  // Every "${NAME}" in one pass from left to right; a value is not searched
  // again, so a variable's content never expands further.
  const QRegularExpression rx(QStringLiteral("\\$\\{([^{}]+)\\}"));
  QString out;
  qsizetype done = 0;
  QRegularExpressionMatchIterator it = rx.globalMatch(text);
  if (!it.hasNext()) return;
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(text).mid(done, m.capturedStart(0) - done);
    // An unset variable yields empty text, so its placeholder disappears.
    out += QString::fromLocal8Bit(qgetenv(m.captured(1).toLocal8Bit().constData()));
    done = m.capturedEnd(0);
  }
  out += QStringView(text).mid(done);
  text = out;
}

bool flushOutput(QFileDevice& file) { return file.flush() || file.flush(); }

bool writeWhole(QFileDevice& file, const QByteArray& text, qint64 begin, QString& reason) {
  qint64 written = 0;
  // A short write gets one more try for the remainder: if 60 of 100 bytes were taken, the second
  // call offers the last 40.
  for (int tries = 0; written < text.size() && tries < 2; ++tries) {
    const qint64 n = file.write(text.constData() + written, text.size() - written);
    if (n <= 0) break;
    written += n;
  }
  if (written == text.size()) return true;
  reason = file.errorString();  // before the cut resets it
  if (!file.isSequential()) {  // a device such as /dev/full has no end to cut back to
    // Drops the partly written text so that the file ends at begin again, then moves the position
    // there for the next write.
    file.resize(begin);
    file.seek(begin);
  }
  return false;
}

namespace {

struct OutputFailures {
  QMutex mutex;  // the writers run in the retrieval threads
  bool offline = false;
  bool any = false;
  QSet<QByteArray> named;  // the paths already named on standard error
};

OutputFailures& outputFailures() {
  static OutputFailures failures;
  return failures;
}

}  // namespace

void vyrOutputFailures::setOffline(bool offline) {
  OutputFailures& f = outputFailures();
  QMutexLocker locker(&f.mutex);
  f.offline = offline;
}

void vyrOutputFailures::report(const QByteArray& path, const QString& reason) {
  OutputFailures& f = outputFailures();
  QMutexLocker locker(&f.mutex);
  if (!f.offline) return;
  // Set before the duplicate check; a path is printed once, however often it fails.
  f.any = true;
  if (f.named.contains(path)) return;
  f.named.insert(path);
  std::fprintf(stderr, "vyr: cannot write %s: %s\n", path.constData(), reason.toLocal8Bit().constData());
  std::fflush(stderr);
}

bool vyrOutputFailures::any() {
  OutputFailures& f = outputFailures();
  QMutexLocker locker(&f.mutex);
  return f.any;
}

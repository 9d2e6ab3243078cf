#include "vyrsourcetable.h"

#include <QElapsedTimer>
#include <QMap>
#include <QMutex>
#include <QTcpSocket>
#include <QUrl>
#include <chrono>
#include <mutex>

#include "vyrntrip.h"

namespace {

const int lineWaitMs = 10000;

// Answer lines under an overall deadline and a stop flag: every line is
// waited for at most the usual 10 s, and never beyond the deadline. It
// notes whether reading ended because of either, and how many bytes came.
class BoundedLines : public vyrNtrip::LineSource {
 public:
  BoundedLines(QTcpSocket* socket, const QElapsedTimer& clock, int deadlineMs, const std::atomic<bool>* stop)
      : socket(socket), clock(clock), deadlineMs(deadlineMs), stop(stop) {}

  bool nextLine(QByteArray& line) override {
    qint64 wait = lineWaitMs;
    if (deadlineMs > 0) wait = qMin<qint64>(wait, deadlineMs - clock.elapsed());
    if (wait <= 0 || stopped()) {
      cut = true;
      return false;
    }
    vyrNtrip::SocketLines source(socket, static_cast<int>(wait), stop);
    if (source.nextLine(line)) {
      bytes += line.size();
      return true;
    }
    if (stopped() || (deadlineMs > 0 && clock.elapsed() >= deadlineMs)) cut = true;
    return false;
  }

  bool cut = false;
  qint64 bytes = 0;

 private:
  bool stopped() const { return stop && stop->load(); }

  QTcpSocket* socket;
  const QElapsedTimer& clock;
  int deadlineMs;
  const std::atomic<bool>* stop;
};

}  // namespace

int vyrSourceTable::getFullTable(const QString& casterHost, int casterPort, QStringList& lines, bool alwaysRead,
                                 int deadlineMs, const std::atomic<bool>* stop) {
  static QMutex mutex;
  static QMap<QString, QStringList> allTables;
  QElapsedTimer clock;
  clock.start();
  const bool bounded = deadlineMs > 0 || stop;

  std::unique_lock<QMutex> locker(mutex, std::defer_lock);
  if (!bounded) {
    locker.lock();
  } else {
    // Another download (a retrieval thread's) may hold the lock for long.
    while (!locker.try_lock_for(std::chrono::milliseconds(50))) {
      if ((stop && stop->load()) || (deadlineMs > 0 && clock.elapsed() >= deadlineMs)) {
        lines.clear();
        return -1;
      }
    }
  }

  if (!alwaysRead && allTables.contains(casterHost)) {
    lines = allTables.value(casterHost);
    return 0;
  }
  lines.clear();

  QUrl url;
  url.setHost(casterHost);
  url.setPort(casterPort);
  QString msg;
  QTcpSocket* socket = vyrNtrip::request(url, QByteArray(), QByteArray(), QByteArray(), 10000, msg);
  if (!socket) return -1;
  if (!bounded) {
    vyrNtrip::SocketLines source(socket, lineWaitMs);
    lines = vyrNtrip::readSourceTable(source);
  } else {
    BoundedLines source(socket, clock, deadlineMs, stop);
    lines = vyrNtrip::readSourceTable(source);
    const bool capped = source.bytes >= vyrNtrip::maxSourceTableBytes &&
                        !(lines.size() > 1 && lines.last().startsWith(QLatin1String("ENDSOURCETABLE")));
    if (source.cut || capped) {
      delete socket;
      lines.clear();
      return -1;
    }
  }
  delete socket;
  allTables.insert(casterHost, lines);
  return 0;
}

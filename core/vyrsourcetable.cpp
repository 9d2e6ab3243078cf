#include "vyrsourcetable.h"

#include <QElapsedTimer>
#include <QMap>
#include <QMutex>
#include <QTcpSocket>
#include <QUrl>
#include <QWaitCondition>
#include <map>

#include "vyrntrip.h"

namespace {

// What the client keeps across calls, all of it under `mutex`.
struct Shared {
  struct Entry {
    QStringList lines;
    qint64 bytes = 0;
    QElapsedTimer age;
  };
  // How the last download of a host ended, for the callers that waited on it.
  enum class Outcome { cached, notKept, failed, stopped };
  struct Host {
    bool busy = false;  // a download runs
    // Read only by the callers that waited for a download to finish.
    Outcome last = Outcome::failed;
  };

  QMutex mutex;
  QWaitCondition done;  // a download finished
  QMap<QString, Entry> tables;
  // By host and port: one broadcaster's download at a time. Nodes stay put
  // while others are added.
  std::map<QString, Host> hosts;
  qint64 total = 0;

  bool fresh(const Entry& e) const { return e.age.elapsed() < qint64(vyrSourceTable::maxCachedAgeSeconds) * 1000; }

  void remove(QMap<QString, Entry>::iterator it) {
    total -= it->bytes;
    tables.erase(it);
  }

  // Keeps a table when it is small enough, making room by dropping old ones.
  bool keep(const QString& host, const QStringList& lines) {
    auto old = tables.find(host);
    if (old != tables.end()) remove(old);
    qint64 bytes = 0;
    for (const QString& l : lines) bytes += l.size();
    if (bytes > vyrSourceTable::maxCachedEntryBytes) return false;
    for (auto it = tables.begin(); it != tables.end();) {
      if (fresh(*it)) {
        ++it;
      } else {
        total -= it->bytes;
        it = tables.erase(it);
      }
    }
    while (total + bytes > vyrSourceTable::maxCachedBytes && !tables.isEmpty()) {
      auto oldest = tables.begin();
      for (auto it = tables.begin(); it != tables.end(); ++it) {
        if (it->age.elapsed() > oldest->age.elapsed()) oldest = it;
      }
      remove(oldest);
    }
    Entry e;
    e.lines = lines;
    e.bytes = bytes;
    e.age.start();
    tables.insert(host, e);
    total += bytes;
    return true;
  }

  // The fresh cached table of a host, dropping a stale one.
  bool cached(const QString& host, QStringList& lines) {
    auto it = tables.find(host);
    if (it == tables.end()) return false;
    if (!fresh(*it)) {
      remove(it);
      return false;
    }
    lines = it->lines;
    return true;
  }
};

Shared& shared() {
  static Shared s;
  return s;
}

}  // namespace

qint64 vyrSourceTable::cachedBytes() {
  Shared& s = shared();
  QMutexLocker locker(&s.mutex);
  return s.total;
}

void vyrSourceTable::clearCache() {
  Shared& s = shared();
  QMutexLocker locker(&s.mutex);
  s.tables.clear();
  s.total = 0;
}

int vyrSourceTable::getFullTable(const QString& casterHost, int casterPort, QStringList& lines, bool alwaysRead,
                                 int deadlineMs, const std::atomic<bool>* stop) {
  QElapsedTimer clock;
  clock.start();
  // A table cut at the size cap is still handed to the callers that set no
  // bound of their own.
  const bool bounded = deadlineMs > 0 || stop;
  const int deadline = deadlineMs > 0 ? deadlineMs : defaultDeadlineMs;
  auto stopped = [stop]() { return stop && stop->load(); };

  Shared& s = shared();
  QMutexLocker locker(&s.mutex);
  if (!alwaysRead && s.cached(casterHost, lines)) return 0;

  // One download per broadcaster: wait for the one that runs, without
  // holding the lock, and take its outcome.
  const QString key = casterHost + QLatin1Char(':') + QString::number(casterPort);
  Shared::Host* host = &s.hosts[key];  // map nodes stay put while others are added
  if (host->busy) {
    while (host->busy) {
      if (stopped() || clock.elapsed() >= deadline) {
        lines.clear();
        return -1;
      }
      s.done.wait(&s.mutex, 50);
    }
    if (host->last == Shared::Outcome::cached && s.cached(casterHost, lines)) return 0;
    if (host->last == Shared::Outcome::failed) {
      lines.clear();
      return -1;
    }
    // Stopped by its own caller, or a table too large to keep: our own turn.
  }
  host->busy = true;
  locker.unlock();

  Shared::Outcome outcome = Shared::Outcome::failed;
  int result = -1;
  lines.clear();
  {
    QUrl url;
    url.setHost(casterHost);
    url.setPort(casterPort);
    QString msg;
    const int requestWait = static_cast<int>(qMax<qint64>(1, qMin<qint64>(10000, deadline - clock.elapsed())));
    QTcpSocket* socket = vyrNtrip::request(url, QByteArray(), QByteArray(), QByteArray(), requestWait, msg, stop);
    if (socket) {
      vyrNtrip::DeadlineLines source(socket, clock, deadline, stop);
      lines = vyrNtrip::readSourceTable(source);
      const bool capped = bounded && source.bytes >= vyrNtrip::maxSourceTableBytes &&
                          !(lines.size() > 1 && lines.last().startsWith(QLatin1String("ENDSOURCETABLE")));
      delete socket;
      if (source.cut || capped) {
        lines.clear();
      } else {
        result = 0;
      }
    }
    if (result != 0 && stopped()) outcome = Shared::Outcome::stopped;
  }

  locker.relock();
  if (result == 0) outcome = s.keep(casterHost, lines) ? Shared::Outcome::cached : Shared::Outcome::notKept;
  host->busy = false;
  host->last = outcome;
  s.done.wakeAll();
  return result;
}

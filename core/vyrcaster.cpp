#include "vyrcaster.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>
#include <cmath>
#include <cstring>

#include "vyrapp.h"
#include "vyrgetthread.h"
#include "vyrport.h"
#include "vyrsettings.h"
#include "vyrutils.h"

vyrCaster::vyrCaster(const QString& outFileName, int outPort)
    : lastDumpSecond(0), samplingSeconds(0), waitSeconds(1), rereadSeconds(86400) {
  if (vyrApp* app = vyrApp::instance()) connect(this, &vyrCaster::newMessage, app, &vyrApp::slotMessage);

  vyrSettings settings;
  if (!outFileName.isEmpty()) {
    QString name = outFileName;
    expandEnvVar(name);
    asciiFile = std::make_unique<QFile>(name);
    if (asciiFile->open(QIODevice::WriteOnly |
                        (settings.checked(vyrKeys::rnxAppend) ? QIODevice::Append : QIODevice::Truncate))) {
      asciiStream = std::make_unique<QTextStream>(asciiFile.get());
      asciiStream->setRealNumberNotation(QTextStream::FixedNotation);
    } else {
      // Opened once per run: its lines are lost, the ports still get them.
      asciiFailed();
    }
  }
  if (outPort != 0) {
    syncPort = std::make_unique<vyrPortServer>();
    connect(syncPort.get(), &vyrPortServer::newClient, this,
            [this](int count) { emit newMessage(QStringLiteral("New Connection # %1").arg(count).toLatin1()); });
    if (!syncPort->listen(outPort)) emit newMessage("vyrCaster: cannot listen on sync port");
  }
  const int outUPort = settings.integer(vyrKeys::outUPort);
  if (outUPort != 0) {
    unsyncPort = std::make_unique<vyrPortServer>();
    connect(unsyncPort.get(), &vyrPortServer::newClient, this, [this](int count) {
      emit newMessage(QStringLiteral("New Connection (usync) # %1").arg(count).toLatin1());
    });
    if (!unsyncPort->listen(outUPort)) emit newMessage("vyrCaster: cannot listen on usync port");
  }
  // Offline mode never reads the mountpoint list; it takes the same wait
  // and sampling as online mode.
  readSamplingAndWait();
}

vyrCaster::~vyrCaster() {
  // Ask every thread first, then wait: they end in parallel, each as soon
  // as its current wait honours the request (every network wait does, in
  // short slices). Threads removed earlier and still ending are waited for
  // too: nothing may run on once the synchronizer is gone.
  for (vyrGetThread* t : threads) t->stop();
  for (vyrGetThread* t : retiring) t->stop();
  for (vyrGetThread* t : threads) {
    t->wait();
  }
  const QList<vyrGetThread*> ending = retiring;
  retiring.clear();
  for (vyrGetThread* t : ending) {
    disconnect(t, nullptr, this, nullptr);
    t->wait();
    delete t;
  }
  // Observations already queued by the threads still reach the buffer, and
  // every buffered second goes out before the outputs close.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  for (vyrGetThread* t : threads) {
    disconnect(t, nullptr, this, nullptr);
    delete t;
  }
  threads.clear();
  releaseAll();
}

void vyrCaster::releaseAll() {
  QMutexLocker locker(&mutex);
  if (epochBuffer.empty()) return;
  const long long last = epochBuffer.rbegin()->first;
  if (last > lastDumpSecond) {
    dumpEpochs(lastDumpSecond + 1, last);
    lastDumpSecond = last;
  }
}

void vyrCaster::readSamplingAndWait() {
  vyrSettings settings;
  samplingSeconds = settings.integer(vyrKeys::binSampl);
  waitSeconds = settings.integer(vyrKeys::waitTime);
  if (waitSeconds < 1) waitSeconds = 1;
}

void vyrCaster::addGetThread(vyrGetThread* getThread) {
  adopt(getThread);
  getThread->start(QThread::InheritPriority);
}

void vyrCaster::adopt(vyrGetThread* getThread) {
  registerObsMetaTypes();
  connect(getThread, &vyrGetThread::newObs, this, &vyrCaster::newObs);
  stationIds.push_back(getThread->staID());
  threads.push_back(getThread);
}

void vyrCaster::newObs(QByteArray staID, bool firstObs, p_obs obs) {
  QMutexLocker locker(&mutex);
  if (obs.isNull()) return;
  obs->status = 2;
  t_obsInternal& rec = obs->internal;
  const long long key = gpsSecondKey(rec.GPSWeek, rec.GPSWeeks);
  const long iSec = static_cast<long>(key - static_cast<long long>(rec.GPSWeek) * 604800LL);

  std::memset(rec.StatID, 0, sizeof(rec.StatID));
  std::memcpy(rec.StatID, staID.constData(), std::min<size_t>(staID.size(), sizeof(rec.StatID)));
  rec.StatID[sizeof(rec.StatID) - 1] = '\0';

  if (unsyncPort) writeUnsynced(rec);

  if (lastDumpSecond == 0) lastDumpSecond = key - 1;

  if (key > lastDumpSecond) {
    epochBuffer.emplace(key, obs);
    if (key - waitSeconds > lastDumpSecond) {
      dumpEpochs(lastDumpSecond + 1, key - waitSeconds);
      lastDumpSecond = key - waitSeconds;
    }
  } else {
    if (firstObs) {
      vyrSettings settings;
      if (!settings.text(vyrKeys::outFile).isEmpty() || !settings.text(vyrKeys::outPort).isEmpty()) {
        emit newMessage(QStringLiteral("Station %1: old epoch %2 thrown away")
                            .arg(QString::fromLatin1(staID))
                            .arg(iSec)
                            .toLatin1());
      }
    }
    delete obs.data();
  }
}

// Releases the seconds from..to in increasing order; seconds without
// observations have nothing to write, so only buffered keys are visited.
void vyrCaster::dumpEpochs(long long from, long long to) {
  auto begin = epochBuffer.lower_bound(from);
  auto end = epochBuffer.upper_bound(to);
  for (auto it = begin; it != end;) {
    const long long second = it->first;
    auto next = epochBuffer.upper_bound(second);
    const bool keep = samplingSeconds == 0 || second % samplingSeconds == 0;
    // Newest first: the equal range holds arrival order.
    std::vector<p_obs> obs;
    for (auto j = it; j != next; ++j) obs.push_back(j->second);
    for (size_t k = obs.size(); k-- > 0;) {
      if (obs[k].isNull()) continue;
      if (keep) writeSynced(obs[k]->internal, k == obs.size() - 1, k == 0);
      delete obs[k].data();
    }
    it = next;
  }
  epochBuffer.erase(begin, end);
}

void vyrCaster::writeSynced(const t_obsInternal& obs, bool first, bool last) {
  if (asciiStream) {
    if (first) *asciiStream << "BEGEPOCH\n";
    // One formatting call for the whole line: thousands of lines a second.
    static const char lineFormat[] =
        "%02d %4d %14.7f %14.3f %14.3f %14.3f %14.3f %14.3f %14.3f %14.3f %14.3f %d %d\n";
    *asciiStream << QString::fromLatin1(obs.StatID) + QLatin1Char(' ') + QLatin1Char(obs.satSys) +
                        QString::asprintf(lineFormat, obs.satNum, obs.GPSWeek, obs.GPSWeeks, obs.C1, obs.C2, obs.P1,
                                          obs.P2, obs.L1, obs.L2, obs.S1, obs.S2, obs.SNR1, obs.SNR2);
    if (last) *asciiStream << "ENDEPOCH\n";
    asciiStream->flush();
    if (asciiStream->status() != QTextStream::Ok || asciiFile->error() != QFileDevice::NoError) {
      // A short write leaves the rest in the file's buffer: trying it once
      // more gives the system's reason.
      asciiFile->flush();
      asciiFailed();
      asciiStream->resetStatus();
      asciiFile->unsetError();
    } else {
      asciiFileFailed.firstFailure(true);
    }
  }
  if (syncPort) {
    // The brackets and the record in one write: on the wire the same bytes,
    // for the main thread a third of the system calls.
    char out[8 + t_obsInternal::imageSize + 8];
    int len = 0;
    if (first) {
      std::memcpy(out, "BEGEPOCH", 8);
      len = 8;
    }
    obs.writeImage(out + len);
    len += t_obsInternal::imageSize;
    if (last) {
      std::memcpy(out + len, "ENDEPOCH", 8);
      len += 8;
    }
    syncPort->writeToAll([&](QTcpSocket* sock) { return myWrite(sock, out, len) == len; });
  }
}

void vyrCaster::asciiFailed() {
  if (!asciiFileFailed.firstFailure(false)) return;
  emit newMessage("vyrCaster: cannot write ASCII file " + QFile::encodeName(asciiFile->fileName()) + ": " +
                  asciiFile->errorString().toLocal8Bit());
}

void vyrCaster::writeUnsynced(const t_obsInternal& obs) {
  char out[6 + t_obsInternal::imageSize];
  std::memcpy(out, "BEGOBS", 6);
  obs.writeImage(out + 6);
  unsyncPort->writeToAll([&](QTcpSocket* sock) {
    return myWrite(sock, out, static_cast<int>(sizeof(out))) == static_cast<int>(sizeof(out));
  });
}

int vyrCaster::myWrite(QTcpSocket* socket, const char* buffer, int len) {
  socket->write(buffer, len);
  // A client that takes the bytes at once needs no wait (and no poll).
  if (socket->flush()) return len;
  for (int i = 0; i < 10; ++i) {
    if (socket->waitForBytesWritten(10)) return len;
  }
  return -1;
}

// The main thread never waits for a stream's network I/O here: the thread
// is asked to stop and deleted once it has ended, whatever it waits on.
void vyrCaster::removeThread(vyrGetThread* thread) {
  disconnect(thread, nullptr, nullptr, nullptr);
  stationIds.removeAll(thread->staID());
  threads.removeAll(thread);
  retiring.push_back(thread);
  connect(
      thread, &QThread::finished, this,
      [this, thread]() {
        if (retiring.removeAll(thread) == 0) return;
        thread->wait();  // it has left its body already: only its last clean-up is left
        delete thread;
      },
      Qt::QueuedConnection);
  thread->stop();
  // One that had ended already (it gave up) sends no more signal.
  if (thread->isFinished() && retiring.removeAll(thread) > 0) {
    thread->wait();
    delete thread;
  }
}

void vyrCaster::slotReadMountPoints() {
  readSamplingAndWait();

  vyrSettings settings;
  QSet<QUrl> running;
  for (vyrGetThread* t : threads) running.insert(t->mountPoint());
  QSet<QUrl> listed;
  QList<vyrGetThread*> fresh;  // started once the report is out
  int iMount = -1;
  for (const QString& entry : settings.list(vyrKeys::mountPoints)) {
    ++iMount;
    const QStringList fields = vyrMountPoint::fields(entry);
    if (fields.size() < 2) continue;
    const QString refused = vyrMountPoint::controlCharacterField(fields);
    if (!refused.isEmpty()) {
      // The entry itself is not quoted: it holds the control characters and
      // may hold a password.
      emit newMessage(QStringLiteral("Mountpoint entry %1 refused: control character in its %2")
                          .arg(iMount + 1)
                          .arg(refused)
                          .toLatin1());
      continue;
    }
    const QUrl url = vyrMountPoint::urlOf(fields[0]);
    listed.insert(url);
    if (running.contains(url) || fields.size() < 5) continue;
    running.insert(url);
    auto* thread = new vyrGetThread(url, fields[1].toLatin1(), fields[2].toLatin1(), fields[3].toLatin1(),
                                    fields[4].toLatin1(), iMount);
    adopt(thread);
    fresh.push_back(thread);
  }

  const QList<vyrGetThread*> snapshot = threads;
  for (vyrGetThread* t : snapshot) {
    if (!listed.contains(t->mountPoint())) removeThread(t);
  }

  // Whoever counts a stream's bytes binds to the new threads before they
  // can send any.
  emit mountPointsRead(threads);
  for (int i = 0; i < fresh.size(); ++i) {
    // One after the other, so that a broadcaster does not get every
    // request of a configuration at once.
    if (i > 0) QThread::msleep(100);
    fresh[i]->start(QThread::InheritPriority);
  }
  emit newMessage(QStringLiteral("Configuration read: %1 stream(s)").arg(threads.size()).toLatin1());

  if (rereadTimer) {
    rereadTimer->start(rereadSeconds * 1000);
    return;
  }
  rereadTimer = std::make_unique<QTimer>();
  connect(rereadTimer.get(), &QTimer::timeout, this, &vyrCaster::slotReadMountPoints);
  const QTime now = currentDateAndTimeGPS().time();
  const QString interval = settings.text(vyrKeys::onTheFlyInterval);
  int next;  // milliseconds of the day of the first reread
  if (interval == QLatin1String("1 min")) {
    rereadSeconds = 60;
    next = (now.hour() * 60 + now.minute() + 1) * 60 * 1000;
  } else if (interval == QLatin1String("1 hour")) {
    rereadSeconds = 3600;
    next = (now.hour() + 1) * 3600 * 1000;
  } else {
    rereadSeconds = 86400;
    next = 86400 * 1000 - 1;
  }
  int delay = next - now.msecsSinceStartOfDay();
  if (delay < 30000) delay = 30000;
  rereadTimer->start(delay);
}

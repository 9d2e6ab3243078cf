#include "vyrcaster.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QElapsedTimer>
#include <QTimer>
#include <cmath>
#include <cstring>

#include "vyrapp.h"
#include "vyrformat.h"
#include "vyrgetthread.h"
#include "vyrport.h"
#include "vyrrinex.h"
#include "vyrsettings.h"
#include "vyrutils.h"

vyrCaster::vyrCaster(const QString& outFileName, int outPort)
    : lastDumpSecond(0), samplingSeconds(0), waitSeconds(1), rereadSeconds(86400) {
  if (vyrApp* app = vyrApp::instance()) connect(this, &vyrCaster::newMessage, app, &vyrApp::slotMessage);
  // Like the ASCII file, the RINEX files of an earlier run are not continued.
  vyrRinex::beginRun();

  vyrSettings settings;
  if (!outFileName.isEmpty()) {
    QString name = outFileName;
    expandEnvVar(name);
    asciiFile = std::make_unique<QFile>(name);
    // Unbuffered: every release is one write of its own (see writeSynced).
    if (!asciiFile->open(QIODevice::WriteOnly | QIODevice::Unbuffered |
                         (settings.checked(vyrKeys::rnxAppend) ? QIODevice::Append : QIODevice::Truncate))) {
      // Opened once per run: its lines are lost, the ports still get them.
      asciiFailed(asciiFile->errorString());
      asciiFile.reset();
    } else {
      asciiEnd = asciiFile->size();
    }
  }
  if (outPort != 0) {
    syncPort = std::make_unique<vyrPortServer>();
    connect(syncPort.get(), &vyrPortServer::newClient, this,
            [this](int count) { emit newMessage(QStringLiteral("New Connection # %1").arg(count).toLatin1()); });
    syncPort->open(outPort, "vyrCaster", "sync", [this](const QByteArray& text) { emit newMessage(text); });
  }
  const int outUPort = settings.integer(vyrKeys::outUPort);
  if (outUPort != 0) {
    unsyncPort = std::make_unique<vyrPortServer>();
    connect(unsyncPort.get(), &vyrPortServer::newClient, this, [this](int count) {
      emit newMessage(QStringLiteral("New Connection (usync) # %1").arg(count).toLatin1());
    });
    unsyncPort->open(outUPort, "vyrCaster", "usync", [this](const QByteArray& text) { emit newMessage(text); });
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

void vyrCaster::newObs(QByteArray staID, bool firstObs, t_obsList list) {
  // The station ID as the records carry it: at most 20 characters.
  char statID[sizeof(t_obsInternal::StatID)] = {};
  std::memcpy(statID, staID.constData(), std::min<size_t>(staID.size(), sizeof(statID) - 1));

  const bool toUnsynced = unsyncPort && unsyncPort->clientCount() > 0;
  QByteArray unsynced;
  if (toUnsynced) unsynced.reserve(list.size() * (6 + t_obsInternal::imageSize));
  for (qsizetype i = 0; i < list.size(); ++i) {
    // A copy of the record, not of the list (which the queued call shares).
    t_obsInternal rec = list.at(i);
    std::memcpy(rec.StatID, statID, sizeof(statID));
    const long long key = gpsSecondKey(rec.GPSWeek, rec.GPSWeeks);

    if (toUnsynced) {
      char image[t_obsInternal::imageSize];
      rec.writeImage(image);
      unsynced.append("BEGOBS", 6);
      unsynced.append(image, t_obsInternal::imageSize);
    }

    if (lastDumpSecond == 0) lastDumpSecond = key - 1;

    if (key > lastDumpSecond) {
      epochBuffer[key].push_back(rec);
      if (key - waitSeconds > lastDumpSecond) {
        dumpEpochs(lastDumpSecond + 1, key - waitSeconds);
        lastDumpSecond = key - waitSeconds;
      }
    } else if (firstObs && i == 0) {
      if (!outFileSetting.text().isEmpty() || !outPortSetting.text().isEmpty()) {
        const long iSec = static_cast<long>(key - static_cast<long long>(rec.GPSWeek) * 604800LL);
        emit newMessage(QStringLiteral("Station %1: old epoch %2 thrown away")
                            .arg(QString::fromLatin1(staID))
                            .arg(iSec)
                            .toLatin1());
      }
    }
  }
  if (!unsynced.isEmpty()) unsyncPort->sendToAll(unsynced);
}

// Releases the seconds from..to in increasing order; seconds without
// observations have nothing to write, so only buffered keys are visited.
// Everything released goes to the file and to each client in one write.
void vyrCaster::dumpEpochs(long long from, long long to) {
  auto begin = epochBuffer.lower_bound(from);
  auto end = epochBuffer.upper_bound(to);
  for (auto it = begin; it != end; ++it) {
    const long long second = it->first;
    if (samplingSeconds != 0 && second % samplingSeconds != 0) continue;
    // Newest first: the list holds arrival order.
    const t_obsList& obs = it->second;
    for (qsizetype k = obs.size(); k-- > 0;) formatSynced(obs[k], k == obs.size() - 1, k == 0);
  }
  epochBuffer.erase(begin, end);
  writeSynced();
}

void vyrCaster::formatSynced(const t_obsInternal& obs, bool first, bool last) {
  if (asciiFile) {
    if (first) asciiText.append("BEGEPOCH\n");
    // The station ID is written as UTF-8 of its Latin-1 reading, as it
    // always was.
    const char* id = obs.StatID;
    bool plain = true;
    for (const char* c = id; *c; ++c) plain = plain && static_cast<unsigned char>(*c) < 0x80;
    if (plain) {
      asciiText.append(id);
    } else {
      asciiText.append(QString::fromLatin1(id).toUtf8());
    }
    asciiText.append(' ');
    if (static_cast<unsigned char>(obs.satSys) < 0x80) {
      asciiText.append(obs.satSys);
    } else {
      asciiText.append(QString(QLatin1Char(obs.satSys)).toUtf8());
    }
    vyrFormat::appendInteger(asciiText, obs.satNum, 2, true);
    asciiText.append(' ');
    vyrFormat::appendInteger(asciiText, obs.GPSWeek, 4);
    asciiText.append(' ');
    vyrFormat::appendFixed(asciiText, obs.GPSWeeks, 14, 7);
    for (const double v : {obs.C1, obs.C2, obs.P1, obs.P2, obs.L1, obs.L2, obs.S1, obs.S2}) {
      asciiText.append(' ');
      vyrFormat::appendFixed(asciiText, v, 14, 3);
    }
    asciiText.append(' ');
    vyrFormat::appendInteger(asciiText, obs.SNR1, 0);
    asciiText.append(' ');
    vyrFormat::appendInteger(asciiText, obs.SNR2, 0);
    asciiText.append('\n');
    if (last) asciiText.append("ENDEPOCH\n");
  }
  if (syncPort && syncPort->clientCount() > 0) {
    if (first) syncRecords.append("BEGEPOCH", 8);
    char image[t_obsInternal::imageSize];
    obs.writeImage(image);
    syncRecords.append(image, t_obsInternal::imageSize);
    if (last) syncRecords.append("ENDEPOCH", 8);
  }
}

void vyrCaster::writeSynced() {
  if (asciiFile && !asciiText.isEmpty()) {
    // A release that does not fit (a full disk) is left out whole, so the
    // file never holds a cut line; the next one tries afresh.
    QString reason;
    if (writeWhole(*asciiFile, asciiText, asciiEnd, reason)) {
      asciiEnd += asciiText.size();
      asciiFileFailed.firstFailure(true);
    } else {
      asciiFailed(reason);
      asciiFile->unsetError();
    }
  }
  asciiText.resize(0);  // its room stays for the next release
  if (syncPort && !syncRecords.isEmpty()) syncPort->sendToAll(syncRecords);
  syncRecords.resize(0);
}

void vyrCaster::asciiFailed(const QString& reason) {
  if (!asciiFileFailed.firstFailure(false, QFile::encodeName(asciiFile->fileName()), reason)) return;
  emit newMessage("vyrCaster: cannot write ASCII file " + QFile::encodeName(asciiFile->fileName()) + ": " +
                  reason.toLocal8Bit());
}

// The main thread never waits for a stream's network I/O here: the thread
// is asked to stop and deleted once it has ended, whatever it waits on.
void vyrCaster::removeThread(vyrGetThread* thread) {
  disconnect(thread, nullptr, nullptr, nullptr);
  stationIds.removeAll(thread->staID());
  threads.removeAll(thread);
  if (fresh.removeAll(thread) > 0) {  // never started: nothing to wait for
    delete thread;
    return;
  }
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

void vyrCaster::makeThreads() {
  makeScheduled = false;
  QElapsedTimer slice;
  slice.start();
  // Hundreds of streams take a good part of a second to set up and start:
  // what is left after a slice (20 ms) waits for the next turn of the event
  // loop. Every turn makes at least one.
  bool madeOne = false;
  const auto later = [&]() {
    if (!madeOne || slice.elapsed() < makeSliceMs) {
      madeOne = true;
      return false;
    }
    makeScheduled = true;
    QTimer::singleShot(0, this, &vyrCaster::makeThreads);
    return true;
  };
  while (!toMake.isEmpty()) {
    if (later()) return;
    const Entry e = toMake.takeFirst();
    const vyrMountPoint& mp = e.mountPoint;
    auto* thread = new vyrGetThread(mp.url, mp.format, mp.latitude, mp.longitude, mp.nmea, e.staID);
    adopt(thread);
    fresh.push_back(thread);
  }
  // Whoever counts a stream's bytes binds to the new threads before they
  // can send any.
  if (!freshReported) {
    emit mountPointsRead(threads);
    freshReported = true;
  }
  while (!fresh.isEmpty()) {
    if (later()) return;
    // One after the other, 100 ms apart, so that a broadcaster does not get
    // every request of a configuration at once; each thread waits its turn
    // itself, the main thread goes on serving ports and releasing epochs.
    vyrGetThread* thread = fresh.takeFirst();
    thread->setStartDelay(startedInRead++ * 100);
    thread->start(QThread::InheritPriority);
  }
  freshReported = false;
  startedInRead = 0;
  emit newMessage(QStringLiteral("Configuration read: %1 stream(s)").arg(threads.size()).toLatin1());
}

void vyrCaster::slotReadMountPoints() {
  readSamplingAndWait();

  vyrSettings settings;
  QSet<QUrl> running;
  for (vyrGetThread* t : threads) running.insert(t->mountPoint());
  QSet<QUrl> listed;
  toMake.clear();
  freshReported = false;  // every read is reported, once its threads are made
  const QStringList entries = settings.list(vyrKeys::mountPoints);
  // Repeated mountpoint names are numbered against the whole list, once.
  const QList<QByteArray> numbered = vyrGetThread::numberedStationIds(entries);
  int iMount = -1;
  for (const QString& entry : entries) {
    ++iMount;
    const QStringList fields = vyrMountPoint::fields(entry);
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
    Entry e{vyrMountPoint(), numbered[iMount]};
    const bool complete = vyrMountPoint::parse(fields, e.mountPoint);
    const QUrl url = complete ? e.mountPoint.url : vyrMountPoint::urlOf(fields[0]);
    // An entry of one field does not even keep its stream.
    if (fields.size() > 1) listed.insert(url);
    if (running.contains(url) && fields.size() > 1) continue;
    if (!complete) {
      // Named by its mountpoint alone. The user and the password stay out,
      // also where a malformed URL would let them into what reads as its
      // path (no "//", an unencoded "/" or "@" in the account).
      QByteArray name = vyrMountPoint::stationIdOf(url);
      if (!url.isValid() || url.host().isEmpty() || name.contains('@')) name.clear();
      emit newMessage(QStringLiteral("Mountpoint entry %1%2 skipped: fewer than five fields")
                          .arg(iMount + 1)
                          .arg(name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromLatin1(name)))
                          .toLatin1());
      continue;
    }
    running.insert(url);
    toMake.push_back(e);
  }

  const QList<vyrGetThread*> snapshot = threads;
  for (vyrGetThread* t : snapshot) {
    if (!listed.contains(t->mountPoint())) removeThread(t);
  }

  // A read that is still making threads goes on with the new list.
  if (!makeScheduled) makeThreads();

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

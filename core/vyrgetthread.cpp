#include "vyrgetthread.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "decoderfactory.h"
#include "vyrapp.h"
#include "vyrntrip.h"
#include "vyrrinex.h"
#include "vyrsettings.h"
#include "vyrsourcetable.h"
#include "vyrutils.h"

namespace {

// Slice of every blocking wait, so that a stop request is honoured soon.
const int waitSliceMs = 200;

QByteArray utcDate(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("yy-MM-dd")).toLatin1(); }
QByteArray utcTime(const QDateTime& t) { return t.toUTC().toString(QStringLiteral("hh:mm:ss")).toLatin1(); }

}  // namespace

QList<QByteArray> vyrGetThread::numberedStationIds(const QStringList& mountPoints) {
  QList<QByteArray> names;  // every entry's mountpoint name, by position
  for (const QString& entry : mountPoints) {
    const QStringList fields = vyrMountPoint::fields(entry);
    names.push_back(fields.size() > 1 ? vyrMountPoint::nameOfEntry(entry) : QByteArray());
  }
  QSet<QByteArray> taken(names.begin(), names.end());
  QHash<QByteArray, int> seen;  // earlier entries of each name
  QList<QByteArray> ids(names.size());
  for (int pos = 0; pos < names.size(); ++pos) {
    if (names[pos].isEmpty()) continue;
    const int repeats = seen[names[pos]]++;
    QByteArray candidate = names[pos];
    if (repeats > 0) {
      for (int n = repeats;; ++n) {
        candidate = names[pos].left(names[pos].length() - 1) + QByteArray::number(n);
        if (!taken.contains(candidate)) break;
      }
      taken.insert(candidate);
    }
    ids[pos] = candidate;
  }
  return ids;
}

// Online: one stream of the mountpoint list.
vyrGetThread::vyrGetThread(const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
                           const QByteArray& longitude, const QByteArray& nmea, const QByteArray& staID)
    : QThread(nullptr),
      _mountPoint(mountPoint),
      _format(format),
      _latitude(latitude),
      _longitude(longitude),
      _nmea(nmea),
      _stopRequested(false),
      _random(std::random_device{}()) {
  _staID = vyrMountPoint::stationIdOf(mountPoint);
  initialize(staID);
}

// Offline: a recorded stream read from a file.
vyrGetThread::vyrGetThread(const QByteArray& inputFileName, const QByteArray& format)
    : QThread(nullptr), _format(format), _stopRequested(false), _random(std::random_device{}()) {
  const int sep = inputFileName.lastIndexOf('/');
  _staID = inputFileName.mid(sep + 1, 4);
  initialize();
  _monitor.configure(0, false, 0, 0);  // a recorded file is not watched
  _inputFile = new QFile(QFile::decodeName(inputFileName));
  if (!_rinexWriter) {
    std::fputs("no RINEX path specified\n", stderr);
    std::fflush(stderr);
  } else if (!openInput()) {
    std::fprintf(stderr, "cannot open input file %s\n", inputFileName.constData());
    std::fflush(stderr);
  }
}

// A FIFO is opened without waiting for its writer: a blocking open would
// hold the main thread before its event loop, where no signal could end the
// run. Other files open as they are.
bool vyrGetThread::openInput() {
  const QByteArray path = QFile::encodeName(_inputFile->fileName());
  struct stat st;
  if (::stat(path.constData(), &st) != 0 || !S_ISFIFO(st.st_mode)) return _inputFile->open(QIODevice::ReadOnly);
  const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  if (!_inputFile->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return false;
  }
  _inputIsFifo = true;
  return true;
}

// Until a FIFO's writer has come, reading it gives an end of input: the
// thread waits for bytes or for the writer to close again (the real end),
// and a stop request ends the wait. Returns false on a stop request.
bool vyrGetThread::waitForInput() {
  const int fd = _inputFile->handle();
  while (!_stopRequested) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
    const int ready = _wakeFd >= 0 ? poll(fds, 2, -1) : poll(fds, 1, waitSliceMs);
    if (ready < 0 && errno != EINTR) {
      // Cannot wait here: read as a plain blocking file.
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      _inputIsFifo = false;
      return true;
    }
    if (ready > 0 && fds[0].revents != 0) return true;
  }
  return false;
}

bool vyrGetThread::offlineReady() const { return _rinexWriter && _inputFile && _inputFile->isOpen(); }

void vyrGetThread::initialize(const QByteArray& numberedId) {
  connect(this, &vyrGetThread::newMessage, vyrApp::instance(), &vyrApp::slotMessage);

  _decoder = nullptr;
  _socket = nullptr;
  _timeOut = 20 * 1000;
  _reconnectDelay = 1;
  _inputFile = nullptr;
  _rinexWriter = nullptr;
  _wrongEpochLogged = false;
  _staIDOrig = _staID;  // the mountpoint's own name, for the source-table
  if (!numberedId.isEmpty()) _staID = numberedId;
  _wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  vyrSettings settings;

  // Stream monitoring.
  _monitor.configure(vyrStreamMonitor::segmentSecondsOf(settings.text(vyrKeys::obsRate)),
                    settings.checked(vyrKeys::makePause), settings.integer(vyrKeys::adviseFail),
                    settings.integer(vyrKeys::adviseReco));
  _adviseScriptPath = settings.text(vyrKeys::adviseScript);
  expandEnvVar(_adviseScriptPath);

  // Latency statistics and scan log.
  _latencyStats = vyrLatencyStats(vyrLatencyStats::intervalOf(settings.text(vyrKeys::perfIntr)), 600.0);
  _scanTarget = settings.text(vyrKeys::messTypes).toLatin1();

  _rinexSampling = settings.integer(vyrKeys::rnxSampl);
  if (!settings.text(vyrKeys::rnxPath).isEmpty()) {
    _rinexWriter = new vyrRinex(_staID, _mountPoint, _format, _latitude, _longitude, _nmea);
    _rinexWriter->setReporter([this](const QByteArray& msg) { emit newMessage(msg); });
    _rinexWriter->setStopFlag(&_stopRequested);
  }

  connect(vyrApp::instance(), &vyrApp::newEphGPS, this, &vyrGetThread::slotNewEphGPS, Qt::DirectConnection);
}

vyrGetThread::~vyrGetThread() {
  delete _socket;
  delete _decoder;
  delete _rinexWriter;
  delete _inputFile;
  if (_wakeFd >= 0) close(_wakeFd);
}

void vyrGetThread::stop() {
  _stopRequested = true;
  if (_wakeFd >= 0) {
    const uint64_t one = 1;
    const ssize_t written = write(_wakeFd, &one, sizeof(one));
    (void)written;  // a full counter is already readable
  }
}

// A reconnect pause that a stop request ends at once: one sleep on the
// wake-up descriptor (short slices where there is none), as hundreds of
// streams of a broadcaster that is down pause at the same time.
bool vyrGetThread::sleepInterruptibleMs(qint64 total) {
  QElapsedTimer timer;
  timer.start();
  bool pollable = _wakeFd >= 0;
  while (!_stopRequested) {
    const qint64 left = total - timer.elapsed();
    if (left <= 0) break;
    if (pollable) {
      pollfd fd = {_wakeFd, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) pollable = false;
    } else {
      // No descriptor to wait on: short slices keep a stop request prompt.
      QThread::msleep(static_cast<unsigned long>(qMin<qint64>(left, 50)));
    }
  }
  return !_stopRequested;
}

void vyrGetThread::slotNewEphGPS(gpsephemeris gpseph) {
  QMutexLocker lock(&_mutex);
  if (_decoder) _decoder->storeEph(gpseph);
}

vyrGetThread::Opening vyrGetThread::initRun() {
  if (!_inputFile) {
    QString msg;  // holds the credentials: never logged
    _socket = vyrNtrip::request(_mountPoint, _latitude, _longitude, _nmea, _timeOut, msg, &_stopRequested);
    if (!_socket) return Opening::retry;

    vyrNtrip::SocketLines lines(_socket, _timeOut, &_stopRequested);
    QByteArray line;
    switch (vyrNtrip::judgeAnswer(lines, line)) {
      case vyrNtrip::Answer::Timeout:
        emit newMessage(_staID + ": Response Timeout");
        return Opening::retry;
      case vyrNtrip::Answer::Unauthorized: {
        QStringList table;
        // Bounded and stoppable: a broadcaster that trickles its table must
        // not keep this thread (or the program's end) waiting.
        vyrSourceTable::getFullTable(_mountPoint.host(), _mountPoint.port(), table, true, 0, &_stopRequested);
        if (_stopRequested) return Opening::giveUp;
        const QString address = vyrNtrip::networkField(table, QString::fromLatin1(_staIDOrig), 7);
        // The answer's line end becomes ours: a CR of the peer's never
        // reaches the log.
        emit newMessage(_staID + ": Caster Response: " + vyrNtrip::printableLine(line) +
                        "\n          Adjust User-ID and Password Register, see\n          " +
                        vyrNtrip::printable(address.toLatin1()));
        return Opening::giveUp;
      }
      case vyrNtrip::Answer::Wrong:
        // Indented like the continuation lines above: the broadcaster's text
        // must not begin a line of the log, where it could pass for one.
        emit newMessage(_staID + ": Wrong Caster Response:\n          " + vyrNtrip::printableLine(line));
        return Opening::retry;
      case vyrNtrip::Answer::Ready:
        break;
    }
  }

  if (!_decoder) {
    QMutexLocker lock(&_mutex);
    const vyrDecoderKind kind = vyrDecoderKindOf(_format);
    if (kind.known()) {
      emit newMessage("Get Data: " + _staID + " in " + kind.logText);
      _decoder = vyrMakeDecoder(kind, _staID, vyrDecoderSettings::read(), this);
    }
    if (!_decoder) {
      emit newMessage(_staID + ": Unknown data format " + vyrNtrip::printable(_format));
      if (_inputFile) {
        std::fputs("Uknown data format\n", stderr);
        std::fflush(stderr);
        endProgram(1);
      }
      return Opening::giveUp;
    }
  }
  return Opening::ready;
}

// Ends the program from the retrieval thread in an orderly way: the main
// thread quits as on Ctrl-C, after every observation already sent.
void vyrGetThread::endProgram(int status) {
  _stopRequested = true;
  if (vyrApp* app = vyrApp::instance()) app->requestQuit(status);
}

void vyrGetThread::tryReconnect() {
  if (_rinexWriter) _rinexWriter->setReconnectFlag(true);
  _monitor.reconnectStarted(QDateTime::currentDateTimeUtc());

  while (!_stopRequested) {
    delete _socket;
    _socket = nullptr;
    if (!sleepInterruptible(_reconnectDelay)) return;
    // An answer alone is no stream: a broadcaster that says "ICY 200 OK"
    // and closes at once would otherwise count as a success every time, be
    // called again every second and never be reported as out.
    if (initRun() == Opening::ready && (!_socket || waitForData() > 0)) break;
    if (_stopRequested) return;

    QDateTime begin;
    if (_monitor.attemptFailed(QDateTime::currentDateTimeUtc(), begin)) {
      _outageBeginDate = utcDate(begin);
      _outageBeginTime = utcTime(begin);
      emit newMessage(_staID + ": Failure threshold exceeded, outage since " + _outageBeginDate + " " + _outageBeginTime);
      callScript(("Begin_Outage " + _outageBeginDate + " " + _outageBeginTime).constData());
    }
    std::uniform_int_distribution<int> extra(0, 5);
    _reconnectDelay = std::min(_reconnectDelay * 2, 256) + extra(_random);
  }
  if (_stopRequested) return;
  _monitor.reconnected(QDateTime::currentDateTimeUtc());
  _reconnectDelay = 1;
}

void vyrGetThread::callScript(const char* comment) {
  QMutexLocker lock(&_mutex);
  if (_adviseScriptPath.isEmpty()) return;
  // Two notes of one stream (an outage ending as a corruption begins) start
  // their scripts in the order of the notes.
  QThread::msleep(1);
  // An argument vector, never a shell line: the station ID comes from a
  // broadcaster's source-table.
  QProcess::startDetached(QStringLiteral("nohup"),
                          {_adviseScriptPath, QString::fromLatin1(_staID), QString::fromLatin1(comment)});
}

// Waits up to the time-out for stream bytes; returns the count available,
// 0 on time-out or a closed connection (-1 then means the connection went).
int vyrGetThread::waitForData() {
  QElapsedTimer timer;
  timer.start();
  bool pollable = _wakeFd >= 0;
  while (_socket->bytesAvailable() == 0 && !_stopRequested) {
    const qint64 left = _timeOut - timer.elapsed();
    if (left <= 0) return 0;
    int wait = static_cast<int>(qMin<qint64>(left, waitSliceMs));
    const int fd = static_cast<int>(_socket->socketDescriptor());
    if (pollable && fd >= 0) {
      // One sleep until bytes come, the stream fails, the time-out passes
      // or a stop request wakes the thread: waking every slice instead
      // costs hundreds of streams a good part of a core.
      pollfd fds[2] = {{fd, POLLIN, 0}, {_wakeFd, POLLIN, 0}};
      const int ready = poll(fds, 2, static_cast<int>(left));
      if (ready < 0 && errno != EINTR) {
        pollable = false;  // the slices below still work
        continue;
      }
      if (ready <= 0 || fds[1].revents != 0) continue;  // the loop's own tests decide
      wait = 0;  // the bytes or the end of the stream are there: no wait
    }
    if (!_socket->waitForReadyRead(wait) && _socket->state() != QAbstractSocket::ConnectedState) {
      return _socket->bytesAvailable() > 0 ? static_cast<int>(_socket->bytesAvailable()) : -1;
    }
  }
  return static_cast<int>(qMin<qint64>(_socket->bytesAvailable(), 1 << 24));
}

void vyrGetThread::decodeBuffer(char* buffer, int count) {
  const bool watched = _monitor.enabled();
  // During a decode pause the buffer is dropped.
  if (watched && !_monitor.decodeAllowed(QDateTime::currentDateTimeUtc())) return;
  int result;
  {
    QMutexLocker lock(&_mutex);
    result = _decoder->Decode(buffer, count);
  }
  if (!watched) return;
  QDateTime when;
  switch (_monitor.afterDecode(result, QDateTime::currentDateTimeUtc(), when)) {
    case vyrStreamMonitor::Event::CorruptionBegin:
      _corruptBeginDate = utcDate(when);
      _corruptBeginTime = utcTime(when);
      emit newMessage(_staID + ": Failure threshold exceeded, corrupted since " + _corruptBeginDate + " " +
                      _corruptBeginTime);
      callScript(("Begin_Corrupted " + _corruptBeginDate + " " + _corruptBeginTime).constData());
      break;
    case vyrStreamMonitor::Event::CorruptionEnd: {
      const QByteArray date = utcDate(when), time = utcTime(when);
      emit newMessage(_staID + ": Recovery threshold exceeded, corruption ended " + date + " " + time);
      callScript(
          ("End_Corrupted " + date + " " + time + " Begin was " + _corruptBeginDate + " " + _corruptBeginTime).constData());
      break;
    }
    case vyrStreamMonitor::Event::None:
      break;
  }
}

void vyrGetThread::checkOutageEnd() {
  QDateTime end;
  if (!_monitor.outageEnded(QDateTime::currentDateTimeUtc(), end)) return;
  const QByteArray date = utcDate(end), time = utcTime(end);
  emit newMessage(_staID + ": Recovery threshold exceeded, outage ended " + date + " " + time);
  callScript(("End_Outage " + date + " " + time + " Begin was " + _outageBeginDate + " " + _outageBeginTime).constData());
}

void vyrGetThread::scanLog() {
  const bool logIt = !_scanTarget.isEmpty() && (_scanTarget == _staID || _scanTarget == "ALL");
  const bool antOnly = _scanTarget == "ANTCRD_ONLY";
  if (logIt) {
    for (int type : _decoder->typeList) {
      emit newMessage(_staID + ": Received message type " + QByteArray::number(type) + " ");
    }
    for (const QString& desc : _decoder->antDescList) {
      emit newMessage(_staID + ": Antenna descriptor " + vyrNtrip::printable(desc.toLatin1()) + " ");
    }
  }
  if (logIt || antOnly) {
    for (const GPSDecoder::t_antInfo& ant : _decoder->antList) {
      const QByteArray type = ant.type == GPSDecoder::t_antInfo::ARP   ? QByteArray("ARP")
                              : ant.type == GPSDecoder::t_antInfo::APC ? QByteArray("APC")
                                                                       : QByteArray();
      if (logIt) {
        emit newMessage(_staID + ": " + type + " (ITRF) X " + QByteArray::number(ant.xx, 'f', 4) + " m");
        emit newMessage(_staID + ": " + type + " (ITRF) Y " + QByteArray::number(ant.yy, 'f', 4) + " m");
        emit newMessage(_staID + ": " + type + " (ITRF) Z " + QByteArray::number(ant.zz, 'f', 4) + " m");
        if (ant.hasHeight) {
          emit newMessage(_staID + ": Antenna height above marker " + QByteArray::number(ant.height, 'f', 4) + " m");
        }
      }
      emit newAntCrd(_staID, ant.xx, ant.yy, ant.zz, type);
    }
  }
  _decoder->typeList.clear();
  _decoder->antDescList.clear();
  _decoder->antList.clear();
}

// Moves the current time by one week toward the observation when their
// weeks differ; the observation is wrong when it is another week or more
// than 600 s away.
bool vyrGetThread::epochIsWrong(t_obsInternal& obs, int& curWeek, double& curSec) {
  currentGPSWeeks(curWeek, curSec);
  if (obs.GPSWeek > curWeek) {
    curWeek += 1;
    curSec -= 604800.0;
  } else if (obs.GPSWeek < curWeek) {
    curWeek -= 1;
    curSec += 604800.0;
  }
  return obs.GPSWeek != curWeek || std::fabs(curSec - obs.GPSWeeks) > 600.0;
}

void vyrGetThread::latency(const t_obsInternal& obs, double curSec) {
  // Epochs count by their whole second; the satellites of one epoch once.
  const int epochSec = static_cast<int>(obs.GPSWeeks);
  QByteArray summary;
  if (_latencyStats.add(epochSec, curSec - obs.GPSWeeks, summary)) emit newMessage(_staID + ": " + summary);
}

void vyrGetThread::handOn() {
  const bool online = _inputFile == nullptr;
  if (_decoder->obsList.isEmpty()) return;
  t_obsList batch;
  batch.swap(_decoder->obsList);
  // The decoder's next list gets the room this one needed at once.
  _decoder->obsList.reserve(batch.size());
  // Wrong epochs leave the list; the rest goes on in one hand-over.
  qsizetype kept = 0;
  bool firstKept = false;
  for (qsizetype i = 0; i < batch.size(); ++i) {
    const t_obsInternal& obs = batch[i];
    if (online) {
      int curWeek;
      double curSec;
      if (epochIsWrong(batch[i], curWeek, curSec)) {
        if (!_wrongEpochLogged) {
          emit newMessage(_staID + ": Wrong observation epoch(s)");
          _wrongEpochLogged = true;
        }
        continue;
      }
      _wrongEpochLogged = false;
      latency(obs, curSec);
    }
    if (_rinexWriter) {
      const long iSec = static_cast<long>(std::floor(obs.GPSWeeks + 0.5));
      if (_rinexSampling == 0 || iSec % _rinexSampling == 0) _rinexWriter->deepCopy(obs);
      _rinexWriter->dumpEpoch(obs.GPSWeek * 604800L + iSec);
    }
    if (i == 0) firstKept = true;
    if (kept != i) batch[kept] = batch[i];
    ++kept;
  }
  if (kept == 0) return;
  batch.resize(kept);
  emit newObs(_staID, firstKept, batch);
}

void vyrGetThread::run() {
  // The stream's watch begins once its turn has come, not while it waits.
  if (_startDelayMs > 0 && !sleepInterruptibleMs(_startDelayMs)) return;
  _monitor.reset(QDateTime::currentDateTimeUtc());
  _latencyStats.reset();
  _wrongEpochLogged = false;

  const Opening first = initRun();
  if (first == Opening::giveUp || _stopRequested) {
    delete _socket;
    _socket = nullptr;
    return;
  }
  if (first == Opening::retry) {
    emit newMessage(_staID + ": initRun failed, reconnecting");
    tryReconnect();
  }

  QByteArray buffer;
  while (!_stopRequested) {
    try {
      if (_socket && _socket->state() != QAbstractSocket::ConnectedState) {
        emit newMessage(_staID + ": Socket not connected, reconnecting");
        tryReconnect();
        continue;
      }
      if (!_decoder) break;

      if (_inputIsFifo && !waitForInput()) break;
      int count = _inputFile ? 1024 : waitForData();
      if (_stopRequested) break;
      if (count == -1) {
        emit newMessage(_staID + ": Socket not connected, reconnecting");
        tryReconnect();
        continue;
      }
      if (count <= 0) {
        emit newMessage(_staID + ": Data Timeout, reconnecting");
        tryReconnect();
        continue;
      }
      emit newBytes(_staID, count);

      buffer.resize(count);
      if (_inputFile) {
        count = static_cast<int>(_inputFile->read(buffer.data(), count));
        if (count <= 0) {
          std::fputs("no more data\n", stdout);
          std::fflush(stdout);
          endProgram(0);
          break;
        }
      } else {
        count = static_cast<int>(_socket->read(buffer.data(), count));
        if (count <= 0) continue;
      }

      decodeBuffer(buffer.data(), count);
      checkOutageEnd();
      scanLog();
      handOn();
    } catch (const char* text) {
      // The records decoded before the malformed packet are sound: they go
      // on as usual before the stream is reopened.
      handOn();
      emit newMessage(_staID + vyrNtrip::printable(QByteArray(text)));
      tryReconnect();
    }
  }
  // The socket was created in this thread: it ends here too.
  delete _socket;
  _socket = nullptr;
}

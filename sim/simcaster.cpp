/*
 * Runs an NTRIP caster on the loopback address that feeds listeners from simulated stations or
 * from a looped recording. start loads the input, opens the port and arms a timer; the rest runs
 * on Qt's event loop. A connection becomes a Client, answer ties it to a station, and each tick
 * hands that station's bytes to deliver, which sends or queues them. clients owns the Client
 * objects while listeners only points at them, so drop clears both, and a Client must not be
 * touched after a call that may drop it.
 */
#include "simcaster.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "vyrutils.h"

namespace vyrsim {

namespace {

constexpr int kMaxRequestBytes = 8192;
// Measured from the moment of acceptance, not from the last byte, so a request that trickles in
// slowly runs out of time too.
constexpr qint64 kRequestTimeoutMs = 10000;
constexpr qint64 kMaxQueuedBytes = 1 << 20;  // per listener; a slower one is dropped
constexpr size_t kMaxClients = 8192;
// The whole recording is held in memory, hence a limit.
constexpr qint64 kMaxRecordingBytes = 64 << 20;
// Replay: stations start in this many parts of the second at most.
constexpr int kReplayParts = 50;
// Replay: epochs handed out in one second at most, whatever the recording.
constexpr int kMaxEpochsPerSecond = 100000;

const QByteArray kServer = QByteArrayLiteral("Server: NTRIP vyr-sim/1.0\r\n");

}  // namespace

SimCaster::SimCaster(const SimOptions& options, QObject* parent) : QObject(parent), opts(options) {}

SimCaster::~SimCaster() {
  // The sockets belong to the server and are deleted with it in the QObject base destructor, when
  // clients no longer exists. Their disconnected signals must not reach this object by then.
  for (auto& kv : clients) kv.first->disconnect(this);
  delete servedLog;
}

bool SimCaster::start(QString& error) {
  if (!opts.replayFile.isEmpty()) {
    QFile f(opts.replayFile);
    if (!f.open(QIODevice::ReadOnly)) {
      error = QStringLiteral("cannot read %1: %2").arg(opts.replayFile, f.errorString());
      return false;
    }
    // Asking for one byte more than allowed tells a file that is too large from one that just
    // fits, without reading the rest.
    const QByteArray bytes = f.read(kMaxRecordingBytes + 1);
    if (bytes.size() > kMaxRecordingBytes) {
      error = QStringLiteral("%1 is larger than %2 MiB").arg(opts.replayFile).arg(kMaxRecordingBytes >> 20);
      return false;
    }
    replay = std::make_unique<Recording>();
    std::string why;
    if (!replay->load(bytes.toStdString(), why)) {
      error = QStringLiteral("%1: %2").arg(opts.replayFile, QString::fromStdString(why));
      return false;
    }
  }
  if (!opts.servedFile.isEmpty()) {
    servedLog = new QFile(opts.servedFile);
    if (!servedLog->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      error = QStringLiteral("cannot write %1: %2").arg(opts.servedFile, servedLog->errorString());
      return false;
    }
    servedLog->write("# GPS-second streams observations\n");
    servedLog->flush();
  }
  server = new QTcpServer(this);
  server->setMaxPendingConnections(1024);
  server->setListenBacklogSize(1024);
  if (!server->listen(QHostAddress::LocalHost, quint16(opts.port))) {
    error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(opts.port).arg(server->errorString());
    return false;
  }
  connect(server, &QTcpServer::newConnection, this, &SimCaster::onNewConnection);

  if (opts.hasStart) {
    epoch0 = opts.start;
  } else {
    // Without a given start, epoch 0 is the next whole GPS second and the first tick waits for it.
    // At second 1000.25 epoch0 becomes 1001 and the wait is 750 ms, or 375 ms at speed 2.
    int week = 0;
    double sow = 0;
    currentGPSWeeks(week, sow);
    const double now = double(week) * double(kSecondsPerWeek) + sow;
    epoch0 = GpsSeconds(std::floor(now)) + 1;
    firstTickMs = (double(epoch0) - now) * 1000.0 / opts.speed;
  }
  // Looked up once for epoch0 and used for the whole run.
  leapSeconds = gpsLeapSeconds(dateAndTimeFromGPSweek(gpsWeekOf(epoch0), gpsSecondOfWeek(epoch0)).date());
  if (replay) {
    const ReplayEpoch& first = replay->epochs().front();
    // Keeps the recording's position within the second: if its first epoch lies 250 ms past a full
    // second, it is replayed 250 ms after epoch0.
    replayStartMs = epoch0 * 1000 + floorMod(first.hasGps ? first.gpsTowMs : first.glonassTodMs, 1000);
    // Up to 50 stations each get a part of the second to themselves; beyond that, stations share
    // parts.
    parts = std::clamp(opts.stations, 1, kReplayParts);
  } else {
    sky = std::make_unique<Sky>(epoch0, leapSeconds);
  }
  stationList.reserve(size_t(opts.stations));
  // stationList, misbehaviours and listeners share one index, the station number that
  // Client::station holds.
  misbehaviours.resize(size_t(opts.stations));
  listeners.resize(size_t(opts.stations));
  for (int i = 0; i < opts.stations; ++i) {
    stationList.emplace_back(stationSetup(i), epoch0, opts.seed);
    for (const Misbehaviour& m : opts.misbehaviours) {
      if (m.mount == QString::fromStdString(stationList.back().setup().mount))
        misbehaviours[size_t(i)].push_back(m);
    }
  }
  timer = new QTimer(this);
  // Single shot, because scheduleNext works out each wait anew.
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  if (replay) {
    connect(timer, &QTimer::timeout, this, &SimCaster::onReplayTick);
  } else {
    connect(timer, &QTimer::timeout, this, &SimCaster::onTick);
  }
  // Must run before scheduleNext, which measures the wait against it; acceptance times use the
  // same clock.
  clock.start();
  scheduleNext();
  return true;
}

// The port really bound, which matters when port 0 was asked for and the system picked one.
quint16 SimCaster::port() const { return server ? server->serverPort() : 0; }

int SimCaster::listenerCount() const {
  int n = 0;
  for (const auto& l : listeners) n += int(l.size());
  return n;
}

QByteArray SimCaster::sourceTable() const {
  // B announces basic authentication, N none, matching the check in answer.
  const QByteArray auth = opts.user.isEmpty() ? "N" : "B";
  QByteArray body;
  body += "CAS;127.0.0.1;" + QByteArray::number(port()) + ";VYRSIM;vyr-sim;0;DEU;51.00;8.50;0.0.0.0;0;" +
          "simulated reference stations\r\n";
  body += "NET;VYRSIM;vyr-sim;" + auth + ";N;none;none;none;simulated stations\r\n";
  for (const Station& s : stationList) {
    const StationSetup& st = s.setup();
    QByteArray messages;
    // A replay lists the types found in the recording; the simulation lists fixed types with their
    // interval in seconds in brackets.
    if (replay) {
      for (int type : replay->messageTypes()) messages += (messages.isEmpty() ? "" : ",") + QByteArray::number(type);
    } else {
      messages = QByteArray("1004(1),1012(1),") + (st.sends1006 ? "1006(10)" : "1005(10)") +
                 ",1033(10),1019(60),1020(60)";
    }
    body +=
        "STR;" + QByteArray::fromStdString(st.mount) + (replay ? ";Replayed " : ";Simulated ") +
        QByteArray::fromStdString(st.mount) + ";RTCM 3.0;" + messages + ";2;GPS+GLO;VYRSIM;DEU;" +
        QByteArray::number(st.geo.lat / kDeg, 'f', 2) + ";" + QByteArray::number(st.geo.lon / kDeg, 'f', 2) +
        ";0;0;vyr-sim;none;" + auth + ";N;3000;simulated reference station\r\n";
  }
  body += "ENDSOURCETABLE\r\n";
  // The body is finished first because the header states its length.
  return "SOURCETABLE 200 OK\r\n" + kServer +
         "Content-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

void SimCaster::onNewConnection() {
  // One signal can stand for several waiting connections, so the queue is emptied.
  while (QTcpSocket* socket = server->nextPendingConnection()) {
    if (stopping || clients.size() >= kMaxClients) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto c = std::make_unique<Client>();
    c->socket = socket;
    c->acceptedMs = clock.elapsed();
    // Limits what Qt buffers for a socket, so a peer that sends without pause is held back by TCP.
    socket->setReadBufferSize(kMaxRequestBytes * 8);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket]() { onDisconnected(socket); });
    clients.emplace(socket, std::move(c));
    // Bytes that arrived before readyRead was connected may raise no further signal. The client
    // has to be in the map by now, since onReadyRead looks it up there, and it may be gone
    // afterwards.
    if (socket->bytesAvailable() > 0) onReadyRead(socket);
  }
}

void SimCaster::onReadyRead(QTcpSocket* socket) {
  const auto it = clients.find(socket);
  if (it == clients.end()) return;
  Client& c = *it->second;
  if (c.station >= 0) {
    socket->readAll();  // a position sentence or anything else: not used
    return;
  }
  // Reads no more than one byte past the limit in total; 8193 bytes without a blank line lead to
  // the 400 reply.
  c.request += socket->read(kMaxRequestBytes + 1 - c.request.size());
  // Searches everything gathered so far, so a blank line split across two reads is still found.
  // Bare newlines are accepted as well.
  if (c.request.contains("\r\n\r\n") || c.request.contains("\n\n")) {
    answer(c);
  } else if (c.request.size() > kMaxRequestBytes) {
    reply(c, "HTTP/1.0 400 Bad Request\r\n" + kServer + "\r\n");
  }
}

void SimCaster::onDisconnected(QTcpSocket* socket) {
  const auto it = clients.find(socket);
  if (it != clients.end()) drop(*it->second);
}

// With overlapping entries the first one in option order wins. t counts seconds since epoch0, like
// tick.
const Misbehaviour* SimCaster::misbehaviourOf(int station, int t) const {
  for (const Misbehaviour& m : misbehaviours[size_t(station)]) {
    if (m.activeAt(t)) return &m;
  }
  return nullptr;
}

void SimCaster::answer(Client& c) {
  const QByteArray firstLine = c.request.left(c.request.indexOf('\n')).trimmed();
  const QList<QByteArray> words = firstLine.split(' ');
  if (words.size() < 3 || words[0] != "GET" || !words[2].startsWith("HTTP/")) {
    reply(c, "HTTP/1.0 400 Bad Request\r\n" + kServer + "\r\n");
    return;
  }
  // The target in origin form (/MOUNT) or absolute form (http://host:port/MOUNT).
  QByteArray path = words[1];
  if (path.toLower().startsWith("http://")) {
    const int slash = path.indexOf('/', 7);
    path = slash < 0 ? QByteArray("/") : path.mid(slash);
  }
  const int query = path.indexOf('?');
  if (query >= 0) path.truncate(query);
  const QString mount = QUrl::fromPercentEncoding(path.startsWith('/') ? path.mid(1) : path);
  int station = -1;
  // An empty mount matches no station and so ends in the source-table.
  for (int i = 0; i < int(stationList.size()) && station < 0 && !mount.isEmpty(); ++i) {
    if (mount == QString::fromStdString(stationList[size_t(i)].setup().mount)) station = i;
  }
  if (station < 0) {
    // Unknown mountpoints get the source-table, as NTRIP 1 broadcasters do.
    reply(c, sourceTable());
    return;
  }
  // Checked only after the mountpoint is known, so the source-table needs no login. An empty user
  // name leaves the streams open.
  if (!opts.user.isEmpty()) {
    const QByteArray expected = (opts.user + QLatin1Char(':') + opts.password).toUtf8();
    bool granted = false;
    for (const QByteArray& raw : c.request.split('\n')) {
      const QByteArray line = raw.trimmed();
      if (!line.toLower().startsWith("authorization:")) continue;
      const QByteArray value = line.mid(14).trimmed();
      if (value.toLower().startsWith("basic "))
        granted = QByteArray::fromBase64(value.mid(6).trimmed()) == expected;
      // The first Authorization header decides, even when its scheme is not Basic.
      break;
    }
    if (!granted) {
      reply(c, "HTTP/1.0 401 Unauthorized\r\n" + kServer + "WWW-Authenticate: Basic realm=\"/" +
                   mount.toUtf8() +
                   "\"\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
                   "<html><head><title>401 Unauthorized</title></head><body>Unauthorized</body></html>\r\n");
      return;
    }
  }
  // Between simulated epochs tick already stands for the next one, so the misbehaviour is judged
  // at the epoch before, but not below 0.
  const int last = std::max(0, tick - 1);
  const Misbehaviour* m = misbehaviourOf(station, last);
  c.request.clear();
  if (m && m->mode == Misbehaviour::Close) {
    reply(c, "ICY 200 OK\r\n");
    return;
  }
  // Written directly rather than through deliver, so a Delay holds back the data but not the
  // response line.
  c.socket->write("ICY 200 OK\r\n");
  c.station = station;
  listeners[size_t(station)].push_back(&c);
  if (m && m->mode == Misbehaviour::Silent) return;
  QByteArray greeting =
      sky ? QByteArray::fromStdString(stationList[size_t(station)].greetingFrames(*sky)) : replayGreeting();
  if (m && m->mode == Misbehaviour::Garbage) greeting = garbage(int(greeting.size()));
  // Has to stay the last step, since deliver may drop the client and destroy c.
  deliver(c, greeting, m && m->mode == Misbehaviour::Delay ? m->delaySeconds : 0);
}

// The drop is not abortive, so the answer still goes out before the socket closes. c is invalid on
// return.
void SimCaster::reply(Client& c, const QByteArray& bytes) {
  QTcpSocket* socket = c.socket;
  socket->write(bytes);
  drop(c);
}

void SimCaster::deliver(Client& c, const QByteArray& bytes, int delayTicks) {
  if (bytes.isEmpty()) return;
  // Once something is queued, later bytes queue behind it even without a delay, or they would
  // overtake it. Bytes from tick 10 with delay 5 are due at 15; undelayed bytes from tick 11 wait
  // behind them.
  if (delayTicks > 0 || !c.pending.empty()) {
    c.pending.emplace_back(tick + delayTicks, bytes);
    c.pendingBytes += bytes.size();
    // Queued bytes are not yet in the socket's buffer, so they need a limit of their own.
    if (c.pendingBytes > kMaxQueuedBytes) {
      drop(c, true);
    }
    return;
  }
  c.socket->write(bytes);
  if (c.socket->bytesToWrite() > kMaxQueuedBytes) {
    drop(c, true);
  }
}

// Stops at the first entry that is not due, which keeps the order even if a later entry has an
// earlier tick. May destroy c.
void SimCaster::flush(Client& c) {
  while (!c.pending.empty() && c.pending.front().first <= tick) {
    // Copied, because pop_front destroys the entry before the write.
    const QByteArray bytes = c.pending.front().second;
    c.pendingBytes -= bytes.size();
    c.pending.pop_front();
    c.socket->write(bytes);
  }
  if (c.socket->bytesToWrite() > kMaxQueuedBytes) {
    drop(c, true);
  }
}

// Forgets a client; its socket closes at once when abortive, else once what
// was written has gone out.
void SimCaster::drop(Client& c, bool abortive) {
  // Kept separately because c is gone after the erase below.
  QTcpSocket* socket = c.socket;
  if (c.station >= 0) {
    auto& list = listeners[size_t(c.station)];
    list.erase(std::remove(list.begin(), list.end(), &c), list.end());
  }
  // Comes before any closing, so that the disconnected signal cannot lead back into onDisconnected
  // and drop.
  socket->disconnect(this);
  clients.erase(socket);  // destroys c
  if (abortive) socket->abort();
  // Already closed, by the abort or by the peer: no further disconnected signal would trigger the
  // deletion.
  if (socket->state() == QAbstractSocket::UnconnectedState) {
    socket->deleteLater();
    return;
  }
  // Connected before disconnectFromHost, which may finish at once when nothing is left to send.
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  // A peer that never reads must not keep the socket forever.
  QTimer::singleShot(5000, socket, [socket]() { socket->abort(); });
  socket->disconnectFromHost();
}

void SimCaster::onTick() {
  if (stopping) return;
  // A duration of 60 sends ticks 0 to 59 and stops one interval later, when tick is 60.
  if (tick >= opts.duration) {
    stop();
    return;
  }
  // The sky moves first, because the stations observe it and build their frames from it.
  sky->advanceTo(epoch0 + tick);
  for (int s = 0; s < int(stationList.size()); ++s) {
    Station& station = stationList[size_t(s)];
    // Runs before the check for listeners, so a station goes through each epoch even while nobody
    // is connected.
    station.observe(*sky);
    if (listeners[size_t(s)].empty()) continue;
    const Misbehaviour* m = misbehaviourOf(s, tick);
    // A copy, because drop erases from the original while the loop runs.
    const std::vector<Client*> list = listeners[size_t(s)];
    if (m && m->mode == Misbehaviour::Close) {
      for (Client* c : list) drop(*c);
      continue;
    }
    if (m && m->mode == Misbehaviour::Silent) continue;
    QByteArray bytes = QByteArray::fromStdString(station.epochFrames(*sky));
    if (m && m->mode == Misbehaviour::Garbage) bytes = garbage(int(bytes.size()));
    const int delay = m && m->mode == Misbehaviour::Delay ? m->delaySeconds : 0;
    for (Client* c : list) deliver(*c, bytes, delay);
  }
  // Comes after the sends, so that bytes queued in this tick behind entries already due still go
  // out now.
  housekeeping();
  ++tick;
  scheduleNext();
}

// Delayed bytes that are due go out; a request that never ended is dropped.
void SimCaster::housekeeping() {
  // flush and drop can erase from clients, which would invalidate an iterator over the map.
  std::vector<Client*> all;
  all.reserve(clients.size());
  for (auto& kv : clients) all.push_back(kv.second.get());
  const qint64 now = clock.elapsed();
  for (Client* c : all) {
    if (c->station >= 0) {
      flush(*c);
    } else if (now - c->acceptedMs > kRequestTimeoutMs) {
      drop(*c, true);
    }
  }
}

void SimCaster::onReplayTick() {
  if (stopping) return;
  // Only the first part checks the duration and builds the bytes; the remaining parts send the
  // same data, so a second that was started is finished for every station.
  if (part == 0) {
    if (tick >= opts.duration) {
      stop();
      return;
    }
    prepareReplaySecond();
  }
  const int n = int(stationList.size());
  // With 120 stations in 50 parts, part 0 serves stations 0, 50 and 100, and part 20 serves 20 and
  // 70. This spreads the load over the second.
  for (int s = part; s < n; s += parts) {
    sendToStation(s);
  }
  if (part == 0) housekeeping();
  // The listener count is complete only after the last part, so the log is written here.
  if (++part == parts) {
    writeServed();
    part = 0;
    ++tick;
  }
  scheduleNext();
}

// The epochs whose time lies in the second that now ends, patched once for
// every station; the greeting keeps the latest of each other message.
void SimCaster::prepareReplaySecond() {
  secondBytes.clear();
  secondEpochs.clear();
  secondRecords = 0;
  secondListeners = 0;
  const std::vector<ReplayEpoch>& list = replay->epochs();
  // Tick 0 ends exactly at epoch0, so an epoch 250 ms later goes out with tick 1.
  const int64_t endMs = (epoch0 + tick) * 1000;
  // If the limit is reached, the remaining epochs follow with the next tick, because replayNext
  // and replayPass keep the position.
  for (int guard = 0; guard < kMaxEpochsPerSecond; ++guard) {
    const ReplayEpoch& e = list[replayNext];
    const int64_t t = replayStartMs + replayPass * replay->periodMs() + e.offsetMs;
    if (t > endMs) break;
    for (size_t k = 0; k < e.frames.size(); ++k) {
      const QByteArray f = QByteArray::fromStdString(replay->playFrame(replayNext, k, t, leapSeconds));
      secondBytes += f;
      const int key = greetingKey(e.frames[k]);
      if (key >= 0) greetings[key] = f;
    }
    // Logged under the nearest full second: 1400 ms counts as second 1 and 1999 ms as second 2.
    secondEpochs.emplace_back(floorDiv(t + 500, 1000), e.records);
    secondRecords += e.records;
    // At the end the recording starts over, and the higher pass number moves its times on by a
    // whole period.
    if (++replayNext == list.size()) {
      replayNext = 0;
      ++replayPass;
    }
  }
}

void SimCaster::sendToStation(int s) {
  if (listeners[size_t(s)].empty()) return;
  const Misbehaviour* m = misbehaviourOf(s, tick);
  const std::vector<Client*> list = listeners[size_t(s)];
  if (m && m->mode == Misbehaviour::Close) {
    for (Client* c : list) drop(*c);
    return;
  }
  if (secondBytes.isEmpty() || (m && m->mode == Misbehaviour::Silent)) return;
  const QByteArray out =
      m && m->mode == Misbehaviour::Garbage ? garbage(int(secondBytes.size())) : secondBytes;
  const int delay = m && m->mode == Misbehaviour::Delay ? m->delaySeconds : 0;
  for (Client* c : list) {
    // Fetched before deliver, which may destroy the client; the map lookup below then works on the
    // pointer value alone.
    QTcpSocket* socket = c->socket;
    deliver(*c, out, delay);
    // Only what a listener that is still there got in time counts.
    if (m || clients.find(socket) == clients.end()) continue;
    ++secondListeners;
    servedEpochCount += int(secondEpochs.size());
    servedObsCount += secondRecords;
  }
}

void SimCaster::writeServed() {
  if (!servedLog) return;
  QByteArray lines;
  // One line per epoch, also when nobody listened. With 18 records and 3 listeners it ends in 3
  // and 54.
  for (const auto& [second, records] : secondEpochs) {
    lines += QByteArray::number(qint64(second)) + ' ' + QByteArray::number(secondListeners) + ' ' +
             QByteArray::number(qint64(records) * secondListeners) + '\n';
  }
  servedLog->write(lines);
  // Flushed each second, so the log can be followed during the run.
  servedLog->flush();
}

// Joins the latest frame kept for each greeting key. Empty until prepareReplaySecond has stored
// one, and deliver ignores empty input.
QByteArray SimCaster::replayGreeting() const {
  QByteArray out;
  for (const auto& kv : greetings) out += kv.second;
  return out;
}

void SimCaster::scheduleNext() {
  // Due times count from the start of the clock, not from the previous tick, so delays do not add
  // up. At speed 2, tick 3 with part 10 of 50 is due 1600 ms after the first tick.
  const double due = firstTickMs + (double(tick) + double(part) / double(parts)) * 1000.0 / opts.speed;
  const double wait = std::max(0.0, due - double(clock.elapsed()));
  // Rounded up so the timer is not set too early; an overdue tick gets a wait of 0, and the run
  // catches up.
  timer->start(int(std::ceil(wait)));
}

void SimCaster::stop() {
  // Set first, so that ticks return at once and new connections are refused from here on.
  stopping = true;
  if (servedLog) servedLog->close();
  timer->stop();
  server->close();
  // Copied, because each drop erases its entry from clients.
  std::vector<Client*> all;
  for (auto& kv : clients) all.push_back(kv.second.get());
  for (Client* c : all) drop(*c);
  // Give the last bytes a moment to leave before the program ends.
  QTimer::singleShot(300, this, &SimCaster::finished);
}

// Fills the block from a xorshift generator whose state carries on between calls, so successive
// blocks differ. The state must not be zero, as these steps would keep it there. At least 64 bytes
// come back, even for size 0.
QByteArray SimCaster::garbage(int size) {
  QByteArray b(std::max(size, 64), '\0');
  for (char& ch : b) {
    garbageState ^= garbageState << 13;
    garbageState ^= garbageState >> 7;
    garbageState ^= garbageState << 17;
    ch = char(garbageState & 0xFF);
  }
  return b;
}

}  // namespace vyrsim

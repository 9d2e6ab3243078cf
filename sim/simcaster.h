#ifndef VYR_SIM_SIMCASTER_H
#define VYR_SIM_SIMCASTER_H

// The broadcaster of the simulated stations: one event loop serves every
// listener of every mountpoint, speaking NTRIP version 1 (source-table,
// "ICY 200 OK" and the stream, "401 Unauthorized"), and steps all stations
// once per simulated second until the run's duration is over.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "constellation.h"
#include "replay.h"
#include "simoptions.h"
#include "station.h"

class QFile;
class QTcpServer;
class QTcpSocket;
class QTimer;

namespace vyrsim {

class SimCaster : public QObject {
  Q_OBJECT

 public:
  explicit SimCaster(const SimOptions& options, QObject* parent = nullptr);
  ~SimCaster() override;

  // Listens on 127.0.0.1 and schedules the first epoch; false with a message
  // when the port cannot be had.
  bool start(QString& error);
  quint16 port() const;
  GpsSeconds firstEpoch() const { return epoch0; }
  const std::vector<Station>& stations() const { return stationList; }
  QByteArray sourceTable() const;
  int listenerCount() const;
  // Replay: the recording, and what every listener got in total (epochs
  // and observations, counted per listener).
  const Recording* recording() const { return replay.get(); }
  long long servedEpochs() const { return servedEpochCount; }
  long long servedObservations() const { return servedObsCount; }

 signals:
  // The run is over and every connection is closed.
  void finished();

 private slots:
  void onNewConnection();
  void onTick();
  void onReplayTick();

 private:
  struct Client {
    QTcpSocket* socket = nullptr;
    QByteArray request;
    int station = -1;  // streaming from this station once answered
    qint64 acceptedMs = 0;
    std::deque<std::pair<int, QByteArray>> pending;  // (release tick, bytes)
    qint64 pendingBytes = 0;
  };

  void onReadyRead(QTcpSocket* socket);
  void onDisconnected(QTcpSocket* socket);
  void answer(Client& c);
  void reply(Client& c, const QByteArray& bytes);  // and close
  void deliver(Client& c, const QByteArray& bytes, int delayTicks);
  void flush(Client& c);
  void drop(Client& c, bool abortive = false);
  void stop();
  void scheduleNext();
  const Misbehaviour* misbehaviourOf(int station, int tick) const;
  QByteArray garbage(int size);
  QByteArray replayGreeting() const;
  void sendToStation(int station);  // this second's replay epochs
  void housekeeping();
  void prepareReplaySecond();
  void writeServed();

  SimOptions opts;
  QTcpServer* server = nullptr;
  QTimer* timer = nullptr;
  QElapsedTimer clock;
  double firstTickMs = 0;
  GpsSeconds epoch0 = 0;
  int tick = 0;  // index of the next epoch
  bool stopping = false;
  std::unique_ptr<Sky> sky;
  std::vector<Station> stationList;
  std::vector<std::vector<Misbehaviour>> misbehaviours;  // by station
  std::unordered_map<QTcpSocket*, std::unique_ptr<Client>> clients;
  std::vector<std::vector<Client*>> listeners;  // by station
  uint64_t garbageState = 0x2545F4914F6CDD1Dull;

  // Replay: stations are spread over `parts` parts of each second; the
  // epochs due in a second are patched once and go to every station.
  std::unique_ptr<Recording> replay;
  int leapSeconds = 0;
  int parts = 1;
  int part = 0;
  int64_t replayStartMs = 0;  // GPS time of the first epoch's first pass
  long long replayPass = 0;
  size_t replayNext = 0;  // next epoch of the recording
  QByteArray secondBytes;
  std::vector<std::pair<GpsSeconds, int>> secondEpochs;  // (GPS second, observations)
  int secondRecords = 0;
  int secondListeners = 0;  // listeners that got this second's epochs
  std::map<int, QByteArray> greetings;  // latest non-observation frame by kind
  long long servedEpochCount = 0, servedObsCount = 0;
  QFile* servedLog = nullptr;
};

}  // namespace vyrsim

#endif

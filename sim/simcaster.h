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
#include <memory>
#include <unordered_map>
#include <vector>

#include "constellation.h"
#include "simoptions.h"
#include "station.h"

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

 signals:
  // The run is over and every connection is closed.
  void finished();

 private slots:
  void onNewConnection();
  void onTick();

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
};

}  // namespace vyrsim

#endif

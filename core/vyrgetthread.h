#ifndef VYR_GETTHREAD_H
#define VYR_GETTHREAD_H

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <random>

#include "ephemeris.h"
#include "gpsdecoder.h"
#include "vyrlatency.h"
#include "vyrmonitor.h"

class QFile;
class QTcpSocket;
class vyrRinex;

// The retrieval thread of one stream (or, offline, of one recorded file):
// opens the stream, hands its bytes to the decoder, checks and forwards the
// decoded observations and reconnects with a growing delay when it fails.
class vyrGetThread : public QThread {
  Q_OBJECT

 public:
  // staID: the station ID the stream set gives the stream (see
  // numberedStationIds); empty, the mountpoint's name.
  vyrGetThread(const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
               const QByteArray& longitude, const QByteArray& nmea, const QByteArray& staID);
  vyrGetThread(const QByteArray& inputFileName, const QByteArray& format);
  ~vyrGetThread() override;

  // The station ID of every entry of the mountpoint list, by position: its
  // name, or for a repeated name the name with its last character replaced
  // by a repetition number that no other configured stream uses (empty
  // where an entry has no mountpoint).
  static QList<QByteArray> numberedStationIds(const QStringList& mountPoints);

  QByteArray staID() const { return _staID; }
  QUrl mountPoint() const { return _mountPoint; }
  QByteArray latitude() const { return _latitude; }
  QByteArray longitude() const { return _longitude; }
  // Offline: the thread can run (a RINEX directory is set and the input
  // file is open); otherwise it has said why on standard error.
  bool offlineReady() const;

  // Asks the thread to end; the owner then waits for it and deletes it.
  void stop();
  // How long the thread waits after its start before it connects, so that
  // the streams of one configuration reach their broadcasters one by one.
  void setStartDelay(int milliseconds) { _startDelayMs = milliseconds; }

 signals:
  void newMessage(QByteArray msg);
  // The observations of one decode call that passed the epoch check;
  // firstObs: the first of them is the call's first.
  void newObs(QByteArray staID, bool firstObs, t_obsList obs);
  void newBytes(QByteArray staID, double nbyte);
  void newAntCrd(QByteArray staID, double xx, double yy, double zz, QByteArray antType);

 public slots:
  void slotNewEphGPS(gpsephemeris gpseph);

 protected:
  void run() override;

 private:
  // Outcome of opening the stream: data can flow, try again after a pause,
  // or the stream cannot be had at all.
  enum class Opening { ready, retry, giveUp };

  // numberedId: the station ID the stream set gives the stream (empty: its
  // own name).
  void initialize(const QByteArray& numberedId = {});
  Opening initRun();
  void tryReconnect();
  void callScript(const char* comment);
  bool sleepInterruptible(int seconds) { return sleepInterruptibleMs(qint64(seconds) * 1000); }
  bool sleepInterruptibleMs(qint64 milliseconds);
  int waitForData();
  bool openInput();
  bool waitForInput();
  void decodeBuffer(char* buffer, int count);
  void checkOutageEnd();
  void scanLog();
  void handOn();
  bool epochIsWrong(t_obsInternal& obs, int& curWeek, double& curSec);
  void latency(const t_obsInternal& obs, double curSec);
  void endProgram(int status);

  GPSDecoder* _decoder;
  QTcpSocket* _socket;
  QUrl _mountPoint;
  QByteArray _staID;
  QByteArray _staIDOrig;
  QByteArray _format;
  QByteArray _latitude;
  QByteArray _longitude;
  QByteArray _nmea;
  int _timeOut;
  int _reconnectDelay;
  QFile* _inputFile;
  bool _inputIsFifo = false;  // read only once poll says so: see waitForInput
  vyrRinex* _rinexWriter;
  int _rinexSampling;
  bool _wrongEpochLogged;

  // stream monitoring
  vyrStreamMonitor _monitor;
  QString _adviseScriptPath;
  QByteArray _outageBeginDate, _outageBeginTime, _corruptBeginDate, _corruptBeginTime;

  // latency statistics and scan log
  vyrLatencyStats _latencyStats{0, 600.0};
  QByteArray _scanTarget;

  QMutex _mutex;
  std::atomic<bool> _stopRequested;
  int _startDelayMs = 0;
  int _wakeFd = -1;  // readable once a stop is requested: ends a wait for stream data
  std::mt19937 _random;
};

#endif

#ifndef VYR_APP_H
#define VYR_APP_H

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>
#include <memory>

#include "ephemeris.h"

class vyrCaster;
class vyrCorrPort;
class vyrNavWriter;
class vyrPortServer;

// The program's application object: the log and the wiring of the outputs
// that all streams share (the navigation files with the ephemeris port, the
// correction port). It lives in the main thread beside the toolkit's
// application instance (a plain core application without a window, so that
// the modes without window need no display).
class vyrApp : public QObject {
  Q_OBJECT

 public:
  explicit vyrApp(bool GUIenabled);
  ~vyrApp() override;

  // The one application object, or null before it exists.
  static vyrApp* instance();

  // The synchronizer of the modes without window, which the application
  // object then owns and deletes on quit; in window mode the window owns its
  // synchronizer and the application object never sees it.
  void setCaster(std::unique_ptr<vyrCaster> caster);
  // Quits like slotQuit, with the given exit status; callable from any
  // thread (the quit runs in the main thread).
  void requestQuit(int status);
  void setPort(int port);
  void setPortCorr(int port);
  // Sends the correction lines still waiting for their wait time to the
  // correction port's clients: the run of retrieval has ended (its threads
  // have stopped), so no later line will release them.
  void releaseCorrections();
  bool windowMode() const { return GUIenabled; }

 signals:
  void newMessage(QByteArray msg);
  void newEphGPS(gpsephemeris gpseph);
  void newEphGlonass(glonassephemeris glonasseph);

 public slots:
  void slotMessage(QByteArray msg);
  void slotQuit();
  void slotNewGPSEph(gpsephemeris* gpseph);
  void slotNewGlonassEph(glonassephemeris* glonasseph);
  void slotNewCorrLine(QString line, QString staID, long coTime);

 private:
  void messagePrivate(const QByteArray& msg);
  void deliverQueuedEphemeris();

  std::unique_ptr<QFile> logFile;
  bool logOpened = false;
  QMutex ephMutex;
  QMutex messageMutex;
  std::unique_ptr<vyrNavWriter> navWriter;
  std::unique_ptr<vyrPortServer> ephPort;
  std::unique_ptr<vyrCorrPort> corrPort;
  std::unique_ptr<vyrCaster> caster;
  bool GUIenabled;
  int exitStatus = 0;
};

#endif

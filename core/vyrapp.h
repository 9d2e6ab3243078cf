#ifndef VYR_APP_H
#define VYR_APP_H

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMultiMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include "ephemeris.h"

class QTcpServer;
class QTcpSocket;
class QTextStream;
class vyrCaster;

// The program's application object: the log, the broadcast ephemeris of all
// streams with the navigation files and the ephemeris port, the correction
// port, the synchronizer of the modes without window and the fixed "now" of
// offline mode. It lives in the main thread beside the toolkit's application
// instance (a plain core application without a window, so that the modes
// without window need no display).
class vyrApp : public QObject {
  Q_OBJECT

 public:
  explicit vyrApp(bool GUIenabled);
  ~vyrApp() override;

  // The one application object, or null before it exists.
  static vyrApp* instance();
  // The fixed offline instant, or null in real-time use.
  static const QDateTime* offlineNow();

  void setCaster(vyrCaster* caster);
  // Quits like slotQuit, with the given exit status; callable from any
  // thread (the quit runs in the main thread).
  void requestQuit(int status);
  void setWaitCoTime(int seconds) { corrWaitSeconds = seconds; }
  void setPort(int port);
  void setPortCorr(int port);
  QString vyrVersion() const { return version; }
  const QString& userFieldText() const { return userField; }
  const QString& programFieldText() const { return programField; }
  bool windowMode() const { return GUIenabled; }

  QDateTime* offlineDateTime;

 signals:
  void newMessage(QByteArray msg);
  void newEphGPS(gpsephemeris gpseph);
  void newEphGlonass(glonassephemeris glonasseph);

 public slots:
  void slotMessage(QByteArray msg);
  void slotQuit();
  void slotNewGPSEph(gpsephemeris* gpseph);
  void slotNewGlonassEph(glonassephemeris* glonasseph);
  void slotNewConnection();
  void slotNewCorrLine(QString line, QString staID, long coTime);
  void slotNewConnectionCorr();

 private:
  void messagePrivate(const QByteArray& msg);
  void printEphHeader();
  void printGPSEph(gpsephemeris* eph, bool printFile);
  void printGlonassEph(glonassephemeris* eph, bool printFile);
  void printOutput(bool printFile, QTextStream* stream, const QString& lineV2, const QString& lineV3,
                   const QByteArray& allLines);
  void dumpCorrs(long from, long to);
  // A new listening server for an output port, with an empty client list.
  void openPort(int port, QTcpServer*& server, QList<QTcpSocket*>*& clients, const char* failure,
                void (vyrApp::*slot)());

  QFile* logFileHandle;
  bool logOpened;
  QString version;
  QMutex ephMutex;
  QMutex messageMutex;
  QString navPath;
  QString navFileNameGPS;
  int navVersion;
  QFile* navFileGPS;
  QTextStream* navStreamGPS;
  QFile* navFileGlonass;
  QTextStream* navStreamGlonass;
  gpsephemeris* gpsEphTable[32];
  glonassephemeris* glonassEphTable[24];
  QString userField;
  QString programField;
  int ephPortNumber;
  QTcpServer* ephServer;
  QList<QTcpSocket*>* ephClients;
  int corrPortNumber;
  QTcpServer* corrServer;
  QList<QTcpSocket*>* corrClients;
  vyrCaster* caster;
  long lastCorrDumpSecond;
  int corrWaitSeconds;
  QMultiMap<long, QString>* corrBuffer;
  bool GUIenabled;
  int exitStatus;
};

#endif

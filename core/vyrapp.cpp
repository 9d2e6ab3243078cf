#include "vyrapp.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <cstdio>

#include "vyrcaster.h"
#include "vyrsettings.h"
#include "vyrutils.h"

namespace {
vyrApp* theApp = nullptr;

QString fixedWidth20(const QString& text) { return text.leftJustified(20, QLatin1Char(' '), true); }
}  // namespace

vyrApp::vyrApp(bool GUIenabled)
    : QObject(nullptr),
      offlineDateTime(nullptr),
      logFileHandle(nullptr),
      logOpened(false),
      version(QStringLiteral("VYR 1.6")),
      navVersion(0),
      navFileGPS(nullptr),
      navStreamGPS(nullptr),
      navFileGlonass(nullptr),
      navStreamGlonass(nullptr),
      ephPortNumber(0),
      ephServer(nullptr),
      ephClients(nullptr),
      corrPortNumber(0),
      corrServer(nullptr),
      corrClients(nullptr),
      caster(nullptr),
      lastCorrDumpSecond(0),
      corrWaitSeconds(1),
      corrBuffer(new QMultiMap<long, QString>),
      GUIenabled(GUIenabled),
      exitStatus(0) {
  for (auto& e : gpsEphTable) e = nullptr;
  for (auto& e : glonassEphTable) e = nullptr;
  programField = fixedWidth20(version);
  QString user = QStringLiteral("${USER}");
  expandEnvVar(user);
  userField = fixedWidth20(user);
  theApp = this;
}

vyrApp::~vyrApp() {
  // Normally slotQuit has stopped retrieval already; a run that ends without
  // it (no stream configured, usage) still releases its synchronizer.
  delete caster;
  delete logFileHandle;
  delete navStreamGPS;
  delete navFileGPS;
  delete ephServer;
  delete ephClients;
  delete corrServer;
  delete corrClients;
  if (navVersion == 2) {
    delete navStreamGlonass;
    delete navFileGlonass;
  }
  for (auto& e : gpsEphTable) delete e;
  for (auto& e : glonassEphTable) delete e;
  delete corrBuffer;
  delete offlineDateTime;
  if (theApp == this) theApp = nullptr;
}

vyrApp* vyrApp::instance() { return theApp; }

const QDateTime* vyrApp::offlineNow() { return theApp ? theApp->offlineDateTime : nullptr; }

void vyrApp::setCaster(vyrCaster* c) { caster = c; }

void vyrApp::messagePrivate(const QByteArray& msg) {
  if (!logOpened) {
    logOpened = true;
    vyrSettings settings;
    QString logFileName = settings.text(QStringLiteral("logFile"));
    if (!logFileName.isEmpty()) {
      expandEnvVar(logFileName);
      logFileHandle = new QFile(logFileName);
      QIODevice::OpenMode mode = QIODevice::WriteOnly;
      mode |= settings.checked(QStringLiteral("rnxAppend")) ? QIODevice::Append : QIODevice::Truncate;
      if (!logFileHandle->open(mode)) {
        delete logFileHandle;
        logFileHandle = nullptr;
      }
    }
  }
  if (logFileHandle) {
    QByteArray line = currentDateAndTimeGPS().toString(QStringLiteral("yy-MM-dd hh:mm:ss ")).toLatin1();
    const int zero = msg.indexOf('\0');
    line += zero < 0 ? msg : msg.left(zero);
    line += '\n';
    logFileHandle->write(line);
    logFileHandle->flush();
  }
}

void vyrApp::slotMessage(QByteArray msg) {
  QMutexLocker locker(&messageMutex);
  messagePrivate(msg);
  emit newMessage(msg);
}

void vyrApp::slotQuit() {
  std::fputs("vyrApp::slotQuit\n", stdout);
  std::fflush(stdout);
  delete caster;
  caster = nullptr;
  QCoreApplication::exit(exitStatus);
}

void vyrApp::requestQuit(int status) {
  QMetaObject::invokeMethod(
      this,
      [this, status]() {
        exitStatus = status;
        slotQuit();
      },
      Qt::QueuedConnection);
}

void vyrApp::slotNewGPSEph(gpsephemeris* gpseph) {
  QMutexLocker locker(&ephMutex);
  emit newEphGPS(*gpseph);
  delete gpseph;
}

void vyrApp::slotNewGlonassEph(glonassephemeris* glonasseph) {
  QMutexLocker locker(&ephMutex);
  emit newEphGlonass(*glonasseph);
  delete glonasseph;
}

void vyrApp::setPort(int port) {
  ephPortNumber = port;
  if (port == 0) return;
  delete ephServer;
  ephServer = new QTcpServer;
  if (!ephServer->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port))) {
    slotMessage("vyrApp: cannot listen on ephemeris port");
  }
  connect(ephServer, &QTcpServer::newConnection, this, &vyrApp::slotNewConnection);
  delete ephClients;
  ephClients = new QList<QTcpSocket*>;
}

void vyrApp::slotNewConnection() {
  if (ephServer && ephClients) {
    while (QTcpSocket* s = ephServer->nextPendingConnection()) ephClients->push_back(s);
  }
}

void vyrApp::setPortCorr(int port) {
  corrPortNumber = port;
  if (port == 0) return;
  delete corrServer;
  corrServer = new QTcpServer;
  if (!corrServer->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port))) {
    slotMessage("vyrApp: cannot listen on correction port");
  }
  connect(corrServer, &QTcpServer::newConnection, this, &vyrApp::slotNewConnectionCorr);
  delete corrClients;
  corrClients = new QList<QTcpSocket*>;
}

void vyrApp::slotNewConnectionCorr() {
  if (corrServer && corrClients) {
    while (QTcpSocket* s = corrServer->nextPendingConnection()) corrClients->push_back(s);
  }
}

void vyrApp::slotNewCorrLine(QString, QString, long) {
  QMutexLocker locker(&ephMutex);
}

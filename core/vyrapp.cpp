#include "vyrapp.h"

#include <QCoreApplication>
#include <cstdio>

#include "vyrcaster.h"
#include "vyrcorrport.h"
#include "vyrnavwriter.h"
#include "vyrport.h"
#include "vyrsettings.h"
#include "vyrutils.h"

namespace {
vyrApp* theApp = nullptr;
}  // namespace

vyrApp::vyrApp(bool GUIenabled) : QObject(nullptr), navWriter(std::make_unique<vyrNavWriter>()), GUIenabled(GUIenabled) {
  theApp = this;
  // The writer runs under ephMutex in the main thread, as the correction
  // slot does when it logs.
  navWriter->setReporter([this](const QByteArray& msg) {
    messagePrivate(msg);
    emit newMessage(msg);
  });
}

vyrApp::~vyrApp() {
  // Normally slotQuit has stopped retrieval already; a run that ends without
  // it (no stream configured, usage) still releases its synchronizer.
  caster.reset();
  releaseCorrections();  // after the queued ephemeris and lines of the ended threads
  if (theApp == this) theApp = nullptr;
}

vyrApp* vyrApp::instance() { return theApp; }

void vyrApp::setCaster(std::unique_ptr<vyrCaster> c) { caster = std::move(c); }

void vyrApp::messagePrivate(const QByteArray& msg) {
  if (!logOpened) {
    logOpened = true;
    vyrSettings settings;
    QString logFileName = settings.text(vyrKeys::logFile);
    if (!logFileName.isEmpty()) {
      expandEnvVar(logFileName);
      logFile = std::make_unique<QFile>(logFileName);
      QIODevice::OpenMode mode = QIODevice::WriteOnly;
      mode |= settings.checked(vyrKeys::rnxAppend) ? QIODevice::Append : QIODevice::Truncate;
      if (!logFile->open(mode)) {
        // The window still shows every message; the modes without it would
        // otherwise lose them unseen.
        std::fprintf(stderr, "vyr: cannot open log file %s: %s\n", QFile::encodeName(logFileName).constData(),
                     logFile->errorString().toLocal8Bit().constData());
        std::fflush(stderr);
        logFile.reset();
      }
    }
  }
  if (logFile) {
    QByteArray line = currentDateAndTimeGPS().toString(QStringLiteral("yy-MM-dd hh:mm:ss ")).toLatin1();
    const int zero = msg.indexOf('\0');
    line += zero < 0 ? msg : msg.left(zero);
    line += '\n';
    logFile->write(line);
    logFile->flush();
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
  caster.reset();
  releaseCorrections();  // after the queued ephemeris and lines of the ended threads
  QCoreApplication::exit(exitStatus);
}

// Records the ended threads queued for this object are still written (and
// freed): the event loop would otherwise drop them with the queue at exit.
void vyrApp::deliverQueuedEphemeris() { QCoreApplication::sendPostedEvents(this, QEvent::MetaCall); }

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
  std::unique_ptr<gpsephemeris> eph(gpseph);
  QMutexLocker locker(&ephMutex);
  if (eph->prn < 1 || eph->prn > 32) return;
  // Every retrieval thread stores a copy for its RTCM 2 decoder (a direct
  // call, under this lock).
  emit newEphGPS(*eph);
  navWriter->newGPSEph(std::move(eph));
}

void vyrApp::slotNewGlonassEph(glonassephemeris* glonasseph) {
  std::unique_ptr<glonassephemeris> eph(glonasseph);
  QMutexLocker locker(&ephMutex);
  if (eph->slot < 1 || eph->slot > 24) return;
  emit newEphGlonass(*eph);
  navWriter->newGlonassEph(std::move(eph));
}

// A later call replaces the port; 0 closes it (window mode: Start after the
// field was emptied).
void vyrApp::setPort(int port) {
  navWriter->setPort(nullptr);
  ephPort.reset();
  if (port == 0) return;
  ephPort = std::make_unique<vyrPortServer>();
  ephPort->open(port, "vyrApp", "ephemeris", [this](const QByteArray& text) { slotMessage(text); });
  navWriter->setPort(ephPort.get());
}

void vyrApp::setPortCorr(int port) {
  releaseCorrections();  // what waits goes to the clients of the port that closes
  corrPort.reset();
  if (port == 0) return;
  corrPort = std::make_unique<vyrCorrPort>();
  corrPort->portServer()->open(port, "vyrApp", "correction", [this](const QByteArray& text) { slotMessage(text); });
}

void vyrApp::releaseCorrections() {
  deliverQueuedEphemeris();  // the lines the ended threads queued come first
  QMutexLocker locker(&ephMutex);
  if (corrPort) corrPort->releaseAll();
}

void vyrApp::slotNewCorrLine(QString line, QString staID, long coTime) {
  QMutexLocker locker(&ephMutex);
  if (!corrPort) return;
  const QByteArray late = corrPort->newCorrLine(line, staID, coTime);
  if (!late.isEmpty()) {
    messagePrivate(late);
    emit newMessage(late);
  }
}

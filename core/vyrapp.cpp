#include "vyrapp.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QDir>
#include <QLocale>
#include <cmath>
#include <cstdio>

#include "timeconv.h"
#include "vyrrinex.h"

#include "vyrcaster.h"
#include "vyrclients.h"
#include "vyrsettings.h"
#include "vyrutils.h"

namespace {
vyrApp* theApp = nullptr;

// Correction lines whose epoch lies further ahead of "now" are not taken.
const long maxCorrAheadSeconds = 600;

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
  // A satellite number outside the table has no place in the files and
  // would alias another system's satellite in the records: skipped.
  if (gpseph->prn < 1 || gpseph->prn > 32) {
    delete gpseph;
    return;
  }
  emit newEphGPS(*gpseph);
  printEphHeader();
  gpsephemeris*& stored = gpsEphTable[gpseph->prn - 1];
  if (!stored || gpseph->week > stored->week || (gpseph->week == stored->week && gpseph->toc > stored->toc)) {
    delete stored;
    stored = gpseph;
    printGPSEph(gpseph, true);
  } else {
    printGPSEph(gpseph, false);
    delete gpseph;
  }
}

void vyrApp::slotNewGlonassEph(glonassephemeris* glonasseph) {
  QMutexLocker locker(&ephMutex);
  if (glonasseph->slot < 1 || glonasseph->slot > 24) {
    delete glonasseph;
    return;
  }
  emit newEphGlonass(*glonasseph);
  printEphHeader();
  glonassephemeris*& stored = glonassEphTable[glonasseph->slot - 1];
  bool newer = !stored;
  if (stored) {
    int wwOld = stored->refWeek, towOld = stored->refSecOfWeek;
    updatetime(&wwOld, &towOld, stored->tbSec * 1000, 0);
    int wwNew = glonasseph->refWeek, towNew = glonasseph->refSecOfWeek;
    updatetime(&wwNew, &towNew, glonasseph->tbSec * 1000, 0);
    newer = wwNew > wwOld || (wwNew == wwOld && towNew > towOld);
  }
  if (newer) {
    delete stored;
    stored = glonasseph;
    printGlonassEph(glonasseph, true);
  } else {
    printGlonassEph(glonasseph, false);
    delete glonasseph;
  }
}

namespace {

QString navFileStem(const QString& navPath, const QDateTime& now, const QString& interval) {
  return navPath + QStringLiteral("BRDC") + QString::asprintf("%03d", now.date().dayOfYear()) +
         vyrRinex::nextEpochStr(now, interval);
}

// Opens a navigation file for writing; returns whether it was appended to
// (an existing file with rnxAppend set), in which case it gets no header.
bool openNavFile(QFile* file) {
  vyrSettings settings;
  const bool append = settings.checked(QStringLiteral("rnxAppend")) && file->exists();
  file->open(QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate));
  return append;
}

QString programLine(const QString& programField, const QString& userField, const QString& date) {
  return programField + userField + date.leftJustified(20, QLatin1Char(' '), true) +
         QStringLiteral("PGM / RUN BY / DATE\n");
}

double uraMetres(int index) {
  if (index >= 0 && index <= 6) return std::ceil(10.0 * std::pow(2.0, 1.0 + index / 2.0)) / 10.0;
  if (index >= 7 && index <= 14) return std::pow(2.0, index - 2);
  return -1.0;
}

}  // namespace

void vyrApp::printEphHeader() {
  if (navVersion == 0) {
    vyrSettings settings;
    navVersion = settings.checked(QStringLiteral("ephV3")) ? 3 : 2;
    navPath = settings.text(QStringLiteral("ephPath"));
    if (!navPath.isEmpty()) {
      if (!navPath.endsWith(QDir::separator())) navPath += QDir::separator();
      expandEnvVar(navPath);
    }
  }
  if (navPath.isEmpty()) return;

  const QDateTime now = currentDateAndTimeGPS();
  const QString stem = navFileStem(navPath, now, vyrSettings().text(QStringLiteral("ephIntr")));
  const QString yy = now.toString(QStringLiteral("yy"));
  const QString name = stem + QLatin1Char('.') + yy + (navVersion == 3 ? QLatin1Char('P') : QLatin1Char('N'));
  if (name == navFileNameGPS) return;
  navFileNameGPS = name;

  for (auto& e : gpsEphTable) {
    delete e;
    e = nullptr;
  }
  for (auto& e : glonassEphTable) {
    delete e;
    e = nullptr;
  }

  delete navStreamGPS;
  delete navFileGPS;
  navFileGPS = new QFile(name);
  const bool appendGPS = openNavFile(navFileGPS);
  navStreamGPS = new QTextStream(navFileGPS);

  bool appendGlonass = appendGPS;
  if (navVersion == 3) {
    navFileGlonass = navFileGPS;
    navStreamGlonass = navStreamGPS;
  } else {
    delete navStreamGlonass;
    delete navFileGlonass;
    navFileGlonass = new QFile(stem + QLatin1Char('.') + yy + QLatin1Char('G'));
    appendGlonass = openNavFile(navFileGlonass);
    navStreamGlonass = new QTextStream(navFileGlonass);
  }

  const QString endOfHeader = QString::asprintf("%60sEND OF HEADER\n", "");
  if (navVersion == 3) {
    if (!appendGPS) {
      *navStreamGPS << QString::asprintf("%9.2f%11sN: GNSS NAV DATA    M: Mixed%12sRINEX VERSION / TYPE\n", 3.0, "", "")
                    << programLine(programField, userField, now.toString(QStringLiteral("yyyyMMdd hhmmss UTC")))
                    << endOfHeader;
      navStreamGPS->flush();
    }
    return;
  }
  const QString date = QLocale::c().toString(now.date(), QStringLiteral("dd-MMM-yyyy"));
  if (!appendGPS) {
    *navStreamGPS << QString::asprintf("%9.2f%11sN: GPS NAV DATA%25sRINEX VERSION / TYPE\n", 2.11, "", "")
                  << programLine(programField, userField, date) << endOfHeader;
    navStreamGPS->flush();
  }
  if (!appendGlonass) {
    *navStreamGlonass << QString::asprintf("%9.2f%11sG: GLONASS NAV DATA%21sRINEX VERSION / TYPE\n", 2.11, "", "")
                      << programLine(programField, userField, date) << endOfHeader;
    navStreamGlonass->flush();
  }
}

void vyrApp::printGPSEph(gpsephemeris* ep, bool printFile) {
  calendartime c;
  converttime(&c, ep->week, ep->toc);
  const QString lineV3 = QString::asprintf("G%02d %04d %02d %02d %02d %02d %02d %18.11e %18.11e %18.11e\n", ep->prn,
                                           c.year, c.month, c.day, c.hour, c.minute, c.second, ep->af0, ep->af1, ep->af2);
  const QString lineV2 = QString::asprintf("%02d %02d %02d %02d %02d %02d%5.1f %18.11e %18.11e %18.11e\n", ep->prn,
                                           c.year % 100, c.month, c.day, c.hour, c.minute, double(c.second), ep->af0,
                                           ep->af1, ep->af2);
  const char* four = "    %18.11e %18.11e %18.11e %18.11e\n";
  QString all;
  all += QString::asprintf(four, double(ep->iode), ep->crs, ep->deltaN, ep->m0);
  all += QString::asprintf(four, ep->cuc, ep->ecc, ep->cus, ep->sqrtA);
  all += QString::asprintf(four, double(ep->toe), ep->cic, ep->omega0, ep->cis);
  all += QString::asprintf(four, ep->i0, ep->crc, ep->argPerigee, ep->omegaDot);
  all += QString::asprintf(four, ep->iDot, double(gpsCodeOnL2(*ep)), double(ep->week),
                           (ep->flagBits & GPSEPHF_L2PCODEDATA) ? 1.0 : 0.0);
  all += QString::asprintf(four, uraMetres(ep->uraIndex), double(ep->health), ep->tgd, double(ep->iodc));
  all += QString::asprintf("    %18.11e %18.11e\n", double(ep->transmitTime), 0.0);
  printOutput(printFile, navStreamGPS, lineV2, lineV3, all.toLatin1());
}

void vyrApp::printGlonassEph(glonassephemeris* ep, bool printFile) {
  // RINEX gives GLONASS epochs in UTC.
  int ww = ep->refWeek, tow = ep->refSecOfWeek;
  updatetime(&ww, &tow, ep->tbSec * 1000, 1);
  calendartime c;
  converttime(&c, ww, tow);
  // The frame time: seconds of the UTC day in version 2, of the UTC week in
  // version 3 (and on the port).
  int tk = ep->tkSec - 3 * 60 * 60;
  if (tk < 0) tk += 86400;
  const int tkWeek = glonassFrameTimeOfWeek(ep->tkSec, tow);
  const QString lineV3 = QString::asprintf("R%02d %04d %02d %02d %02d %02d %02d %18.11e %18.11e %18.11e\n", ep->slot,
                                           c.year, c.month, c.day, c.hour, c.minute, c.second, -ep->tauN, ep->gammaN,
                                           double(tkWeek));
  const QString lineV2 = QString::asprintf("%02d %02d %02d %02d %02d %02d%5.1f %18.11e %18.11e %18.11e\n", ep->slot,
                                           c.year % 100, c.month, c.day, c.hour, c.minute, double(c.second), -ep->tauN,
                                           ep->gammaN, double(tk));
  const char* four = "    %18.11e %18.11e %18.11e %18.11e\n";
  QString all;
  all += QString::asprintf(four, ep->posX, ep->velX, ep->accX, (ep->flagBits & GLOEPHF_UNHEALTHY) ? 1.0 : 0.0);
  all += QString::asprintf(four, ep->posY, ep->velY, ep->accY, double(ep->freqChannel));
  all += QString::asprintf(four, ep->posZ, ep->velZ, ep->accZ, double(ep->ageDays));
  printOutput(printFile, navStreamGlonass, lineV2, lineV3, all.toLatin1());
}

void vyrApp::printOutput(bool printFile, QTextStream* stream, const QString& lineV2, const QString& lineV3,
                         const QByteArray& allLines) {
  if (printFile && stream) {
    *stream << (navVersion == 2 ? lineV2 : lineV3) << QString::fromLatin1(allLines);
    stream->flush();
  }
  if (!ephClients) return;
  const QByteArray first = lineV3.toLatin1();
  vyrWriteToClients(ephClients,
                    [&](QTcpSocket* sock) { return sock->write(first) != -1 && sock->write(allLines) != -1; });
}

void vyrApp::openPort(int port, QTcpServer*& server, QList<QTcpSocket*>*& clients, const char* failure,
                      void (vyrApp::*slot)()) {
  delete server;
  server = new QTcpServer;
  if (!server->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port))) slotMessage(failure);
  connect(server, &QTcpServer::newConnection, this, slot);
  delete clients;
  clients = new QList<QTcpSocket*>;
}

void vyrApp::setPort(int port) {
  ephPortNumber = port;
  if (port != 0) {
    openPort(port, ephServer, ephClients, "vyrApp: cannot listen on ephemeris port", &vyrApp::slotNewConnection);
  }
}

void vyrApp::slotNewConnection() {
  if (ephServer && ephClients) {
    while (QTcpSocket* s = ephServer->nextPendingConnection()) ephClients->push_back(s);
  }
}

void vyrApp::setPortCorr(int port) {
  corrPortNumber = port;
  if (port != 0) {
    openPort(port, corrServer, corrClients, "vyrApp: cannot listen on correction port",
             &vyrApp::slotNewConnectionCorr);
  }
}

void vyrApp::slotNewConnectionCorr() {
  if (corrServer && corrClients) {
    while (QTcpSocket* s = corrServer->nextPendingConnection()) corrClients->push_back(s);
  }
}

void vyrApp::slotNewCorrLine(QString line, QString staID, long coTime) {
  QMutexLocker locker(&ephMutex);
  if (!corrClients) return;
  {
    vyrSettings settings;
    corrWaitSeconds = settings.integer(QStringLiteral("corrTime"));
    if (corrWaitSeconds < 1) corrWaitSeconds = 1;
  }
  // A line from far ahead (a corrupted or misplaced epoch) would move the
  // released second forward and make every real line "overaged" until then.
  {
    int week;
    double sec;
    currentGPSWeeks(week, sec);
    if (coTime > gpsSecondKey(week, sec) + maxCorrAheadSeconds) return;
  }
  if (lastCorrDumpSecond == 0) lastCorrDumpSecond = coTime - 1;
  if (coTime > lastCorrDumpSecond) {
    corrBuffer->insert(coTime, line + QLatin1Char(' ') + staID);
    if (coTime - corrWaitSeconds > lastCorrDumpSecond) {
      dumpCorrs(lastCorrDumpSecond + 1, coTime - corrWaitSeconds);
      lastCorrDumpSecond = coTime - corrWaitSeconds;
    }
  } else {
    const QByteArray msg = staID.toLatin1() + ": Correction for one sat neglected because overaged by " +
                           QByteArray(" ") + QByteArray::number(lastCorrDumpSecond + corrWaitSeconds - coTime) +
                           " sec";
    messagePrivate(msg);
    emit newMessage(msg);
  }
}

// Sends the buffered seconds from..to; only seconds that hold lines cost
// anything.
void vyrApp::dumpCorrs(long from, long to) {
  auto it = corrBuffer->lowerBound(from);
  while (it != corrBuffer->end() && it.key() <= to) {
    // Within a second the lines go out newest first, as the buffer holds them.
    const QByteArray text = it.value().toLatin1() + '\n';
    vyrWriteToClients(corrClients, [&](QTcpSocket* sock) { return sock->write(text) != -1; });
    it = corrBuffer->erase(it);
  }
}

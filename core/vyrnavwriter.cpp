/*
 * Turns decoded GPS and GLONASS ephemerides into RINEX navigation records for interval files and a
 * port. An ephemeris enters through newGPSEph or newGlonassEph, which first let printEphHeader
 * switch files if the name has changed, then compare it with the stored one of the same satellite
 * and pass it to the matching print method. That method formats the record and hands it to
 * printOutput, which serves both file and port. The switch has to come before the comparison,
 * because it empties the tables the comparison uses.
 */
#include "vyrnavwriter.h"

#include <QLocale>
#include <cmath>

#include "timeconv.h"
#include "vyrport.h"
#include "vyrrinex.h"
#include "vyrsettings.h"
#include "vyrutils.h"

vyrNavWriter::vyrNavWriter() : programField(vyrProgramField()), userField(vyrUserField()) {}

vyrNavWriter::~vyrNavWriter() = default;

void vyrNavWriter::newGPSEph(std::unique_ptr<gpsephemeris> gpseph) {
  // A satellite number outside the table has no place in the files and
  // would alias another system's satellite in the records: skipped.
  if (gpseph->prn < 1 || gpseph->prn > 32) return;
  // After a file switch the table is empty, so the first ephemeris of each satellite goes into the
  // new file even if the previous file already holds it.
  printEphHeader();
  std::unique_ptr<gpsephemeris>& stored = gpsTable[gpseph->prn - 1];
  if (!stored || gpseph->week > stored->week || (gpseph->week == stored->week && gpseph->toc > stored->toc)) {
    // The move leaves gpseph null, so the record is printed from the table. A repeated or older
    // toc takes the other branch, which reaches the port but not the file.
    stored = std::move(gpseph);
    printGPSEph(*stored, true);
  } else {
    printGPSEph(*gpseph, false);
  }
}

void vyrNavWriter::newGlonassEph(std::unique_ptr<glonassephemeris> glonasseph) {
  if (glonasseph->slot < 1 || glonasseph->slot > 24) return;
  printEphHeader();
  std::unique_ptr<glonassephemeris>& stored = glonassTable[glonasseph->slot - 1];
  bool newer = !stored;
  if (stored) {
    // tbSec alone does not give the week, so both records are brought to a week and second of week
    // before they are compared. updatetime works on copies, and the stored record keeps its
    // reference time.
    int wwOld = stored->refWeek, towOld = stored->refSecOfWeek;
    updatetime(&wwOld, &towOld, stored->tbSec * 1000, 0);
    int wwNew = glonasseph->refWeek, towNew = glonasseph->refSecOfWeek;
    updatetime(&wwNew, &towNew, glonasseph->tbSec * 1000, 0);
    newer = wwNew > wwOld || (wwNew == wwOld && towNew > towOld);
  }
  if (newer) {
    stored = std::move(glonasseph);
    printGlonassEph(*stored, true);
  } else {
    printGlonassEph(*glonasseph, false);
  }
}

namespace {

// On 1 February the stem reads BRDC032 followed by the epoch string of the interval. A new day or
// a new epoch string gives a new name, which is what makes printEphHeader open new files.
QString navFileStem(const QString& navPath, const QDateTime& now, const QString& interval) {
  return navPath + QStringLiteral("BRDC") + QString::asprintf("%03d", now.date().dayOfYear()) +
         vyrRinex::nextEpochStr(now, interval);
}

// The date is padded or cut to exactly 20 characters, so the label behind it does not shift with
// the length of the date format.
QString programLine(const QString& programField, const QString& userField, const QString& date) {
  return programField + userField + date.leftJustified(20, QLatin1Char(' '), true) +
         QStringLiteral("PGM / RUN BY / DATE\n");
}

// Index 3 gives 2^2.5 = 5.657, rounded up to 5.7; index 7 gives 2^5 = 32 and index 14 gives 4096.
// Anything outside 0 to 14 yields -1.
double uraMetres(int index) {
  if (index >= 0 && index <= 6) return std::ceil(10.0 * std::pow(2.0, 1.0 + index / 2.0)) / 10.0;
  if (index >= 7 && index <= 14) return std::pow(2.0, index - 2);
  return -1.0;
}

}  // namespace

void vyrNavWriter::printEphHeader() {
  // Version and path are read once, at the first ephemeris. Later changes of these two settings
  // have no effect on this object, unlike the interval.
  if (version == 0) {
    vyrSettings settings;
    version = settings.checked(vyrKeys::ephV3) ? 3 : 2;
    // Expanded before the separator is added, as for the other outputs: a
    // path naming an unset variable means the working directory, not "/".
    const QString path = settings.text(vyrKeys::ephPath);
    writesFiles = !path.isEmpty();
    navPath = directoryPrefix(path);
  }
  if (!writesFiles) return;

  const QDateTime now = currentDateAndTimeGPS();
  const QString stem = navFileStem(navPath, now, interval.text());
  const QString yy = now.toString(QStringLiteral("yy"));
  const QString name = stem + QLatin1Char('.') + yy + (version == 3 ? QLatin1Char('P') : QLatin1Char('N'));
  // The name is the only trigger for a switch. In version 2 the GLONASS file shares stem and year
  // with the GPS file, so this one comparison covers both.
  if (name == fileNameGPS) return;
  // Stored before the open is tried: after a failed open, the calls that follow return above until
  // the name changes.
  fileNameGPS = name;

  for (auto& e : gpsTable) e.reset();
  for (auto& e : glonassTable) e.reset();

  // The stream holds a plain pointer to its file, so it must be destroyed before the assignment
  // below deletes the old QFile.
  gpsStream.reset();
  gpsFile = std::make_unique<QFile>(name);
  bool appendGPS = false;
  gpsStream = openFile(gpsFile.get(), false, appendGPS);

  bool appendGlonass = appendGPS;
  if (version == 2) {
    glonassStreamV2.reset();
    glonassFileV2 = std::make_unique<QFile>(stem + QLatin1Char('.') + yy + QLatin1Char('G'));
    glonassStreamV2 = openFile(glonassFileV2.get(), true, appendGlonass);
  }

  // Header labels start in column 61, hence 60 blanks here. The first lines below add up the same
  // way: for GPS 9 + 11 + 15 characters of text + 25 blanks = 60.
  const QString endOfHeader = QString::asprintf("%60sEND OF HEADER\n", "");
  if (version == 3) {
    if (gpsStream && !appendGPS) {
      *gpsStream << QString::asprintf("%9.2f%11sN: GNSS NAV DATA    M: Mixed%12sRINEX VERSION / TYPE\n", 3.0, "", "")
                    << programLine(programField, userField, now.toString(QStringLiteral("yyyyMMdd hhmmss UTC")))
                    << endOfHeader;
      gpsStream->flush();
      checkOutput(gpsFile.get(), gpsStream.get(), false);
    }
    return;
  }
  // The C locale keeps the month abbreviation English whatever the system's language is.
  const QString date = QLocale::c().toString(now.date(), QStringLiteral("dd-MMM-yyyy"));
  if (gpsStream && !appendGPS) {
    *gpsStream << QString::asprintf("%9.2f%11sN: GPS NAV DATA%25sRINEX VERSION / TYPE\n", 2.11, "", "")
                  << programLine(programField, userField, date) << endOfHeader;
    gpsStream->flush();
    checkOutput(gpsFile.get(), gpsStream.get(), false);
  }
  if (glonassStream() && !appendGlonass) {
    *glonassStream() << QString::asprintf("%9.2f%11sG: GLONASS NAV DATA%21sRINEX VERSION / TYPE\n", 2.11, "", "")
                      << programLine(programField, userField, date) << endOfHeader;
    glonassStream()->flush();
    checkOutput(glonassFile(), glonassStream(), true);
  }
}

// Appends to an existing file when rnxAppend is set (the file then gets no
// header); otherwise starts it anew.
std::unique_ptr<QTextStream> vyrNavWriter::openFile(QFile* file, bool glonass, bool& appended) {
  vyrSettings settings;
  // The existence test has to precede open, which would create the file and make every file look
  // like a continued one.
  appended = settings.checked(vyrKeys::rnxAppend) && file->exists();
  if (!file->open(QIODevice::WriteOnly | (appended ? QIODevice::Append : QIODevice::Truncate))) {
    // This interval's records are lost; the next interval tries again.
    reportFailure(file, glonass);
    return nullptr;
  }
  // Reports success to the latch, so that a later failure is logged again. The bool is the index:
  // false for the GPS or mixed file, true for the separate GLONASS file.
  failed[glonass].firstFailure(true);
  return std::make_unique<QTextStream>(file);
}

void vyrNavWriter::checkOutput(QFile* file, QTextStream* stream, bool glonass) {
  if (stream->status() == QTextStream::Ok && file->error() == QFileDevice::NoError) {
    failed[glonass].firstFailure(true);
    return;
  }
  // A short write leaves the rest in the file's buffer: trying it once more
  // gives the system's reason.
  file->flush();
  // Reported before the states are cleared, since the message takes its reason from the file's
  // error string. Without the two resets the old error would make every later record count as
  // failed.
  reportFailure(file, glonass);
  stream->resetStatus();
  file->unsetError();
}

void vyrNavWriter::reportFailure(QFile* file, bool glonass) {
  if (!failed[glonass].firstFailure(false, QFile::encodeName(file->fileName()), file->errorString())) return;
  if (report) {
    report("vyrNavWriter: cannot write navigation file " + QFile::encodeName(file->fileName()) + ": " +
           file->errorString().toLocal8Bit());
  }
}

void vyrNavWriter::printGPSEph(const gpsephemeris& eph, bool printFile) {
  const gpsephemeris* ep = &eph;
  calendartime c;
  converttime(&c, ep->week, ep->toc);
  // Both forms of the first line are built each time: the file takes the one of its version, the
  // port takes the version 3 form. The lines after it are common to both.
  const QString lineV3 = QString::asprintf("G%02d %04d %02d %02d %02d %02d %02d %18.11e %18.11e %18.11e\n", ep->prn,
                                           c.year, c.month, c.day, c.hour, c.minute, c.second, ep->af0, ep->af1, ep->af2);
  const QString lineV2 = QString::asprintf("%02d %02d %02d %02d %02d %02d%5.1f %18.11e %18.11e %18.11e\n", ep->prn,
                                           c.year % 100, c.month, c.day, c.hour, c.minute, double(c.second), ep->af0,
                                           ep->af1, ep->af2);
  // A negative value such as -1.23456789012e-05 fills the 18 characters exactly; the blank before
  // each number keeps neighbours apart.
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
  printOutput(printFile, false, lineV2, lineV3, all.toLatin1());
}

void vyrNavWriter::printGlonassEph(const glonassephemeris& eph, bool printFile) {
  const glonassephemeris* ep = &eph;
  // RINEX gives GLONASS epochs in UTC.
  int ww = ep->refWeek, tow = ep->refSecOfWeek;
  // The last argument is 1 here but 0 in newGlonassEph, where two times are only compared with
  // each other and UTC is not needed.
  updatetime(&ww, &tow, ep->tbSec * 1000, 1);
  calendartime c;
  converttime(&c, ww, tow);
  // The frame time: seconds of the UTC day in version 2, of the UTC week in
  // version 3 (and on the port).
  int tk = ep->tkSec - 3 * 60 * 60;
  // A tkSec of 3600 becomes -7200 after the three hours are taken off, and then 79200, which is
  // 22:00 of the previous UTC day.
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
  printOutput(printFile, true, lineV2, lineV3, all.toLatin1());
}

void vyrNavWriter::printOutput(bool printFile, bool glonass, const QString& lineV2, const QString& lineV3,
                               const QByteArray& allLines) {
  QTextStream* stream = glonass ? glonassStream() : gpsStream.get();
  // Without a path, or after a failed open, the stream is null: the file part is skipped and the
  // port is still served.
  if (printFile && stream) {
    *stream << (version == 2 ? lineV2 : lineV3) << QString::fromLatin1(allLines);
    stream->flush();
    const bool ownFile = glonass && version == 2;  // version 3 has one mixed file
    checkOutput(ownFile ? glonassFileV2.get() : gpsFile.get(), stream, ownFile);
  }
  if (!ephPort) return;
  ephPort->sendToAll(lineV3.toLatin1() + allLines);
}

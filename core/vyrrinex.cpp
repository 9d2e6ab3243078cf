#include "vyrrinex.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <cmath>
#include <limits>

#include "vyrformat.h"
#include "vyrntrip.h"
#include "vyrsettings.h"
#include "vyrsourcetable.h"
#include "vyrutils.h"

namespace {

// Observations closer than this in time belong to one epoch (decoders give
// all satellites of an epoch the same time; 50 Hz epochs are 20 ms apart).
const double sameEpoch = 0.001;

const char* const versionLine2 = "     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE";
const char* const versionLine3 = "     3.00           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE";
const char* const wavelengthLine = "     1     1                                                WAVELENGTH FACT L1/2";

double epochTime(const t_obsInternal& o) { return o.GPSWeek * 604800.0 + o.GPSWeeks; }

// What the file layout can hold: a known system, a two-digit satellite
// number and a sane epoch. Anything else would break the columns or the
// calendar arithmetic.
bool writable(const t_obsInternal& o) {
  return (o.satSys == 'G' || o.satSys == 'R' || o.satSys == 'S') && o.satNum >= 1 && o.satNum <= 99 && o.GPSWeek >= 0 &&
         o.GPSWeek < 10000 && std::isfinite(o.GPSWeeks) && o.GPSWeeks >= 0.0 && o.GPSWeeks < 604800.0 + 86400.0;
}

// An observation in 14 columns with 3 decimals; absent (0.0) and values the
// field cannot hold are written as 0.000.
void value(QByteArray& out, double v) {
  if (!std::isfinite(v) || v >= 9999999999.9995 || v <= -999999999.9995) v = 0.0;
  vyrFormat::appendFixed(out, v, 14, 3);
}

// An observation, its loss-of-lock flag and signal strength.
void value(QByteArray& out, double v, char lli, char snr) {
  value(out, v);
  out.append(lli);
  out.append(snr);
}

// A satellite as "G 5" (version 2) or "G05" (version 3).
void satellite(QByteArray& out, const t_obsInternal& o, bool zeroPad) {
  out.append(o.satSys);
  vyrFormat::appendInteger(out, o.satNum, 2, zeroPad);
}

char strength(int snr) { return snr >= 0 && snr <= 9 ? static_cast<char>('0' + snr) : ' '; }

QByteArray padded(const QString& text, int width) {
  return text.leftJustified(width, QLatin1Char(' '), true).toLatin1();
}

// The slot of a writable observation's satellite in the writer's tables.
int satelliteIndex(const t_obsInternal& o) {
  const int system = o.satSys == 'G' ? 0 : o.satSys == 'R' ? 1 : 2;
  return system * 100 + o.satNum;
}

// The observation files of this run, by path: the stream that writes each,
// so that a stream removed and added again continues its file, and another
// stream that would get the same name takes one of its own. Shared by the
// writers of every retrieval thread.
struct RunFile {
  QByteArray writer;      // vyrRinex::identity of the stream
  QDateTime end;          // the end of the file's interval
  qint64 epochsEnd = -1;  // where the end record begins, once the file was closed
  qint64 size = -1;       // the file's size when it was closed
  // The writer that has the file open, none once it was closed. A stream
  // removed and added again at once has two writers alive for a while.
  const vyrRinex* holder = nullptr;
};

struct RunFiles {
  QMutex mutex;
  QHash<QByteArray, RunFile> files;
};

RunFiles& runFiles() {
  static RunFiles record;
  return record;
}

// The mountpoint name of every entry of the stream list, made anew only
// when the list changes: files open at once at every interval boundary.
QStringList mountNames(const QStringList& entries) {
  static QMutex mutex;
  static QStringList cachedEntries;
  static QStringList names;
  QMutexLocker lock(&mutex);
  if (entries != cachedEntries) {
    names.clear();
    for (const QString& entry : entries) names << QString::fromLatin1(vyrMountPoint::nameOfEntry(entry));
    cachedEntries = entries;
  }
  return names;
}

// A trailing line feed, and the carriage return before it, are no content.
QByteArray chomp(QByteArray line) {
  if (line.endsWith('\n')) line.chop(1);
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

}  // namespace

QString vyrRinex::nextEpochStr(const QDateTime& datTim, const QString& intStr, QDateTime* nextEpoch) {
  QString code;
  QDateTime next;
  const QDate date = datTim.date();
  const QTime time = datTim.time();
  const auto nextHour = [&]() {
    return time.hour() == 23 ? QDateTime(date.addDays(1), QTime(0, 0), datTim.timeSpec())
                             : QDateTime(date, QTime(time.hour() + 1, 0), datTim.timeSpec());
  };
  const QChar hourLetter(QLatin1Char('A').unicode() + time.hour());
  const int p = intStr.indexOf(QLatin1String("min"));
  if (p != -1) {
    int n = intStr.left(p - 1).toInt();
    if (n < 1 || n > 60) n = 60;  // no block structure for nonsense: one block per hour
    // Blocks of n minutes counted from the full hour; when n does not divide
    // the hour, its last block is shorter and ends at the full hour, so every
    // minute lies in a block that ends.
    const int start = time.minute() / n * n;
    code = hourLetter + QString::asprintf("%02d", start);
    next = start + n < 60 ? QDateTime(date, QTime(time.hour(), start + n), datTim.timeSpec()) : nextHour();
  } else if (intStr == QLatin1String("1 hour")) {
    code = hourLetter;
    next = nextHour();
  } else {
    code = QStringLiteral("0");
    next = QDateTime(date.addDays(1), QTime(0, 0), datTim.timeSpec());
  }
  if (nextEpoch) *nextEpoch = next;
  return code;
}

vyrRinex::vyrRinex(const QByteArray& statID, const QUrl& mountPoint, const QByteArray& format,
                   const QByteArray& latitude, const QByteArray& longitude, const QByteArray& nmea)
    : stationId(statID),
      fileOpen(false),
      headerWritten(false),
      mountPoint(mountPoint),
      streamFormat(format.left(6)),
      latitude(latitude),
      longitude(longitude),
      nmea(nmea),
      reconnected(false),
      rinexVersion(2),
      reloadTable(false),
      reloadTried(false),
      closing(false) {
  vyrSettings settings;
  scriptName = settings.text(vyrKeys::rnxScript);
  expandEnvVar(scriptName);
  programField = vyrProgramField();
  userField = vyrUserField();
  rinexVersion = settings.checked(vyrKeys::rnxV3) ? 3 : 2;
  // What a continued file must share with its header: the station, the
  // stream (account aside) and the layout.
  identity = stationId + ' ' + streamFormat + ' ' + mountPoint.toEncoded(QUrl::RemoveUserInfo) + ' ' +
             QByteArray::number(rinexVersion);
}

void vyrRinex::beginRun() {
  QMutexLocker lock(&runFiles().mutex);
  runFiles().files.clear();
}

vyrRinex::~vyrRinex() {
  // The last epochs have no later observation to close them: the end of the
  // stream does.
  closing = true;
  writeEpochs(true, 0);
  if (fileOpen) {
    vyrSettings settings;
    const qint64 epochsEnd = fileEnd;
    if (rinexVersion == 3 && !settings.checked(vyrKeys::rnxAppend)) endRecord();
    commit(false);
    outFile.close();
    fileOpen = false;
    recordClosed(epochsEnd);
  }
}

void vyrRinex::deepCopy(const t_obsInternal& obs) {
  if (writable(obs)) pendingObs.push_back(obs);
}

void vyrRinex::dumpEpoch(long key) { writeEpochs(false, key); }

// An epoch is complete once an observation of a later time has arrived: a
// later copy, or the observation of second `key` (whose time is at least
// key - 0.5). Each complete epoch goes out under one epoch line.
void vyrRinex::writeEpochs(bool all, long key) {
  while (!pendingObs.empty()) {
    double earliest = std::numeric_limits<double>::infinity();
    double latest = -earliest;
    for (const t_obsInternal& o : pendingObs) {
      const double t = epochTime(o);
      earliest = std::min(earliest, t);
      latest = std::max(latest, t);
    }
    const bool complete = all || static_cast<int>(pendingObs.size()) >= maxPending || earliest < latest - sameEpoch ||
                          earliest < key - 0.5 - sameEpoch;
    if (!complete) return;
    epochObs.clear();
    size_t left = 0;
    for (size_t i = 0; i < pendingObs.size(); ++i) {
      if (epochTime(pendingObs[i]) < earliest + sameEpoch) {
        epochObs.push_back(pendingObs[i]);
      } else {
        if (left != i) pendingObs[left] = pendingObs[i];
        ++left;
      }
    }
    pendingObs.resize(left);
    writeEpoch(epochObs);
  }
}

char vyrRinex::lossOfLock(const t_obsInternal& obs, bool l2) {
  // Only writable observations get here: a known system, satellites 1..99.
  const int key = satelliteIndex(obs);
  const int slip = l2 ? obs.slip_cnt_L2 : obs.slip_cnt_L1;
  const int lock = l2 ? obs.lock_timei_L2 : obs.lock_timei_L1;
  std::optional<int>& lastSlip = (l2 ? lastSlipL2 : lastSlipL1)[key];
  std::optional<int>& lastLock = (l2 ? lastLockL2 : lastLockL1)[key];
  char lli = ' ';
  if (slip >= 0) {
    if (lastSlip && *lastSlip != slip) lli = '1';
  } else if (lock >= 0) {
    // The lock time grows while the receiver keeps tracking; only a fall
    // (compared with the last time the band had phase) means a new lock.
    if (lastLock && lock < *lastLock) lli = '1';
  }
  lastSlip = slip;
  if (lock >= 0) lastLock = lock;
  return lli;
}

void vyrRinex::writeEpoch(const std::vector<t_obsInternal>& epoch) {
  if (epoch.empty()) return;
  const t_obsInternal& first = epoch.front();

  // The epoch to the 100 ns that the file shows, so that a second just below
  // a whole one never prints as 60.
  int week = first.GPSWeek;
  const long long units = std::llround(first.GPSWeeks * 1e7);
  long long whole = units / 10000000;
  const int frac = static_cast<int>(units % 10000000);
  while (whole >= 604800) whole -= 604800, ++week;
  // The file an epoch goes to is that of the second it lies in: an epoch at
  // 10:29:59.6 still belongs to the interval that ends at 10:30.
  const QDateTime datTimNom = dateAndTimeFromGPSweek(week, static_cast<double>(whole));
  const QDateTime datTim = datTimNom.addMSecs(frac / 10000);

  if (nextCloseEpoch.isValid() && datTimNom >= nextCloseEpoch) {
    closeFile();
    headerWritten = false;
  }
  if (!headerWritten) writeHeader(datTim, datTimNom);

  const QDate d = datTim.date();
  const QTime t = datTim.time();
  const double seconds = static_cast<double>(whole % 60) + frac / 1e7;
  const int n = static_cast<int>(epoch.size());
  QByteArray& out = pendingText;
  // The epoch line: " yy mm dd hh mm ss.sssssss  0nnn" and the satellites
  // (version 2, 12 a line), or "> yyyy mm dd hh mm ss.sssssss  0nnn".
  out.append(rinexVersion == 2 ? " " : "> ");
  vyrFormat::appendInteger(out, rinexVersion == 2 ? d.year() % 100 : d.year(), rinexVersion == 2 ? 2 : 4, true);
  for (const int field : {d.month(), d.day(), t.hour(), t.minute()}) {
    out.append(' ');
    vyrFormat::appendInteger(out, field, 2, true);
  }
  out.append(' ');
  vyrFormat::appendFixed(out, seconds, 10, 7);
  out.append("  0", 3);
  vyrFormat::appendInteger(out, n, 3);
  if (rinexVersion == 2) {
    for (int i = 0; i < n; ++i) {
      if (i > 0 && i % 12 == 0) out.append('\n').append(32, ' ');
      satellite(out, epoch[i], false);
    }
  }
  out.append('\n');

  for (const t_obsInternal& o : epoch) {
    const char lli1 = lossOfLock(o, false);
    const char lli2 = lossOfLock(o, true);
    if (rinexVersion == 2) {
      for (const double v : {o.C1, o.C2, o.P1, o.P2}) {
        value(out, v);
        out.append("  ", 2);
      }
      value(out, o.L1, lli1, strength(o.SNR1));
      out.append('\n');
      value(out, o.L2, lli2, strength(o.SNR2));
      value(out, o.S1);
      out.append("  ", 2);
      value(out, o.S2);
    } else {
      satellite(out, o, true);
      if (o.satSys == 'S') {
        value(out, o.C1);
        out.append("  ", 2);
        value(out, o.L1, lli1, strength(o.SNR1));
        value(out, o.S1);
      } else {
        value(out, o.C1);
        out.append("  ", 2);
        value(out, o.P1);
        out.append("  ", 2);
        value(out, o.L1, lli1, strength(o.SNR1));
        value(out, o.S1);
        out.append("  ", 2);
        value(out, o.C2);
        out.append("  ", 2);
        value(out, o.P2);
        out.append("  ", 2);
        // C2 without P2: the civil L2 signal's phase and strength go into
        // the first L2 columns.
        if (o.C2 != 0.0 && o.P2 == 0.0) {
          value(out, o.L2, lli2, strength(o.SNR2));
          value(out, o.S2);
          out.append("  ", 2);
          value(out, 0.0);
          out.append("  ", 2);
          value(out, 0.0);
          out.append("  ", 2);
        } else {
          value(out, 0.0);
          out.append("  ", 2);
          value(out, 0.0);
          out.append("  ", 2);
          value(out, o.L2, lli2, strength(o.SNR2));
          value(out, o.S2);
        }
      }
    }
    out.append('\n');
  }
  commit(false);
}

// One write for what put() gathered (an epoch, a header, the end record):
// a write that falls short (a full disk) is cut back to where it began, so
// the file holds whole epochs only, and the next commit tries afresh. A
// header that could not be written goes before the next epoch.
void vyrRinex::commit(bool isHeader) {
  if (!fileOpen) {
    pendingText.resize(0);  // keeps its room for the next epoch
    return;
  }
  if (!unwrittenHeader.isEmpty()) pendingText.prepend(unwrittenHeader);
  const QByteArray& text = pendingText;
  if (text.isEmpty()) return;
  QString reason;
  const bool ok = writeWhole(outFile, text, fileEnd, reason);
  if (ok) {
    unwrittenHeader.clear();
    fileEnd += text.size();
  } else if (isHeader) {
    unwrittenHeader = text;
  }
  pendingText.resize(0);
  checkOutput(ok, reason);
}

void vyrRinex::checkOutput(bool ok) { checkOutput(ok, outFile.errorString()); }

void vyrRinex::checkOutput(bool ok, const QString& reason) {
  if (!outputFailed.firstFailure(ok, QFile::encodeName(outFile.fileName()), reason)) return;
  if (report) {
    report(stationId + ": Cannot write RINEX observation file " + QFile::encodeName(outFile.fileName()) + ": " +
           reason.toLocal8Bit());
  }
}

void vyrRinex::put(const QByteArray& line) {
  if (!fileOpen) return;
  pendingText += line;
  pendingText += '\n';
}

void vyrRinex::writeHeader(const QDateTime& datTim, const QDateTime& datTimNom) {
  const Continuation continuation = resolveFileName(datTimNom);
  vyrSettings settings;
  outFile.setFileName(QFile::decodeName(fileName));
  unwrittenHeader.clear();  // a refused header belongs to the file it was made for
  headerWritten = true;
  if (outFile.exists() && (reconnected || settings.checked(vyrKeys::rnxAppend) ||
                           (continuation.continuing && outFile.size() > 0))) {
    fileOpen = outFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    // The epochs go on where they ended, not after the end record.
    if (fileOpen && continuation.continuing && continuation.at >= 0) outFile.resize(continuation.at);
    fileEnd = fileOpen ? outFile.size() : 0;
    checkOutput(fileOpen);
    if (!fileOpen) recordClosed(-1);
    reconnected = false;
    return;
  }
  fileOpen = outFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
  fileEnd = 0;
  checkOutput(fileOpen);
  if (!fileOpen) {
    recordClosed(-1);
    return;  // this interval's lines are lost; the next file tries again
  }
  readSkeleton();
  if (headerLines.isEmpty()) {
    writeDefaultHeader(datTim);
  } else {
    writeSkeletonHeader(datTim);
  }
  commit(true);
}

QByteArray vyrRinex::pgmLine() const {
  const QDateTime now = currentDateAndTimeGPS();
  const QString date = rinexVersion == 2
                           ? QLocale::c().toString(now, QStringLiteral("dd-MMM-yyyy"))
                           : QLocale::c().toString(now, QStringLiteral("yyyyMMdd hhmmss")) + QStringLiteral(" UTC");
  return (programField + userField).toLatin1() + padded(date, 20) + "PGM / RUN BY / DATE";
}

QByteArray vyrRinex::firstObsLine(const QDateTime& datTim) const {
  const QDate d = datTim.date();
  const QTime t = datTim.time();
  return QString::asprintf("  %04d    %02d    %02d    %02d    %02d   %02d.%03d0000     GPS         TIME OF FIRST OBS",
                           d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec())
      .toLatin1();
}

QByteArray vyrRinex::sourceCommentLine() const {
  return padded(QString::fromLatin1(streamFormat) + QLatin1Char(' ') + mountPoint.host() + mountPoint.path(), 60) +
         "COMMENT";
}

QList<QByteArray> vyrRinex::typeLines() const {
  if (rinexVersion == 2) {
    return {"     8    C1    C2    P1    P2    L1    L2    S1    S2      # / TYPES OF OBSERV"};
  }
  return {"G   10 C1C C1P L1C S1C C2X C2P L2X S2X L2P S2P              SYS / # / OBS TYPES",
          "R   10 C1C C1P L1C S1C C2C C2P L2C S2C L2P S2P              SYS / # / OBS TYPES",
          "S    3 C1C L1C S1C                                          SYS / # / OBS TYPES"};
}

void vyrRinex::writeDefaultHeader(const QDateTime& datTim) {
  const QByteArray unknown20 = padded(QStringLiteral("unknown"), 20);
  const QByteArray zeros = QString::asprintf("%14.4f%14.4f%14.4f%18s", 0.0, 0.0, 0.0, "").toLatin1();
  put(rinexVersion == 2 ? versionLine2 : versionLine3);
  put(pgmLine());
  put(padded(QString::fromLatin1(stationId), 60) + "MARKER NAME");
  if (rinexVersion == 3) put(padded(QStringLiteral("unknown"), 60) + "MARKER TYPE      ");
  put(padded(QStringLiteral("unknown             unknown"), 60) + "OBSERVER / AGENCY");
  put(unknown20 + unknown20 + unknown20 + "REC # / TYPE / VERS");
  put(unknown20 + unknown20 + padded(QStringLiteral(" "), 20) + "ANT # / TYPE");
  put(zeros + "APPROX POSITION XYZ");
  put(zeros + "ANTENNA: DELTA H/E/N");
  if (rinexVersion == 2) put(wavelengthLine);
  for (const QByteArray& l : typeLines()) put(l);
  put(firstObsLine(datTim));
  put(sourceCommentLine());
  if (nmea == "yes") {
    put(padded(QStringLiteral("NMEA LAT=") + QString::fromLatin1(latitude) + QStringLiteral(" LONG=") +
                   QString::fromLatin1(longitude),
               60) +
        "COMMENT");
  }
  put(QByteArray(60, ' ') + "END OF HEADER");
}

void vyrRinex::writeSkeletonHeader(const QDateTime& datTim) {
  for (const QString& line : headerLines) {
    if (line.contains(QLatin1String("PGM / RUN BY / DATE"))) {
      put(pgmLine());
    } else if (line.contains(QLatin1String("# / TYPES OF OBSERV"))) {
      for (const QByteArray& l : typeLines()) put(l);
    } else if (line.contains(QLatin1String("TIME OF FIRST OBS"))) {
      put(firstObsLine(datTim));
      put(sourceCommentLine());
    } else if (line.contains(QLatin1String("MARKER NAME"))) {
      put(line.toLatin1());
      if (rinexVersion == 3) put("GEODETIC                                                    MARKER TYPE");
    } else {
      put(line.toLatin1());
    }
  }
}

void vyrRinex::endRecord() {
  put(">                              4  1");
  put("END OF FILE");
}

void vyrRinex::closeFile() {
  if (!fileOpen) return;  // nothing was written: no file to end or to hand to the script
  const qint64 epochsEnd = fileEnd;
  if (rinexVersion == 3) endRecord();
  commit(false);
  outFile.close();
  fileOpen = false;
  recordClosed(epochsEnd);
  if (!scriptName.isEmpty()) {
    // The file is closed on disk before the script that reads it starts.
    QThread::msleep(1);
    // An argument vector, never a shell line: the path is built from a
    // station ID.
    QProcess::startDetached(QStringLiteral("nohup"), {scriptName, QFile::decodeName(fileName)});
  }
}

vyrRinex::Continuation vyrRinex::resolveFileName(const QDateTime& datTim) {
  vyrSettings settings;
  const QString path = directoryPrefix(settings.text(vyrKeys::rnxPath));

  const QString code = nextEpochStr(datTim, settings.text(vyrKeys::rnxIntr), &nextCloseEpoch);

  const QString station = QString::fromLatin1(stationId);
  const QString four = station.left(4);
  int sharing = 0;
  // The mountpoint names the files, not the host or the account.
  for (const QString& mount : mountNames(settings.list(vyrKeys::mountPoints))) {
    if (mount.startsWith(four)) ++sharing;
  }
  const QString suffix = sharing > 1 ? QLatin1Char('_') + station.mid(4) : QString();

  const QString skel = settings.text(vyrKeys::rnxSkel);
  if (!skel.isEmpty()) skeletonFileName = path + safeFileComponent(four + suffix + QLatin1Char('.') + skel);

  const auto nameWith = [&](const QString& distinction) {
    const QString name = four + QString::asprintf("%03d", datTim.date().dayOfYear()) + code + distinction +
                         QLatin1Char('.') + QString::asprintf("%02d", datTim.date().year() % 100) + QLatin1Char('O');
    return QFile::encodeName(path + safeFileComponent(name));
  };

  // A file this run has written is continued by its own stream once closed.
  // Another stream (one that replaced it in the list under the same four
  // characters) would mix two stations under one header: it takes the name
  // its station's suffix gives, as when both streams are listed; so does a
  // new writer of the stream while the old one still has the file open.
  const QString own = QLatin1Char('_') + station.mid(4);
  QStringList distinctions{suffix};
  if (suffix != own) distinctions << own;
  for (int n = 2; n <= 9; ++n) distinctions << own + QLatin1Char('_') + QString::number(n);
  QMutexLocker lock(&runFiles().mutex);
  QHash<QByteArray, RunFile>& files = runFiles().files;
  // Epochs an hour past a closed file's interval no longer reach it. An
  // open one stays, whatever the epochs of this stream: another stream may
  // be an hour ahead of it.
  const QDateTime stale = datTim.addSecs(-3600);
  for (auto it = files.begin(); it != files.end();) {
    it = !it->holder && it->end.isValid() && it->end < stale ? files.erase(it) : std::next(it);
  }
  for (const QString& distinction : distinctions) {
    const QByteArray candidate = nameWith(distinction);
    const auto it = files.find(candidate);
    const bool taken = it != files.end() && (it->writer != identity || it->holder);
    // A name whose file is gone (moved away by the RINEX script, say) is free.
    if (it == files.end() || (taken && !QFile::exists(QFile::decodeName(candidate)))) {
      files.insert(candidate, RunFile{identity, nextCloseEpoch, -1, -1, this});
      fileName = candidate;
      return {};
    }
    if (!taken) {
      fileName = candidate;
      it->holder = this;
      Continuation continuation{true, -1};
      if (it->epochsEnd >= 0 && QFileInfo(QFile::decodeName(candidate)).size() == it->size) {
        continuation.at = it->epochsEnd;
      }
      return continuation;
    }
  }
  // Every name taken by other streams: the first one, as without the record.
  fileName = nameWith(suffix);
  return {};
}

void vyrRinex::recordClosed(qint64 epochsEnd) {
  QMutexLocker lock(&runFiles().mutex);
  const auto it = runFiles().files.find(fileName);
  if (it == runFiles().files.end() || it->holder != this) return;
  it->holder = nullptr;
  if (epochsEnd < 0) return;  // not opened: the file is as it was
  it->epochsEnd = epochsEnd;
  it->size = fileEnd;
}

void vyrRinex::readSkeleton() {
  if (!skeletonFileName.isEmpty()) {
    QFile file(skeletonFileName);
    if (file.open(QIODevice::ReadOnly)) {
      headerLines.clear();
      while (headerLines.size() < maxSkeletonLines && !file.atEnd()) {
        const QString line = QString::fromLatin1(chomp(file.readLine(4096)));
        headerLines.append(line);
        if (line.contains(QLatin1String("END OF HEADER"))) break;
      }
      return;
    }
  }
  if (closing) return;  // no network waits while the program ends
  const QDate today = currentDateAndTimeGPS().date();
  if (skeletonDate.isValid() && skeletonDate == today) return;
  if (downloadSkeleton() == 0) {
    skeletonDate = today;
    reloadTried = false;
  } else if (!reloadTried) {
    reloadTable = true;
    if (downloadSkeleton() == 0) skeletonDate = today;
    reloadTable = false;
    reloadTried = true;
  }
}

int vyrRinex::downloadSkeleton() {
  if (mountPoint.host().isEmpty()) return -1;  // a recorded file has no broadcaster
  QStringList table;
  // Bounded by the client's deadline and this stream's stop request; other
  // broadcasters' downloads and streams do not wait for it.
  vyrSourceTable::getFullTable(mountPoint.host(), mountPoint.port(), table, reloadTable, 0, stopFlag);
  const QString mountName = mountPoint.path().mid(1);
  const QString address = vyrNtrip::networkField(table, mountName, 6).trimmed();
  if (address.isEmpty() || address == QLatin1String("none")) return -1;
  // The address comes from a broadcaster: plain HTTP only, and the station
  // part is one encoded path segment.
  if (!address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) return -1;
  QUrl url(address + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(mountName.left(4).toLower())) +
               QStringLiteral(".skl"),
           QUrl::StrictMode);
  if (!url.isValid() || url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()) {
    return -1;
  }
  if (url.port() == -1) url.setPort(80);

  QString msg;
  QTcpSocket* socket = vyrNtrip::request(url, QByteArray(), QByteArray(), QByteArray(), 10000, msg, stopFlag);
  if (!socket) return -1;
  // Every wait bounded by 10 s and the whole download by 30 s, all of it
  // ended early by a stop request; a last line without line feed counts
  // when the server closes.
  QElapsedTimer clock;
  clock.start();
  vyrNtrip::DeadlineLines source(socket, clock, 30000, stopFlag, true);
  QStringList lines;
  const int result = readSkeletonAnswer(source, rinexVersion, lines);
  socket->abort();
  delete socket;
  // A skeleton replaces the kept one only when it arrived whole.
  if (result == 0) headerLines = lines;
  return result;
}

int vyrRinex::readSkeletonAnswer(vyrNtrip::LineSource& source, int version, QStringList& lines) {
  lines.clear();
  bool keeping = false;
  bool marker = false;
  // Lines the writer supplies itself would appear twice.
  static const char* const own[] = {"RINEX VERSION",       "PGM / RUN BY / DATE",  "# / TYPES OF OBSERV",
                                    "SYS / # / OBS TYPES", "WAVELENGTH FACT L1/2", "TIME OF FIRST OBS"};
  QByteArray raw;
  for (int i = 0; i < 4 * maxSkeletonLines && lines.size() < maxSkeletonLines && source.nextLine(raw); ++i) {
    // Header lines are 80 columns: a longer one is cut as a personal
    // skeleton's is, so a download cannot fill every file header.
    const QString line = QString::fromLatin1(chomp(raw).left(4095));
    if (!keeping) {  // the HTTP answer's header, and anything else before the version line
      if (line.contains(QLatin1String("RINEX VERSION"))) {
        keeping = true;
        lines << QLatin1String(version == 2 ? versionLine2 : versionLine3) << QStringLiteral("PGM / RUN BY / DATE");
      }
      continue;
    }
    if (line.contains(QLatin1String("END OF HEADER"))) {
      lines << QStringLiteral("# / TYPES OF OBSERV");
      if (version == 2) lines << QLatin1String(wavelengthLine);
      lines << QStringLiteral("TIME OF FIRST OBS") << line;
      return marker ? 0 : -1;
    }
    if (line.contains(QLatin1String("MARKER NAME"))) marker = true;
    bool skip = version == 3 && line.contains(QLatin1String("MARKER TYPE"));
    for (const char* label : own) skip = skip || line.contains(QLatin1String(label));
    if (!skip) lines << line;
  }
  return -1;
}

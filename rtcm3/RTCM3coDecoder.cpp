#include "RTCM3coDecoder.h"

#include <QDateTime>
#include <QFile>
#include <cmath>
#include <cstring>

#include "vyrrinex.h"
#include "vyrsettings.h"
#include "vyrutils.h"

namespace {

// Whether GetClockOrbitBias may have stored anything with this result: it
// writes only once a frame's CRC matched and its content fits, so every
// refusal before that leaves the records as they were.
bool mayHaveWritten(int result) {
  switch (result) {
    case CLOCKORBIT_SHORTBUFFER:
    case CLOCKORBIT_INCOMPLETE:
    case CLOCKORBIT_NOFRAME:
    case CLOCKORBIT_CRCMISMATCH:
    case CLOCKORBIT_MALFORMED:
    case CLOCKORBIT_UNKNOWNTYPE:
    case CLOCKORBIT_NOCOMBINEDSET:
    case CLOCKORBIT_NOCORRSET:
    case CLOCKORBIT_NOBIASSET:
      return false;
    default:
      return true;
  }
}

}  // namespace

RTCM3coDecoder::RTCM3coDecoder(const QString& staID, const QString& corrPath)
    : QObject(nullptr), corrFile(nullptr), stationId(staID), recordsDirty(false) {
  std::memset(&corrections, 0, sizeof(corrections));
  std::memset(&codeBiases, 0, sizeof(codeBiases));
  QString path = corrPath;
  if (!path.isEmpty()) {
    path = directoryPrefix(path);
    // The station ID comes from the configuration (or a file name): it may
    // only ever name a file inside the directory.
    corrFilePrefix = path + safeFileComponent(stationId);
  }
}

RTCM3coDecoder::~RTCM3coDecoder() { delete corrFile; }

int RTCM3coDecoder::Decode(char* buffer, int bufLen) {
  if (buffer && bufLen > 0) pending.append(buffer, bufLen);
  int result = -1;
  // Every turn consumes at least one byte or ends the loop; what stays
  // pending is shorter than one frame.
  int at = 0;
  while (at < pending.size()) {
    // Only a preamble can start a frame: skip to the next one before the
    // records are cleared, so that noise costs no more than the search.
    const int start = pending.indexOf('\xD3', at);
    if (start < 0) {
      at = static_cast<int>(pending.size());
      break;
    }
    at = start;
    // Every attempt starts from empty records. Nothing reads the biases back,
    // and keeping them would make every bias frame with another satellite
    // list than the first one inconsistent. Most attempts (noise, foreign
    // frames) fail before writing, so the records are cleared only after one
    // that may have written them.
    if (recordsDirty) {
      std::memset(&corrections, 0, sizeof(corrections));
      std::memset(&codeBiases, 0, sizeof(codeBiases));
      recordsDirty = false;
    }
    int used = 0;
    const int r = GetClockOrbitBias(&corrections, &codeBiases, pending.constData() + at,
                                    static_cast<size_t>(pending.size() - at), &used);
    recordsDirty = mayHaveWritten(r);
    if (r == CLOCKORBIT_SHORTBUFFER || r == CLOCKORBIT_INCOMPLETE) break;
    if ((r != CLOCKORBIT_OK && r != CLOCKORBIT_MOREFOLLOW) || used < 1) {
      ++at;  // noise, foreign frames, bad CRC: look for the next frame start
      continue;
    }
    reopen();
    int curWeek = 0;
    double curSec = 0.0;
    currentGPSWeeks(curWeek, curSec);
    for (int i = 0; i < corrections.epochLogSize && i < CLOCKORBIT_MAXEPOCHLOG; ++i) {
      epochList.push_back(corrections.epochLog[i]);
    }
    int week = 0;
    double sec = 0.0;
    placeEpoch(corrections, curWeek, curSec, week, sec);
    const long coTime = static_cast<long>(gpsSecondKey(week, sec));
    for (int k = 0; k < corrections.gpsCount && k < CLOCKORBIT_MAXGPS; ++k) {
      printLine(correctionLine('G', week, sec, corrections.sats[k]), coTime);
    }
    for (int k = 0; k < corrections.glonassCount && k < CLOCKORBIT_MAXGLONASS; ++k) {
      printLine(correctionLine('R', week, sec, corrections.sats[CLOCKORBIT_GLONASSBASE + k]), coTime);
    }
    at += used;
    result = 0;
  }
  pending.remove(0, at);
  return result;
}

void RTCM3coDecoder::placeEpoch(const correctionset& co, int curWeek, double curSec, int& week, double& sec) {
  if (curSec >= 604800.0) {
    curSec -= 604800.0;
    ++curWeek;
  }
  week = curWeek;
  if (co.gpsCount > 0) {
    if (curSec > co.gpsEpoch + 86400.0) {
      ++week;
    } else if (co.gpsEpoch - 86400.0 > curSec) {
      --week;
    }
    sec = co.gpsEpoch;
    return;
  }
  // GLONASS epochs are seconds of day, taken as GPS time: placed on the day
  // within one hour of the current time of day.
  const double secOfDay = std::fmod(curSec, 86400.0);
  int day = static_cast<int>((curSec - secOfDay) / 86400.0);
  if (secOfDay > co.glonassEpoch + 3600.0) {
    if (++day == 7) {
      day = 0;
      ++week;
    }
  } else if (co.glonassEpoch - 3600.0 > secOfDay) {
    if (--day == -1) {
      day = 6;
      --week;
    }
  }
  sec = day * 86400.0 + co.glonassEpoch;
}

QString RTCM3coDecoder::correctionLine(char sys, int week, double sec, const satcorrection& sat) {
  const char* format = sys == 'R' ? "%d %.1f R%2.2d   %3d   %8.3f   %8.3f %8.3f %8.3f"
                                  : "%d %.1f G%2.2d   %3d   %8.3f   %8.3f %8.3f %8.3f";
  return QString::asprintf(format, week, sec, sat.satId, sat.iod, sat.clock, sat.radial, sat.alongTrack,
                           sat.crossTrack);
}

void RTCM3coDecoder::printLine(const QString& line, long coTime) {
  if (corrFile) {
    const QByteArray text = line.toLatin1() + '\n';
    const bool written = corrFile->write(text) == text.size();
    checkOutput(flushOutput(*corrFile) && written);
  }
  emit newCorrLine(line, stationId, coTime);
}

void RTCM3coDecoder::checkOutput(bool ok) {
  const QString reason = corrFile ? corrFile->errorString() : QString();
  if (!outputFailed.firstFailure(ok, QFile::encodeName(corrFileName), reason)) return;
  emit newMessage(stationId.toUtf8() + ": Cannot write correction file " + QFile::encodeName(corrFileName) + ": " +
                  reason.toLocal8Bit());
}

void RTCM3coDecoder::reopen() {
  if (corrFilePrefix.isEmpty()) return;
  const QDateTime now = currentDateAndTimeGPS();
  const QString interval = corrInterval.text();
  const QDate date = now.date();
  const QString name = corrFilePrefix + QString::asprintf("%03d", date.dayOfYear()) +
                       vyrRinex::nextEpochStr(now, interval) + QString::asprintf(".%02dC", date.year() % 100);
  if (name == corrFileName) return;
  corrFileName = name;
  delete corrFile;
  corrFile = new QFile(name);
  // A file that cannot be created costs this interval's file output only;
  // the lines still reach the port.
  const bool opened = corrFile->open(QIODevice::WriteOnly | QIODevice::Truncate);
  checkOutput(opened);
  if (!opened) {
    delete corrFile;
    corrFile = nullptr;
  }
}

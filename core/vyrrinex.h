#ifndef VYR_RINEX_H
#define VYR_RINEX_H

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "gpsdecoder.h"
#include "vyrutils.h"

namespace vyrNtrip {
class LineSource;
}

// RINEX observation writer of one stream (version 2.11 or 3.00), one file per
// file interval. Constructed and destroyed in the main thread while the
// stream's retrieval thread is not running; everything else runs in that
// retrieval thread.
class vyrRinex {
 public:
  vyrRinex(const QByteArray& statID, const QUrl& mountPoint, const QByteArray& format, const QByteArray& latitude,
           const QByteArray& longitude, const QByteArray& nmea);
  // Writes what is still pending (nothing observed is lost), ends and closes
  // the current file; runs no script.
  ~vyrRinex();

  // The interval code of a file name ("K15", "K", "0") for the GPS
  // date-time datTim and an interval text such as "15 min", "1 hour" or
  // "1 day"; nextEpoch receives the start of the next interval.
  static QString nextEpochStr(const QDateTime& datTim, const QString& intStr, QDateTime* nextEpoch = nullptr);

  // Starts a new run of retrieval: files written so far count as earlier
  // runs' (truncated unless appending is set) instead of being continued.
  static void beginRun();

  // Keeps an own copy of the observation for the next epoch.
  void deepCopy(const t_obsInternal& obs);
  // Called for every observation handed on, with its integer GPS second:
  // writes every pending epoch that a later observation has closed.
  void dumpEpoch(long key);
  void setReconnectFlag(bool flag) { reconnected = flag; }
  // Receives the log line of a file that cannot be opened or written: the
  // first failure only, until the output works again.
  void setReporter(std::function<void(const QByteArray&)> reporter) { report = std::move(reporter); }
  // The owning thread's stop request, which ends a skeleton download soon.
  void setStopFlag(const std::atomic<bool>* flag) { stopFlag = flag; }

  // Reads the answer to a public skeleton request (the HTTP header, then
  // the skeleton) into `lines`, with the writer's markers in place of the
  // lines it writes itself: 0 when it arrived whole (up to END OF HEADER)
  // and names the marker, -1 otherwise.
  static int readSkeletonAnswer(vyrNtrip::LineSource& source, int rinexVersion, QStringList& lines);

  // Longest list of copies kept; beyond it the pending epochs are written
  // whether closed or not (an epoch line counts at most 999 satellites).
  static constexpr int maxPending = 999;
  // Most lines taken from a skeleton file or download.
  static constexpr int maxSkeletonLines = 1000;

 private:
  vyrRinex(const vyrRinex&) = delete;
  vyrRinex& operator=(const vyrRinex&) = delete;

  void writeEpochs(bool all, long key);
  void writeEpoch(const std::vector<t_obsInternal>& epoch);
  void writeHeader(const QDateTime& datTim, const QDateTime& datTimNom);
  void writeDefaultHeader(const QDateTime& datTim);
  void writeSkeletonHeader(const QDateTime& datTim);
  void closeFile();
  void endRecord();
  // How the file resolveFileName chose is opened: a file this stream wrote
  // earlier in the run goes on, at `at` (where its epochs ended, before its
  // end record) when known, else at its end.
  struct Continuation {
    bool continuing = false;
    qint64 at = -1;
  };
  // Sets fileName for the interval of datTim and takes the file in the
  // run's record.
  Continuation resolveFileName(const QDateTime& datTim);
  // Releases the file in the run's record, noting where the closed file's
  // epochs end; -1: it could not be opened and is as it was.
  void recordClosed(qint64 epochsEnd);
  void readSkeleton();
  int downloadSkeleton();
  void put(const QByteArray& line);
  void commit(bool isHeader);
  // After the file was opened, or its lines flushed: logs a failure once.
  void checkOutput(bool ok);
  void checkOutput(bool ok, const QString& reason);

  QByteArray pgmLine() const;
  QByteArray firstObsLine(const QDateTime& datTim) const;
  QByteArray sourceCommentLine() const;
  QList<QByteArray> typeLines() const;
  char lossOfLock(const t_obsInternal& obs, bool l2);

  QByteArray stationId;
  QByteArray fileName;
  std::vector<t_obsInternal> pendingObs;
  std::vector<t_obsInternal> epochObs;  // the epoch being written
  QFile outFile;
  bool fileOpen;
  QStringList headerLines;
  bool headerWritten;
  QDateTime nextCloseEpoch;
  QString scriptName;
  QUrl mountPoint;
  QString programField;
  QString userField;
  QString skeletonFileName;
  QByteArray streamFormat;
  QByteArray latitude;
  QByteArray longitude;
  QByteArray nmea;
  bool reconnected;
  QDate skeletonDate;
  int rinexVersion;
  bool reloadTable;
  bool reloadTried;
  bool closing;  // in the destructor: no skeleton download
  QByteArray identity;  // the stream and layout of this writer's files
  const std::atomic<bool>* stopFlag = nullptr;
  // The last slip count and lock time of every satellite (system * 100 +
  // number), per band; empty until the satellite was seen.
  std::array<std::optional<int>, 300> lastSlipL1;
  std::array<std::optional<int>, 300> lastSlipL2;
  std::array<std::optional<int>, 300> lastLockL1;
  std::array<std::optional<int>, 300> lastLockL2;
  std::function<void(const QByteArray&)> report;
  vyrFailureLatch outputFailed;  // the failure is logged; quiet until a write works
  QByteArray pendingText;      // lines of the epoch (or header) being formed
  qint64 fileEnd = 0;          // the size of the open file, as written
  QByteArray unwrittenHeader;  // a header a full disk refused: goes first next time
};

#endif

#ifndef VYR_RTCM3CODECODER_H
#define VYR_RTCM3CODECODER_H

#include <QByteArray>
#include <QObject>
#include <QString>

#include "clock_orbit_rtcm.h"
#include "gpsdecoder.h"
#include "vyrsettings.h"
#include "vyrutils.h"

class QFile;

// Decoder of clock and orbit correction frames (messages 4050-4057). Every
// satellite of every decoded epoch becomes one correction line, sent through
// newCorrLine to the application object (the correction port) and, when a
// correction directory is configured, written to the correction file of the
// current interval. The epochs of the GPS orbit, clock and combined frames go
// to epochList for the owner's latency statistics; the other lists stay empty.
//
// The RTCM 3 decoder owns one and feeds it every chunk of a stream while the
// stream may carry corrections. A correction file that cannot be opened or
// written is reported through newMessage, once until it works again.
class RTCM3coDecoder : public QObject, public GPSDecoder {
  Q_OBJECT

 public:
  // Correction files go to corrPath (a directory; empty: no files).
  explicit RTCM3coDecoder(const QString& staID, const QString& corrPath = QString());
  ~RTCM3coDecoder() override;

  // Consumes every complete frame the pending bytes hold; 0 when at least one
  // correction frame was decoded in this call, else -1.
  int Decode(char* buffer, int bufLen) override;

  // Writes the line to the open correction file, then emits it.
  void printLine(const QString& line, long coTime);
  // Makes the correction file that of the current interval (no-op without
  // a correction directory).
  void reopen();

  // "<corrPath>/<station>" or empty (no files); the file of the interval.
  const QString& filePrefix() const { return corrFilePrefix; }
  const QString& fileName() const { return corrFileName; }

  // One correction line: sys 'G' or 'R', the epoch's GPS week and second of
  // week, then IOD, clock, radial, along-track and cross-track (m).
  static QString correctionLine(char sys, int week, double sec, const satcorrection& sat);
  // Places a frame's epoch (GPS seconds of week, or seconds of day without
  // GPS rows) against the current GPS week and second: the week of the
  // epoch and its second of week.
  static void placeEpoch(const correctionset& co, int curWeek, double curSec, int& week, double& sec);

 signals:
  void newCorrLine(QString line, QString staID, long coTime);
  void newMessage(QByteArray msg);

 private:
  void checkOutput(bool ok);

  QFile* corrFile;
  QString stationId;
  QString corrFilePrefix;
  QString corrFileName;
  vyrRecentSetting corrInterval{vyrKeys::corrIntr};  // the file interval
  QByteArray pending;
  correctionset corrections;
  codebiasset codeBiases;
  bool recordsDirty;  // the last decode attempt may have written the records
  vyrFailureLatch outputFailed;
};

#endif

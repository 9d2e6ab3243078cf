#ifndef VYR_ZERODECODER_H
#define VYR_ZERODECODER_H

#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QObject>
#include <QString>
#include <memory>

#include "gpsdecoder.h"
#include "vyrutils.h"

// Pass-through decoder of format "ZERO": every byte of the stream goes
// unchanged into one file per station and GPS day in the RINEX directory.
// A file that cannot be opened or written is reported through newMessage,
// once until it works again.
class vyrZeroDecoder : public QObject, public GPSDecoder {
  Q_OBJECT

 public:
  // Raw files go to rnxPath (a directory; empty: the working directory).
  vyrZeroDecoder(const QString& staID, const QString& rnxPath);
  ~vyrZeroDecoder() override;
  int Decode(char* buffer, int bufLen) override;

 signals:
  void newMessage(QByteArray msg);

 private:
  void reopen();
  void checkOutput(bool ok);

  QByteArray stationId;
  QString fileBase;
  std::unique_ptr<QFile> rawFile;
  QDate fileDate;
  vyrFailureLatch outputFailed;
};

#endif

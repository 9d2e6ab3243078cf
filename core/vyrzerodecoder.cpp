/*
 * Each Decode call makes sure the current GPS day's file is open, then appends and flushes the
 * bytes, with both steps reporting through one failure latch.
 */
#include "vyrzerodecoder.h"

#include "vyrutils.h"

vyrZeroDecoder::vyrZeroDecoder(const QString& staID, const QString& rnxPath)
    : stationId(staID.toLatin1()), fileBase(directoryPrefix(rnxPath) + safeFileComponent(staID)) {}

vyrZeroDecoder::~vyrZeroDecoder() = default;

void vyrZeroDecoder::reopen() {
  const QDate date = currentDateAndTimeGPS().date();
  if (!rawFile || date != fileDate) {
    const QString name = fileBase + QLatin1Char('_') + date.toString(QStringLiteral("yyMMdd"));
    rawFile = std::make_unique<QFile>(name);
    // Appending: a restart during the day must not erase what was saved.
    checkOutput(rawFile->open(QIODevice::WriteOnly | QIODevice::Append));
    // Set even after a failed open, which is therefore not retried until the GPS date changes.
    fileDate = date;
  }
}

void vyrZeroDecoder::checkOutput(bool ok) {
  // Successes must pass through here too, since they re-arm the latch for the next failure.
  if (!outputFailed.firstFailure(ok, QFile::encodeName(rawFile->fileName()), rawFile->errorString())) return;
  emit newMessage(stationId + ": Cannot write raw file " + QFile::encodeName(rawFile->fileName()) + ": " +
                  rawFile->errorString().toLocal8Bit());
}

int vyrZeroDecoder::Decode(char* buffer, int bufLen) {
  reopen();
  if (bufLen > 0 && rawFile->isOpen()) {
    const bool written = rawFile->write(buffer, bufLen) == bufLen;
    // The flush stands first in the condition so that it runs even after a short write.
    checkOutput(flushOutput(*rawFile) && written);
  }
  return 0;
}

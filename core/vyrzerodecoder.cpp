#include "vyrzerodecoder.h"

#include <QDir>
#include <QFile>

#include "vyrutils.h"

vyrZeroDecoder::vyrZeroDecoder(const QString& staID, const QString& rnxPath)
    : fileBase(directoryPrefix(rnxPath) + safeFileComponent(staID)), rawFile(nullptr) {}

vyrZeroDecoder::~vyrZeroDecoder() { delete rawFile; }

void vyrZeroDecoder::reopen() {
  const QDate date = currentDateAndTimeGPS().date();
  if (!rawFile || date != fileDate) {
    delete rawFile;
    const QString name = fileBase + QLatin1Char('_') + date.toString(QStringLiteral("yyMMdd"));
    // Appending: a restart during the day must not erase what was saved.
    rawFile = new std::ofstream(QFile::encodeName(name).constData(), std::ios::binary | std::ios::app);
    fileDate = date;
  }
}

int vyrZeroDecoder::Decode(char* buffer, int bufLen, std::vector<std::string>& errmsg) {
  errmsg.clear();
  reopen();
  if (bufLen > 0) {
    rawFile->write(buffer, bufLen);
    rawFile->flush();
  }
  return 0;
}

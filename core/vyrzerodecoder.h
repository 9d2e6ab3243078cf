#ifndef VYR_ZERODECODER_H
#define VYR_ZERODECODER_H

#include <QDate>
#include <QString>
#include <fstream>

#include "gpsdecoder.h"

// Pass-through decoder of format "ZERO": every byte of the stream goes
// unchanged into one file per station and GPS day in the RINEX directory.
class vyrZeroDecoder : public GPSDecoder {
 public:
  // Raw files go to rnxPath (a directory; empty: the working directory).
  vyrZeroDecoder(const QString& staID, const QString& rnxPath);
  ~vyrZeroDecoder() override;
  int Decode(char* buffer, int bufLen, std::vector<std::string>& errmsg) override;

 private:
  void reopen();

  QString fileBase;
  std::ofstream* rawFile;
  QDate fileDate;
};

#endif

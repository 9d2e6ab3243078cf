#ifndef VYR_NAVWRITER_H
#define VYR_NAVWRITER_H

#include <QFile>
#include <QString>
#include <QTextStream>
#include <functional>
#include <memory>

#include "ephemeris.h"
#include "vyrsettings.h"
#include "vyrutils.h"

class vyrPortServer;

// The broadcast ephemeris output: RINEX navigation files (GPS and GLONASS
// files in version 2.11, one mixed file in 3.00), a new file at every file
// interval, and every ephemeris as a RINEX 3 record on the ephemeris port.
// It keeps the newest ephemeris of every satellite of the current file,
// which decides whether an ephemeris goes into the file. The caller
// serializes the calls.
class vyrNavWriter {
 public:
  vyrNavWriter();
  ~vyrNavWriter();

  // The port that receives every ephemeris; null for none. Not owned.
  void setPort(vyrPortServer* port) { ephPort = port; }
  // Receives the log line of a navigation file that cannot be opened or
  // written: the first failure of each file kind, until it works again.
  void setReporter(std::function<void(const QByteArray&)> reporter) { report = std::move(reporter); }

  // Takes the record; a satellite number outside the tables is dropped.
  void newGPSEph(std::unique_ptr<gpsephemeris> eph);
  void newGlonassEph(std::unique_ptr<glonassephemeris> eph);

 private:
  void printEphHeader();
  void printGPSEph(const gpsephemeris& eph, bool printFile);
  void printGlonassEph(const glonassephemeris& eph, bool printFile);
  // One record to its file (GPS or GLONASS stream) and to the port.
  void printOutput(bool printFile, bool glonass, const QString& lineV2, const QString& lineV3,
                   const QByteArray& allLines);
  QTextStream* glonassStream() { return version == 3 ? gpsStream.get() : glonassStreamV2.get(); }
  QFile* glonassFile() { return version == 3 ? gpsFile.get() : glonassFileV2.get(); }
  // Opens a file of the new interval: its stream, or null when it cannot
  // be opened; appended says whether it continues an existing file.
  std::unique_ptr<QTextStream> openFile(QFile* file, bool glonass, bool& appended);
  // After a flush: logs a failure of the file once.
  void checkOutput(QFile* file, QTextStream* stream, bool glonass);
  void reportFailure(QFile* file, bool glonass);

  QString navPath;  // the directory prefix of the files
  bool writesFiles = false;
  // The file interval may change while the program runs (the window saves
  // it); it is read again at most once a second.
  vyrRecentSetting interval{vyrKeys::ephIntr};
  QString fileNameGPS;
  int version = 0;  // 0 until the first ephemeris has read the settings
  std::unique_ptr<QFile> gpsFile;
  std::unique_ptr<QTextStream> gpsStream;
  std::unique_ptr<QFile> glonassFileV2;
  std::unique_ptr<QTextStream> glonassStreamV2;
  std::unique_ptr<gpsephemeris> gpsTable[32];
  std::unique_ptr<glonassephemeris> glonassTable[24];
  QString programField;
  QString userField;
  vyrPortServer* ephPort = nullptr;
  std::function<void(const QByteArray&)> report;
  vyrFailureLatch failed[2];  // GPS or mixed file, GLONASS file
};

#endif

#ifndef VYR_RINEXREADER_H
#define VYR_RINEXREADER_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace vyrtest {

// A reader of RINEX observation files (versions 2.x and 3.x) for tests: the
// header fields that matter for checks and, per epoch and satellite, every
// observation with its indicators, read by the files' fixed columns.

struct RinexValue {
  bool present = false;  // the field was not blank
  double value = 0.0;
  char lli = ' ';  // loss-of-lock indicator as written
  char ssi = ' ';  // signal strength indicator as written
};

struct RinexSatellite {
  QString id;                // system letter and two digits: "G05", "R12", "S20"
  QList<RinexValue> values;  // in the order of the header's types for its system
};

struct RinexEpoch {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  double second = 0.0;
  int flag = 0;
  QList<RinexSatellite> satellites;
  QStringList lines;  // the epoch's lines as read (epoch line first)

  // Seconds on a continuous scale (Julian day * 86400 + time of day), to
  // match epochs of different files.
  double time() const;
  const RinexSatellite* satellite(const QString& id) const;
};

struct RinexObsFile {
  double version = 0.0;
  char fileType = ' ';  // 'O'
  char system = ' ';    // 'G', 'R', 'M', ...
  QStringList headerLines;
  QString markerName;
  double approxPosition[3] = {0.0, 0.0, 0.0};
  RinexEpoch firstObs;  // TIME OF FIRST OBS (date and time fields only)
  // Types per system letter; a version 2 file has one list, under ' '.
  QMap<char, QStringList> obsTypes;
  QList<RinexEpoch> epochs;
  QStringList errors;  // lines that could not be read

  // Columns 1 to 60 of the first header line with this label (trimmed of
  // trailing blanks), or a null string.
  QString headerField(const QString& label) const;
  int headerCount(const QString& label) const;
  QStringList types(char system) const;
  // The observation `type` of satellite `sat` in epoch `e`, or null when the
  // file has no such type or satellite.
  const RinexValue* value(const RinexEpoch& e, const QString& sat, const QString& type) const;
};

bool readRinexObs(const QByteArray& text, RinexObsFile& out);
bool readRinexObsFile(const QString& path, RinexObsFile& out);

}  // namespace vyrtest

#endif

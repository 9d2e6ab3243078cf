#ifndef VYR_NAVREADER_H
#define VYR_NAVREADER_H

// A reader of RINEX navigation records for tests: each record as its
// satellite, epoch and every number of its lines, so that files of
// different writers can be compared value by value.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVector>

namespace vyrtest {

struct NavRecord {
  char system = 'G';  // 'G' or 'R'
  int satellite = 0;
  QDateTime epoch;         // as written (UTC spec, never converted)
  QVector<double> values;  // every number after the epoch, in file order
};

// Reads a RINEX 2.11 GPS ('N') or GLONASS ('G') file, or a 3.0x file;
// defaultSystem is the system of a version 2 file.
QList<NavRecord> readNavFile(const QByteArray& text, char defaultSystem);

}  // namespace vyrtest

#endif

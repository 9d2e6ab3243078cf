#ifndef VYR_CORRPORT_H
#define VYR_CORRPORT_H

#include <QByteArray>
#include <QMultiMap>
#include <QString>

#include "vyrport.h"
#include "vyrsettings.h"

// The correction port: correction lines of every stream, buffered by their
// GPS second and sent once the wait time has passed, so that a client gets
// whole epochs in time order (the wait: corrTime seconds, at least one). A
// line for an epoch already sent is dropped.
class vyrCorrPort {
 public:
  // The port's server: its owner opens it.
  vyrPortServer* portServer() { return &server; }

  // Takes one line; returns the log text of a dropped late line, else empty.
  QByteArray newCorrLine(const QString& line, const QString& staID, long coTime);
  // Sends every buffered line now, as a release would (the end of a run:
  // no later line will come to release them).
  void releaseAll();

 private:
  void dumpCorrs(long from, long to);

  vyrPortServer server;
  long lastDumpSecond = 0;
  // The wait time may change while the program runs (the window saves it);
  // it is read again at most once a second, not for every line.
  vyrRecentSetting waitTime{vyrKeys::corrTime};
  QMultiMap<long, QString> buffer;
};

#endif

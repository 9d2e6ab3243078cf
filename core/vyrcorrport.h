#ifndef VYR_CORRPORT_H
#define VYR_CORRPORT_H

#include <QByteArray>
#include <QMultiMap>
#include <QString>

#include "vyrport.h"

// The correction port: correction lines of every stream, buffered by their
// GPS second and sent once the wait time has passed, so that a client gets
// whole epochs in time order. A line for an epoch already sent is dropped.
class vyrCorrPort {
 public:
  // False when the port cannot be bound.
  bool listen(int port) { return server.listen(port); }
  void setWaitSeconds(int seconds) { waitSeconds = seconds < 1 ? 1 : seconds; }
  // The port's server, for its signals.
  vyrPortServer* portServer() { return &server; }

  // Takes one line; returns the log text of a dropped late line, else empty.
  QByteArray newCorrLine(const QString& line, const QString& staID, long coTime);

 private:
  void dumpCorrs(long from, long to);

  vyrPortServer server;
  long lastDumpSecond = 0;
  int waitSeconds = 1;
  QMultiMap<long, QString> buffer;
};

#endif

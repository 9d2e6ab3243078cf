#ifndef VYR_SIM_SIMOPTIONS_H
#define VYR_SIM_SIMOPTIONS_H

// The command line of vyr-sim.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "simgeo.h"

namespace vyrsim {

// A station told to misbehave during part of the run.
struct Misbehaviour {
  enum Mode { Silent, Close, Garbage, Delay };
  QString mount;
  Mode mode = Silent;
  int delaySeconds = 5;  // Delay: how late the data goes out
  int after = 0;         // simulated seconds from the start
  int length = -1;       // simulated seconds; -1 to the end
  bool activeAt(int secondsSinceStart) const {
    return secondsSinceStart >= after && (length < 0 || secondsSinceStart < after + length);
  }
};

struct SimOptions {
  int port = 2101;  // 0: any free port
  int stations = 3;
  int duration = 600;  // simulated seconds
  QString user, password;
  bool hasStart = false;
  GpsSeconds start = 0;  // GPS time of the first epoch
  double speed = 1.0;    // simulated seconds per second
  uint64_t seed = 1;
  std::vector<Misbehaviour> misbehaviours;
  QString replayFile;  // every station replays this RTCM 3 recording
  QString servedFile;  // replay: what each epoch reached, one line per epoch
  bool help = false;
};

// Fills `options` from the arguments (without the program name); false with
// a message on an unusable command line.
bool parseOptions(const QStringList& args, SimOptions& options, QString& error);
bool parseMisbehaviour(const QString& text, Misbehaviour& m, QString& error);
// "YYYY-MM-DD HH:MM:SS" read as GPS time.
bool parseGpsTime(const QString& text, GpsSeconds& t);
QString formatGpsTime(GpsSeconds t);
QString usageText();

}  // namespace vyrsim

#endif

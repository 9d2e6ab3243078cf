#ifndef VYR_CLOCK_ORBIT_RTCM_H
#define VYR_CLOCK_ORBIT_RTCM_H

// Clock and orbit corrections to the GPS and GLONASS broadcast ephemeris as
// RTCM 3 frames (provisional messages 4050-4057), decoded into and encoded
// from two plain records that the caller owns.
//
// Plain functions: nothing is allocated, nothing is global, every result is an
// integer. Bytes from the network are hostile: nothing is read beyond the
// payload of a frame whose CRC matched, and no count of a frame may index past
// the fixed tables of the records.

#include <cstddef>

enum {
  CLOCKORBIT_MAXGPS = 32,       // GPS entries 0..31
  CLOCKORBIT_MAXGLONASS = 24,   // GLONASS entries 32..55
  CLOCKORBIT_GLONASSBASE = 32,  // entry of the first GLONASS row
  CLOCKORBIT_MAXSATS = 56,
  CLOCKORBIT_MAXBIASES = 10,     // bias pairs per satellite
  CLOCKORBIT_MAXEPOCHLOG = 100,  // entries of correctionset::epochLog
  CLOCKORBIT_MAXFRAME = 1029     // preamble + length (3) + 1023 payload + CRC (3)
};

// Message numbers; COTYPE_AUTO asks the encoders for every message the record
// supports.
enum {
  COTYPE_AUTO = 0,
  COTYPE_GPSORBIT = 4050,
  COTYPE_GPSCLOCK = 4051,
  COTYPE_GPSBIAS = 4052,
  COTYPE_GLONASSORBIT = 4053,
  COTYPE_GLONASSCLOCK = 4054,
  COTYPE_GLONASSBIAS = 4055,
  COTYPE_GPSCOMBINED = 4056,
  COTYPE_GLONASSCOMBINED = 4057
};

// Results of GetClockOrbitBias. All are 1 or below, so none can be mistaken
// for a message number.
enum {
  CLOCKORBIT_OK = 0,            // decoded; last message of its epoch
  CLOCKORBIT_MOREFOLLOW = 1,    // decoded; more messages of the epoch follow
  CLOCKORBIT_UNKNOWNTYPE = -1,  // sound frame, message number outside 4050..4057
  CLOCKORBIT_NOFRAME = -2,      // no preamble, or reserved bits set
  CLOCKORBIT_CRCMISMATCH = -3,
  CLOCKORBIT_MALFORMED = -4,      // CRC matched, but the content runs past the
                                  // payload or an epoch time is out of range
  CLOCKORBIT_NOCOMBINEDSET = -5,  // 4056 without a correctionset
  CLOCKORBIT_NOCORRSET = -10,     // 4050, 4051, 4053, 4054, 4057 without a correctionset
  CLOCKORBIT_NOBIASSET = -11,     // 4052, 4055 without a codebiasset
  CLOCKORBIT_EPOCHMISMATCH = -20,
  CLOCKORBIT_DATAMISMATCH = -21,  // count or satellite differs, data already
                                  // supplied, or a count beyond the tables
  CLOCKORBIT_SHORTBUFFER = -30,   // fewer than 7 bytes
  CLOCKORBIT_INCOMPLETE = -32     // fewer bytes than the frame announces
};

// One satellite's clock and orbit corrections.
struct satcorrection {
  int satId;      // GPS PRN or GLONASS slot
  int iod;        // issue of data of the broadcast ephemeris referred to
  double radial;  // m
  double alongTrack;
  double crossTrack;
  double radialRate;  // m/s
  double alongTrackRate;
  double crossTrackRate;
  double radialAccel;  // m/s^2
  double alongTrackAccel;
  double crossTrackAccel;
  double clock;       // m
  double clockRate;   // m/s
  double clockAccel;  // m/s^2
};

// One epoch's clock and orbit corrections. Entries 0..31 hold the GPS rows,
// 32..55 the GLONASS rows, in message order.
struct correctionset {
  int gpsEpoch;      // seconds of GPS week
  int glonassEpoch;  // seconds of day
  int gpsCount;
  int glonassCount;
  int clockSupplied;
  int orbitSupplied;
  int epochLog[CLOCKORBIT_MAXEPOCHLOG];  // epochs of the GPS orbit, clock and combined messages
  int epochLogSize;
  int orbitFlag1;  // the two flag bits of the orbit row decoded last
  int orbitFlag2;
  satcorrection sats[CLOCKORBIT_MAXSATS];
};

struct codebias {
  int type;     // 5-bit code identifier, passed on uninterpreted
  float value;  // m
};

struct satcodebias {
  int satId;
  int biasCount;
  codebias biases[CLOCKORBIT_MAXBIASES];
};

struct codebiasset {
  int gpsEpoch;
  int glonassEpoch;
  int gpsCount;
  int glonassCount;
  satcodebias sats[CLOCKORBIT_MAXSATS];
};

// Decodes the one frame that starts at buffer[0] into the records (either may
// be null when the caller does not want that kind). Messages of one epoch may
// be gathered into the same records; a message that contradicts what they
// hold is refused. On CLOCKORBIT_OK and CLOCKORBIT_MOREFOLLOW *bytesused (if
// given) receives the size of the whole frame; on any other result it is left
// alone and the caller decides how far to advance.
int GetClockOrbitBias(correctionset* co, codebiasset* bias, const char* buffer, size_t size, int* bytesused);

// Writes the selected clock and orbit messages (type COTYPE_AUTO, or one
// message number) as complete frames back to back. moreMessages non-zero:
// messages of the same epoch will follow this call. Returns the bytes written;
// 0 when nothing was selected, the output is too small, or a count of the
// record does not fit its field or the tables.
size_t MakeClockOrbit(const correctionset* co, int type, int moreMessages, char* buffer, size_t size);

// The same for the code biases (type COTYPE_AUTO, COTYPE_GPSBIAS or
// COTYPE_GLONASSBIAS).
size_t MakeBias(const codebiasset* bias, int type, int moreMessages, char* buffer, size_t size);

#endif

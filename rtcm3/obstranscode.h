#ifndef VYR_OBSTRANSCODE_H
#define VYR_OBSTRANSCODE_H

// The observation side of the RTCM 3 byte stream: frame search (preamble
// 0xD3, 10-bit length, CRC-24Q), observation messages 1001-1004 and
// 1009-1012 gathered into epochs, station coordinates (1005, 1006), antenna
// descriptors (1007, 1008, 1033) and broadcast ephemeris (1019, 1020).
//
// Plain functions over a plain record owned by the caller: nothing is
// allocated, nothing is global, every result is an integer. Bytes from the
// network are hostile: every field that a message announces is checked
// against the frame before anything of the message is taken.

#include "ephemeris.h"

enum {
  RTCM3_BUFFERSIZE = 2048,    // frame buffer; a frame is at most 1029 bytes
  RTCM3_MAXFRAME = 1029,      // preamble + length (3) + 1023 payload + CRC (3)
  RTCM3_MAXSATS = 128,        // satellite rows per epoch: 64 GPS/SBAS ids + 64 GLONASS slots
  RTCM3_SLOTS = 12,           // value slots per satellite row
  RTCM3_MAXTYPES = 8,         // observation types of HandleHeader's table
  RTCM3_DESCRIPTORSIZE = 256  // antenna descriptor: at most 255 characters and a zero
};

// Result of RTCM3Parser for a frame with a correct CRC whose content does
// not fit its own length fields (or holds out-of-range times); the message
// is skipped and counted in parserstate::malformedCount.
enum { RTCM3_MALFORMED = -2 };
// Result for frames numbered 1 or 2, which are no messages of the standard
// and would otherwise read as completed epochs.
enum { RTCM3_UNKNOWN = -3 };

// Value slots of an epoch row and their presence bits (bit i = slot i).
enum {
  RTCM3_C1 = 0,   // L1 C/A pseudorange, m
  RTCM3_C2 = 1,   // L2 C/A pseudorange, m
  RTCM3_P1 = 2,   // L1 P pseudorange, m
  RTCM3_P2 = 3,   // L2 P pseudorange, m
  RTCM3_L1C = 4,  // L1 phase of the C/A code, cycles
  RTCM3_L1P = 5,  // L1 phase of the P code, cycles
  RTCM3_L2C = 6,  // L2 phase of the C/A code, cycles
  RTCM3_L2P = 7,  // L2 phase of the P code, cycles
  RTCM3_S1C = 8,  // L1 C/A carrier-to-noise ratio, dB-Hz
  RTCM3_S1P = 9,
  RTCM3_S2C = 10,  // L2 C/A carrier-to-noise ratio, dB-Hz
  RTCM3_S2P = 11
};

#define RTCM3_FLAG(slot) (1 << (slot))

// One epoch of observations of one stream. Only rows 0 .. numSats-1 are
// meaningful.
struct epochdata {
  int week;         // full GPS week; 0 marks an empty record
  int numSats;      // rows in use, 0 .. RTCM3_MAXSATS
  double msOfWeek;  // epoch time, milliseconds of the GPS week
  // Number of satellites of this epoch whose pseudorange ambiguity was
  // applied; 0 means the values are known only modulo the ambiguity.
  int ambiguityCount;
  double values[RTCM3_MAXSATS][RTCM3_SLOTS];
  int valueFlags[RTCM3_MAXSATS];  // presence bits per row
  char satSys[RTCM3_MAXSATS];     // 'G' GPS, 'R' GLONASS, 'S' SBAS
  int satNums[RTCM3_MAXSATS];     // GPS PRN 1-39, SBAS PRN 120-143, GLONASS slot 1-24
  int snrL1[RTCM3_MAXSATS];       // signal-strength class 1-9, 0 = none
  int snrL2[RTCM3_MAXSATS];
  // The satellite's own lock-time indicator (the 7-bit field of its block,
  // 0-127) as its latest message of this epoch gave it; -1 = not received.
  int lockL1[RTCM3_MAXSATS];
  int lockL2[RTCM3_MAXSATS];
  int freqChannel[RTCM3_MAXSATS];  // GLONASS channel number (-7 ..), 0 otherwise
  // Row + 1 of a satellite: index 0-63 the 6-bit id of the GPS messages
  // (GPS and SBAS), 64-127 the GLONASS slot; 0 = no row yet.
  unsigned char rowOf[128];
};

struct parserstate {
  // Frame reader.
  unsigned char frameBuffer[RTCM3_BUFFERSIZE];
  int bufferFill;       // bytes held in frameBuffer
  int bytesNeeded;      // fill the next scan needs before it can deliver a frame
  int deliveredLength;  // length of the frame the last scan delivered, 0 = none
  int payloadLength;    // L of the frame last examined / delivered
  int messageType;      // message number of the frame last delivered

  // Counters for the stream's health (never reset by the parser).
  unsigned long framesDelivered;  // frames with a correct CRC
  unsigned long crcFailures;      // candidate frames rejected by their CRC
  unsigned long malformedCount;   // CRC-valid frames whose content did not fit

  // Stream time: seeded by the owner, advanced by every observation message.
  int gpsWeek;
  int gpsSecond;

  epochdata openEpoch;  // being gathered
  epochdata lastEpoch;  // completed last; valid right after a result of 1 or 2

  // Station position of 1005/1006, raw integers in units of 0.0001 m.
  double antX;
  double antY;
  double antZ;
  double antHeight;  // 1006 only
  // Antenna descriptor of the last 1007/1008/1033, zero-terminated, raw bytes.
  char antDescriptor[RTCM3_DESCRIPTORSIZE];

  gpsephemeris gpsEph;          // last 1019
  glonassephemeris glonassEph;  // last 1020

  // Observation-type table of HandleHeader.
  int typeCount;
  int typeFlag[RTCM3_MAXTYPES];
  int typeSlot[RTCM3_MAXTYPES];
  int altFlag[RTCM3_MAXTYPES];
  int altSlot[RTCM3_MAXTYPES];
  int headerDone;
};

// Appends up to len bytes to the frame buffer and returns how many it took
// (less than len when the buffer is full: call RTCM3Parser until it returns
// 0, then append the rest). Negative or null input takes nothing.
int RTCM3AddBytes(parserstate* state, const unsigned char* data, int len);

// True when the buffer holds enough bytes for the next scan to deliver
// a frame, so that RTCM3Parser is worth calling.
inline bool RTCM3ScanDue(const parserstate* state) { return state->bufferFill >= state->bytesNeeded; }

// The frame reader alone: one scan of the buffer. 1 when a frame with a
// correct CRC now starts at offset 0 (payload at offset 3, length in
// payloadLength, total in deliveredLength), else 0. RTCM3Parser calls it.
int RTCM3GetMessage(parserstate* state);

// Takes the next frame with a correct CRC from the buffer and decodes it.
// Results:
//   0                no complete frame (also message number 0, and observation
//                    messages while the stream time is unknown);
//   1 or 2           an epoch is complete in lastEpoch: 1 when pseudorange
//                    ambiguities were applied to it, 2 when its values are
//                    known only modulo the ambiguity;
//   RTCM3_MALFORMED  the frame's content does not fit its lengths; skipped;
//   RTCM3_UNKNOWN    a frame numbered 1 or 2; not decoded;
//   otherwise        the message number of the frame just decoded (1005,
//                    1006, 1007, 1008, 1033, 1019, 1020, an observation
//                    message of a still open epoch, or a message not decoded).
// messageType holds the frame's message number for every non-zero result.
// A result of 0 while deliveredLength is not 0 means that a frame was taken
// but yields nothing: further frames may follow in the buffer, so call again.
int RTCM3Parser(parserstate* state);

// Fills the observation-type table (C1 C2 P1 P2 L1 L2 S1 S2).
void HandleHeader(parserstate* state);

#endif

/*
 * Turns raw RTCM 3 bytes into observation epochs, station data and ephemerides, all held in a
 * parserstate that the caller owns. RTCM3AddBytes fills its buffer; RTCM3Parser then takes one
 * frame per call, reads the message number and hands the payload to the matching decoder.
 * Observation rows gather in openEpoch and move to lastEpoch when the epoch ends, reported as 1 or
 * 2 instead of the message number. gpsWeek and gpsSecond are the shared stream time: observations
 * and GPS ephemerides take their week from it, and observation messages return 0 while it is
 * unset. A delivered frame stays at the front of the buffer until the next scan drops it.
 */
#include "obstranscode.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "bits.h"
#include "crc24q.h"
#include "timeconv.h"

namespace {

// ---------------------------------------------------------------- frames

// One scan for a frame with a correct CRC; afterwards the frame, if any,
// starts at offset 0 of the buffer.
int GetMessage(parserstate* st) {
  // A fill outside the buffer counts as empty, so the scan below cannot index past the array.
  if (st->bufferFill < 0 || st->bufferFill > RTCM3_BUFFERSIZE) st->bufferFill = 0;
  unsigned char* const buf = st->frameBuffer;
  const int fill = st->bufferFill;
  // The frame delivered last still lies at the front; starting behind it is what finally discards
  // it.
  int pos = st->deliveredLength;
  if (pos < 0 || pos > fill) pos = 0;
  st->bytesNeeded = 0;
  st->deliveredLength = 0;

  bool found = false;
  // Three bytes, the preamble and the length, must be present before the payload length can be
  // read.
  while (fill - pos >= 3) {
    if (buf[pos] != 0xD3) {
      const void* next = std::memchr(buf + pos + 1, 0xD3, static_cast<size_t>(fill - pos - 1));
      // Without another preamble everything buffered is noise: pos becomes fill and the buffer
      // ends up empty.
      pos = next ? static_cast<int>(static_cast<const unsigned char*>(next) - buf) : fill;
      continue;
    }
    // The length is ten bits and the reserved bits are masked off: bytes 0x01 0x2C give 256 + 44 =
    // 300, a frame of 306 bytes.
    const int len = ((buf[pos + 1] & 0x03) << 8) | buf[pos + 2];
    st->payloadLength = len;
    if (fill - pos < len + 6) {
      // Counts from the preamble, which the move below brings to offset 0, so it compares directly
      // with bufferFill.
      st->bytesNeeded = len + 6;
      break;
    }
    if (RTCM3CrcMatches(buf + pos, static_cast<size_t>(len))) {
      st->deliveredLength = len + 6;
      found = true;
      break;
    }
    ++st->crcFailures;
    ++pos;  // a false preamble or a damaged frame: search on inside it
  }
  // Fewer than three bytes remain, so the next useful amount is one header.
  if (!found && st->bytesNeeded == 0) st->bytesNeeded = 3;

  if (pos > 0) {
    // Source and target may overlap, which memmove allows and memcpy does not.
    std::memmove(buf, buf + pos, static_cast<size_t>(fill - pos));
    st->bufferFill = fill - pos;
  }
  return found ? 1 : 0;
}

// ---------------------------------------------------------------- epochs

const double lightSpeed = 299792458.0;
// Wavelengths in metres, about 0.1903 for L1 and 0.2442 for L2; dividing by them turns metres into
// cycles.
const double gpsLambda1 = lightSpeed / 1575.42e6;
const double gpsLambda2 = lightSpeed / 1227.6e6;
// Metres per count of the ambiguity field: the distance light travels in one millisecond for GPS
// and in two for GLONASS.
const double gpsAmbiguity = 299792.458;
const double glonassAmbiguity = 599584.916;
const int noPhase = -524288;  // 20-bit "phase - pseudorange" invalid
const int noL2Code = -8192;   // 14-bit "L2 - L1 pseudorange" invalid

// Week 0 is the mark of "no epoch open" that beginObservationMessage tests. The row arrays may
// keep old data because rowFor resets a row when it assigns it.
void clearEpoch(epochdata* e) {
  e->week = 0;
  e->numSats = 0;
  e->msOfWeek = 0.0;
  e->ambiguityCount = 0;
  std::memset(e->rowOf, 0, sizeof(e->rowOf));
}

// Copies the header and the rows in use only.
void copyEpoch(epochdata* dst, const epochdata* src) {
  // Rows of dst from n on keep what an earlier epoch left there, so readers must stop at numSats.
  const int n = src->numSats;
  dst->week = src->week;
  dst->numSats = n;
  dst->msOfWeek = src->msOfWeek;
  dst->ambiguityCount = src->ambiguityCount;
  std::memcpy(dst->values, src->values, sizeof(src->values[0]) * static_cast<size_t>(n));
  std::memcpy(dst->valueFlags, src->valueFlags, sizeof(int) * static_cast<size_t>(n));
  std::memcpy(dst->satSys, src->satSys, static_cast<size_t>(n));
  std::memcpy(dst->satNums, src->satNums, sizeof(int) * static_cast<size_t>(n));
  std::memcpy(dst->snrL1, src->snrL1, sizeof(int) * static_cast<size_t>(n));
  std::memcpy(dst->snrL2, src->snrL2, sizeof(int) * static_cast<size_t>(n));
  std::memcpy(dst->lockL1, src->lockL1, sizeof(int) * static_cast<size_t>(n));
  std::memcpy(dst->lockL2, src->lockL2, sizeof(int) * static_cast<size_t>(n));
  std::memcpy(dst->freqChannel, src->freqChannel, sizeof(int) * static_cast<size_t>(n));
  // Copied whole, as it is indexed by satellite key and not by row.
  std::memcpy(dst->rowOf, src->rowOf, sizeof(src->rowOf));
}

// The row of a satellite (key 0-63: id of the GPS messages, 64-127: GLONASS
// slot), appended when it has none yet; -1 when the epoch is full.
int rowFor(epochdata* e, int key, char sys, int satNum) {
  if (key < 0 || key >= 128) return -1;
  // The table stores row + 1 so that 0 can mean "no row": the first satellite gets row 0, stored
  // as 1. A satellite that comes again in the same epoch shares its row, so several messages can
  // fill it.
  if (e->rowOf[key]) return e->rowOf[key] - 1;
  if (e->numSats >= RTCM3_MAXSATS) return -1;
  const int row = e->numSats++;
  e->rowOf[key] = static_cast<unsigned char>(row + 1);
  for (double& v : e->values[row]) v = 0.0;
  e->valueFlags[row] = 0;
  e->satSys[row] = sys;
  e->satNums[row] = satNum;
  e->snrL1[row] = 0;
  e->snrL2[row] = 0;
  // -1 means no lock indicator was received; 0 is a value the field can carry.
  e->lockL1[row] = -1;
  e->lockL2[row] = -1;
  e->freqChannel[row] = 0;
  return row;
}

// Classes are 4 dB-Hz wide, limited to 1..9: field 100 (25 dB-Hz) gives 6, field 8 gives 0 and is
// raised to 1, field 180 (45 dB-Hz) gives 11 and is lowered to 9. Callers pass non-zero fields
// only, so class 0 in a row still means no value.
int snrClass(unsigned int cnrField) {
  const int c = static_cast<int>(cnrField / 16);
  return c < 1 ? 1 : (c > 9 ? 9 : c);
}

// A new observation message of the given epoch: completes the open epoch
// when the time differs. Returns true when it did.
bool beginObservationMessage(parserstate* st, int week, double msOfWeek) {
  bool completed = false;
  epochdata* open = &st->openEpoch;
  // Exact comparison of doubles works here because both times are whole milliseconds.
  if (open->week != 0 && (open->msOfWeek != msOfWeek || open->week != week)) {
    // The old epoch must be saved and cleared before the new time is set, or rows of two epochs
    // would mix.
    copyEpoch(&st->lastEpoch, open);
    clearEpoch(open);
    completed = true;
  }
  open->week = week;
  open->msOfWeek = msOfWeek;
  return completed;
}

// A clear synchronous flag says that no more messages of this epoch follow, so the epoch closes at
// once. If the message has already closed an older epoch, its own stays open, because lastEpoch
// holds one epoch and a call reports one result. It is then delivered by a later observation
// message.
int endObservationMessage(parserstate* st, int type, bool synchronous, bool completed) {
  if (!synchronous && !completed) {
    copyEpoch(&st->lastEpoch, &st->openEpoch);
    clearEpoch(&st->openEpoch);
    completed = true;
  }
  // 1 when at least one block had a non-zero ambiguity field, 2 when none had; the plain message
  // number means the epoch is still open.
  if (completed) return st->lastEpoch.ambiguityCount > 0 ? 1 : 2;
  return type;
}

// The L1 and L2 part of one satellite block, common to GPS and GLONASS.
struct BlockFields {
  unsigned int l1Code;  // 0 C/A, 1 P
  double pseudorange;   // m, modulo the ambiguity
  long long phaseDiff;  // 0.0005 m
  int lock1;
  unsigned int amb;   // ambiguity field, 0 when the message has none
  unsigned int cnr1;  // 0.25 dB-Hz, 0 = none
  // Set from the message type, so it is the same for all satellites of a message.
  bool hasL2;
  unsigned int l2Code;    // 0 C/A, 1-3 P
  long long l2CodeDiff;   // 0.02 m
  long long l2PhaseDiff;  // 0.0005 m
  int lock2;
  unsigned int cnr2;
};

// The L2 part of a satellite block, the same in GPS and GLONASS messages.
template <typename Bits>
void readL2Fields(Bits& br, BlockFields& f, bool withL2, bool withCnr2) {
  // The defaults are the invalid marks, so a block without L2 never looks like one with a zero
  // difference.
  f.hasL2 = withL2;
  f.l2Code = 0;
  f.l2CodeDiff = noL2Code;
  f.l2PhaseDiff = noPhase;
  f.lock2 = 0;
  f.cnr2 = 0;
  if (withL2) {
    // These fields take 43 bits, or 51 with the signal strength, which is the step from 58 to 101
    // and from 74 to 125 in the GPS block sizes.
    f.l2Code = static_cast<unsigned int>(br.u(2));
    f.l2CodeDiff = br.s(14);
    f.l2PhaseDiff = br.s(20);
    f.lock2 = static_cast<int>(br.u(7));
    // Reading this field where the message lacks it would shift all satellites that follow.
    f.cnr2 = withCnr2 ? static_cast<unsigned int>(br.u(8)) : 0u;
  }
}

// Rebuilds full observations from one block. The other ranges and phases are sent as differences
// to the L1 pseudorange, so that value plus the ambiguity is the base of them all. With GPS
// ambiguity 70 and pseudorange 100000.00 m the base is 70 * 299792.458 + 100000 = 21085472.06 m.
void storeBlock(epochdata* e, int row, const BlockFields& f, double ambUnit, double lambda1, double lambda2) {
  double* v = e->values[row];
  int& flags = e->valueFlags[row];
  // C/A and P values go to separate columns, so neither overwrites the other in a shared row.
  const int code = f.l1Code ? RTCM3_P1 : RTCM3_C1;
  const int phase = f.l1Code ? RTCM3_L1P : RTCM3_L1C;
  const int cnr = f.l1Code ? RTCM3_S1P : RTCM3_S1C;
  const double a = f.amb ? f.amb * ambUnit : 0.0;
  // Counts blocks, and decides between results 1 and 2 when the epoch closes.
  if (f.amb) ++e->ambiguityCount;

  // The pseudorange stands on its own: a phase marked invalid does not
  // take it along.
  v[code] = f.pseudorange + a;
  flags |= RTCM3_FLAG(code);
  if (f.phaseDiff != noPhase) {
    // The sum is in metres, the result in cycles: a difference of 2000 adds 1 m before the
    // division.
    v[phase] = (f.pseudorange + a + f.phaseDiff * 0.0005) / lambda1;
    flags |= RTCM3_FLAG(phase);
  }
  e->lockL1[row] = f.lock1;
  if (f.cnr1) {
    v[cnr] = f.cnr1 * 0.25;
    flags |= RTCM3_FLAG(cnr);
    e->snrL1[row] = snrClass(f.cnr1);
  }
  // Leaves lockL2 untouched, so an L1-only message does not erase what another message stored for
  // this satellite.
  if (!f.hasL2) return;

  const int code2 = f.l2Code ? RTCM3_P2 : RTCM3_C2;
  const int phase2 = f.l2Code ? RTCM3_L2P : RTCM3_L2C;
  const int cnr2 = f.l2Code ? RTCM3_S2P : RTCM3_S2C;
  if (f.l2CodeDiff != noL2Code) {
    // A difference of -100 puts the L2 pseudorange 2.00 m below the L1 one.
    v[code2] = f.pseudorange + f.l2CodeDiff * 0.02 + a;
    flags |= RTCM3_FLAG(code2);
  }
  if (f.l2PhaseDiff != noPhase) {
    v[phase2] = (f.pseudorange + f.l2PhaseDiff * 0.0005 + a) / lambda2;
    flags |= RTCM3_FLAG(phase2);
  }
  e->lockL2[row] = f.lock2;
  if (f.cnr2) {
    v[cnr2] = f.cnr2 * 0.25;
    flags |= RTCM3_FLAG(cnr2);
    e->snrL2[row] = snrClass(f.cnr2);
  }
}

// GPS (with SBAS rows) 1001-1004.
int decodeGps(parserstate* st, RTCM3BitReader& br, int type, int payloadBits) {
  // Bits per satellite for 1001 to 1004, indexed by type - 1001.
  static const int blockBits[4] = {58, 74, 101, 125};
  const bool withAmb = type == 1002 || type == 1004;
  const bool withL2 = type >= 1003;
  const bool withCnr2 = type == 1004;

  br.skip(12);  // reference station ID
  const unsigned int tow = static_cast<unsigned int>(br.u(30));
  const bool synchronous = br.u(1) != 0;
  const int count = static_cast<int>(br.u(5));
  br.skip(4);  // smoothing
  // The header takes 64 bits, so 1004 with 10 satellites needs 64 + 1250 = 1314. The test comes
  // before any change to the epoch or stream time; a header cut short reads as zeros and fails
  // here too.
  if (64 + count * blockBits[type - 1001] > payloadBits || tow >= 604800000u) {
    ++st->malformedCount;
    return RTCM3_MALFORMED;
  }
  if (st->gpsWeek <= 0) return 0;  // no stream time yet to put the epoch in

  // The epoch's week is the one of the three around the stream's time that
  // puts it nearest to that time.
  const int second = static_cast<int>(tow / 1000);
  int week = st->gpsWeek;
  // With the stream at second 604799 and an epoch at second 0 the difference is -604799, so the
  // epoch belongs to the next week.
  if (second - st->gpsSecond < -302400)
    ++week;
  else if (second - st->gpsSecond > 302400)
    --week;
  if (week <= 0) return 0;
  // Moves the stream time on, so the next message is placed relative to this epoch.
  st->gpsWeek = week;
  st->gpsSecond = second;

  const bool completed = beginObservationMessage(st, week, static_cast<double>(tow));
  epochdata* e = &st->openEpoch;
  for (int i = 0; i < count; ++i) {
    BlockFields f;
    const int id = static_cast<int>(br.u(6));
    f.l1Code = static_cast<unsigned int>(br.u(1));
    f.pseudorange = static_cast<double>(br.u(24)) * 0.02;
    f.phaseDiff = br.s(20);
    f.lock1 = static_cast<int>(br.u(7));
    f.amb = withAmb ? static_cast<unsigned int>(br.u(8)) : 0u;
    f.cnr1 = withAmb ? static_cast<unsigned int>(br.u(8)) : 0u;
    readL2Fields(br, f, withL2, withCnr2);
    // Skipped only after all its fields are read, so the reader stands at the start of the next
    // block.
    if (id == 0) continue;  // not a satellite
    const char sys = id >= 40 ? 'S' : 'G';
    // Ids from 40 are SBAS satellites numbered from 120, so id 40 becomes 120; the row key remains
    // the id as sent.
    const int row = rowFor(e, id, sys, id >= 40 ? id + 80 : id);
    // The epoch is full: this satellite is dropped and the rest of the message still read.
    if (row < 0) continue;
    storeBlock(e, row, f, gpsAmbiguity, gpsLambda1, gpsLambda2);
  }
  return endObservationMessage(st, type, synchronous, completed);
}

// GLONASS 1009-1012.
int decodeGlonass(parserstate* st, RTCM3BitReader& br, int type, int payloadBits) {
  static const int blockBits[4] = {64, 79, 107, 130};
  const bool withAmb = type == 1010 || type == 1012;
  const bool withL2 = type >= 1011;
  const bool withCnr2 = type == 1012;

  br.skip(12);  // reference station ID
  const unsigned int tod = static_cast<unsigned int>(br.u(27));
  const bool synchronous = br.u(1) != 0;
  const int count = static_cast<int>(br.u(5));
  br.skip(4);  // smoothing
  // The header is 61 bits here, as the time of day takes 27 bits where GPS has 30.
  if (61 + count * blockBits[type - 1009] > payloadBits || tod >= 86400000u) {
    ++st->malformedCount;
    return RTCM3_MALFORMED;
  }
  if (st->gpsWeek <= 0) return 0;

  int week = st->gpsWeek;
  int second = st->gpsSecond;
  // Works on local copies, so a message refused by the week test below leaves the stream time
  // alone.
  updatetime(&week, &second, static_cast<int>(tod), 0);
  if (week <= 0) return 0;
  st->gpsWeek = week;
  st->gpsSecond = second;
  // Keep the milliseconds: sub-second GLONASS epochs must meet the GPS
  // epochs of the same instant, not the whole second before them.
  const double ms = second * 1000.0 + static_cast<double>(tod % 1000u);

  const bool completed = beginObservationMessage(st, week, ms);
  epochdata* e = &st->openEpoch;
  for (int i = 0; i < count; ++i) {
    BlockFields f;
    const int slot = static_cast<int>(br.u(6));
    f.l1Code = static_cast<unsigned int>(br.u(1));
    // The field is offset by 7: 0 means channel -7 and 8 means channel 1.
    const int channel = static_cast<int>(br.u(5)) - 7;
    f.pseudorange = static_cast<double>(br.u(25)) * 0.02;
    f.phaseDiff = br.s(20);
    f.lock1 = static_cast<int>(br.u(7));
    f.amb = withAmb ? static_cast<unsigned int>(br.u(7)) : 0u;
    f.cnr1 = withAmb ? static_cast<unsigned int>(br.u(8)) : 0u;
    readL2Fields(br, f, withL2, withCnr2);
    if (slot < 1 || slot > 24) continue;
    // The offset keeps slot 5 (key 69) apart from GPS satellite 5 (key 5) in the same epoch.
    const int row = rowFor(e, 64 + slot, 'R', slot);
    if (row < 0) continue;
    e->freqChannel[row] = channel;
    // GLONASS satellites send on their own frequencies, so wavelengths follow the channel: channel
    // 1 gives 1602.5625 MHz on L1 and 1246.4375 MHz on L2.
    const double lambda1 = lightSpeed / (1602e6 + channel * 562500.0);
    const double lambda2 = lightSpeed / (1246e6 + channel * 437500.0);
    storeBlock(e, row, f, glonassAmbiguity, lambda1, lambda2);
  }
  return endObservationMessage(st, type, synchronous, completed);
}

// ---------------------------------------------------------------- station

int decodeStation(parserstate* st, RTCM3BitReader& br, int type, int payloadBits) {
  // The lengths include the 12-bit message number that RTCM3Parser has already read: 12 + 22 + 38
  // + 2 + 38 + 2 + 38 = 152, and 16 more for the height.
  if (payloadBits < (type == 1006 ? 168 : 152)) {
    ++st->malformedCount;
    return RTCM3_MALFORMED;
  }
  br.skip(22);
  // Coordinates and height are stored as the integers sent, without scaling; a double holds 38
  // bits exactly.
  st->antX = static_cast<double>(br.s(38));
  br.skip(2);
  st->antY = static_cast<double>(br.s(38));
  br.skip(2);
  st->antZ = static_cast<double>(br.s(38));
  // 1005 has no height, so the value of an earlier 1006 stays in place.
  if (type == 1006) st->antHeight = static_cast<double>(br.u(16));
  return type;
}

// 1007, 1008, 1033: every counted text of the message must lie inside it;
// only the antenna descriptor is kept.
int decodeAntenna(parserstate* st, int type, int payloadBytes) {
  const unsigned char* p = st->frameBuffer + 3;
  int at = 3;  // byte after message number and station ID
  if (at + 1 > payloadBytes) {
    ++st->malformedCount;
    return RTCM3_MALFORMED;
  }
  const int descLen = p[at];
  const int descStart = at + 1;
  // May already lie past the payload; the loop then does not run and the test after it refuses the
  // message. A descriptor of 10 bytes starts at 4 and ends the setup ID at 15, the least size of
  // such a 1007.
  at = descStart + descLen + 1;  // descriptor, setup ID
  // Counted texts after the setup ID: 1008 the antenna serial number; 1033
  // that and receiver type, firmware version and receiver serial number.
  const int texts = type == 1007 ? 0 : (type == 1008 ? 1 : 4);
  for (int i = 0; i < texts && at <= payloadBytes; ++i) {
    if (at + 1 > payloadBytes) {
      // A counted text is missing altogether; one past the end makes the common test below refuse
      // the message.
      at = payloadBytes + 1;
      break;
    }
    at += 1 + p[at];
  }
  if (at > payloadBytes) {
    ++st->malformedCount;
    return RTCM3_MALFORMED;
  }
  // Copied only after the whole message has passed, so a malformed one keeps the former
  // descriptor. The length is one byte, so text and terminator need at most 256 bytes.
  std::memcpy(st->antDescriptor, p + descStart, static_cast<size_t>(descLen));
  st->antDescriptor[descLen] = 0;
  return type;
}

// ---------------------------------------------------------------- ephemeris

const double gpsPi = 3.1415926535898;

double pow2(int e) { return std::ldexp(1.0, e); }

int decodeGpsEph(parserstate* st, RTCM3BitReader& br, int payloadBits) {
  // Refused before the record is cleared, so a short message leaves the previous ephemeris intact.
  if (payloadBits < 488) {
    ++st->malformedCount;
    return RTCM3_MALFORMED;
  }
  gpsephemeris& g = st->gpsEph;
  std::memset(&g, 0, sizeof(g));
  const int id = static_cast<int>(br.u(6));
  g.prn = id > 39 ? id + 80 : id;
  const int week10 = static_cast<int>(br.u(10));
  // Full week: the one nearest the stream's time that the 10-bit number
  // names (adding a fixed 1024 has been wrong since April 2019).
  g.week = st->gpsWeek > 0 ? nearestWeek(week10, 1024, st->gpsWeek) : week10;
  g.uraIndex = static_cast<int>(br.u(4));
  const unsigned int codeOnL2 = static_cast<unsigned int>(br.u(2));
  if (codeOnL2 & 1u) g.flagBits |= GPSEPHF_L2PCODE;
  if (codeOnL2 & 2u) g.flagBits |= GPSEPHF_L2CACODE;
  // Angles are sent in semicircles; the factor gpsPi turns them into radians. Every read moves the
  // reader on, so the order of these lines is the field order of the message and must not change.
  g.iDot = br.s(14) * gpsPi * pow2(-43);
  g.iode = static_cast<int>(br.u(8));
  // Sent in steps of 16 s: field 450 is second 7200.
  g.toc = static_cast<int>(br.u(16)) * 16;
  g.af2 = br.s(8) * pow2(-55);
  g.af1 = br.s(16) * pow2(-43);
  g.af0 = br.s(22) * pow2(-31);
  g.iodc = static_cast<int>(br.u(10));
  g.crs = br.s(16) * pow2(-5);
  g.deltaN = br.s(16) * gpsPi * pow2(-43);
  g.m0 = br.s(32) * gpsPi * pow2(-31);
  g.cuc = br.s(16) * pow2(-29);
  // Eccentricity and the root of the semi-major axis are unsigned; a signed read would turn large
  // values negative.
  g.ecc = static_cast<double>(br.u(32)) * pow2(-33);
  g.cus = br.s(16) * pow2(-29);
  g.sqrtA = static_cast<double>(br.u(32)) * pow2(-19);
  g.toe = static_cast<int>(br.u(16)) * 16;
  g.cic = br.s(16) * pow2(-29);
  g.omega0 = br.s(32) * gpsPi * pow2(-31);
  g.cis = br.s(16) * pow2(-29);
  g.i0 = br.s(32) * gpsPi * pow2(-31);
  g.crc = br.s(16) * pow2(-5);
  g.argPerigee = br.s(32) * gpsPi * pow2(-31);
  g.omegaDot = br.s(24) * gpsPi * pow2(-43);
  g.tgd = br.s(8) * pow2(-31);
  g.health = static_cast<int>(br.u(6));
  if (br.u(1)) g.flagBits |= GPSEPHF_L2PCODEDATA;
  return 1019;
}

int decodeGlonassEph(parserstate* st, RTCM3BitReader& br, int payloadBits) {
  if (payloadBits < 360) {
    ++st->malformedCount;
    return RTCM3_MALFORMED;
  }
  glonassephemeris& g = st->glonassEph;
  std::memset(&g, 0, sizeof(g));
  g.flagBits = GLOEPHF_PAVAILABLE;
  // The times in this message carry no full date, so the stream time at reception is kept with
  // them; it is 0 while no time is known.
  g.refWeek = st->gpsWeek;
  g.refSecOfWeek = st->gpsSecond;
  g.slot = static_cast<int>(br.u(6));
  g.freqChannel = static_cast<int>(br.u(5)) - 7;
  if (br.u(1)) g.flagBits |= GLOEPHF_ALMANACHEALTHY;
  if (br.u(1)) g.flagBits |= GLOEPHF_ALMANACHEALTHOK;
  const unsigned int p1 = static_cast<unsigned int>(br.u(2));
  if (p1 & 1u) g.flagBits |= GLOEPHF_P10TRUE;
  if (p1 & 2u) g.flagBits |= GLOEPHF_P11TRUE;
  // Hours, minutes and a half-minute bit add up to seconds: 13 h 25 min with the bit set gives
  // 46800 + 1500 + 30 = 48330.
  g.tkSec = static_cast<int>(br.u(5)) * 3600;
  g.tkSec += static_cast<int>(br.u(6)) * 60;
  g.tkSec += static_cast<int>(br.u(1)) * 30;
  if (br.u(1)) g.flagBits |= GLOEPHF_UNHEALTHY;
  if (br.u(1)) g.flagBits |= GLOEPHF_P2TRUE;
  // Steps of 15 minutes: field 45 is second 40500.
  g.tbSec = static_cast<int>(br.u(7)) * 900;
  // GLONASS numbers are sign and magnitude, so they need sm(); s() would misread the negative
  // ones.
  g.velX = br.sm(24) * pow2(-20);
  g.posX = br.sm(27) * pow2(-11);
  g.accX = br.sm(5) * pow2(-30);
  g.velY = br.sm(24) * pow2(-20);
  g.posY = br.sm(27) * pow2(-11);
  g.accY = br.sm(5) * pow2(-30);
  g.velZ = br.sm(24) * pow2(-20);
  g.posZ = br.sm(27) * pow2(-11);
  g.accZ = br.sm(5) * pow2(-30);
  if (br.u(1)) g.flagBits |= GLOEPHF_P3TRUE;
  g.gammaN = br.sm(11) * pow2(-40);
  br.skip(3);  // M-type P, ln (third string)
  g.tauN = br.sm(22) * pow2(-30);
  br.skip(5);  // M-type delta tau n
  g.ageDays = static_cast<int>(br.u(5));
  // Reading stops at bit 263; the remaining bits of the message are not used.
  return 1020;
}

}  // namespace

// ---------------------------------------------------------------- entries

int RTCM3AddBytes(parserstate* state, const unsigned char* data, int len) {
  // Returns how many bytes were taken, which is less than len when the buffer fills up. The caller
  // must then run the parser to make room and offer the rest again.
  if (!data || len <= 0) return 0;
  if (state->bufferFill < 0 || state->bufferFill > RTCM3_BUFFERSIZE) {
    state->bufferFill = 0;
    // Both values refer to the discarded contents and must go with them.
    state->deliveredLength = 0;
    state->bytesNeeded = 0;
  }
  const int room = RTCM3_BUFFERSIZE - state->bufferFill;
  const int n = len < room ? len : room;
  std::memcpy(state->frameBuffer + state->bufferFill, data, static_cast<size_t>(n));
  state->bufferFill += n;
  return n;
}

// Delivers a frame without decoding it. The next scan, from here or from RTCM3Parser, drops that
// frame, so the two do not see the same one.
int RTCM3GetMessage(parserstate* state) { return GetMessage(state); }

int RTCM3Parser(parserstate* st) {
  // 0 does not always mean the buffer is used up: a sound frame can also give 0, for instance
  // before the stream time is known. bytesNeeded tells them apart, being 0 after a found frame and
  // positive otherwise.
  if (!GetMessage(st)) return 0;
  ++st->framesDelivered;
  const int payloadBytes = st->payloadLength;
  const int payloadBits = 8 * payloadBytes;
  RTCM3BitReader br(st->frameBuffer + 3, static_cast<size_t>(payloadBytes));
  const int type = static_cast<int>(br.u(12));
  st->messageType = type;
  // An empty payload reads as number 0, because the reader supplies zeros beyond the end, and is
  // passed over without counting as malformed.
  if (type == 0) return 0;
  // A single payload byte such as 0x3E reads as number 992, made up partly of supplied zeros, and
  // is refused here.
  if (payloadBits < 12) {
    ++st->malformedCount;
    return RTCM3_MALFORMED;
  }
  switch (type) {
    case 1001:
    case 1002:
    case 1003:
    case 1004:
      return decodeGps(st, br, type, payloadBits);
    case 1009:
    case 1010:
    case 1011:
    case 1012:
      return decodeGlonass(st, br, type, payloadBits);
    case 1005:
    case 1006:
      return decodeStation(st, br, type, payloadBits);
    case 1007:
    case 1008:
    case 1033:
      return decodeAntenna(st, type, payloadBytes);
    case 1019:
      return decodeGpsEph(st, br, payloadBits);
    case 1020:
      return decodeGlonassEph(st, br, payloadBits);
    case 1:
    case 2:
      // Not messages of the standard; these numbers would read as
      // completed epochs.
      return RTCM3_UNKNOWN;
    default:
      // Messages not decoded here still report their number, and the frame remains in the buffer
      // for the caller until the next scan.
      return type;
  }
}

// Fills the column tables that describe how the values of an epoch row are to be picked. Phase and
// signal strength columns name a second slot for the P code variant, while the pseudoranges have a
// column for each code.
void HandleHeader(parserstate* st) {
  static const int table[RTCM3_MAXTYPES][2] = {
      {RTCM3_C1, -1},         {RTCM3_C2, -1},         {RTCM3_P1, -1},         {RTCM3_P2, -1},
      {RTCM3_L1C, RTCM3_L1P}, {RTCM3_L2C, RTCM3_L2P}, {RTCM3_S1C, RTCM3_S1P}, {RTCM3_S2C, RTCM3_S2P}};
  for (int i = 0; i < RTCM3_MAXTYPES; ++i) {
    st->typeSlot[i] = table[i][0];
    st->typeFlag[i] = RTCM3_FLAG(table[i][0]);
    // Slot 0 is only a filler where there is no alternative; the zero altFlag matches no value
    // flag and shows that.
    st->altSlot[i] = table[i][1] < 0 ? 0 : table[i][1];
    st->altFlag[i] = table[i][1] < 0 ? 0 : RTCM3_FLAG(table[i][1]);
  }
  st->typeCount = RTCM3_MAXTYPES;
}

/*
 * Decodes one RTCM 3 clock, orbit or code bias frame into the caller's records, and encodes such
 * records back into frames. Both directions take the message layout from describe(), so the epoch
 * width and row contents are decided in one place. Decoding checks the frame and its CRC, walks
 * the whole content once without storing, then reads it again into the records and compares it
 * with what earlier messages left there. Encoding first picks the message numbers the record can
 * supply, then writes them back to back through one BitWriter. Records must be zeroed before their
 * first use, because zero counts and satellite numbers mean "not filled yet".
 */
#include "clock_orbit_rtcm.h"

#include <cmath>
#include <cstdint>

#include "bits.h"
#include "crc24q.h"

namespace {

// ---------------------------------------------------------------- layouts
// What a message carries per satellite.
enum class Content { orbit, clock, combined, bias };
// Bits per satellite including its 6-bit number and 8-bit issue of data: orbit 14 + 9 * 20 + 2
// flags = 196, clock 14 + 3 * 20 = 74, combined 14 + 180 + 2 + 60 = 256. They must change together
// with readOrbit, readClock and writeCorrection, since checkContent relies on them to prove that a
// frame is long enough.
const int ORBITROWBITS = 196;
const int CLOCKROWBITS = 74;
const int COMBINEDROWBITS = 256;

// Each MULT_ value is the reciprocal of its SCALE_ value: decoding multiplies by the scale,
// encoding by the multiplier. With a signed 20-bit field, a position reaches from -524.288 to
// 524.287 m.
const double SCALE_POS = 0.001;        // m
const double SCALE_RATE = 0.00001;     // m/s
const double SCALE_ACCEL = 0.0000002;  // m/s^2
const double SCALE_BIAS = 0.01;        // m
const double MULT_POS = 1000.0;
const double MULT_RATE = 100000.0;
const double MULT_ACCEL = 5000000.0;
const double MULT_BIAS = 100.0;

struct Message {
  bool glonass = false;
  Content content = Content::orbit;
  int epochBits = 0;
};

// Fills m for a known message number. For any other number it returns false and leaves m as it
// was.
bool describe(int type, Message& m) {
  switch (type) {
    case COTYPE_GPSORBIT:
      m = {false, Content::orbit, 20};
      return true;
    case COTYPE_GPSCLOCK:
      m = {false, Content::clock, 20};
      return true;
    case COTYPE_GPSBIAS:
      m = {false, Content::bias, 20};
      return true;
    case COTYPE_GLONASSORBIT:
      m = {true, Content::orbit, 17};
      return true;
    case COTYPE_GLONASSCLOCK:
      m = {true, Content::clock, 17};
      return true;
    case COTYPE_GLONASSBIAS:
      m = {true, Content::bias, 20};
      return true;  // 20 bits, unlike the other GLONASS messages
    case COTYPE_GPSCOMBINED:
      m = {false, Content::combined, 20};
      return true;
    case COTYPE_GLONASSCOMBINED:
      m = {true, Content::combined, 17};
      return true;
    default:
      return false;
  }
}

// Bias rows vary in length and must not be asked for here: they would get the combined size.
// checkContent sizes them from their own bias count.
int rowBits(Content content) {
  return content == Content::orbit ? ORBITROWBITS : content == Content::clock ? CLOCKROWBITS : COMBINEDROWBITS;
}

// ---------------------------------------------------------------- reading

// Whether the message after its number fits the payload and the tables; run
// before anything is stored, so that a malformed frame changes nothing.
int checkContent(RTCM3BitReader r, const Message& m) {
  const uint64_t epoch = r.u(m.epochBits);
  r.skip(7);
  const int count = static_cast<int>(r.u(5));
  // Bits past the end read as zeros, so the epoch and count mean nothing until this test has
  // passed.
  if (r.overrun()) return CLOCKORBIT_MALFORMED;
  // The fields can hold more than the time they stand for: 20 bits reach 1048575, 17 bits reach
  // 131071. The limit follows the system rather than the width, so the 20-bit GLONASS bias epoch
  // must also stay below 86400.
  if (epoch >= (m.glonass ? 86400u : 604800u)) return CLOCKORBIT_MALFORMED;
  // GPS needs no such test: a 5-bit count ends at 31 and the table has 32 GPS rows. For GLONASS,
  // 25 to 31 would run past its 24 rows.
  if (m.glonass && count > CLOCKORBIT_MAXGLONASS) return CLOCKORBIT_DATAMISMATCH;
  for (int k = 0; k < count; ++k) {
    if (m.content == Content::bias) {
      r.skip(6);
      const int n = static_cast<int>(r.u(5));
      if (r.overrun()) return CLOCKORBIT_MALFORMED;
      // The 5-bit field can announce 31 biases while a row stores 10. The decoding loop later
      // trusts the count because of this line.
      if (n > CLOCKORBIT_MAXBIASES) return CLOCKORBIT_DATAMISMATCH;
      // Each bias takes a 5-bit type and a 20-bit value.
      r.skip(25 * n);
    } else {
      r.skip(rowBits(m.content));
    }
    if (r.overrun()) return CLOCKORBIT_MALFORMED;
  }
  return CLOCKORBIT_OK;
}

// The two flags go into the set and not into the satellite, so each row overwrites those of the
// row before. writeCorrection then repeats the same pair in every row.
void readOrbit(RTCM3BitReader& r, satcorrection& s, correctionset* co) {
  s.radial = r.s(20) * SCALE_POS;
  s.alongTrack = r.s(20) * SCALE_POS;
  s.crossTrack = r.s(20) * SCALE_POS;
  s.radialRate = r.s(20) * SCALE_RATE;
  s.alongTrackRate = r.s(20) * SCALE_RATE;
  s.crossTrackRate = r.s(20) * SCALE_RATE;
  s.radialAccel = r.s(20) * SCALE_ACCEL;
  s.alongTrackAccel = r.s(20) * SCALE_ACCEL;
  s.crossTrackAccel = r.s(20) * SCALE_ACCEL;
  co->orbitFlag1 = static_cast<int>(r.u(1));
  co->orbitFlag2 = static_cast<int>(r.u(1));
}

void readClock(RTCM3BitReader& r, satcorrection& s) {
  s.clock = r.s(20) * SCALE_POS;
  s.clockRate = r.s(20) * SCALE_RATE;
  s.clockAccel = r.s(20) * SCALE_ACCEL;
}

// ---------------------------------------------------------------- writing
// Fields most significant bit first into the caller's buffer; once a byte
// does not fit, nothing more is written and `full` is set.
class BitWriter {
 public:
  BitWriter(char* out, size_t size) : out(out), size(size) {}

  // Bits above n are masked off, so an oversized value cannot spill into its neighbours. Between
  // calls fewer than 8 bits wait in acc; with 32 new ones that makes at most 39, well within 64.
  // Bits already written stay in acc, but the 0xFF mask keeps them out of later bytes.
  void put(uint64_t value, int n) {  // 1 <= n <= 32
    if (full) return;
    acc = (acc << n) | (value & ((uint64_t(1) << n) - 1));
    have += n;
    while (have >= 8) {
      if (pos >= size) {
        full = true;
        return;
      }
      have -= 8;
      out[pos++] = static_cast<char>((acc >> have) & 0xFF);
    }
  }
  // With 3 bits waiting, 5 zeros complete the byte; on a byte boundary nothing is added.
  void align() {
    if (have > 0) put(0, 8 - have);
  }
  // Counts whole bytes only; waiting bits show up after align().
  size_t position() const { return pos; }
  char* at(size_t p) const { return out + p; }
  bool full = false;

 private:
  char* out;
  size_t size;
  size_t pos = 0;
  uint64_t acc = 0;
  int have = 0;
};

// The low 20 bits of value / scale, truncated toward zero. A value that is
// the decoded image of a raw field (raw * scale, off by a rounding error)
// gives that raw field back, so that decoded corrections re-encode unchanged.
uint32_t raw20(double value, double mult) {
  if (!std::isfinite(value)) return 0;
  const double x = value * mult;
  if (!std::isfinite(x)) return 0;
  const double nearest = std::round(x);
  const double t = std::fabs(x - nearest) <= 1e-6 ? nearest : std::trunc(x);
  // fmod is exact, so the low bits survive for any magnitude (values beyond
  // the field wrap).
  const int64_t i = static_cast<int64_t>(std::fmod(t, 1048576.0));
  return static_cast<uint32_t>(static_cast<uint64_t>(i) & 0xFFFFFu);
}

// Single precision is too coarse for the 1e-6 tolerance of raw20. Raw 50002 decodes to 500.02 m,
// stored as about 500.019989; times 100 that is 50001.9989, which would be cut to 50001.
// Converting the nearest integer the way the decoder does shows that 50002 was meant. The range
// limit leaves room for every 20-bit field and keeps the integer conversion defined.
uint32_t rawBias(float value) {
  if (!std::isfinite(value)) return 0;
  const double x = static_cast<double>(value) * MULT_BIAS;
  const double nearest = std::round(x);
  // A single-precision value is the decoded image of `nearest` when the
  // decoder's own conversion gives it back.
  if (std::fabs(x) < 2097152.0 && static_cast<float>(nearest * SCALE_BIAS) == value) {
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(nearest)) & 0xFFFFFu);
  }
  return raw20(static_cast<double>(value), MULT_BIAS);
}

// 0xD3, six zero bits and a placeholder for the length; returns the frame's
// first byte.
size_t beginFrame(BitWriter& w) {
  const size_t start = w.position();
  w.put(0xD3, 8);
  w.put(0, 6);
  w.put(0, 10);
  return start;
}

// Pads the payload, writes its length and appends the CRC.
bool endFrame(BitWriter& w, size_t start) {
  w.align();
  // Must come before the header is patched: if the buffer ran out, the three header bytes may not
  // exist.
  if (w.full) return false;
  const size_t length = w.position() - start - 3;
  // The largest bias frame still fits: 31 satellites with 10 biases take 44 + 31 * 261 = 8135
  // bits, or 1017 bytes. Eleven biases per satellite would not, so raising CLOCKORBIT_MAXBIASES
  // makes this test matter.
  if (length > 1023) return false;
  unsigned char* f = reinterpret_cast<unsigned char*>(w.at(start));
  // A length of 300 (0x12C) puts 1 into the low bits of the second byte and 0x2C into the third.
  // The CRC covers these bytes, so it can only be computed after them.
  f[1] = static_cast<unsigned char>(f[1] | ((length >> 8) & 0x03));
  f[2] = static_cast<unsigned char>(length & 0xFF);
  w.put(RTCM3Crc24(f, length + 3), 24);
  return !w.full;
}

// The field order must mirror GetClockOrbitBias, readOrbit and readClock. The count is used
// unchecked as a loop bound; MakeClockOrbit has tested it with countFits.
bool writeCorrection(BitWriter& w, const correctionset* co, int type, int more) {
  Message m;
  describe(type, m);
  const int count = m.glonass ? co->glonassCount : co->gpsCount;
  const int base = m.glonass ? CLOCKORBIT_GLONASSBASE : 0;
  const size_t start = beginFrame(w);
  w.put(static_cast<uint32_t>(type), 12);
  w.put(static_cast<uint32_t>(m.glonass ? co->glonassEpoch : co->gpsEpoch), m.epochBits);
  w.put(more ? 1 : 0, 1);
  w.put(0, 6);
  w.put(static_cast<uint32_t>(count), 5);
  for (int k = 0; k < count; ++k) {
    const satcorrection& s = co->sats[base + k];
    w.put(static_cast<uint32_t>(s.satId), 6);
    w.put(static_cast<uint32_t>(s.iod), 8);
    if (m.content == Content::orbit || m.content == Content::combined) {
      w.put(raw20(s.radial, MULT_POS), 20);
      w.put(raw20(s.alongTrack, MULT_POS), 20);
      w.put(raw20(s.crossTrack, MULT_POS), 20);
      w.put(raw20(s.radialRate, MULT_RATE), 20);
      w.put(raw20(s.alongTrackRate, MULT_RATE), 20);
      w.put(raw20(s.crossTrackRate, MULT_RATE), 20);
      w.put(raw20(s.radialAccel, MULT_ACCEL), 20);
      w.put(raw20(s.alongTrackAccel, MULT_ACCEL), 20);
      w.put(raw20(s.crossTrackAccel, MULT_ACCEL), 20);
      w.put(static_cast<uint32_t>(co->orbitFlag1 & 1), 1);
      w.put(static_cast<uint32_t>(co->orbitFlag2 & 1), 1);
    }
    if (m.content == Content::clock || m.content == Content::combined) {
      w.put(raw20(s.clock, MULT_POS), 20);
      w.put(raw20(s.clockRate, MULT_RATE), 20);
      w.put(raw20(s.clockAccel, MULT_ACCEL), 20);
    }
  }
  return endFrame(w, start);
}

// The epoch takes 20 bits for both systems, matching the widths describe() gives the bias
// messages. MakeBias has already checked the satellite and bias counts that bound the loops.
bool writeBias(BitWriter& w, const codebiasset* b, int type, int more) {
  const bool glonass = type == COTYPE_GLONASSBIAS;
  const int count = glonass ? b->glonassCount : b->gpsCount;
  const int base = glonass ? CLOCKORBIT_GLONASSBASE : 0;
  const size_t start = beginFrame(w);
  w.put(static_cast<uint32_t>(type), 12);
  w.put(static_cast<uint32_t>(glonass ? b->glonassEpoch : b->gpsEpoch), 20);
  w.put(more ? 1 : 0, 1);
  w.put(0, 6);
  w.put(static_cast<uint32_t>(count), 5);
  for (int k = 0; k < count; ++k) {
    const satcodebias& s = b->sats[base + k];
    w.put(static_cast<uint32_t>(s.satId), 6);
    w.put(static_cast<uint32_t>(s.biasCount), 5);
    for (int j = 0; j < s.biasCount; ++j) {
      w.put(static_cast<uint32_t>(s.biases[j].type), 5);
      w.put(rawBias(s.biases[j].value), 20);
    }
  }
  return endFrame(w, start);
}

// The counts a frame can carry: a 5-bit field and the record's tables.
bool countFits(int count, bool glonass) {
  // The GPS limit is 31 although the table has 32 rows, because 32 does not fit into five bits.
  return count >= 0 && count <= (glonass ? CLOCKORBIT_MAXGLONASS : CLOCKORBIT_MAXGPS - 1);
}

// The record travels as a plain pointer so that corrections and biases share this loop; write must
// cast it back to the type the caller passed. A failure returns 0 for the whole call, even if
// earlier frames are already in the buffer.
size_t writeAll(char* buffer, size_t size, const int* types, int n, int moreMessages,
                bool (*write)(BitWriter&, const void*, int, int), const void* record) {
  if (n == 0 || !buffer) return 0;
  BitWriter w(buffer, size);
  for (int i = 0; i < n; ++i) {
    // Every frame but the last announces a successor; the last one passes on the caller's
    // moreMessages. Three messages with moreMessages 0 carry 1, 1, 0.
    const int more = (i + 1 < n) ? 1 : (moreMessages ? 1 : 0);
    if (!write(w, record, types[i], more)) return 0;
  }
  return w.position();
}

}  // namespace

int GetClockOrbitBias(correctionset* co, codebiasset* bias, const char* buffer, size_t size, int* bytesused) {
  if (!buffer || size < 7) return CLOCKORBIT_SHORTBUFFER;
  const unsigned char* f = reinterpret_cast<const unsigned char*>(buffer);
  if (f[0] != 0xD3 || (f[1] & 0xFC) != 0) return CLOCKORBIT_NOFRAME;
  const size_t length = (static_cast<size_t>(f[1] & 0x03) << 8) | f[2];
  // Six bytes surround the payload: three of header, three of CRC. This must precede the CRC
  // check, which reads all of them.
  if (size < length + 6) return CLOCKORBIT_INCOMPLETE;
  if (!RTCM3CrcMatches(f, length)) return CLOCKORBIT_CRCMISMATCH;

  // Only the payload is read: the CRC and whatever follows are never content.
  RTCM3BitReader r(f + 3, length);
  const int type = static_cast<int>(r.u(12));
  if (r.overrun()) return CLOCKORBIT_MALFORMED;
  Message m;
  if (!describe(type, m)) return CLOCKORBIT_UNKNOWNTYPE;
  if (m.content == Content::bias) {
    if (!bias) return CLOCKORBIT_NOBIASSET;
  } else if (!co) {
    return type == COTYPE_GPSCOMBINED ? CLOCKORBIT_NOCOMBINEDSET : CLOCKORBIT_NOCORRSET;
  }
  // Last refusal that is certain to leave the records untouched. An epoch or data mismatch found
  // further down can leave a new epoch, log entry, count or some rows behind, so the caller should
  // clear the records after one.
  const int check = checkContent(r, m);
  if (check != CLOCKORBIT_OK) return check;

  const int epoch = static_cast<int>(r.u(m.epochBits));
  if (m.content == Content::bias) {
    int& stored = m.glonass ? bias->glonassEpoch : bias->gpsEpoch;
    if (co && (m.glonass ? co->glonassCount : co->gpsCount) != 0 && stored != epoch) {
      return CLOCKORBIT_EPOCHMISMATCH;
    }
    stored = epoch;
  } else {
    int& stored = m.glonass ? co->glonassEpoch : co->gpsEpoch;
    // The epoch is only binding once the system has rows; with a count of 0 any epoch is accepted
    // and replaces the stored one.
    if ((m.glonass ? co->glonassCount : co->gpsCount) != 0 && stored != epoch)
      return CLOCKORBIT_EPOCHMISMATCH;
    stored = epoch;
    // A full log drops further epochs without failing the message. The lower bound keeps a
    // negative size from indexing before the array.
    if (!m.glonass && co->epochLogSize >= 0 && co->epochLogSize < CLOCKORBIT_MAXEPOCHLOG) {
      co->epochLog[co->epochLogSize++] = epoch;
    }
  }

  const int more = static_cast<int>(r.u(1));
  r.skip(6);
  const int count = static_cast<int>(r.u(5));
  int& storedCount = m.content == Content::bias ? (m.glonass ? bias->glonassCount : bias->gpsCount)
                                                : (m.glonass ? co->glonassCount : co->gpsCount);
  // Messages of one epoch are merged row by row, so they must list equally many satellites. A
  // stored 0 means no rows yet and accepts any count.
  if (storedCount != 0 && storedCount != count) return CLOCKORBIT_DATAMISMATCH;
  storedCount = count;

  if (m.content != Content::bias) {
    // One orbit and one clock message per record, a combined one counting as
    // both, whatever the system.
    const bool needOrbit = m.content == Content::orbit || m.content == Content::combined;
    const bool needClock = m.content == Content::clock || m.content == Content::combined;
    // After 4050, a 4051 is accepted, but a 4056 is refused because it brings the orbit again.
    // Both flags are tested before either is set, so a refused message does not alter them.
    if ((needOrbit && co->orbitSupplied) || (needClock && co->clockSupplied)) return CLOCKORBIT_DATAMISMATCH;
    if (needOrbit) co->orbitSupplied = 1;
    if (needClock) co->clockSupplied = 1;
  }

  const int base = m.glonass ? CLOCKORBIT_GLONASSBASE : 0;
  for (int k = 0; k < count; ++k) {
    const int satId = static_cast<int>(r.u(6));
    if (m.content == Content::bias) {
      satcodebias& s = bias->sats[base + k];
      // Row k must name the same satellite in each message gathered into the record; 0 marks a row
      // not yet used.
      if (s.satId != 0 && s.satId != satId) return CLOCKORBIT_DATAMISMATCH;
      s.satId = satId;
      s.biasCount = static_cast<int>(r.u(5));
      for (int j = 0; j < s.biasCount; ++j) {
        s.biases[j].type = static_cast<int>(r.u(5));
        s.biases[j].value = static_cast<float>(r.s(20) * SCALE_BIAS);
      }
      continue;
    }
    satcorrection& s = co->sats[base + k];
    if (s.satId != 0 && s.satId != satId) return CLOCKORBIT_DATAMISMATCH;
    s.satId = satId;
    s.iod = static_cast<int>(r.u(8));
    if (m.content == Content::orbit || m.content == Content::combined) readOrbit(r, s, co);
    if (m.content == Content::clock || m.content == Content::combined) readClock(r, s);
  }

  if (bytesused) *bytesused = static_cast<int>(length + 6);
  return more ? CLOCKORBIT_MOREFOLLOW : CLOCKORBIT_OK;
}

size_t MakeClockOrbit(const correctionset* co, int type, int moreMessages, char* buffer, size_t size) {
  if (!co) return 0;
  int types[6];
  int n = 0;
  // COTYPE_AUTO accepts every candidate, any other value only its own message number.
  const auto wanted = [type](int t) { return type == COTYPE_AUTO || type == t; };
  for (int system = 0; system < 2; ++system) {
    const bool glonass = system == 1;
    const int count = glonass ? co->glonassCount : co->gpsCount;
    if (count == 0) continue;
    const int orbit = glonass ? COTYPE_GLONASSORBIT : COTYPE_GPSORBIT;
    const int clock = glonass ? COTYPE_GLONASSCLOCK : COTYPE_GPSCLOCK;
    const int combined = glonass ? COTYPE_GLONASSCOMBINED : COTYPE_GPSCOMBINED;
    const int first = n;
    // With orbit and clock both present, COTYPE_AUTO yields just the combined message. Asking for
    // 4050 makes wanted(combined) false, so the orbit message is written alone; asking for 4056
    // with only one part present selects nothing.
    const bool both = co->orbitSupplied && co->clockSupplied && wanted(combined);
    if (!both && co->orbitSupplied && wanted(orbit)) types[n++] = orbit;
    if (!both && co->clockSupplied && wanted(clock)) types[n++] = clock;
    if (both) types[n++] = combined;
    // Only a system that contributes a message has to have a valid count, so a bad GLONASS count
    // does not block a request for 4050. Negative counts get this far and are refused here.
    if (n > first && !countFits(count, glonass)) return 0;
  }
  const auto write = [](BitWriter& w, const void* rec, int t, int more) {
    return writeCorrection(w, static_cast<const correctionset*>(rec), t, more);
  };
  return writeAll(buffer, size, types, n, moreMessages, write, co);
}

size_t MakeBias(const codebiasset* bias, int type, int moreMessages, char* buffer, size_t size) {
  if (!bias) return 0;
  int types[2];
  int n = 0;
  for (int system = 0; system < 2; ++system) {
    const bool glonass = system == 1;
    const int count = glonass ? bias->glonassCount : bias->gpsCount;
    const int t = glonass ? COTYPE_GLONASSBIAS : COTYPE_GPSBIAS;
    if (count == 0 || (type != COTYPE_AUTO && type != t)) continue;
    if (!countFits(count, glonass)) return 0;
    const int base = glonass ? CLOCKORBIT_GLONASSBASE : 0;
    for (int k = 0; k < count; ++k) {
      const int nb = bias->sats[base + k].biasCount;
      // writeBias loops up to this count, so a larger one would read past the row's ten entries.
      if (nb < 0 || nb > CLOCKORBIT_MAXBIASES) return 0;
    }
    types[n++] = t;
  }
  const auto write = [](BitWriter& w, const void* rec, int t, int more) {
    return writeBias(w, static_cast<const codebiasset*>(rec), t, more);
  };
  return writeAll(buffer, size, types, n, moreMessages, write, bias);
}

/*
 * Exercises the codec for the clock, orbit and code bias messages 4050 to 4057 in both directions:
 * MakeClockOrbit and MakeBias turn a correctionset or codebiasset into framed bytes, and
 * GetClockOrbitBias turns one frame back into those records. The expected bytes come from bit
 * strings written out by hand or from the corrstream helpers, so an error shared by encoder and
 * decoder still shows. Both record types keep GPS rows from entry 0 and GLONASS rows from entry
 * 32, each system with its own count and epoch. Records accumulate: a later decode into the same
 * record is checked against what is already there, so the order of calls matters and most checks
 * start from a fresh zeroed record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "clock_orbit_rtcm.h"
#include "corrstream.h"

using corrstream::frame;

namespace {

// Bits written as '0'/'1' text (anything else ignored), zero-padded to whole
// bytes: the layout of a payload spelt out field by field.
std::string bitsToBytes(const std::string& text) {
  // The spaces in the text only separate fields. Padding comes from the writer: 237 bits of text,
  // as in the 4053 case, give 30 bytes with three zero bits at the end.
  corrstream::Bits b;
  for (char c : text) {
    if (c == '0' || c == '1') b.u(c == '1' ? 1 : 0, 1);
  }
  return b.payload();
}

// Clears the whole object, padding bytes included, because RefusedFrames compares records with
// memcmp. Zero counts and supplied flags also mean "nothing received yet" to the decoder, so a
// record has to start this way before its first message.
std::unique_ptr<correctionset> newCorrections() {
  std::unique_ptr<correctionset> co(new correctionset);
  std::memset(co.get(), 0, sizeof(correctionset));
  return co;
}

// Zeroed for the same reasons as newCorrections.
std::unique_ptr<codebiasset> newBiases() {
  std::unique_ptr<codebiasset> b(new codebiasset);
  std::memset(b.get(), 0, sizeof(codebiasset));
  return b;
}

// Decodes from a heap copy of exactly the given bytes, so that any read
// beyond them is caught by the address checker.
int decode(correctionset* co, codebiasset* b, const std::string& bytes, int* used = nullptr) {
  std::unique_ptr<char[]> copy(new char[bytes.size() + 1]);
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  return GetClockOrbitBias(co, b, copy.get(), bytes.size(), used);
}

// Returns just the bytes written, so an encoder result of 0 becomes an empty string, which the
// tests compare with "". The buffer is ample: the largest pair, 31 GPS and 24 GLONASS combined
// rows, takes 1004 + 780 bytes.
std::string encode(const correctionset& co, int type, int more) {
  std::vector<char> out(8192);
  const size_t n = MakeClockOrbit(&co, type, more, out.data(), out.size());
  return std::string(out.data(), n);
}

// The counterpart of encode for bias records, with the same meaning of an empty string.
std::string encodeBias(const codebiasset& b, int type, int more) {
  std::vector<char> out(8192);
  const size_t n = MakeBias(&b, type, more, out.data(), out.size());
  return std::string(out.data(), n);
}

// The frames of a byte string, cut by their length fields.
std::vector<std::string> frames(const std::string& bytes) {
  // Six bytes is the smallest frame, three of header and three of CRC. The cut trusts the 10-bit
  // length and checks neither preamble nor CRC, so it suits encoder output only; an empty input
  // gives an empty list.
  std::vector<std::string> out;
  size_t at = 0;
  while (at + 6 <= bytes.size()) {
    const size_t n =
        ((static_cast<unsigned char>(bytes[at + 1]) & 3u) << 8) | static_cast<unsigned char>(bytes[at + 2]);
    out.push_back(bytes.substr(at, n + 6));
    at += n + 6;
  }
  return out;
}

// The number is the first 12 bits of the payload, which starts at byte 3. For 4050 (0xFD2) byte 3
// is 0xFD and the upper half of byte 4 is 2, so 253 * 16 + 2 = 4050.
int messageNumber(const std::string& f) {
  return (static_cast<unsigned char>(f[3]) << 4) | (static_cast<unsigned char>(f[4]) >> 4);
}

// The multiple-message bit of a frame with a 20-bit (or 17-bit) epoch.
int moreBit(const std::string& f, int epochBits) {
  // Counts from the start of the frame: 24 header bits, 12 of message number, then the epoch. With
  // 20 epoch bits the bit is number 56, the top bit of byte 7; with 17 it is number 53, reached in
  // byte 6 by a shift of 2. A wrong width silently reads another field.
  const int bit = 24 + 12 + epochBits;
  return (static_cast<unsigned char>(f[bit / 8]) >> (7 - bit % 8)) & 1;
}

// EXPECT_DOUBLE_EQ allows a few units in the last place, which absorbs the difference between a
// literal such as 0.001 and a raw integer multiplied by its scale. It does not hide an error of
// one raw step.
void expectSameRow(const satcorrection& a, const satcorrection& b) {
  EXPECT_EQ(a.satId, b.satId);
  EXPECT_EQ(a.iod, b.iod);
  EXPECT_DOUBLE_EQ(a.radial, b.radial);
  EXPECT_DOUBLE_EQ(a.alongTrack, b.alongTrack);
  EXPECT_DOUBLE_EQ(a.crossTrack, b.crossTrack);
  EXPECT_DOUBLE_EQ(a.radialRate, b.radialRate);
  EXPECT_DOUBLE_EQ(a.alongTrackRate, b.alongTrackRate);
  EXPECT_DOUBLE_EQ(a.crossTrackRate, b.crossTrackRate);
  EXPECT_DOUBLE_EQ(a.radialAccel, b.radialAccel);
  EXPECT_DOUBLE_EQ(a.alongTrackAccel, b.alongTrackAccel);
  EXPECT_DOUBLE_EQ(a.crossTrackAccel, b.crossTrackAccel);
  EXPECT_DOUBLE_EQ(a.clock, b.clock);
  EXPECT_DOUBLE_EQ(a.clockRate, b.clockRate);
  EXPECT_DOUBLE_EQ(a.clockAccel, b.clockAccel);
}

// Twenty bits is the width of every orbit, clock and bias value. All ones is -1 in two's
// complement, one step below zero.
const std::string Z20 = "00000000000000000000";
const std::string ONES20 = "11111111111111111111";

}  // namespace

// One frame per message, its payload worked out by hand from the field table:
// the encoder must write exactly these bits, and the decoder read them back.
TEST(ClockOrbitCodec, HandComputedLayouts) {
  // Each case pairs with the record of the same index in the records array below, so a new case
  // needs its record added there at the same place.
  struct Case {
    const char* what;
    int type;
    int more;
    std::string bits;
  };
  std::vector<Case> cases;

  // 4050: epoch 3600, one row: PRN 5, IOD 7, radial +1 mm, along -1 mm,
  // rates +2/-2, accelerations +1/-1 raw, flags 1 0.
  auto co4050 = newCorrections();
  co4050->gpsEpoch = 3600;
  co4050->gpsCount = 1;
  co4050->orbitSupplied = 1;
  co4050->orbitFlag1 = 1;
  co4050->sats[0].satId = 5;
  co4050->sats[0].iod = 7;
  co4050->sats[0].radial = 0.001;
  co4050->sats[0].alongTrack = -0.001;
  co4050->sats[0].radialRate = 0.00002;
  co4050->sats[0].alongTrackRate = -0.00002;
  co4050->sats[0].radialAccel = 0.0000002;
  co4050->sats[0].alongTrackAccel = -0.0000002;
  // The header takes 12 + 20 + 1 + 6 + 5 = 44 bits: number, epoch, multiple-message bit, six zeros
  // and row count. An orbit row takes 6 + 8 + 9 * 20 + 2 = 196 bits, its two flags last, so this
  // payload is 240 bits, exactly 30 bytes without padding.
  cases.push_back({"4050", COTYPE_GPSORBIT, 0,
                   "111111010010 00000000111000010000 0 000000 00001"
                   "000101 00000111"
                   "00000000000000000001 11111111111111111111" +
                       Z20 + "00000000000000000010 11111111111111111110" + Z20 +
                       "00000000000000000001 11111111111111111111" + Z20 + "1 0"});

  // 4051: epoch 3600, more follows, two rows: PRN 5 IOD 7 clock -1.5 m rate +3
  // accel -4 raw; PRN 12 IOD 200 clock 0.123 m.
  auto co4051 = newCorrections();
  co4051->gpsEpoch = 3600;
  co4051->gpsCount = 2;
  co4051->clockSupplied = 1;
  // The initialiser follows the member order: satellite, IOD, nine orbit values, then clock, rate
  // and acceleration. The rate 0.00003 is 3 steps of 0.00001 and the acceleration -0.0000008 is -4
  // steps of 0.0000002.
  co4051->sats[0] = {5, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1.5, 0.00003, -0.0000008};
  co4051->sats[1] = {12, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.123, 0, 0};
  // A clock row is 6 + 8 + 3 * 20 = 74 bits. The clock of -1.5 m is -1500 steps of 1 mm, stored as
  // 1048576 - 1500 = 1047076.
  cases.push_back({"4051", COTYPE_GPSCLOCK, 1,
                   "111111010011 00000000111000010000 1 000000 00010"
                   "000101 00000111 11111111101000100100 00000000000000000011 11111111111111111100"
                   "001100 11001000 00000000000001111011" +
                       Z20 + Z20});

  // 4053: GLONASS epoch 85000 (17 bits), slot 12, IOD 40, radial +524.287 m,
  // along -524.288 m (the ends of the field), flags 0 1.
  auto co4053 = newCorrections();
  // GLONASS epochs count seconds of the day and take 17 bits here, three fewer than the GPS field,
  // so every later field starts three bits earlier than in 4050.
  co4053->glonassEpoch = 85000;
  co4053->glonassCount = 1;
  co4053->orbitSupplied = 1;
  co4053->orbitFlag2 = 1;
  co4053->sats[32].satId = 12;
  co4053->sats[32].iod = 40;
  co4053->sats[32].radial = 524.287;
  co4053->sats[32].alongTrack = -524.288;
  cases.push_back({"4053", COTYPE_GLONASSORBIT, 0,
                   "111111010101 10100110000001000 0 000000 00001"
                   "001100 00101000 01111111111111111111 10000000000000000000" +
                       Z20 + Z20 + Z20 + Z20 + Z20 + Z20 + Z20 + "0 1"});

  // 4054: GLONASS epoch 100, slot 1, IOD 0, clock +1 mm, rate -1 raw.
  auto co4054 = newCorrections();
  co4054->glonassEpoch = 100;
  co4054->glonassCount = 1;
  co4054->clockSupplied = 1;
  co4054->sats[32].satId = 1;
  co4054->sats[32].clock = 0.001;
  co4054->sats[32].clockRate = -0.00001;
  cases.push_back({"4054", COTYPE_GLONASSCLOCK, 0,
                   "111111010110 00000000001100100 0 000000 00001"
                   "000001 00000000 00000000000000000001 " +
                       ONES20 + Z20});

  // 4056: epoch 604799 (the last second of the week), PRN 31, IOD 255,
  // radial +0.1 m, cross -0.1 m, flags 1 1, clock +1 m.
  auto co4056 = newCorrections();
  // In a combined row the two orbit flags stand between the orbit accelerations and the clock
  // values, not at the end of the row. The row is 196 + 60 = 256 bits.
  co4056->gpsEpoch = 604799;
  co4056->gpsCount = 1;
  co4056->orbitSupplied = 1;
  co4056->clockSupplied = 1;
  co4056->orbitFlag1 = 1;
  co4056->orbitFlag2 = 1;
  co4056->sats[0].satId = 31;
  co4056->sats[0].iod = 255;
  co4056->sats[0].radial = 0.1;
  co4056->sats[0].crossTrack = -0.1;
  co4056->sats[0].clock = 1.0;
  cases.push_back({"4056", COTYPE_GPSCOMBINED, 0,
                   "111111011000 10010011101001111111 0 000000 00001"
                   "011111 11111111 00000000000001100100" +
                       Z20 + "11111111111110011100" + Z20 + Z20 + Z20 + Z20 + Z20 + Z20 +
                       "1 1 00000000001111101000" + Z20 + Z20});

  // 4057: GLONASS epoch 0, more follows, slot 3, IOD 9, clock -1 mm only.
  auto co4057 = newCorrections();
  co4057->glonassCount = 1;
  co4057->orbitSupplied = 1;
  co4057->clockSupplied = 1;
  co4057->sats[32].satId = 3;
  co4057->sats[32].iod = 9;
  co4057->sats[32].clock = -0.001;
  std::string zeros9;
  for (int i = 0; i < 9; ++i) zeros9 += Z20;
  cases.push_back({"4057", COTYPE_GLONASSCOMBINED, 1,
                   "111111011001 00000000000000000 1 000000 00001"
                   "000011 00001001" +
                       zeros9 + "0 0" + ONES20 + Z20 + Z20});

  // In the order of the cases pushed above; the loop joins the two lists by index alone.
  const correctionset* records[] = {co4050.get(), co4051.get(), co4053.get(),
                                    co4054.get(), co4056.get(), co4057.get()};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const correctionset& in = *records[i];
    const std::string expected = frame(bitsToBytes(cases[i].bits));
    EXPECT_EQ(encode(in, cases[i].type, cases[i].more), expected);

    auto out = newCorrections();
    int used = 0;
    // The bytes after the frame must not be consumed, so used has to stop at the frame's own end.
    // The expected result is the multiple-message bit itself: 0 when this was the last message and
    // 1 when more follow.
    EXPECT_EQ(decode(out.get(), nullptr, expected + "tail", &used), cases[i].more);
    EXPECT_EQ(used, static_cast<int>(expected.size()));
    EXPECT_EQ(out->gpsCount, in.gpsCount);
    EXPECT_EQ(out->glonassCount, in.glonassCount);
    EXPECT_EQ(out->gpsEpoch, in.gpsEpoch);
    EXPECT_EQ(out->glonassEpoch, in.glonassEpoch);
    EXPECT_EQ(out->orbitSupplied, in.orbitSupplied);
    EXPECT_EQ(out->clockSupplied, in.clockSupplied);
    // A pure clock message has no room for the orbit flags, so there is nothing to compare for
    // 4051 and 4054.
    if (in.orbitSupplied) {
      EXPECT_EQ(out->orbitFlag1, in.orbitFlag1);
      EXPECT_EQ(out->orbitFlag2, in.orbitFlag2);
    }
    // Each case fills one system only, so the sum of both counts below is the row count of that
    // system, starting at entry 0 or 32.
    const int base = in.gpsCount ? 0 : 32;
    for (int k = 0; k < in.gpsCount + in.glonassCount; ++k)
      expectSameRow(out->sats[base + k], in.sats[base + k]);
    // Only the GPS correction messages log their epoch.
    EXPECT_EQ(out->epochLogSize, in.gpsCount ? 1 : 0);
  }

  // 4052: epoch 3600, PRN 5, two biases: type 0 at -0.03 m, type 17 at 2.5 m.
  auto b4052 = newBiases();
  // A bias row is the satellite in 6 bits and the number of pairs in 5, then 5 bits of type and 20
  // of value per pair. Values count in steps of 0.01 m: -0.03 m is -3 and 2.5 m is 250.
  b4052->gpsEpoch = 3600;
  b4052->gpsCount = 1;
  b4052->sats[0].satId = 5;
  b4052->sats[0].biasCount = 2;
  b4052->sats[0].biases[0] = {0, -0.03f};
  b4052->sats[0].biases[1] = {17, 2.5f};
  const std::string f4052 =
      frame(bitsToBytes("111111010100 00000000111000010000 0 000000 00001"
                        "000101 00010 00000 11111111111111111101 10001 00000000000011111010"));
  EXPECT_EQ(encodeBias(*b4052, COTYPE_GPSBIAS, 0), f4052);

  // 4055: a 20-bit epoch, 86399; slot 24, one bias: type 31 at +0.01 m.
  auto b4055 = newBiases();
  // Unlike the GLONASS clock and orbit messages, 4055 has an epoch as wide as the GPS one,
  // although 86399 would fit in 17 bits.
  b4055->glonassEpoch = 86399;
  b4055->glonassCount = 1;
  b4055->sats[32].satId = 24;
  b4055->sats[32].biasCount = 1;
  b4055->sats[32].biases[0] = {31, 0.01f};
  const std::string f4055 =
      frame(bitsToBytes("111111010111 00010101000101111111 0 000000 00001"
                        "011000 00001 11111 00000000000000000001"));
  EXPECT_EQ(encodeBias(*b4055, COTYPE_GLONASSBIAS, 0), f4055);

  // Both messages go into one record. The second must leave the GPS rows and epoch of the first as
  // they were.
  auto bias = newBiases();
  EXPECT_EQ(decode(nullptr, bias.get(), f4052), CLOCKORBIT_OK);
  EXPECT_EQ(decode(nullptr, bias.get(), f4055), CLOCKORBIT_OK);
  EXPECT_EQ(bias->gpsEpoch, 3600);
  EXPECT_EQ(bias->glonassEpoch, 86399);
  EXPECT_EQ(bias->gpsCount, 1);
  EXPECT_EQ(bias->glonassCount, 1);
  EXPECT_EQ(bias->sats[0].satId, 5);
  EXPECT_EQ(bias->sats[0].biasCount, 2);
  EXPECT_EQ(bias->sats[0].biases[0].type, 0);
  EXPECT_FLOAT_EQ(bias->sats[0].biases[0].value, -0.03f);
  EXPECT_EQ(bias->sats[0].biases[1].type, 17);
  EXPECT_FLOAT_EQ(bias->sats[0].biases[1].value, 2.5f);
  EXPECT_EQ(bias->sats[32].satId, 24);
  EXPECT_EQ(bias->sats[32].biases[0].type, 31);
  EXPECT_FLOAT_EQ(bias->sats[32].biases[0].value, 0.01f);
}

// Each case is wrong in one way and expects its own result code. Whatever the reason for the
// refusal, neither the records nor the used count may have been touched.
TEST(ClockOrbitCodec, RefusedFrames) {
  // Builds only the message header. The seven zero bits are the multiple-message bit and the six
  // zeros after it, so the rows start at bit 44 with a 20-bit epoch and at bit 41 with a 17-bit
  // one.
  const auto header = [](int type, int epoch, int epochBits, int count) {
    corrstream::Bits b;
    b.u(static_cast<uint64_t>(type), 12);
    b.u(static_cast<uint64_t>(epoch), epochBits);
    b.u(0, 7);
    b.u(static_cast<uint64_t>(count), 5);
    return b;
  };
  corrstream::Sat g;
  g.id = 3;
  const std::string orbit = corrstream::correctionMessage(4050, 100, false, {g});
  std::string flipped = orbit;
  // The CRC at the end of the frame is kept as it was, so the changed bit makes the two disagree.
  flipped[9] = static_cast<char>(flipped[9] ^ 0x10);
  std::string reserved = orbit;
  // Sets the lowest of the six bits above the length. The CRC covers this byte too and no longer
  // fits, so expecting CLOCKORBIT_NOFRAME also fixes the order: the header is judged before the
  // CRC.
  reserved[1] = static_cast<char>(reserved[1] | 0x04);
  std::string big = frame(std::string(100, '\0'));

  // Two rows announced, one present: the rest would lie in the CRC and in
  // what follows, which never counts as content.
  corrstream::Bits shortRows = header(4050, 100, 20, 2);
  // One full row of 196 bits after the header, 240 bits in all. The case below adds 600 zero bytes
  // behind the frame, so a decoder that measured against the buffer instead of the payload length
  // would find its second row there.
  shortRows.u(3, 6);
  for (int i = 0; i < 196 - 6; ++i) shortRows.u(0, 1);
  // 25 GLONASS rows (the tables hold 24), all present.
  corrstream::Bits manyGlonass = header(4054, 100, 17, 25);
  // Each row is a complete 74-bit clock row, so the refusal must come from the row count and not
  // from a payload that ends too early.
  for (int k = 0; k < 25; ++k) {
    manyGlonass.u(static_cast<uint64_t>(k + 1), 6);
    for (int i = 0; i < 68; ++i) manyGlonass.u(0, 1);
  }
  // 11 bias pairs (the tables hold 10), all present.
  corrstream::Bits manyBiases = header(4052, 100, 20, 1);
  // Satellite 5 with 11 pairs of 25 bits each. As above, the data are complete and only the count
  // is too high.
  manyBiases.u(5, 6);
  manyBiases.u(11, 5);
  for (int i = 0; i < 11 * 25; ++i) manyBiases.u(0, 1);

  struct Case {
    const char* what;
    std::string bytes;
    bool withCorrections;
    bool withBiases;
    int result;
  };
  // A bare six-byte frame is refused as too short although it is whole; with one more byte it gets
  // as far as the missing message number and is malformed. The epochs 604800 and 86400 are one
  // past the last second of a week and a day. With the corrections absent, 4056 has a result code
  // of its own while 4057 shares the one of the plain messages.
  const std::vector<Case> cases = {
      {"six bytes: a whole empty frame", frame(""), true, true, CLOCKORBIT_SHORTBUFFER},
      {"no preamble", std::string("\0\0\0\0\0\0\0", 7), true, true, CLOCKORBIT_NOFRAME},
      {"reserved bits set", reserved, true, true, CLOCKORBIT_NOFRAME},
      {"N = 100, 50 bytes given", big.substr(0, 50), true, true, CLOCKORBIT_INCOMPLETE},
      {"one payload bit flipped", flipped, true, true, CLOCKORBIT_CRCMISMATCH},
      {"observation message 1004", frame(bitsToBytes("001111101100 0000 00000000")), true, true,
       CLOCKORBIT_UNKNOWNTYPE},
      {"empty payload and a byte more", frame("") + "x", true, true, CLOCKORBIT_MALFORMED},
      {"rows beyond the payload", frame(shortRows.payload()) + std::string(600, '\0'), true, true,
       CLOCKORBIT_MALFORMED},
      {"25 GLONASS rows", frame(manyGlonass.payload()), true, true, CLOCKORBIT_DATAMISMATCH},
      {"11 bias pairs", frame(manyBiases.payload()), true, true, CLOCKORBIT_DATAMISMATCH},
      {"GPS epoch 604800", frame(header(4051, 604800, 20, 0).payload()), true, true, CLOCKORBIT_MALFORMED},
      {"GLONASS epoch 86400", frame(header(4054, 86400, 17, 0).payload()), true, true, CLOCKORBIT_MALFORMED},
      {"4050 without corrections", orbit, false, true, CLOCKORBIT_NOCORRSET},
      {"4057 without corrections", frame(header(4057, 1, 17, 0).payload()), false, true, CLOCKORBIT_NOCORRSET},
      {"4056 without corrections", frame(header(4056, 1, 20, 0).payload()), false, true,
       CLOCKORBIT_NOCOMBINEDSET},
      {"4052 without biases", frame(header(4052, 1, 20, 0).payload()), true, false, CLOCKORBIT_NOBIASSET},
  };
  const auto zeroCo = newCorrections();
  const auto zeroBias = newBiases();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto co = newCorrections();
    auto bias = newBiases();
    // A value that no frame length can equal, so the check after the call shows whether the
    // decoder wrote to it.
    int used = -7;
    EXPECT_EQ(
        decode(c.withCorrections ? co.get() : nullptr, c.withBiases ? bias.get() : nullptr, c.bytes, &used),
        c.result);
    EXPECT_EQ(used, -7);
    // Compares the raw bytes, so even a stored flag, epoch or log entry counts as a change.
    EXPECT_EQ(std::memcmp(co.get(), zeroCo.get(), sizeof(correctionset)), 0) << "nothing stored";
    EXPECT_EQ(std::memcmp(bias.get(), zeroBias.get(), sizeof(codebiasset)), 0) << "nothing stored";
  }
}

// Follows how a record fills up over several messages: the orbit message sets epoch, count and
// satellites, and the clock message after it has to agree with all three, row by row.
TEST(ClockOrbitCodec, MessagesOfOneEpochGatherInOneRecord) {
  corrstream::Sat a, b, c;
  a.id = 5;
  a.iod = 1;
  a.radial = 0.5;
  a.clock = -2.0;
  b.id = 9;
  b.iod = 2;
  b.crossTrack = -0.25;
  b.clock = 3.0;
  c = b;
  c.id = 10;

  // Count 0 with the multiple-message bit: accepted, epoch stored and logged.
  {
    // This empty message goes into a record of its own, because it marks the orbit as supplied and
    // a second orbit message would then be refused.
    auto co = newCorrections();
    int used = 0;
    const std::string empty = corrstream::correctionMessage(4050, 4711, true, {});
    EXPECT_EQ(decode(co.get(), nullptr, empty, &used), CLOCKORBIT_MOREFOLLOW);
    EXPECT_EQ(used, static_cast<int>(empty.size()));
    EXPECT_EQ(co->gpsCount, 0);
    EXPECT_EQ(co->orbitSupplied, 1);
    EXPECT_EQ(co->gpsEpoch, 4711);
    ASSERT_EQ(co->epochLogSize, 1);
    EXPECT_EQ(co->epochLog[0], 4711);
  }

  // The orbit message comes first and the clock message completes the same two rows. Each of them
  // logs its epoch, so the log holds 100 twice although the epoch did not change.
  auto co = newCorrections();
  EXPECT_EQ(decode(co.get(), nullptr, corrstream::correctionMessage(4050, 100, true, {a, b})),
            CLOCKORBIT_MOREFOLLOW);
  EXPECT_EQ(decode(co.get(), nullptr, corrstream::correctionMessage(4051, 100, false, {a, b})),
            CLOCKORBIT_OK);
  EXPECT_EQ(co->gpsCount, 2);
  EXPECT_DOUBLE_EQ(co->sats[0].radial, 0.5);
  EXPECT_DOUBLE_EQ(co->sats[0].clock, -2.0);
  EXPECT_DOUBLE_EQ(co->sats[1].crossTrack, -0.25);
  EXPECT_DOUBLE_EQ(co->sats[1].clock, 3.0);
  ASSERT_EQ(co->epochLogSize, 2);
  EXPECT_EQ(co->epochLog[1], 100);
  // A record takes one orbit message, whatever the system.
  EXPECT_EQ(decode(co.get(), nullptr, corrstream::correctionMessage(4050, 100, false, {a, b})),
            CLOCKORBIT_DATAMISMATCH);
  // A copy of the first satellite under GLONASS. The record holds no GLONASS rows, yet the message
  // is refused, because the orbit already supplied counts for both systems.
  corrstream::Sat r = a;
  r.sys = 'R';
  EXPECT_EQ(decode(co.get(), nullptr, corrstream::correctionMessage(4053, 100, false, {r})),
            CLOCKORBIT_DATAMISMATCH);

  struct Mismatch {
    const char* what;
    std::string clock;
    int result;
  };
  // The third case differs from the orbit message only in the ID of its second row, 10 instead of
  // 9, so epoch, count and first row all pass before the mismatch is met.
  const std::vector<Mismatch> mismatches = {
      {"other epoch", corrstream::correctionMessage(4051, 101, false, {a, b}), CLOCKORBIT_EPOCHMISMATCH},
      {"other count", corrstream::correctionMessage(4051, 100, false, {a}), CLOCKORBIT_DATAMISMATCH},
      {"other second satellite", corrstream::correctionMessage(4051, 100, false, {a, c}),
       CLOCKORBIT_DATAMISMATCH},
  };
  for (const Mismatch& m : mismatches) {
    SCOPED_TRACE(m.what);
    // A fresh record per case, since a mismatch can leave part of the clock message behind.
    auto rec = newCorrections();
    ASSERT_EQ(decode(rec.get(), nullptr, corrstream::correctionMessage(4050, 100, false, {a, b})),
              CLOCKORBIT_OK);
    EXPECT_EQ(decode(rec.get(), nullptr, m.clock), m.result);
  }
  // The rows before the mismatching one were stored.
  auto rec = newCorrections();
  // The results are not checked here, as the loop above already did so for the same pair of
  // messages. Row 0 matches and takes its clock of -2.0; row 1 is refused, so the 3.0 sent for it
  // is not stored.
  decode(rec.get(), nullptr, corrstream::correctionMessage(4050, 100, false, {a, b}));
  decode(rec.get(), nullptr, corrstream::correctionMessage(4051, 100, false, {a, c}));
  EXPECT_DOUBLE_EQ(rec->sats[0].clock, -2.0);
  EXPECT_DOUBLE_EQ(rec->sats[1].clock, 0.0);

  // GLONASS rows from entry 32 on, the 17-bit epoch in glonassEpoch; the
  // 20-bit epoch of 4055 in the bias record.
  auto glo = newCorrections();
  corrstream::Sat r2 = r;
  r2.id = 24;
  // 131071 is the most that 17 bits can hold and lies beyond the last second of a day, 86399. The
  // record must stay unchanged, because the next call uses it again and an orbit message stored
  // here would make that one fail.
  EXPECT_EQ(decode(glo.get(), nullptr, corrstream::correctionMessage(4057, 131071, false, {r, r2})),
            CLOCKORBIT_MALFORMED);
  EXPECT_EQ(decode(glo.get(), nullptr, corrstream::correctionMessage(4057, 86399, false, {r, r2})),
            CLOCKORBIT_OK);
  EXPECT_EQ(glo->glonassEpoch, 86399);
  EXPECT_EQ(glo->glonassCount, 2);
  EXPECT_EQ(glo->gpsCount, 0);
  EXPECT_EQ(glo->sats[32].satId, 5);
  EXPECT_EQ(glo->sats[33].satId, 24);
  EXPECT_EQ(glo->sats[0].satId, 0);
  EXPECT_EQ(glo->epochLogSize, 0);
  auto bias = newBiases();
  EXPECT_EQ(decode(nullptr, bias.get(), corrstream::biasMessage(4055, 86000, false, {{7, {{2, 0.5}}}})),
            CLOCKORBIT_OK);
  EXPECT_EQ(bias->glonassEpoch, 86000);
  EXPECT_EQ(bias->sats[32].satId, 7);

  // A bias epoch is checked against the bias record only while the
  // corrections given with it hold rows of that system.
  auto withRows = newBiases();
  // The bias record has an epoch but no rows of its own; the GPS rows that trigger the check are
  // those gathered in co. The refused call has to come first, since the accepted one stores epoch
  // 200 and would remove the difference.
  withRows->gpsEpoch = 100;
  EXPECT_EQ(decode(co.get(), withRows.get(), corrstream::biasMessage(4052, 200, false, {{5, {}}})),
            CLOCKORBIT_EPOCHMISMATCH);
  EXPECT_EQ(decode(nullptr, withRows.get(), corrstream::biasMessage(4052, 200, false, {{5, {}}})),
            CLOCKORBIT_OK);
}

// Checks the decoder's scales by writing raw integers straight into the fields, including both
// ends of the 20-bit range, so no rounding in an encoder can take part in the result.
TEST(ClockOrbitCodec, FieldScales) {
  struct Case {
    int64_t raw;
    double metres;
  };
  const Case cases[] = {{1, 0.001}, {-1, -0.001}, {524287, 524.287}, {-524288, -524.288}, {0, 0.0}};
  for (const Case& c : cases) {
    // One 4051 row with the same raw value in clock, rate and acceleration. For 524287 they must
    // read 524.287, 5.24287 and 0.1048574.
    corrstream::Bits b;
    b.u(4051, 12);
    b.u(100, 20);
    b.u(0, 7);
    b.u(1, 5);
    b.u(1, 6);
    b.u(0, 8);
    b.s(c.raw, 20);
    b.s(c.raw, 20);
    b.s(c.raw, 20);
    auto co = newCorrections();
    ASSERT_EQ(decode(co.get(), nullptr, frame(b.payload())), CLOCKORBIT_OK);
    EXPECT_DOUBLE_EQ(co->sats[0].clock, c.metres);
    EXPECT_DOUBLE_EQ(co->sats[0].clockRate, c.raw * 0.00001);
    EXPECT_DOUBLE_EQ(co->sats[0].clockAccel, c.raw * 0.0000002);
  }
  auto bias = newBiases();
  ASSERT_EQ(decode(nullptr, bias.get(), corrstream::biasMessage(4052, 1, false, {{1, {{3, -0.03}}}})),
            CLOCKORBIT_OK);
  EXPECT_FLOAT_EQ(bias->sats[0].biases[0].value, -0.03f);
}

// With COTYPE_AUTO the supplied flags choose the messages: orbit alone, clock alone, or the
// combined form when both are set. A named type gives just that message, and nothing when its
// system has no rows or it belongs to the other encoder.
TEST(ClockOrbitCodec, EncoderSelectionAndMultipleMessageBits) {
  auto co = newCorrections();
  co->gpsEpoch = 10;
  co->gpsCount = 3;
  for (int k = 0; k < 3; ++k) co->sats[k].satId = k + 1;
  co->orbitSupplied = 1;
  co->clockSupplied = 1;
  for (int more = 0; more < 2; ++more) {
    const std::vector<std::string> f = frames(encode(*co, COTYPE_AUTO, more));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(messageNumber(f[0]), 4056);
    EXPECT_EQ(moreBit(f[0], 20), more);
  }
  ASSERT_EQ(frames(encode(*co, COTYPE_GPSORBIT, 0)).size(), 1u);
  EXPECT_EQ(messageNumber(frames(encode(*co, COTYPE_GPSORBIT, 0))[0]), 4050);
  EXPECT_EQ(encode(*co, COTYPE_GLONASSORBIT, 0), "");  // no GLONASS rows
  EXPECT_EQ(encode(*co, COTYPE_GPSBIAS, 0), "");       // not a clock or orbit message

  struct Case {
    int orbit, clock, type;
    std::vector<int> numbers;
  };
  // When both systems have rows, the automatic choice writes GPS before GLONASS. With neither
  // orbit nor clock supplied it writes nothing, though rows are present.
  const Case cases[] = {
      {1, 0, COTYPE_AUTO, {4050, 4053}},      {0, 1, COTYPE_AUTO, {4051, 4054}},
      {1, 1, COTYPE_AUTO, {4056, 4057}},      {1, 1, COTYPE_GPSCLOCK, {4051}},
      {1, 1, COTYPE_GLONASSCOMBINED, {4057}}, {0, 0, COTYPE_AUTO, {}},
  };
  co->glonassCount = 2;
  co->glonassEpoch = 20;
  for (const Case& c : cases) {
    co->orbitSupplied = c.orbit;
    co->clockSupplied = c.clock;
    for (int more = 0; more < 2; ++more) {
      const std::vector<std::string> f = frames(encode(*co, c.type, more));
      ASSERT_EQ(f.size(), c.numbers.size());
      for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(messageNumber(f[i]), c.numbers[i]);
        // Every frame that is followed by another in the same call carries the bit as 1; the last
        // one carries what the caller passed. The width passed on is 17 for 4053, 4054 and 4057
        // and 20 for the rest.
        const bool last = i + 1 == f.size();
        EXPECT_EQ(moreBit(f[i], c.numbers[i] >= 4053 && c.numbers[i] != 4056 ? 17 : 20), last ? more : 1);
      }
    }
  }

  auto bias = newBiases();
  bias->gpsCount = 1;
  bias->glonassCount = 1;
  const std::vector<std::string> f = frames(encodeBias(*bias, COTYPE_AUTO, 0));
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(messageNumber(f[0]), 4052);
  EXPECT_EQ(messageNumber(f[1]), 4055);
  // Both bias messages have the 20-bit epoch, so the same width serves for GPS and GLONASS here.
  EXPECT_EQ(moreBit(f[0], 20), 1);
  EXPECT_EQ(moreBit(f[1], 20), 0);
  EXPECT_EQ(frames(encodeBias(*bias, COTYPE_GLONASSBIAS, 0)).size(), 1u);
  EXPECT_EQ(encodeBias(*bias, COTYPE_GPSORBIT, 0), "");
}

TEST(ClockOrbitCodec, EncoderValues) {
  struct Case {
    double metres;
    int decodedRaw;  // what the 20-bit field holds, read back as signed
  };
  // Values are cut towards zero, not rounded: 1.9 mm becomes 1 and -1.9 mm becomes -1. A value on
  // the grid such as 0.123 must still give 123 and not 122. For 600 m the raw 600000 exceeds
  // 524287, so the field reads back as 600000 - 1048576 = -448576, or -448.576 m.
  const Case cases[] = {
      {0.0019, 1},   {-0.0019, -1},     {0.123, 123},
      {-1.5, -1500}, {524.287, 524287}, {600.0, 600000 - 1048576},  // beyond the field: wraps
      {1e300, 0},  // far beyond: wraps too, without undefined behaviour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metres);
    auto co = newCorrections();
    co->gpsCount = 1;
    co->clockSupplied = 1;
    co->sats[0].satId = 1;
    co->sats[0].clock = c.metres;
    auto back = newCorrections();
    ASSERT_EQ(decode(back.get(), nullptr, encode(*co, COTYPE_AUTO, 0)), CLOCKORBIT_OK);
    EXPECT_DOUBLE_EQ(back->sats[0].clock, c.decodedRaw * 0.001);
  }
  auto co = newCorrections();
  co->gpsCount = 1;
  co->clockSupplied = 1;
  // Neither NaN nor infinity has a raw value, and both must be written as 0. The fields next to
  // them and the frame itself stay decodable.
  co->sats[0].clock = std::nan("");
  co->sats[0].clockRate = -std::numeric_limits<double>::infinity();
  auto back = newCorrections();
  ASSERT_EQ(decode(back.get(), nullptr, encode(*co, COTYPE_AUTO, 0)), CLOCKORBIT_OK);
  EXPECT_EQ(back->sats[0].clock, 0.0);
  EXPECT_EQ(back->sats[0].clockRate, 0.0);
}

TEST(ClockOrbitCodec, EncoderRefusesWhatDoesNotFit) {
  auto co = newCorrections();
  co->gpsCount = 2;
  co->glonassCount = 1;
  co->orbitSupplied = 1;
  co->clockSupplied = 1;
  // Two GPS rows make a frame of 76 bytes and one GLONASS row a frame of 44, 120 in all. The sizes
  // from 76 to 119 are the telling ones: the first frame would fit, yet the result must be 0 and
  // not a partial output.
  const std::string full = encode(*co, COTYPE_AUTO, 0);
  ASSERT_EQ(frames(full).size(), 2u);
  // Too small an output gives 0 and never writes beyond it.
  for (size_t size = 0; size < full.size(); ++size) {
    std::unique_ptr<char[]> out(new char[size + 1]);
    EXPECT_EQ(MakeClockOrbit(co.get(), COTYPE_AUTO, 0, out.get(), size), 0u) << size;
  }
  // An output of exactly the needed size is enough; the encoder may not ask for spare room.
  std::unique_ptr<char[]> exact(new char[full.size()]);
  EXPECT_EQ(MakeClockOrbit(co.get(), COTYPE_AUTO, 0, exact.get(), full.size()), full.size());

  // Counts that the 5-bit field or the tables cannot hold.
  struct Count {
    int gps, glonass;
  };
  // GPS rows end at 31, the most a 5-bit count can say, and GLONASS rows at 24. A bad count in one
  // system empties the whole output, even when the other system is in order, as in the last pair.
  for (const Count& c : {Count{32, 0}, Count{-1, 0}, Count{0, 25}, Count{1, -3}}) {
    co->gpsCount = c.gps;
    co->glonassCount = c.glonass;
    EXPECT_EQ(encode(*co, COTYPE_AUTO, 0), "") << c.gps << " " << c.glonass;
  }
  // The largest counts that are accepted. The GPS payload is then 44 + 31 * 256 = 7980 bits, 998
  // bytes, still within the 1023 that the length field can express.
  co->gpsCount = 31;
  co->glonassCount = 24;
  EXPECT_EQ(frames(encode(*co, COTYPE_AUTO, 0)).size(), 2u);
  // A count beyond the tables only matters where its system is written.
  co->glonassCount = 30;
  EXPECT_EQ(frames(encode(*co, COTYPE_GPSCOMBINED, 0)).size(), 1u);

  auto bias = newBiases();
  bias->gpsCount = 31;
  // The fullest bias message: 44 + 31 * (11 + 10 * 25) = 8135 bits, padded to 1017 bytes and
  // framed in 1023.
  for (int k = 0; k < 31; ++k) bias->sats[k].biasCount = 10;
  const std::string biggest = encodeBias(*bias, COTYPE_AUTO, 0);
  ASSERT_EQ(frames(biggest).size(), 1u);
  EXPECT_LE(biggest.size(), static_cast<size_t>(CLOCKORBIT_MAXFRAME));
  // A single row with an impossible pair count, here the last one, refuses the whole message
  // instead of being left out.
  bias->sats[30].biasCount = 11;
  EXPECT_EQ(encodeBias(*bias, COTYPE_AUTO, 0), "");
  bias->sats[30].biasCount = -1;
  EXPECT_EQ(encodeBias(*bias, COTYPE_AUTO, 0), "");
  // Back to a valid count, so that the refusal below can only come from the GLONASS side.
  bias->sats[30].biasCount = 0;
  bias->glonassCount = 25;
  EXPECT_EQ(encodeBias(*bias, COTYPE_AUTO, 0), "");
  EXPECT_EQ(frames(encodeBias(*bias, COTYPE_GPSBIAS, 0)).size(), 1u);
}

// Tables of values through encoder and decoder: what comes back is what went
// in (values on the field's grid), and decoded records re-encode to the same
// bytes.
TEST(ClockOrbitCodec, RoundTrips) {
  // A fixed seed, so that a failing round can be repeated. The ranges cover the whole 20-bit,
  // 6-bit and 8-bit fields, apart from satellite 0; the IDs are not limited to numbers in real
  // use.
  std::mt19937 rng(4050);
  std::uniform_int_distribution<int> raw(-524288, 524287);
  std::uniform_int_distribution<int> id(1, 63);
  std::uniform_int_distribution<int> iod(0, 255);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto co = newCorrections();
    // The epochs stay within their limits up to round 19, which gives 570209 and 76019.
    co->gpsEpoch = round * 30011 % 604800;
    co->glonassEpoch = round * 4001 % 86400;
    // Odd rounds fill the GPS table and rounds not divisible by 3 the GLONASS one. Only round 0
    // has no rows, and there the epochs and flags are 0 as well. That matters: a system without
    // rows writes no message, so a later round with a count of 0 would fail the epoch checks
    // below.
    co->gpsCount = round % 2 ? 31 : round;
    co->glonassCount = round % 3 ? 24 : round;
    co->orbitFlag1 = round & 1;
    co->orbitFlag2 = (round >> 1) & 1;
    co->orbitSupplied = 1;
    co->clockSupplied = 1;
    for (int e = 0; e < CLOCKORBIT_MAXSATS; ++e) {
      satcorrection& s = co->sats[e];
      s.satId = id(rng);
      s.iod = iod(rng);
      s.radial = raw(rng) * 0.001;
      s.alongTrack = raw(rng) * 0.001;
      s.crossTrack = raw(rng) * 0.001;
      s.radialRate = raw(rng) * 0.00001;
      s.alongTrackRate = raw(rng) * 0.00001;
      s.crossTrackRate = raw(rng) * 0.00001;
      s.radialAccel = raw(rng) * 0.0000002;
      s.alongTrackAccel = raw(rng) * 0.0000002;
      s.crossTrackAccel = raw(rng) * 0.0000002;
      s.clock = raw(rng) * 0.001;
      s.clockRate = raw(rng) * 0.00001;
      s.clockAccel = raw(rng) * 0.0000002;
    }
    // Separate orbit and clock messages, and combined ones: GPS and GLONASS
    // each into a record of their own (a record takes one orbit message).
    for (bool combined : {false, true}) {
      std::string bytes;
      // The orbit message comes before the clock message of its system, and GPS before GLONASS.
      // The encoding further down has to use the same order, because the two byte strings are
      // compared whole.
      for (int type : combined ? std::vector<int>{COTYPE_GPSCOMBINED, COTYPE_GLONASSCOMBINED}
                               : std::vector<int>{COTYPE_GPSORBIT, COTYPE_GPSCLOCK, COTYPE_GLONASSORBIT,
                                                  COTYPE_GLONASSCLOCK}) {
        bytes += encode(*co, type, 1);
      }
      // Fresh records for each form, since the orbit of the separate messages would make the
      // combined ones be refused.
      auto gps = newCorrections();
      auto glo = newCorrections();
      for (const std::string& f : frames(bytes)) {
        const int number = messageNumber(f);
        const bool isGlonass = number == 4053 || number == 4054 || number == 4057;
        // Each frame was written in a call of its own with the bit set, so all of them report that
        // more follow.
        EXPECT_EQ(decode(isGlonass ? glo.get() : gps.get(), nullptr, f), CLOCKORBIT_MOREFOLLOW) << number;
      }
      EXPECT_EQ(gps->gpsEpoch, co->gpsEpoch);
      EXPECT_EQ(glo->glonassEpoch, co->glonassEpoch);
      EXPECT_EQ(gps->orbitFlag1, co->orbitFlag1);
      EXPECT_EQ(glo->orbitFlag2, co->orbitFlag2);
      for (int k = 0; k < co->gpsCount; ++k) expectSameRow(gps->sats[k], co->sats[k]);
      for (int k = 0; k < co->glonassCount; ++k) expectSameRow(glo->sats[32 + k], co->sats[32 + k]);

      // What was decoded encodes to the very same bytes.
      std::string again;
      for (int type : combined ? std::vector<int>{COTYPE_GPSCOMBINED}
                               : std::vector<int>{COTYPE_GPSORBIT, COTYPE_GPSCLOCK}) {
        again += encode(*gps, type, 1);
      }
      for (int type : combined ? std::vector<int>{COTYPE_GLONASSCOMBINED}
                               : std::vector<int>{COTYPE_GLONASSORBIT, COTYPE_GLONASSCLOCK}) {
        again += encode(*glo, type, 1);
      }
      EXPECT_EQ(again, bytes);
    }

    // Biases of both systems share one record here, unlike the corrections above.
    auto bias = newBiases();
    bias->gpsEpoch = co->gpsEpoch;
    bias->glonassEpoch = co->glonassEpoch;
    bias->gpsCount = co->gpsCount;
    bias->glonassCount = co->glonassCount;
    for (int e = 0; e < CLOCKORBIT_MAXSATS; ++e) {
      satcodebias& s = bias->sats[e];
      s.satId = id(rng);
      // Gives every count from 0 to 10 among the rows, so empty and full bias lists both occur.
      s.biasCount = (e + round) % 11;
      for (int j = 0; j < s.biasCount; ++j) {
        // Steps of 7 modulo 32 do not repeat within ten pairs, so the types of one satellite are
        // distinct and a swapped pair shows.
        s.biases[j].type = (j * 7 + e) % 32;
        // A float still separates steps of 0.01 at the end of the range, 5242.88, where its
        // spacing is about 0.0005. The comparison below can therefore ask for exact equality.
        s.biases[j].value = static_cast<float>(raw(rng) * 0.01);
      }
    }
    const std::string bytes = encodeBias(*bias, COTYPE_AUTO, 0);
    auto back = newBiases();
    // With both systems present the first frame reports more to follow and the second does not;
    // both results are non-negative, which is how success is told from refusal.
    for (const std::string& f : frames(bytes)) EXPECT_GE(decode(nullptr, back.get(), f), 0);
    // The first, second and last entries of each system: 30 is the last GPS row and 55, which is
    // 32 + 23, the last GLONASS row. Those beyond this round's counts are skipped.
    for (int e : {0, 1, 30, 32, 33, 55}) {
      const bool used = e < 32 ? e < bias->gpsCount : e - 32 < bias->glonassCount;
      if (!used) continue;
      EXPECT_EQ(back->sats[e].satId, bias->sats[e].satId);
      ASSERT_EQ(back->sats[e].biasCount, bias->sats[e].biasCount);
      for (int j = 0; j < back->sats[e].biasCount; ++j) {
        EXPECT_EQ(back->sats[e].biases[j].type, bias->sats[e].biases[j].type);
        EXPECT_EQ(back->sats[e].biases[j].value, bias->sats[e].biases[j].value);
      }
    }
    EXPECT_EQ(encodeBias(*back, COTYPE_AUTO, 0), bytes);
  }
}

// Random content with a valid CRC under every message number, and cut
// frames: never a crash, a read beyond the bytes or a write beyond a table.
TEST(ClockOrbitCodec, HostileFrames) {
  std::mt19937 rng(4057);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 1023);
  int decoded = 0;
  for (int i = 0; i < 4000; ++i) {
    // The first 100 payloads are 0 to 7 bytes long, to end inside the message header or just after
    // it. The others go up to 1023, the most the length field can hold.
    std::string payload(static_cast<size_t>(i < 100 ? i % 8 : length(rng)), '\0');
    for (char& c : payload) c = static_cast<char>(byte(rng));
    // From two bytes on, the message number is forced to run through 4050 to 4057, since random
    // bits would seldom hit one of them. The lower half of the second byte stays random because
    // the epoch begins there.
    if (payload.size() >= 2) {
      const int number = 4050 + i % 8;
      payload[0] = static_cast<char>(number >> 4);
      payload[1] = static_cast<char>(((number & 0xF) << 4) | (payload[1] & 0x0F));
    }
    const std::string f = frame(payload);
    auto co = newCorrections();
    auto bias = newBiases();
    int used = 0;
    const int r = decode(co.get(), bias.get(), f, &used);
    // The frames are whole, their CRC is right and both records are given, so no code for a
    // missing record, a cut frame or a wrong CRC may appear. The short-buffer result belongs to
    // the empty payloads, whose frames have only six bytes.
    EXPECT_TRUE(r == CLOCKORBIT_OK || r == CLOCKORBIT_MOREFOLLOW || r == CLOCKORBIT_MALFORMED ||
                r == CLOCKORBIT_DATAMISMATCH || r == CLOCKORBIT_SHORTBUFFER)
        << r;
    if (r >= 0) {
      ++decoded;
      EXPECT_EQ(used, static_cast<int>(f.size()));
      EXPECT_LE(co->glonassCount, CLOCKORBIT_MAXGLONASS);
      EXPECT_LE(co->epochLogSize, 1);
    }
  }
  // Without this lower bound the test would also pass if the decoder refused everything and its
  // row loops were hardly reached.
  EXPECT_GT(decoded, 100);

  corrstream::Sat g;
  g.id = 1;
  for (const std::string& whole : {corrstream::correctionMessage(4056, 7, false, {g, g, g}),
                                   corrstream::biasMessage(4055, 7, false, {{3, {{1, 1.0}, {2, -1.0}}}})}) {
    // Every proper prefix, from no bytes to all but the last. The shortest are too short to judge
    // and the longer ones are known to be incomplete from their length field; a cut frame must not
    // reach the CRC or the rows.
    for (size_t n = 0; n < whole.size(); ++n) {
      auto co = newCorrections();
      auto bias = newBiases();
      const int result = decode(co.get(), bias.get(), whole.substr(0, n));
      EXPECT_TRUE(result == CLOCKORBIT_SHORTBUFFER || result == CLOCKORBIT_INCOMPLETE) << n;
    }
  }
}

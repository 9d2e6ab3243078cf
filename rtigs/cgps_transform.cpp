/*
 * Unpacks RTIGS records into host-order values. An observation record is decoded in one pass: its
 * header is checked, then its 21-byte blocks are read in turn and the usable ones fill CMEAS_Rec
 * from index 0. An ephemeris record takes two steps: its words are stored, still big-endian, in
 * the tnavContainer slot of its PRN, and TNAV_To_BEPH turns such a slot into physical units. The
 * block counters and the stored ephemerides carry over from one record to the next, while
 * CMEAS_Rec is refilled by each observation record.
 */
#include "cgps_transform.h"

#include <cstring>

#include "vyrutils.h"

namespace {

const double kPi = 3.1415926535897932384626433832795;
const double kLambda1 = 0.19029367279836487;  // 299792458 / 1575.42 MHz
const double kLambda2 = 0.24421021342456825;  // 299792458 / 1227.6 MHz
// With gamma = (1575.42 / 1227.6)^2: 2 / (gamma - 1) and (gamma + 1) / (gamma - 1).
const double kIonoL1 = 3.0914555603263203;
const double kIonoL2 = 4.09145556032632;
const double kPhaseUnit = 0.00002;        // m
const double kPhaseExtension = 41.94302;  // m, the largest 21-bit magnitude
const long long kSecondsPerWeek = 604800;
const long long kSecondsPer1024Weeks = 1024 * kSecondsPerWeek;

// Bits of a subframe read as six 32-bit words, most significant bit first.
unsigned long subframeBits(const unsigned int* words, unsigned start, unsigned n) {
  // Taken bit by bit because a field may straddle two 32-bit words: word 4 of a subframe starts at
  // bit 24, so its 24 bits lie in words[0] and words[1].
  unsigned long v = 0;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned bit = start + i;
    v = (v << 1) | ((words[bit / 32] >> (31 - bit % 32)) & 1u);
  }
  return v;
}

// Two's complement of an n-bit field: for n = 8, 0xFF gives 255 - 256 = -1. The 32-bit case goes
// through int because long may itself be 32 bits wide, where a shift by 32 is undefined.
long signedOf(unsigned long v, unsigned n) {
  if (n < 32 && (v & (1ul << (n - 1)))) return static_cast<long>(v) - (1l << n);
  if (n == 32) return static_cast<long>(static_cast<int>(static_cast<unsigned int>(v)));
  return static_cast<long>(v);
}

// Start bit of word w (3-10) within a subframe's 24 data bytes.
unsigned wordBit(unsigned w, unsigned bitInWord) { return (w - 3) * 24 + bitInWord; }

}  // namespace

unsigned long JPL_xtractLongVal(unsigned startBit, unsigned nBits, const char* bytes) {
  if (nBits == 0) return 0;
  if (nBits > 32) nBits = 32;
  // At most five bytes hold the field; only those are read.
  const unsigned endBit = startBit + nBits - 1;
  // A 32-bit field that starts inside a byte touches five bytes, so the accumulator needs more
  // than 32 bits.
  unsigned long long acc = 0;
  for (unsigned i = startBit / 8; i <= endBit / 8; ++i)
    acc = (acc << 8) | static_cast<unsigned char>(bytes[i]);
  // For 17 bits from bit 1 the last bit is 17: bytes 0 to 2 are gathered, a shift by 6 drops the
  // bits after the field, and the mask drops the one before it.
  acc >>= 7 - endBit % 8;
  return static_cast<unsigned long>(acc & ((1ull << nBits) - 1));
}

CGPS_Transform::CGPS_Transform()
    : numMeas(-1), caPresent(-1), unusedBit(-1), p2Extension(-1), p1Extension(-1), byteSwapFlag(false) {
  std::memset(CMEAS_Rec, 0, sizeof(CMEAS_Rec));
  // A zeroed slot has PRN 0, which TNAV_To_BEPH refuses, so a slot that was never filled cannot
  // pass for an ephemeris.
  std::memset(tnavContainer, 0, sizeof(tnavContainer));
  InitEndianFlag();
  std::memset(prnCounters, 0, sizeof(prnCounters));
}

void CGPS_Transform::InitEndianFlag() {
  const unsigned short probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  byteSwapFlag = (first == 1);  // little-endian host: big-endian fields need reversing
}

void CGPS_Transform::SwitchBytes(unsigned char* bytes, int n) {
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    const unsigned char t = bytes[i];
    bytes[i] = bytes[j];
    bytes[j] = t;
  }
}

// Works on a copy, so the record stays unchanged and p needs no alignment.
unsigned short CGPS_Transform::readU16(const unsigned char* p) const {
  unsigned char b[2] = {p[0], p[1]};
  if (byteSwapFlag) SwitchBytes(b, 2);
  unsigned short v;
  std::memcpy(&v, b, 2);
  return v;
}

unsigned int CGPS_Transform::readU32(const unsigned char* p) const {
  unsigned char b[4] = {p[0], p[1], p[2], p[3]};
  if (byteSwapFlag) SwitchBytes(b, 4);
  unsigned int v;
  std::memcpy(&v, b, 4);
  return v;
}

// The argument holds big-endian bytes as they lay in the record, so its numeric value means
// nothing on a little-endian host until it has passed through here.
unsigned int CGPS_Transform::toHost32(unsigned int storedValue) const {
  unsigned char b[4];
  std::memcpy(b, &storedValue, 4);
  return readU32(b);
}

unsigned short CGPS_Transform::GetRTIGSHdrRecType(const unsigned char* record) const {
  return readU16(record);
}

unsigned short CGPS_Transform::GetRTIGSHdrRecBytes(const unsigned char* record) const {
  return readU16(record + 8);
}

unsigned short CGPS_Transform::GetRTIGSHdrStaID(const unsigned char* record) const {
  return readU16(record + 2);
}

// Reading field by field keeps struct padding and host byte order out of the record layout. Byte
// 11 is left to the caller, since it is a block count in one record type and a PRN in the other.
template <typename Header>
void CGPS_Transform::readHeader(const unsigned char* record, Header& header) const {
  header.recType = readU16(record);
  header.staID = readU16(record + 2);
  header.GPSTime = readU32(record + 4);
  header.numBytes = readU16(record + 8);
  header.unused = record[10];
}

short CGPS_Transform::Decode_RTIGS_Obs(const unsigned char* record, unsigned short length,
                                       rtigs_obs& header) {
  std::memset(CMEAS_Rec, 0, sizeof(CMEAS_Rec));
  if (!record || length < RTIGS_HEADER_BYTES) return -1;
  readHeader(record, header);
  header.numObs = record[11];
  if (header.recType != RTIGS_OBS || header.numObs > RTIGS_MAX_OBS_BLOCKS) return -1;

  // Two blocks move p from 12 to 33 to 54. A skipped block advances p but not filled, so CMEAS_Rec
  // has no gaps; when a block is refused, those already decoded are kept.
  unsigned short p = RTIGS_HEADER_BYTES;
  short filled = 0;
  for (int i = 0; i < header.numObs; ++i) {
    const short r = Decode_RTIGS_Soc_Obs(record, p, filled, length, header.GPSTime);
    if (r == 1) ++filled;
    if (r < 0) break;  // a refused block leaves the position where it was: later blocks fail alike
  }
  numMeas = filled;
  return numMeas;
}

short CGPS_Transform::Decode_RTIGS_Soc_Obs(const unsigned char* record, unsigned short& p, short index,
                                           unsigned short length, unsigned int gpsTime) {
  if (p >= length || index < 0 || index >= RTIGS_MAX_MEAS) return -1;
  // The whole block must fit before any of it is read; the fixed offsets up to b[20] below rely on
  // this check.
  if (length - p < RTIGS_SOC_BLOCK_BYTES) return -1;
  const unsigned char* b = record + p;
  const unsigned char prn = b[0];
  if (prn == 0 || prn > 32) return -2;

  const unsigned short counter = readU16(b + 1);
  const char* ca = reinterpret_cast<const char*>(b + 3);
  caPresent = static_cast<short>(JPL_xtractLongVal(0, 1, ca));
  unusedBit = static_cast<short>(JPL_xtractLongVal(1, 1, ca));
  p2Extension = static_cast<short>(JPL_xtractLongVal(2, 1, ca));
  p1Extension = static_cast<short>(JPL_xtractLongVal(3, 1, ca));
  if (!caPresent) {
    // Code and phase of P1 and P2 are differences to C/A: without it the
    // block carries nothing usable. It still occupies its 21 bytes.
    p = static_cast<unsigned short>(p + RTIGS_SOC_BLOCK_BYTES);
    return 0;
  }
  // The range is a 36-bit count of millimetres, read in two parts because the extractor returns at
  // most 32 bits. High part 5 and low part 525163520 give 22000000000 mm, or 22000000 m.
  const double caRange =
      (double(JPL_xtractLongVal(4, 4, ca)) * 4294967296.0 + double(JPL_xtractLongVal(8, 32, ca))) / 1000.0;

  // P block: code difference sign and 17-bit magnitude (mm), phase difference
  // sign and 21-bit magnitude (0.00002 m), extended by the C/A block's bit.
  auto codeDiff = [](const char* blk) {
    const double mag = double(JPL_xtractLongVal(1, 17, blk)) / 1000.0;
    return JPL_xtractLongVal(0, 1, blk) ? -mag : mag;
  };
  auto phaseDiff = [](const char* blk, bool extended) {
    double mag = double(JPL_xtractLongVal(19, 21, blk)) * kPhaseUnit;
    // A stored magnitude of 100 means 0.002 m, or 41.94502 m with the extension bit set.
    if (extended) mag += kPhaseExtension;
    return JPL_xtractLongVal(18, 1, blk) ? -mag : mag;
  };
  const char* p2 = reinterpret_cast<const char*>(b + 9);
  const char* p1 = reinterpret_cast<const char*>(b + 15);
  const double d2 = codeDiff(p2);
  const double p2Range = caRange + d2;
  const double l2Phase = (caRange - kIonoL2 * d2 + phaseDiff(p2, p2Extension != 0)) / kLambda2;
  const double d1 = codeDiff(p1);
  const double p1Range = caRange + d1;
  // The ionospheric term uses d2 here too, since only the L2 code difference shows the delay
  // between the two frequencies; d1 is a difference within L1.
  const double l1Phase = (caRange - kIonoL1 * d2 + phaseDiff(p1, p1Extension != 0)) / kLambda1;

  CMEAS& m = CMEAS_Rec[index];
  m.GPSTime = gpsTime;
  m.measNum = static_cast<unsigned char>(index + 1);
  m.prn = prn;
  m.numObsSets = 1;
  m.flags = 4;
  // Any change of the counter raises the flag, not just a decrease. A block skipped for lack of
  // C/A data returns before this point, so a change it brought is still flagged on the next usable
  // block of that PRN.
  if (counter != prnCounters[prn - 1]) {
    prnCounters[prn - 1] = counter;
    m.flags |= 0x20;
  }
  m.caSNR = b[8];
  m.caRange = caRange;
  m.l1Phase = l1Phase;
  m.p1Range = p1Range;
  m.l1PhaseP1 = l1Phase;
  m.p1SNR = b[20];
  m.p2SNR = b[14];
  m.p2Range = p2Range;
  m.l2Phase = l2Phase;
  m.p2RangeP2 = p2Range;
  m.l2PhaseP2 = l2Phase;
  p = static_cast<unsigned short>(p + RTIGS_SOC_BLOCK_BYTES);
  return 1;
}

short CGPS_Transform::Decode_RTIGS_Eph(const unsigned char* record, unsigned short length,
                                       rtigs_ephemeris& header, short& prn) {
  if (!record || length < RTIGS_HEADER_BYTES) return -1;
  readHeader(record, header);
  header.prn = record[11];
  // Longer records are accepted and the bytes past the third subframe ignored; a shorter one would
  // make the copy of the words run past its end.
  if (header.recType != RTIGS_EPH || length < RTIGS_EPH_BYTES) return -1;

  reducedbeph tnav;
  // PRN and time go back into the record's byte order, like the words.
  const unsigned char prnBytes[4] = {0, 0, 0, header.prn};
  std::memcpy(&tnav.prn, prnBytes, 4);
  std::memcpy(&tnav.GPSTime, record + 4, 4);
  std::memcpy(tnav.words, record + RTIGS_HEADER_BYTES, RTIGS_EPH_SUBFRAME_BYTES);
  if (Save_TNAV_T_To_Container(tnav) != 1) return -1;
  prn = header.prn;
  return 1;
}

// The newest record replaces the slot's content whatever its time. The range check must come
// before the index, as PRN 0 would address slot -1.
short CGPS_Transform::Save_TNAV_T_To_Container(const reducedbeph& tnav) {
  const unsigned int prn = toHost32(tnav.prn);
  if (prn < 1 || prn > 32) return -1;
  tnavContainer[prn - 1] = tnav;
  return 1;
}

short CGPS_Transform::TNAV_To_BEPH(const reducedbeph* tnav, broadcast* beph) const {
  if (!tnav || !beph) return -1;
  const unsigned int prn = toHost32(tnav->prn);
  if (prn < 1 || prn > 32) return -1;
  const unsigned int recTime = toHost32(tnav->GPSTime);
  unsigned int w[18];
  for (int i = 0; i < 18; ++i) w[i] = toHost32(tnav->words[i]);
  const unsigned int* sf1 = w;
  const unsigned int* sf2 = w + 6;
  const unsigned int* sf3 = w + 12;
  auto u = [](const unsigned int* sf, unsigned w, unsigned bit, unsigned n) {
    return subframeBits(sf, wordBit(w, bit), n);
  };
  auto s = [&u](const unsigned int* sf, unsigned w, unsigned bit, unsigned n) {
    return double(signedOf(u(sf, w, bit, n), n));
  };
  // Despite their names these are the negative powers 2^-31 and 2^-43; the other scale factors are
  // built from them.
  const double two31 = 1.0 / 2147483648.0;
  const double two43 = two31 / 4096.0;

  // Clearing comes after the checks, so a refused call leaves beph as it was. fitInterval is not
  // unpacked and stays 0.
  std::memset(beph, 0, sizeof(*beph));
  beph->prn = prn;
  const unsigned week10 = static_cast<unsigned>(u(sf1, 3, 0, 10));
  beph->codeOnL2 = double(u(sf1, 3, 10, 2));
  beph->uraIndex = double(u(sf1, 3, 12, 4));
  beph->health = double(u(sf1, 3, 16, 6) >> 5);
  // The two top bits are in word 3 and the low eight in word 8: 1 and 0x2C make 0x12C = 300.
  beph->iodc = double((u(sf1, 3, 22, 2) << 8) | u(sf1, 8, 0, 8));
  beph->l2PDataFlag = double(u(sf1, 4, 0, 1));
  beph->tgd = s(sf1, 7, 16, 8) * two31;
  beph->toc = double(u(sf1, 8, 8, 16)) * 16.0;
  beph->af2 = s(sf1, 9, 0, 8) * (two31 / 16777216.0);  // 2^-55
  beph->af1 = s(sf1, 9, 8, 16) * two43;
  beph->af0 = s(sf1, 10, 0, 22) * two31;

  beph->crs = s(sf2, 3, 8, 16) / 32.0;
  beph->deltaN = s(sf2, 4, 0, 16) * kPi * two43;
  // A 32-bit field is split into the last 8 data bits of one word and all 24 of the next. The sign
  // can be applied only after joining them. Angles are sent in semicircles, hence the factor pi.
  beph->m0 = double(signedOf((u(sf2, 4, 16, 8) << 24) | u(sf2, 5, 0, 24), 32)) * kPi * two31;
  beph->cuc = s(sf2, 6, 0, 16) * (two31 * 4.0);                                     // 2^-29
  beph->ecc = double((u(sf2, 6, 16, 8) << 24) | u(sf2, 7, 0, 24)) * (two31 / 4.0);  // 2^-33
  beph->cus = s(sf2, 8, 0, 16) * (two31 * 4.0);
  beph->sqrtA = double((u(sf2, 8, 16, 8) << 24) | u(sf2, 9, 0, 24)) / 524288.0;  // 2^-19
  beph->toe = double(u(sf2, 10, 0, 16)) * 16.0;

  beph->cic = s(sf3, 3, 0, 16) * (two31 * 4.0);
  beph->omega0 = double(signedOf((u(sf3, 3, 16, 8) << 24) | u(sf3, 4, 0, 24), 32)) * kPi * two31;
  beph->cis = s(sf3, 5, 0, 16) * (two31 * 4.0);
  beph->i0 = double((u(sf3, 5, 16, 8) << 24) | u(sf3, 6, 0, 24)) * kPi * two31;
  beph->crc = s(sf3, 7, 0, 16) / 32.0;
  beph->argPerigee = double(signedOf((u(sf3, 7, 16, 8) << 24) | u(sf3, 8, 0, 24), 32)) * kPi * two31;
  beph->omegaDot = s(sf3, 9, 0, 24) * kPi * two43;
  beph->iode = double(u(sf3, 10, 0, 8));
  beph->iDot = s(sf3, 10, 8, 14) * kPi * two43;

  // The record time is taken modulo 1024 weeks so that a receiver's
  // rolled-over clock gives the same result; both the transmission week and
  // the broadcast 10-bit week are then placed nearest the current GPS week.
  long long tt = (static_cast<long long>(recTime) - 18) % kSecondsPer1024Weeks;
  // The remainder of a negative number is negative in C++: a record time of 10 gives -8, which
  // becomes 8 s before the end of the 1024-week cycle.
  if (tt < 0) tt += kSecondsPer1024Weeks;
  const long long ttSow = tt % kSecondsPerWeek;
  const int ttWeek = nearestGPSWeek(static_cast<int>(tt / kSecondsPerWeek), 1024);
  beph->transmitTime = double(static_cast<long long>(ttWeek) * kSecondsPerWeek + ttSow);
  int week = nearestGPSWeek(static_cast<int>(week10), 1024);
  // With ttSow = 597600 and toe = 0 the difference exceeds half a week, so toe belongs to the week
  // after the transmission.
  if (double(ttSow) - beph->toe > 302400.0) week += 1;  // toe already in the next week
  beph->week = week;
  return 1;
}

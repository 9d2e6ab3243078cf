#include "RTIGSDecoder.h"

#include <QMetaMethod>
#include <algorithm>
#include <cmath>
#include <cstring>


namespace {

// Input is taken in slices so that pending never holds more than one slice
// plus one incomplete record, however large a single block of bytes is.
const int kSlice = 4096;

bool mayStartType(unsigned char b) { return b == (RTIGS_OBS >> 8) || b == (RTIGS_EPH >> 8); }

// Signal-strength class 1..9 of a carrier-to-noise ratio (0 = none); above
// 60 dB-Hz it stays 9 so the one-digit RINEX column keeps its width.
int snrClass(double dbHz) {
  const double c = std::ceil(dbHz / 60.0 * 9.0);
  if (!(c > 0.0)) return 0;
  return c >= 9.0 ? 9 : static_cast<int>(c);
}

}  // namespace

ephSenderRTIGS::ephSenderRTIGS() : QObject(nullptr) {}

bool ephSenderRTIGS::hasReceivers() const {
  return isSignalConnected(QMetaMethod::fromSignal(&ephSenderRTIGS::newGPSEph));
}

RTIGSDecoder::RTIGSDecoder() : nSkippedBytes(0), nBadRecords(0), nDecodedRecords(0) {}

RTIGSDecoder::~RTIGSDecoder() = default;

int RTIGSDecoder::Decode(char* buffer, int bufLen) {
  if (!buffer || bufLen < 0) bufLen = 0;
  bool decoded = false;
  int offset = 0;
  do {
    const int n = std::min(bufLen - offset, kSlice);
    pending.append(buffer + offset, static_cast<size_t>(n));
    offset += n;
    if (decodePending()) decoded = true;
  } while (offset < bufLen);
  return (decoded || !pending.empty()) ? 0 : -1;
}

bool RTIGSDecoder::decodePending() {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(pending.data());
  const size_t size = pending.size();
  size_t pos = 0;
  bool decoded = false;
  // Every turn either consumes bytes or ends the loop.
  while (pos < size) {
    size_t start = pos;
    while (start + 1 < size) {
      const unsigned type = (unsigned(data[start]) << 8) | data[start + 1];
      if (type == RTIGS_OBS || type == RTIGS_EPH) break;
      ++start;
    }
    if (start + 1 >= size) {
      // No record start: keep a last byte that may be the first half of a type.
      const size_t keep = (start < size && mayStartType(data[start])) ? start : size;
      nSkippedBytes += keep - pos;
      pos = keep;
      break;
    }
    nSkippedBytes += start - pos;
    pos = start;
    if (size - pos < RTIGS_HEADER_BYTES) break;

    const unsigned char* rec = data + pos;
    const unsigned short type = transform.GetRTIGSHdrRecType(rec);
    const unsigned short length = transform.GetRTIGSHdrRecBytes(rec);
    // A record's length follows from its type (and block count); a length
    // field that disagrees marks a false start or a damaged record. Either
    // way the search goes on from the next byte instead of trusting it.
    unsigned expected = 0;
    if (type == RTIGS_EPH) {
      expected = RTIGS_EPH_BYTES;
    } else if (rec[11] <= RTIGS_MAX_OBS_BLOCKS) {
      expected = RTIGS_HEADER_BYTES + RTIGS_SOC_BLOCK_BYTES * unsigned(rec[11]);
    }
    if (expected == 0 || length != expected) {
      ++nBadRecords;
      ++nSkippedBytes;
      ++pos;
      continue;
    }
    if (size - pos < length) break;  // the rest is still on its way

    if (type == RTIGS_OBS) {
      decodeObs(rec, length);
    } else {
      decodeEph(rec, length);
    }
    ++nDecodedRecords;
    decoded = true;
    pos += length;
  }
  pending.erase(0, pos);
  return decoded;
}

void RTIGSDecoder::decodeObs(const unsigned char* record, unsigned short length) {
  rtigs_obs header;
  const short n = transform.Decode_RTIGS_Obs(record, length, header);
  if (n <= 0) return;
  const int week = static_cast<int>(header.GPSTime / 604800u);
  const double secOfWeek = double(header.GPSTime % 604800u);
  for (short i = 0; i < n; ++i) {
    const CMEAS& m = transform.CMEAS_Rec[i];
    t_obsInternal o;
    o.satSys = 'G';
    o.satNum = m.prn;
    o.GPSWeek = week;
    o.GPSWeeks = secOfWeek;
    o.C1 = m.caRange;
    o.P1 = m.p1Range;
    o.P2 = m.p2Range;
    o.L1 = m.l1Phase;
    o.L2 = m.l2Phase;
    o.S1 = m.caSNR;
    o.S2 = m.p2SNR;
    o.SNR1 = snrClass(o.S1);
    o.SNR2 = snrClass(o.S2);
    obsList.push_back(o);
  }
}

void RTIGSDecoder::decodeEph(const unsigned char* record, unsigned short length) {
  rtigs_ephemeris header;
  short prn = 0;
  if (transform.Decode_RTIGS_Eph(record, length, header, prn) != 1) return;
  broadcast b;
  if (transform.TNAV_To_BEPH(&transform.tnavContainer[prn - 1], &b) != 1) return;

  gpsephemeris* e = new gpsephemeris;
  std::memset(e, 0, sizeof(*e));
  const int codeOnL2 = static_cast<int>(b.codeOnL2);
  e->flagBits = (b.l2PDataFlag != 0.0 ? GPSEPHF_L2PCODEDATA : 0) | ((codeOnL2 & 1) ? GPSEPHF_L2PCODE : 0) |
                ((codeOnL2 & 2) ? GPSEPHF_L2CACODE : 0);
  e->prn = static_cast<int>(b.prn);
  e->iode = static_cast<int>(b.iode);
  e->uraIndex = static_cast<int>(b.uraIndex);
  e->health = static_cast<int>(b.health);
  e->week = static_cast<int>(b.week);
  e->iodc = static_cast<int>(b.iodc);
  long long sow = std::llround(b.transmitTime) % 604800;
  if (sow < 0) sow += 604800;
  e->transmitTime = static_cast<int>(sow);
  e->toc = static_cast<int>(b.toc);
  e->toe = static_cast<int>(b.toe);
  e->af0 = b.af0;
  e->af1 = b.af1;
  e->af2 = b.af2;
  e->crs = b.crs;
  e->deltaN = b.deltaN;
  e->m0 = b.m0;
  e->cuc = b.cuc;
  e->ecc = b.ecc;
  e->cus = b.cus;
  e->sqrtA = b.sqrtA;
  e->cic = b.cic;
  e->omega0 = b.omega0;
  e->cis = b.cis;
  e->i0 = b.i0;
  e->crc = b.crc;
  e->argPerigee = b.argPerigee;
  e->omegaDot = b.omegaDot;
  e->iDot = b.iDot;
  e->tgd = b.tgd;
  if (ephSender.hasReceivers()) {
    emit ephSender.newGPSEph(e);  // the receiver owns it now
  } else {
    delete e;
  }
}


#include "RTCM2Decoder.h"

#include <QByteArray>
#include <QString>
#include <cmath>
#include <cstdio>

#include "vyrutils.h"

using namespace rtcm2;

namespace {

const double C_LIGHT = 299792458.0;

// At most this many bytes left over from interrupted calls are kept.
const size_t MAX_PENDING = 256 * 1024;

std::string gpsName(int prn) {
  char name[16];
  std::snprintf(name, sizeof(name), "G%02d", prn);
  return name;
}

double nonZero(double v) { return v == 0.0 ? 1.0e-100 : v; }

}  // namespace

// ---------------------------------------------------------------------------

RTCM2Decoder::t_ephList::~t_ephList() {
  for (t_eph* eph : ephs) delete eph;
}

bool RTCM2Decoder::t_ephList::store(t_eph* eph) {
  if (ephs.empty()) {
    ephs.push_back(eph);
    return true;
  }
  auto it = ephs.begin();
  for (; it != ephs.end(); ++it) {
    if (eph->IOD() == (*it)->IOD()) return false;
    if (!eph->isNewerThan(*it)) break;
  }
  // Not newer than anything kept in a full list.
  if (it == ephs.begin() && ephs.size() >= 3) return false;
  ephs.insert(it, eph);
  while (ephs.size() > 3) {
    delete ephs.front();
    ephs.pop_front();
  }
  return true;
}

const t_eph* RTCM2Decoder::t_ephList::getEph(int IOD) const {
  for (const t_eph* eph : ephs) {
    if (eph->IOD() == IOD) return eph;
  }
  return nullptr;
}

void RTCM2Decoder::t_ephList::getIODs(std::vector<int>& IODs) const {
  IODs.clear();
  for (const t_eph* eph : ephs) IODs.push_back(eph->IOD());
}

// ---------------------------------------------------------------------------

RTCM2Decoder::RTCM2Decoder(const std::string& ID) : staID(ID) {}

RTCM2Decoder::~RTCM2Decoder() {
  for (auto& kv : ephStore) delete kv.second;
}

int RTCM2Decoder::getStaCrd(double& x, double& y, double& z) {
  if (!msg03.isValid) return -1;
  x = msg03.x;
  y = msg03.y;
  z = msg03.z;
  if (msg22.isValid) {
    x += msg22.offsetL1[0];
    y += msg22.offsetL1[1];
    z += msg22.offsetL1[2];
  }
  return 0;
}

void RTCM2Decoder::storeEph(const gpsephemeris& gpseph) {
  // Corrections name GPS satellites 1 to 32 only; anything else would just
  // grow the store.
  if (gpseph.prn < 1 || gpseph.prn > 32) return;
  t_ephGPS eph;
  eph.set(&gpseph);
  storeEph(eph);
}

bool RTCM2Decoder::storeEph(const t_ephGPS& eph) {
  t_ephGPS* copy = new t_ephGPS(eph);
  t_ephList*& list = ephStore[copy->prn()];
  if (!list) list = new t_ephList;
  if (!list->store(copy)) {
    delete copy;
    return false;
  }
  return true;
}

const RTCM2Decoder::t_ephList* RTCM2Decoder::storedEph(const std::string& prn) const {
  const auto found = ephStore.find(prn);
  return found == ephStore.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------------------

int RTCM2Decoder::Decode(char* buffer, int bufLen) {
  int refWeek;
  double refSecOfWeek;
  currentGPSWeeks(refWeek, refSecOfWeek);

  // Bytes are left over only when a malformed packet has interrupted a
  // call; should that happen call after call, the oldest are given up.
  if (pending.size() > MAX_PENDING) {
    pending.erase(0, pending.size() - MAX_PENDING);
    packet.clear();  // its word alignment counted from the bytes now gone
  }
  // Only bytes tagged 01 in their two top bits carry data; others (line
  // ends of a log, foreign bytes) are dropped here so they cannot shift the
  // word grid.
  if (buffer) {
    for (int i = 0; i < bufLen; ++i) {
      if (isDataByte(static_cast<unsigned char>(buffer[i]))) pending += buffer[i];
    }
  }

  // The reader only advances a position; the consumed front goes at once at
  // the end, so that a large block costs no more than its length.
  bool decoded = false;
  size_t pos = 0;
  try {
    decodePending(pos, refWeek, refSecOfWeek, decoded);
  } catch (...) {
    pending.erase(0, pos);  // the rest is decoded by the next call
    throw;
  }
  pending.erase(0, pos);
  return decoded ? 0 : -1;
}

void RTCM2Decoder::decodePending(size_t& pos, int refWeek, double refSecOfWeek, bool& decoded) {
  for (;;) {
    const size_t before = pos;
    packet.getPacket(pending, pos);
    if (!packet.valid()) {
      // A false header or a bad word was dropped: search on at once rather
      // than leave the rest for the next block. Each round consumes bytes.
      if (pos > before) continue;
      return;
    }

    const unsigned type = packet.ID();
    typeList.push_back(static_cast<int>(type));

    switch (type) {
      case 18:
      case 19:
        obsBlock.extract(packet);
        if (obsBlock.valid()) {
          decoded = true;
          int week;
          double secOfWeek;
          obsBlock.resolveEpoch(refWeek, refSecOfWeek, week, secOfWeek);
          for (int i = 0; i < obsBlock.nSat; ++i) {
            obsList.push_back(t_obsInternal());
            t_obsInternal& o = obsList.back();
            const int key = obsBlock.satKeys[i];
            if (key <= 100) {
              o.satSys = 'G';
              o.satNum = key;
            } else {
              o.satSys = 'R';
              o.satNum = key % 100;
            }
            o.GPSWeek = week;
            o.GPSWeeks = secOfWeek;
            o.C1 = obsBlock.rangeC1[i];
            o.P1 = obsBlock.rangeP1[i];
            o.P2 = obsBlock.rangeP2[i];
            o.L1 = obsBlock.resolvedPhase_L1(i);
            o.L2 = obsBlock.resolvedPhase_L2(i);
            o.slip_cnt_L1 = obsBlock.lossCountL1[i];
            o.slip_cnt_L2 = obsBlock.lossCountL2[i];
            o.lock_timei_L1 = -1;
            o.lock_timei_L2 = -1;
          }
          obsBlock.clearEpoch();
        }
        break;
      case 20:
      case 21:
        corrBlock.extract(packet);
        if (corrBlock.valid()) {
          decoded = true;
          translateCorr2Obs();
        }
        break;
      case 3: {
        msg03.extract(packet);
        if (msg03.isValid) {
          GPSDecoder::t_antInfo ant;
          getStaCrd(ant.xx, ant.yy, ant.zz);
          ant.type = GPSDecoder::t_antInfo::APC;
          ant.msgType = 3;
          antList.push_back(ant);
        }
        break;
      }
      case 22:
        msg22.extract(packet);
        break;
      case 23:
        msg23.extract(packet);
        if (msg23.isValid)
          antDescList.push_back(QString::fromLatin1(QByteArray::fromStdString(msg23.antennaDescriptor)));
        break;
      case 24: {
        msg24.extract(packet);
        if (msg24.isValid) {
          GPSDecoder::t_antInfo ant;
          ant.xx = msg24.x;
          ant.yy = msg24.y;
          ant.zz = msg24.z;
          ant.type = GPSDecoder::t_antInfo::ARP;
          ant.msgType = 24;
          antList.push_back(ant);
        }
        break;
      }
      default:
        break;
    }
  }
}

void RTCM2Decoder::translateCorr2Obs() {
  double xSta, ySta, zSta;
  if (getStaCrd(xSta, ySta, zSta) != 0) return;

  int refWeek;
  double refSecOfWeek;
  currentGPSWeeks(refWeek, refSecOfWeek);

  // Records are stamped at the 0.01 s grid; the offset of the set's own
  // time from it is carried as a receiver clock term. A receiver whose
  // clock reads tr at the true time t measures c * (tr - t) more range, so
  // that an engine solving for its clock finds the signal time t again.
  const double t = corrBlock.hoursec();
  const double tr = std::nearbyint(t * 100.0) / 100.0;
  const double dclk = (tr - t) * C_LIGHT;

  int sigWeek, recWeek;
  double sigSec, recSec;
  resolveEpoch(t, refWeek, refSecOfWeek, sigWeek, sigSec);
  resolveEpoch(tr, refWeek, refSecOfWeek, recWeek, recSec);

  enum { PHASE_L1, PHASE_L2, CODE_L1, CODE_L2 };

  for (const auto& kv : corrBlock.corrView) {
    const unsigned key = kv.first;
    if (key >= 200) continue;  // GLONASS corrections are not used
    const RTCM2_2021::HiResCorr* corr = kv.second;
    const std::string name = gpsName(static_cast<int>(key));

    const t_ephList* list = storedEph(name);
    if (!list) continue;

    const int iods[4] = {corr->iodPhaseL1, corr->iodPhaseL2, corr->iodRangeL1, corr->iodRangeL2};
    const double corrs[4] = {corr->phaseCorrL1 * lambda_L1, corr->phaseCorrL2 * lambda_L2, corr->rangeCorrL1,
                             corr->rangeCorrL2};

    t_obsInternal o;
    bool rebuilt = false;
    for (int sig = 0; sig < 4; ++sig) {
      if (corrs[sig] == 0.0) continue;  // not received in this set
      const t_eph* eph = list->getEph(iods[sig]);
      if (!eph) continue;  // no ephemeris of that issue of data

      double rho, xSat, ySat, zSat, clkSat, txSec;
      int txWeek;
      if (cmpRho(eph, xSta, ySta, zSta, sigWeek, sigSec, rho, txWeek, txSec, xSat, ySat, zSat, clkSat) != 0)
        continue;  // the ephemeris gives no usable orbit at this time
      const double value = nonZero(rho - corrs[sig] + dclk - clkSat);

      if (!rebuilt) {
        rebuilt = true;
        o.satSys = 'G';
        o.satNum = static_cast<int>(key);
        o.GPSWeek = recWeek;
        o.GPSWeeks = recSec;
      }
      switch (sig) {
        case PHASE_L1:
          o.L1 = value / lambda_L1;
          o.slip_cnt_L1 = corr->lossCountL1;
          o.lock_timei_L1 = -1;
          break;
        case PHASE_L2:
          o.L2 = value / lambda_L2;
          o.slip_cnt_L2 = corr->lossCountL2;
          o.lock_timei_L2 = -1;
          break;
        case CODE_L1:
          if (corr->pCodeL1)
            o.P1 = value;
          else
            o.C1 = value;
          break;
        default:
          if (corr->pCodeL2)
            o.P2 = value;
          else
            o.C2 = value;
          break;
      }
    }
    if (rebuilt) obsList.push_back(o);
  }
}

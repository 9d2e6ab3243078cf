/*
 * Collects the type 18 and 19 messages of one epoch into parallel arrays that share one index per
 * satellite. Each accepted message marks its kind in availability and fills its column. The block
 * is valid once all four GPS kinds are present and, if GLONASS has been seen, its four as well;
 * the next message then starts afresh. The resolving methods restore what the stream leaves out:
 * the hour of the epoch and the whole phase cycles lost by wrapping.
 */
#include "RTCM2_Obs.h"

#include <cmath>

namespace rtcm2 {

namespace {
const double ambiguity = 8388608.0;  // 2^23 cycles: the range of the phase field
}

void resolveEpoch(double hourSecs, int refWeek, double refSecOfWeek, int& week, double& secOfWeek) {
  week = refWeek;
  // Adds the number of whole hours that lands nearest to the reference. With hourSecs 3590 and
  // reference 7205 it adds one hour and gives 7190; with reference 10 it subtracts one and gives
  // -10, which becomes 604790 of the week before.
  double s = hourSecs + std::floor((refSecOfWeek - hourSecs) / 3600.0 + 0.5) * 3600.0;
  if (s < 0.0) {
    week -= 1;
    s += 604800.0;
  }
  if (s > 604800.0) {
    week += 1;
    s -= 604800.0;
  }
  secOfWeek = s;
}

RTCM2_Obs::RTCM2_Obs() { clear(); }

void RTCM2_Obs::clear() {
  gpsOnly = true;
  hourSecs = 0.0;
  nSat = 0;
  satKeys.clear();
  rangeC1.clear();
  rangeP1.clear();
  rangeP2.clear();
  phaseL1.clear();
  phaseL2.clear();
  lossCountL1.clear();
  lossCountL2.clear();
  availability.reset();
}

void RTCM2_Obs::clearEpoch() {
  const bool withGlonass = !gpsOnly;
  clear();
  gpsOnly = !withGlonass;
}

bool RTCM2_Obs::anyGPS() const {
  return availability[GPS_CODE_L1] || availability[GPS_CODE_L2] || availability[GPS_PHASE_L1] ||
         availability[GPS_PHASE_L2];
}

bool RTCM2_Obs::allGPS() const {
  return availability[GPS_CODE_L1] && availability[GPS_CODE_L2] && availability[GPS_PHASE_L1] &&
         availability[GPS_PHASE_L2];
}

bool RTCM2_Obs::anyGLONASS() const {
  return availability[GLO_CODE_L1] || availability[GLO_CODE_L2] || availability[GLO_PHASE_L1] ||
         availability[GLO_PHASE_L2];
}

bool RTCM2_Obs::allGLONASS() const {
  return availability[GLO_CODE_L1] && availability[GLO_CODE_L2] && availability[GLO_PHASE_L1] &&
         availability[GLO_PHASE_L2];
}

bool RTCM2_Obs::valid() const { return allGPS() && (gpsOnly || allGLONASS()); }

// Returns the index of the satellite, appending an entry to every array when it is new, so that
// the arrays keep equal length. A loss count of -1 means no phase has arrived.
int RTCM2_Obs::indexOf(int key) {
  for (int i = 0; i < nSat; ++i) {
    if (satKeys[i] == key) return i;
  }
  satKeys.push_back(key);
  rangeC1.push_back(0.0);
  rangeP1.push_back(0.0);
  rangeP2.push_back(0.0);
  phaseL1.push_back(0.0);
  phaseL2.push_back(0.0);
  lossCountL1.push_back(-1);
  lossCountL2.push_back(-1);
  return nSat++;
}

void RTCM2_Obs::extract(const RTCM2packet& P) {
  if (!P.valid()) return;
  const unsigned type = P.ID();
  if (type != 18 && type != 19) return;
  const unsigned nWords = P.nDataWords();
  if (nWords < 3 || nWords % 2 == 0) return;

  // A complete block has been handed over already.
  if (valid()) clear();

  double t = P.modZCount() * 0.6 + P.getUnsignedBits(4, 20) * 1.0e-6;
  // Rounds to 0.01 s, so 12.004 becomes 12.00 and tiny time differences do not split an epoch.
  t = std::floor(t * 100.0 + 0.5) / 100.0;
  const bool isL1 = P.getUnsignedBits(0, 1) == 0;
  if (P.getUnsignedBits(1, 1) == 1) return;

  const unsigned nSatMsg = (nWords - 1) / 2;
  bool isGPS;
  if (type == 18) {
    isGPS = P.getUnsignedBits(24 + 2, 1) == 0;
  } else {
    // A type 19 message counts as GPS only if more than half its satellites are: 5 of 8 pass, 4 of
    // 8 do not.
    unsigned nGPS = 0;
    for (unsigned i = 0; i < nSatMsg; ++i) {
      if (P.getUnsignedBits(24 + 48 * i + 2, 1) == 0) ++nGPS;
    }
    isGPS = nSatMsg < 2 * nGPS;
  }

  // Set even if the message is dropped below for lack of GPS data, so valid() already waits for
  // GLONASS.
  if (!isGPS) gpsOnly = false;

  // Only GPS messages set or change the epoch. GLONASS messages join the one under way without a
  // time check.
  if (isGPS) {
    if (nSat == 0) {
      hourSecs = t;
    } else if (std::fabs(t - hourSecs) > 1.0e-6) {
      clear();  // a new epoch before the last one was complete
      hourSecs = t;
    }
  } else if (!anyGPS()) {
    return;
  }

  int part;
  if (type == 19) {
    part = isGPS ? (isL1 ? GPS_CODE_L1 : GPS_CODE_L2) : (isL1 ? GLO_CODE_L1 : GLO_CODE_L2);
  } else {
    part = isGPS ? (isL1 ? GPS_PHASE_L1 : GPS_PHASE_L2) : (isL1 ? GLO_PHASE_L1 : GLO_PHASE_L2);
  }
  availability.set(part);

  for (unsigned i = 0; i < nSatMsg; ++i) {
    const unsigned s = 24 + 48 * i;
    unsigned id = P.getUnsignedBits(s + 3, 5);
    if (id == 0) id = 32;
    const int idx = indexOf(isGPS ? static_cast<int>(id) : static_cast<int>(id) + 200);
    if (type == 18) {
      const double phase = -static_cast<double>(P.getBits(s + 16, 32)) / 256.0;
      const int loss = static_cast<int>(P.getUnsignedBits(s + 11, 5));
      if (isL1) {
        phaseL1[idx] = phase;
        lossCountL1[idx] = loss;
      } else {
        phaseL2[idx] = phase;
        lossCountL2[idx] = loss;
      }
    } else {
      const double range = P.getUnsignedBits(s + 16, 32) * 0.02;
      const bool pCode = P.getUnsignedBits(s + 1, 1) == 1;
      // L2 has a single range column, so the code flag matters for L1 only.
      if (!isL1)
        rangeP2[idx] = range;
      else if (pCode)
        rangeP1[idx] = range;
      else
        rangeC1[idx] = range;
    }
  }
}

void RTCM2_Obs::resolveEpoch(int refWeek, double refSecOfWeek, int& week, double& secOfWeek) const {
  rtcm2::resolveEpoch(hourSecs, refWeek, refSecOfWeek, week, secOfWeek);
}

double RTCM2_Obs::resolvedPhase(int i, double phase, double lambda) const {
  double range = rangeC1[i];
  if (range == 0.0) range = rangeP1[i];
  if (range == 0.0 || phase == 0.0) return 0.0;
  // Adds the multiple of 2^23 that brings the phase closest to the range in cycles. For a range of
  // 105000000 cycles and a phase of 1000000, the quotient 12.4 rounds to 12 and the result is
  // 101663296.
  return phase + std::floor((range / lambda - phase) / ambiguity + 0.5) * ambiguity;
}

double RTCM2_Obs::resolvedPhase_L1(int i) const {
  if (!valid() || i < 0 || i >= nSat) return 0.0;
  return resolvedPhase(i, phaseL1[i], lambda_L1);
}

double RTCM2_Obs::resolvedPhase_L2(int i) const {
  if (!valid() || i < 0 || i >= nSat) return 0.0;
  return resolvedPhase(i, phaseL2[i], lambda_L2);
}

}  // namespace rtcm2

/*
 * Gathers RTCM 2 messages of types 20 and 21 into one set of carrier phase and pseudorange
 * corrections per epoch. The time of each packet decides whether it joins the current set or
 * starts a new one; its satellites then fill records in corrStore, and corrView points to those
 * seen in this epoch. A flag in the satellite words completes the set, after which the next packet
 * of these types with a plausible length empties it.
 */
#include "RTCM2_2021.h"

namespace rtcm2 {

namespace {
double nonZero(double v) { return v == 0.0 ? 1.0e-100 : v; }
}  // namespace

RTCM2_2021::HiResCorr::HiResCorr()
    : satKey(0),
      hourSecs(0.0),
      phaseCorrL1(0.0),
      phaseCorrL2(0.0),
      lossCountL1(0),
      lossCountL2(0),
      slipL1(false),
      slipL2(false),
      iodPhaseL1(0),
      iodPhaseL2(0),
      rangeCorrL1(0.0),
      rangeCorrL2(0.0),
      rateCorrL1(0.0),
      rateCorrL2(0.0),
      pCodeL1(false),
      pCodeL2(false),
      iodRangeL1(0),
      iodRangeL2(0) {}

void RTCM2_2021::HiResCorr::reset() {
  hourSecs = 0.0;
  phaseCorrL1 = phaseCorrL2 = 0.0;
  rangeCorrL1 = rangeCorrL2 = 0.0;
  rateCorrL1 = rateCorrL2 = 0.0;
  slipL1 = slipL2 = false;
  pCodeL1 = pCodeL2 = false;
  iodPhaseL1 = iodPhaseL2 = 0;
  iodRangeL1 = iodRangeL2 = 0;
}

RTCM2_2021::RTCM2_2021() : hourSecs(0.0), blockComplete(false) {}

void RTCM2_2021::clear() {
  hourSecs = 0.0;
  blockComplete = false;
  for (auto& kv : corrStore) kv.second.reset();
  corrView.clear();
}

// Sees only satellites of the current epoch, while find_i also returns records of earlier ones,
// whose corrections may have been reset to 0.
RTCM2_2021::HiResCorr* RTCM2_2021::find(unsigned int key) {
  auto it = corrView.find(key);
  return it == corrView.end() ? nullptr : it->second;
}

RTCM2_2021::HiResCorr* RTCM2_2021::find_i(unsigned int key) {
  auto it = corrStore.find(key);
  return it == corrStore.end() ? nullptr : &it->second;
}

void RTCM2_2021::extract(const RTCM2packet& P) {
  if (!P.valid()) return;
  const unsigned type = P.ID();
  if (type != 20 && type != 21) return;
  const unsigned nWords = P.nDataWords();
  // One header word and two words per satellite make the count odd: 11 words hold 5 satellites.
  if (nWords < 5 || nWords % 2 == 0) return;

  const double t = P.modZCount() * 0.6 + P.getUnsignedBits(4, 20) * 1.0e-6;
  // Exact comparison works because messages of one epoch carry the same two fields and so compute
  // the same double.
  if (t != hourSecs || blockComplete) {
    clear();
    hourSecs = t;
  }

  const bool isL1 = P.getUnsignedBits(0, 1) == 0;
  if (P.getUnsignedBits(1, 1) == 1) return;

  bool lastOfEpoch = false;
  const unsigned nSatMsg = (nWords - 1) / 2;
  for (unsigned i = 0; i < nSatMsg; ++i) {
    const unsigned s = 24 + 48 * i;
    if (P.getUnsignedBits(s, 1) == 0) lastOfEpoch = true;
    // Five bits cannot hold 32, so GPS satellite 32 arrives as 0.
    unsigned key = P.getUnsignedBits(s + 3, 5);
    if (P.getUnsignedBits(s + 2, 1) == 1) key += 200;
    if (key == 0) key = 32;

    // One lookup each: the record is made on first sight, and the view
    // keeps the entry it has (it points at the same record).
    HiResCorr* corr = &corrStore[key];
    corrView.emplace(key, corr);
    corr->satKey = key;
    corr->hourSecs = hourSecs;

    const int iod = static_cast<int>(P.getUnsignedBits(s + 16, 8));
    if (type == 20) {
      const double phase = nonZero(P.getBits(s + 24, 24) / 256.0);
      const int loss = static_cast<int>(P.getUnsignedBits(s + 11, 5));
      if (isL1) {
        corr->phaseCorrL1 = phase;
        // Compare before storing the new count, or a slip would never show.
        corr->slipL1 = loss != corr->lossCountL1;
        corr->lossCountL1 = loss;
        corr->iodPhaseL1 = iod;
      } else {
        corr->phaseCorrL2 = phase;
        corr->slipL2 = loss != corr->lossCountL2;
        corr->lossCountL2 = loss;
        corr->iodPhaseL2 = iod;
      }
    } else {
      const bool pCode = P.getUnsignedBits(s + 1, 1) == 1;
      // One bit per value picks the coarse or fine step: a raw range of 100 means 2 m or 32 m.
      const double rateScale = P.getUnsignedBits(s + 8, 1) ? 0.032 : 0.002;
      const double rangeScale = P.getUnsignedBits(s + 12, 1) ? 0.32 : 0.02;
      const double range = nonZero(P.getBits(s + 24, 16) * rangeScale);
      const double rate = P.getBits(s + 40, 8) * rateScale;
      if (isL1) {
        corr->rangeCorrL1 = range;
        corr->rateCorrL1 = rate;
        corr->iodRangeL1 = iod;
        corr->pCodeL1 = pCode;
      } else {
        corr->rangeCorrL2 = range;
        corr->rateCorrL2 = rate;
        corr->iodRangeL2 = iod;
        corr->pCodeL2 = pCode;
      }
    }
  }
  // Set after the loop, so valid() turns true only with all satellites of the packet stored.
  blockComplete = lastOfEpoch;
}

}  // namespace rtcm2

#ifndef VYR_RTCM2_2021_H
#define VYR_RTCM2_2021_H

#include <map>

#include "RTCM2.h"

namespace rtcm2 {

// One epoch of RTK corrections from types 20 (carrier phase) and 21
// (pseudorange), one record per satellite. A received correction of exactly
// 0 is kept as 1e-100, so that 0 always means "not received".
class RTCM2_2021 {
 public:
  struct HiResCorr {
    HiResCorr();
    // Clears the values of one epoch; the key and the loss-of-continuity
    // indicators stay, so that the next type 20 can tell a slip.
    void reset();

    unsigned int satKey;
    double hourSecs;
    double phaseCorrL1;  // cycles
    double phaseCorrL2;
    int lossCountL1;
    int lossCountL2;
    bool slipL1;
    bool slipL2;
    int iodPhaseL1;
    int iodPhaseL2;
    double rangeCorrL1;  // metres
    double rangeCorrL2;
    double rateCorrL1;  // m/s
    double rateCorrL2;
    bool pCodeL1;
    bool pCodeL2;
    int iodRangeL1;
    int iodRangeL2;
  };

  RTCM2_2021();

  void extract(const RTCM2packet& P);
  bool valid() const { return blockComplete; }
  double hoursec() const { return hourSecs; }
  void clear();

  HiResCorr* find(unsigned int key);
  HiResCorr* find_i(unsigned int key);

  // The satellites of the current set in ascending key order, pointing into
  // corrStore.
  std::map<unsigned int, HiResCorr*> corrView;
  // One record per satellite ever seen (at most 64: five-bit IDs of two
  // systems).
  std::map<unsigned int, HiResCorr> corrStore;

 private:
  double hourSecs;
  bool blockComplete;
};

}  // namespace rtcm2

#endif

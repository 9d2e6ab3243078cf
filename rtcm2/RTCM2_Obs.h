#ifndef VYR_RTCM2_OBS_H
#define VYR_RTCM2_OBS_H

#include <bitset>
#include <vector>

#include "RTCM2.h"

namespace rtcm2 {

// Carrier wavelengths, metres.
const double lambda_L1 = 0.19029367279836487;  // 299792458 / 1575.42 MHz
const double lambda_L2 = 0.24421021342456825;  // 299792458 / 1227.6 MHz

// The instant h seconds into its GPS hour that lies nearest to the reference
// time, as GPS week and seconds of week.
void resolveEpoch(double hourSecs, int refWeek, double refSecOfWeek, int& week, double& secOfWeek);

// One epoch of raw observations gathered from types 18 (carrier phases) and
// 19 (pseudoranges), each for L1 and L2, for GPS and possibly GLONASS.
// Satellites are keyed by GPS PRN, or GLONASS slot + 200.
class RTCM2_Obs {
 public:
  RTCM2_Obs();

  void extract(const RTCM2packet& P);
  bool valid() const;
  void clear();
  // Empties the block once its epoch has been handed over, but remembers
  // that the stream carries GLONASS, so that the next epoch waits for it.
  void clearEpoch();

  bool anyGPS() const;
  bool allGPS() const;
  bool anyGLONASS() const;
  bool allGLONASS() const;

  void resolveEpoch(int refWeek, double refSecOfWeek, int& week, double& secOfWeek) const;
  // The phase of satellite i with its 2^23-cycle ambiguity removed against
  // the L1 code range, in cycles, or 0.
  double resolvedPhase_L1(int i) const;
  double resolvedPhase_L2(int i) const;

  double hourSecs;
  int nSat;
  std::vector<int> satKeys;
  std::vector<double> rangeC1;
  std::vector<double> rangeP1;
  std::vector<double> rangeP2;
  std::vector<double> phaseL1;
  std::vector<double> phaseL2;
  std::vector<int> lossCountL1;
  std::vector<int> lossCountL2;

 private:
  enum {
    GPS_CODE_L1 = 0,
    GPS_CODE_L2 = 1,
    GPS_PHASE_L1 = 2,
    GPS_PHASE_L2 = 3,
    GLO_CODE_L1 = 4,
    GLO_CODE_L2 = 5,
    GLO_PHASE_L1 = 6,
    GLO_PHASE_L2 = 7
  };

  double resolvedPhase(int i, double phase, double lambda) const;
  int indexOf(int key);

  std::bitset<8> availability;
  bool gpsOnly;
};

}  // namespace rtcm2

#endif

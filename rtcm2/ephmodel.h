#ifndef VYR_EPHMODEL_H
#define VYR_EPHMODEL_H

#include <ostream>
#include <string>

#include "ephemeris.h"

// A broadcast ephemeris as an object that computes the satellite position
// and clock at a GPS time.
class t_eph {
 public:
  t_eph() : week(0), secOfWeek(0.0) {}
  virtual ~t_eph() = default;

  // xc[0..2] ECEF position (m), xc[3] clock offset (s); vv[0..2] ECEF
  // velocity (m/s). All zero when the ephemeris gives no usable position.
  virtual void position(int week, double secOfWeek, double* xc, double* vv) const = 0;
  virtual int IOD() const = 0;
  virtual void print(std::ostream& out) const = 0;

  const std::string& prn() const { return satName; }
  bool isNewerThan(const t_eph* other) const;
  void position(int week, double secOfWeek, double& x, double& y, double& z, double& clock) const;

 protected:
  std::string satName;  // "G" and the two-digit PRN
  int week;             // GPS week of the reference time
  double secOfWeek;     // reference time, = toe
};

class t_ephGPS : public t_eph {
 public:
  t_ephGPS();

  void set(const gpsephemeris* eph);

  using t_eph::position;
  void position(int week, double secOfWeek, double* xc, double* vv) const override;
  // The 8-bit issue of data of the ephemeris (IODE), which RTCM 2
  // corrections refer to.
  int IOD() const override { return static_cast<int>(iode); }
  void print(std::ostream& out) const override;

 private:
  double transmitTime;
  double toc;
  double toe;
  double iode;
  double iodc;
  double af0;
  double af1;
  double af2;
  double crs;
  double deltaN;
  double m0;
  double cuc;
  double ecc;
  double cus;
  double sqrtA;
  double cic;
  double omega0;
  double cis;
  double i0;
  double crc;
  double argPerigee;
  double omegaDot;
  double iDot;
  double tgd;
};

// Geometric range from a station to the satellite for a signal received at
// (week, secOfWeek), with the signal's travel time and the Earth's rotation
// during it; the transmission time, the satellite position then and its
// clock offset in metres. Returns 0, or 1 when the ephemeris yields no
// usable position or the iteration does not settle.
int cmpRho(const t_eph* eph, double xSta, double ySta, double zSta, int week, double secOfWeek, double& rho,
           int& txWeek, double& txSecOfWeek, double& xSat, double& ySat, double& zSat, double& clkSat);

#endif

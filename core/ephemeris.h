#ifndef VYR_EPHEMERIS_H
#define VYR_EPHEMERIS_H

#include <QMetaType>

// Broadcast ephemeris records shared by the decoders, the navigation output
// and the RTCM 2 decoder's store. Plain data: fillers clear them to zero first.

// flagBits of gpsephemeris
enum {
  GPSEPHF_L2PCODEDATA = 0x1,  // L2 P data flag
  GPSEPHF_L2PCODE = 0x2,      // code on L2, bit 0 (P code)
  GPSEPHF_L2CACODE = 0x4      // code on L2, bit 1 (C/A code)
};

struct gpsephemeris {
  int flagBits;
  int prn;
  int iode;
  int uraIndex;
  int health;
  int week;
  int iodc;
  int transmitTime;
  int toc;
  int toe;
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

// flagBits of glonassephemeris
enum {
  GLOEPHF_UNHEALTHY = 0x1,        // most significant bit of Bn
  GLOEPHF_ALMANACHEALTHOK = 0x2,  // almanac health availability
  GLOEPHF_ALMANACHEALTHY = 0x4,   // almanac health
  GLOEPHF_PAVAILABLE = 0x8,       // set on every record decoded from message 1020
  GLOEPHF_P10TRUE = 0x10,
  GLOEPHF_P11TRUE = 0x20,
  GLOEPHF_P2TRUE = 0x40,
  GLOEPHF_P3TRUE = 0x80
};

struct glonassephemeris {
  int refWeek;       // GPS week of a reference time near the message
  int refSecOfWeek;  // GPS seconds of week of that reference time
  int flagBits;
  int slot;
  int freqChannel;
  int tbSec;  // seconds of the Moscow day
  int tkSec;  // seconds of the Moscow day
  int ageDays;
  double tauN;
  double gammaN;
  double posX;
  double velX;
  double accX;
  double posY;
  double velY;
  double accY;
  double posZ;
  double velZ;
  double accZ;
};

// Code-on-L2 value (0..3) of a GPS record: bit 1 is 0x4, bit 0 is 0x2.
inline int gpsCodeOnL2(const gpsephemeris& e) {
  return ((e.flagBits & GPSEPHF_L2CACODE) ? 2 : 0) + ((e.flagBits & GPSEPHF_L2PCODE) ? 1 : 0);
}

Q_DECLARE_METATYPE(gpsephemeris)
Q_DECLARE_METATYPE(glonassephemeris)

#endif

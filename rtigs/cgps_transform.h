#ifndef VYR_CGPS_TRANSFORM_H
#define VYR_CGPS_TRANSFORM_H

// Reader of RTIGS records: the 12-byte big-endian header, observation records
// (type 200) of 21-byte compressed satellite blocks, and ephemeris records
// (type 300) carrying words 3 to 10 of GPS subframes 1 to 3.
//
// Every function takes the record bytes with their length and never reads
// past it; the caller finds the records in the stream.

enum {
  RTIGS_STATION = 100,
  RTIGS_OBS = 200,
  RTIGS_EPH = 300,
  RTIGS_MET = 400,
  RTIGS_HEADER_BYTES = 12,
  RTIGS_SOC_BLOCK_BYTES = 21,
  RTIGS_MAX_OBS_BLOCKS = 12,
  RTIGS_EPH_SUBFRAME_BYTES = 72,
  RTIGS_EPH_BYTES = RTIGS_HEADER_BYTES + RTIGS_EPH_SUBFRAME_BYTES,
  RTIGS_MAX_OBS_BYTES = RTIGS_HEADER_BYTES + RTIGS_MAX_OBS_BLOCKS * RTIGS_SOC_BLOCK_BYTES,
  RTIGS_MAX_MEAS = 32
};

// Header of an observation record, converted to host order.
struct rtigs_obs {
  unsigned short recType;
  unsigned short staID;
  unsigned int GPSTime;  // seconds since 1980-01-06 00:00:00 GPS time
  unsigned short numBytes;
  unsigned char unused;
  unsigned char numObs;  // satellite blocks that follow
};

// Header of an ephemeris record, converted to host order.
struct rtigs_ephemeris {
  unsigned short recType;
  unsigned short staID;
  unsigned int GPSTime;
  unsigned short numBytes;
  unsigned char unused;
  unsigned char prn;
};

// One satellite's measurements of an observation record.
struct CMEAS {
  unsigned int GPSTime;   // record time, seconds since the start of GPS time
  unsigned char measNum;  // index in the array + 1
  unsigned char prn;
  unsigned short numObsSets;  // always 1
  unsigned char flags;        // 4, plus 0x20 when the block counter changed
  float caSNR;                // dB-Hz
  double caRange;             // m
  double l1Phase;             // cycles
  double p1Range;             // m
  double l1PhaseP1;           // cycles, same as l1Phase
  float p1SNR;
  float p2SNR;
  double p2Range;    // m
  double l2Phase;    // cycles
  double p2RangeP2;  // m, same as p2Range
  double l2PhaseP2;  // cycles, same as l2Phase
};

// The last ephemeris record of a PRN, kept in the record's big-endian order:
// PRN, record time and the 18 words of subframes 1 to 3 as stored.
struct reducedbeph {
  unsigned int prn;
  unsigned int GPSTime;
  unsigned int words[18];
};

// An unpacked GPS ephemeris in physical units (seconds, metres, radians).
struct broadcast {
  double prn;
  double week;  // full GPS week of toe
  double uraIndex;
  double health;  // most significant bit of the 6-bit health only
  double fitInterval;
  double codeOnL2;
  double l2PDataFlag;
  double iodc;
  double iode;
  double transmitTime;  // continuous GPS seconds
  double toc;
  double toe;
  double af0;
  double af1;
  double af2;
  double m0;
  double deltaN;
  double ecc;
  double sqrtA;
  double argPerigee;
  double i0;
  double iDot;
  double omega0;
  double omegaDot;
  double cuc;
  double cus;
  double crc;
  double crs;
  double cic;
  double cis;
  double tgd;
};

// The unsigned value of nBits (at most 32) bits from startBit, counted from
// the most significant bit of bytes[0]. The caller owns the bounds.
unsigned long JPL_xtractLongVal(unsigned startBit, unsigned nBits, const char* bytes);

class CGPS_Transform {
 public:
  CGPS_Transform();

  // Header fields; each reads only its own bytes of the 12-byte header.
  unsigned short GetRTIGSHdrRecType(const unsigned char* record) const;
  unsigned short GetRTIGSHdrRecBytes(const unsigned char* record) const;
  unsigned short GetRTIGSHdrStaID(const unsigned char* record) const;

  // Number of measurement records now in CMEAS_Rec, or -1 (wrong type, more
  // than 12 blocks, or a record shorter than its header).
  short Decode_RTIGS_Obs(const unsigned char* record, unsigned short length, rtigs_obs& header);

  // 1 with prn set when the record was stored in its PRN's slot; -1 otherwise.
  short Decode_RTIGS_Eph(const unsigned char* record, unsigned short length, rtigs_ephemeris& header,
                         short& prn);

  // Unpacks a stored ephemeris; -1 for a PRN outside 1-32 (nothing filled).
  short TNAV_To_BEPH(const reducedbeph* tnav, broadcast* beph) const;

  CMEAS CMEAS_Rec[RTIGS_MAX_MEAS];
  short numMeas;  // records in CMEAS_Rec; -1 before the first observation record
  reducedbeph tnavContainer[32];

 private:
  void InitEndianFlag();
  // Reverses n bytes in place.
  static void SwitchBytes(unsigned char* bytes, int n);
  unsigned short readU16(const unsigned char* p) const;
  unsigned int readU32(const unsigned char* p) const;
  unsigned int toHost32(unsigned int storedValue) const;
  // The five fields every record header shares (all but its last byte).
  template <typename Header>
  void readHeader(const unsigned char* record, Header& header) const;

  // One satellite block at record[p]; 1 filled CMEAS_Rec[index] and advanced
  // p, 0 skipped a block without C/A data, -1 refused, -2 a PRN outside 1-32.
  short Decode_RTIGS_Soc_Obs(const unsigned char* record, unsigned short& p, short index,
                             unsigned short length, unsigned int gpsTime);
  short Save_TNAV_T_To_Container(const reducedbeph& tnav);

  short caPresent;
  short unusedBit;
  short p2Extension;
  short p1Extension;
  bool byteSwapFlag;
  unsigned short prnCounters[32];
};

#endif

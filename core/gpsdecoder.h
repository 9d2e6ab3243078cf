#ifndef VYR_GPSDECODER_H
#define VYR_GPSDECODER_H

#include <QList>
#include <QObject>
#include <QStringList>

#include "ephemeris.h"

// One satellite's observations at one epoch. Its 136-byte little-endian
// image (writeImage) is the record of the binary observation ports.
class t_obsInternal {
 public:
  static constexpr int imageSize = 136;

  t_obsInternal();

  int flags;
  char StatID[20 + 1];  // zero-terminated, at most 20 characters
  char satSys;          // 'G' GPS, 'R' GLONASS, 'S' SBAS
  char reserved[2];     // always zero on the wire
  int satNum;           // PRN, GLONASS slot, SBAS PRN - 100
  int slot;
  int GPSWeek;          // full GPS week of the epoch
  double GPSWeeks;      // GPS seconds of week of the epoch, despite the name
  double C1;
  double C2;
  double P1;
  double P2;
  double L1;
  double L2;
  int slip_cnt_L1;  // negative = undefined
  int slip_cnt_L2;
  int lock_timei_L1;  // negative = undefined
  int lock_timei_L2;
  double S1;
  double S2;
  int SNR1;  // 1..9, 0 = none
  int SNR2;

  // The wire image, written field by field so it does not depend on the
  // compiler's layout or the host's byte order.
  void writeImage(char out[imageSize]) const;
};

// The observations of one decode call, in the order decoded. Plain values:
// a list is handed between threads as a whole, shared until written to.
typedef QList<t_obsInternal> t_obsList;
Q_DECLARE_METATYPE(t_obsInternal)
Q_DECLARE_METATYPE(t_obsList)

// Registers the observation list (and the ephemeris records) for queued
// signals.
void registerObsMetaTypes();

class GPSDecoder {
 public:
  struct t_antInfo {
    // The point the coordinates give: reference point or phase centre.
    enum Point { ARP = 0, APC = 1 };
    t_antInfo() : xx(0.0), yy(0.0), zz(0.0), type(ARP), height(0.0), hasHeight(false), msgType(0) {}
    double xx;
    double yy;
    double zz;
    Point type;
    double height;
    bool hasHeight;
    int msgType;
  };

  GPSDecoder();
  // Returns 0 when the call counts as a success (each decoder's own rule),
  // -1 otherwise. Incomplete input is kept for the next call by the decoder.
  virtual int Decode(char* buffer, int bufLen) = 0;
  virtual ~GPSDecoder();

  // The GPS ephemeris hand-over: decoders that rebuild observations from
  // broadcast ephemeris keep a copy; the others ignore it.
  virtual void storeEph(const gpsephemeris& eph);

  t_obsList obsList;
  QList<int> typeList;
  QList<int> epochList;
  QStringList antDescList;
  QList<t_antInfo> antList;

 private:
  GPSDecoder(const GPSDecoder&) = delete;
  GPSDecoder& operator=(const GPSDecoder&) = delete;
};

#endif

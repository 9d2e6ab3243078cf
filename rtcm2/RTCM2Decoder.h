#ifndef VYR_RTCM2DECODER_H
#define VYR_RTCM2DECODER_H

#include <list>
#include <map>
#include <string>
#include <vector>

#include "RTCM2.h"
#include "RTCM2_2021.h"
#include "RTCM2_Obs.h"
#include "ephmodel.h"
#include "gpsdecoder.h"

// Decoder of RTCM Version 2.x streams: observation epochs of types 18/19,
// observations rebuilt from correction sets of types 20/21 with broadcast
// ephemeris that other streams deliver, the station position (types 3 and
// 22), the antenna descriptor (23) and the antenna reference point (24).
// Decode and storeEph are serialized by the retrieval thread's lock.
class RTCM2Decoder : public GPSDecoder {
 public:
  // The ephemerides of one satellite, oldest first, at most three; owns them.
  class t_ephList {
   public:
    t_ephList() = default;
    ~t_ephList();
    bool store(t_eph* eph);
    // The oldest ephemeris with that issue of data, or null.
    const t_eph* getEph(int IOD) const;
    void getIODs(std::vector<int>& IODs) const;

   private:
    t_ephList(const t_ephList&) = delete;
    t_ephList& operator=(const t_ephList&) = delete;
    std::list<t_eph*> ephs;
  };

  explicit RTCM2Decoder(const std::string& staID);
  ~RTCM2Decoder() override;

  // Throws a text (const char*) for a packet too short for its message; the
  // packet is lost and the bytes behind it are kept for the next call.
  int Decode(char* buffer, int bufLen) override;

  // The retrieval thread's hand-over of GPS ephemeris from other streams;
  // only PRN 1 to 32 are kept.
  void storeEph(const gpsephemeris& eph) override;
  // True when a copy was stored in the satellite's list.
  bool storeEph(const t_ephGPS& eph);
  // The list kept for a satellite ("G" and two digits), or null.
  const t_ephList* storedEph(const std::string& prn) const;

  // The type-3 position plus the type-22 L1 offsets (when valid); -1 when no
  // valid type 3 has been decoded.
  int getStaCrd(double& x, double& y, double& z);

 private:
  // Decodes the packets of pending from pos on, advancing pos over what it
  // has consumed (also when a message throws).
  void decodePending(size_t& pos, int refWeek, double refSecOfWeek, bool& decoded);
  void translateCorr2Obs();

  std::string staID;
  std::string pending;  // received data bytes not yet consumed by the packet reader
  rtcm2::RTCM2packet packet;
  rtcm2::RTCM2_Obs obsBlock;
  rtcm2::RTCM2_03 msg03;
  rtcm2::RTCM2_22 msg22;
  rtcm2::RTCM2_23 msg23;
  rtcm2::RTCM2_24 msg24;
  rtcm2::RTCM2_2021 corrBlock;
  std::map<std::string, t_ephList*> ephStore;
};


#endif

/*
 * Gives observation records their empty state and wire image, and the decoder base class its
 * defaults. writeImage places each field at a fixed offset through putInt and putDouble, lowest
 * byte first. registerObsMetaTypes has to run before these types travel through queued signals.
 */
#include "gpsdecoder.h"

#include <cstring>

t_obsInternal::t_obsInternal()
    : flags(0),
      satSys(' '),
      satNum(0),
      slot(0),
      GPSWeek(0),
      GPSWeeks(0.0),
      C1(0.0),
      C2(0.0),
      P1(0.0),
      P2(0.0),
      L1(0.0),
      L2(0.0),
      slip_cnt_L1(-1),
      slip_cnt_L2(-1),
      lock_timei_L1(-1),
      lock_timei_L2(-1),
      S1(0.0),
      S2(0.0),
      SNR1(0),
      SNR2(0) {
  std::memset(StatID, 0, sizeof(StatID));
  reserved[0] = reserved[1] = 0;
}

namespace {

void putInt(char* p, int v) {
  // Shifting the unsigned copy keeps negative values well defined: -1 becomes four FF bytes, and
  // 258 becomes 02 01 00 00.
  const unsigned int u = static_cast<unsigned int>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

void putDouble(char* p, double v) {
  unsigned long long u;
  // Copies the bit pattern; a cast would convert the value instead.
  std::memcpy(&u, &v, sizeof(u));
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

}  // namespace

void t_obsInternal::writeImage(char out[imageSize]) const {
  // Also zeroes the reserved bytes 26 and 27, which no line below writes.
  std::memset(out, 0, imageSize);
  putInt(out + 0, flags);
  std::memcpy(out + 4, StatID, sizeof(StatID));
  // StatID fills bytes 4 to 24, so this forces a terminator even after a 20-character name.
  out[24] = 0;
  out[25] = satSys;
  putInt(out + 28, satNum);
  putInt(out + 32, slot);
  putInt(out + 36, GPSWeek);
  putDouble(out + 40, GPSWeeks);
  putDouble(out + 48, C1);
  putDouble(out + 56, C2);
  putDouble(out + 64, P1);
  putDouble(out + 72, P2);
  putDouble(out + 80, L1);
  putDouble(out + 88, L2);
  putInt(out + 96, slip_cnt_L1);
  putInt(out + 100, slip_cnt_L2);
  putInt(out + 104, lock_timei_L1);
  putInt(out + 108, lock_timei_L2);
  putDouble(out + 112, S1);
  putDouble(out + 120, S2);
  putInt(out + 128, SNR1);
  putInt(out + 132, SNR2);
}

void registerObsMetaTypes() {
  qRegisterMetaType<t_obsList>("t_obsList");
  qRegisterMetaType<gpsephemeris>("gpsephemeris");
  qRegisterMetaType<glonassephemeris>("glonassephemeris");
}

GPSDecoder::GPSDecoder() = default;

GPSDecoder::~GPSDecoder() = default;

void GPSDecoder::storeEph(const gpsephemeris&) {}

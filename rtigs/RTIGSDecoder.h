#ifndef VYR_RTIGSDECODER_H
#define VYR_RTIGSDECODER_H

#include <QObject>
#include <string>

#include "cgps_transform.h"
#include "ephemeris.h"
#include "gpsdecoder.h"

// Hands the decoded GPS ephemeris to the application object. It lives in the
// thread that created the decoder, so each emission is queued to the main
// thread; the receiver owns the record.
class ephSenderRTIGS : public QObject {
  Q_OBJECT

 public:
  ephSenderRTIGS();
  bool hasReceivers() const;

 signals:
  void newGPSEph(gpsephemeris* gpseph);
};

// Decoder of RTIGS streams: observation records (type 200) become records in
// obsList, ephemeris records (type 300) new gpsephemeris sent by ephSender.
// Other record types and bytes between records are passed over.
class RTIGSDecoder : public GPSDecoder {
 public:
  RTIGSDecoder();
  ~RTIGSDecoder() override;

  // Decodes every complete record held; 0 when a record was decoded or one
  // is still arriving, -1 when nothing that could start a record was found
  // (those bytes are dropped).
  int Decode(char* buffer, int bufLen) override;

  ephSenderRTIGS ephSender;

  size_t pendingBytes() const { return pending.size(); }
  unsigned long long skippedBytes() const { return nSkippedBytes; }
  unsigned long long badRecords() const { return nBadRecords; }
  unsigned long long decodedRecords() const { return nDecodedRecords; }

 private:
  // Works through pending; true when at least one record was decoded.
  bool decodePending();
  void decodeObs(const unsigned char* record, unsigned short length);
  void decodeEph(const unsigned char* record, unsigned short length);

  CGPS_Transform transform;
  std::string pending;
  unsigned long long nSkippedBytes;
  unsigned long long nBadRecords;
  unsigned long long nDecodedRecords;
};


#endif

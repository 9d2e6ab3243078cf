#ifndef VYR_RTCM3DECODER_H
#define VYR_RTCM3DECODER_H

#include <QByteArray>
#include <QObject>
#include <QString>

#include "ephemeris.h"
#include "decoderfactory.h"
#include "gpsdecoder.h"
#include "vyrlatency.h"
#include "obstranscode.h"

class RTCM3coDecoder;

// Decoder of RTCM 3 streams. Observation streams become one record per
// satellite and epoch in obsList; station coordinates (1005, 1006) go to
// antList, antenna descriptors (1007, 1008, 1033) to antDescList, every
// message number to typeList, and broadcast ephemeris (1019, 1020) leaves as
// a heap copy through newGPSEph / newGlonassEph, owned by the receiver.
//
// A stream is classified at the first call that decodes anything, for the
// life of the decoder: a correction frame makes it a correction stream, an
// epoch or an ephemeris message an observation stream. Correction streams
// log their latencies (the perfIntr setting) through newMessage.
class RTCM3Decoder : public QObject, public GPSDecoder {
  Q_OBJECT

 public:
  // settings: the scan target, the latency interval and the correction
  // directory (every other field is not used).
  explicit RTCM3Decoder(const QString& staID, const vyrDecoderSettings& settings = vyrDecoderSettings());
  ~RTCM3Decoder() override;

  // 0 when anything was decoded in this call, else -1.
  int Decode(char* buffer, int bufLen) override;

  // What the stream turned out to carry; decided once, for good.
  enum StreamKind { undecided = 0, observationStream = 1, correctionStream = 2 };
  StreamKind kind() const { return streamKind; }
  // The observation parser, for monitoring (frame and error counters).
  const parserstate& state() const { return parserState; }
  // The correction decoder, which every chunk reaches while the stream may
  // carry corrections.
  RTCM3coDecoder* correctionDecoder() const { return corrDecoder; }

 signals:
  void newMessage(QByteArray msg);
  void newGPSEph(gpsephemeris* gpseph);
  void newGlonassEph(glonassephemeris* glonasseph);

 private:
  // Correction frames (messages 4050-4057). Returns true when the chunk held
  // at least one decoded correction frame.
  bool decodeCorrections(char* buffer, int bufLen);
  // One GPS epoch (seconds of week) of a decoded correction frame.
  void takeCorrectionEpoch(double epoch);
  // Observation, station, antenna and ephemeris frames.
  bool decodeObservations(const char* buffer, int bufLen);
  // One non-zero parser result; true when it counts as decoded.
  bool handleResult(int result);
  void emitEpoch();

  QString stationId;
  QString scanTarget;
  parserstate parserState;
  RTCM3coDecoder* corrDecoder;
  StreamKind streamKind;
  // A correction stream still feeds the observation parser when the
  // message scan log asks for this stream.
  bool scanCorrectionStream;
  QByteArray moduloNote;

  // Latency statistics of correction streams (interval 0 = off).
  vyrLatencyStats corrLatency{0, 1000.0};
};

#endif

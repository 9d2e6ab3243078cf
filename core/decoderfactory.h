#ifndef VYR_DECODERFACTORY_H
#define VYR_DECODERFACTORY_H

#include <QByteArray>
#include <QString>

class GPSDecoder;
class vyrGetThread;

// The settings a decoder is handed when it is made and keeps for its life
// (read from the store at that moment).
struct vyrDecoderSettings {
  QString rnxPath;    // pass-through: the directory of the raw files
  QString corrPath;   // RTCM 3: the directory of the correction files
  QString messTypes;  // RTCM 3: the target of the message scan log
  QString perfIntr;   // RTCM 3: the latency interval of correction streams

  static vyrDecoderSettings read();
};

// Makes a decoder and connects its outputs: ephemeris and correction lines
// to their receivers, its log messages to the retrieval thread that runs it.
typedef GPSDecoder* (*vyrDecoderMaker)(const QByteArray& staID, const vyrDecoderSettings& settings,
                                       vyrGetThread* thread);

// One stream format a retrieval thread can decode: the text its format
// field must contain, the text of the "Get Data" log line and the maker.
struct vyrDecoderKind {
  const char* formatText = nullptr;
  const char* logText = nullptr;
  vyrDecoderMaker maker = nullptr;

  bool known() const { return formatText != nullptr; }
};

// The kind of a stream's format field: the first row of the table whose
// text the field contains ("RTCM_2", "RTCM_3", "RTIGS", "ZERO", in this
// order); not known() when none fits.
vyrDecoderKind vyrDecoderKindOf(const QByteArray& format);

// The decoders of RTCM 2, RTCM 3 and RTIGS live above the core: the program
// installs their makers once at start-up. The pass-through decoder is the
// core's own. False when the table has no row of that format text.
bool vyrSetDecoderMaker(const char* formatText, vyrDecoderMaker maker);

// A new decoder of the kind, or null when its decoder is not built in.
GPSDecoder* vyrMakeDecoder(const vyrDecoderKind& kind, const QByteArray& staID, const vyrDecoderSettings& settings,
                           vyrGetThread* thread);

#endif

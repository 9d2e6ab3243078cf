/*
 * Builds the decoders compiled into the program and registers one maker per format.
 * vyrInstallDecoders only fills the table; a maker runs later, when a decoder is wanted, and
 * returns a new object for its caller to own. A format whose macro is undefined gets no maker
 * here, so its table row stays as it was.
 */
#include "decoders.h"

#include "decoderfactory.h"
#include "vyrapp.h"
#include "vyrgetthread.h"
#ifdef VYR_HAVE_RTCM3
#include "RTCM3Decoder.h"
#include "RTCM3coDecoder.h"
#endif
#ifdef VYR_HAVE_RTCM2
#include "RTCM2Decoder.h"
#endif
#ifdef VYR_HAVE_RTIGS
#include "RTIGSDecoder.h"
#endif

namespace {

#ifdef VYR_HAVE_RTCM3
GPSDecoder* makeRTCM3(const QByteArray& staID, const vyrDecoderSettings& settings, vyrGetThread* thread) {
  auto* decoder = new RTCM3Decoder(QString::fromUtf8(staID), settings);
  // With no application object the decoder is still returned, but its ephemeris and correction
  // signals stay unconnected.
  if (vyrApp* app = vyrApp::instance()) {
    QObject::connect(decoder, &RTCM3Decoder::newGPSEph, app, &vyrApp::slotNewGPSEph);
    QObject::connect(decoder, &RTCM3Decoder::newGlonassEph, app, &vyrApp::slotNewGlonassEph);
    QObject::connect(decoder->correctionDecoder(), &RTCM3coDecoder::newCorrLine, app, &vyrApp::slotNewCorrLine);
  }
  if (thread) QObject::connect(decoder, &RTCM3Decoder::newMessage, thread, &vyrGetThread::newMessage);
  return decoder;
}
#endif

#ifdef VYR_HAVE_RTCM2
GPSDecoder* makeRTCM2(const QByteArray& staID, const vyrDecoderSettings&, vyrGetThread*) {
  return new RTCM2Decoder(staID.toStdString());
}
#endif

#ifdef VYR_HAVE_RTIGS
GPSDecoder* makeRTIGS(const QByteArray&, const vyrDecoderSettings&, vyrGetThread*) {
  auto* decoder = new RTIGSDecoder();
  if (vyrApp* app = vyrApp::instance()) {
    // The sender is the ephSender member, not the decoder itself, hence the address taken inside
    // the object.
    QObject::connect(&decoder->ephSender, &ephSenderRTIGS::newGPSEph, app, &vyrApp::slotNewGPSEph);
  }
  return decoder;
}
#endif

}  // namespace

void vyrInstallDecoders() {
#ifdef VYR_HAVE_RTCM3
  vyrSetDecoderMaker("RTCM_3", makeRTCM3);
#endif
#ifdef VYR_HAVE_RTCM2
  vyrSetDecoderMaker("RTCM_2", makeRTCM2);
#endif
#ifdef VYR_HAVE_RTIGS
  vyrSetDecoderMaker("RTIGS", makeRTIGS);
#endif
}

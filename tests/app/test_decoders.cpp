#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "RTCM2Decoder.h"
#include "RTCM3Decoder.h"
#include "RTCM3coDecoder.h"
#include "RTIGSDecoder.h"
#include "decoderfactory.h"
#include "decoders.h"
#include "vyrapp.h"
#include "vyrzerodecoder.h"

namespace {

template <typename T>
bool isA(GPSDecoder* d) {
  return dynamic_cast<T*>(d) != nullptr;
}

}  // namespace

// A stream's format field picks its decoder by the first table row whose
// text it contains; the program's makers fill the rows of the decoders it
// is built with.
TEST(DecoderTable, FormatFieldPicksTheDecoder) {
  vyrInstallDecoders();
  struct Case {
    const char* format;
    const char* logText;
    bool (*check)(GPSDecoder*);
  } cases[] = {
      {"RTCM_2.3", "RTCM 2.x format", isA<RTCM2Decoder>},
      {"RTCM_3.0", "RTCM 3.x format", isA<RTCM3Decoder>},
      {"RTCM_3", "RTCM 3.x format", isA<RTCM3Decoder>},
      {"RTIGS", "RTIGS format", isA<RTIGSDecoder>},
      {"ZERO", "original format", isA<vyrZeroDecoder>},
      // The first row that fits wins.
      {"RTCM_2_RTCM_3", "RTCM 2.x format", isA<RTCM2Decoder>},
  };
  for (const Case& c : cases) {
    const vyrDecoderKind kind = vyrDecoderKindOf(c.format);
    ASSERT_TRUE(kind.known()) << c.format;
    EXPECT_STREQ(kind.logText, c.logText) << c.format;
    std::unique_ptr<GPSDecoder> d(vyrMakeDecoder(kind, "ABCD0", vyrDecoderSettings(), nullptr));
    ASSERT_NE(d, nullptr) << c.format;
    EXPECT_TRUE(c.check(d.get())) << c.format;
  }
  for (const char* unknown : {"", "RTCM 3", "rtcm_3", "CMR+"}) {
    EXPECT_FALSE(vyrDecoderKindOf(unknown).known()) << unknown;
  }
}

// The maker wires the decoder: the correction lines of an RTCM 3 stream
// reach the application object, and the settings it was handed are kept.
TEST(DecoderTable, MakerWiresTheOutputsAndHandsTheSettings) {
  vyrInstallDecoders();
  vyrApp app(false);
  vyrDecoderSettings settings;
  settings.corrPath = QStringLiteral("/corrections");
  std::unique_ptr<GPSDecoder> d(vyrMakeDecoder(vyrDecoderKindOf("RTCM_3"), "WIRE0", settings, nullptr));
  auto* rtcm3 = dynamic_cast<RTCM3Decoder*>(d.get());
  ASSERT_NE(rtcm3, nullptr);
  EXPECT_TRUE(QObject::disconnect(rtcm3->correctionDecoder(), &RTCM3coDecoder::newCorrLine, &app,
                                  &vyrApp::slotNewCorrLine));
  EXPECT_TRUE(QObject::disconnect(rtcm3, &RTCM3Decoder::newGPSEph, &app, &vyrApp::slotNewGPSEph));
  EXPECT_TRUE(QObject::disconnect(rtcm3, &RTCM3Decoder::newGlonassEph, &app, &vyrApp::slotNewGlonassEph));
  EXPECT_EQ(rtcm3->correctionDecoder()->filePrefix(), QStringLiteral("/corrections/WIRE0"));

  std::unique_ptr<GPSDecoder> rtigs(vyrMakeDecoder(vyrDecoderKindOf("RTIGS"), "WIRE1", settings, nullptr));
  EXPECT_TRUE(QObject::disconnect(&dynamic_cast<RTIGSDecoder*>(rtigs.get())->ephSender, &ephSenderRTIGS::newGPSEph,
                                  &app, &vyrApp::slotNewGPSEph));
}

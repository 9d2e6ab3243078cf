// The clock and orbit correction messages: the frame decoder as a plain
// function over records that gather the messages of one epoch, and the
// correction decoder object that a correction stream feeds chunk by chunk
// (its lines go to the application object's correction buffer).

#include <QStringList>
#include <cstring>
#include <memory>
#include <string>

#include "RTCM3coDecoder.h"
#include "clock_orbit_rtcm.h"
#include "fuzzsupport.h"
#include "vyrutils.h"

namespace {

using vyrfuzz::check;

void checkRecords(const correctionset& co, const codebiasset& bias) {
  check(co.gpsCount >= 0 && co.gpsCount <= CLOCKORBIT_MAXGPS);
  check(co.glonassCount >= 0 && co.glonassCount <= CLOCKORBIT_MAXGLONASS);
  check(co.epochLogSize >= 0 && co.epochLogSize <= CLOCKORBIT_MAXEPOCHLOG);
  check(bias.gpsCount >= 0 && bias.gpsCount <= CLOCKORBIT_MAXGPS);
  check(bias.glonassCount >= 0 && bias.glonassCount <= CLOCKORBIT_MAXGLONASS);
  for (const satcodebias& s : bias.sats) check(s.biasCount >= 0 && s.biasCount <= CLOCKORBIT_MAXBIASES);
}

// The whole stream through GetClockOrbitBias: a decoded frame is passed
// over, anything else one byte at a time; the records start afresh after
// the last message of an epoch.
void plainFunction(const std::string& stream) {
  std::unique_ptr<correctionset> co(new correctionset);
  std::unique_ptr<codebiasset> bias(new codebiasset);
  std::memset(co.get(), 0, sizeof(*co));
  std::memset(bias.get(), 0, sizeof(*bias));
  size_t at = 0;
  while (at < stream.size()) {
    int used = -12345;
    const size_t left = stream.size() - at;
    const int r = GetClockOrbitBias(co.get(), bias.get(), stream.data() + at, left, &used);
    check(r <= CLOCKORBIT_MOREFOLLOW);
    // The results of the frame level come before anything is stored.
    const bool framed = r != CLOCKORBIT_SHORTBUFFER && r != CLOCKORBIT_NOFRAME &&
                        r != CLOCKORBIT_INCOMPLETE && r != CLOCKORBIT_CRCMISMATCH;
    if (framed) checkRecords(*co, *bias);
    if (r == CLOCKORBIT_OK || r == CLOCKORBIT_MOREFOLLOW) {
      check(used >= 6 && static_cast<size_t>(used) <= left && used <= CLOCKORBIT_MAXFRAME);
      at += static_cast<size_t>(used);
      if (r == CLOCKORBIT_OK) {
        std::memset(co.get(), 0, sizeof(*co));
        std::memset(bias.get(), 0, sizeof(*bias));
      }
      continue;
    }
    check(used == -12345);  // left alone on every other result
    if (r == CLOCKORBIT_DATAMISMATCH || r == CLOCKORBIT_EPOCHMISMATCH) {
      std::memset(co.get(), 0, sizeof(*co));
      std::memset(bias.get(), 0, sizeof(*bias));
    }
    ++at;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vyrfuzz::initialize(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vyrfuzz::Chunks chunks(data, size);
  vyrfuzz::FixedNow now(vyrfuzz::nowChoice(chunks.options()));
  RTCM3coDecoder decoder(QStringLiteral("FUZZ0"));
  // Every line names a satellite at an epoch inside its week, and its time
  // key is that epoch's GPS second.
  QObject::connect(&decoder, &RTCM3coDecoder::newCorrLine,
                   [](const QString& line, const QString&, long coTime) {
                     const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
                     check(f.size() == 8 && !line.contains(QLatin1Char('\n')));
                     bool weekOk = false, secOk = false;
                     const int week = f[0].toInt(&weekOk);
                     const double sec = f[1].toDouble(&secOk);
                     check(weekOk && secOk && week >= 0 && sec >= 0.0 && sec < 604800.0);
                     check(coTime == static_cast<long>(gpsSecondKey(week, sec)));
                     check(f[2].size() == 3 && (f[2][0] == QLatin1Char('G') || f[2][0] == QLatin1Char('R')));
                   });
  std::string stream;
  std::string chunk;
  while (chunks.next(chunk)) {
    stream += chunk;
    const int rc = decoder.Decode(&chunk[0], static_cast<int>(chunk.size()));
    check(rc == 0 || rc == -1);
    // The epochs feed the owner's latency statistics, which read and clear
    // them.
    decoder.epochList.clear();
  }
  plainFunction(stream);
  return 0;
}

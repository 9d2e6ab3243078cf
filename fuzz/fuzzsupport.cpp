#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpsdecoder.h"
#include "vyrsettings.h"

namespace vyrfuzz {

void initialize(int* argc, char*** argv) {
  // Never the user's own store: a private, empty HOME for the whole run.
  static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vyr-fuzz-XXXXXX"));
  qputenv("HOME", QFile::encodeName(home.path()));
  qunsetenv("XDG_CONFIG_HOME");
  static QCoreApplication app(*argc, *argv);
  std::setlocale(LC_NUMERIC, "C");
  vyrSettings::setIdentity();
}

QDateTime nowChoice(unsigned index) {
  static const struct {
    int y, mo, d, h, mi;
  } table[8] = {
      {2009, 12, 18, 23, 0},  // RTCM 3 and RTCM 2 recordings of the same station
      {2011, 3, 1, 6, 0},     // the RTCM 3 recording with false preambles
      {2011, 1, 15, 2, 0},    // the RTCM 3 recording of the "modulo" messages
      {2020, 1, 14, 0, 0},    // the RTCM 2 recording with antenna messages
      {2005, 4, 2, 2, 10},    // the broadcast ephemerides stored for RTCM 2 corrections
      {2024, 12, 24, 12, 0},  // synthetic RTIGS records
      {2019, 4, 6, 23, 55},   // five minutes before the week (and the 10-bit week) turns
      {2038, 1, 19, 3, 14},   // far ahead: week numbers past two rollovers
  };
  const auto& t = table[index % 8];
  return QDateTime(QDate(t.y, t.mo, t.d), QTime(t.h, t.mi), Qt::UTC);
}

Chunks::Chunks(const uint8_t* data, size_t size) {
  if (size >= 2 && size >= 2 + size_t(data[1] % 8 + 1)) {
    opts = data[0];
    nSizes = data[1] % 8 + 1;
    sizes = data + 2;
    p = data + 2 + nSizes;
    left = size - 2 - nSizes;
  } else {
    p = data;
    left = size;
  }
}

std::string Chunks::take(size_t n) {
  if (n > left) n = left;
  std::string out(reinterpret_cast<const char*>(p), n);
  p += n;
  left -= n;
  return out;
}

bool Chunks::next(std::string& buffer) {
  if (left == 0) return false;
  size_t n = 1;
  if (nSizes > 0) {
    const unsigned s = sizes[turn++ % nSizes];
    n = s < 128 ? s + 1 : (s - 127) * 32;
  }
  if (n > left) n = left;
  buffer.assign(reinterpret_cast<const char*>(p), n);
  p += n;
  left -= n;
  return true;
}

namespace {

// What every consumer of a record relies on: a known system, a satellite
// number, an epoch inside its week, finite values, signal classes of one
// digit, a terminated station ID.
void checkRecord(const t_obsInternal& o) {
  const char* broken = nullptr;
  if (o.satSys != 'G' && o.satSys != 'R' && o.satSys != 'S') broken = "system";
  if (o.satNum < 1 || o.satNum > 99) broken = "satellite number";
  // The end of a week may also be written as its second 604800.
  if (o.GPSWeek < 0 || !std::isfinite(o.GPSWeeks) || o.GPSWeeks < 0.0 || o.GPSWeeks > 604800.0)
    broken = "epoch";
  for (double v : {o.C1, o.C2, o.P1, o.P2, o.L1, o.L2, o.S1, o.S2}) {
    if (!std::isfinite(v)) broken = "value";
  }
  if (o.SNR1 < 0 || o.SNR1 > 9 || o.SNR2 < 0 || o.SNR2 > 9) broken = "signal class";
  if (!std::memchr(o.StatID, 0, sizeof(o.StatID))) broken = "station ID";
  if (!broken) return;
  std::fprintf(stderr,
               "record with a broken %s: %c%d week %d %.6f C1 %g C2 %g P1 %g P2 %g L1 %g L2 %g S1 %g S2 %g "
               "SNR %d %d\n",
               broken, o.satSys, o.satNum, o.GPSWeek, o.GPSWeeks, o.C1, o.C2, o.P1, o.P2, o.L1, o.L2, o.S1,
               o.S2, o.SNR1, o.SNR2);
  std::abort();
}

}  // namespace

void drain(GPSDecoder& decoder, Trace* trace) {
  char image[t_obsInternal::imageSize];
  for (const t_obsInternal& obs : decoder.obsList) {
    checkRecord(obs);
    obs.writeImage(image);
    if (trace) trace->obs.append(image, sizeof(image));
  }
  decoder.obsList.clear();
  for (const GPSDecoder::t_antInfo& a : decoder.antList) {
    if (!std::isfinite(a.xx) || !std::isfinite(a.yy) || !std::isfinite(a.zz) || !std::isfinite(a.height)) {
      std::fprintf(stderr, "antenna position of message %d not finite\n", a.msgType);
      std::abort();
    }
    if (trace) {
      trace->ants +=
          QString::asprintf("%d %d %.4f %.4f %.4f %.4f\n", a.msgType, a.type, a.xx, a.yy, a.zz, a.height)
              .toStdString();
    }
  }
  if (trace) {
    for (int type : decoder.typeList) trace->types += std::to_string(type) + " ";
    for (const QString& d : decoder.antDescList) trace->descriptors += d.toStdString() + "\n";
  }
  decoder.typeList.clear();
  decoder.antDescList.clear();
  decoder.antList.clear();
}

void sameResults(const Trace& chunked, const Trace& whole) {
  const struct {
    const char* what;
    const std::string& a;
    const std::string& b;
  } parts[] = {{"observations", chunked.obs, whole.obs},
               {"antenna positions", chunked.ants, whole.ants},
               {"message types", chunked.types, whole.types},
               {"antenna descriptors", chunked.descriptors, whole.descriptors}};
  for (const auto& p : parts) {
    if (p.a == p.b) continue;
    size_t at = 0;
    while (at < p.a.size() && at < p.b.size() && p.a[at] == p.b[at]) ++at;
    std::fprintf(stderr,
                 "%s depend on the chunking: %zu bytes in chunks, %zu whole, first difference at %zu\n",
                 p.what, p.a.size(), p.b.size(), at);
    std::abort();
  }
}

}  // namespace vyrfuzz

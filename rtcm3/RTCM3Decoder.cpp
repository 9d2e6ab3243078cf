/*
 * Feeds each chunk of an RTCM 3 stream to a correction decoder, an observation parser, or both,
 * and turns the results into observation records, antenna entries and signals. Both see the data
 * until something decodes; that settles the stream kind, and later chunks normally reach only the
 * matching one. The parser state lives as long as the decoder, and the result handlers read their
 * data straight from it, so a result must be handled before the parser runs again.
 */
#include "RTCM3Decoder.h"

#include <QMetaMethod>
#include <cmath>
#include <cstring>

#include "RTCM3coDecoder.h"
#include "vyrutils.h"

namespace {

// Stream bytes that reach the log: printable ASCII as it is, everything else
// as \xNN, so that no control character of a stream is ever logged raw.
QString escapedText(const char* text, int maxLen) {
  static const char hex[] = "0123456789ABCDEF";
  QByteArray out;
  // Stops at the first NUL or after maxLen characters, so a field filled to its end without a
  // terminator is not overrun.
  for (int i = 0; i < maxLen && text[i]; ++i) {
    // The unsigned cast keeps c >> 4 within 0 to 15; a negative char would index before the table.
    // A line feed (10) gives the digits 0 and A.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out.append(static_cast<char>(c));
    } else {
      out.append("\\x");
      out.append(hex[c >> 4]);
      out.append(hex[c & 0xF]);
    }
  }
  return QString::fromLatin1(out);
}

}  // namespace

RTCM3Decoder::RTCM3Decoder(const QString& staID, const vyrDecoderSettings& settings)
    : QObject(nullptr),
      stationId(staID),
      scanTarget(settings.messTypes),
      corrDecoder(nullptr),
      streamKind(undecided),
      scanCorrectionStream(false),
      corrLatency(vyrLatencyStats::intervalOf(settings.perfIntr), 1000.0) {
  scanCorrectionStream = scanTarget == stationId || scanTarget == QLatin1String("ALL");
  moduloNote = stationId.toUtf8() + ": No valid RINEX! All values are modulo 299792.458!";

  // The parser places epochs and ephemeris weeks around the stream's time,
  // which starts as "now" (offline: the command line's instant).
  std::memset(&parserState, 0, sizeof(parserState));
  int week = 0;
  double sec = 0.0;
  currentGPSWeeks(week, sec);
  int second = static_cast<int>(sec);
  // Truncation can leave exactly 604800, which is second 0 of the next week: week 2300, second
  // 604800 becomes week 2301, second 0.
  if (second >= 604800) {
    second -= 604800;
    ++week;
  }
  parserState.gpsWeek = week;
  parserState.gpsSecond = second;

  corrDecoder = new RTCM3coDecoder(staID, settings.corrPath);
  // A correction file that cannot be written is logged like the stream's
  // other messages.
  connect(corrDecoder, &RTCM3coDecoder::newMessage, this, &RTCM3Decoder::newMessage);
}

RTCM3Decoder::~RTCM3Decoder() { delete corrDecoder; }

int RTCM3Decoder::Decode(char* buffer, int bufLen) {
  if (!buffer || bufLen <= 0) return -1;
  bool decoded = false;

  // Corrections are tried first, so a chunk holding both kinds makes an undecided stream a
  // correction stream, and its observations are then parsed only if scanCorrectionStream is set.
  if (streamKind == undecided || streamKind == correctionStream) {
    if (decodeCorrections(buffer, bufLen)) {
      decoded = true;
      if (streamKind == undecided) streamKind = correctionStream;
    }
  }
  if (streamKind != correctionStream || scanCorrectionStream) {
    if (decodeObservations(buffer, bufLen)) decoded = true;
  }
  if (streamKind == undecided && decoded) streamKind = observationStream;
  return decoded ? 0 : -1;
}

bool RTCM3Decoder::decodeCorrections(char* buffer, int bufLen) {
  const bool decoded = corrDecoder->Decode(buffer, bufLen) == 0;
  if (decoded && corrLatency.interval() > 0) {
    for (int epoch : corrDecoder->epochList) takeCorrectionEpoch(epoch);
  }
  // Cleared even when latency is off or nothing decoded, so old epochs neither pile up nor get
  // counted with a later chunk.
  corrDecoder->epochList.clear();
  return decoded;
}

void RTCM3Decoder::takeCorrectionEpoch(double epoch) {
  int week = 0;
  double now = 0.0;
  currentGPSWeeks(week, now);
  // Around the start of a week the epoch and "now" lie in different weeks.
  if (now - epoch > 302400.0) {
    // Example for the other branch: epoch 604795 and now 3 differ by more than half a week, so now
    // becomes 604803 and the latency is 8 s.
    now -= 604800.0;
  } else if (epoch - now > 302400.0) {
    now += 604800.0;
  }
  QByteArray summary;
  if (corrLatency.add(epoch, now - epoch, summary)) emit newMessage(stationId.toUtf8() + ": " + summary);
}

bool RTCM3Decoder::decodeObservations(const char* buffer, int bufLen) {
  bool decoded = false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(buffer);
  int left = bufLen;
  while (left > 0) {
    // The parser may take less than offered; the remainder is offered again after the inner loop
    // has worked through what it holds.
    const int taken = RTCM3AddBytes(&parserState, p, left);
    p += taken;
    left -= taken;
    if (!RTCM3ScanDue(&parserState)) {
      if (taken == 0) break;  // cannot happen: a full buffer is always due
      continue;
    }
    // Every turn that delivers a frame consumes it, so this ends.
    for (;;) {
      const int result = RTCM3Parser(&parserState);
      if (result == 0) {
        // A zero result with a delivered length means a frame was consumed without anything to
        // report, so more may follow; zero length means the buffered bytes are exhausted.
        if (parserState.deliveredLength == 0) break;
        continue;
      }
      if (handleResult(result)) decoded = true;
    }
  }
  return decoded;
}

bool RTCM3Decoder::handleResult(int result) {
  typeList.push_back(parserState.messageType);
  switch (result) {
    case 1:
    case 2:
      if (!parserState.headerDone) {
        HandleHeader(&parserState);
        parserState.headerDone = 1;
      }
      // Result 2 is an epoch like result 1, handed on just the same but with the warning logged
      // each time.
      if (result == 2) emit newMessage(moduloNote);
      emitEpoch();
      return true;
    case 1005:
    case 1006: {
      t_antInfo info;
      // The parser's integers count tenths of a millimetre: 12345678 becomes 1234.5678 m.
      info.xx = parserState.antX * 0.0001;
      info.yy = parserState.antY * 0.0001;
      info.zz = parserState.antZ * 0.0001;
      info.type = t_antInfo::ARP;
      info.msgType = result;
      if (result == 1006) {
        info.height = parserState.antHeight * 0.0001;
        info.hasHeight = true;
      }
      antList.push_back(info);
      // Station and antenna messages do not count as decoded, so by themselves they leave the
      // stream undecided.
      return false;
    }
    case 1007:
    case 1008:
    case 1033:
      antDescList.push_back(escapedText(parserState.antDescriptor, RTCM3_DESCRIPTORSIZE));
      return false;
    case 1019:
      // The record belongs to the receiver; with none there is nobody to
      // own (and delete) a copy.
      if (isSignalConnected(QMetaMethod::fromSignal(&RTCM3Decoder::newGPSEph))) {
        // A copy, because the parser reuses its own record. All connected slots get the same
        // pointer, so only one of them may delete it.
        gpsephemeris* eph = new gpsephemeris(parserState.gpsEph);
        // Message 1019 sends the week in ten bits, so week 2300 is transmitted as 252. Only the
        // copy is changed.
        eph->week = nearestGPSWeek(eph->week, 1024);
        emit newGPSEph(eph);
      }
      return true;
    case 1020:
      if (isSignalConnected(QMetaMethod::fromSignal(&RTCM3Decoder::newGlonassEph))) {
        emit newGlonassEph(new glonassephemeris(parserState.glonassEph));
      }
      return true;
    default:
      return false;
  }
}

void RTCM3Decoder::emitEpoch() {
  const epochdata& e = parserState.lastEpoch;
  const double seconds = e.msOfWeek / 1000.0;
  for (int row = 0; row < e.numSats && row < RTCM3_MAXSATS; ++row) {
    t_obsInternal o;
    o.satSys = e.satSys[row];
    // SBAS satellites are numbered from 100 here: PRN 120 becomes S20.
    o.satNum = e.satSys[row] == 'S' ? e.satNums[row] - 100 : e.satNums[row];
    o.GPSWeek = e.week;
    o.GPSWeeks = seconds;
    const double* v = e.values[row];
    const int flags = e.valueFlags[row];
    for (int t = 0; t < parserState.typeCount && t < RTCM3_MAXTYPES; ++t) {
      int slot = -1;
      // The preferred slot wins if it is flagged and finite, otherwise the alternative is tried;
      // with neither, the field keeps its initial value.
      if ((flags & parserState.typeFlag[t]) && std::isfinite(v[parserState.typeSlot[t]])) {
        slot = parserState.typeSlot[t];
      } else if (parserState.altFlag[t] && (flags & parserState.altFlag[t]) &&
                 std::isfinite(v[parserState.altSlot[t]])) {
        slot = parserState.altSlot[t];
      }
      if (slot < 0 || slot >= RTCM3_SLOTS) continue;
      switch (slot) {
        case RTCM3_C1:
          o.C1 = v[slot];
          break;
        case RTCM3_C2:
          o.C2 = v[slot];
          break;
        case RTCM3_P1:
          o.P1 = v[slot];
          break;
        case RTCM3_P2:
          o.P2 = v[slot];
          break;
        // Both phase slots fill o.L1, so if two types yield them, the later type wins. Signal
        // strength and lock time are kept per satellite and do not depend on the slot.
        case RTCM3_L1C:
        case RTCM3_L1P:
          o.L1 = v[slot];
          o.SNR1 = e.snrL1[row];
          o.lock_timei_L1 = e.lockL1[row];
          break;
        case RTCM3_L2C:
        case RTCM3_L2P:
          o.L2 = v[slot];
          o.SNR2 = e.snrL2[row];
          o.lock_timei_L2 = e.lockL2[row];
          break;
        case RTCM3_S1C:
        case RTCM3_S1P:
          o.S1 = v[slot];
          break;
        case RTCM3_S2C:
        case RTCM3_S2P:
          o.S2 = v[slot];
          break;
      }
    }
    // Appended even if no slot was usable, so each satellite row yields one record.
    obsList.push_back(o);
  }
}

/*
 * Maps a stream's format text to a decoder and builds it. vyrDecoderKindOf copies a matching table
 * row into a kind, which vyrMakeDecoder later turns into a decoder. Only the pass-through row
 * starts with a maker; the others hold null until vyrSetDecoderMaker fills them, and a kind copied
 * before that keeps its null.
 */
#include "decoderfactory.h"

#include <atomic>

#include "vyrgetthread.h"
#include "vyrsettings.h"
#include "vyrzerodecoder.h"

namespace {

GPSDecoder* makeZeroDecoder(const QByteArray& staID, const vyrDecoderSettings& settings, vyrGetThread* thread) {
  auto* decoder = new vyrZeroDecoder(QString::fromLatin1(staID), settings.rnxPath);
  if (thread) QObject::connect(decoder, &vyrZeroDecoder::newMessage, thread, &vyrGetThread::newMessage);
  return decoder;
}

// Rows are tested in this order; makers are set at start-up, before any
// retrieval thread runs, and only read afterwards.
struct Row {
  const char* formatText;
  const char* logText;
  std::atomic<vyrDecoderMaker> maker;
};
Row table[] = {
    {"RTCM_2", "RTCM 2.x format", {nullptr}},
    {"RTCM_3", "RTCM 3.x format", {nullptr}},
    {"RTIGS", "RTIGS format", {nullptr}},
    {"ZERO", "original format", {makeZeroDecoder}},
};

}  // namespace

vyrDecoderSettings vyrDecoderSettings::read() {
  vyrSettings settings;
  vyrDecoderSettings s;
  s.rnxPath = settings.text(vyrKeys::rnxPath);
  s.corrPath = settings.text(vyrKeys::corrPath);
  s.messTypes = settings.text(vyrKeys::messTypes);
  s.perfIntr = settings.text(vyrKeys::perfIntr);
  return s;
}

vyrDecoderKind vyrDecoderKindOf(const QByteArray& format) {
  for (const Row& row : table) {
    // A substring match where the first row wins: a field holding both "RTCM_3" and "RTCM_2"
    // yields RTCM 2, wherever each stands. The kind can be known and still carry a null maker.
    if (format.indexOf(row.formatText) != -1) return vyrDecoderKind{row.formatText, row.logText, row.maker.load()};
  }
  return vyrDecoderKind{};
}

bool vyrSetDecoderMaker(const char* formatText, vyrDecoderMaker maker) {
  for (Row& row : table) {
    // Needs the exact row text, unlike the lookup above; a second call replaces the earlier maker.
    if (qstrcmp(row.formatText, formatText) == 0) {
      row.maker = maker;
      return true;
    }
  }
  return false;
}

GPSDecoder* vyrMakeDecoder(const vyrDecoderKind& kind, const QByteArray& staID, const vyrDecoderSettings& settings,
                           vyrGetThread* thread) {
  return kind.maker ? kind.maker(staID, settings, thread) : nullptr;
}

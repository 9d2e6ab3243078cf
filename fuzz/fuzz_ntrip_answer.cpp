// The judgement of a broadcaster's answer to a stream request, over the
// line source a retrieval thread would read, and the cleaning of the judged
// line for the log.

#include <QByteArray>
#include <cstdlib>

#include "vyrntrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  vyrNtrip::BufferLines lines(bytes);
  QByteArray line;
  const vyrNtrip::Answer answer = vyrNtrip::judgeAnswer(lines, line);
  if (line.size() > vyrNtrip::maxLineLength) std::abort();
  if (answer == vyrNtrip::Answer::Ready && !line.startsWith("ICY 200 OK")) std::abort();
  const QByteArray logged = vyrNtrip::printableLine(line);
  if (logged.size() > 256) std::abort();
  for (char c : logged) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) std::abort();
  }
  return 0;
}

// The reading of a downloaded RINEX header skeleton (the HTTP answer, then
// the header lines) into the lines a RINEX writer puts into its files.
//
// Input: byte 0 bit 0 chooses RINEX version 3 instead of 2; the rest is the
// answer.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdlib>

#include "fuzzsupport.h"
#include "vyrntrip.h"
#include "vyrrinex.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vyrfuzz::initialize(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int version = (data[0] & 1) ? 3 : 2;
  const QByteArray answer(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
  vyrNtrip::BufferLines source(answer);
  QStringList lines;
  const int result = vyrRinex::readSkeletonAnswer(source, version, lines);
  if (result != 0 && result != -1) std::abort();
  // The writer's own lines come after at most its cap of taken lines.
  if (lines.size() > vyrRinex::maxSkeletonLines + 4) std::abort();
  for (const QString& line : lines) {
    if (line.size() > vyrNtrip::maxLineLength || line.endsWith(QLatin1Char('\n'))) std::abort();
  }
  // A whole skeleton ends with its END OF HEADER line (a MARKER NAME seen
  // on the way counts even on a line the writer replaces).
  if (result == 0 && (lines.isEmpty() || !lines.back().contains(QLatin1String("END OF HEADER"))))
    std::abort();
  return 0;
}

// The reading of a source-table answer as the source-table client stores it,
// and the lookups of the retrieval threads (registration address, field 7)
// and the RINEX writers (skeleton address, field 6) in it.
//
// Input: byte 0 chooses the field looked up (low four bits) and, with bit 7
// set, takes the mountpoint from the table's first stream record; otherwise
// the mountpoint is the text up to the first zero byte (at most 32 bytes).
// The rest is the broadcaster's answer.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdlib>

#include "vyrntrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned opts = data[0];
  const char* p = reinterpret_cast<const char*>(data + 1);
  const int n = static_cast<int>(size - 1);
  int answerAt = 0;
  QString mountpoint;
  if (!(opts & 0x80)) {
    while (answerAt < n && answerAt < 32 && p[answerAt] != '\0') ++answerAt;
    mountpoint = QString::fromLatin1(p, answerAt);
    if (answerAt < n && p[answerAt] == '\0') ++answerAt;
  }
  const QByteArray answer(p + answerAt, n - answerAt);
  vyrNtrip::BufferLines lines(answer);
  const QStringList table = vyrNtrip::readSourceTable(lines);

  long long kept = 0;
  for (const QString& line : table) {
    if (line.size() > vyrNtrip::maxLineLength) std::abort();
    kept += line.size();
  }
  if (kept > answer.size()) std::abort();

  if (opts & 0x80) {
    for (const QString& line : table) {
      if (!line.startsWith(QLatin1String("STR"))) continue;
      mountpoint = line.section(QLatin1Char(';'), 1, 1);
      break;
    }
  }
  const int field = static_cast<int>(opts & 0x0F);
  for (int f : {field, 6, 7}) {
    const QString value = vyrNtrip::networkField(table, mountpoint, f);
    const QByteArray logged = vyrNtrip::printable(value.toLatin1());
    if (logged.size() > 256) std::abort();
  }
  return 0;
}

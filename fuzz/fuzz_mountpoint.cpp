// The entries of the mountpoint list as the settings store hands them over
// (one per input line): parsing each entry, its station ID, the request and
// GGA sentence built from its fields, and the numbering of repeated station
// IDs over the whole list, which must give every configured stream an ID of
// its own.
//
// Input: byte 0 bit 0 reads the text as Latin-1 instead of UTF-8; the rest
// holds up to 64 entries, one per line.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>
#include <cstdlib>

#include "fuzzsupport.h"
#include "vyrgetthread.h"
#include "vyrntrip.h"
#include "vyrsettings.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  vyrfuzz::initialize(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const int n = static_cast<int>(size - 1);
  const QString all = (data[0] & 1) ? QString::fromLatin1(text, n) : QString::fromUtf8(text, n);
  QStringList entries = all.split(QLatin1Char('\n'));
  if (entries.size() > 64) entries = entries.mid(0, 64);

  const QList<QByteArray> ids = vyrGetThread::numberedStationIds(entries);
  if (ids.size() != entries.size()) std::abort();
  QList<bool> named;
  for (int i = 0; i < entries.size(); ++i) {
    vyrMountPoint mp;
    const bool ok = vyrMountPoint::parse(entries[i], mp);
    if (ok != (vyrMountPoint::fields(entries[i]).size() >= 5)) std::abort();
    if (ok) {
      const QByteArray gga = vyrNtrip::ggaSentence(mp.latitude, mp.longitude, QTime(12, 34, 56));
      if (gga.size() > 100 || !gga.startsWith("$GPGGA,") || !gga.endsWith("\r\n")) std::abort();
      const QByteArray request =
          vyrNtrip::requestText(mp.url, mp.latitude, mp.longitude, mp.nmea, QTime(12, 34, 56), data[0] & 2);
      // A request line and its header lines, each a line of its own: nothing
      // from the entry may start another header or another request.
      const int end = request.indexOf("\r\n\r\n");
      if (end < 0) std::abort();
      const QList<QByteArray> head = request.left(end).split('\n');
      if (head.size() < 3 || head.size() > 4 || !head[0].startsWith("GET ") ||
          !head[0].endsWith(" HTTP/1.0\r"))
        std::abort();
      for (int k = 0; k < head.size(); ++k) {
        const bool last = k == head.size() - 1;
        if (head[k].indexOf('\r') != (last ? -1 : head[k].size() - 1)) std::abort();
      }
    }
    const QStringList f = vyrMountPoint::fields(entries[i]);
    named.push_back(f.size() > 1 && !vyrMountPoint::urlOf(f[0]).path().mid(1).isEmpty());
  }
  QSet<QByteArray> seen;
  for (int i = 0; i < ids.size(); ++i) {
    if (!named[i]) continue;
    if (seen.contains(ids[i])) std::abort();  // two streams under one station ID
    seen.insert(ids[i]);
  }
  return 0;
}

#ifndef VYR_SOURCETABLE_H
#define VYR_SOURCETABLE_H

#include <QString>
#include <QStringList>
#include <atomic>

// The source-table client shared by the mountpoint dialog, the retrieval
// threads and the RINEX writers. One lock serializes whole downloads, and
// the last table of every broadcaster host (the port is not part of the key)
// is kept for callers that may take a cached one.
class vyrSourceTable {
 public:
  // 0 when `lines` holds a table (cached or downloaded, whatever the
  // broadcaster answered), -1 when no connection could be made or the
  // request not sent (then `lines` is empty).
  //
  // A caller that must not wait without bound (the dialog, whose user waits)
  // gives an overall deadline in milliseconds (0: none; it covers the wait
  // for the lock, the answer and every line) and a stop flag, polled while
  // waiting for the lock and for data. A download that runs into either, or
  // into the size cap of a table, also gives -1 with `lines` empty and
  // leaves the cache as it was. The connection and the request are bounded
  // by their own 10 s waits.
  static int getFullTable(const QString& casterHost, int casterPort, QStringList& lines, bool alwaysRead,
                          int deadlineMs = 0, const std::atomic<bool>* stop = nullptr);
};

#endif

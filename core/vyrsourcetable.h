#ifndef VYR_SOURCETABLE_H
#define VYR_SOURCETABLE_H

#include <QString>
#include <QStringList>
#include <atomic>

// The source-table client shared by the mountpoint dialog, the retrieval
// threads and the RINEX writers. It keeps the last table of every
// broadcaster host (the port is not part of the key) for callers that may
// take a cached one. No lock is held while the network is waited on: one
// download per broadcaster (host and port) runs at a time, a caller for a
// broadcaster that is being downloaded waits for that download and shares
// its result, and downloads from other broadcasters go on meanwhile.
class vyrSourceTable {
 public:
  // 0 when `lines` holds a table (cached or downloaded, whatever the
  // broadcaster answered), -1 when no connection could be made or the
  // request not sent (then `lines` is empty).
  //
  // Every call has an overall deadline in milliseconds (0 or less: the
  // default one); it covers the wait for another download of the host, the
  // connection, the answer and every line. The stop flag, when given, is
  // polled in short slices throughout. A download that runs into either
  // gives -1 with `lines` empty and leaves the cache as it was; so does a
  // table beyond the size cap for a caller that gave a deadline or a flag.
  static int getFullTable(const QString& casterHost, int casterPort, QStringList& lines, bool alwaysRead,
                          int deadlineMs = 0, const std::atomic<bool>* stop = nullptr);

  // The deadline of callers that give none.
  static constexpr int defaultDeadlineMs = 30000;

  // Cache bounds: tables larger than maxCachedEntryBytes are handed to the
  // caller but not kept; the kept ones together stay within
  // maxCachedBytes (the oldest go first); a table older than
  // maxCachedAgeSeconds is downloaded anew.
  static constexpr qint64 maxCachedEntryBytes = 4 * 1024 * 1024;
  static constexpr qint64 maxCachedBytes = 8 * 1024 * 1024;
  static constexpr int maxCachedAgeSeconds = 3600;

  // Text bytes the cache holds now, and forgetting every kept table (for
  // tests, which must not see each other's tables).
  static qint64 cachedBytes();
  static void clearCache();
};

#endif

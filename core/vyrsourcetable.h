#ifndef VYR_SOURCETABLE_H
#define VYR_SOURCETABLE_H

#include <QString>
#include <QStringList>

// The source-table client shared by the mountpoint dialog, the retrieval
// threads and the RINEX writers. One lock serializes whole downloads, and
// the last table of every broadcaster host (the port is not part of the key)
// is kept for callers that may take a cached one.
class vyrSourceTable {
 public:
  // 0 when `lines` holds a table (cached or downloaded, whatever the
  // broadcaster answered), -1 when no connection could be made or the
  // request not sent (then `lines` is empty).
  static int getFullTable(const QString& casterHost, int casterPort, QStringList& lines, bool alwaysRead);
};

#endif

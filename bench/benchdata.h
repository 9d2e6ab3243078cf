#ifndef VYR_BENCH_BENCHDATA_H
#define VYR_BENCH_BENCHDATA_H

// Where the benchmarks find the recordings: $VYR_DATA_DIR, else shared/data
// beside the checkout.

#include <QByteArray>
#include <QFileInfo>
#include <QString>

inline QString dataDir() {
  const QByteArray env = qgetenv("VYR_DATA_DIR");
  if (!env.isEmpty()) return QString::fromLocal8Bit(env);
  return QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../../shared/data");
}

#endif

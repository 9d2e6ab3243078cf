/*
 * Splits a navigation file into records by walking its lines once: the header yields the version,
 * which selects the column layout of each record's first line, and the lines after it are only
 * scanned for numbers.
 */
#include "navreader.h"

#include <QRegularExpression>

namespace vyrtest {

namespace {

// A sign starts a new number, so fields that touch are still split: "1.5D-04-2.0D+00" gives
// 0.00015 and -2. A blank field adds nothing, so later values move up one place.
QVector<double> numbers(const QByteArray& line) {
  static const QRegularExpression rx(QStringLiteral("[-+]?(\\d+\\.?\\d*|\\.\\d+)([EeDd][-+]?\\d+)?"));
  QVector<double> out;
  QString text = QString::fromLatin1(line);
  text.replace(QLatin1Char('D'), QLatin1Char('E')).replace(QLatin1Char('d'), QLatin1Char('e'));
  auto it = rx.globalMatch(text);
  while (it.hasNext()) out.push_back(it.next().captured(0).toDouble());
  return out;
}

}  // namespace

QList<NavRecord> readNavFile(const QByteArray& text, char defaultSystem) {
  QList<NavRecord> out;
  const QList<QByteArray> lines = text.split('\n');
  int i = 0;
  double version = 2.0;
  for (; i < lines.size(); ++i) {
    if (lines[i].mid(60).startsWith("RINEX VERSION")) version = lines[i].left(9).trimmed().toDouble();
    if (lines[i].mid(60).startsWith("END OF HEADER")) {
      // The break skips the loop's own increment, so step past the header's last line here.
      ++i;
      break;
    }
  }
  while (i < lines.size()) {
    const QByteArray& first = lines[i];
    if (first.trimmed().isEmpty()) {
      ++i;
      continue;
    }
    NavRecord r;
    int epochStart;
    if (version >= 3.0) {
      r.system = first[0];
      r.satellite = first.mid(1, 2).trimmed().toInt();
      epochStart = 4;
      const int y = first.mid(epochStart, 4).toInt();
      r.epoch = QDateTime(QDate(y, first.mid(9, 2).toInt(), first.mid(12, 2).toInt()),
                          QTime(first.mid(15, 2).toInt(), first.mid(18, 2).toInt(), first.mid(21, 2).toInt()), Qt::UTC);
      r.values = numbers(first.mid(23));
    } else {
      r.system = defaultSystem;
      r.satellite = first.left(2).trimmed().toInt();
      const int yy = first.mid(3, 2).trimmed().toInt();
      // Two-digit years run from 1980 to 2079: 80 gives 1980, 24 gives 2024. Fractions of a second
      // are dropped.
      r.epoch = QDateTime(QDate(yy < 80 ? 2000 + yy : 1900 + yy, first.mid(6, 2).trimmed().toInt(),
                                first.mid(9, 2).trimmed().toInt()),
                          QTime(first.mid(12, 2).trimmed().toInt(), first.mid(15, 2).trimmed().toInt(),
                                static_cast<int>(first.mid(17, 5).trimmed().toDouble())),
                          Qt::UTC);
      r.values = numbers(first.mid(22));
    }
    // Lines that follow the first one. A record cut off by the end of the text is kept with the
    // values it has.
    const int more = r.system == 'R' || r.system == 'S' ? 3 : 7;
    for (int k = 1; k <= more && i + k < lines.size(); ++k) r.values += numbers(lines[i + k]);
    i += more + 1;
    out.push_back(r);
  }
  return out;
}

}  // namespace vyrtest

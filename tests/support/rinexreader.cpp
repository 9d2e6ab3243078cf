/*
 * Reads an observation file in one forward pass over its lines. The header comes first because its
 * version selects the epoch reader and its type lists tell how many values to take for a
 * satellite. Both epoch readers store one value per listed type, blank ones included, and the
 * lookups by type rely on that. Problems are collected as errors while reading goes on, so a file
 * that fails may still be partly filled in.
 */
#include "rinexreader.h"

#include <QDate>
#include <QFile>

namespace vyrtest {

namespace {

// Column field (1-based first column, width) of a line, blank beyond its end.
QByteArray field(const QByteArray& line, int column, int width) { return line.mid(column - 1, width); }

// Blank text leaves v as it was, while text that is no number sets it to 0; both return false.
// Fortran's D exponents are accepted.
bool number(const QByteArray& text, double& v) {
  const QByteArray t = text.trimmed();
  if (t.isEmpty()) return false;
  bool ok = false;
  v = QByteArray(t).replace('D', 'E').toDouble(&ok);
  return ok;
}

int integer(const QByteArray& text, int fallback = 0) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  return ok ? v : fallback;
}

// Gives one spelling to all forms of an id: "G 5", "G05" and "  5" become "G05", as a blank system
// means GPS.
QString satelliteId(const QByteArray& three) {
  char sys = three.size() > 0 ? three[0] : ' ';
  if (sys == ' ') sys = 'G';
  return QString::asprintf("%c%02d", sys, integer(three.mid(1, 2)));
}

// One observation field: F14.3, loss-of-lock indicator, strength indicator.
RinexValue observation(const QByteArray& f) {
  RinexValue v;
  // Writers may cut trailing blanks, so the field is padded to make the two indicator columns
  // exist.
  const QByteArray padded = f.leftJustified(16, ' ');
  v.present = number(padded.left(14), v.value);
  v.lli = padded[14];
  v.ssi = padded[15];
  return v;
}

// A cursor over the text that the header and epoch readers share: each goes on where the last one
// stopped. Past the end, next() gives an empty line, so a truncated file yields blank fields
// instead of an invalid access.
class Lines {
 public:
  explicit Lines(const QByteArray& text) : all(text.split('\n')) {
    // Text ending in a newline splits into one empty piece too many.
    if (!all.isEmpty() && all.last().isEmpty()) all.removeLast();
    for (QByteArray& l : all) {
      if (l.endsWith('\r')) l.chop(1);
    }
  }
  bool atEnd() const { return pos >= all.size(); }
  QByteArray next() { return atEnd() ? QByteArray() : all[pos++]; }

 private:
  QList<QByteArray> all;
  int pos = 0;
};

// Stops just after END OF HEADER, leaving the cursor at the first epoch. Without that label the
// whole text is consumed as header.
void readHeader(Lines& lines, RinexObsFile& out) {
  char lastSystem = ' ';
  while (!lines.atEnd()) {
    const QByteArray line = lines.next();
    out.headerLines.append(QString::fromLatin1(line));
    const QByteArray label = line.mid(60).trimmed();
    if (label == "RINEX VERSION / TYPE") {
      number(field(line, 1, 9), out.version);
      out.fileType = line.size() > 20 ? line[20] : ' ';
      out.system = line.size() > 40 ? line[40] : ' ';
    } else if (label == "MARKER NAME") {
      out.markerName = QString::fromLatin1(field(line, 1, 60).trimmed());
    } else if (label == "APPROX POSITION XYZ") {
      // Blank-separated rather than by the column: not every writer keeps
      // the fields' widths here.
      const QList<QByteArray> parts = field(line, 1, 60).simplified().split(' ');
      for (int i = 0; i < 3 && i < parts.size(); ++i) number(parts[i], out.approxPosition[i]);
    } else if (label == "TIME OF FIRST OBS") {
      RinexEpoch& e = out.firstObs;
      e.year = integer(field(line, 1, 6));
      e.month = integer(field(line, 7, 6));
      e.day = integer(field(line, 13, 6));
      e.hour = integer(field(line, 19, 6));
      e.minute = integer(field(line, 25, 6));
      number(field(line, 31, 13), e.second);
    } else if (label == "# / TYPES OF OBSERV") {
      // Continuation lines carry the same label and append to the same list; the count written in
      // the first columns is not used.
      QStringList& types = out.obsTypes[' '];
      for (int i = 0; i < 9; ++i) {
        const QByteArray t = field(line, 7 + 6 * i, 6).trimmed();
        if (!t.isEmpty()) types.append(QString::fromLatin1(t));
      }
    } else if (label == "SYS / # / OBS TYPES") {
      // A blank first column continues the list of the system named last.
      if (line.size() > 0 && line[0] != ' ') lastSystem = line[0];
      QStringList& types = out.obsTypes[lastSystem];
      for (int i = 0; i < 13; ++i) {
        const QByteArray t = field(line, 8 + 4 * i, 3).trimmed();
        if (!t.isEmpty()) types.append(QString::fromLatin1(t));
      }
    } else if (label == "END OF HEADER") {
      return;
    }
  }
  out.errors.append(QStringLiteral("no END OF HEADER"));
}

// For flags 2 to 5 the epoch line's count is a number of lines, not of satellites. They are kept
// as text so that the cursor lands on the next epoch line.
void skipSpecialRecords(Lines& lines, RinexEpoch& e, int count) {
  for (int i = 0; i < count && !lines.atEnd(); ++i) e.lines.append(QString::fromLatin1(lines.next()));
}

void readEpochs2(Lines& lines, RinexObsFile& out) {
  const QStringList types = out.obsTypes.value(' ');
  // Five observations fit on a line, rounded up: 5 types take 1 line, 7 take 2.
  const int perSat = (static_cast<int>(types.size()) + 4) / 5;
  while (!lines.atEnd()) {
    const QByteArray line = lines.next();
    if (line.trimmed().isEmpty()) continue;
    RinexEpoch e;
    e.lines.append(QString::fromLatin1(line));
    const int yy = integer(field(line, 2, 2), -1);
    e.flag = integer(field(line, 29, 1));
    const int n = integer(field(line, 30, 3), -1);
    if (n < 0) {
      out.errors.append(QStringLiteral("bad epoch line: ") + QString::fromLatin1(line));
      // Only this line is dropped; the next one is tried as an epoch line.
      continue;
    }
    // Tested before the date is read, since such events may leave it blank.
    if (e.flag >= 2 && e.flag <= 5) {
      skipSpecialRecords(lines, e, n);
      out.epochs.append(e);
      continue;
    }
    e.year = yy < 80 ? 2000 + yy : 1900 + yy;
    e.month = integer(field(line, 5, 2));
    e.day = integer(field(line, 8, 2));
    e.hour = integer(field(line, 11, 2));
    e.minute = integer(field(line, 14, 2));
    number(field(line, 16, 11), e.second);
    QStringList ids;
    QByteArray satLine = line;
    for (int i = 0; i < n; ++i) {
      // An epoch line holds 12 satellites. The 13th (i = 12) fetches a continuation line and
      // starts again at column 33; the 14th is at column 36.
      if (i > 0 && i % 12 == 0) {
        satLine = lines.next();
        e.lines.append(QString::fromLatin1(satLine));
      }
      ids.append(satelliteId(field(satLine, 33 + 3 * (i % 12), 3).leftJustified(3, ' ')));
    }
    for (const QString& id : ids) {
      RinexSatellite sat;
      sat.id = id;
      for (int l = 0; l < perSat; ++l) {
        const QByteArray obsLine = lines.next();
        e.lines.append(QString::fromLatin1(obsLine));
        // The second bound ends the last line early: with 7 types, the second line gives only two
        // values.
        for (int k = 0; k < 5 && l * 5 + k < types.size(); ++k) {
          sat.values.append(observation(field(obsLine, 1 + 16 * k, 16)));
        }
      }
      e.satellites.append(sat);
    }
    out.epochs.append(e);
  }
}

// Here each satellite has a single line that begins with its id, so no id list precedes the data.
// Stray lines are reported and skipped until the next '>'.
void readEpochs3(Lines& lines, RinexObsFile& out) {
  while (!lines.atEnd()) {
    const QByteArray line = lines.next();
    if (line.trimmed().isEmpty()) continue;
    if (!line.startsWith('>')) {
      out.errors.append(QStringLiteral("expected an epoch line: ") + QString::fromLatin1(line));
      continue;
    }
    RinexEpoch e;
    e.lines.append(QString::fromLatin1(line));
    e.flag = integer(field(line, 32, 1));
    const int n = integer(field(line, 33, 3), -1);
    if (n < 0) {
      out.errors.append(QStringLiteral("bad epoch line: ") + QString::fromLatin1(line));
      continue;
    }
    if (e.flag >= 2 && e.flag <= 5) {
      skipSpecialRecords(lines, e, n);
      out.epochs.append(e);
      continue;
    }
    e.year = integer(field(line, 3, 4));
    e.month = integer(field(line, 8, 2));
    e.day = integer(field(line, 11, 2));
    e.hour = integer(field(line, 14, 2));
    e.minute = integer(field(line, 17, 2));
    number(field(line, 19, 11), e.second);
    for (int i = 0; i < n && !lines.atEnd(); ++i) {
      const QByteArray obsLine = lines.next();
      e.lines.append(QString::fromLatin1(obsLine));
      RinexSatellite sat;
      sat.id = satelliteId(obsLine.left(3));
      // The length depends on the satellite's own system; one without a type list gets no values.
      const int count = static_cast<int>(out.obsTypes.value(sat.id[0].toLatin1()).size());
      for (int k = 0; k < count; ++k) sat.values.append(observation(field(obsLine, 4 + 16 * k, 16)));
      e.satellites.append(sat);
    }
    out.epochs.append(e);
  }
}

}  // namespace

// For current dates the result is near 2.1e11, where neighbouring doubles are about 0.00003 s
// apart, so compare times with a tolerance.
double RinexEpoch::time() const {
  return QDate(year, month, day).toJulianDay() * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}

// The pointer refers into this epoch's list and lasts only as long as that list is unchanged.
const RinexSatellite* RinexEpoch::satellite(const QString& id) const {
  for (const RinexSatellite& s : satellites) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

QString RinexObsFile::headerField(const QString& label) const {
  for (const QString& line : headerLines) {
    if (line.mid(60).trimmed() == label) {
      QString f = line.left(60);
      while (f.endsWith(QLatin1Char(' '))) f.chop(1);
      return f;
    }
  }
  return QString();
}

int RinexObsFile::headerCount(const QString& label) const {
  int n = 0;
  for (const QString& line : headerLines) {
    if (line.mid(60).trimmed() == label) ++n;
  }
  return n;
}

// Version 2 files share one list among all systems, so sys is ignored for them.
QStringList RinexObsFile::types(char sys) const { return version < 3 ? obsTypes.value(' ') : obsTypes.value(sys); }

const RinexValue* RinexObsFile::value(const RinexEpoch& e, const QString& sat, const QString& type) const {
  const RinexSatellite* s = e.satellite(sat);
  if (!s) return nullptr;
  // A type's place in the header list is its place in the satellite's values. A blank field is
  // still found, with present false.
  const int i = static_cast<int>(types(sat[0].toLatin1()).indexOf(type));
  if (i < 0 || i >= s->values.size()) return nullptr;
  return &s->values[i];
}

bool readRinexObs(const QByteArray& text, RinexObsFile& out) {
  // Clears what an earlier read left, since the readers append to the lists.
  out = RinexObsFile();
  Lines lines(text);
  readHeader(lines, out);
  if (out.version >= 3) {
    readEpochs3(lines, out);
  } else {
    readEpochs2(lines, out);
  }
  // A version that was missing or unreadable stays 0 and fails here, even without a recorded
  // error.
  return out.version > 0 && out.errors.isEmpty();
}

bool readRinexObsFile(const QString& path, RinexObsFile& out) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    out = RinexObsFile();
    out.errors.append(QStringLiteral("cannot open ") + path);
    return false;
  }
  return readRinexObs(f.readAll(), out);
}

}  // namespace vyrtest

/*
 * Runs recorded RTCM 3 byte streams through RTCM3Decoder and compares what comes out with known
 * counts, epochs, positions and ephemerides. decodeRecording feeds a recording chunk by chunk and
 * empties the decoder's lists after each call into one Decoded, which the tests inspect. RTCM
 * observation messages give a time within the week or day but no week number, so the fixture holds
 * a fixed clock set near the recording's date. The last test takes its reference from convbin:
 * readRinex3 turns the converter's output into a map keyed like the decoded records, and valueFor
 * pairs observation codes with record fields.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "RTCM3Decoder.h"
#include "testsupport.h"
#include "vyrclock.h"

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Everything a retrieval thread would take from the decoder over a whole
// recording, handed in chunks of the given size.
struct Decoded {
  std::map<int, int> types;
  std::vector<t_obsInternal> obs;
  QList<GPSDecoder::t_antInfo> ant;
  QStringList antDesc;
  QList<QByteArray> messages;
  std::vector<gpsephemeris> gps;
  std::vector<glonassephemeris> glo;
  // Milliseconds since the start of GPS time. The set folds the records of all satellites at one
  // instant into a single entry, so its size is the number of distinct epochs.
  std::set<long long> epochs;
  int successes = 0;
  unsigned long crcFailures = 0;
  unsigned long malformed = 0;
};

// The chunk must be positive, or the loop below never advances. One decoder serves the whole
// recording, so it can finish messages cut by a chunk's end.
Decoded decodeRecording(const QByteArray& data, int chunk) {
  Decoded d;
  RTCM3Decoder dec(QStringLiteral("TEST"));
  // The signal passes a heap-allocated ephemeris that the receiver has to delete. The lambda
  // writes into d, which is declared before dec and so outlives it.
  QObject::connect(&dec, &RTCM3Decoder::newGPSEph, [&d](gpsephemeris* e) {
    d.gps.push_back(*e);
    delete e;
  });
  QObject::connect(&dec, &RTCM3Decoder::newGlonassEph, [&d](glonassephemeris* e) {
    d.glo.push_back(*e);
    delete e;
  });
  QObject::connect(&dec, &RTCM3Decoder::newMessage, [&d](QByteArray m) { d.messages.push_back(m); });
  QByteArray copy = data;
  for (int at = 0; at < copy.size(); at += chunk) {
    if (dec.Decode(copy.data() + at, std::min(chunk, static_cast<int>(copy.size()) - at)) == 0)
      ++d.successes;
    for (const t_obsInternal& o : dec.obsList) {
      d.obs.push_back(o);
      // Rounding to whole milliseconds gives an exact integer key: week 1562 and second 515220.0
      // become 945212820000.
      d.epochs.insert(static_cast<long long>(o.GPSWeek) * 604800000LL +
                      std::llround(o.GPSWeeks * 1000.0));
    }
    dec.obsList.clear();
    for (int t : dec.typeList) ++d.types[t];
    dec.typeList.clear();
    d.ant += dec.antList;
    dec.antList.clear();
    d.antDesc += dec.antDescList;
    dec.antDescList.clear();
  }
  d.crcFailures = dec.state().crcFailures;
  d.malformed = dec.state().malformedCount;
  return d;
}

class Rtcm3RecordingTest : public ::testing::Test {
 protected:
  Rtcm3RecordingTest() : clock(QDateTime(QDate(2011, 3, 1), QTime(6, 0), Qt::UTC)) {}
  void now(const QDate& d, const QTime& t) { clock.set(QDateTime(d, t, Qt::UTC)); }
  vyrClock::Fixed clock;
};

}  // namespace

TEST_F(Rtcm3RecordingTest, GpsGlonassSbasWithEphemeris) {
  for (const char* file : {"rtcm3/rtklib_testglo.rtcm3", "rtcm3/rtklib_testglo.framed.rtcm3"}) {
    VYR_REQUIRE_DATA(path, file);
    now(QDate(2009, 12, 18), QTime(23, 0));
    const Decoded d = decodeRecording(readAll(path), 4096);
    EXPECT_EQ(d.types, (std::map<int, int>{{1004, 186}, {1012, 186}, {1005, 19}, {1019, 19}, {1020, 19}}))
        << file;
    ASSERT_EQ(d.epochs.size(), 186u) << file;
    // 23:07:00 to 23:10:05 on Friday of week 1562, every satellite each second.
    EXPECT_EQ(*d.epochs.begin(), 1562LL * 604800000LL + (5 * 86400 + 23 * 3600 + 7 * 60) * 1000LL);
    EXPECT_EQ(*d.epochs.rbegin(), 1562LL * 604800000LL + (5 * 86400 + 23 * 3600 + 10 * 60 + 5) * 1000LL);
    EXPECT_EQ(d.obs.size(), 3146u);
    std::map<char, std::set<int>> sats;
    for (const t_obsInternal& o : d.obs) sats[o.satSys].insert(o.satNum);
    EXPECT_EQ(sats['G'], (std::set<int>{3, 6, 7, 8, 11, 13, 16, 19, 22}));
    EXPECT_EQ(sats['S'], (std::set<int>{29, 37}));
    EXPECT_EQ(sats['R'], (std::set<int>{8, 13, 14, 15, 17, 23}));
    ASSERT_EQ(d.ant.size(), 19);
    for (const GPSDecoder::t_antInfo& a : d.ant) {
      EXPECT_NEAR(a.xx, -3869297.5138, 1e-6);
      EXPECT_NEAR(a.yy, 3436571.3345, 1e-6);
      EXPECT_NEAR(a.zz, 3717369.3757, 1e-6);
      EXPECT_EQ(a.msgType, 1005);
    }
    ASSERT_EQ(d.gps.size(), 19u);
    ASSERT_EQ(d.glo.size(), 19u);
    for (const gpsephemeris& e : d.gps) EXPECT_EQ(e.week, 1562);
    EXPECT_EQ(d.gps[0].prn, 3);
    EXPECT_EQ(d.gps[0].toe, 518400);
    EXPECT_EQ(d.glo[0].slot, 8);
    // Message 1020 sends the channel number raised by 7, so a raw 13 stands for channel 6.
    EXPECT_EQ(d.glo[0].freqChannel, 6);
    EXPECT_TRUE(d.messages.isEmpty());  // full ambiguities: no modulo note
    EXPECT_EQ(d.crcFailures, 0u);
    EXPECT_EQ(d.malformed, 0u);
  }
}

TEST_F(Rtcm3RecordingTest, ResynchronizesOnACutStream) {
  VYR_REQUIRE_DATA(path, "rtcm3/gpsd_rtcm3-2_GRAS0.rtcm3");
  VYR_REQUIRE_DATA(framed, "rtcm3/gpsd_rtcm3-2_GRAS0.framed.rtcm3");
  now(QDate(2011, 3, 1), QTime(6, 0));
  // 83 GPS messages can supply at most 83 epochs, so at least one of the 84 expected below comes
  // from GLONASS alone.
  const std::map<int, int> types{{1004, 83}, {1012, 84}, {1006, 8}, {1008, 8}, {1013, 8}, {1033, 8}};
  // A file of up to 1048576 bytes goes in with a single call, which makes this result the
  // reference for the small chunks that follow.
  const Decoded whole = decodeRecording(readAll(framed), 1 << 20);
  EXPECT_EQ(whole.types, types);
  EXPECT_EQ(whole.epochs.size(), 84u);
  // The raw cut stream, in chunks of every size, gives exactly the same.
  for (int chunk : {1, 7, 100, 1500}) {
    // At one byte per call each frame's header and checksum are split between calls, so this
    // passes only if the decoder carries unfinished frames over.
    const Decoded d = decodeRecording(readAll(path), chunk);
    EXPECT_EQ(d.types, types) << chunk;
    ASSERT_EQ(d.obs.size(), whole.obs.size()) << chunk;
    for (size_t i = 0; i < d.obs.size(); ++i) {
      // Comparing serialized images instead of the structs keeps any padding bytes out of memcmp.
      // The match has to be exact, with no tolerance.
      char a[t_obsInternal::imageSize], b[t_obsInternal::imageSize];
      d.obs[i].writeImage(a);
      whole.obs[i].writeImage(b);
      ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0) << "record " << i << ", chunk " << chunk;
    }
  }
  // Messages 1008 and 1033 both carry the antenna descriptor, eight of each, hence 16 equal
  // strings.
  EXPECT_EQ(whole.antDesc, QStringList(16, QStringLiteral("ASH701945E_M    NONE")));
  ASSERT_EQ(whole.ant.size(), 8);
  EXPECT_NEAR(whole.ant[0].xx, 4581694.6288, 1e-6);
  EXPECT_NEAR(whole.ant[0].yy, 556114.3725, 1e-6);
  EXPECT_NEAR(whole.ant[0].zz, 4389358.4678, 1e-6);
  EXPECT_TRUE(whole.ant[0].hasHeight);
  EXPECT_NEAR(whole.ant[0].height, 0.0349, 1e-9);
  EXPECT_EQ(whole.ant[0].msgType, 1006);
}

TEST_F(Rtcm3RecordingTest, ModuloMessageForms) {
  VYR_REQUIRE_DATA(path, "rtcm3/javad_C_1001_1003_1009_1011_1005.rtcm3");
  now(QDate(2011, 1, 15), QTime(2, 0));
  const Decoded d = decodeRecording(readAll(path), 512);
  EXPECT_EQ(d.types, (std::map<int, int>{{1001, 129}, {1003, 129}, {1009, 129}, {1011, 129}, {1005, 10}}));
  // The note checked next appears 129 times, once per epoch, although 516 observation messages of
  // four types make up these epochs.
  EXPECT_EQ(d.epochs.size(), 129u);
  // Every epoch carries the note, and its records are still produced.
  EXPECT_EQ(d.messages, QList<QByteArray>(129, "TEST: No valid RINEX! All values are modulo 299792.458!"));
  EXPECT_EQ(*d.epochs.begin(), 1618LL * 604800000LL + (6 * 86400 + 2 * 3600 + 26 * 60 + 43) * 1000LL);
  // Without the ambiguity field the ranges are modulo one (GPS) or two
  // (GLONASS) light-milliseconds.
  for (const t_obsInternal& o : d.obs) {
    ASSERT_GT(o.C1, 0.0);
    ASSERT_LT(o.C1, o.satSys == 'R' ? 599584.916 : 299792.458);
  }
  EXPECT_EQ(d.ant.size(), 10);
}

TEST_F(Rtcm3RecordingTest, StandardExamplesAndForeignProtocols) {
  {
    VYR_REQUIRE_DATA(path, "rtcm3/gpsd_rtcm3_std_1029_1005.rtcm3");
    now(QDate(2011, 3, 1), QTime(6, 0));
    // A 1005 frame has 25 bytes (3 header, 19 body, 3 checksum), so with ten-byte chunks it spans
    // at least three calls.
    const Decoded d = decodeRecording(readAll(path), 10);
    EXPECT_EQ(d.types, (std::map<int, int>{{1029, 1}, {1005, 1}}));
    ASSERT_EQ(d.ant.size(), 1);
    EXPECT_NEAR(d.ant[0].xx, 1114104.5999, 1e-6);
    EXPECT_NEAR(d.ant[0].yy, -4850729.7108, 1e-6);
    EXPECT_NEAR(d.ant[0].zz, 3975521.4643, 1e-6);
    EXPECT_EQ(d.successes, 0);  // positions alone do not count as decoded
  }
  {
    VYR_REQUIRE_DATA(path, "rtcm3/pyrtcm_MIXED_BADCRC.bin");
    const Decoded d = decodeRecording(readAll(path), 64);
    // The corrupted 1005 is skipped; the six good frames come through.
    EXPECT_EQ(d.types,
              (std::map<int, int>{{1077, 1}, {1087, 1}, {1097, 1}, {1127, 1}, {1230, 1}, {4072, 1}}));
    EXPECT_TRUE(d.ant.isEmpty());
    // A lower bound, since a search resumed inside the damaged frame may meet another preamble
    // byte and fail there again.
    EXPECT_GE(d.crcFailures, 1u);
  }
}

namespace {

// Observations of a RINEX 3 observation file: (epoch key, "G05") -> type -> value.
typedef std::map<std::pair<long long, QString>, std::map<QString, double>> RinexObs;

// Returns an empty map when the file cannot be opened, which the caller asserts against. Each '>'
// line sets the epoch for the satellite lines after it, so the lines have to be read in file
// order.
RinexObs readRinex3(const QString& path) {
  RinexObs out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return out;
  QMap<QChar, QStringList> types;
  bool header = true;
  long long key = 0;
  while (!f.atEnd()) {
    const QString line = QString::fromLatin1(f.readLine()).remove(QLatin1Char('\n'));
    if (header) {
      if (line.mid(60).startsWith(QLatin1String("SYS / # / OBS TYPES"))) {
        // The order of the codes matters: the n-th code names the n-th field of a satellite line
        // of that system.
        const QStringList t = line.mid(7, 53).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        types[line.at(0)] += t;
      }
      if (line.mid(60).startsWith(QLatin1String("END OF HEADER"))) header = false;
      continue;
    }
    if (line.startsWith(QLatin1Char('>'))) {
      const QStringList f2 = line.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
      const double sec = f2[5].toDouble();
      const QDateTime t(QDate(f2[0].toInt(), f2[1].toInt(), f2[2].toInt()),
                        QTime(f2[3].toInt(), f2[4].toInt(), static_cast<int>(sec)), Qt::UTC);
      // Both times are declared UTC, so Qt counts no leap seconds and the difference is plain GPS
      // time, the same key as in Decoded::epochs.
      const QDateTime gpsEpoch(QDate(1980, 1, 6), QTime(0, 0), Qt::UTC);
      // QTime took whole seconds only. A second of 5.2500000 contributes 5 s there and 250 ms
      // here.
      key = gpsEpoch.msecsTo(t) + std::llround((sec - std::floor(sec)) * 1000.0);
      continue;
    }
    const QString sat = line.left(3).replace(QLatin1Char(' '), QLatin1Char('0'));
    const QStringList& t = types.value(sat.at(0));
    for (int i = 0; i < t.size(); ++i) {
      // Each field takes 16 columns, a 14-column value and two flag characters, so the second
      // value starts at index 19. A blank field leaves no entry, which keeps a missing observation
      // apart from a zero.
      const QString field = line.mid(3 + 16 * i, 14).trimmed();
      if (!field.isEmpty()) out[{key, sat}][t[i]] = field.toDouble();
    }
  }
  return out;
}

// The record's value for a RINEX 3 observation code.
bool valueFor(const t_obsInternal& o, const QString& code, double& v) {
  // A code such as C1W splits into kind C, band 1 and attribute W. The attribute matters only for
  // code ranges, where C1C selects C1 and C1W selects P1. Other kinds, such as D1C, return false
  // and leave v untouched.
  const QChar kind = code.at(0), band = code.at(1), attr = code.at(2);
  if (kind == QLatin1Char('C') && band == QLatin1Char('1'))
    v = attr == QLatin1Char('C') ? o.C1 : o.P1;
  else if (kind == QLatin1Char('C') && band == QLatin1Char('2'))
    v = attr == QLatin1Char('C') ? o.C2 : o.P2;
  else if (kind == QLatin1Char('L') && band == QLatin1Char('1'))
    v = o.L1;
  else if (kind == QLatin1Char('L') && band == QLatin1Char('2'))
    v = o.L2;
  else if (kind == QLatin1Char('S') && band == QLatin1Char('1'))
    v = o.S1;
  else if (kind == QLatin1Char('S') && band == QLatin1Char('2'))
    v = o.S2;
  else
    return false;
  return true;
}

}  // namespace

TEST_F(Rtcm3RecordingTest, ObservationsAgreeWithAnIndependentConverter) {
  const QString convbin = QStandardPaths::findExecutable(QStringLiteral("convbin"));
  if (convbin.isEmpty()) GTEST_SKIP() << "convbin (Debian package rtklib) not installed";
  struct Case {
    const char* file;
    const char* start;
    QDate date;
  } cases[] = {
      {"rtcm3/rtklib_testglo.framed.rtcm3", "2009/12/18 23:00:00", QDate(2009, 12, 18)},
      {"rtcm3/gpsd_rtcm3-2_GRAS0.framed.rtcm3", "2011/03/01 06:00:00", QDate(2011, 3, 1)},
  };
  for (const Case& c : cases) {
    VYR_REQUIRE_DATA(path, c.file);
    QTemporaryDir dir;
    const QString rinex = dir.filePath(QStringLiteral("out.obs"));
    QProcess p;
    // The -tr option gives the converter an approximate start time, as the fixed clock does for
    // the decoder.
    p.start(convbin, {QStringLiteral("-r"), QStringLiteral("rtcm3"), QStringLiteral("-tr"),
                      QString::fromLatin1(c.start), QStringLiteral("-v"), QStringLiteral("3.04"),
                      QStringLiteral("-os"), QStringLiteral("-o"), rinex, path});
    ASSERT_TRUE(p.waitForFinished(60000)) << c.file;
    const RinexObs ref = readRinex3(rinex);
    ASSERT_FALSE(ref.empty()) << c.file;

    now(c.date, QTime(6, 0));
    const Decoded d = decodeRecording(readAll(path), 1000);
    // The pointers lead into d.obs, which must not change while this map is in use.
    std::map<std::pair<long long, QString>, const t_obsInternal*> ours;
    for (const t_obsInternal& o : d.obs) {
      const QString sat =
          QStringLiteral("%1%2").arg(QChar::fromLatin1(o.satSys)).arg(o.satNum, 2, 10, QLatin1Char('0'));
      ours[{o.GPSWeek * 604800000LL + std::llround(o.GPSWeeks * 1000.0), sat}] = &o;
    }
    // Equal sizes, together with every reference key being found below, mean that both sides hold
    // the same epochs and satellites.
    EXPECT_EQ(ours.size(), ref.size()) << c.file;
    int compared = 0;
    for (const auto& r : ref) {
      const auto it = ours.find(r.first);
      ASSERT_NE(it, ours.end()) << c.file << " " << r.first.first << " " << r.first.second.toStdString();
      for (const auto& tv : r.second) {
        double v = 0.0;
        // Codes without a counterpart in the record are passed over, so compared is checked at the
        // end to show that real comparisons took place.
        if (!valueFor(*it->second, tv.first, v)) continue;
        // The file keeps three decimals.
        EXPECT_NEAR(v, tv.second, 0.0011) << c.file << " " << r.first.second.toStdString() << " "
                                          << tv.first.toStdString() << " at " << r.first.first;
        ++compared;
      }
    }
    EXPECT_GT(compared, 1000) << c.file;
  }
}

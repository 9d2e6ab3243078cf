/*
 * Replays two recorded RTCM 2 streams through RTCM2Decoder and checks what it leaves behind
 * against known values, against itself and against other programs. decodeFile is the common path:
 * it feeds a stream in chunks to one decoder and gathers message types, observations and antenna
 * data in a Result. Two tests pin exact content, two more require the same Result for other chunk
 * sizes and for words shifted off the byte boundaries, and the last compares each observation with
 * convbin's RINEX output. The messages give time only within the hour, so each test fixes the
 * clock near the recording before it decodes.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "RTCM2.h"
#include "RTCM2Decoder.h"
#include "rtcm2encoder.h"
#include "testsupport.h"
#include "vyrclock.h"

namespace {

// A file that cannot be opened gives an empty string. decodeFile then makes no Decode call, and
// the tests fail on their counts or non-empty checks instead of here.
std::string readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::string();
  return f.readAll().toStdString();
}

// Everything a decoder leaves for the retrieval thread, over a whole file.
struct Result {
  QList<int> types;
  std::vector<std::string> records;  // the 136-byte images
  std::vector<t_obsInternal> obs;
  std::vector<std::vector<double>> ants;
  QStringList descriptors;
  int thrown = 0;

  // obs is left out on purpose of the comparison: records holds the same observations, filled in
  // the same loop, as bytes that compare exactly.
  bool operator==(const Result& o) const {
    return types == o.types && records == o.records && ants == o.ants && descriptors == o.descriptors &&
           thrown == o.thrown;
  }
};

// One decoder lives through the whole stream, so a word or message cut by a chunk border has to be
// completed from the next call. chunk must not be 0 unless data is empty, or the loop would not
// advance.
Result decodeFile(const std::string& data, size_t chunk) {
  Result r;
  RTCM2Decoder dec("TEST");
  // The copy provides a non-const pointer for Decode and leaves the caller's stream unchanged for
  // the next run.
  std::string copy = data;
  for (size_t at = 0; at < copy.size(); at += chunk) {
    const size_t n = std::min(chunk, copy.size() - at);
    try {
      dec.Decode(&copy[at], static_cast<int>(n));
    } catch (const char*) {
      // A thrown text is counted and decoding goes on with the next chunk. An exception of another
      // type leaves this function and fails the test.
      ++r.thrown;
    }
    // The observations are taken after every call, also one that threw, and the list is then
    // cleared. Without the clear, the next pass would store them again and the result would depend
    // on the chunk size.
    for (const t_obsInternal& o : dec.obsList) {
      char image[t_obsInternal::imageSize];
      o.writeImage(image);
      // The length is passed because the image is binary: a zero byte would otherwise end the
      // string early.
      r.records.emplace_back(image, sizeof(image));
      r.obs.push_back(o);
    }
    dec.obsList.clear();
  }
  r.types = dec.typeList;
  // The tests use these positions: 0 to 2 are the coordinates, 3 is the type and 4 the number of
  // the message that gave the entry.
  for (const auto& a : dec.antList) r.ants.push_back({a.xx, a.yy, a.zz, double(a.type), double(a.msgType)});
  r.descriptors = dec.antDescList;
  return r;
}

std::map<int, int> typeCounts(const QList<int>& types) {
  std::map<int, int> counts;
  for (int t : types) ++counts[t];
  return counts;
}

struct Recording {
  const char* file;
  // Supplies the hour and day that the stream lacks. For bend it is midnight while the data run
  // from minute 49, so the decoder must choose the last hour of the day before, not the hour that
  // follows.
  QDateTime now;
};

const Recording testglo = {"rtcm2/rtklib_testglo.rtcm2",
                           QDateTime(QDate(2009, 12, 18), QTime(23, 0), Qt::UTC)};
const Recording bend = {"rtcm2/gpsd_rtcm2_bend_ORGN.rtcm2",
                        QDateTime(QDate(2020, 1, 14), QTime(0, 0), Qt::UTC)};

}  // namespace

TEST(Rtcm2Recordings, GpsAndGlonassStationDecodesToItsKnownContent) {
  // The macro also introduces the variable path used below.
  VYR_REQUIRE_DATA(path, testglo.file);
  vyrClock::Fixed clock(testglo.now);
  const Result r = decodeFile(readAll(path), 1 << 20);

  EXPECT_EQ(typeCounts(r.types), (std::map<int, int>{{1, 185}, {3, 18}, {18, 744}, {19, 744}, {22, 36}}));
  EXPECT_EQ(r.thrown, 0);
  // One entry per type 3 message; the 36 type 22 messages add none of their own.
  ASSERT_EQ(r.ants.size(), 18u);
  // The first type 3 comes before any type 22: the plain station position.
  EXPECT_DOUBLE_EQ(r.ants[0][0], -3869297.51);
  EXPECT_DOUBLE_EQ(r.ants[0][1], 3436571.33);
  EXPECT_DOUBLE_EQ(r.ants[0][2], 3717369.38);
  EXPECT_EQ(r.ants[0][3], 1.0);
  EXPECT_EQ(r.ants[0][4], 3.0);
  // Later entries may include the small type 22 offset, hence 1 cm here instead of the exact match
  // above.
  for (const auto& a : r.ants) EXPECT_NEAR(a[0], -3869297.51, 0.01);

  // 2009-12-18 23:12:25 to 23:15:30 GPS time, week 1562, one epoch a second.
  ASSERT_FALSE(r.obs.empty());
  std::map<double, int> epochs;
  int glonass = 0;
  for (const t_obsInternal& o : r.obs) {
    EXPECT_EQ(o.GPSWeek, 1562);
    ++epochs[o.GPSWeeks];
    if (o.satSys == 'R') ++glonass;
    // Pseudoranges in metres: about 19000 to 26000 km, which a wrong scale or a wrongly resolved
    // range would leave.
    EXPECT_GT(o.C1, 1.9e7);
    EXPECT_LT(o.C1, 2.6e7);
  }
  // 12:25 to 15:30 is 185 seconds, and both ends count, so 186 epochs.
  EXPECT_EQ(epochs.size(), 186u);
  // The GPS week starts on Sunday and this is a Friday, so five full days come first: 432000 +
  // 82800 + 745 = 515545 s.
  EXPECT_DOUBLE_EQ(epochs.begin()->first, 5 * 86400 + 23 * 3600 + 12 * 60 + 25.0);
  EXPECT_DOUBLE_EQ(epochs.rbegin()->first, 5 * 86400 + 23 * 3600 + 15 * 60 + 30.0);
  // The first epoch is complete before a GLONASS message has been seen;
  // every later one carries both systems.
  std::map<double, int> glonassEpochs;
  for (const t_obsInternal& o : r.obs) {
    if (o.satSys == 'R') glonassEpochs[o.GPSWeeks] = 1;
  }
  EXPECT_EQ(glonassEpochs.size(), 185u);
  EXPECT_EQ(glonassEpochs.count(epochs.begin()->first), 0u);
  EXPECT_GT(glonass, 1000);
  EXPECT_EQ(r.obs.size(), 2761u);
}

TEST(Rtcm2Recordings, GpsStationWithAntennaMessagesDecodesToItsKnownContent) {
  VYR_REQUIRE_DATA(path, bend.file);
  vyrClock::Fixed clock(bend.now);
  const std::string data = readAll(path);
  const Result r = decodeFile(data, 1 << 20);

  EXPECT_EQ(typeCounts(r.types),
            (std::map<int, int>{{1, 28}, {3, 5}, {18, 56}, {19, 56}, {22, 5}, {23, 6}, {24, 5}}));
  // One descriptor for each of the six type 23 messages.
  EXPECT_EQ(r.descriptors, QStringList(6, QStringLiteral("GPPNULLANTENNA")));
  int type3 = 0, type24 = 0;
  for (const auto& a : r.ants) {
    EXPECT_NEAR(a[0], -2386592.78, 0.006);
    EXPECT_NEAR(a[1], -3922915.35, 0.006);
    EXPECT_NEAR(a[2], 4413419.98, 0.006);
    if (a[4] == 3.0) ++type3;
    if (a[4] == 24.0) ++type24;
  }
  EXPECT_EQ(type3, 5);
  EXPECT_EQ(type24, 5);

  // The station ID is in every header.
  rtcm2::RTCM2packet p;
  std::string pending;
  for (char c : data) {
    // In the 6-of-8 format a data byte has bit 0x40 set above its six data bits. Others, such as a
    // line feed (0x0A), are dropped here because getPacket is called directly, without the
    // decoder.
    if (c & 0x40) pending += c;
  }
  int packets = 0;
  // getPacket takes what it uses off the front of pending. An invalid packet with a shorter buffer
  // means it skipped something and may go on; an unchanged buffer means nothing more can be read.
  // The guard bounds the loop if neither end is reached.
  for (int guard = 0; guard < 100000; ++guard) {
    const size_t before = pending.size();
    p.getPacket(pending);
    if (p.valid()) {
      ++packets;
      if (p.ID() == 3) {
        EXPECT_EQ(p.stationID(), 205u);
      }
    } else if (pending.size() == before) {
      break;
    }
  }
  // Both routes must find the same messages: 28 + 5 + 56 + 56 + 5 + 6 + 5 = 161.
  EXPECT_EQ(packets, static_cast<int>(r.types.size()));

  // Minutes and seconds 49:36.0 to 50:03.6; with "now" at 2020-01-14 00:00
  // the hour is the last one of Monday 2020-01-13 (GPS week 2088).
  ASSERT_EQ(r.obs.size(), 224u);
  EXPECT_EQ(r.obs.front().GPSWeek, 2088);
  // Monday is preceded by one full day of the GPS week: 86400 + 82800 + 2976 = 172176 s.
  EXPECT_NEAR(r.obs.front().GPSWeeks, 86400 + 23 * 3600 + 49 * 60 + 36.0, 1e-6);
  EXPECT_NEAR(r.obs.back().GPSWeeks, 86400 + 23 * 3600 + 50 * 60 + 3.0, 1e-6);
}

TEST(Rtcm2Recordings, AnyChunkingGivesTheSameResult) {
  const Recording recs[] = {bend, testglo};
  // Runs parallel to recs: every chunk size from 1 to 200 bytes for bend, but only up to 32 for
  // testglo. The sizes added below include both sides of 1024.
  const size_t maxChunk[] = {200, 32};
  for (int k = 0; k < 2; ++k) {
    VYR_REQUIRE_DATA(path, recs[k].file);
    vyrClock::Fixed clock(recs[k].now);
    const std::string data = readAll(path);
    const Result whole = decodeFile(data, data.size());
    // Two empty results would compare equal, so an empty one must stop the test.
    ASSERT_FALSE(whole.records.empty());
    std::vector<size_t> sizes;
    for (size_t n = 1; n <= maxChunk[k]; ++n) sizes.push_back(n);
    for (size_t n : {511, 1024, 1025, 4096, 65536}) sizes.push_back(n);
    for (size_t n : sizes) {
      const Result part = decodeFile(data, n);
      EXPECT_TRUE(part == whole) << recs[k].file << " in chunks of " << n << ": " << part.types.size()
                                 << " packets, " << part.records.size() << " records";
    }
  }
}

// --- words at any bit position --------------------------------------------

namespace {

// The messages another decoder reads from a stream, as (type, station,
// z-count in 0.1 s, sequence number, data words); empty when it is not
// installed.
std::vector<std::vector<long>> independentMessages(const QString& exe, const std::string& stream) {
  std::vector<std::vector<long>> out;
  QProcess p;
  p.start(exe, QStringList());
  if (!p.waitForStarted(10000)) return out;
  p.write(stream.data(), static_cast<qint64>(stream.size()));
  // The program sees the end of its input only through this; without it, waitForFinished could run
  // into its timeout.
  p.closeWriteChannel();
  if (!p.waitForFinished(60000)) return out;
  for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    if (o.value(QStringLiteral("class")).toString() != QStringLiteral("RTCM2")) continue;
    out.push_back({o.value(QStringLiteral("type")).toInt(), o.value(QStringLiteral("station_id")).toInt(),
                   std::lround(o.value(QStringLiteral("zcount")).toDouble() * 10),
                   o.value(QStringLiteral("seqnum")).toInt(), o.value(QStringLiteral("length")).toInt()});
  }
  return out;
}

// Fields and their order must match independentMessages, since whole rows are compared. The
// z-count is in units of 0.6 s, so times 6 gives tenths: 4960 becomes 29760, which is 2976.0 s or
// 49:36.0.
std::vector<std::vector<long>> ourMessages(const std::string& stream) {
  std::vector<std::vector<long>> out;
  rtcm2::RTCM2packet p;
  std::string buf = stream;
  for (;;) {
    const size_t before = buf.size();
    p.getPacket(buf);
    if (p.valid()) {
      out.push_back({long(p.msgType()), long(p.stationID()), long(p.modZCount() * 6), long(p.seqNumber()),
                     long(p.nDataWords())});
    } else if (buf.size() == before) {
      break;
    }
  }
  return out;
}

}  // namespace

// A stream whose words begin some bits into the bytes decodes to exactly
// what the same stream aligned on bytes gives, whatever the chunking.
TEST(Rtcm2Recordings, WordsAtAnyBitPositionDecodeAsTheAlignedRecording) {
  const QString gpsdecode = QStandardPaths::findExecutable(QStringLiteral("gpsdecode"));
  for (const Recording& rec : {bend, testglo}) {
    VYR_REQUIRE_DATA(path, rec.file);
    vyrClock::Fixed clock(rec.now);
    const std::string data = readAll(path);
    const Result aligned = decodeFile(data, data.size());
    ASSERT_GT(aligned.records.size(), 200u) << rec.file;
    // A byte carries six data bits, so 1 to 5 are all the positions off the byte boundary.
    for (unsigned shift = 1; shift <= 5; ++shift) {
      const std::string shifted = rtcm2test::shiftedStream(data, shift);
      for (size_t chunk : {shifted.size(), size_t(1460), size_t(7)}) {
        const Result r = decodeFile(shifted, chunk);
        EXPECT_TRUE(r == aligned) << rec.file << " shifted by " << shift << " bits, chunks of " << chunk << ": "
                                  << r.types.size() << " packets, " << r.records.size() << " records";
      }
      // The fixture is what another decoder also reads as a stream; what it
      // finds, found here too (it misses a message or two at the start of
      // the fixture while it locks on).
      if (gpsdecode.isEmpty() || rec.file != bend.file) continue;
      const auto theirs = independentMessages(gpsdecode, shifted);
      const auto ours = ourMessages(shifted);
      // The 3 is added on the left because the sizes are unsigned and a subtraction could wrap
      // round.
      EXPECT_GE(theirs.size() + 3, ours.size()) << "shift " << shift;
      auto it = ours.begin();
      for (const auto& m : theirs) {
        // The search resumes from the last match, so the messages must come in the same order,
        // while those found only here are passed over.
        it = std::find(it, ours.end(), m);
        ASSERT_NE(it, ours.end()) << "shift " << shift << ": type " << m[0] << " z-count " << m[2] / 10.0
                                  << " not found here";
      }
    }
  }
}

// --- an independent converter as oracle -------------------------------------

namespace {

struct OracleObs {
  double c1 = 0, l1 = 0, p2 = 0, l2 = 0;
};

struct Oracle {
  std::map<std::pair<long, std::string>, OracleObs> obs;  // (centiseconds into the hour, satellite)
  double approx[3] = {0, 0, 0};
  double deltaHEN[3] = {0, 0, 0};
};

// Reads one fixed-width column. A line that ends before it, or a column of blanks, gives 0.0,
// which the comparison treats as a missing phase.
double field(const std::string& line, size_t at, size_t width) {
  if (line.size() < at + 1) return 0.0;
  const std::string s = line.substr(at, width);
  return s.find_first_not_of(' ') == std::string::npos ? 0.0 : std::stod(s);
}

// Runs the converter on a copy of the recording in a scratch folder (it
// writes beside its input) and reads its RINEX 3 file of the types
// C1C L1C C2P L2P.
bool runConverter(const QString& exe, const QString& input, const QStringList& approxTime, Oracle& out) {
  QTemporaryDir dir;
  if (!QFile::copy(input, dir.path() + "/in.rtcm2")) return false;
  QProcess p;
  p.setWorkingDirectory(dir.path());
  // The approximate time does for the converter what the fixed clock does for the decoder, so it
  // must name the same hour as the recording's now.
  p.start(exe, QStringList{"-r", "rtcm2", "-tr"} + approxTime + QStringList{"-o", "out.obs", "in.rtcm2"});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return false;
  QFile f(dir.path() + "/out.obs");
  if (!f.open(QIODevice::ReadOnly)) return false;
  bool header = true;
  long epoch = -1;
  while (!f.atEnd()) {
    const std::string line = f.readLine().toStdString();
    if (header) {
      if (line.find("APPROX POSITION XYZ") != std::string::npos)
        for (int k = 0; k < 3; ++k) out.approx[k] = field(line, 14 * k, 14);
      if (line.find("ANTENNA: DELTA H/E/N") != std::string::npos)
        for (int k = 0; k < 3; ++k) out.deltaHEN[k] = field(line, 14 * k, 14);
      // The values are read by column position below, so another set or order of types would be
      // compared with the wrong fields.
      if (line.find("SYS / # / OBS TYPES") != std::string::npos &&
          line.find("C1C L1C C2P L2P") == std::string::npos)
        return false;
      if (line.find("END OF HEADER") != std::string::npos) header = false;
      continue;
    }
    if (line[0] == '>') {
      const double minute = field(line, 16, 3), second = field(line, 19, 11);
      // Hour and date are dropped, as in the test's own key. 49:36.0 gives 297600, and so does
      // 172176 s modulo 3600, times 100.
      epoch = std::lround((minute * 60 + second) * 100);
      continue;
    }
    if (epoch < 0 || line.size() < 4) continue;
    OracleObs o;
    // After the three-character satellite name each value takes 14 columns plus two for flags, so
    // the starts are 16 apart.
    o.c1 = field(line, 3, 14);
    o.l1 = field(line, 19, 14);
    o.p2 = field(line, 35, 14);
    o.l2 = field(line, 51, 14);
    out.obs[{epoch, line.substr(0, 3)}] = o;
  }
  return true;
}

// The difference of two phases, modulo the 2^23-cycle range of the message field.
double phaseDiff(double a, double b) {
  const double amb = 8388608.0;
  const double d = a - b;
  return d - std::round(d / amb) * amb;
}

}  // namespace

TEST(Rtcm2Recordings, AgreesWithAnIndependentConverter) {
  const QString exe = QStandardPaths::findExecutable("convbin");
  if (exe.isEmpty()) GTEST_SKIP() << "convbin (Debian package rtklib) is not installed";
  const struct {
    Recording rec;
    QStringList approxTime;
  } runs[] = {{testglo, {"2009/12/18", "23:00:00"}}, {bend, {"2020/01/14", "00:00:00"}}};

  for (const auto& run : runs) {
    VYR_REQUIRE_DATA(path, run.rec.file);
    vyrClock::Fixed clock(run.rec.now);
    const Result r = decodeFile(readAll(path), 1 << 20);
    ASSERT_FALSE(r.obs.empty());
    Oracle oracle;
    ASSERT_TRUE(runConverter(exe, path, run.approxTime, oracle)) << run.rec.file;
    ASSERT_FALSE(oracle.obs.empty());

    size_t matched = 0, phases = 0;
    std::set<std::pair<long, std::string>> seen;
    for (const t_obsInternal& o : r.obs) {
      char sat[8];
      // Must give the RINEX name, with a zero in front of a single digit (G05), or the lookup
      // fails.
      std::snprintf(sat, sizeof(sat), "%c%02d", o.satSys, o.satNum);
      const long epoch = std::lround(std::fmod(o.GPSWeeks, 3600.0) * 100);
      auto it = oracle.obs.find({epoch, sat});
      if (it == oracle.obs.end()) {
        ADD_FAILURE() << run.rec.file << ": " << sat << " at " << epoch
                      << " cs not in the converter's output";
        continue;
      }
      ++matched;
      seen.insert(it->first);
      const OracleObs& e = it->second;
      EXPECT_NEAR(o.C1, e.c1, 0.0011) << sat << " " << epoch;
      EXPECT_NEAR(o.P2, e.p2, 0.0011) << sat << " " << epoch;
      if (o.L1 != 0.0 && e.l1 != 0.0) {
        EXPECT_NEAR(phaseDiff(o.L1, e.l1), 0.0, 0.0011) << sat << " " << epoch;
        ++phases;
      }
      if (o.L2 != 0.0 && e.l2 != 0.0) {
        EXPECT_NEAR(phaseDiff(o.L2, e.l2), 0.0, 0.0011) << sat << " " << epoch;
      }
    }
    EXPECT_EQ(matched, r.obs.size());
    // What only the converter has is the GLONASS part of the first epoch.
    const long firstEpoch = oracle.obs.begin()->first.first;
    for (const auto& kv : oracle.obs) {
      if (!seen.count(kv.first)) {
        EXPECT_EQ(kv.first.first, firstEpoch) << kv.first.second;
        EXPECT_EQ(kv.first.second[0], 'R');
      }
    }
    // Zero phases are skipped above, so this makes sure that more than nine tenths of the L1
    // phases really were compared.
    EXPECT_GT(phases, r.obs.size() * 9 / 10);

    if (oracle.approx[0] != 0.0) {
      // The type 3 position, and the type 22 offsets turned to height, east, north.
      ASSERT_GE(r.ants.size(), 2u);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.ants[0][k], oracle.approx[k], 1e-4);
      // The second position less the first is the antenna offset in earth-centred axes, which is
      // then rotated into the local ones. The latitude is geocentric; it is less than 0.2 degrees
      // from the geodetic one, which moves a 1 cm offset by under 0.04 mm, within the tolerance.
      const double d[3] = {r.ants[1][0] - r.ants[0][0], r.ants[1][1] - r.ants[0][1],
                           r.ants[1][2] - r.ants[0][2]};
      const double lon = std::atan2(r.ants[0][1], r.ants[0][0]);
      const double lat = std::atan2(r.ants[0][2], std::hypot(r.ants[0][0], r.ants[0][1]));
      const double east = -std::sin(lon) * d[0] + std::cos(lon) * d[1];
      const double north =
          -std::sin(lat) * std::cos(lon) * d[0] - std::sin(lat) * std::sin(lon) * d[1] + std::cos(lat) * d[2];
      const double up =
          std::cos(lat) * std::cos(lon) * d[0] + std::cos(lat) * std::sin(lon) * d[1] + std::sin(lat) * d[2];
      EXPECT_NEAR(up, oracle.deltaHEN[0], 1.5e-4);
      EXPECT_NEAR(east, oracle.deltaHEN[1], 1.5e-4);
      EXPECT_NEAR(north, oracle.deltaHEN[2], 1.5e-4);
    }
  }
}

/*
 * Drives the correction decoder, alone and inside the general RTCM 3 decoder, with encoded byte
 * streams and checks the text lines, files, stream kind and latency messages that come out. The
 * fixture fixes the clock, because the epochs in the frames carry no week and are placed relative
 * to now. A test that needs settings stores them first, then builds a decoder from the values read
 * back, feeds it bytes and compares what its signals delivered. Results pile up across feeds, so
 * tests clear the lists where a step needs a fresh count.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "RTCM3Decoder.h"
#include "RTCM3coDecoder.h"
#include "corrstream.h"
#include "rtcm3encoder.h"
#include "testsupport.h"
#include "vyrsettings.h"
#include "vyrutils.h"
#include "vyrclock.h"

namespace {

// Gives back what Decode returned; the tests expect 0 when the bytes completed a frame the decoder
// uses and -1 otherwise. Works on a copy because Decode takes a non-const pointer, and passes a
// null pointer with size 0 for an empty string.
int feed(GPSDecoder& dec, const std::string& bytes) {
  std::string copy = bytes;
  return dec.Decode(copy.empty() ? nullptr : &copy[0], static_cast<int>(copy.size()));
}

// Collects the signal output in three parallel lists, one entry in each per emitted line. The
// connection captures this, so the object must neither move nor be destroyed while the decoder can
// still emit. Clearing only lines puts it out of step with the other two.
struct Lines {
  QStringList lines;
  QStringList stations;
  QList<long> times;
  void watch(RTCM3coDecoder* dec) {
    QObject::connect(dec, &RTCM3coDecoder::newCorrLine, [this](QString line, QString staID, long coTime) {
      lines << line;
      stations << staID;
      times << coTime;
    });
  }
};

QStringList toQt(const std::vector<std::string>& v) {
  QStringList out;
  for (const std::string& s : v) out << QString::fromStdString(s);
  return out;
}

// A file that cannot be opened gives a marker text, so a comparison with an empty array passes
// only for a file that exists and is empty.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

using corrstream::sat;

// The fixture's destructor removes these keys. A test that stores another key must add it here, or
// the value stays behind for the tests that follow.
const std::vector<std::string> settingKeys = {"corrPath", "corrIntr", "perfIntr", "messTypes"};

// "Now" fixed as offline mode does; settings written to the private store
// and removed afterwards.
class CorrDecoderTest : public ::testing::Test {
 protected:
  // Second 3610 is ten seconds after epoch 3600, which many tests send, so that epoch lands in
  // week 1500.
  CorrDecoderTest() : clock(gpsTime(1500, 3610000)) {}
  ~CorrDecoderTest() override {
    vyrSettings s;
    for (const std::string& k : settingKeys) s.remove(QString::fromStdString(k));
  }
  // Calendar time of a GPS week and millisecond of week, exact to the
  // millisecond.
  static QDateTime gpsTime(int week, long long msOfWeek) {
    // The start of the week is computed first and the rest is added as integer milliseconds, so no
    // floating-point second can round the result.
    return dateAndTimeFromGPSweek(week, 0).addMSecs(msOfWeek);
  }
  void now(int week, double sec) {
    // The cast cuts off anything finer than a millisecond.
    clock.set(gpsTime(week, static_cast<long long>(sec * 1000.0)));
  }
  void now(const QDateTime& t) { clock.set(t); }
  // What the decoder factory hands a new decoder: the store's values.
  static vyrDecoderSettings handed() { return vyrDecoderSettings::read(); }
  // The store is read when handed() is called, so a value has to be set before the decoder that
  // should receive it is built.
  static void setting(const char* key, const QString& value) {
    vyrSettings s;
    s.setValue(QString::fromLatin1(key), value);
    s.sync();
  }
  // Lives as long as the fixture; both forms of now() move it in the middle of a test.
  vyrClock::Fixed clock;
};

}  // namespace

// Compares the text with literal lines as well as with the helper's own formatting, so that an
// error shared by the helper and the decoder would still show against the literals.
TEST_F(CorrDecoderTest, CorrectionLines) {
  RTCM3coDecoder dec(QStringLiteral("ABCD0"), handed().corrPath);
  Lines got;
  got.watch(&dec);
  const corrstream::Sat g = sat('G', 5, 7, -1.5, 0.123, 0.0, -0.001);
  const corrstream::Sat r = sat('R', 12, 7, -1.5, 0.123, 0.0, -0.001);

  EXPECT_EQ(feed(dec, corrstream::stream(3600, 3600, 1, {g, r})), 0);
  const QStringList worked = {"1500 3600.0 G05     7     -1.500      0.123    0.000   -0.001",
                              "1500 3600.0 R12     7     -1.500      0.123    0.000   -0.001"};
  EXPECT_EQ(got.lines, worked);
  EXPECT_EQ(got.lines, toQt(corrstream::lines(1500, 3600, 3600, 1, {g, r})));
  EXPECT_EQ(got.stations, (QStringList{"ABCD0", "ABCD0"}));
  // Times are seconds counted from GPS week 0: 1500 * 604800 + 3600 = 907203600.
  EXPECT_EQ(got.times, (QList<long>{1500L * 604800 + 3600, 1500L * 604800 + 3600}));
  EXPECT_EQ(dec.epochList, QList<int>{3600});  // GLONASS frames log no epoch
  EXPECT_TRUE(dec.obsList.isEmpty());
  EXPECT_TRUE(dec.typeList.isEmpty());

  // Orbit and clock frames alone leave the other columns at zero.
  got.lines.clear();
  // Each of the two frames yields its own line: nothing is merged between them, even though
  // satellite, IOD and epoch are the same.
  EXPECT_EQ(feed(dec, corrstream::correctionMessage(4050, 3600, true, {g}) +
                          corrstream::correctionMessage(4051, 3600, false, {g})),
            0);
  EXPECT_EQ(got.lines, (QStringList{"1500 3600.0 G05     7      0.000      0.123    0.000   -0.001",
                                    "1500 3600.0 G05     7     -1.500      0.000    0.000    0.000"}));
  // The list was not cleared since the first feed: one entry from there plus one for each of these
  // two GPS frames.
  EXPECT_EQ(dec.epochList, (QList<int>{3600, 3600, 3600}));

  // Widths hold for large values and three-digit IODs.
  got.lines.clear();
  EXPECT_EQ(feed(dec, corrstream::correctionMessage(4056, 3601, false,
                                                    {sat('G', 32, 255, 524.287, -524.288, 10.5, 99.999)})),
            0);
  // After the satellite the columns are 6, 11, 11, 9 and 9 characters wide, right-aligned, so 255
  // and -524.288 use up padding and do not shift what follows.
  EXPECT_EQ(got.lines, QStringList{"1500 3601.0 G32   255    524.287   -524.288   10.500   99.999"});
}

// A GPS epoch is a second of the week and a GLONASS epoch a second of the day, so the decoder has
// to find the missing week or day from the clock.
TEST_F(CorrDecoderTest, EpochsArePlacedAroundNow) {
  struct Case {
    const char* what;
    bool glonass;
    int epoch;
    int nowWeek;
    double nowSec;
    int week;
    double sec;
  };
  // Epoch 604795 at second 2 of week 1500 is 7 s back in week 1499, not 604793 s ahead. For
  // GLONASS, epoch 86000 at second 600 of Sunday belongs to Saturday, second 6 * 86400 + 86000 =
  // 604400 of week 1499. The 5000 s and 3000 s rows enclose the point from which an epoch behind
  // now counts as the next day's.
  const Case cases[] = {
      {"GPS epoch of the week before", false, 604795, 1500, 2.0, 1499, 604795.0},
      {"GPS epoch of the next week", false, 10, 1500, 604790.0, 1501, 10.0},
      {"GPS epoch of this week", false, 3600, 1500, 3610.0, 1500, 3600.0},
      {"GLONASS on Saturday night: Sunday", true, 100, 1500, 6 * 86400 + 85800.0, 1501, 100.0},
      {"GLONASS on Sunday morning: Saturday", true, 86000, 1500, 600.0, 1499, 604400.0},
      {"GLONASS 5000 s before now: next day", true, 10000, 1500, 2 * 86400 + 15000.0, 1500,
       3 * 86400 + 10000.0},
      {"GLONASS 3000 s before now: today", true, 10000, 1500, 2 * 86400 + 13000.0, 1500, 2 * 86400 + 10000.0},
      {"GLONASS 3000 s after now: today", true, 16000, 1500, 2 * 86400 + 13000.0, 1500, 2 * 86400 + 16000.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    now(c.nowWeek, c.nowSec);
    // A new decoder for each case, so that no case can lean on an epoch placed by an earlier one.
    RTCM3coDecoder dec(QStringLiteral("ABCD0"), handed().corrPath);
    Lines got;
    got.watch(&dec);
    const corrstream::Sat s = sat(c.glonass ? 'R' : 'G', 1, 2, 0, 0, 0, 0);
    ASSERT_EQ(feed(dec, corrstream::correctionMessage(c.glonass ? 4057 : 4056, c.epoch, false, {s})), 0);
    ASSERT_EQ(got.lines.size(), 1);
    // Only the start of the line is compared, up to the blank after the satellite; the corrections
    // are all zero and do not matter here.
    EXPECT_TRUE(
        got.lines[0].startsWith(QString::asprintf("%d %.1f %c01 ", c.week, c.sec, c.glonass ? 'R' : 'G')))
        << got.lines[0].toStdString();
    // The same placement as a single number: the first case gives 1499 * 604800 + 604795 =
    // 907199995.
    EXPECT_EQ(got.times[0], c.week * 604800L + static_cast<long>(c.sec));
  }
}

// One decoder serves the whole test, so each step also shows that the step before left nothing in
// the buffer that harms the next frame.
TEST_F(CorrDecoderTest, FramesAcrossChunks) {
  RTCM3coDecoder dec(QStringLiteral("ABCD0"), handed().corrPath);
  Lines got;
  got.watch(&dec);
  const std::string one = corrstream::correctionMessage(4056, 3600, false, {sat('G', 1, 1, 1, 0, 0, 0)});
  const std::string two = corrstream::correctionMessage(4056, 3605, false, {sat('G', 2, 1, 2, 0, 0, 0)});

  // One call works through every complete frame in its input, not just the first.
  EXPECT_EQ(feed(dec, one + two), 0);
  EXPECT_EQ(got.lines.size(), 2);

  got.lines.clear();
  // The result is 0 because the first frame is complete; the 20 bytes of the second have to be
  // kept for the next call.
  EXPECT_EQ(feed(dec, one + two.substr(0, 20)), 0);
  EXPECT_EQ(got.lines.size(), 1);
  EXPECT_EQ(feed(dec, two.substr(20)), 0);
  ASSERT_EQ(got.lines.size(), 2);
  EXPECT_TRUE(got.lines[1].startsWith("1500 3605.0 G02"));

  // Byte by byte: the frame decodes with its last byte, once.
  got.lines.clear();
  // An incomplete frame reports -1, so only the call with the last byte may return 0.
  for (size_t i = 0; i < one.size(); ++i)
    EXPECT_EQ(feed(dec, one.substr(i, 1)), i + 1 == one.size() ? 0 : -1);
  EXPECT_EQ(got.lines.size(), 1);

  // Noise (with false preambles) costs a byte per attempt.
  got.lines.clear();
  // The first preamble announces a one-byte payload and would take the following D3 00 00 as its
  // CRC; the second announces an empty payload with CRC 112233, while the CRC of an empty frame is
  // 47EA4B. The length 10 is given because the text contains zero bytes.
  EXPECT_EQ(feed(dec, std::string("\xD3\x00\x01\x02\xD3\x00\x00\x11\x22\x33", 10) + one), 0);
  EXPECT_EQ(got.lines.size(), 1);

  // Observation frames are not corrections; they are dropped, so that the
  // next correction frame decodes at once.
  got.lines.clear();
  rtcm3test::SatBlock b;
  b.id = 3;
  b.pr = 1000000;
  // Both frames are valid, yet the result is -1, since this decoder counts only corrections as
  // success.
  EXPECT_EQ(feed(dec, rtcm3test::gpsObservation(1004, 3600000, false, {b, b}) +
                          rtcm3test::gpsObservation(1004, 3601000, false, {b})),
            -1);
  EXPECT_EQ(feed(dec, one), 0);
  EXPECT_EQ(got.lines.size(), 1);

  // A code-bias frame decodes without lines or epochs.
  got.lines.clear();
  dec.epochList.clear();
  // The result 0 tells that a frame was decoded, not that lines were emitted, so callers cannot
  // take it as a sign of output.
  EXPECT_EQ(feed(dec, corrstream::biasMessage(4052, 3600, false, {{5, {{1, 0.5}}}})), 0);
  EXPECT_TRUE(got.lines.isEmpty());
  EXPECT_TRUE(dec.epochList.isEmpty());
}

// Feeds one decoder lists of two, one and three satellites, some without any bias, so that what is
// left of a longer list meets a shorter or different one.
TEST_F(CorrDecoderTest, CodeBiasesOfChangingSatelliteListsKeepDecoding) {
  RTCM3coDecoder dec(QStringLiteral("ABCD0"), handed().corrPath);
  const std::vector<std::vector<corrstream::SatBiases>> lists = {
      {{1, {{0, 0.1}}}, {2, {{0, 0.2}}}},
      {{3, {{0, 0.3}, {1, 0.4}}}},
      {{3, {}}, {4, {}}, {5, {{2, -1.0}}}},
  };
  int epoch = 100;
  for (const auto& list : lists) {
    // The epoch of the 4052 frames moves on by 5 s per round while that of the 4055 frames stays
    // at 3000, so a repeated epoch has to decode as well.
    EXPECT_EQ(feed(dec, corrstream::biasMessage(4052, epoch, true, list) +
                            corrstream::biasMessage(4055, 3000, false, list)),
              0);
    epoch += 5;
  }
}

// The blocks build on each other: each decoder is destroyed at the end of its block, while the
// directory, the settings and the fixed time carry over to the next.
TEST_F(CorrDecoderTest, CorrectionFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  setting("corrPath", dir.path());
  setting("corrIntr", QStringLiteral("1 hour"));
  // Day 45 of 2009, 10:20 GPS.
  now(QDateTime(QDate(2009, 2, 14), QTime(10, 20), Qt::UTC));
  int week = 0;
  double sec = 0.0;
  // The epoch is derived from the fixed clock, 5 s before it, so that it is placed in the same
  // week as the expected line.
  currentGPSWeeks(week, sec);
  const int epoch = static_cast<int>(sec) - 5;
  const corrstream::Sat g = sat('G', 5, 7, -1.5, 0.123, 0.0, -0.001);
  const std::string expectedLine = corrstream::line(week, epoch, g);

  {
    RTCM3coDecoder dec(QStringLiteral("ABCD0"), handed().corrPath);
    Lines got;
    got.watch(&dec);
    EXPECT_EQ(dec.filePrefix(), dir.path() + "/ABCD0");
    EXPECT_TRUE(dec.fileName().isEmpty());  // nothing before the first frame
    EXPECT_EQ(feed(dec, corrstream::correctionMessage(4056, epoch, false, {g})), 0);
    // The name holds the station, day of year 045, the hour as a letter counted from A for 0, so K
    // for 10, and the two-digit year.
    const QString k = dir.path() + "/ABCD0045K.09C";
    EXPECT_EQ(dec.fileName(), k);
    // The decoder is still alive here, so the line must already have been written out and not wait
    // in a buffer.
    EXPECT_EQ(readFile(k), QByteArray::fromStdString(expectedLine + "\n"));
    EXPECT_EQ(got.lines.size(), 1);  // the port gets it as well

    // The next hour opens the next file; the earlier one keeps its lines.
    now(QDateTime(QDate(2009, 2, 14), QTime(11, 5), Qt::UTC));
    // The epoch is 10:20:00 but the clock says 11:05, and the line goes to the L file: the clock,
    // not the epoch, selects the file. The row is sent twice to give two lines.
    EXPECT_EQ(feed(dec, corrstream::correctionMessage(4056, epoch + 5, false, {g, g})), 0);
    EXPECT_EQ(dec.fileName(), dir.path() + "/ABCD0045L.09C");
    EXPECT_EQ(readFile(k), QByteArray::fromStdString(expectedLine + "\n"));
    EXPECT_EQ(readFile(dec.fileName()).count('\n'), 2);
  }
  {
    // A restart within the interval starts its file afresh, also with a
    // frame that yields no lines.
    RTCM3coDecoder dec(QStringLiteral("ABCD0"), handed().corrPath);
    EXPECT_EQ(feed(dec, corrstream::biasMessage(4052, epoch, false, {{5, {}}})), 0);
    // The clock still says 11:05, so this is the file that held two lines before; the new decoder
    // has emptied it.
    EXPECT_EQ(readFile(dir.path() + "/ABCD0045L.09C"), QByteArray());
  }
  {
    setting("corrIntr", QStringLiteral("15 min"));
    now(QDateTime(QDate(2009, 2, 14), QTime(10, 20), Qt::UTC));
    RTCM3coDecoder dec(QStringLiteral("ABCD0"), handed().corrPath);
    EXPECT_EQ(feed(dec, corrstream::correctionMessage(4056, epoch, false, {g})), 0);
    // Intervals shorter than an hour add their starting minute: 10:20 falls in the quarter that
    // begins at 10:15, hence K15.
    EXPECT_EQ(dec.fileName(), dir.path() + "/ABCD0045K15.09C");
  }
  {
    // A station ID never leads out of the directory.
    RTCM3coDecoder dec(QStringLiteral("../up"), handed().corrPath);
    EXPECT_EQ(feed(dec, corrstream::correctionMessage(4056, epoch, false, {g})), 0);
    // Only the directory is compared, which leaves open how the separators in the station ID are
    // replaced in the file name.
    EXPECT_EQ(QFileInfo(dec.fileName()).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    EXPECT_TRUE(QFile::exists(dec.fileName()));
  }
  {
    // A missing directory is not created; the lines still reach the port.
    setting("corrPath", dir.path() + "/missing");
    RTCM3coDecoder dec(QStringLiteral("ABCD0"), handed().corrPath);
    Lines got;
    got.watch(&dec);
    EXPECT_EQ(feed(dec, corrstream::correctionMessage(4056, epoch, false, {g})), 0);
    EXPECT_EQ(got.lines.size(), 1);
    EXPECT_FALSE(QDir(dir.path() + "/missing").exists());
  }
}

// Checks how directory and station ID are joined; the prefix is known as soon as the decoder is
// built, before any frame.
TEST_F(CorrDecoderTest, FilePrefix) {
  struct Case {
    QString corrPath;
    QString prefix;
  };
  // A trailing slash is not doubled. A path made only of an unset variable expands to nothing and
  // leaves the bare station ID.
  const Case cases[] = {
      {"/data", "/data/ABCD0"},
      {"/data/", "/data/ABCD0"},
      {"${VYR_TEST_SURELY_UNSET_VARIABLE}", "ABCD0"},
      {"", ""},
  };
  // The last case's corrPath stays in the store after the loop, and the decoder below the loop is
  // built from it, so the order of the cases matters.
  for (const Case& c : cases) {
    setting("corrPath", c.corrPath);
    RTCM3coDecoder dec(QStringLiteral("ABCD0"), handed().corrPath);
    EXPECT_EQ(dec.filePrefix(), c.prefix) << c.corrPath.toStdString();
  }
  // No directory: no file, but the lines.
  RTCM3coDecoder dec(QStringLiteral("ABCD0"), handed().corrPath);
  Lines got;
  got.watch(&dec);
  EXPECT_EQ(feed(dec, corrstream::stream(3600, 3600, 1, {sat('G', 1, 1, 0, 0, 0, 0)})), 0);
  EXPECT_EQ(got.lines.size(), 1);
  EXPECT_TRUE(dec.fileName().isEmpty());
}

// The first frame that decodes settles the kind, and later frames of the other kind cannot change
// it. Each block uses a new decoder, because a decided one cannot be set back here.
TEST_F(CorrDecoderTest, StreamKindIsDecidedOnceAndKept) {
  rtcm3test::SatBlock b;
  b.id = 3;
  b.pr = 1000000;
  // An observation epoch at "now" (week 1500, second 3610).
  const std::string epoch = rtcm3test::gpsObservation(1004, 3610000, false, {b});
  // Epochs 3600 and 3605 with one satellite each, so every complete pass adds two lines.
  const std::string corrections = corrstream::stream(3600, 3605, 5, {sat('G', 1, 1, 0, 0, 0, 0)});

  {
    RTCM3Decoder dec(QStringLiteral("CORR"), handed());
    Lines got;
    got.watch(dec.correctionDecoder());
    // No byte here is a preamble, so there is nothing to decide from.
    EXPECT_EQ(feed(dec, std::string(50, '\x55')), -1);
    EXPECT_EQ(dec.kind(), RTCM3Decoder::undecided);
    EXPECT_EQ(feed(dec, corrections), 0);
    EXPECT_EQ(dec.kind(), RTCM3Decoder::correctionStream);
    EXPECT_EQ(got.lines.size(), 2);
    // The outer decoder keeps its own epochList; the epochs of the corrections do not turn up in
    // it.
    EXPECT_TRUE(dec.epochList.isEmpty());
    // Observations of a correction stream are not decoded (no message scan
    // asked for this stream); a cut frame, as after a reconnection, changes
    // nothing.
    EXPECT_EQ(feed(dec, epoch + corrections.substr(0, 10)), -1);
    EXPECT_TRUE(dec.obsList.isEmpty());
    EXPECT_TRUE(dec.typeList.isEmpty());
    // The ten bytes of the cut frame are still in front of these frames. The decoder has to get
    // past them without losing a frame: 2 + 2 lines.
    EXPECT_EQ(feed(dec, corrections), 0);
    EXPECT_EQ(dec.kind(), RTCM3Decoder::correctionStream);
    EXPECT_EQ(got.lines.size(), 4);
  }
  // Both the word ALL and the decoder's own ID switch the scan on. It only logs message types and
  // must not influence the kind.
  for (const char* scan : {"ALL", "CORR"}) {
    setting("messTypes", QString::fromLatin1(scan));
    RTCM3Decoder dec(QStringLiteral("CORR"), handed());
    EXPECT_EQ(feed(dec, corrections), 0);
    EXPECT_EQ(dec.kind(), RTCM3Decoder::correctionStream);
    feed(dec, epoch);
    EXPECT_TRUE(dec.typeList.contains(1004)) << scan;  // the scan log sees it
    EXPECT_EQ(dec.kind(), RTCM3Decoder::correctionStream);
    dec.obsList.clear();
  }
  // The scan is switched off again so that the next decoder starts without it.
  setting("messTypes", QString());
  {
    RTCM3Decoder dec(QStringLiteral("OBS"), handed());
    Lines got;
    got.watch(dec.correctionDecoder());
    EXPECT_EQ(feed(dec, epoch), 0);
    EXPECT_EQ(dec.kind(), RTCM3Decoder::observationStream);
    // Valid corrections, but too late: the kind is already decided, so they count as nothing
    // decoded.
    EXPECT_EQ(feed(dec, corrections), -1);
    EXPECT_TRUE(got.lines.isEmpty());
    EXPECT_EQ(dec.kind(), RTCM3Decoder::observationStream);
  }
}

TEST_F(CorrDecoderTest, RecordedObservationStreamStaysOne) {
  VYR_REQUIRE_DATA(path, "rtcm3/rtklib_testglo.rtcm3");
  // The epochs in the recording carry no date, so the fixed time decides where they are placed.
  now(QDateTime(QDate(2009, 12, 18), QTime(23, 0), Qt::UTC));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray data = f.readAll();
  RTCM3Decoder dec(QStringLiteral("TEST"), handed());
  // The signals hand over raw pointers that the receiver owns, so the test deletes each one to
  // avoid a leak.
  QObject::connect(&dec, &RTCM3Decoder::newGPSEph, [](gpsephemeris* e) { delete e; });
  QObject::connect(&dec, &RTCM3Decoder::newGlonassEph, [](glonassephemeris* e) { delete e; });
  Lines got;
  got.watch(dec.correctionDecoder());
  int successes = 0;
  // Blocks of 700 bytes pay no regard to frame limits, so frames are cut all through the
  // recording; mid() shortens the last block.
  for (int at = 0; at < data.size(); at += 700) {
    if (feed(dec, data.mid(at, 700).toStdString()) == 0) ++successes;
    // Early blocks may leave the kind undecided, so inside the loop only the wrong kind is ruled
    // out.
    EXPECT_NE(dec.kind(), RTCM3Decoder::correctionStream);
    dec.obsList.clear();
  }
  EXPECT_GT(successes, 50);
  EXPECT_EQ(dec.kind(), RTCM3Decoder::observationStream);
  EXPECT_TRUE(got.lines.isEmpty());
  EXPECT_TRUE(dec.epochList.isEmpty());
}

TEST_F(CorrDecoderTest, CorrectionLatencies) {
  setting("perfIntr", QStringLiteral("1 hour"));
  RTCM3Decoder dec(QStringLiteral("LAT"), handed());
  QStringList messages;
  QObject::connect(&dec, &RTCM3Decoder::newMessage,
                   [&messages](QByteArray m) { messages << QString::fromUtf8(m); });
  const std::vector<corrstream::Sat> table = {sat('G', 1, 1, 0, 0, 0, 0)};
  // Sends one epoch and sets the clock to that epoch plus the latency, so the measured latency is
  // exactly what the caller asked for.
  const auto at = [&](int epoch, int latencyMs) {
    vyrClock::setFixed(gpsTime(1500, epoch * 1000LL + latencyMs));
    EXPECT_EQ(feed(dec, corrstream::correctionMessage(4056, epoch, false, table)), 0);
  };

  // First hour, from second 6900: latencies 1 s and 2 s in turn. The summary
  // comes with the first epoch of the next hour, without gaps (no mean
  // spacing yet).
  int k = 0;
  // Epochs 6900 to 7195 make 60, half at 1 s and half at 2 s: mean 1.5, and each is 0.5 away from
  // it, hence rms 0.5.
  for (int e = 6900; e < 7200; e += 5) at(e, (k++ % 2) ? 2000 : 1000);
  EXPECT_TRUE(messages.isEmpty());
  // This epoch triggers the summary but belongs to the second hour, so its 0.3 s does not touch
  // the figures of the first.
  at(7200, 300);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0], "LAT: Mean latency 1.5 sec, min 1, max 2, rms 0.5, 60 epochs");

  // Second hour: spacing 5 s is no gap, the one 10 s spacing (mean spacing
  // 295 / 60 = 4 s) is. A constant latency leaves a rounding residue that
  // is negative here: the rms is 0, never "nan".
  for (int e = 7205; e < 10800; e += 5) {
    // Leaving out 9000 makes the single gap and reduces the 720 epochs of the hour to 719.
    if (e != 9000) at(e, 300);
  }
  at(10800, 300);
  ASSERT_EQ(messages.size(), 2);
  // The pattern also accepts 0.29, since the latency is a difference of floating-point times and
  // 0.3 may come out just below.
  EXPECT_TRUE(
      QRegularExpression("^LAT: Mean latency 0\\.[23]9? sec, min 0\\.[23]9?, max 0\\.[23]9?, rms 0, 719 "
                         "epochs, 1 gaps$")
          .match(messages[1])
          .hasMatch())
      << messages[1].toStdString();

  // A repeated epoch counts once; a frame of only GLONASS rows counts not at all.
  EXPECT_EQ(
      feed(dec, corrstream::correctionMessage(4056, 10800, false, table) +
                    corrstream::correctionMessage(4057, 10800 % 86400, false, {sat('R', 1, 1, 0, 0, 0, 0)})),
      0);
  // The third hour counts 10800 and 12000, two epochs, with one gap between them. Epoch 14400 only
  // closes it; the spacing before it is not part of this summary.
  at(12000, 0);
  at(14400, 0);
  ASSERT_EQ(messages.size(), 3);
  EXPECT_TRUE(messages[2].endsWith(", 2 epochs, 1 gaps")) << messages[2].toStdString();
}

// Both decoders append to the same message list, so the final count also shows that the second one
// stayed silent.
TEST_F(CorrDecoderTest, LatencyAcrossTheWeekAndSwitchedOff) {
  setting("perfIntr", QStringLiteral("1 min"));
  RTCM3Decoder dec(QStringLiteral("WEEK"), handed());
  QStringList messages;
  QObject::connect(&dec, &RTCM3Decoder::newMessage,
                   [&messages](QByteArray m) { messages << QString::fromUtf8(m); });
  const std::vector<corrstream::Sat> table = {sat('G', 1, 1, 0, 0, 0, 0)};
  now(1501, 20.0);
  // Epoch 604790 belongs to week 1500 and is received at second 20 of week 1501: 10 + 20 = 30 s,
  // not a value close to a whole week.
  EXPECT_EQ(feed(dec, corrstream::correctionMessage(4056, 604790, false, table)), 0);
  now(1501, 26.0);
  EXPECT_EQ(feed(dec, corrstream::correctionMessage(4056, 25, false, table)), 0);
  EXPECT_EQ(messages, QStringList{"WEEK: Mean latency 30 sec, min 30, max 30, rms 0, 1 epochs"});

  setting("perfIntr", QString());
  RTCM3Decoder off(QStringLiteral("OFF"));
  QObject::connect(&off, &RTCM3Decoder::newMessage,
                   [&messages](QByteArray m) { messages << QString::fromUtf8(m); });
  // 80 epochs over 400 s would pass several one-minute limits if the interval were still in force.
  for (int e = 0; e < 400; e += 5) {
    now(1501, e + 1.0);
    EXPECT_EQ(feed(off, corrstream::correctionMessage(4056, e, false, table)), 0);
  }
  EXPECT_EQ(messages.size(), 1);
}

// Frames with valid CRC and random content between good frames, in random
// chunks: no crash, no overread, and every good frame still decodes.
TEST_F(CorrDecoderTest, HostileStream) {
  // The fixed seed repeats the same stream on every run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 rng(121);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 300);
  std::uniform_int_distribution<int> chunk(1, 400);
  std::string stream;
  std::vector<std::string> good;
  for (int i = 0; i < 300; ++i) {
    std::string payload(static_cast<size_t>(length(rng)), '\0');
    for (char& c : payload) c = static_cast<char>(byte(rng));
    // The message number takes the first 12 bits, so shorter payloads cannot hold one and stay
    // random.
    if (payload.size() >= 2) {
      const int number = 4050 + i % 8;
      // Upper eight bits in the first byte, lower four in the high half of the second: 4050 is
      // 0xFD2, giving 0xFD and 0x2 with a random low half.
      payload[0] = static_cast<char>(number >> 4);
      payload[1] = static_cast<char>(((number & 0xF) << 4) | (payload[1] & 0x0F));
    }
    stream += corrstream::frame(payload);
    if (i % 3 == 0)
      stream += std::string(payload.begin(), payload.begin() + payload.size() / 2);  // cut frame
    // Thirty good frames with satellites 1 to 30, each different in IOD and value, so no line can
    // stand in for another.
    if (i % 10 == 0) {
      const corrstream::Sat s = sat('G', 1 + i / 10, i % 256, 0.001 * i, 0, 0, 0);
      stream += corrstream::correctionMessage(4056, 3600, false, {s});
      good.push_back(corrstream::line(1500, 3600, s));
    }
  }
  RTCM3Decoder dec(QStringLiteral("FUZZ"), handed());
  Lines got;
  got.watch(dec.correctionDecoder());
  for (size_t at = 0; at < stream.size();) {
    const size_t n = std::min(stream.size() - at, static_cast<size_t>(chunk(rng)));
    // A heap block of exactly n bytes lets a memory checker notice a read beyond the chunk, which
    // a pointer into the long string would hide.
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), stream.data() + at, n);
    dec.Decode(copy.get(), static_cast<int>(n));
    at += n;
  }
  // The good lines appear in order among whatever the random frames gave.
  size_t next = 0;
  // next moves on only at a match, so it reaches the full count only if all good lines came in
  // their order; other lines are skipped.
  for (const QString& line : got.lines) {
    if (next < good.size() && line.toStdString() == good[next]) ++next;
  }
  EXPECT_EQ(next, good.size());
}

// RTCM 2 streams through the real binary in offline mode: real recordings
// with their words moved some bits into the bytes as streams may arrive, and
// a small stream with a malformed packet.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cmath>

#include "../rtcm2/rtcm2encoder.h"
#include "testsupport.h"

using vyrtest::Home;

namespace {

struct OfflineRun {
  const char* recording;
  const char* station;  // the first four characters of the input's name
  const char* date;
  const char* time;
  const char* rinexFile;
};

// The RINEX observation file of one offline run over `stream`.
QByteArray rinexOf(const OfflineRun& run, const QByteArray& stream) {
  Home home;
  QDir(home.path()).mkpath(QStringLiteral("rnx"));
  const QString input = home.path() + QLatin1Char('/') + QLatin1String(run.station) + QStringLiteral(".rtcm2");
  QFile f(input);
  if (!f.open(QIODevice::WriteOnly) || f.write(stream) != stream.size()) return QByteArray();
  f.close();
  home.setSettings({{QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")}});
  const auto r = home.run({"--file", input, "--format", "RTCM_2", "--date", run.date, "--time", run.time});
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();
  return home.readFile(QStringLiteral("rnx/") + QLatin1String(run.rinexFile));
}

}  // namespace

TEST(Rtcm2Offline, WordsAtAnyBitPositionGiveTheSameRinexFile) {
  const OfflineRun runs[] = {
      {"rtcm2/rtklib_testglo.rtcm2", "TEST", "2009-12-18", "23:13:00", "TEST3520.09O"},
      {"rtcm2/gpsd_rtcm2_bend_ORGN.rtcm2", "ORGN", "2020-01-13", "23:50:00", "ORGN0130.20O"},
  };
  for (const OfflineRun& run : runs) {
    VYR_REQUIRE_DATA(path, run.recording);
    const QByteArray recording = vyrtest::readFile(path);
    const QByteArray aligned = rinexOf(run, recording);
    ASSERT_GT(aligned.count("\n "), 100) << run.recording << ":\n" << aligned.left(2000).constData();
    EXPECT_TRUE(aligned.contains("END OF HEADER"));
    // Shift 0 is the recording repacked: its bytes without data left out.
    for (unsigned shift = 0; shift <= 5; ++shift) {
      const QByteArray shifted = QByteArray::fromStdString(rtcm2test::shiftedStream(recording.toStdString(), shift));
      EXPECT_TRUE(rinexOf(run, shifted) == aligned) << run.recording << " shifted by " << shift << " bits";
    }
  }
}

// A packet too short for its message ends the read it came in; the epoch
// decoded before it in the same read still reaches the RINEX file, and the
// fault is logged.
TEST(Rtcm2Offline, EpochBeforeAMalformedPacketOfTheSameReadIsWritten) {
  using rtcm2test::Bits;
  using rtcm2test::obsBody;
  const double lambda[2] = {299792458.0 / 1575.42e6, 299792458.0 / 1227.6e6};
  const double ranges[2] = {20000000.0, 21000000.0};  // G03, G32
  const auto phase = [&](double r, int f) {
    return static_cast<int64_t>(std::llround(-std::fmod(r / lambda[f], 8388608.0) * 256.0));
  };
  rtcm2test::Encoder enc;
  const unsigned zCount = 1216;  // 729.6 s into the hour: 23:12:09.6
  for (int f = 0; f < 2; ++f) {
    enc.message(18, obsBody(18, f == 1, 0, {{false, 3, false, 0, phase(ranges[0], f), true},
                                            {false, 0, false, 0, phase(ranges[1], f), false}}), zCount);
  }
  for (int f = 0; f < 2; ++f) {
    enc.message(19, obsBody(19, f == 1, 0, {{false, 3, true, 0, std::llround(ranges[0] / 0.02), true},
                                            {false, 0, true, 0, std::llround(ranges[1] / 0.02), false}}), zCount);
  }
  enc.message(22, Bits());  // no data words: too short to read
  ASSERT_LT(enc.out.size(), 1024u) << "the whole fixture must come in one read";

  Home home;
  QDir(home.path()).mkpath(QStringLiteral("rnx"));
  const QString input = home.path() + QStringLiteral("/TEST.rtcm2");
  QFile f(input);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(enc.out.data(), static_cast<qint64>(enc.out.size()));
  f.close();
  home.setSettings({{QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                    {QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")}});
  const auto r = home.run({"--file", input, "--format", "RTCM_2", "--date", "2009-12-18", "--time", "23:13:00"});
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0) << r.err.constData();

  EXPECT_EQ(vyrtest::logLines(home.readFile(QStringLiteral("vyr.log")),
                              "TESTError: Packet too short in RTCM2packet::getBits")
                .size(),
            1);
  const QByteArray rinex = home.readFile(QStringLiteral("rnx/TEST3520.09O"));
  EXPECT_TRUE(rinex.contains(" 09 12 18 23 12  9.6000000  0  2G 3G32")) << rinex.constData();
}

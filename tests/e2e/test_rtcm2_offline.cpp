// Real RTCM 2 recordings through the real binary in offline mode, with
// their words moved some bits into the bytes as streams may arrive.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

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

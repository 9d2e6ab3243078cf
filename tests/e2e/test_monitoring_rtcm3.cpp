// Stream monitoring on real RTCM 3 through the real binary: corruption
// begin and end, and latency summaries under a frozen clock.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include "testcaster.h"
#include "testsupport.h"

using vyrtest::Home;
using vyrtest::waitFor;
using vyrtest::TestCaster;

namespace {

}  // namespace

TEST(MonitoringRtcm3, CorruptionBeginsAndEnds) {
  VYR_REQUIRE_DATA(recording, "rtcm3/rtklib_testglo.framed.rtcm3");
  const QByteArray good = vyrtest::readFile(recording);
  QByteArray garbage(good.size() / 4, '\0');
  QRandomGenerator rng(7);
  for (char& c : garbage) c = static_cast<char>(rng.bounded(256));
  // About 12 s of garbage, then about 14 s of valid frames.
  TestCaster caster([&](const QByteArray&, int) {
    TestCaster::Reply r;
    r.head = "ICY 200 OK\r\n";
    r.body = garbage.left(12 * 20 * 60) + good.repeated(3).left(14 * 20 * 600);
    r.chunk = 60;
    r.chunkDelayMs = 50;
    r.holdMs = 60000;
    return r;
  });
  Home home;
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("obsRate"), QStringLiteral("1 Hz")},
                    {QStringLiteral("adviseFail"), 0},
                    {QStringLiteral("adviseReco"), 0},
                    {QStringLiteral("mountPoints"),
                     QStringList{QStringLiteral("//127.0.0.1:%1/CORR0 RTCM_3.0 50 8 no").arg(caster.port())}}});
  auto p = home.start({QStringLiteral("-nw")});
  auto log = [&] { return home.readFile(QStringLiteral("vyr.log")); };
  ASSERT_TRUE(waitFor([&] { return log().contains("CORR0: Failure threshold exceeded, corrupted since "); }, 30000))
      << log().constData();
  ASSERT_TRUE(waitFor([&] { return log().contains("CORR0: Recovery threshold exceeded, corruption ended "); }, 40000))
      << log().constData();
  EXPECT_EQ(vyrtest::interrupt(*p).exitCode, 0);
}

TEST(MonitoringRtcm3, LatencySummariesUnderAFrozenClock) {
  VYR_REQUIRE_DATA(recording, "rtcm3/rtklib_testglo.framed.rtcm3");
  const QByteArray stream = vyrtest::readFile(recording);
  TestCaster caster([&](const QByteArray&, int) {
    TestCaster::Reply r;
    r.head = "ICY 200 OK\r\n";
    r.body = stream;
    r.holdMs = 60000;
    return r;
  });
  Home home;
  home.setSettings({{QStringLiteral("logFile"), QStringLiteral("${HOME}/vyr.log")},
                    {QStringLiteral("perfIntr"), QStringLiteral("1 min")},
                    {QStringLiteral("mountPoints"),
                     QStringList{QStringLiteral("//127.0.0.1:%1/LATE0 RTCM_3.0 50 8 no").arg(caster.port())}}});
  // UTC 23:10:00 is GPS 23:10:15 in 2009; the clock stands still there.
  auto started = vyrtest::startWithClock(home, QStringLiteral("2009-12-18 23:10:00"), {QStringLiteral("-nw")});
  if (!started) GTEST_SKIP() << "libfaketime not installed";
  QProcess& p = *started;
  ASSERT_EQ(p.state(), QProcess::Running);
  auto log = [&] { return home.readFile(QStringLiteral("vyr.log")); };
  ASSERT_TRUE(waitFor([&] { return log().count("Mean latency") >= 3; }, 30000)) << log().constData();
  EXPECT_EQ(vyrtest::interrupt(p).exitCode, 0);

  // Epochs every second from 23:07:00 to 23:10:05 GPS; the latency of an
  // epoch is 23:10:15 minus its time. Per minute: 60 epochs, the mean in
  // the middle, an rms of sqrt((60^2 - 1) / 12) = 17.318 cut to 17.31.
  const QByteArray l = log();
  EXPECT_TRUE(l.contains(" LATE0: Mean latency 165.5 sec, min 136, max 195, rms 17.31, 60 epochs\n")) << l.constData();
  // The first interval has 59 spacings for 60 epochs: its mean spacing cuts
  // to 0, so the second summary has no gap count yet; the third has one.
  EXPECT_TRUE(l.contains(" LATE0: Mean latency 105.5 sec, min 76, max 135, rms 17.31, 60 epochs\n")) << l.constData();
  EXPECT_TRUE(l.contains(" LATE0: Mean latency 45.5 sec, min 16, max 75, rms 17.31, 60 epochs, 0 gaps\n"))
      << l.constData();
  EXPECT_EQ(l.count("Mean latency"), 3);
  EXPECT_FALSE(l.contains("nan"));
  // Log stamps are the frozen GPS time.
  EXPECT_TRUE(l.contains("09-12-18 23:10:15 ============ Start VYR ============")) << l.constData();
}

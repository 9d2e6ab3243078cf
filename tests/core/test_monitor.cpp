// The stream watch driven with a clock of the test's own.

#include <gtest/gtest.h>

#include "vyrmonitor.h"

using Event = vyrStreamMonitor::Event;

namespace {

const QDateTime t0(QDate(2009, 3, 15), QTime(9, 0, 0), Qt::UTC);

struct Feed {
  vyrStreamMonitor m;
  int second = 0;
  QList<std::pair<Event, int>> events;  // event and the second it came at
  QList<int> decodedAt;

  // One buffer per second for `seconds`, every decode giving `result`.
  void run(int seconds, int result) {
    for (int i = 0; i < seconds; ++i, ++second) {
      const QDateTime now = t0.addSecs(second);
      if (!m.decodeAllowed(now)) continue;
      decodedAt << second;
      QDateTime when;
      const Event e = m.afterDecode(result, now, when);
      if (e != Event::None) events << std::make_pair(e, second);
    }
  }
};

}  // namespace

TEST(StreamMonitor, SegmentLengthFromObsRate) {
  const std::pair<const char*, int> cases[] = {{"", 0},        {"5 Hz", 2},  {"1 Hz", 10}, {"0.5 Hz", 20},
                                               {"0.2 Hz", 40}, {"0.1 Hz", 50}, {"2 Hz", 50}};
  for (const auto& c : cases) EXPECT_EQ(vyrStreamMonitor::segmentSecondsOf(QString::fromLatin1(c.first)), c.second);
}

TEST(StreamMonitor, ZeroThresholdsReportAfterTheFirstBadAndGoodSegment) {
  Feed f;
  f.m.configure(10, false, 0, 0);
  f.m.reset(t0);
  f.run(12, -1);
  ASSERT_EQ(f.events.size(), 1);
  EXPECT_EQ(f.events[0], std::make_pair(Event::CorruptionBegin, 11));
  f.run(12, 0);
  ASSERT_EQ(f.events.size(), 2);
  EXPECT_EQ(f.events[1].first, Event::CorruptionEnd);
  // Without pauses every buffer is decoded.
  EXPECT_EQ(f.decodedAt.size(), 24);
}

TEST(StreamMonitor, PausesGrowWhileTheStreamStaysCorrupted) {
  Feed f;
  f.m.configure(10, true, 15, 5);
  f.m.reset(t0);
  f.run(12, -1);  // the first bad segment ends at 11 s: a 30 s pause
  EXPECT_EQ(f.m.failureSecondsSoFar(), 10);
  EXPECT_EQ(f.m.pauseSeconds(), 30);
  f.run(29, -1);  // nothing is decoded during the pause
  EXPECT_EQ(f.decodedAt.size(), 12);
  f.run(1, -1);  // the probe at 41 s fails: the pause counts, and doubles
  EXPECT_EQ(f.m.failureSecondsSoFar(), 10 + 10 + 20);
  EXPECT_EQ(f.m.pauseSeconds(), 60);
  // Then one normal segment, a 60 s pause, a probe, 120 s, ... up to 960.
  int expected = 60;
  for (int round = 0; round < 6; ++round) {
    f.run(11, -1);
    f.run(expected - 1, -1);
    const int before = f.decodedAt.size();
    f.run(1, -1);
    EXPECT_EQ(f.decodedAt.size(), before + 1);
    expected = std::min(expected * 2, 960);
    EXPECT_EQ(f.m.pauseSeconds(), expected) << round;
  }
  EXPECT_EQ(f.m.pauseSeconds(), 960);
  // A good probe ends the pauses.
  f.run(11, 0);
  f.run(1, 0);
  EXPECT_EQ(f.m.pauseSeconds(), 30);
}

TEST(StreamMonitor, ScatteredBadSegmentsAddUp) {
  Feed f;
  f.m.configure(10, false, 1, 5);  // threshold 60 s of failure
  f.m.reset(t0);
  f.run(12, 0);
  for (int i = 0; i < 6; ++i) {
    f.run(11, -1);
    f.run(11, 0);
  }
  EXPECT_TRUE(f.events.isEmpty());
  f.run(11, -1);  // the seventh bad segment passes 60 s
  ASSERT_EQ(f.events.size(), 1);
  EXPECT_EQ(f.events[0].first, Event::CorruptionBegin);
}

TEST(StreamMonitor, OutagesAreReportedOnceAndEndAfterTheRecoveryThreshold) {
  vyrStreamMonitor m;
  m.configure(10, false, 0, 1);
  m.reset(t0);
  QDateTime begin, end;
  m.reconnectStarted(t0);
  EXPECT_FALSE(m.attemptFailed(t0, begin));  // not more than 0 s yet
  ASSERT_TRUE(m.attemptFailed(t0.addSecs(1), begin));
  EXPECT_EQ(begin, t0);
  EXPECT_FALSE(m.attemptFailed(t0.addSecs(5), begin));  // once
  m.reconnected(t0.addSecs(10));
  EXPECT_FALSE(m.outageEnded(t0.addSecs(60), end));
  // A second failure during the recovery watch: no new outage watch, and
  // the end counts from the last successful reconnect.
  m.reconnectStarted(t0.addSecs(65));
  EXPECT_FALSE(m.attemptFailed(t0.addSecs(80), begin));
  m.reconnected(t0.addSecs(90));
  EXPECT_FALSE(m.outageEnded(t0.addSecs(150), end));
  ASSERT_TRUE(m.outageEnded(t0.addSecs(151), end));
  EXPECT_EQ(end, t0.addSecs(91));
}

TEST(StreamMonitor, WithoutObsRateTheWatchesRunButReportNothing) {
  vyrStreamMonitor m;
  m.configure(0, false, 0, 0);
  m.reset(t0);
  QDateTime when;
  m.reconnectStarted(t0);
  EXPECT_FALSE(m.attemptFailed(t0.addSecs(5), when));
  m.reconnected(t0.addSecs(6));
  EXPECT_FALSE(m.outageEnded(t0.addSecs(10), when));
  EXPECT_FALSE(m.enabled());
}

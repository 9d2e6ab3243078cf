/*
 * Starts the broadcaster as a child process and checks the bytes it sends over real TCP
 * connections. Tests with a single request go through simtest::ask, which gives back the whole
 * answer. Tests with many connections call listen() and then pump(), which runs the Qt event loop
 * on the test's own thread and gathers the bytes and times in the Listener objects. In both cases
 * streamFrames() cuts the RTCM frames out of an answer, and gpsEpochs() reduces them to seconds of
 * the week.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <memory>
#include <set>
#include <vector>

#include "simoptions.h"
#include "simtest.h"

using simtest::Answer;
using simtest::Frame;
using simtest::Mount;
using simtest::Sim;

namespace {

// Many listeners at once on the test's own event loop.
struct Listener {
  std::unique_ptr<QTcpSocket> socket;
  // Holds the answer line as well as the stream, so it can go to streamFrames() as it is.
  QByteArray data;
  // Both times stay -1 until the event happens and count from the start of pump(), not from the
  // connect.
  qint64 answerMs = -1;  // the "ICY 200 OK" line
  qint64 streamMs = -1;  // the first byte behind it
  bool closed = false;
};

// Returns before any connection is up; requests go out only once pump() runs the event loop. The
// result keeps the order of the targets, so callers can find a listener by index.
std::vector<std::unique_ptr<Listener>> listen(int port, const QList<QByteArray>& targets) {
  std::vector<std::unique_ptr<Listener>> ls;
  for (const QByteArray& t : targets) {
    auto l = std::make_unique<Listener>();
    l->socket = std::make_unique<QTcpSocket>();
    // The callbacks run after this function has returned. The Listener lives on the heap, so this
    // address stays valid when the vector grows or is moved.
    Listener* raw = l.get();
    QObject::connect(raw->socket.get(), &QTcpSocket::connected,
                     [raw, t]() { raw->socket->write(simtest::get(t)); });
    QObject::connect(raw->socket.get(), &QTcpSocket::disconnected, [raw]() { raw->closed = true; });
    raw->socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    ls.push_back(std::move(l));
  }
  return ls;
}

// Runs the event loop for `ms`, or until done() holds.
template <typename Done>
void pump(std::vector<std::unique_ptr<Listener>>& ls, int ms, Done done) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    // The 20 ms limit how long pending events are handled; the call does not wait when there are
    // none.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (auto& l : ls) {
      const QByteArray more = l->socket->readAll();
      if (more.isEmpty()) continue;
      l->data += more;
      // "ICY 200 OK" with its CR LF is 12 bytes. If the first read brings 30 bytes, both times are
      // set to the same value.
      if (l->answerMs < 0 && l->data.size() >= 12) l->answerMs = t.elapsed();
      if (l->streamMs < 0 && l->data.size() > 12) l->streamMs = t.elapsed();
    }
    // Checked once per round, after all sockets have been read, so done() sees data of the same
    // age for every listener.
    if (done()) break;
  }
}

std::vector<Frame> streamFrames(const QByteArray& answer, int* junk = nullptr) {
  return simtest::frames(simtest::streamPart(answer), junk);
}

// GPS seconds of the week from the 1004 messages, in order of arrival and with duplicates kept.
// The first 24 bits are message number and station id, the next 30 the time in milliseconds:
// 122400000 gives 122400.
std::vector<uint64_t> gpsEpochs(const std::vector<Frame>& fs) {
  std::vector<uint64_t> out;
  for (const Frame& f : fs) {
    if (f.type != 1004) continue;
    simtest::BitReader r(f.payload);
    r.u(24);
    out.push_back(r.u(30) / 1000);
  }
  return out;
}

}  // namespace

TEST(SimBroadcaster, SourceTableAndStreamsInBothRequestForms) {
  Sim sim;
  ASSERT_TRUE(sim.start({"--duration", "60", "--speed", "4"}, 3)) << sim.out.toStdString();
  // An unknown mountpoint is answered with the source table, just like the root.
  for (const QByteArray& target : {QByteArray("/"), QByteArray("/NOSUCH")}) {
    const Answer a = simtest::ask(sim.port, simtest::get(target), 5000);
    EXPECT_TRUE(a.closed) << target.toStdString();
    ASSERT_TRUE(a.bytes.startsWith("SOURCETABLE 200 OK\r\n")) << a.bytes.left(100).toStdString();
    EXPECT_TRUE(a.bytes.endsWith("\r\nENDSOURCETABLE\r\n"));
    // The body starts behind the blank line, and the announced length must match what follows it
    // exactly.
    const int body = a.bytes.indexOf("\r\n\r\n") + 4;
    EXPECT_TRUE(a.bytes.contains("Content-Length: " + QByteArray::number(a.bytes.size() - body) + "\r\n"));
    for (const Mount& m : sim.mounts) {
      EXPECT_TRUE(
          a.bytes.contains("\r\nSTR;" + m.name.toLatin1() + ";Simulated " + m.name.toLatin1() + ";RTCM 3.0;"))
          << m.name.toStdString();
    }
    EXPECT_TRUE(a.bytes.contains("\r\nNET;VYRSIM;"));
  }
  // The second request form puts the full URL in the request line, as clients do towards a proxy.
  const QByteArray absolute = "http://127.0.0.1:" + QByteArray::number(sim.port) + "/SIM20";
  for (const QByteArray& target : {QByteArray("/SIM10"), absolute}) {
    // The stream stays open, so this returns by its time limit. At speed 4, 1200 ms are nearly
    // five simulated seconds.
    const Answer a = simtest::ask(sim.port, simtest::get(target), 1200);
    ASSERT_TRUE(a.bytes.startsWith("ICY 200 OK\r\n"))
        << target.toStdString() << ": " << a.bytes.left(60).toStdString();
    EXPECT_FALSE(a.closed);
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int junk = -1;
    const std::vector<Frame> fs = streamFrames(a.bytes, &junk);
    EXPECT_EQ(junk, 0);
    ASSERT_GE(fs.size(), 3u);
    // A new listener gets the station description at once.
    EXPECT_EQ(fs[0].type, target == absolute ? 1006 : 1005);
    EXPECT_EQ(fs[1].type, 1033);
    EXPECT_GE(simtest::count(fs, 1004), 1);
    EXPECT_GE(simtest::count(fs, 1012), 1);
  }
  // A wrong method, a request line without a version, and 9000 bytes that never end a line.
  for (const QByteArray& bad : {QByteArray("POST /SIM10 HTTP/1.0\r\n\r\n"), QByteArray("GET /SIM10\r\n\r\n"),
                                QByteArray(9000, 'x')}) {
    const Answer a = simtest::ask(sim.port, bad, 3000);
    EXPECT_TRUE(a.bytes.startsWith("HTTP/1.0 400 Bad Request\r\n")) << a.bytes.left(40).toStdString();
    EXPECT_TRUE(a.closed);
  }
}

TEST(SimBroadcaster, StreamsNeedTheAccountTheSourceTableDoesNot) {
  Sim sim;
  ASSERT_TRUE(sim.start({"--duration", "30", "--user", "demo", "--password", "s3cr:et"}, 2));
  // The password itself contains a colon, so only the first colon may separate it from the user
  // name.
  const QByteArray good = "Authorization: Basic " + QByteArray("demo:s3cr:et").toBase64() + "\r\n";
  const QByteArray wrong = "Authorization: Basic " + QByteArray("demo:secret").toBase64() + "\r\n";
  // No credentials, a wrong password and a scheme other than Basic are all refused alike.
  for (const QByteArray& headers : {QByteArray(), wrong, QByteArray("Authorization: Digest x\r\n")}) {
    const Answer a = simtest::ask(sim.port, simtest::get("/SIM00", headers), 3000);
    EXPECT_TRUE(a.bytes.startsWith("HTTP/1.0 401 Unauthorized\r\n")) << a.bytes.left(40).toStdString();
    EXPECT_TRUE(a.closed);
  }
  const Answer ok = simtest::ask(sim.port, simtest::get("/SIM00", good), 1500);
  EXPECT_TRUE(ok.bytes.startsWith("ICY 200 OK\r\n"));
  EXPECT_GE(simtest::count(streamFrames(ok.bytes), 1006), 1);
  const Answer table = simtest::ask(sim.port, simtest::get("/"), 3000);
  EXPECT_TRUE(table.bytes.startsWith("SOURCETABLE 200 OK\r\n"));
  EXPECT_TRUE(table.bytes.contains(";vyr-sim;none;B;N;"));
}

// Bounded in time: the last epoch is the duration's, then the broadcaster
// closes every stream and ends by itself.
TEST(SimBroadcaster, StopsByItselfAfterTheDuration) {
  Sim sim;
  // Twenty simulated seconds at speed 10 pass in two real ones, well within the 10 s limit of the
  // request.
  ASSERT_TRUE(sim.start({"--duration", "20", "--speed", "10", "--start", "2024-05-20 10:00:00"}, 1));
  const Answer a = simtest::ask(sim.port, simtest::get("/SIM00"), 10000);
  EXPECT_TRUE(a.closed);
  EXPECT_LT(a.firstByteMs, 1000);
  const std::vector<uint64_t> epochs = gpsEpochs(streamFrames(a.bytes));
  ASSERT_GE(epochs.size(), 10u);
  // 2024-05-20 is a Monday, one day into the GPS week: 86400 + 36000 = 122400. Twenty epochs
  // starting there end at +19.
  EXPECT_EQ(epochs.back(), 122400u + 19u);
  for (size_t i = 1; i < epochs.size(); ++i) EXPECT_EQ(epochs[i], epochs[i - 1] + 1);
  ASSERT_TRUE(sim.process->waitForFinished(5000));
  EXPECT_EQ(sim.process->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(sim.process->exitCode(), 0);
  EXPECT_TRUE(sim.process->readAllStandardOutput().contains("vyr-sim: stopped"));
}

TEST(SimBroadcaster, MisbehavingStations) {
  Sim sim;
  ASSERT_TRUE(sim.start({"--duration", "14", "--speed", "2", "--start", "2024-05-20 10:00:00", "--misbehave",
                         "SIM00:silent:4:4", "--misbehave", "SIM10:silent", "--misbehave", "SIM20:close",
                         "--misbehave", "SIM30:garbage", "--misbehave", "SIM40:delay=4"},
                        5));
  auto ls = listen(sim.port, {"/SIM00", "/SIM10", "/SIM20", "/SIM30", "/SIM40"});
  // The first stream closes when the run ends, after 14 / 2 = 7 real seconds, so by then all five
  // have had the full duration.
  pump(ls, 12000, [&ls]() { return ls[0]->closed; });
  Listener& windowed = *ls[0];
  Listener& silent = *ls[1];
  Listener& closing = *ls[2];
  Listener& garbage = *ls[3];
  Listener& late = *ls[4];

  // Silent from simulated second 4 to 8: the epochs of those seconds never come.
  std::set<uint64_t> epochs;
  for (uint64_t e : gpsEpochs(streamFrames(windowed.data))) epochs.insert(e - 122400u);
  // Connecting takes time and may cost the first epochs, so one of these two is enough to show
  // that data came before the silence.
  EXPECT_TRUE(epochs.count(2) || epochs.count(3));
  for (uint64_t e = 4; e < 8; ++e) EXPECT_EQ(epochs.count(e), 0u) << e;
  for (uint64_t e = 8; e < 14; ++e) EXPECT_EQ(epochs.count(e), 1u) << e;

  // Exact equality: the request is accepted, but not one byte of stream follows.
  EXPECT_EQ(silent.data, QByteArray("ICY 200 OK\r\n"));
  EXPECT_EQ(closing.data, QByteArray("ICY 200 OK\r\n"));
  EXPECT_TRUE(closing.closed);

  int junk = 0;
  EXPECT_TRUE(streamFrames(garbage.data, &junk).empty());
  EXPECT_GT(junk, 1000);

  // Four simulated seconds late at speed 2; the stream itself stays sound.
  ASSERT_GE(late.streamMs, 0);
  EXPECT_GE(late.streamMs - late.answerMs, 1500);
  EXPECT_GE(simtest::count(streamFrames(late.data), 1004), 4);
  // The station without a delay starts promptly, so the wait measured above comes from the delay
  // and not from a slow start.
  EXPECT_LT(windowed.streamMs - windowed.answerMs, 800);
}

// One broadcaster loop serves hundreds of listeners, each its own station
// at its own place.
TEST(SimBroadcaster, HundredsOfListeners) {
  const int n = 300;
  Sim sim;
  ASSERT_TRUE(sim.start({"--duration", "20"}, n));
  QList<QByteArray> targets;
  for (const Mount& m : sim.mounts) targets.push_back("/" + m.name.toLatin1());
  auto ls = listen(sim.port, targets);
  // The frames are parsed anew in each round, but the check stops at the first listener still
  // short of two epochs.
  pump(ls, 15000, [&ls]() {
    for (auto& l : ls) {
      if (simtest::count(streamFrames(l->data), 1004) < 2) return false;
    }
    return true;
  });
  std::set<std::vector<int64_t>> places;
  for (int i = 0; i < n; ++i) {
    const std::vector<Frame> fs = streamFrames(ls[size_t(i)]->data);
    EXPECT_GE(simtest::count(fs, 1004), 2) << sim.mounts[i].name.toStdString();
    ASSERT_FALSE(fs.empty()) << sim.mounts[i].name.toStdString();
    ASSERT_TRUE(fs[0].type == 1005 || fs[0].type == 1006);
    simtest::BitReader r(fs[0].payload);
    // Layout of 1005 and 1006: after message number and station id come 10 bits of year and flags,
    // then X, Y and Z as signed 38-bit counts of 0.1 mm with two bits between them.
    r.u(12);
    EXPECT_EQ(r.u(12), uint64_t(i));
    r.u(10);
    const int64_t x = r.s(38);
    r.u(2);
    const int64_t y = r.s(38);
    r.u(2);
    const int64_t z = r.s(38);
    EXPECT_NEAR(double(x) * 1e-4, sim.mounts[i].x, 1e-4);
    EXPECT_NEAR(double(y) * 1e-4, sim.mounts[i].y, 1e-4);
    EXPECT_NEAR(double(z) * 1e-4, sim.mounts[i].z, 1e-4);
    places.insert({x, y, z});
  }
  // Equal coordinates would collapse in the set, so the full size proves that no two stations
  // share a place.
  EXPECT_EQ(places.size(), size_t(n));
}

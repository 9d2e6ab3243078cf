#include <gtest/gtest.h>

#include <cstring>

#include "obstranscode.h"
#include "rtcm3encoder.h"

using rtcm3test::frame;
using rtcm3test::Parser;
using rtcm3test::plainMessage;

namespace {

std::string flipBit(std::string s, size_t byte, int bit) {
  s[byte] = static_cast<char>(s[byte] ^ (1 << bit));
  return s;
}

}  // namespace

TEST(Rtcm3Frames, StreamLayouts) {
  const std::string a = frame(plainMessage(4001, 10));
  const std::string b = frame(plainMessage(4002, 0));
  const std::string empty = frame("");
  const std::string junk("\x01\x02\xD3\x00\x01junk", 10);  // holds a false preamble
  // A frame whose payload holds a preamble and something like a length.
  const std::string tricky = frame(plainMessage(4003, 8, 0xD3));
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> results;
  } cases[] = {
      {"one frame", a, {4001}},
      {"several frames in one read", a + b + a, {4001, 4002, 4001}},
      {"junk in front", junk + a, {4001}},
      {"junk between", a + junk + b, {4001, 4002}},
      {"one flipped bit in front", flipBit(a, 7, 3) + b, {4002}},
      {"a flipped CRC bit", flipBit(a, a.size() - 1, 0) + b, {4002}},
      {"empty frame, passed over once", empty + a, {4001}},
      {"preambles inside a delivered payload", tricky + b, {4003, 4002}},
      {"maximum payload", frame(plainMessage(4004, 1021)) + b, {4004, 4002}},
      // A false preamble claiming 1023 bytes holds delivery back until that
      // many have arrived, then the search moves on inside them.
      {"false preamble with a long length",
       std::string("\xD3\x03\xFF", 3) + a + b + std::string(1100, 'x'),
       {4001, 4002}},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t(0), size_t(1), size_t(5), size_t(64)}) {
      Parser p;
      EXPECT_EQ(p.feed(c.bytes, chunk), c.results) << c.name << ", chunk " << chunk;
    }
  }
}

TEST(Rtcm3Frames, SplitFrameIsDeliveredWithItsLastByte) {
  const std::string f = frame(plainMessage(4001, 20));
  Parser p;
  for (size_t i = 0; i + 1 < f.size(); ++i) {
    ASSERT_TRUE(p.feed(f.substr(i, 1)).empty()) << "byte " << i;
  }
  EXPECT_EQ(p.feed(f.substr(f.size() - 1)), std::vector<int>{4001});
  EXPECT_EQ(p.st->payloadLength, 22);
  EXPECT_EQ(p.st->messageType, 4001);
  // The next scan passes over the delivered frame.
  EXPECT_TRUE(p.feed("z").empty());
}

TEST(Rtcm3Frames, ScanStateAndCounters) {
  Parser p;
  // Bytes without a preamble never pile up.
  p.feed(std::string(5000, 'q'), 700);
  EXPECT_LE(p.st->bufferFill, 2);
  // A frame waiting for its tail asks for exactly its length.
  const std::string f = frame(plainMessage(4001, 100));
  p.feed(f.substr(0, 50));
  EXPECT_EQ(p.st->bytesNeeded, static_cast<int>(f.size()));
  EXPECT_EQ(p.st->bufferFill, 50);
  EXPECT_EQ(p.feed(f.substr(50)), std::vector<int>{4001});
  EXPECT_EQ(p.st->framesDelivered, 1u);

  // A damaged frame is rejected and counted, a good one behind it found.
  Parser q;
  EXPECT_EQ(q.feed(flipBit(f, 20, 0) + f), std::vector<int>{4001});
  EXPECT_GE(q.st->crcFailures, 1u);

  // The empty frame reads as message number 0 and yields no result.
  Parser e;
  EXPECT_TRUE(e.feed(frame("")).empty());
  EXPECT_EQ(e.st->framesDelivered, 1u);
  EXPECT_EQ(e.st->messageType, 0);
}

TEST(Rtcm3Frames, HostileStateIsNotTrusted) {
  // A caller (or a fuzzer) that corrupts the counters gets a reset buffer,
  // not an overread.
  Parser p;
  p.st->bufferFill = 100000;
  p.st->deliveredLength = 5000;
  EXPECT_EQ(p.feed(frame(plainMessage(4001, 3))), std::vector<int>{4001});
  p.st->bufferFill = -7;
  EXPECT_EQ(RTCM3GetMessage(p.st.get()), 0);
  EXPECT_EQ(RTCM3AddBytes(p.st.get(), nullptr, 10), 0);
  const unsigned char x = 1;
  EXPECT_EQ(RTCM3AddBytes(p.st.get(), &x, -1), 0);
}

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <vector>

#include "RTCM2.h"
#include "rtcm2encoder.h"

using namespace rtcm2;
using rtcm2test::Bits;
using rtcm2test::Encoder;

namespace {

std::string thrownText(const std::function<void()>& f) {
  try {
    f();
  } catch (const char* text) {
    return text;
  }
  return std::string();
}

// A packet decoded from a freshly encoded stream.
RTCM2packet packetOf(unsigned type, const Bits& body) {
  Encoder enc;
  enc.message(type, body);
  RTCM2packet p;
  std::string buf = enc.out;
  p.getPacket(buf);
  return p;
}

// What a packet holds, for comparing the packets of two streams.
struct Seen {
  unsigned header1, header2;
  std::vector<unsigned> words;
  bool operator==(const Seen& o) const { return header1 == o.header1 && header2 == o.header2 && words == o.words; }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "type " << ((s.header1 >> 16) & 0x3F) << " with " << s.words.size() << " words";
}

// Every packet of a stream handed to one reader in chunks, as the decoder
// does: after each chunk, packets until the reader needs more bytes. left
// receives what stays in the buffer at the end.
std::vector<Seen> packetsOf(const std::string& stream, size_t chunk, size_t* left = nullptr) {
  RTCM2packet p;
  std::string buf;
  std::vector<Seen> seen;
  for (size_t at = 0; at < stream.size(); at += chunk) {
    buf += stream.substr(at, chunk);
    for (;;) {
      const size_t before = buf.size();
      p.getPacket(buf);
      if (p.valid()) {
        Seen s{p.header1(), p.header2(), {}};
        for (unsigned i = 0; i < p.nDataWords(); ++i) s.words.push_back(p.dataWord(static_cast<int>(i)));
        seen.push_back(s);
      } else if (buf.size() == before) {
        break;
      }
    }
  }
  if (left) *left = buf.size();
  return seen;
}

std::vector<unsigned> typesOf(const std::vector<Seen>& packets) {
  std::vector<unsigned> types;
  for (const Seen& s : packets) types.push_back((s.header1 >> 16) & 0x3F);
  return types;
}

}  // namespace

TEST(Rtcm2Word, ParityOfEncodedWordsAndEveryFlippedBit) {
  const uint32_t data[] = {0x000000, 0xFFFFFF, 0x555555, 0xAAAAAA, 0x66ABCD, 0x123456, 0xFEDCBA, 0x800001};
  Encoder enc;
  for (uint32_t d : data) enc.word(d);
  for (uint32_t d : data) enc.word(d ^ 0x0F0F0F);

  bool sawInverted = false;
  const size_t nWords = enc.out.size() / 5;
  for (size_t w = 1; w < nWords; ++w) {
    ThirtyBitWord word;
    for (size_t i = 5 * (w - 1); i < 5 * (w + 1); ++i) word.append(static_cast<unsigned char>(enc.out[i]));
    const uint32_t expect = w <= 8 ? data[w - 1] : data[w - 9] ^ 0x0F0F0F;
    ASSERT_TRUE(word.validParity()) << "word " << w;
    EXPECT_EQ((word.value() >> 6) & 0xFFFFFF, expect) << "word " << w;
    if (word.all() & 0x40000000u) sawInverted = true;

    // Any single flipped bit of the word (or of D29*/D30*) breaks the parity.
    for (int bit = 0; bit < 32; ++bit) {
      ThirtyBitWord bad;
      for (size_t i = 5 * (w - 1); i < 5 * (w + 1); ++i) {
        unsigned char b = static_cast<unsigned char>(enc.out[i]);
        const size_t fromEnd = 5 * (w + 1) - 1 - i;  // byte index counted from the last
        // bit k of the register sits in byte fromEnd = k / 6 at position 5 - k % 6
        if (static_cast<int>(fromEnd) == bit / 6) b ^= static_cast<unsigned char>(1u << (5 - bit % 6));
        bad.append(b);
      }
      EXPECT_FALSE(bad.validParity()) << "word " << w << " bit " << bit;
      EXPECT_EQ(bad.value(), 0u);
    }
  }
  EXPECT_TRUE(sawInverted) << "the table should hold a word sent with inverted data bits";
}

TEST(Rtcm2Word, BytesNotTaggedAsDataCarryNothing) {
  ThirtyBitWord w;
  w.append(0x7F);
  const unsigned before = w.all();
  // Tags 00, 10 and 11 in the two top bits.
  for (unsigned char b : {0x00, 0x3F, 0x80, 0xBF, 0xC0, 0xD5, 0xFF}) {
    w.append(b);
    EXPECT_EQ(w.all(), before) << std::hex << unsigned(b);
  }
  w.get("ab");  // fewer than five bytes: nothing
  EXPECT_EQ(w.all(), before);
}

TEST(Rtcm2Packet, AssemblyFromTheStreamBuffer) {
  Encoder enc;
  enc.message(6, Bits());  // N = 0
  const std::string stream = enc.out;
  ASSERT_EQ(stream.size(), 15u);

  RTCM2packet p;
  std::string nine = stream.substr(0, 9);
  p.getPacket(nine);
  EXPECT_FALSE(p.valid());
  EXPECT_EQ(nine.size(), 9u);

  // Header present, second word missing: nothing more consumed.
  std::string fourteen = stream.substr(0, 14);
  p.getPacket(fourteen);
  EXPECT_FALSE(p.valid());
  EXPECT_EQ(fourteen, stream.substr(0, 14));

  std::string buf = stream;
  p.getPacket(buf);
  ASSERT_TRUE(p.valid());
  EXPECT_EQ(p.msgType(), 6u);
  EXPECT_EQ(p.nDataWords(), 0u);
  EXPECT_EQ(buf, stream.substr(10));  // the second header word stays in front
}

TEST(Rtcm2Packet, TwoPacketsGarbageAndWaiting) {
  Encoder enc;
  Bits body;
  body.u(0xABCDEF, 24).u(0x123456, 24).u(0x0F0F0F, 24);
  enc.message(3, body, 1234, 205, 5, 1);
  enc.message(22, rtcm2test::type22Body(1, 2, 3), 1235, 205, 6);
  // Garbage in front (data bytes, so they shift the grid) before the filler word.
  const std::string garbage = "zqwkxyAB\x7F\x7F\x41gh";
  std::string buf = garbage + enc.out;

  RTCM2packet p;
  p.getPacket(buf);
  ASSERT_TRUE(p.valid());
  EXPECT_EQ(p.ID(), 3u);
  EXPECT_EQ(p.stationID(), 205u);
  EXPECT_EQ(p.modZCount(), 1234u);
  EXPECT_EQ(p.seqNumber(), 5u);
  EXPECT_EQ(p.nDataWords(), 3u);
  EXPECT_EQ(p.getUnsignedBits(0, 24), 0xABCDEFu);
  EXPECT_EQ(p.getUnsignedBits(48, 24), 0x0F0F0Fu);
  EXPECT_EQ(p.dataWord(3), 0u);
  EXPECT_EQ(p.dataWord(-1), 0u);

  // The second packet needs no new bytes.
  p.getPacket(buf);
  ASSERT_TRUE(p.valid());
  EXPECT_EQ(p.ID(), 22u);
  EXPECT_EQ(p.modZCount(), 1235u);
  EXPECT_EQ(buf.size(), 5u);
  p.getPacket(buf);
  EXPECT_FALSE(p.valid());

  // A packet cut short waits, and completes when the rest arrives.
  Encoder cut;
  cut.message(3, body);
  std::string part = cut.out.substr(0, cut.out.size() - 3);
  p.getPacket(part);
  EXPECT_FALSE(p.valid());
  part += cut.out.substr(cut.out.size() - 3);
  p.getPacket(part);
  ASSERT_TRUE(p.valid());
  EXPECT_EQ(p.getUnsignedBits(24, 24), 0x123456u);

  // Without any header only the last 10 bytes stay.
  std::string noise(100, 'x');
  p.getPacket(noise);
  EXPECT_FALSE(p.valid());
  EXPECT_EQ(noise.size(), 10u);
}

TEST(Rtcm2Packet, BadParityDropsOneByteAndTheNextPacketIsFound) {
  Encoder enc;
  Bits body;
  body.u(0x111111, 24).u(0x222222, 24);
  enc.message(9, body);
  enc.message(16, body);
  std::string buf = enc.out;
  buf[5 + 10 + 2] ^= 0x01;  // a data bit of the first data word of the first packet
  const size_t size = buf.size();

  RTCM2packet p;
  p.getPacket(buf);
  EXPECT_FALSE(p.valid());
  EXPECT_EQ(buf.size(), size - 1);
  for (int i = 0; i < 10 && !p.valid(); ++i) p.getPacket(buf);
  ASSERT_TRUE(p.valid());
  EXPECT_EQ(p.ID(), 16u);
}

TEST(Rtcm2Packet, BitFieldsAndTheirLimits) {
  Bits body;
  body.u(0xFF, 8).u(1, 1).u(0, 15);        // word 0
  body.u(0x80000000u, 32).u(0x5A, 8);      // words 1 and 2 (a field over two words)
  body.u(0x3FFFFFFFu, 30).u(0x2AAAA, 18);  // words 2-4
  const RTCM2packet p = packetOf(59, body);
  ASSERT_TRUE(p.valid());
  ASSERT_EQ(p.nDataWords(), 5u);

  EXPECT_EQ(p.getUnsignedBits(0, 24), 0xFF8000u);
  EXPECT_EQ(p.getBits(0, 8), -1);
  EXPECT_EQ(p.getBits(8, 1), -1);
  EXPECT_EQ(p.getUnsignedBits(8, 1), 1u);
  EXPECT_EQ(p.getBits(9, 1), 0);
  EXPECT_EQ(p.getUnsignedBits(24, 32), 0x80000000u);
  EXPECT_EQ(p.getBits(24, 32), INT_MIN);
  EXPECT_EQ(p.getUnsignedBits(56, 8), 0x5Au);
  EXPECT_EQ(p.getUnsignedBits(64, 30), 0x3FFFFFFFu);  // spans words 2, 3 and 4
  EXPECT_EQ(p.getBits(64, 30), -1);
  EXPECT_EQ(p.getUnsignedBits(94, 18), 0x2AAAAu);
  // Width 0 reads nothing; width 32 is a full mask.
  EXPECT_EQ(p.getUnsignedBits(5, 0), 0u);
  EXPECT_EQ(p.getBits(5, 0), 0);
  EXPECT_EQ(p.getUnsignedBits(120, 0), 0u);
  EXPECT_EQ(p.getUnsignedBits(88, 32), 0xFEAAAA00u);  // six ones, 0x2AAAA, eight padding zeros

  EXPECT_EQ(thrownText([&] { p.getUnsignedBits(0, 33); }),
            "Error: can't handle >32 bits in RTCM2packet::getUnsignedBits");
  EXPECT_EQ(thrownText([&] { p.getBits(200, 33); }), "Error: can't handle >32 bits in RTCM2packet::getBits");
  EXPECT_EQ(thrownText([&] { p.getUnsignedBits(100, 21); }),
            "Error: Packet too short in RTCM2packet::getUnsignedBits");
  EXPECT_EQ(thrownText([&] { p.getBits(0xFFFFFFF0u, 32); }),
            "Error: Packet too short in RTCM2packet::getBits");

  Bits one;
  one.u(0xC0FFEE, 24);
  const RTCM2packet q = packetOf(59, one);
  EXPECT_EQ(q.getUnsignedBits(0, 24), 0xC0FFEEu);
  EXPECT_EQ(thrownText([&] { q.getUnsignedBits(1, 24); }),
            "Error: Packet too short in RTCM2packet::getUnsignedBits");
}

TEST(Rtcm2Packet, WordsAtAnyBitPosition) {
  Encoder enc;
  Bits three;
  three.u(0xABCDEF, 24).u(0x123456, 24).u(0x0F0F0F, 24);
  Bits longest;
  for (unsigned i = 0; i < 31; ++i) longest.u(0x5A5A5Au ^ (i * 0x010203u), 24);
  enc.message(3, three, 1234, 205, 5);
  enc.message(6, Bits(), 1235, 205, 6);
  enc.message(59, longest, 1236, 205, 7);
  enc.message(22, rtcm2test::type22Body(1, 2, 3), 1237, 205, 0);
  const std::string aligned = "zqwkxyAB" + enc.out;  // garbage in front
  const std::vector<Seen> expected = packetsOf(aligned, aligned.size());
  ASSERT_EQ(typesOf(expected), (std::vector<unsigned>{3, 6, 59, 22}));
  EXPECT_EQ(expected[2].words.size(), 31u);

  for (unsigned shift = 0; shift <= 5; ++shift) {
    const std::string stream = rtcm2test::shiftedStream(aligned, shift);
    for (size_t chunk : {stream.size(), size_t(1), size_t(7)}) {
      size_t left = 0;
      EXPECT_EQ(packetsOf(stream, chunk, &left), expected) << "shift " << shift << ", chunks of " << chunk;
      // Only the last word stays, and the byte that holds its first bits.
      EXPECT_LE(left, 6u) << "shift " << shift << ", chunks of " << chunk;
    }
    // As on a byte boundary, the packet's last word stays in front: the
    // first packet ends 8 + 5 + 2 * 5 + 3 * 5 bytes into the stream, its
    // last word begins 33 bytes (and the shift) into it.
    RTCM2packet p;
    std::string buf = stream;
    p.getPacket(buf);
    ASSERT_TRUE(p.valid()) << "shift " << shift;
    EXPECT_EQ(stream.size() - buf.size(), 33u) << "shift " << shift;
  }
}

TEST(Rtcm2Packet, ResynchronisesAfterAParityFailure) {
  Encoder enc;
  std::vector<size_t> begin;  // first bit of each packet's first header word
  Bits body;
  body.u(0x111111, 24).u(0x222222, 24).u(0x333333, 24);
  for (unsigned type : {3, 16, 59, 22}) {
    begin.push_back(6 * enc.out.size());
    enc.message(type, body);
  }
  const std::vector<unsigned> bits = rtcm2test::streamBits(enc.out);
  const struct {
    const char* what;
    std::function<void(std::vector<unsigned>&)> change;
    std::vector<unsigned> types;
  } cases[] = {
      {"unchanged", [](std::vector<unsigned>&) {}, {3, 16, 59, 22}},
      // From there on every word is two bits earlier.
      {"two bits lost in the second packet's first data word",
       [&](std::vector<unsigned>& b) { b.erase(b.begin() + long(begin[1] + 70), b.begin() + long(begin[1] + 72)); },
       {3, 59, 22}},
      // The last two bits before the third header are the same again.
      {"three stray bits between two packets",
       [&](std::vector<unsigned>& b) {
         const std::vector<unsigned> stray(b.begin() + long(begin[2] - 3), b.begin() + long(begin[2]));
         b.insert(b.begin() + long(begin[2]), stray.begin(), stray.end());
       },
       {3, 16, 59, 22}},
      {"a flipped bit in the third packet's second header word",
       [&](std::vector<unsigned>& b) { b[begin[2] + 40] ^= 1u; }, {3, 16, 22}},
      {"a flipped bit in the first packet's last data word",
       [&](std::vector<unsigned>& b) { b[begin[0] + 4 * 30 + 5] ^= 1u; }, {16, 59, 22}},
  };
  for (const auto& c : cases) {
    for (unsigned shift : {0u, 3u}) {
      std::vector<unsigned> changed = bits;
      c.change(changed);
      changed.insert(changed.begin(), shift, 0u);
      const std::string stream = rtcm2test::streamBytes(changed);
      for (size_t chunk : {stream.size(), size_t(1)}) {
        EXPECT_EQ(typesOf(packetsOf(stream, chunk)), c.types)
            << c.what << ", shift " << shift << ", chunks of " << chunk;
      }
    }
  }
}

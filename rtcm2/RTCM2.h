#ifndef VYR_RTCM2_H
#define VYR_RTCM2_H

#include <cstdint>
#include <string>
#include <vector>

// The lowest layer of RTCM 2 decoding: six-of-eight bytes become 30-bit words
// checked with the GPS parity algorithm, words become packets (two header
// words and their data words), and packets yield bit fields. Then the small
// decoders of the station and antenna messages (types 3, 22, 23 and 24).
namespace rtcm2 {

// A six-of-eight data byte carries the tag 01 in its two top bits
// (0x40 ... 0x7F); any other byte holds no bits of the word stream.
inline bool isDataByte(unsigned char byte) { return (byte & 0xC0) == 0x40; }

// A 32-bit shift register: bits 29-0 hold the current word as received
// (D1 ... D30), bits 31 and 30 the last two parity bits (D29*, D30*) of the
// word before it, which the parity of the current word depends on.
class ThirtyBitWord {
 public:
  ThirtyBitWord();

  void clear();
  // Shifts in the six data bits of a byte; a byte that is not a data byte
  // (isDataByte) leaves the register as it is.
  void append(unsigned char byte);
  bool validParity() const;
  // The decoded word (data bits restored when D30* was set), or 0 when the
  // parity fails.
  unsigned int value() const;
  // The register holds a parity-correct first header word (preamble 0x66).
  bool isHeader() const;
  unsigned int all() const { return bitBuffer; }

  // Appends the first five bytes of `bytes`, or nothing when it holds fewer.
  void get(const std::string& bytes);
  // Searches the buffer for a header word and drops what lies before the
  // word that precedes it; without a header the last 10 bytes are kept.
  // Words need not begin on a byte boundary: every bit position is tried,
  // beginning at the word boundary that follows the last packet read, so a
  // stream keeps its word alignment once it has been found. The buffer's
  // bytes are all taken as data bytes (six bits each).
  void getHeader(std::string& buffer);
  // The same over buffer[pos...]: pos advances over what would be dropped.
  void getHeader(const std::string& buffer, size_t& pos);

 protected:
  // Loads the register with the word that begins `bit` bits into
  // buffer[pos...] and the two bits before it; bit >= 2, and the buffer
  // holds the whole word.
  void loadAt(const std::string& buffer, size_t pos, size_t bit);

  uint32_t bitBuffer;
  // Where the next header search begins, in bits from the front of the
  // buffer: 30 plus the alignment of the word kept in front (30 on a stream
  // aligned on bytes). After a found header it is the header's own position.
  unsigned nextHeaderBit;
};

// One message: the two header words and the data words, reused for every
// packet of a stream.
class RTCM2packet : public ThirtyBitWord {
 public:
  RTCM2packet();

  // Takes the next packet from the front of the stream buffer, consuming
  // what it has dealt with; afterwards valid() tells whether one was found.
  // The reader remembers the bit alignment of the buffer's front, so one
  // reader serves one stream buffer (clear() forgets it). A packet whose
  // second header word or data word fails the parity is given up: one byte
  // goes from the front and the search goes on at the next bit.
  void getPacket(std::string& buffer);
  // The same from buffer[pos...], advancing pos over what it has dealt with:
  // a reader of many packets erases the consumed front once, not per packet.
  void getPacket(const std::string& buffer, size_t& pos);

  bool valid() const { return headerWord1 != 0; }
  unsigned int header1() const { return headerWord1; }
  unsigned int header2() const { return headerWord2; }

  unsigned int msgType() const { return (headerWord1 >> 16) & 0x3F; }
  unsigned int ID() const { return msgType(); }
  unsigned int stationID() const { return (headerWord1 >> 6) & 0x3FF; }
  unsigned int modZCount() const { return (headerWord2 >> 17) & 0x1FFF; }
  unsigned int seqNumber() const { return (headerWord2 >> 14) & 0x7; }
  unsigned int nDataWords() const { return (headerWord2 >> 9) & 0x1F; }

  unsigned int dataWord(int i) const {
    return (i >= 0 && static_cast<size_t>(i) < dataWords.size()) ? dataWords[i] : 0;
  }

  // Bit fields over the 24 data bits of each data word, bit 0 being D1 of
  // data word 0; the lower-numbered bit is the most significant. A field
  // wider than 32 bits or beyond the data words throws a text
  // (const char*), which the retrieval thread logs.
  unsigned int getUnsignedBits(unsigned int start, unsigned int n) const;
  int getBits(unsigned int start, unsigned int n) const;

  void clear();

 private:
  void clearPacket();
  // Gives up the header found `header` bits into buffer[pos...].
  void dropHeader(size_t& pos, unsigned header);
  unsigned int extractBits(unsigned int start, unsigned int n) const;

  uint32_t headerWord1;
  uint32_t headerWord2;
  std::vector<uint32_t> dataWords;
};

// Type 3: reference station ECEF position.
class RTCM2_03 {
 public:
  RTCM2_03() : isValid(false), x(0.0), y(0.0), z(0.0) {}
  void extract(const RTCM2packet& P);

  bool isValid;
  double x, y, z;  // metres
};

// Type 22: L1 phase-centre offsets of the reference antenna.
class RTCM2_22 {
 public:
  RTCM2_22();
  void extract(const RTCM2packet& P);

  bool isValid;
  double offsetL1[3];  // dX, dY, dZ, metres
  double offsetL2[3];  // always 0: not decoded
};

// Type 23: antenna type definition.
class RTCM2_23 {
 public:
  RTCM2_23() : isValid(false) {}
  void extract(const RTCM2packet& P);

  bool isValid;
  std::string antennaDescriptor;
  std::string antennaSerial;
};

// Type 24: antenna reference point.
class RTCM2_24 {
 public:
  RTCM2_24() : isValid(false), isGPS(false), isGLONASS(false), x(0.0), y(0.0), z(0.0), antennaHeight(0.0) {}
  void extract(const RTCM2packet& P);

  bool isValid;
  bool isGPS;
  bool isGLONASS;
  double x, y, z;  // metres
  double antennaHeight;
};

}  // namespace rtcm2

#endif

// Writes the starting corpus of every fuzz target: pieces of the real
// recordings (when the data folder is given and present), each behind a
// header that picks a "now" near the recording's date and a chunking, and
// small synthetic streams of the message kinds that no recording holds.
//
//   fuzz_seeds OUTDIR [DATADIR]
//
// OUTDIR/<target>/ receives the files; nothing here is committed.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clock_orbit_rtcm.h"
#include "rtcm2encoder.h"
#include "rtcm3encoder.h"
#include "rtigs_encoder.h"

namespace {

// main sets this before the first put, which builds each target's folder below it.
QString outDir;
// Counts files opened for writing, not distinct ones: equal bytes put twice for one target rewrite
// one file and count twice.
int written = 0;

// The file name is the SHA-1 of the content, so a second run with the same streams overwrites its
// own files instead of growing the corpus. The target string doubles as the folder name. A file
// that cannot be opened is left out of the count.
void put(const char* target, const std::string& bytes) {
  const QString dir = outDir + QLatin1Char('/') + QLatin1String(target);
  QDir().mkpath(dir);
  const QByteArray b = QByteArray::fromStdString(bytes);
  const QString name = QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha1).toHex());
  QFile f(dir + QLatin1Char('/') + name);
  if (f.open(QIODevice::WriteOnly)) {
    f.write(b);
    ++written;
  }
}

// Options byte (now index and target bits) and chunk sizes, see fuzzsupport.h.
std::string header(unsigned options, const std::vector<unsigned char>& sizes) {
  std::string h;
  // Only the low eight bits survive the cast, so an option must fit in one byte.
  h.push_back(static_cast<char>(options));
  // Chunks reads this byte as c % 8 + 1, hence the count less one: three sizes are stored as 2 and
  // read back as 3. The list must hold one to eight sizes, or the reader takes stream bytes for
  // sizes or sizes for stream.
  h.push_back(static_cast<char>(sizes.size() - 1));
  for (unsigned char s : sizes) h.push_back(static_cast<char>(s));
  return h;
}

// Chunkings: whole 4 KiB reads, mid-sized reads, and reads that split
// frames anywhere.
const std::vector<std::vector<unsigned char>> chunkings = {
    {0xFF}, {0x8F, 0x11}, {0x00, 0x06, 0x85, 0x2A, 0x01}};

// Writes one file per chunking. By the rule in Chunks::next, 0xFF gives (255 - 127) * 32 = 4096
// bytes; 0x8F and 0x11 alternate between 512 and 18; the last list cycles through 1, 7, 192, 43
// and 2.
void putStream(const char* target, unsigned options, const std::string& stream) {
  for (const auto& sizes : chunkings) put(target, header(options, sizes) + stream);
}

// A file that cannot be read gives an empty string, which the callers take as nothing to write:
// putRecording's loop does not start, and the RINEX loop finds no end of header.
std::string readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::string();
  return f.readAll().toStdString();
}

// A recording in pieces of about 3 KB, the headers taking turns.
void putRecording(const std::vector<const char*>& targets, const QString& path, unsigned options) {
  const std::string data = readFile(path);
  // Pieces are cut by size alone, so a frame may be split between two files. 7000 bytes give
  // pieces of 3000, 3000 and 1000.
  const size_t piece = 3000;
  size_t k = 0;
  for (size_t at = 0; at < data.size(); at += piece, ++k) {
    const std::string part = data.substr(at, piece);
    // k belongs to the piece, not the target, so all targets in the list get identical bytes; the
    // fourth piece is back at the first chunking.
    for (const char* t : targets) put(t, header(options, chunkings[k % chunkings.size()]) + part);
  }
}

// ------------------------------------------------------------------ RTCM 3

std::string rtcm3Synthetic() {
  using namespace rtcm3test;
  // The loops give GPS satellites 3, 10 and 17 and GLONASS satellites 4 and 13. The differences
  // take both signs (phaseDiff runs -50, 50, 150), so sign extension of the packed fields is
  // exercised too.
  std::vector<SatBlock> gps(3), glo(2);
  for (int i = 0; i < 3; ++i) {
    gps[i].id = 3 + 7 * i;
    gps[i].pr = 1000000u + 12345u * i;
    gps[i].phaseDiff = 100 * i - 50;
    gps[i].lock1 = 20 + i;
    gps[i].amb = 70 + i;
    gps[i].cnr1 = 160 + i;
    gps[i].l2Diff = 30 - i;
    gps[i].l2PhaseDiff = -20 * i;
    gps[i].lock2 = 10;
    gps[i].cnr2 = 140;
  }
  for (int i = 0; i < 2; ++i) {
    glo[i].id = 4 + 9 * i;
    glo[i].channel = 5 + i;
    glo[i].pr = 2000000u + 777u * i;
    glo[i].phaseDiff = 40;
    glo[i].amb = 30;
    glo[i].cnr1 = 150;
  }
  std::string s;
  // Milliseconds of the GPS week and of the GLONASS day: 429600 s is four days and 23:20, 75600 s
  // is 21:00. correctionSynthetic uses the same two epochs in seconds.
  const uint32_t tow = 429600000u, tod = 75600000u;
  // Coordinates are in units of 0.1 mm, so -38692975138 is -3869297.5138 m; such values do not fit
  // in 32 bits.
  s += stationMessage(1005, 7, -38692975138LL, 34365713345LL, 37173693757LL);
  s += stationMessage(1006, 7, 11141045999LL, -48507297108LL, 39755214643LL, 1234);
  s += antennaMessage(1007, 7, "EXA701945E_M    NONE", 1);
  s += antennaMessage(1008, 7, "EXA41249.00     NONE", 0, "12345");
  s += antennaMessage(1033, 7, "EXAAR25.R3      EXAR", 0, "S1", "EXAMPLE R25", "4.00", "R99");
  for (int type : {1001, 1002, 1003}) s += gpsObservation(type, tow, true, gps);
  for (int type : {1009, 1010, 1011}) s += glonassObservation(type, tod, true, glo);
  s += gpsObservation(1004, tow, true, gps);
  // The only observation message given false here; it closes the run of observations that the
  // calls above leave open with true.
  s += glonassObservation(1012, tod, false, glo);
  GpsEphFields g;
  g.id = 12;
  g.week = 542;
  g.iode = 77;
  g.iodc = 77;
  // The ephemeris fields are raw message integers. Times count in 16 s steps, so 15750 is 252000
  // s, the toe that rtigsSynthetic uses; sqrtA scaled by 2^-19 is about 5153.99 and ecc scaled by
  // 2^-33 about 0.0123.
  g.toc = 15750;
  g.toe = 15750;
  g.sqrtA = 2702176256u;
  g.ecc = 106000000u;
  s += gpsEphemeris(g);
  GlonassEphFields r;
  r.slot = 9;
  r.tb = 40;
  r.posX = 30000000;
  r.velY = 2000000;
  s += glonassEphemeris(r);
  // Message numbers for which the parser target's use() has no branch of its own; 4095 is the
  // largest that the 12-bit number field can hold.
  s += frame(plainMessage(1013, 10));
  s += frame(plainMessage(1029, 20));
  s += frame(plainMessage(4095, 3));
  s += frame(std::string());  // an empty frame
  return s;
}

// Correction frames of every message number, two epochs apart.
std::string correctionSynthetic() {
  // Each Make call below writes from the start of this buffer, so its bytes must be appended to
  // the stream before the next call.
  std::vector<char> buf(8 * CLOCKORBIT_MAXFRAME);
  std::string s;
  correctionset co;
  // Neither set has its fields filled completely below; zeroing first keeps the output, and so the
  // hashed file names, the same from run to run.
  std::memset(&co, 0, sizeof(co));
  co.gpsEpoch = 429600;
  co.glonassEpoch = 75600;
  co.gpsCount = 3;
  co.glonassCount = 2;
  co.orbitSupplied = co.clockSupplied = 1;  // else no clock or orbit message is written
  // GPS entries start at index 0 and GLONASS entries at CLOCKORBIT_GLONASSBASE; the loop bounds
  // must agree with gpsCount and glonassCount. The clocks run 1.5, 0.5, -0.5 to cover both signs.
  for (int k = 0; k < 3; ++k) {
    satcorrection& c = co.sats[k];
    c.satId = 2 + 5 * k;
    c.iod = 40 + k;
    c.radial = 0.123 * (k + 1);
    c.alongTrack = -0.456;
    c.crossTrack = 0.789;
    c.radialRate = 0.001;
    c.clock = 1.5 - k;
    c.clockRate = -0.002;
  }
  for (int k = 0; k < 2; ++k) {
    satcorrection& c = co.sats[CLOCKORBIT_GLONASSBASE + k];
    c.satId = 3 + 10 * k;
    c.iod = 11;
    c.radial = -0.3;
    c.clock = 0.25;
  }
  for (int type : {COTYPE_GPSORBIT, COTYPE_GPSCLOCK, COTYPE_GLONASSORBIT, COTYPE_GLONASSCLOCK,
                   COTYPE_GPSCOMBINED, COTYPE_GLONASSCOMBINED, COTYPE_AUTO}) {
    const size_t n = MakeClockOrbit(&co, type, type != COTYPE_AUTO, buf.data(), buf.size());
    // Appended by length, since the binary frames may contain zero bytes.
    s.append(buf.data(), n);
  }
  codebiasset bias;
  std::memset(&bias, 0, sizeof(bias));
  bias.gpsEpoch = 429600;
  bias.glonassEpoch = 429600;
  bias.gpsCount = 2;
  bias.glonassCount = 1;
  for (int k = 0; k < 2; ++k) {
    bias.sats[k].satId = 5 + k;
    bias.sats[k].biasCount = 2;
    bias.sats[k].biases[0] = {0, 1.25f};
    bias.sats[k].biases[1] = {2, -0.5f};
  }
  bias.sats[CLOCKORBIT_GLONASSBASE].satId = 7;
  bias.sats[CLOCKORBIT_GLONASSBASE].biasCount = 1;
  bias.sats[CLOCKORBIT_GLONASSBASE].biases[0] = {1, 0.75f};
  const size_t n = MakeBias(&bias, COTYPE_AUTO, 0, buf.data(), buf.size());
  s.append(buf.data(), n);
  // Only the epochs move, to 429605 and 75605; the corrections themselves stay as they were.
  co.gpsEpoch += 5;
  co.glonassEpoch += 5;
  s.append(buf.data(), MakeClockOrbit(&co, COTYPE_AUTO, 0, buf.data(), buf.size()));
  return s;
}

// ------------------------------------------------------------------ RTCM 2

std::string rtcm2Synthetic() {
  using namespace rtcm2test;
  // One encoder collects the whole stream, because the parity of an RTCM 2 word includes the last
  // two bits of the word before it; messages encoded separately could not simply be joined.
  Encoder enc;
  // The station of the RTCM 3 messages in centimetres: -386929751 here against -38692975138 in
  // units of 0.1 mm there and in message 24 below.
  enc.message(3, type3Body(-386929751, 343657133, 371736938), 100, 205);
  enc.message(22, type22Body(25, -50, 100), 100, 205);
  enc.message(23, type23Body("EXA29659.00     NONE", true, "0220"), 101, 205);
  enc.message(24, type24Body(-38692975138LL, 34365713345LL, 37173693757LL, false, true, 1500), 101, 205);
  // Z-counts run in steps of 0.6 s within the hour, so 1000 is 600 s, ten minutes past. That
  // matches the 02:10 of now index 4, under which main stores this stream.
  const unsigned zc = 1000, us = 4321;
  // The satellites and issues of data of the stored ephemerides (PRN 1, 3).
  enc.message(
      20,
      corrBody(20, false, us, {phaseCorr(1, true, 140, 3, 256 * 5 + 128), phaseCorr(3, false, 83, 4, -512)}),
      zc);
  // All four correction messages share zc and us, so phase and range corrections belong to one
  // instant.
  enc.message(
      21,
      corrBody(21, false, us,
               {rangeCorr(1, true, 140, false, false, 125, 3), rangeCorr(3, false, 83, true, true, -40, 0)}),
      zc);
  // Phase corrections count in 1/256 cycle: -256 * 3 is -3 cycles, and 256 * 5 + 128 above is 5.5.
  enc.message(20,
              corrBody(20, true, us, {phaseCorr(1, true, 140, 6, -256 * 3), phaseCorr(3, false, 83, 1, 256)}),
              zc);
  enc.message(
      21,
      corrBody(21, true, us,
               {rangeCorr(1, true, 140, true, false, -75, 0), rangeCorr(3, false, 83, true, false, 0, 0)}),
      zc);
  std::vector<ObsSat> sats = {{false, 1, false, 2, 123456789, true},
                              {false, 3, true, 0, -98765, true},
                              {true, 7, false, 1, 5555555, false}};
  // The same three satellites as in the phase list, with ranges in steps of 0.02 m: 1100000000 is
  // 22000 km.
  std::vector<ObsSat> ranges = {{false, 1, false, 0, 1100000000, true},
                                {false, 3, true, 0, 1050000000, true},
                                {true, 7, false, 0, 1000000000, false}};
  enc.message(18, obsBody(18, false, us, sats), zc + 1);
  enc.message(18, obsBody(18, true, us, sats), zc + 1);
  enc.message(19, obsBody(19, false, us, ranges), zc + 1);
  enc.message(19, obsBody(19, true, us, ranges), zc + 1);
  return enc.out;
}

// ------------------------------------------------------------------ RTIGS

std::string rtigsSynthetic() {
  using namespace rtigsenc;
  const uint32_t t0 = 1419000000u;  // 2024-12-24
  std::vector<SocBlock> blocks(3);
  for (int i = 0; i < 3; ++i) {
    blocks[i].prn = 4 + 9 * i;
    blocks[i].counter = 10 * i;
    // Millimetres: about 21234.6 km, which needs more than 32 bits and therefore the ULL
    // arithmetic.
    blocks[i].caRangeMm = 21234567891ULL + 1000000ULL * i;
    blocks[i].caSnr = 45;
    blocks[i].p2CodeMm = 1916;
    blocks[i].p2PhaseUnits = 123456;
    blocks[i].p2Snr = 38;
    blocks[i].p1CodeMm = 551;
    blocks[i].p1PhaseUnits = 654321;
    blocks[i].p1Snr = 40;
  }
  // Together with the untouched first block, this puts three differently shaped blocks into one
  // record.
  blocks[1].p2Extension = true;
  blocks[2].caPresent = false;
  gpsephemeris e{};
  e.prn = 12;
  e.week = 2345;
  e.flagBits = GPSEPHF_L2PCODEDATA | GPSEPHF_L2CACODE;
  e.iode = 77;
  // The low eight bits of the IODC must equal the IODE for a consistent GPS ephemeris: 589 % 256
  // is 77. The added 512 sets the top bit of the ten-bit field.
  e.iodc = 77 + 512;
  e.uraIndex = 2;
  e.toc = 252000;
  e.toe = 252000;
  e.af0 = -1.2345678e-4;
  e.crs = -45.21875;
  e.deltaN = 4.6e-9;
  e.m0 = 1.2345678;
  e.ecc = 0.0123456;
  e.sqrtA = 5153.612345;
  e.omega0 = -2.1234567;
  e.i0 = 0.9712345;
  e.argPerigee = -1.7654321;
  e.omegaDot = -8.1e-9;
  std::string s = obsRecord(t0, blocks) + ephRecord(t0 + 5, 12, rawOf(e, 0));
  // Keeps only the plain first block, so the second observation record differs in size from the
  // first. Its time, t0 + 1, lies before that of the ephemeris record preceding it.
  blocks.resize(1);
  s += obsRecord(t0 + 1, blocks) + ephRecord(t0 + 9, 31, rawOf(e, 5));
  return s;
}

// ------------------------------------------------------------------ text

void putTexts() {
  const char* answers[] = {
      "ICY 200 OK\r\n",
      "HTTP/1.0 200 OK\r\nVia: proxy\r\nContent-Type: text/plain\r\n\r\nICY 200 OK\r\n",
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"/MOUNT\"\r\n\r\n",
      "SOURCETABLE 200 OK\r\nServer: x\r\n\r\nENDSOURCETABLE\r\n",
      "HTTP/1.1 200 OK\r\n\r\n",
  };
  // These go out without the options and chunk-size header, unlike the stream targets.
  for (const char* a : answers) put("fuzz_ntrip_answer", a);

  const std::string table =
      "SOURCETABLE 200 OK\r\nServer: caster\r\nContent-Type: text/plain\r\n\r\n"
      "CAS;caster.example.org;2101;EX;EXA;0;DEU;50.09;8.66;http://caster.example.org\r\n"
      "NET;EXA;EXA;B;N;http://register.example.org;http://skeletons.example.org;none;none\r\n"
      "STR;MOUN0;Town;RTCM 3;1004(1),1005(5);2;GPS+GLO;EXA;DEU;50.12;8.69;0;0;NTRIP VYR;none;B;N;3600;\r\n"
      "STR;ABCD1;City;RTCM 2.3;1(1),3(10);2;GPS;EXA;DEU;48.1;11.6;1;0;Receiver;none;B;Y;4800;\r\n"
      "ENDSOURCETABLE\r\n";
  // Byte 0 is 0x06: look up field 6 with bit 7 clear, so the mountpoint is the text up to the zero
  // byte. That zero is built as a one-character string because a "\0" literal would append
  // nothing.
  put("fuzz_sourcetable", std::string("\x06") + "MOUN0" + std::string(1, '\0') + table);
  // 0x87 asks for field 7 with bit 7 set: no mountpoint text follows, and the target takes MOUN0
  // from the first STR line.
  put("fuzz_sourcetable", std::string("\x87") + table);
  // The option byte stands in its own literal, since the hex escape in "\x07ABCD1" would swallow
  // the letters and digit after it.
  put("fuzz_sourcetable",
      std::string("\x07") + "ABCD1" + std::string(1, '\0') + "HTTP/1.0 200 OK\r\nVia: proxy\r\n\r\n" + table);

  // The lines vary one thing at a time: with and without credentials, percent-encoded ones (p%40w
  // stands for p@w), an extra word at the end, and a missing last word.
  put("fuzz_mountpoint", std::string(1, '\0') +
                             "//user:pass@caster.example.org:2101/MOUN0 RTCM_3 50.12 8.69 no\n"
                             "//caster.example.org:2101/MOUN0 RTCM_3 50.12 8.69 no\n"
                             "//other.example.org:80/MOUN0 RTCM_2 48.10 11.60 yes\n"
                             "//u%20x:p%40w@host:2102/MOUN1 RTIGS 0 0 no extra\n"
                             "//host/A RTCM_3 1 2\n");
  // RINEX headers are column-bound: the label starts in column 61, so the padding in these
  // literals must be kept exactly.
  const std::string skeleton =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"
      "     2.11           OBSERVATION DATA    M (MIXED)           RINEX VERSION / TYPE\n"
      "ABCD                                                        MARKER NAME\n"
      "10001M001                                                   MARKER NUMBER\n"
      "OBSERVER            AGENCY                                  OBSERVER / AGENCY\n"
      "  4140553.4820   614053.3510  4803051.2080                  APPROX POSITION XYZ\n"
      "        0.0000        0.0000        0.0000                  ANTENNA: DELTA H/E/N\n"
      "     2    C1    P2                                          # / TYPES OF OBSERV\n"
      "  2009    12    18    23     7    0.0000000     GPS         TIME OF FIRST OBS\n"
      "                                                            END OF HEADER\n";
  put("fuzz_rinex_skeleton", std::string(1, '\0') + skeleton);
  put("fuzz_rinex_skeleton", std::string("\x01") + skeleton);

  // The mountpoint is three Latin-1 bytes that are not valid UTF-8, listed under two different
  // formats.
  put("fuzz_mountpoint",
      std::string("\x01") + "//h:1/\xC4\xD6\xDC RTCM_3 1 2 no\n//h:1/\xC4\xD6\xDC ZERO 1 2 no\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: fuzz_seeds OUTDIR [DATADIR]\n", stderr);
    return 2;
  }
  outDir = QString::fromLocal8Bit(argv[1]);
  const QString data = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

  const std::vector<const char*> rtcm3 = {"fuzz_rtcm3_parser", "fuzz_rtcm3_decoder"};
  const std::vector<const char*> rtcm2 = {"fuzz_rtcm2_packet", "fuzz_rtcm2_decoder"};
  const std::string obs3 = rtcm3Synthetic();
  const std::string corr = correctionSynthetic();
  for (const char* t : rtcm3) {
    putStream(t, 0, obs3);
    putStream(t, 0, corr + obs3);
  }
  putStream("fuzz_rtcm3_corrections", 0, corr);
  // The cut at 400 bytes ignores frame borders, so the second run of corrections may follow an
  // unfinished frame.
  putStream("fuzz_rtcm3_corrections", 0, corr + obs3.substr(0, 400) + corr);
  putStream("fuzz_rtcm3_decoder", 0, corr);
  // Now index 4 is the date of the ephemerides stored with option bits 3, 4.
  for (const char* t : rtcm2) putStream(t, 4 | 0x08 | 0x10, rtcm2Synthetic());
  // Index 5 is the nowChoice entry for synthetic RTIGS records.
  putStream("fuzz_rtigs_decoder", 5, rtigsSynthetic());
  putTexts();

  // The recordings are optional: without a data folder the corpus consists of the synthetic seeds
  // above.
  if (!data.isEmpty() && QFileInfo(data).isDir()) {
    // now is the index into nowChoice's table and also the whole options byte, so recordings run
    // without the bits 3 and 4 that the synthetic RTCM 2 stream sets.
    const struct {
      const char* file;
      unsigned now;
    } recordings[] = {
        {"rtcm3/rtklib_testglo.rtcm3", 0},
        {"rtcm3/gpsd_rtcm3-2_GRAS0.rtcm3", 1},
        {"rtcm3/javad_C_1001_1003_1009_1011_1005.rtcm3", 2},
        {"rtcm3/gpsd_rtcm3_std_1029_1005.rtcm3", 3},
        {"rtcm3/pyrtcm_MIXED_BADCRC.bin", 3},
        {"rtcm2/rtklib_testglo.rtcm2", 0},
        {"rtcm2/gpsd_rtcm2_bend_ORGN.rtcm2", 3},
    };
    for (const char* file : {"rinex/georinex_demo.10o", "rinex/georinex_demo3.10o"}) {
      const std::string text = readFile(data + QLatin1Char('/') + QLatin1String(file));
      const size_t end = text.find("END OF HEADER");
      if (end == std::string::npos) continue;
      // Keeps the text through the line end after END OF HEADER, dropping the observations, and
      // puts an HTTP answer in front. The variable hides the function header() for the rest of the
      // loop body.
      const std::string header = "HTTP/1.0 200 OK\r\n\r\n" + text.substr(0, text.find('\n', end) + 1);
      put("fuzz_rinex_skeleton", std::string(1, '\0') + header);
      put("fuzz_rinex_skeleton", std::string("\x01") + header);
    }
    for (const auto& r : recordings) {
      const QString path = data + QLatin1Char('/') + QLatin1String(r.file);
      if (!QFileInfo::exists(path)) continue;
      // The folder prefix alone selects the targets, so a new RTCM 2 recording must be listed
      // under rtcm2/.
      const bool two = QByteArray(r.file).startsWith("rtcm2/");
      putRecording(two ? rtcm2 : rtcm3, path, r.now);
      if (!two) putRecording({"fuzz_rtcm3_corrections"}, path, r.now);
    }
  }
  std::printf("%d seed files in %s\n", written, argv[1]);
  return 0;
}

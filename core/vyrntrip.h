#ifndef VYR_NTRIP_H
#define VYR_NTRIP_H

// The NTRIP version 1 client side: the request text and the GGA sentence,
// the bounded connection that sends the request (`request`, the one place a
// socket is opened towards a broadcaster), the judgement of a broadcaster's
// answer and the reading of a source-table. Answers are read over a line
// source, so that a test or a fuzzer can drive them with plain bytes.

#include <QByteArray>
#include <QStringList>
#include <QTime>
#include <QUrl>
#include <atomic>

class QElapsedTimer;
class QTcpSocket;

namespace vyrNtrip {

// Longest line kept from a broadcaster; a longer "line" is cut there, so an
// endless header line cannot grow memory without bound.
constexpr int maxLineLength = 64 * 1024;
// Most of a source-table read; the largest real ones are a few MB.
constexpr qint64 maxSourceTableBytes = 32 * 1024 * 1024;

// The leading decimal number of a text (C notation, "." as decimal point);
// 0 when the text starts with none.
double leadingNumber(const QByteArray& text);

// "$GPGGA,...*cs\r\n" for a position given as decimal degrees texts.
QByteArray ggaSentence(const QByteArray& latitude, const QByteArray& longitude, const QTime& utc);

// The whole request: request line, User-Agent, Host, optional Basic
// authorization, the blank line and, when due, the GGA sentence. A proxy
// gets the absolute URI; a broadcaster itself the origin form ("/MOUNT"),
// which is all HTTP/1.0 allows towards a server.
QByteArray requestText(const QUrl& url, const QByteArray& latitude, const QByteArray& longitude,
                       const QByteArray& nmea, const QTime& utc, bool viaProxy);

// Opens a connection to a broadcaster (or the proxy of the settings) and
// sends the NTRIP request; null on failure. msg receives notes and the
// request as sent: it carries credentials and must never be logged. The
// connect and the write wait up to timeOut each, in short slices that end
// early once *stop is set (then the result is null, with "Stopped\n").
QTcpSocket* request(const QUrl& mountPoint, const QByteArray& latitude, const QByteArray& longitude,
                    const QByteArray& nmea, int timeOut, QString& msg, const std::atomic<bool>* stop = nullptr);

// Source of answer lines. nextLine returns false when no complete line came
// within the source's wait (the caller then stops reading).
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual bool nextLine(QByteArray& line) = 0;
};

// Lines from a byte buffer (tests, fuzzers). A trailing part without line end
// is no line.
class BufferLines : public LineSource {
 public:
  explicit BufferLines(const QByteArray& bytes) : data(bytes) {}
  bool nextLine(QByteArray& line) override;

 private:
  QByteArray data;
  int pos = 0;
};

// Lines from a connected socket, each waited for at most timeoutMs (in short
// slices, so that a stop request is seen soon).
class SocketLines : public LineSource {
 public:
  SocketLines(QTcpSocket* socket, int timeoutMs, const std::atomic<bool>* stop = nullptr)
      : socket(socket), timeoutMs(timeoutMs), stop(stop) {}
  bool nextLine(QByteArray& line) override;

 private:
  QTcpSocket* socket;
  int timeoutMs;
  const std::atomic<bool>* stop;
};

// Lines from a connected socket under an overall deadline and a stop flag:
// every line is waited for at most 10 s, and never beyond deadlineMs on
// `clock` (0: no deadline). Notes whether reading ended because of either
// (`cut`) and how many bytes came. With takeTail, what is left without a
// line end when no more comes counts as a last line.
class DeadlineLines : public LineSource {
 public:
  DeadlineLines(QTcpSocket* socket, const QElapsedTimer& clock, int deadlineMs, const std::atomic<bool>* stop,
                bool takeTail = false)
      : socket(socket), clock(clock), deadlineMs(deadlineMs), stop(stop), takeTail(takeTail) {}
  bool nextLine(QByteArray& line) override;

  bool cut = false;
  qint64 bytes = 0;

 private:
  QTcpSocket* socket;
  const QElapsedTimer& clock;
  int deadlineMs;
  const std::atomic<bool>* stop;
  bool takeTail;
};

enum class Answer { Ready, Unauthorized, Wrong, Timeout };

// Judges a stream answer: "ICY 200 OK" (also behind a proxy's status and
// header lines), "Unauthorized", anything else. responseLine receives the
// line judged, line end included.
Answer judgeAnswer(LineSource& lines, QByteArray& responseLine);

// Reads a source-table answer as stored by the source-table cache.
QStringList readSourceTable(LineSource& lines);

// Lookups in source-table lines: field `field` of the NET record of the
// network of the stream `mountpoint` (STR field 1), or empty.
QString networkField(const QStringList& table, const QString& mountpoint, int field);

// Replaces control characters of outside text before it is logged and cuts
// it to maxLength bytes.
QByteArray printable(const QByteArray& text, int maxLength = 256);

// One line of a peer's answer for the log: its own line end dropped, every
// other control character replaced (a CR or an LF among them), so that the
// peer's text can neither return a terminal to the start of a line nor
// begin a line of the log; cut to maxLength bytes.
QByteArray printableLine(const QByteArray& line, int maxLength = 256);

}  // namespace vyrNtrip

#endif

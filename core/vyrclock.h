#ifndef VYR_CLOCK_H
#define VYR_CLOCK_H

#include <QDateTime>

// The program's clock: the system clock read as UTC, or a fixed instant
// taken as GPS time (offline mode: the command line's date and time; tests:
// whatever they set). Any thread may read it; the fixed instant is set in
// the main thread before retrieval starts (a test may move it between
// steps).
class vyrClock {
 public:
  static void setFixed(const QDateTime& gpsTime);
  static void clearFixed();
  static bool isFixed();
  // The fixed instant; invalid when the clock runs.
  static QDateTime fixed();

  // Fixes the clock for a scope (tests) and lets it run again afterwards.
  class Fixed {
   public:
    explicit Fixed(const QDateTime& gpsTime) { setFixed(gpsTime); }
    ~Fixed() { clearFixed(); }
    Fixed(const Fixed&) = delete;
    Fixed& operator=(const Fixed&) = delete;
    void set(const QDateTime& gpsTime) { setFixed(gpsTime); }
  };
};

#endif

#ifndef VYR_FORMAT_H
#define VYR_FORMAT_H

#include <QByteArray>

// Number formatting for the text outputs (RINEX, the ASCII file), without
// a string object per number. The digits are those the outputs have always
// had: correctly rounded, a value exactly halfway rounded away from zero, a
// zero never signed, "nan" without sign, right-aligned in `width` columns.
namespace vyrFormat {

// Longest text fixed() writes: any double with up to 9 decimals.
constexpr int maxFixed = 330;

// Writes v with `decimals` decimals (0..9) into out (at least maxFixed
// bytes; a wider `width` is cut to that); returns the length.
int fixed(char* out, double v, int width, int decimals);
void appendFixed(QByteArray& out, double v, int width, int decimals);

// Writes v as "%<width>d", or "%0<width>d" when zeroPad; out holds at least
// max(width, 20) bytes. Returns the length.
int integer(char* out, long long v, int width, bool zeroPad = false);
void appendInteger(QByteArray& out, long long v, int width, bool zeroPad = false);

}  // namespace vyrFormat

#endif

/*
 * Turns doubles and integers into right-aligned decimal text in a caller's buffer. A finite double
 * of ordinary size is split into its exact binary mantissa and exponent, scaled by a power of ten
 * and rounded in 128-bit integers, and the point is then set among the digits. NaN, infinities and
 * very large values take their own branches before the common padding. The append functions run
 * the same code on a stack buffer and add the result to a byte array.
 */
#include "vyrformat.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vyrFormat {

namespace {

// Indexed by the number of decimals: the clamp to 0..9 in fixed() must match these ten entries.
constexpr unsigned long long powersOfTen[] = {1ULL,      10ULL,      100ULL,      1000ULL,      10000ULL,
                                              100000ULL, 1000000ULL, 10000000ULL, 100000000ULL, 1000000000ULL};

}  // namespace

int fixed(char* out, double v, int width, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 9) decimals = 9;
  char digits[maxFixed];
  int len;
  if (std::isnan(v)) {
    std::memcpy(digits, "nan", 3);
    len = 3;
  } else {
    if (v == 0.0) v = 0.0;  // no "-0.000"
    unsigned long long bits;
    std::memcpy(&bits, &v, sizeof(bits));
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const unsigned long long fraction = bits & ((1ULL << 52) - 1);
    // v = m * 2^e exactly.
    const unsigned long long m = biased == 0 ? fraction : fraction | (1ULL << 52);
    // For 1.0 the biased exponent is 1023, so m = 2^52 and e = -52. Subnormals have no implicit
    // leading bit and share the exponent -1074.
    const int e = biased == 0 ? -1074 : biased - 1075;
    if (biased == 0x7FF || e > 40) {
      // An infinity, or a whole number beyond the exact path below: no
      // rounding to do, the library's digits are exact.
      len = static_cast<int>(std::to_chars(digits, digits + sizeof(digits), v, std::chars_format::fixed, decimals).ptr -
                             digits);
    } else {
      // v * 10^decimals, rounded to an integer: exact in 128 bits (m < 2^53,
      // 10^9 < 2^30, a shift of at most 40), a remainder of exactly one half
      // rounded up.
      using u128 = unsigned __int128;
      const u128 scaled = static_cast<u128>(m) * powersOfTen[decimals];
      u128 q;
      if (e >= 0) {
        q = scaled << e;
      } else if (-e >= 127) {
        q = 0;  // below half a unit: scaled < 2^83
      } else {
        // 0.125 with 2 decimals has m = 2^52 and k = 55, so scaled / 2^k is 12.5: q is 12, rest is
        // 2^54, exactly half, and q becomes 13. The sign is kept apart, so -0.125 gives -0.13.
        const int k = -e;
        q = scaled >> k;
        const u128 rest = scaled - (q << k);
        if (rest >= (static_cast<u128>(1) << (k - 1))) ++q;
      }
      // The integer's digits, at least one more than the decimals.
      char number[48];
      int n;
      if (q <= ~0ULL) {
        n = static_cast<int>(std::to_chars(number, number + sizeof(number), static_cast<unsigned long long>(q)).ptr - number);
      } else {
        // q stays below 2^123, about 1.1e37, so the high part fits 64 bits. The low part must fill
        // 19 places, so the leading zeros that to_chars omits are put back.
        constexpr unsigned long long tenTo19 = 10000000000000000000ULL;
        const unsigned long long high = static_cast<unsigned long long>(q / tenTo19);
        const unsigned long long low = static_cast<unsigned long long>(q % tenTo19);
        n = static_cast<int>(std::to_chars(number, number + sizeof(number), high).ptr - number);
        char lowDigits[20];
        const int lowLen = static_cast<int>(std::to_chars(lowDigits, lowDigits + sizeof(lowDigits), low).ptr - lowDigits);
        std::memset(number + n, '0', static_cast<size_t>(19 - lowLen));
        std::memcpy(number + n + 19 - lowLen, lowDigits, static_cast<size_t>(lowLen));
        n += 19;
      }
      char* p = digits;
      if (negative) *p++ = '-';
      const int whole = n > decimals ? n - decimals : 0;
      if (whole == 0) {
        *p++ = '0';
      } else {
        std::memcpy(p, number, static_cast<size_t>(whole));
        p += whole;
      }
      if (decimals > 0) {
        *p++ = '.';
        // 0.05 with 3 decimals: q is 50, so n = 2, whole = 0 and one zero goes before the digits,
        // giving 0.050.
        const int zeros = decimals - (n - whole);
        std::memset(p, '0', static_cast<size_t>(zeros));
        p += zeros;
        std::memcpy(p, number + whole, static_cast<size_t>(n - whole));
        p += n - whole;
      }
      len = static_cast<int>(p - digits);
    }
  }
  // The width is a minimum: longer text is written in full, without padding.
  if (width > maxFixed) width = maxFixed;  // out holds maxFixed bytes
  const int pad = width > len ? width - len : 0;
  std::memset(out, ' ', static_cast<size_t>(pad));
  std::memcpy(out + pad, digits, static_cast<size_t>(len));
  return pad + len;
}

void appendFixed(QByteArray& out, double v, int width, int decimals) {
  char buf[maxFixed];
  out.append(buf, fixed(buf, v, width, decimals));
}

int integer(char* out, long long v, int width, bool zeroPad) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof(digits), v).ptr;
  int len = static_cast<int>(end - digits);
  int pad = width > len ? width - len : 0;
  if (zeroPad && v < 0) {
    // "%05d" of -42 is "-0042": the zeros go after the sign.
    out[0] = '-';
    std::memset(out + 1, '0', static_cast<size_t>(pad));
    std::memcpy(out + 1 + pad, digits + 1, static_cast<size_t>(len - 1));
    return pad + len;
  }
  std::memset(out, zeroPad ? '0' : ' ', static_cast<size_t>(pad));
  std::memcpy(out + pad, digits, static_cast<size_t>(len));
  return pad + len;
}

// The cap of 40 columns keeps the padded text inside buf, whatever width is asked for.
void appendInteger(QByteArray& out, long long v, int width, bool zeroPad) {
  char buf[64];
  out.append(buf, integer(buf, v, width < 40 ? width : 40, zeroPad));
}

}  // namespace vyrFormat

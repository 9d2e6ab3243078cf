// The number formatting of the text outputs against the toolkit's printf,
// which wrote them before: the same characters for every value.

#include <gtest/gtest.h>

#include <QString>
#include <cmath>
#include <limits>
#include <cstring>
#include <random>

#include "vyrformat.h"

namespace {

QByteArray mine(double v, int width, int decimals) {
  QByteArray out;
  vyrFormat::appendFixed(out, v, width, decimals);
  return out;
}

QByteArray theirs(double v, int width, int decimals) {
  return QString::asprintf("%*.*f", width, decimals, v).toLatin1();
}

}  // namespace

TEST(Format, FixedAsTheToolkitWroteIt) {
  // Halfway cases (x.0625 is exact in binary), carries through nines,
  // signed and unsigned zeros, the largest and smallest values.
  const double cases[] = {0.0,
                          -0.0,
                          -0.0001,
                          0.0625,
                          -0.0625,
                          2.5,
                          -2.5,
                          9.9995,
                          -999.9995,
                          0.00390625,
                          20000000.0005,
                          604799.99999995,
                          -280965510725036.3125,
                          1e22,
                          std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          -std::numeric_limits<double>::quiet_NaN()};
  const int forms[][2] = {{14, 3}, {14, 7}, {10, 7}, {3, 0}, {5, 1}};
  for (const double v : cases) {
    for (const auto& f : forms) EXPECT_EQ(mine(v, f[0], f[1]), theirs(v, f[0], f[1])) << v << " %" << f[0] << "." << f[1];
  }
  // Values as streams carry them: multiples of small powers of two (many
  // exactly halfway), and any bit pattern at all.
  std::mt19937_64 random(12345);
  for (int i = 0; i < 20000; ++i) {
    const unsigned long long u = random();
    double v;
    if (i % 2 == 0) {
      v = std::ldexp(static_cast<double>(static_cast<long long>(u >> 20)), -static_cast<int>(random() % 12));
    } else {
      std::memcpy(&v, &u, sizeof(v));
    }
    for (const auto& f : forms) ASSERT_EQ(mine(v, f[0], f[1]), theirs(v, f[0], f[1])) << v;
  }
}

TEST(Format, Integers) {
  for (const long long v : {0LL, 7LL, -7LL, 42LL, -42LL, 2147483647LL, -2147483648LL}) {
    for (const int width : {0, 2, 4}) {
      QByteArray spaced, zeroed;
      vyrFormat::appendInteger(spaced, v, width);
      vyrFormat::appendInteger(zeroed, v, width, true);
      EXPECT_EQ(spaced, QString::asprintf("%*d", width, static_cast<int>(v)).toLatin1());
      EXPECT_EQ(zeroed, QString::asprintf("%0*d", width, static_cast<int>(v)).toLatin1());
    }
  }
}

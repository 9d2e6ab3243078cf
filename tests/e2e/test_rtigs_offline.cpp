// An RTIGS recording made with the tests' encoder, decoded offline by the
// real binary into RINEX observation and navigation files.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cmath>

#include "../rtigs/rtigs_encoder.h"
#include "navreader.h"
#include "rinexreader.h"
#include "testsupport.h"

using vyrtest::Home;

namespace {

// 2026-12-18 12:00:00 GPS: week 2449, Friday.
const int week = 2449;
// 432000 s up to Friday plus 43200 s up to noon: second 475200 of the week.
const int sow0 = 5 * 86400 + 12 * 3600;
// Seconds since the start of GPS time, without leap seconds: 2449 * 604800 + 475200 = 1481630400,
// which fits 32 bits.
const uint32_t gpsTime0 = static_cast<uint32_t>(week) * 604800u + sow0;

// Builds consistent observations from one code range. d2 = P2 - C1 is treated as the ionospheric
// difference between the frequencies, so the delay on L1 is d2 / (g - 1). Phase is advanced where
// code is delayed, which gives c1 minus twice that delay for L1 and minus (g + 1) times it for L2.
// phi1 and phi2 add offsets in metres before the division by the wavelength. snr must be at least
// 6, as it is unsigned and reduced below.
rtigsenc::ObsValues sat(unsigned prn, double c1, double d1, double d2, double phi1, double phi2, unsigned snr) {
  const double g = rtigsenc::gammaL1L2();
  rtigsenc::ObsValues v;
  v.prn = prn;
  v.counter = 1;
  v.C1 = c1;
  v.P1 = c1 + d1;
  v.P2 = c1 + d2;
  v.L1 = (c1 - 2 / (g - 1) * d2 + phi1) / rtigsenc::lambda1();
  v.L2 = (c1 - (g + 1) / (g - 1) * d2 + phi2) / rtigsenc::lambda2();
  v.snrCA = snr;
  v.snrP1 = snr - 3;
  v.snrP2 = snr - 6;
  return v;
}

// Depends on k alone, so the test can call it once to encode and again to get the expected values.
// The ranges change by 100, -50 and 7 m per epoch: G05 has a C1 of 21234867.891 for k = 3.
std::vector<rtigsenc::ObsValues> epoch(int k) {
  return {sat(5, 21234567.891 + 100.0 * k, 0.551, 1.916, 12.345, -3.21, 45),
          sat(12, 23456789.012 - 50.0 * k, -1.011, 1.238, -60.5, 70.25, 52),
          sat(31, 20111222.333 + 7.0 * k, 0.778, -0.5, 0.0, -20.0, 61)};
}

gpsephemeris ephemeris() {
  gpsephemeris e = {};
  e.prn = 5;
  e.week = week;
  e.iode = 33;
  e.iodc = 33;
  e.uraIndex = 2;
  // Two hours after the first epoch, second 482400 of the week. Both times are multiples of 16 s
  // (30150 * 16), so they survive a field of that resolution and can be compared exactly.
  e.toc = e.toe = sow0 + 7200 - 7200 % 16;
  e.af0 = 1.2345678e-4;
  e.af1 = -2.2737e-12;
  e.sqrtA = 5153.7;
  e.ecc = 0.0123;
  e.i0 = 0.97;
  e.omega0 = 1.1;
  e.argPerigee = -2.5;
  e.m0 = 0.4;
  e.deltaN = 4.5e-9;
  e.omegaDot = -8.1e-9;
  e.tgd = -1.1e-8;
  return e;
}

}  // namespace

TEST(RtigsOffline, RinexObservationAndNavigationFiles) {
  Home home;
  for (const char* d : {"rnx", "nav"}) QDir(home.path()).mkpath(QString::fromLatin1(d));
  // The ephemeris goes first, followed by ten epochs one second apart.
  std::string bytes = rtigsenc::ephRecord(gpsTime0, 5, rtigsenc::rawOf(ephemeris(), 0));
  for (int k = 0; k < 10; ++k) bytes += rtigsenc::obsRecord(gpsTime0 + static_cast<uint32_t>(k), epoch(k));
  QFile in(home.path() + QStringLiteral("/RTIG.rtigs"));
  ASSERT_TRUE(in.open(QIODevice::WriteOnly));
  in.write(bytes.data(), static_cast<qint64>(bytes.size()));
  // Closing writes out the buffered bytes; the program, a separate process, opens the file next.
  in.close();
  home.setSettings({{QStringLiteral("rnxPath"), QStringLiteral("${HOME}/rnx")},
                    {QStringLiteral("ephPath"), QStringLiteral("${HOME}/nav")},
                    {QStringLiteral("rnxIntr"), QStringLiteral("1 day")}});
  const auto r = home.run({"--file", in.fileName(), "--format", "RTIGS", "--date", "2026-12-18", "--time", "12:00:30"});
  ASSERT_EQ(r.exitCode, 0) << r.err.constData();

  // Day 352 of 2026, a daily file.
  vyrtest::RinexObsFile obs;
  ASSERT_TRUE(vyrtest::readRinexObsFile(home.path() + QStringLiteral("/rnx/RTIG3520.26O"), obs))
      << QDir(home.path() + QStringLiteral("/rnx")).entryList().join(' ').toStdString();
  ASSERT_EQ(obs.epochs.size(), 10) << "every epoch, the last included";
  for (int k = 0; k < 10; ++k) {
    const vyrtest::RinexEpoch& e = obs.epochs[k];
    EXPECT_EQ(e.hour, 12);
    EXPECT_EQ(e.minute, 0);
    EXPECT_DOUBLE_EQ(e.second, k);
    ASSERT_EQ(e.satellites.size(), 3);
    for (const rtigsenc::ObsValues& v : epoch(k)) {
      const QString id = QStringLiteral("G%1").arg(v.prn, 2, 10, QLatin1Char('0'));
      // Tolerances are in metres for the codes and in cycles for the phases.
      const struct {
        const char* type;
        double value, tol;
      } checks[] = {{"C1", v.C1, 0.0011}, {"P1", v.P1, 0.0015}, {"P2", v.P2, 0.0015},
                    {"L1", v.L1, 2e-4 + 0.0011}, {"L2", v.L2, 2e-4 + 0.0011}};  // cycles
      for (const auto& c : checks) {
        const vyrtest::RinexValue* val = obs.value(e, id, QString::fromLatin1(c.type));
        ASSERT_NE(val, nullptr) << c.type << " " << id.toStdString();
        ASSERT_TRUE(val->present) << c.type << " " << id.toStdString();
        EXPECT_NEAR(val->value, c.value, c.tol) << c.type << " " << id.toStdString() << " epoch " << k;
      }
      // The signal class: ceil(snr / 60 * 9), one digit.
      const int cls = std::min(9, static_cast<int>(std::ceil(v.snrCA / 60.0 * 9)));
      EXPECT_EQ(obs.value(e, id, QStringLiteral("L1"))->ssi, static_cast<char>('0' + cls)) << id.toStdString();
    }
  }

  // The navigation file holds the ephemeris, week resolved from 10 bits.
  const QList<vyrtest::NavRecord> nav =
      vyrtest::readNavFile(home.readFile(QStringLiteral("nav/BRDC3520.26N")), 'G');
  ASSERT_EQ(nav.size(), 1);
  const gpsephemeris e = ephemeris();
  EXPECT_EQ(nav[0].satellite, 5);
  ASSERT_EQ(nav[0].values.size(), 29);
  // Indices 0 to 2 are the clock values; 3 + n is value n of the orbit lines, counted from zero.
  // The tolerances are powers of two, the steps in which the broadcast message states these
  // quantities.
  EXPECT_NEAR(nav[0].values[0], e.af0, std::ldexp(1.0, -31));
  EXPECT_NEAR(nav[0].values[3 + 7], e.sqrtA, std::ldexp(1.0, -19));
  EXPECT_NEAR(nav[0].values[3 + 5], e.ecc, std::ldexp(1.0, -33));
  EXPECT_EQ(nav[0].values[3 + 8], e.toe);
  // Ten bits carry only 2449 % 1024 = 401; the run's date supplies the rest.
  EXPECT_EQ(nav[0].values[3 + 18], week);  // the full week
  EXPECT_EQ(nav[0].values[3 + 0], e.iode);
}

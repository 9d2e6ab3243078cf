// The example configuration file of the embedded help page, taken as it
// stands: vyr -nw with it retrieves the simulated stations of vyr-sim
// started as the page says, and writes what the file asks for.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>

#include "../sim/simtest.h"
#include "testcaster.h"
#include "testsupport.h"
#include "vyrresources.h"

using vyrtest::Home;

namespace {

// The text of the first <pre> block after the named place of the help page.
QString preAfter(const QString& page, const QString& anchor, int nth) {
  int at = page.indexOf(QStringLiteral("<a name=\"%1\">").arg(anchor));
  if (at < 0) return QString();
  for (int i = 0; i <= nth; ++i) {
    at = page.indexOf(QStringLiteral("<pre>"), at);
    if (at < 0) return QString();
    at += 5;
  }
  const int end = page.indexOf(QStringLiteral("</pre>"), at);
  return end < 0 ? QString() : page.mid(at, end - at).trimmed();
}

}  // namespace

TEST(HelpExample, ConfigurationRetrievesTheSimulatedStations) {
  vyrResources::init();
  QFile pageFile(vyrResources::helpUrl().path().prepend(QLatin1Char(':')));
  ASSERT_TRUE(pageFile.open(QIODevice::ReadOnly));
  const QString page = QString::fromUtf8(pageFile.readAll());
  const QString simLine = preAfter(page, QStringLiteral("config"), 0);
  QString conf = preAfter(page, QStringLiteral("config"), 1);
  ASSERT_TRUE(conf.startsWith(QStringLiteral("[General]\n"))) << conf.toStdString();

  // The broadcaster as the page starts it, on a free port instead of 2101.
  QStringList simArgs = simLine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  ASSERT_FALSE(simArgs.isEmpty());
  ASSERT_EQ(simArgs.takeFirst(), QStringLiteral("vyr-sim"));
  const int portAt = simArgs.indexOf(QStringLiteral("--port"));
  ASSERT_GE(portAt, 0);
  ASSERT_EQ(simArgs.value(portAt + 1), QStringLiteral("2101"));
  simArgs.remove(portAt, 2);
  const int stationsAt = simArgs.indexOf(QStringLiteral("--stations"));
  ASSERT_GE(stationsAt, 0);
  const int stations = simArgs.value(stationsAt + 1).toInt();
  ASSERT_EQ(stations, 2);
  simArgs.remove(stationsAt, 2);
  simtest::Sim sim;
  ASSERT_TRUE(sim.start(simArgs, stations)) << sim.out.constData();

  // The file as the page gives it; only the ports move to free ones.
  ASSERT_TRUE(conf.contains(QStringLiteral("127.0.0.1:2101/")));
  conf.replace(QStringLiteral("127.0.0.1:2101/"), QStringLiteral("127.0.0.1:%1/").arg(sim.port));
  std::map<QString, quint16> ports;
  for (const char* key : {"outPort", "outUPort", "outEphPort"}) {
    const QRegularExpression line(QStringLiteral("^%1=\\d+$").arg(QLatin1String(key)),
                                  QRegularExpression::MultilineOption);
    ASSERT_TRUE(conf.contains(line)) << key;
    ports[QString::fromLatin1(key)] = static_cast<quint16>(vyrtest::freePort());
    conf.replace(line, QStringLiteral("%1=%2").arg(QLatin1String(key)).arg(ports[QString::fromLatin1(key)]));
  }
  Home home;
  {
    QFile f(home.settingsFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(conf.toUtf8() + '\n');
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
  for (const char* d : {"rinex", "nav"}) QDir(home.path()).mkpath(QString::fromLatin1(d));

  auto p = home.start({QStringLiteral("-nw")});
  QTcpSocket engine;
  ASSERT_TRUE(vyrtest::waitFor(
      [&] {
        engine.abort();
        engine.connectToHost(QHostAddress::LocalHost, ports["outPort"]);
        return engine.waitForConnected(200);
      },
      10000));
  QByteArray fed;
  ASSERT_TRUE(vyrtest::waitFor(
      [&] {
        engine.waitForReadyRead(50);
        fed += engine.readAll();
        return fed.contains("ENDEPOCH");
      },
      30000));
  // Every output the page promises has begun.
  const QDir rinexDir(home.path() + QStringLiteral("/rinex"));
  const QDir navDir(home.path() + QStringLiteral("/nav"));
  EXPECT_TRUE(vyrtest::waitFor(
      [&] {
        for (const simtest::Mount& m : sim.mounts) {
          if (rinexDir.entryList({m.name.left(4) + QStringLiteral("*O")}, QDir::Files).isEmpty()) return false;
        }
        const QByteArray sync = home.readFile(QStringLiteral("sync.txt"));
        return !navDir.entryList({QStringLiteral("BRDC*N")}, QDir::Files).isEmpty() && sync.contains("\nSIM00 ") &&
               sync.contains("\nSIM10 ");
      },
      30000));
  ASSERT_EQ(vyrtest::interrupt(*p).exitCode, 0);

  const QByteArray log = home.readFile(QStringLiteral("vyr.log"));
  EXPECT_TRUE(log.contains("============ Start VYR ============")) << log.constData();
  EXPECT_FALSE(log.contains("Unauthorized")) << log.constData();
  const QDir rinex(home.path() + QStringLiteral("/rinex"));
  for (const simtest::Mount& m : sim.mounts) {
    const QStringList obs = rinex.entryList({m.name.left(4) + QStringLiteral("*O")}, QDir::Files);
    ASSERT_EQ(obs.size(), 1) << m.name.toStdString() << "\n" << log.constData();
    EXPECT_TRUE(vyrtest::readFile(rinex.filePath(obs.first())).contains("RINEX VERSION / TYPE"));
  }
  EXPECT_EQ(QDir(home.path() + QStringLiteral("/nav")).entryList({QStringLiteral("BRDC*N")}, QDir::Files).size(), 1);
  const QByteArray sync = home.readFile(QStringLiteral("sync.txt"));
  // Within an epoch the stations come in the order their observations
  // arrived, so either may be the first line after BEGEPOCH.
  EXPECT_TRUE(sync.contains("BEGEPOCH\nSIM")) << sync.left(400).constData();
  EXPECT_TRUE(sync.contains("\nSIM00 "));
  EXPECT_TRUE(sync.contains("\nSIM10 "));
}

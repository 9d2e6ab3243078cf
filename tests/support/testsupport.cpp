#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cstdlib>

namespace vyrtest {

void isolateHome() {
  static QTemporaryDir home;
  qputenv("HOME", QFile::encodeName(home.path()));
  qunsetenv("XDG_CONFIG_HOME");
}

QString dataFile(const QString& relative) {
  const QString path = QStringLiteral(VYR_DATA_DIR) + QLatin1Char('/') + relative;
  return QFileInfo::exists(path) ? path : QString();
}

Home::Home() { QDir(dir.path()).mkpath(QStringLiteral(".config/ZWM")); }

QString Home::settingsFile() const { return dir.path() + QStringLiteral("/.config/ZWM/ZWM_NTRIP_Client.conf"); }

void Home::setSettings(const std::map<QString, QVariant>& values) {
  QSettings s(settingsFile(), QSettings::IniFormat);
  for (const auto& kv : values) s.setValue(kv.first, kv.second);
  s.sync();
}

QByteArray Home::readFile(const QString& relative) const {
  QFile f(dir.path() + QLatin1Char('/') + relative);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  return f.readAll();
}

QProcessEnvironment Home::environment() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), dir.path());
  env.remove(QStringLiteral("XDG_CONFIG_HOME"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  return env;
}

std::unique_ptr<QProcess> Home::start(const QStringList& args) const {
  auto p = std::make_unique<QProcess>();
  p->setProcessEnvironment(environment());
  p->setWorkingDirectory(dir.path());
  p->start(QStringLiteral(VYR_BINARY), args);
  p->waitForStarted(10000);
  return p;
}

RunResult finish(QProcess& p, int timeoutMs) {
  RunResult r;
  r.finished = p.waitForFinished(timeoutMs);
  if (!r.finished) {
    p.kill();
    p.waitForFinished(5000);
  }
  r.crashed = p.exitStatus() == QProcess::CrashExit;
  r.exitCode = p.exitCode();
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

RunResult Home::run(const QStringList& args, int timeoutMs) const {
  auto p = start(args);
  return finish(*p, timeoutMs);
}

}  // namespace vyrtest

#include "xdisplay.h"

#include <QElapsedTimer>
#include <QStandardPaths>

namespace vyrtest {

bool XDisplay::start() {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (xvfb.isEmpty()) return false;
  server.setProcessChannelMode(QProcess::SeparateChannels);
  // The server picks a free display number and tells it on stdout: no
  // guessing from the sockets present, which races with other servers.
  server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
  if (!server.waitForStarted(10000)) return false;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 15000 && !server.canReadLine()) {
    // A server that has gone tells nothing more (and waiting for it returns at once).
    if (server.state() == QProcess::NotRunning) break;
    server.waitForReadyRead(500);
  }
  const QByteArray line = server.readLine().trimmed();
  bool ok = false;
  const int number = line.toInt(&ok);
  if (!ok) return false;
  displayName = QStringLiteral(":%1").arg(number);
  return true;
}

XDisplay::~XDisplay() {
  if (server.state() != QProcess::NotRunning) {
    server.terminate();
    if (!server.waitForFinished(5000)) {
      server.kill();
      server.waitForFinished(5000);
    }
  }
}

QProcessEnvironment XDisplay::environment(const Home& home) const {
  QProcessEnvironment env = home.environment();
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.insert(QStringLiteral("DISPLAY"), displayName);
  // The keyboard library of the X platform hands strndup a buffer without
  // a final zero, which is allowed but trips the strict string check.
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
  return env;
}

}  // namespace vyrtest

#include "vyrsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

void vyrSettings::setIdentity() {
  QCoreApplication::setOrganizationName(QStringLiteral("ZWM"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("example.org"));
  QCoreApplication::setApplicationName(QStringLiteral("ZWM_NTRIP_Client"));
}

vyrSettings::vyrSettings() : QSettings() {}

vyrSettings::~vyrSettings() {
  sync();
  // A write replaces the file through a temporary one; make sure the result
  // never stays readable by others.
  const QByteArray path = QFile::encodeName(fileName());
  struct stat st;
  if (::stat(path.constData(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(path.constData(), 0600);
}

void vyrSettings::secureFile() {
  const QString name = fileName();
  QDir().mkpath(QFileInfo(name).absolutePath());
  // Create the file with owner-only permissions before the toolkit first
  // writes it, so it is never readable by others, not even for a moment.
  const QByteArray path = QFile::encodeName(name);
  int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
}

QString vyrSettings::text(const QString& key) const { return value(key).toString(); }

int vyrSettings::integer(const QString& key) const { return value(key).toInt(); }

QStringList vyrSettings::list(const QString& key) const { return value(key).toStringList(); }

bool vyrSettings::checked(const QString& key) const { return value(key).toInt() == 2; }

bool vyrSettings::seedDefaults() {
  if (!allKeys().isEmpty()) return false;
  setValue(QStringLiteral("casterHost"), QStringLiteral("127.0.0.1"));
  setValue(QStringLiteral("casterHostList"), QStringList());
  setValue(QStringLiteral("casterPort"), 2101);
  setValue(QStringLiteral("rnxIntr"), QStringLiteral("15 min"));
  setValue(QStringLiteral("ephIntr"), QStringLiteral("1 day"));
  setValue(QStringLiteral("corrIntr"), QStringLiteral("1 day"));
  setValue(QStringLiteral("rnxSkel"), QStringLiteral("SKL"));
  setValue(QStringLiteral("waitTime"), QStringLiteral("5"));
  setValue(QStringLiteral("makePause"), 0);
  setValue(QStringLiteral("obsRate"), QString());
  setValue(QStringLiteral("adviseFail"), QStringLiteral("15"));
  setValue(QStringLiteral("adviseReco"), QStringLiteral("5"));
  setValue(QStringLiteral("perfIntr"), QString());
  setValue(QStringLiteral("corrTime"), QStringLiteral("5"));
  setValue(QStringLiteral("messTypes"), QString());
  return true;
}

void vyrSettings::trimCasterHostList() {
  const QStringList hosts = list(QStringLiteral("casterHostList"));
  if (hosts.size() > 5) setValue(QStringLiteral("casterHostList"), hosts.mid(0, 5));
}

QStringList vyrMountPoint::fields(const QString& entry) {
  return entry.split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

QUrl vyrMountPoint::urlOf(const QString& field) { return QUrl(field, QUrl::TolerantMode); }

bool vyrMountPoint::parse(const QString& entry, vyrMountPoint& out) {
  const QStringList f = fields(entry);
  if (f.size() < 5) return false;
  out.url = urlOf(f[0]);
  out.format = f[1].toLatin1();
  out.latitude = f[2].toLatin1();
  out.longitude = f[3].toLatin1();
  out.nmea = f[4].toLatin1();
  return true;
}

QByteArray vyrMountPoint::stationIdOf(const QUrl& url) { return url.path().mid(1).toLatin1(); }

/*
 * Reads and writes the program's stored settings, each addressed by a vyrKey whose name serves as
 * the key in the store. The typed readers all go through raw() and convert the QVariant, so a
 * missing value turns into the empty or zero value of its type. The rest builds and splits the
 * blank-separated mountpoint entries: urlField() and join() compose one, fields() and parse() take
 * it apart, and both directions rely on a field never containing a blank.
 */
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
  // Pending changes go out first, because that write can put a new file with other permissions in
  // place; the mode is examined only afterwards. Mode 0644 & 077 gives 044, so the file is set
  // back to 0600.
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
  // The mode argument counts only for a file created here, hence the fchmod for one that already
  // exists. Without O_TRUNC the stored content stays.
  int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
}

QVariant vyrSettings::raw(const vyrKey& key) const { return value(keyName(key)); }

void vyrSettings::set(const vyrKey& key, const QVariant& v) { setValue(keyName(key), v); }

QString vyrRecentSetting::text() {
  // The timer is invalid until the first read, which forces that read; later calls within 1000 ms
  // return the kept value.
  if (!lastRead.isValid() || lastRead.hasExpired(1000)) {
    value = vyrSettings().text(key);
    lastRead.start();
  }
  return value;
}

QString vyrSettings::text(const vyrKey& key) const { return raw(key).toString(); }

int vyrSettings::integer(const vyrKey& key) const { return raw(key).toInt(); }

QStringList vyrSettings::list(const vyrKey& key) const { return raw(key).toStringList(); }

// 2 is Qt::Checked, so a partially checked box stored as 1 reads as false.
bool vyrSettings::checked(const vyrKey& key) const { return raw(key).toInt() == 2; }

QStringList vyrSettings::items(const vyrKey& key) {
  if (!key.items) return {};
  return QString::fromLatin1(key.items).split(QLatin1Char(','), Qt::KeepEmptyParts);
}

bool vyrSettings::seedDefaults() {
  // A single existing key blocks the whole seeding, so a default never overwrites a user's choice.
  if (!allKeys().isEmpty()) return false;
  for (const vyrKey* key : vyrKeys::all) {
    switch (key->seed) {
      case vyrKeySeed::none:
        break;
      case vyrKeySeed::text:
        set(*key, QString::fromLatin1(key->seedText));
        break;
      case vyrKeySeed::integer:
        set(*key, QByteArray(key->seedText).toInt());
        break;
      case vyrKeySeed::emptyList:
        set(*key, QStringList());
        break;
    }
  }
  return true;
}

void vyrSettings::trimCasterHostList() {
  const QStringList hosts = list(vyrKeys::casterHostList);
  if (hosts.size() > 5) set(vyrKeys::casterHostList, hosts.mid(0, 5));
}

QStringList vyrMountPoint::fields(const QString& entry) {
  return entry.split(QLatin1Char(' '), Qt::KeepEmptyParts);
}

QUrl vyrMountPoint::urlOf(const QString& field) { return QUrl(field, QUrl::TolerantMode); }

QString vyrMountPoint::urlField(const QString& userInfo, const QString& hostPortPath) {
  // The leading "//" makes the text a URL without a scheme, so the host is parsed as an authority
  // and not as part of the path: "u" and "h:2101/M" give "//u@h:2101/M".
  QString text = QStringLiteral("//");
  if (!userInfo.isEmpty()) text += userInfo + QLatin1Char('@');
  return text + hostPortPath;
}

QString vyrMountPoint::join(const QString& urlField, const QString& format, const QString& latitude,
                            const QString& longitude, const QString& nmea) {
  const QChar blank(QLatin1Char(' '));
  return urlField + blank + QString(format).replace(blank, QLatin1Char('_')) + blank + QString(latitude).remove(blank) +
         blank + QString(longitude).remove(blank) + blank + nmea;
}

bool vyrMountPoint::parse(const QString& entry, vyrMountPoint& out) { return parse(fields(entry), out); }

bool vyrMountPoint::parse(const QStringList& f, vyrMountPoint& out) {
  // A short entry leaves out untouched.
  if (f.size() < 5) return false;
  out.url = urlOf(f[0]);
  out.format = f[1].toLatin1();
  out.latitude = f[2].toLatin1();
  out.longitude = f[3].toLatin1();
  out.nmea = f[4].toLatin1();
  return true;
}

QByteArray vyrMountPoint::stationIdOf(const QUrl& url) { return url.path().mid(1).toLatin1(); }

QByteArray vyrMountPoint::nameOfEntry(const QString& entry) {
  // The first field is what precedes the first blank, or the whole entry.
  return stationIdOf(urlOf(entry.left(entry.indexOf(QLatin1Char(' ')))));
}

namespace {

bool hasControlCharacter(const QString& text) {
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // Covers C0, DEL and C1; the last range matters because toLatin1() keeps those characters as
    // single bytes.
    if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F)) return true;
  }
  return false;
}

}  // namespace

QString vyrMountPoint::controlCharacterField(const QStringList& f) {
  if (f.isEmpty()) return QString();
  const QUrl url = urlOf(f[0]);
  // The decoded form is tested since "%0A" looks harmless in the stored text but becomes a line
  // feed once decoded.
  if (hasControlCharacter(url.userName(QUrl::FullyDecoded))) return QStringLiteral("user");
  if (hasControlCharacter(url.path(QUrl::FullyDecoded))) return QStringLiteral("mountpoint");
  if (f.size() > 2 && hasControlCharacter(f[2])) return QStringLiteral("latitude");
  if (f.size() > 3 && hasControlCharacter(f[3])) return QStringLiteral("longitude");
  return QString();
}

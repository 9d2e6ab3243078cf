#ifndef VYR_SETTINGS_H
#define VYR_SETTINGS_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QSettings>
#include <QStringList>
#include <QUrl>

#include "vyrkeys.h"

// The user's settings store. Every reader opens its own object and reads the
// key at the moment it needs it. The file holds passwords, so it is kept
// readable and writable by its owner alone after every write.
class vyrSettings : public QSettings {
 public:
  vyrSettings();
  ~vyrSettings() override;

  // Reading rules: absent or malformed values read as empty text, 0 or an
  // empty list; check states compare with 2.
  QString text(const vyrKey& key) const;
  int integer(const vyrKey& key) const;
  QStringList list(const vyrKey& key) const;
  bool checked(const vyrKey& key) const;
  // The stored value as it is (invalid when absent), for the window's
  // widgets, which apply their own conversion.
  QVariant raw(const vyrKey& key) const;
  void set(const vyrKey& key, const QVariant& value);

  // The items of a combo-box key, empty parts kept.
  static QStringList items(const vyrKey& key);
  static QString keyName(const vyrKey& key) { return QString::fromLatin1(key.name); }

  // Writes the values of an empty store; returns false when the store held
  // any key already (then nothing is written).
  bool seedDefaults();
  // Keeps the first five hosts of the broadcaster history.
  void trimCasterHostList();

  // Restricts the store's file to its owner (creating it empty when missing).
  void secureFile();

  // Names handed to the toolkit before any store is opened.
  static void setIdentity();
};

// A text setting read on a path that runs for every record or frame: a
// settings object per call costs more than the record, so the value is read
// again only when a second has passed since the last read. A change saved
// while the program runs counts from then on.
class vyrRecentSetting {
 public:
  explicit vyrRecentSetting(const vyrKey& key) : key(key) {}
  QString text();

 private:
  const vyrKey& key;
  QString value;
  QElapsedTimer lastRead;
};

// One element of the mountPoints list: URL, format, latitude, longitude and
// the nmea flag, separated by single blanks.
struct vyrMountPoint {
  QUrl url;
  QByteArray format;
  QByteArray latitude;
  QByteArray longitude;
  QByteArray nmea;

  // Splits an entry at every single blank, keeping empty fields.
  static QStringList fields(const QString& entry);
  // The first field read tolerantly as a URL.
  static QUrl urlOf(const QString& field);
  // Field 1 from the user information exactly as stored (percent-encoded;
  // empty: none, and then no "@") and "host[:port]/path".
  static QString urlField(const QString& userInfo, const QString& hostPortPath);
  // An entry from its five fields, joined by single blanks: blanks in the
  // format become "_" and blanks in the coordinates go, so that no field can
  // shift the ones after it.
  static QString join(const QString& urlField, const QString& format, const QString& latitude,
                      const QString& longitude, const QString& nmea);

  // Parses an entry of at least five fields (fields beyond the fifth are
  // ignored); returns false for shorter entries.
  static bool parse(const QString& entry, vyrMountPoint& out);
  // The same for an entry already split by fields().
  static bool parse(const QStringList& fields, vyrMountPoint& out);

  // Which of an entry's user, mountpoint, latitude and longitude (the user
  // and the mountpoint percent-decoded) holds a control character: "user",
  // "mountpoint", "latitude" or "longitude", the first found; empty when
  // none does. Such an entry must not become a stream: the texts reach log
  // lines, file headers and the synchronized file.
  static QString controlCharacterField(const QStringList& fields);

  // The station ID: the URL's path without its leading slash.
  QByteArray stationId() const { return stationIdOf(url); }
  static QByteArray stationIdOf(const QUrl& url);
  // The mountpoint name of an entry: the station ID of its first field.
  static QByteArray nameOfEntry(const QString& entry);
};

#endif

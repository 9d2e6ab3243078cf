#ifndef VYR_CASTER_H
#define VYR_CASTER_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// The epoch synchronizer and keeper of the set of running streams.
class vyrCaster : public QObject {
  Q_OBJECT

 public:
  vyrCaster(const QString& outFileName, int outPort);
  ~vyrCaster() override;

  int numStations() const { return static_cast<int>(stationIds.size()); }

 signals:
  void newMessage(QByteArray msg);
  void getThreadErrors();

 public slots:
  void slotReadMountPoints();

 private:
  QList<QByteArray> stationIds;
};

#endif

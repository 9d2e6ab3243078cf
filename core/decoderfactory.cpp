#include "decoderfactory.h"

#include <QMap>
#include <QMutex>

namespace {
QMutex& factoryMutex() {
  static QMutex m;
  return m;
}
QMap<QByteArray, vyrDecoderMaker>& makers() {
  static QMap<QByteArray, vyrDecoderMaker> m;
  return m;
}
}  // namespace

void vyrRegisterDecoder(const char* formatKey, vyrDecoderMaker maker) {
  QMutexLocker lock(&factoryMutex());
  makers().insert(QByteArray(formatKey), maker);
}

GPSDecoder* vyrMakeDecoder(const char* formatKey, const QByteArray& staID) {
  vyrDecoderMaker maker = nullptr;
  {
    QMutexLocker lock(&factoryMutex());
    maker = makers().value(QByteArray(formatKey), nullptr);
  }
  return maker ? maker(staID) : nullptr;
}

#ifndef VYR_GUITEST_H
#define VYR_GUITEST_H

// Helpers for the window's Qt tests: a private HOME for the whole run (set
// before any settings object exists; the toolkit keeps the store's path once
// it has one), the settings store written and read through the program's own
// class, answers to the modal boxes that the window opens, and two test
// mains: one with the application object, one without.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <clocale>
#include <QVariant>
#include <functional>
#include <map>

#include "testsupport.h"
#include "vyrapp.h"
#include "vyrsettings.h"

namespace guitest {

inline const QTemporaryDir& home() { return vyrtest::isolateHome(); }

// Before the application object: HOME moved to a fresh directory, so no
// test reads or writes a real store.
inline void isolate() {
  vyrtest::isolateHome();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The main window's action and mountpoint table, by object name.
inline QAction* action(QWidget& w, const char* name) { return w.findChild<QAction*>(QString::fromLatin1(name)); }
inline QTableWidget* table(QWidget& w) { return w.findChild<QTableWidget*>(QStringLiteral("mountPointsTable")); }

// Replaces the whole store by these keys.
inline void writeSettings(const std::map<QString, QVariant>& values) {
  vyrSettings settings;
  settings.clear();
  for (const auto& kv : values) settings.setValue(kv.first, kv.second);
}

inline QVariant setting(const char* key) {
  vyrSettings settings;
  return settings.value(QString::fromLatin1(key));
}

inline QString settingsFile() {
  vyrSettings settings;
  return settings.fileName();
}

inline QByteArray settingsBytes() { return vyrtest::readFile(settingsFile()); }

// Runs `act` on the next modal widget of type W once it is shown (within
// five seconds); the box's title and text land in *seen.
inline QList<QPointer<QTimer>>& pending() {
  static QList<QPointer<QTimer>> timers;
  return timers;
}

// Forgets answers that no box took (call between test functions).
inline void cancelPending() {
  for (const QPointer<QTimer>& t : pending()) {
    if (t) {
      t->stop();
      t->deleteLater();
    }
  }
  pending().clear();
}

template <class W>
void whenModal(std::function<void(W*)> act) {
  auto* timer = new QTimer(qApp);
  pending() << QPointer<QTimer>(timer);
  auto* waited = new int(0);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, waited, act]() {
    W* w = qobject_cast<W*>(QApplication::activeModalWidget());
    if (w || ++*waited > 250) {
      timer->stop();
      timer->deleteLater();
      if (w) act(w);
    }
  });
  QObject::connect(timer, &QObject::destroyed, [waited]() { delete waited; });
  timer->start();
}

struct Seen {
  QString title;
  QString text;
  int boxes = 0;
};

// Answers the next message box with `button`, noting what it asked.
inline void answer(QMessageBox::StandardButton button, Seen* seen = nullptr) {
  whenModal<QMessageBox>([button, seen](QMessageBox* box) {
    if (seen) {
      seen->title = box->windowTitle();
      seen->text = box->text();
      ++seen->boxes;
    }
    box->button(button)->click();
  });
}

}  // namespace guitest

// The test's main: private HOME, the window's application, the program's
// settings names and application object, then the test class.
#define VYR_GUI_TEST_MAIN(TestClass)             \
  int main(int argc, char** argv) {              \
    guitest::isolate();                          \
    QApplication app(argc, argv);                \
    vyrSettings::setIdentity();                  \
    vyrApp vyr(true);                            \
    TestClass test;                              \
    return QTest::qExec(&test, argc, argv);      \
  }

// Without an application object; "C" number formatting.
#define VYR_QTEST_MAIN(TestClass)           \
  int main(int argc, char** argv) {         \
    vyrtest::isolateHome();                 \
    QApplication app(argc, argv);           \
    std::setlocale(LC_NUMERIC, "C");        \
    vyrSettings::setIdentity();             \
    TestClass test;                         \
    return QTest::qExec(&test, argc, argv); \
  }

#endif

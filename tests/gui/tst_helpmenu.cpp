// The main window's Help menu: its three entries open windows of their own,
// without parent and not modal, and an open one keeps the program running
// after the main window has closed, until it is closed too.

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include "guitest.h"
#include "vyraboutdlg.h"
#include "vyrflowchartdlg.h"
#include "vyrhlpdlg.h"
#include "vyrsettings.h"
#include "vyrwindow.h"

namespace {

QAction* actionOf(QWidget* w, const QString& text) {
  for (QAction* a : w->findChildren<QAction*>())
    if (a->text() == text) return a;
  return nullptr;
}

template <class T>
QList<T*> openWindows() {
  QList<T*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) out << t;
  return out;
}

void closeAll() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QDialog*>(w)) w->close();
  QTest::qWait(0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

class tst_HelpMenu : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The store as the program has it at start-up in window mode.
    QVERIFY(guitest::home().isValid());
    vyrSettings settings;
    settings.secureFile();
    settings.seedDefaults();
  }

  void cleanup() {
    guitest::cancelPending();
    closeAll();
  }

  void helpMenuHoldsItsThreeEntries() {
    vyrWindow w;
    QMenu* help = nullptr;
    for (QAction* a : w.menuBar()->actions())
      if (a->text() == QLatin1String("&Help")) help = a->menu();
    QVERIFY(help);
    QStringList texts;
    for (QAction* a : help->actions())
      if (!a->isSeparator()) texts << a->text();
    QCOMPARE(texts, (QStringList{"&Help Contents", "&Flow Chart", "&About VYR"}));
    for (QAction* a : help->actions()) {
      QVERIFY(a->isEnabled());
      QVERIFY(a->shortcut().isEmpty());
      QVERIFY(a->icon().isNull());
    }
  }

  void eachSelectionOpensOneMoreWindow() {
    vyrWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    actionOf(&w, QStringLiteral("&Help Contents"))->trigger();
    actionOf(&w, QStringLiteral("&Help Contents"))->trigger();
    actionOf(&w, QStringLiteral("&Flow Chart"))->trigger();
    actionOf(&w, QStringLiteral("&About VYR"))->trigger();
    QCOMPARE(openWindows<vyrHlpDlg>().size(), 2);
    QCOMPARE(openWindows<vyrFlowchartDlg>().size(), 1);
    QCOMPARE(openWindows<vyrAboutDlg>().size(), 1);
    for (QDialog* d : openWindows<QDialog>()) {
      QVERIFY(d->parentWidget() == nullptr);
      QVERIFY(!d->isModal());
      QVERIFY(d->isWindow());
    }
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    // The main window stays usable beside them.
    QVERIFY(w.isEnabled());
    QVERIFY(w.isVisible());
  }

  // Runs the real event loop: the main window closes first, the help window
  // later; the loop may end only after the help window has closed.
  void openHelpWindowKeepsTheProgramRunning() {
    QVERIFY(QApplication::quitOnLastWindowClosed());
    auto* w = new vyrWindow;
    bool mainClosed = false, helpStillOpen = false, helpClosed = false;
    QPointer<vyrHlpDlg> help;

    // The window asks before it closes: answer without saving.
    guitest::answer(QMessageBox::No);

    QTimer::singleShot(0, [&] {
      w->show();
      actionOf(w, QStringLiteral("&Help Contents"))->trigger();
      const QList<vyrHlpDlg*> open = openWindows<vyrHlpDlg>();
      if (open.size() == 1) help = open.first();
      mainClosed = w->close();
    });
    QTimer::singleShot(500, [&] {
      helpStillOpen = help && help->isVisible() && !w->isVisible();
      helpClosed = true;
      if (help) help->close();
    });
    // Should the loop not end, end it so that the test fails instead of hanging.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });

    const int status = QApplication::exec();
    QCOMPARE(status, 0);
    QVERIFY(mainClosed);
    QVERIFY(helpStillOpen);
    QVERIFY(helpClosed);
    delete w;
  }
};

VYR_GUI_TEST_MAIN(tst_HelpMenu)
#include "tst_helpmenu.moc"

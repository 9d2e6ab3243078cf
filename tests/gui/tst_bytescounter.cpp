// The byte counter of a mountpoint-table row: its texts, and counts that a
// retrieval thread reports from its own thread.

#include <QTableWidget>
#include <QTest>
#include <thread>

#include "guitest.h"
#include "vyrapp.h"
#include "vyrbytescounter.h"
#include "vyrgetthread.h"

// Checks the table item that adds up received bytes and shows the sum as text, first by calling
// its slot directly, then through signals from a second thread. The vyrGetThread objects are never
// started; a std::thread emits their newBytes instead, and the counts stay queued until
// QTRY_COMPARE runs the event loop. Each threaded test creates a vyrApp of its own, as the main
// used here makes none.
class BytesCounterTest : public QObject {
  Q_OBJECT

 private slots:
  void texts_data();
  void texts();
  void countsFromTheRetrievalThread();
  void countQueuedForADeletedRowChangesNothing();
};

// Rows sit on both sides of the unit changes: 400 + 599 = 999 stays in bytes, one more makes 1000
// and switches to kb. Scaled values show at most six significant digits, so 123456789 becomes
// 123.457 Mb, and 1.5e12 / 1e6 = 1500000 needs an exponent.
void BytesCounterTest::texts_data() {
  QTest::addColumn<QList<double>>("reports");
  QTest::addColumn<QString>("text");
  QTest::newRow("new") << QList<double>{} << QStringLiteral("0 byte(s)");
  QTest::newRow("999") << QList<double>{400, 599} << QStringLiteral("999 byte(s)");
  QTest::newRow("fraction cut") << QList<double>{999.9} << QStringLiteral("999 byte(s)");
  QTest::newRow("1000") << QList<double>{400, 599, 1} << QStringLiteral("    1 kb");
  QTest::newRow("1500") << QList<double>{1500} << QStringLiteral("  1.5 kb");
  QTest::newRow("999999") << QList<double>{999999} << QStringLiteral("999.999 kb");
  QTest::newRow("1000000") << QList<double>{1000000} << QStringLiteral("    1 Mb");
  QTest::newRow("123456789") << QList<double>{123456789} << QStringLiteral("123.457 Mb");
  QTest::newRow("exponent") << QList<double>{1.5e12} << QStringLiteral("1.5e+06 Mb");
}

void BytesCounterTest::texts() {
  QFETCH(QList<double>, reports);
  QFETCH(QString, text);
  vyrBytesCounter counter;
  for (double n : reports) counter.slotNewBytes("STA1", n);
  QCOMPARE(counter.text(), text);
}

// A thread object that is never started stands in for a running stream: its
// signal is emitted from another thread, as the running thread does.
void BytesCounterTest::countsFromTheRetrievalThread() {
  vyrApp app(true);
  vyrGetThread thread(QUrl(QStringLiteral("//127.0.0.1:1/STA1")), "RTCM_3", "50", "8", "no", "STA1");
  QTableWidget table(1, 1);
  auto* counter = new vyrBytesCounter();
  table.setItem(0, 0, counter);
  counter->setGetThread(&thread);
  std::thread sender([&thread]() {
    for (int i = 0; i < 3; ++i) emit thread.newBytes("STA1", 500);
  });
  // After the join all three signals have been emitted, so a text still at 0 shows that their
  // delivery is queued.
  sender.join();
  QCOMPARE(counter->text(), QStringLiteral("0 byte(s)"));  // queued, not yet delivered
  QTRY_COMPARE(counter->text(), QStringLiteral("  1.5 kb"));
}

void BytesCounterTest::countQueuedForADeletedRowChangesNothing() {
  vyrApp app(true);
  vyrGetThread thread(QUrl(QStringLiteral("//127.0.0.1:1/STA1")), "RTCM_3", "50", "8", "no", "STA1");
  QTableWidget table(2, 1);
  auto* gone = new vyrBytesCounter();
  auto* kept = new vyrBytesCounter();
  table.setItem(0, 0, gone);
  table.setItem(1, 0, kept);
  gone->setGetThread(&thread);
  kept->setGetThread(&thread);
  std::thread sender([&thread]() { emit thread.newBytes("STA1", 100); });
  sender.join();
  // Removing the row deletes its counter while a count for it is still queued; the kept counter's
  // text then shows that the event loop went on delivering.
  table.removeRow(0);
  QTRY_COMPARE(kept->text(), QStringLiteral("100 byte(s)"));
  QCOMPARE(table.rowCount(), 1);
}

VYR_QTEST_MAIN(BytesCounterTest)
#include "tst_bytescounter.moc"

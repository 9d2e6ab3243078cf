// The window around a run of retrieval, on the offscreen platform against
// simulated reference stations on 127.0.0.1: Start, Stop, closing, the log
// view, the refill after every read of the stream set, the proxy question,
// the font selection, What's This mode and the selection.

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBlock>
#include <QTextBrowser>
#include <QWhatsThis>
#include <memory>

#include "../sim/simtest.h"
#include "decoders.h"
#include "guitest.h"
#include "testcaster.h"
#include "vyrtabledlg.h"
#include "vyrwindow.h"

using guitest::answer;
using guitest::setting;
using guitest::writeSettings;

namespace {

using guitest::action;
using guitest::table;

// The name given must be the widget's objectName. findChild returns null for any other name, and
// the callers here use the result without testing it.
QTextBrowser* logView(vyrWindow& w) { return w.findChild<QTextBrowser*>(QStringLiteral("logView")); }
QString logText(vyrWindow& w) { return logView(w)->toPlainText(); }
QLineEdit* edit(vyrWindow& w, const char* name) { return w.findChild<QLineEdit*>(QString::fromLatin1(name)); }

// The bytes go straight to the application's slot. The tests read the view right after this call,
// so they rely on the message being shown by the time it returns.
void log(const QByteArray& msg) { vyrApp::instance()->slotMessage(msg); }

// One time-stamped message of the log view: "\n" + "yy-MM-dd hh:mm:ss " + text.
const QRegularExpression stamped(QStringLiteral("^\\n(\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) "));

using vyrtest::freePort;


// The project's simulated broadcaster on a free port.
struct Broadcaster : simtest::Sim {
  bool start(int stations) { return Sim::start({"--duration", "900"}, stations); }
  // A pass-through entry: the stream's bytes go to a raw file in rnxPath.
  QString entry(int i) const { return Sim::entry(i, "ZERO"); }
};

// Bytes a counter cell shows ("123 byte(s)", "4.5 kb", "1.2 Mb").
double countedBytes(const QString& text) {
  // A cell must hold a number and a unit: "4.5 kb" gives 4500, "1.2 Mb" gives 1200000, and any
  // other second word counts as plain bytes. An empty cell gives -1, so a wait for a count above 0
  // simply goes on.
  const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (parts.size() != 2) return -1;
  const double value = parts[0].toDouble();
  if (parts[1] == QLatin1String("kb")) return value * 1e3;
  if (parts[1] == QLatin1String("Mb")) return value * 1e6;
  return value;
}

// Connections the broadcaster holds open on its port (its own side of each,
// as the kernel lists them).
int establishedAt(int port) {
  int n = 0;
  // Both tables are read because a socket listening on IPv6 may take IPv4 connections too, and the
  // kernel lists those under tcp6.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile f(QString::fromLatin1(table));
    // A table the machine does not have is skipped. Where neither can be read the result is 0, the
    // same as with no connections.
    if (!f.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& line : f.readAll().split('\n')) {
      // The columns are padded with blanks, so they are collapsed first; then column 1 is the
      // local address and column 3 the state. The heading has no colon in column 1, and the blank
      // last line has too few columns, so neither is counted.
      const QList<QByteArray> cols = line.simplified().split(' ');
      if (cols.size() < 4) continue;
      const QList<QByteArray> local = cols[1].split(':');
      // The port follows the colon in hexadecimal, 2101 as 0835, and state 01 means established.
      // On the loopback both ends of a connection are listed; matching the local port alone counts
      // it once, at the broadcaster's end.
      if (local.size() == 2 && local[1].toInt(nullptr, 16) == port && cols[3] == "01") ++n;
    }
  }
  return n;
}

}  // namespace

// Each test writes its settings first and builds the window afterwards, because the window fills
// its table and fields from them. The broadcaster is shared by the whole class, while the windows
// are local to their tests. A test that starts a run also stops it before its window goes.
class tst_retrieval : public QObject {
  Q_OBJECT

  Broadcaster sim;
  // Set once in initTestCase and emptied before each test. Its size in bytes is how the tests tell
  // whether streams are running.
  QString rawDir;

  // The settings shared by the tests that run streams. Entries are taken as written, so they may
  // point at the simulator or at a scripted broadcaster.
  std::map<QString, QVariant> runSettings(const QStringList& entries) {
    return {{"rnxPath", rawDir}, {"mountPoints", entries}, {"waitTime", 2}, {"binSampl", 0}};
  }

 private slots:
  void initTestCase() {
    vyrInstallDecoders();  // as start-up does: the broadcaster's streams are RTCM 3
    // Without this, closing the last visible window in one test would ask the application to quit
    // and could end the event loops that later tests wait in.
    QApplication::setQuitOnLastWindowClosed(false);
    // Two stations are needed, since the tests use entries and mounts 0 and 1.
    QVERIFY2(sim.start(2), "vyr-sim did not start");
    rawDir = guitest::home().path() + QStringLiteral("/raw");
  }

  void init() {
    // The tests compare byte and file counts, so data left by an earlier test could satisfy a wait
    // before the new run has received anything.
    QDir(rawDir).removeRecursively();
    QDir().mkpath(rawDir);
  }

  // Qt Test calls this after a failed test too, so an answer armed for a box that never came does
  // not reach the next test.
  void cleanup() { guitest::cancelPending(); }

  void logViewStampsEveryMessageInUtc() {
    writeSettings({{"logFile", ""}});
    vyrWindow w;
    const QDateTime before = QDateTime::currentDateTimeUtc();
    log("first message");
    const QString text = logText(w);
    const QRegularExpressionMatch m = stamped.match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text));
    QCOMPARE(text.mid(m.capturedLength()), QStringLiteral("first message"));
    QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("yy-MM-dd hh:mm:ss"));
    // Qt reads a two-digit year as 19yy, so 25 becomes 1925 and needs 100 years added. The time is
    // also parsed as local time; rebuilding it as UTC keeps the machine's zone offset out of the
    // comparison.
    stamp = QDateTime(stamp.date().addYears(100), stamp.time(), Qt::UTC);
    QVERIFY(qAbs(stamp.secsTo(before)) <= 2);

    log("two\nlines");
    QVERIFY(text.size() < logText(w).size());
    // The view only grew, so what follows the old length is the second message alone.
    const QString second = logText(w).mid(text.size());
    QVERIFY(stamped.match(second).hasMatch());
    QVERIFY(second.endsWith(QStringLiteral(" two\nlines")));
    // A message of two lines gets one stamp, not one for each line.
    QCOMPARE(second.count(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d"))), 1);

    // Read as UTF-8, the single byte E9 would be invalid and would not come out as the accented
    // letter.
    log("caf\xe9");  // stream text is Latin-1
    QVERIFY(logText(w).endsWith(QStringLiteral("caf\u00e9")));
  }

  void logViewKeepsTheNewestCharacters() {
    writeSettings({{"logFile", ""}});
    vyrWindow w;
    QString before;
    // Each message takes 19 characters of line break and stamp plus 36 to 38 of text. The 400
    // messages make 22690 characters in all, so the capacity has to be below that for the view to
    // drop anything.
    for (int i = 0; i < 400; ++i) {
      // After the loop this holds the view as it was just before message 399.
      before = logText(w);
      log(QByteArray("message number ") + QByteArray::number(i) + QByteArray(20, 'x'));
    }
    const QString after = logText(w);
    QCOMPARE(after.size(), vyrWindow::logCapacity);
    const QString last = QStringLiteral("message number 399") + QString(20, QLatin1Char('x'));
    // One line break, 18 characters of date, time and blanks, and 38 of text: the last message
    // takes 57 characters.
    const int tail = 1 + 18 + last.size();
    QVERIFY(stamped.match(after.right(tail)).hasMatch());
    QVERIFY(after.endsWith(last));
    // What precedes the last message must be the end of the earlier text, so the view drops
    // characters from its front only, and just as many as it needs.
    QCOMPARE(after.left(after.size() - tail), before.right(after.size() - tail));
  }

  void logViewShowsMarkupAsTextAndTheNewestLine() {
    writeSettings({{"logFile", ""}});
    vyrWindow w;
    // The window is shown so that the view is laid out and its scroll bar gets a range.
    w.show();
    const QString markup = QStringLiteral("<b>bold</b> <a href=\"http://x.example\">link</a> &amp; <img src=x>");
    for (int i = 0; i < 60; ++i) log(markup.toLatin1());
    QVERIFY(logText(w).endsWith(markup));
    // The plain text shows that the tags survived as characters; the walk over the fragments shows
    // that none of them took effect as a link, an image or bold type.
    for (QTextBlock b = logView(w)->document()->begin(); b.isValid(); b = b.next()) {
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        QVERIFY(!it.fragment().charFormat().isAnchor());
        QVERIFY(!it.fragment().charFormat().isImageFormat());
        QCOMPARE(it.fragment().charFormat().fontWeight(), QFont::Normal);
      }
    }
    QScrollBar* bar = logView(w)->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
  }

  // Broadcasters' answers with a CR, or with their text after a proxy's
  // header, reach the view as the log file gets them: no line of the view
  // begins with the broadcaster's text.
  void logViewLinesAreNeverBegunByABroadcaster() {
    const QByteArray fake = "FAKE-LOG 99-01-01 00:00:00 injected";
    vyrtest::TestCaster peer([&](const QByteArray& request, int) {
      vyrtest::TestCaster::Reply r;
      // CRWR0 gets a status line with a bare CR in its middle, followed by the fake entry. The
      // other mountpoint gets a complete header, so there the fake entry stands at the start of
      // the content.
      r.head = vyrtest::requestTarget(request) == "/CRWR0" ? "ERROR - no such mountpoint\r" + fake + "\r\n"
                                                           : "HTTP/1.0 200 OK\r\nVia: relay\r\n\r\n" + fake + "\r\n";
      return r;
    });
    const QString at = QStringLiteral("//127.0.0.1:%1/").arg(peer.port());
    writeSettings(runSettings({at + QStringLiteral("CRWR0 RTCM_3.0 50 8 no"), at + QStringLiteral("LFPX0 RTCM_3.0 50 8 no")}));
    vyrWindow w;
    action(w, "startAction")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(logText(w).contains(QStringLiteral("CRWR0: Wrong Caster Response:")) &&
                                 logText(w).contains(QStringLiteral("LFPX0: Wrong Caster Response:")),
                             15000);
    const QString text = logText(w);
    // QTextDocument separates its paragraphs with U+2029, so that counts as a line break here
    // beside CR and LF.
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\\r\\n\\x{2029}]")))) {
      QVERIFY2(!line.startsWith(QStringLiteral("FAKE-LOG")), qPrintable(text));
    }
    // The CR is shown as a question mark, which keeps the fake entry on the line of the real
    // message: "mountpoint?FAKE-LOG".
    QVERIFY2(text.contains(QStringLiteral("ERROR - no such mountpoint?") + QString::fromLatin1(fake)), qPrintable(text));
    // The answer is armed before the trigger because the question is modal: trigger returns only
    // once the box has been closed.
    answer(QMessageBox::Yes);
    action(w, "stopAction")->trigger();
  }

  void startRunsAndStopAsksFirst() {
    writeSettings(runSettings({sim.entry(0)}));
    vyrWindow w;
    const int ephPort = freePort();
    // The port and the file name are typed into the fields and not put into the settings, so
    // finding them stored later proves that Start saved the fields.
    edit(w, "outEphPortEdit")->setText(QString::number(ephPort));
    edit(w, "outFileEdit")->setText(guitest::home().path() + QStringLiteral("/sync.txt"));
    // With a row selected deleting is enabled, so finding it disabled after Start shows that Start
    // itself turned it off.
    table(w)->selectRow(0);
    QVERIFY(action(w, "deleteMountPointsAction")->isEnabled());

    action(w, "startAction")->trigger();
    QVERIFY(!action(w, "startAction")->isEnabled());
    QVERIFY(action(w, "stopAction")->isEnabled());
    QVERIFY(!action(w, "deleteMountPointsAction")->isEnabled());
    // Start saved the options first and opened the ports of the fields.
    QCOMPARE(setting("outFile").toString(), edit(w, "outFileEdit")->text());
    QCOMPARE(setting("outEphPort").toString(), QString::number(ephPort));
    QVERIFY(logText(w).contains(QStringLiteral(" ============ Start VYR ============\n")));
    QVERIFY(logText(w).contains(QStringLiteral(" Configuration read: 1 stream(s)")));
    {
      QTcpSocket client;
      client.connectToHost(QStringLiteral("127.0.0.1"), quint16(ephPort));
      QVERIFY(client.waitForConnected(5000));
    }
    QVERIFY(QTest::qWaitFor([&] { return vyrtest::folderBytes(rawDir) > 1000; }, 30000));

    // Selecting a row while running enables deleting.
    table(w)->selectRow(0);
    QVERIFY(action(w, "deleteMountPointsAction")->isEnabled());
    table(w)->clearSelection();
    QVERIFY(!action(w, "deleteMountPointsAction")->isEnabled());

    guitest::Seen seen;
    answer(QMessageBox::No, &seen);
    action(w, "stopAction")->trigger();
    QCOMPARE(seen.title, QStringLiteral("Stop"));
    QCOMPARE(seen.text, QStringLiteral("Stop retrieving data?"));
    QVERIFY(action(w, "stopAction")->isEnabled());
    QVERIFY(!action(w, "startAction")->isEnabled());
    // The count is taken after the answer No; that it still grows shows that the streams go on,
    // not just that the buttons look right.
    const qint64 running = vyrtest::folderBytes(rawDir);
    QVERIFY(QTest::qWaitFor([&] { return vyrtest::folderBytes(rawDir) > running; }, 10000));

    answer(QMessageBox::Yes);
    action(w, "stopAction")->trigger();
    QVERIFY(action(w, "startAction")->isEnabled());
    QVERIFY(!action(w, "stopAction")->isEnabled());
    // The count is taken as soon as Stop returns and must stay the same, so no stream may write
    // after that.
    const qint64 stopped = vyrtest::folderBytes(rawDir);
    QTest::qWait(2500);
    QCOMPARE(vyrtest::folderBytes(rawDir), stopped);
  }

  void stopEnablesStartEvenWithAnEmptyTable() {
    writeSettings(runSettings({sim.entry(0)}));
    vyrWindow w;
    action(w, "startAction")->trigger();
    // The rows are deleted during the run, and the table is then empty when Stop has to enable
    // Start again. The next Start saves that empty table, hence the 0 streams in the log.
    table(w)->selectAll();
    action(w, "deleteMountPointsAction")->trigger();
    QCOMPARE(table(w)->rowCount(), 0);
    answer(QMessageBox::Yes);
    action(w, "stopAction")->trigger();
    QVERIFY(action(w, "startAction")->isEnabled());
    action(w, "startAction")->trigger();
    QVERIFY(logText(w).endsWith(QStringLiteral(" Configuration read: 0 stream(s)")));
    answer(QMessageBox::Yes);
    action(w, "stopAction")->trigger();
  }

  // Stop sends the correction lines still waiting for corrTime to the
  // correction port's client.
  void stopSendsTheWaitingCorrections() {
    writeSettings(runSettings({sim.entry(0)}));
    vyrWindow w;
    const int port = freePort();
    edit(w, "corrPortEdit")->setText(QString::number(port));
    w.findChild<QSpinBox*>(QStringLiteral("corrTimeSpin"))->setValue(5);
    action(w, "startAction")->trigger();
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    QVERIFY(client.waitForConnected(5000));
    QTest::qWait(200);  // the port accepts it
    QByteArray got;
    // Waits until enough bytes have come and then compares the whole buffer, so a wrong order or
    // surplus bytes already received fail as well.
    auto receives = [&](const QByteArray& expected) {
      return QTest::qWaitFor(
          [&] {
            got += client.readAll();
            return got.size() >= expected.size();
          },
          5000) &&
             got == expected;
    };
    vyrApp* app = vyrApp::instance();
    app->slotNewCorrLine(QStringLiteral("line 100"), QStringLiteral("C0"), 100);
    // With corrTime at 5, a line for 106 is more than 5 past 100, so the line for 100 goes out.
    // The later 108 is only 2 past 106, so the lines for 106 and 108 are still waiting when Stop
    // comes.
    app->slotNewCorrLine(QStringLiteral("line 106 a"), QStringLiteral("C0"), 106);
    QVERIFY2(receives("line 100 C0\n"), got.constData());
    app->slotNewCorrLine(QStringLiteral("line 106 b"), QStringLiteral("C1"), 106);
    app->slotNewCorrLine(QStringLiteral("line 108"), QStringLiteral("C0"), 108);
    got.clear();
    answer(QMessageBox::Yes);
    action(w, "stopAction")->trigger();
    // The waiting lines leave by ascending time. Within 106 the line handed over last comes first.
    QVERIFY2(receives("line 106 b C1\nline 106 a C0\nline 108 C0\n"), got.constData());
  }

  void everyReadOfTheStreamSetRefillsTheWindow() {
    writeSettings(runSettings({sim.entry(0)}));
    vyrWindow w;
    action(w, "startAction")->trigger();

    // Rows added during a run wait for the save; Start stays disabled.
    w.slotNewMountPoints(new QStringList{sim.entry(1)});
    QVERIFY(!action(w, "startAction")->isEnabled());
    QCOMPARE(table(w)->rowCount(), 2);
    w.findChild<QSpinBox*>(QStringLiteral("waitTimeSpin"))->setValue(4);
    action(w, "saveOptionsAction")->trigger();
    QVERIFY(logText(w).endsWith(QStringLiteral(" Configuration read: 2 stream(s)")));
    QCOMPARE(table(w)->rowCount(), 2);
    // A second raw file appears without a new Start, so saving during a run also starts the added
    // stream.
    QVERIFY(QTest::qWaitFor([&] { return QDir(rawDir).entryList(QDir::Files).size() == 2; }, 30000));

    // A reread discards unsaved rows and shows the saved sampling and wait.
    w.slotNewMountPoints(new QStringList{sim.entry(1)});
    QCOMPARE(table(w)->rowCount(), 3);
    {
      vyrSettings s;
      s.set(vyrKeys::waitTime, 9);
      s.set(vyrKeys::binSampl, 15);
    }
    // The argument is empty, yet the table shows two rows: the window refills from the settings
    // and not from what it is passed.
    w.slotMountPointsRead({});
    QCOMPARE(table(w)->rowCount(), 2);
    QCOMPARE(w.findChild<QSpinBox*>(QStringLiteral("waitTimeSpin"))->value(), 9);
    QCOMPARE(w.findChild<QSpinBox*>(QStringLiteral("binSamplSpin"))->value(), 15);
    answer(QMessageBox::Yes);
    action(w, "stopAction")->trigger();
  }


  // The whole job in the window: the broadcaster's table in the dialog, two
  // rows picked, Start, the counters grow and the log fills, Stop confirmed,
  // and the broadcaster sees every connection close.
  void wholeJobFromTheSourceTableToStop() {
    writeSettings({{"rnxPath", rawDir}, {"casterHost", "127.0.0.1"}, {"casterPort", sim.port}, {"waitTime", 2}});
    vyrWindow w;
    int dialogs = 0;
    // The handler has to be in place before the action is triggered, since the dialog runs its own
    // event loop and trigger returns only when it has closed.
    guitest::whenModal<vyrTableDlg>([&dialogs](vyrTableDlg* d) {
      ++dialogs;
      auto* table = d->findChild<QTableView*>(QStringLiteral("sourceTable"));
      QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("getTableButton")), Qt::LeftButton);
      if (!QTest::qWaitFor([table] { return table->model()->rowCount() >= 2; }, 15000)) {
        // Without the reject a missing table would leave the dialog open and the test stuck. This
        // way the row count checked after the dialog fails.
        d->reject();
        return;
      }
      table->clearSelection();
      for (int row : {0, 1}) {
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
      }
      QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    });
    action(w, "addMountPointsAction")->trigger();
    QCOMPARE(dialogs, 1);
    QCOMPARE(table(w)->rowCount(), 2);
    QVERIFY(action(w, "startAction")->isEnabled());

    action(w, "startAction")->trigger();
    QVERIFY(action(w, "stopAction")->isEnabled());
    auto counted = [&w](int row) { return countedBytes(table(w)->item(row, 6)->text()); };
    QTRY_VERIFY_WITH_TIMEOUT(counted(0) > 0 && counted(1) > 0, 20000);
    // The cell shows a rounded number, so growth is seen only when the text changes: from "4.5 kb"
    // to "4.6 kb" takes up to 100 more bytes.
    const double first = counted(0);
    QTRY_VERIFY_WITH_TIMEOUT(counted(0) > first, 20000);
    QVERIFY(logText(w).contains(QStringLiteral("Get Data: ") + sim.mounts[0].name));
    QVERIFY(logText(w).contains(QStringLiteral("Get Data: ") + sim.mounts[1].name));
    QVERIFY(establishedAt(sim.port) >= 2);

    answer(QMessageBox::Yes);
    action(w, "stopAction")->trigger();
    QVERIFY(action(w, "startAction")->isEnabled());
    // The connections may close a little after Stop returns, so the count is polled and not read
    // once.
    QTRY_COMPARE_WITH_TIMEOUT(establishedAt(sim.port), 0, 10000);
  }

  void closingAsksToSave_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("saved");
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false << false;
    QTest::newRow("No") << int(QMessageBox::No) << true << false;
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true << true;
  }

  void closingAsksToSave() {
    QFETCH(int, button);
    QFETCH(bool, closed);
    QFETCH(bool, saved);
    writeSettings(runSettings({sim.entry(0)}));
    vyrWindow w;
    w.show();
    action(w, "startAction")->trigger();
    // Data must be arriving before the window is closed; otherwise an unchanged folder would not
    // show that closing stopped the stream.
    QVERIFY(QTest::qWaitFor([&] { return vyrtest::folderBytes(rawDir) > 0; }, 30000));
    // Edited after Start, because Start saves the options and would have stored the new host
    // already.
    edit(w, "proxyHostEdit")->setText(QStringLiteral("proxy.example.net"));
    guitest::Seen seen;
    answer(QMessageBox::StandardButton(button), &seen);
    QCOMPARE(w.close(), closed);
    QCOMPARE(seen.title, QStringLiteral("Close"));
    QCOMPARE(seen.text, QStringLiteral("Save Options?"));
    QCOMPARE(w.isVisible(), !closed);
    QCOMPARE(action(w, "stopAction")->isEnabled(), !closed);
    // A key that was never written reads as an invalid value, whose text is empty; that is what is
    // expected unless the answer was Yes.
    QCOMPARE(setting("proxyHost").toString(), saved ? QStringLiteral("proxy.example.net") : QString());
    const qint64 now = vyrtest::folderBytes(rawDir);
    if (closed) {
      QTest::qWait(2000);
      QCOMPARE(vyrtest::folderBytes(rawDir), now);  // every stream stopped
    } else {
      QVERIFY(QTest::qWaitFor([&] { return vyrtest::folderBytes(rawDir) > now; }, 10000));
      // Cancel left the run going, so it is stopped here before the window is destroyed.
      answer(QMessageBox::Yes);
      action(w, "stopAction")->trigger();
    }
  }

  void proxyQuestionBeforeTheDialog_data() {
    QTest::addColumn<QVariant>("savedHost");
    QTest::addColumn<QVariant>("savedPort");
    QTest::addColumn<QString>("fieldHost");
    QTest::addColumn<QString>("fieldPort");
    QTest::addColumn<int>("button");  // 0: no question expected
    QTest::addColumn<QString>("storedHost");
    QTest::addColumn<QString>("storedPort");
    // An invalid value means that the key is not written at all, which is not the same as an empty
    // text.
    const QVariant none;
    QTest::newRow("unchanged") << QVariant("proxy.example.net") << QVariant("8080") << "proxy.example.net"
                               << "8080" << 0 << "proxy.example.net" << "8080";
    // Ports are compared as numbers: 08080 equals 8080, so there is no question and the stored
    // text stays as it was.
    QTest::newRow("same number") << QVariant("proxy.example.net") << QVariant("8080") << "proxy.example.net"
                                 << "08080" << 0 << "proxy.example.net" << "8080";
    QTest::newRow("none") << none << none << "" << "" << 0 << "" << "";
    // Text that is no number counts as 0, and so does a missing port, so nothing has changed.
    QTest::newRow("no number is 0") << none << none << "" << "abc" << 0 << "" << "";
    QTest::newRow("host, yes") << QVariant("proxy.example.net") << QVariant("8080") << "other.example.net"
                               << "3128" << int(QMessageBox::Yes) << "other.example.net" << "3128";
    QTest::newRow("host, no") << QVariant("proxy.example.net") << QVariant("8080") << "other.example.net"
                              << "3128" << int(QMessageBox::No) << "proxy.example.net" << "8080";
    QTest::newRow("case counts") << QVariant("proxy.example.net") << QVariant("8080") << "Proxy.example.net"
                                 << "8080" << int(QMessageBox::Yes) << "Proxy.example.net" << "8080";
    // 03128 differs from 8080 as a number, so the question comes; what is stored is the typed text
    // with its leading zero.
    QTest::newRow("port, yes as typed") << QVariant("proxy.example.net") << QVariant("8080")
                                        << "proxy.example.net" << "03128" << int(QMessageBox::Yes)
                                        << "proxy.example.net" << "03128";
  }

  void proxyQuestionBeforeTheDialog() {
    QFETCH(QVariant, savedHost);
    QFETCH(QVariant, savedPort);
    QFETCH(QString, fieldHost);
    QFETCH(QString, fieldPort);
    QFETCH(int, button);
    QFETCH(QString, storedHost);
    QFETCH(QString, storedPort);
    std::map<QString, QVariant> values{{"rnxPath", rawDir}};
    if (savedHost.isValid()) values["proxyHost"] = savedHost;
    if (savedPort.isValid()) values["proxyPort"] = savedPort;
    writeSettings(values);
    vyrWindow w;
    edit(w, "proxyHostEdit")->setText(fieldHost);
    edit(w, "proxyPortEdit")->setText(fieldPort);
    guitest::Seen seen;
    // Yes is armed even where no question is expected. An unexpected box is then closed and
    // counted, and the count fails the test instead of the box blocking it.
    answer(button ? QMessageBox::StandardButton(button) : QMessageBox::Yes, &seen);
    // The dialog follows the question; closed again at once.
    int dialogs = 0;
    guitest::whenModal<vyrTableDlg>([&dialogs](vyrTableDlg* d) {
      ++dialogs;
      d->reject();
    });
    action(w, "addMountPointsAction")->trigger();
    // The dialog opens once in each case, after No as well as after Yes.
    QCOMPARE(dialogs, 1);
    QCOMPARE(seen.boxes, button ? 1 : 0);
    if (button) {
      QCOMPARE(seen.title, QStringLiteral("Question"));
      QCOMPARE(seen.text, QStringLiteral("Proxy options changed. Use the new ones?"));
    }
    QCOMPARE(setting("proxyHost").toString(), storedHost);
    QCOMPARE(setting("proxyPort").toString(), storedPort);
    QCOMPARE(setting("rnxPath").toString(), rawDir);  // nothing else written
    // Only the proxy keys may be written here. A full save of the options would have stored
    // outFile too.
    QVERIFY(!setting("outFile").isValid());
    // After No the settings keep the old proxy, but the field still shows what was typed.
    QCOMPARE(edit(w, "proxyHostEdit")->text(), fieldHost);
  }

  void fontSelectionStoresAndResizes() {
    writeSettings({{"logFile", ""}});
    // The application font is shared by all windows of the process, so it is put back at the end
    // for the tests that follow.
    const QFont before = QApplication::font();
    vyrWindow w;
    w.show();
    // A size that differs from the expected one makes both outcomes visible: unchanged after the
    // rejected dialog, replaced after the accepted one.
    w.resize(2000, 1500);

    guitest::whenModal<QFontDialog>([](QFontDialog* d) { d->reject(); });
    action(w, "fontAction")->trigger();
    QVERIFY(!setting("font").isValid());
    QCOMPARE(w.size(), QSize(2000, 1500));

    QFont chosen = before;
    chosen.setPointSize(before.pointSize() + 6);
    guitest::whenModal<QFontDialog>([chosen](QFontDialog* d) {
      d->setCurrentFont(chosen);
      d->accept();
    });
    action(w, "fontAction")->trigger();
    const QString stored = setting("font").toString();
    QFont read;
    QVERIFY(read.fromString(stored));
    QCOMPARE(read.pointSize(), chosen.pointSize());
    QCOMPARE(QApplication::font().pointSize(), chosen.pointSize());
    // Measured after the new font is in force, since the window size follows it: a "w" 15 pixels
    // wide gives 900 by 1200.
    const int cw = QFontMetrics(QApplication::font()).horizontalAdvance(QLatin1Char('w'));
    QCOMPARE(w.minimumSize(), QSize(60 * cw, 80 * cw));
    QCOMPARE(w.size(), QSize(60 * cw, 80 * cw));
    QApplication::setFont(before);
  }

  void whatsThisMode() {
    writeSettings({{"logFile", ""}});
    vyrWindow w;
    w.show();
    QVERIFY(!QWhatsThis::inWhatsThisMode());
    action(w, "whatsThisAction")->trigger();
    QVERIFY(QWhatsThis::inWhatsThisMode());
    // The mode belongs to the whole application and would otherwise catch the next click in
    // another test.
    QWhatsThis::leaveWhatsThisMode();
    QVERIFY(!w.findChild<QLineEdit*>(QStringLiteral("rnxPathEdit"))->whatsThis().isEmpty());
  }
};

// The class with Q_OBJECT is declared in a source file and not in a header, so its moc output has
// to be included after it.
VYR_GUI_TEST_MAIN(tst_retrieval)
#include "tst_retrieval.moc"

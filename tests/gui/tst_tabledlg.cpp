// The Add Mountpoints dialog against real broadcasters on 127.0.0.1: the
// simulated one (with credentials), a recording served by an independent
// NTRIP caster, scripted ones for the table's edge cases and for answers
// that never end or end at once.

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "../sim/simtest.h"
#include "guitest.h"
#include "testcaster.h"
#include "vyrgetthread.h"
#include "vyrntrip.h"
#include "vyrsourcemodel.h"
#include "vyrtabledlg.h"

namespace {

// The dialog shown (not run modally, so that the test drives it), its
// widgets, and the entries it hands on.
struct Dialog {
  std::unique_ptr<vyrTableDlg> dlg = std::make_unique<vyrTableDlg>(nullptr);
  QComboBox* host = dlg->findChild<QComboBox*>(QStringLiteral("casterHostCombo"));
  QLineEdit* port = dlg->findChild<QLineEdit*>(QStringLiteral("casterPortEdit"));
  QLineEdit* user = dlg->findChild<QLineEdit*>(QStringLiteral("casterUserEdit"));
  QLineEdit* password = dlg->findChild<QLineEdit*>(QStringLiteral("casterPasswordEdit"));
  QTableView* table = dlg->findChild<QTableView*>(QStringLiteral("sourceTable"));
  QPushButton* getTable = dlg->findChild<QPushButton*>(QStringLiteral("getTableButton"));
  QPushButton* ok = dlg->findChild<QPushButton*>(QStringLiteral("okButton"));
  QPushButton* cancel = dlg->findChild<QPushButton*>(QStringLiteral("cancelButton"));
  QList<QStringList> emitted;

  // The lambda captures this, so a Dialog must stay where it was built. The signal passes a
  // heap-allocated list that its receiver owns, hence the copy and the delete; a second receiver
  // that also deleted it would free it twice.
  Dialog() {
    QObject::connect(dlg.get(), &vyrTableDlg::newMountPoints, [this](QStringList* list) {
      emitted.append(*list);
      delete list;
    });
    dlg->show();
  }

  // Typed as a user types.
  void fill(const QString& h, int p, const QString& u = QString(), const QString& pw = QString()) {
    // Clearing comes first because keyClicks adds to what a field already holds, and the dialog
    // fills its fields from the settings. Empty u and pw therefore wipe stored credentials instead
    // of leaving them.
    host->lineEdit()->clear();
    QTest::keyClicks(host->lineEdit(), h);
    for (auto [edit, text] : {std::pair{port, QString::number(p)}, std::pair{user, u}, std::pair{password, pw}}) {
      edit->clear();
      QTest::keyClicks(edit, text);
    }
  }

  int rows() const { return table->model()->rowCount(); }
  int columns() const { return table->model()->columnCount(); }

  QString cell(int row, int column) const {
    const QVariant text = table->model()->index(row, column).data();
    return text.isValid() ? text.toString() : QStringLiteral("<none>");
  }

  int rowOf(const QString& mountpoint) const {
    for (int r = 0; r < rows(); ++r)
      if (cell(r, 0) == mountpoint) return r;
    return -1;
  }

  // A click on a row, with Ctrl to add it to the selection.
  void clickRow(int row, bool add) {
    // visualRect answers in viewport coordinates, so the click goes to the viewport; sent to the
    // table widget it would be off by the size of the headers.
    const QRect rect = table->visualRect(table->model()->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, add ? Qt::ControlModifier : Qt::NoModifier, rect.center());
  }
};

// Notes every message box that opens and closes it with OK, from inside its
// own event loop.
class BoxWatcher : public QObject {
 public:
  BoxWatcher() {
    // Polling works here because a modal box runs a nested event loop in which this timer still
    // fires, while the code that opened the box waits for it to close.
    connect(&timer, &QTimer::timeout, this, [this]() {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // The property marks a box already handled, so one that is still visible at the next tick
        // is not noted or clicked a second time.
        if (!box || !box->isVisible() || box->property("vyrSeen").toBool()) continue;
        box->setProperty("vyrSeen", true);
        seen.append(box->windowTitle() + QLatin1Char('|') + box->text());
        box->button(QMessageBox::Ok)->click();
      }
    });
    timer.start(20);
  }
  QStringList seen;

 private:
  QTimer timer;
};

// A broadcaster in the test's own event loop that starts a source-table and
// never ends it: one more record every 20 ms. It can only trickle while the
// event loop runs, so its line count also shows that the window stayed
// responsive.
class EndlessCaster : public QObject {
 public:
  EndlessCaster() {
    server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    connect(&server, &QTcpServer::newConnection, this, [this]() {
      while (QTcpSocket* s = server.nextPendingConnection()) {
        connect(s, &QTcpSocket::readyRead, s, [s]() {
          // The header goes out at the first chunk that contains a line end, without waiting for
          // the whole request. The property on the socket keeps it to once per connection and also
          // lets the timer below begin sending records.
          if (s->readAll().contains("\r\n") && !s->property("started").toBool()) {
            s->setProperty("started", true);
            s->write("SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n");
          }
        });
        connect(s, &QTcpSocket::disconnected, this, [this, s]() {
          ++closed;
          // The socket leaves the list before deleteLater, so the timer below cannot write to one
          // that is about to go.
          clients.removeAll(s);
          s->deleteLater();
        });
        clients.append(s);
      }
    });
    connect(&timer, &QTimer::timeout, this, [this]() {
      for (QTcpSocket* s : clients) {
        if (!s->property("started").toBool()) continue;
        s->write(QStringLiteral("STR;E%1;Endless;RTCM 3.0;;2;GPS;NET;DEU;50.00;8.00;0;0;gen;none;N;N;1;x\r\n")
                     .arg(++lines)
                     .toLatin1());
      }
    });
    timer.start(20);
  }
  int port() const { return server.serverPort(); }
  int lines = 0;
  int closed = 0;

 private:
  QTcpServer server;
  QTimer timer;
  QList<QTcpSocket*> clients;
};

// A broadcaster process, ended with the test however the test ends.
class Child : public QProcess {
 public:
  // This sits in the destructor because a failed QVERIFY or QCOMPARE returns from the test
  // function at once and skips any clean-up written after it.
  ~Child() override {
    if (state() != QProcess::NotRunning) {
      kill();
      waitForFinished(5000);
    }
  }
};

using vyrtest::freePort;

// A stream request built from a written entry, as a retrieval thread
// builds it; the answer bytes come in through the event loop.
struct StreamRequest {
  std::unique_ptr<QTcpSocket> socket;
  QByteArray answer;

  // False covers two cases: the entry does not parse, or no socket came back. The text in msg is
  // dropped. On success the socket belongs to this object.
  bool send(const QString& entry) {
    vyrMountPoint mp;
    if (!vyrMountPoint::parse(entry, mp)) return false;
    QString msg;
    socket.reset(vyrNtrip::request(mp.url, mp.latitude, mp.longitude, mp.nmea, 5000, msg));
    return socket != nullptr;
  }
  // Needs a successful send() before it, since socket is null until then. The predicate gets the
  // whole answer collected so far, not just the newest bytes, so a line end split over two reads
  // is still found. After a timeout the partial answer stays in place for the caller's failure
  // message.
  bool receive(const std::function<bool(const QByteArray&)>& enough, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      answer += socket->readAll();
      if (enough(answer)) return true;
      QTest::qWait(20);
    }
    return false;
  }
};

// A source-table of records with odd shapes: one longer than the first,
// two shorter ones (the last ending in the nmea field), one with an empty
// nmea field.
const QByteArray scriptedTable =
    "SOURCETABLE 200 OK\r\nServer: scripted\r\nContent-Type: text/plain\r\n\r\n"
    "CAS;127.0.0.1;2101;SCRIPT;Test;0;DEU;50.00;8.00;0.0.0.0;0;none\r\n"
    "STR;MNT;Mid Town;RTCM 3.1;1004(1);2;GPS;NETA;DEU;50.10;8.70;0;0;gen;none;N;N;2400;misc text\r\n"
    "STR;ALPHA;Alpha;RTCM 2.3;18(1),19(1);2;GPS;NETA;DEU;48.00;11.00;1;1;gen;none;N;N;2400;x;extra;more\r\n"
    "STR;ZULU;Zulu;RTIGS;;0;GPS;NETB;AUT;47.00;9.00;0\r\n"
    "STR;BRAVO;Bravo;RTCM 3.0;;2;GPS;NETB;AUT;46.00;10.00;;0;gen\r\n"
    "NET;NETA;Agency;B;N;none;none;none;none\r\n"
    "ENDSOURCETABLE\r\n";

// A request for "/" gets the table, one for another path a stream header with no data after it.
// The second argument is ignored, so a repeated request gets the same answer.
vyrtest::TestCaster::Reply scriptedReply(const QByteArray& request, int) {
  vyrtest::TestCaster::Reply r;
  r.head = vyrtest::requestTarget(request) == "/" ? scriptedTable : QByteArray("ICY 200 OK\r\n");
  return r;
}

QByteArray authorizationOf(const QByteArray& request) {
  for (const QByteArray& line : request.split('\n')) {
    // "Authorization: Basic " is 21 characters long, so mid(21) starts at the encoded text, and
    // trimmed() drops the '\r' that splitting at '\n' leaves behind. The result is the decoded
    // user:password, or an empty array when no line matches.
    if (line.startsWith("Authorization: Basic ")) return QByteArray::fromBase64(line.mid(21).trimmed());
  }
  return QByteArray();
}


// A broadcaster's table of many records, their mountpoint names in
// scrambled order (each of LRG000000 to the last once), some needing NMEA.
QByteArray largeTable(int records) {
  QByteArray t = "SOURCETABLE 200 OK\r\nServer: scripted\r\nContent-Type: text/plain\r\n\r\n";
  t.reserve(qsizetype(records) * 100);
  for (int i = 0; i < records; ++i) {
    const int k = int(qint64(i) * 7919 % records);  // a prime that divides no count used here
    t += "STR;LRG" + QByteArray::number(k).rightJustified(6, '0') + ";T" + QByteArray::number(i) +
         ";RTCM 3.2;1004(1);2;GPS+GLO;LNET;XYZ;" + QByteArray::number(40 + k % 20) + ".00;" +
         QByteArray::number(k % 30) + ".00;" + (k % 3 ? "0" : "1") + ";0;gen;none;N;N;2400;misc\r\n";
  }
  t += "ENDSOURCETABLE\r\n";
  return t;
}

// How long this machine, now, takes to read and sort such a table off the
// window (what the download thread does): the yardstick for the bounds
// below, so that they hold on a slow or busy machine as on a fast one. A
// window that made an object per cell on its own thread took five times
// that and more.
qint64 readingMs(const QByteArray& table) {
  QStringList lines;
  for (const QByteArray& line : table.split('\n')) lines << QString::fromLatin1(line);
  QElapsedTimer t;
  t.start();
  const auto records = vyrSourceRecords::parse(lines, nullptr);
  const std::vector<int> order = records->order(vyrSourceRecords::colMountpoint, Qt::AscendingOrder);
  return qMax<qint64>(t.elapsed(), 1);
}

// The longest time the main thread's event loop went without running a
// 10 ms timer (a key press waits as long), on a clock other threads read.
class LoopWatch : public QObject {
 public:
  LoopWatch() {
    clock.start();
    connect(&timer, &QTimer::timeout, this, [this]() {
      const qint64 now = clock.elapsed();
      longest = qMax(longest, now - lastTick);
      lastTick = now;
    });
    timer.start(10);
  }
  qint64 longest = 0;
  QElapsedTimer clock;  // started before any thread reads it

 private:
  qint64 lastTick = 0;
  QTimer timer;
};

long ownRssKb() { return vyrtest::rssKb(QCoreApplication::applicationPid()); }
}  // namespace

class TableDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void fieldsFromTheSettings();
  void emptyHostStaysOutOfTheHistory();
  void simulatedBroadcasterTwoRowsAndCredentials();
  void recordingServedByAnIndependentCaster();
  void recordShapesAndOrderShown();
  void entryCredentials_data();
  void entryCredentials();
  void failedDownloads_data();
  void failedDownloads();
  void closingDuringADownloadStopsIt();
  void cancelWritesNothing();
  void largeTableShownWithoutBlocking();
  void escapeWhileALargeTableLoads();
};

// Qt Test runs init() before each test function and each data row, so a test starts with no stored
// keys, whatever the previous one left behind.
void TableDlgTest::init() {
  vyrSettings settings;
  settings.clear();
}

void TableDlgTest::fieldsFromTheSettings() {
  {
    vyrSettings s;
    s.set(vyrKeys::casterHost, QStringLiteral("caster1"));
    s.set(vyrKeys::casterHostList, QStringList{"caster1", "CASTER1", "caster2"});
    s.set(vyrKeys::casterPort, 2101);
    s.set(vyrKeys::casterUser, QStringLiteral("ann"));
    s.set(vyrKeys::casterPassword, QStringLiteral("secret"));
  }
  Dialog d;
  QCOMPARE(d.dlg->windowTitle(), QStringLiteral("Add Mountpoints"));
  QCOMPARE(d.host->count(), 2);
  QCOMPARE(d.host->itemText(0), QStringLiteral("caster1"));
  QCOMPARE(d.host->itemText(1), QStringLiteral("caster2"));
  QCOMPARE(d.host->currentText(), QStringLiteral("caster1"));
  QCOMPARE(d.port->text(), QStringLiteral("2101"));
  QCOMPARE(d.user->text(), QStringLiteral("ann"));
  QCOMPARE(d.password->text(), QStringLiteral("secret"));
  QCOMPARE(d.password->echoMode(), QLineEdit::Password);
  QVERIFY(d.getTable->isDefault());
  QVERIFY(d.getTable->isEnabled());
  QCOMPARE(d.rows(), 0);
  QCOMPARE(d.columns(), 0);
}

void TableDlgTest::emptyHostStaysOutOfTheHistory() {
  {
    vyrSettings s;
    s.set(vyrKeys::casterHost, QString());
    s.set(vyrKeys::casterHostList, QStringList{"a.example"});
  }
  Dialog d;
  QCOMPARE(d.host->count(), 2);
  QCOMPARE(d.host->currentText(), QString());
  QTest::mouseClick(d.ok, Qt::LeftButton);
  QCOMPARE(d.emitted, QList<QStringList>{QStringList()});  // an empty list, still handed on
  QCOMPARE(d.dlg->result(), int(QDialog::Accepted));
  vyrSettings s;
  // Here the two keys part: the history stays without the blank item that the combo box showed,
  // while casterHost is kept as an empty text.
  QCOMPARE(s.list(vyrKeys::casterHostList), QStringList{"a.example"});
  QVERIFY(s.contains(QStringLiteral("casterHost")));
  QCOMPARE(s.text(vyrKeys::casterHost), QString());
}

void TableDlgTest::simulatedBroadcasterTwoRowsAndCredentials() {
  const QString user = QStringLiteral("ann b@x");
  const QString password = QStringLiteral("p:w @z");
  simtest::Sim sim;
  QVERIFY2(sim.start({"--duration", "120", "--user", user, "--password", password}, 3), sim.out.constData());
  const int port = sim.port;

  {
    vyrSettings s;
    s.seedDefaults();  // as start-up does: the history starts at 127.0.0.1
  }
  Dialog d;
  d.fill(QStringLiteral("127.0.0.1"), port, user, password);
  QTest::mouseClick(d.getTable, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(d.rows(), 3, 15000);
  QVERIFY(!d.getTable->isEnabled());
  QCOMPARE(d.columns(), 18);
  const QStringList labels = {"mountpoint", "identifier", "format", "format-details", "carrier", "system",
                              "network", "country", "latitude", "longitude", "nmea", "solution", "generator",
                              "compress.", "authentic.", "fee", "bitrate", "misc"};
  for (int c = 0; c < 18; ++c) QCOMPARE(d.table->model()->headerData(c, Qt::Horizontal).toString(), labels[c]);
  QCOMPARE(d.cell(0, 0), QStringLiteral("SIM00"));
  QCOMPARE(d.cell(1, 0), QStringLiteral("SIM10"));
  QCOMPARE(d.cell(2, 0), QStringLiteral("SIM20"));
  QCOMPARE(d.cell(0, 2), QStringLiteral("RTCM 3.0"));
  QCOMPARE(d.cell(0, 10), QStringLiteral("no"));
  QCOMPARE(d.cell(0, 17), QStringLiteral("simulated reference station"));  // without its line end
  QVERIFY(!(d.table->model()->index(0, 0).flags() & Qt::ItemIsEditable));

  d.clickRow(0, false);
  d.clickRow(2, true);
  QTest::mouseClick(d.ok, Qt::LeftButton);
  QCOMPARE(d.emitted.size(), 1);
  const QStringList entries = d.emitted.first();
  QCOMPARE(entries.size(), 2);
  const QString account = QStringLiteral("//ann%20b%40x:p%3Aw%20%40z@127.0.0.1:%1/").arg(port);
  QCOMPARE(entries[0], account + QStringLiteral("SIM00 RTCM_3.0 %1 %2 no").arg(d.cell(0, 8), d.cell(0, 9)));
  QCOMPARE(entries[1], account + QStringLiteral("SIM20 RTCM_3.0 %1 %2 no").arg(d.cell(2, 8), d.cell(2, 9)));

  {
    vyrSettings s;
    QCOMPARE(s.text(vyrKeys::casterHost), QStringLiteral("127.0.0.1"));
    QCOMPARE(s.list(vyrKeys::casterHostList), QStringList{"127.0.0.1"});
    QCOMPARE(s.text(vyrKeys::casterPort), QString::number(port));
    QCOMPARE(s.text(vyrKeys::casterUser), user);
    QCOMPARE(s.text(vyrKeys::casterPassword), password);
  }

  // The broadcaster checks the credentials: the entry's reach it decoded,
  // a wrong password does not pass.
  StreamRequest good;
  QVERIFY(good.send(entries[1]));
  QVERIFY2(good.receive([](const QByteArray& a) { return a.contains("\r\n"); }, 10000), good.answer.constData());
  QVERIFY2(good.answer.startsWith("ICY 200 OK"), good.answer.left(80).constData());
  StreamRequest wrong;
  QVERIFY(wrong.send(QString(entries[1]).replace(QStringLiteral("p%3Aw"), QStringLiteral("p%3Ax"))));
  QVERIFY(wrong.receive([](const QByteArray& a) { return a.contains("\r\n"); }, 10000));
  QVERIFY2(wrong.answer.contains("401"), wrong.answer.left(80).constData());
}

void TableDlgTest::recordShapesAndOrderShown() {
  vyrtest::TestCaster caster(scriptedReply);
  Dialog d;
  d.fill(QStringLiteral("127.0.0.1"), caster.port());
  QTest::mouseClick(d.getTable, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(d.rows(), 4, 10000);
  QCOMPARE(d.columns(), 18);  // from the first record
  // Sorted by mountpoint.
  QCOMPARE(d.cell(0, 0), QStringLiteral("ALPHA"));
  QCOMPARE(d.cell(1, 0), QStringLiteral("BRAVO"));
  QCOMPARE(d.cell(2, 0), QStringLiteral("MNT"));
  QCOMPARE(d.cell(3, 0), QStringLiteral("ZULU"));
  QCOMPARE(d.cell(0, 17), QStringLiteral("x"));  // fields beyond the columns are not shown
  QCOMPARE(d.cell(0, 10), QStringLiteral("yes"));
  QCOMPARE(d.cell(1, 10), QStringLiteral("yes"));  // empty nmea field
  QCOMPARE(d.cell(1, 12), QStringLiteral("gen"));
  QCOMPARE(d.cell(1, 13), QStringLiteral("<none>"));
  QCOMPARE(d.cell(2, 17), QStringLiteral("misc text"));
  QCOMPARE(d.cell(3, 10), QStringLiteral("no"));  // "0" at the record's end
  QCOMPARE(d.cell(3, 11), QStringLiteral("<none>"));

  // Sorted by latitude with a click on its header: BRAVO, ZULU, ALPHA, MNT.
  QHeaderView* header = d.table->horizontalHeader();
  const int x = header->sectionViewportPosition(8) + header->sectionSize(8) / 2;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
  QCOMPARE(d.cell(0, 0), QStringLiteral("BRAVO"));
  QCOMPARE(d.cell(1, 0), QStringLiteral("ZULU"));
  QCOMPARE(d.cell(3, 0), QStringLiteral("MNT"));
  d.clickRow(3, false);
  d.clickRow(0, true);
  d.clickRow(1, true);
  QTest::mouseClick(d.ok, Qt::LeftButton);
  QCOMPARE(d.emitted.size(), 1);
  const QString server = QStringLiteral("//127.0.0.1:%1/").arg(caster.port());
  QCOMPARE(d.emitted.first(), (QStringList{server + "BRAVO RTCM_3.0 46.00 10.00 yes", server + "ZULU RTIGS 47.00 9.00 no",
                                           server + "MNT RTCM_3.1 50.10 8.70 no"}));
}

void TableDlgTest::entryCredentials_data() {
  QTest::addColumn<QString>("user");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("account");
  QTest::newRow("blank, colon and @") << "ann b@x" << "p:w @z" << "ann%20b%40x:p%3Aw%20%40z@";
  QTest::newRow("blank in user, colon in password") << "first last" << "a:b" << "first%20last:a%3Ab@";
  // The user's own colon is encoded, so the one plain colon left is the separator. Without a
  // password that separator disappears, and with neither user nor password the '@' goes too.
  QTest::newRow("colon in user") << "u:v" << "pw" << "u%3Av:pw@";
  QTest::newRow("no password") << "ann" << "" << "ann@";
  QTest::newRow("none") << "" << "" << "";
}

// The entry's URL, and the Authorization a stream request built from it
// carries to a scripted broadcaster.
void TableDlgTest::entryCredentials() {
  QFETCH(QString, user);
  QFETCH(QString, password);
  QFETCH(QString, account);
  vyrtest::TestCaster caster(scriptedReply);
  Dialog d;
  d.fill(QStringLiteral("127.0.0.1"), caster.port(), user, password);
  QTest::mouseClick(d.getTable, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(d.rows(), 4, 10000);
  d.clickRow(d.rowOf(QStringLiteral("MNT")), false);
  QTest::mouseClick(d.ok, Qt::LeftButton);
  QCOMPARE(d.emitted.size(), 1);
  QCOMPARE(d.emitted.first(), QStringList{QStringLiteral("//") + account + QStringLiteral("127.0.0.1:") +
                                           QString::number(caster.port()) + QStringLiteral("/MNT RTCM_3.1 50.10 8.70 no")});

  StreamRequest stream;
  QVERIFY(stream.send(d.emitted.first().first()));
  QVERIFY(caster.waitForRequests(2, 5000));
  const QByteArray request = caster.requests().at(1);
  QCOMPARE(vyrtest::requestTarget(request), QByteArray("/MNT"));
  if (user.isEmpty() && password.isEmpty()) {
    QVERIFY(!request.contains("Authorization"));
  } else {
    QCOMPARE(QString::fromUtf8(authorizationOf(request)), user + QLatin1Char(':') + password);
  }
}

void TableDlgTest::recordingServedByAnIndependentCaster() {
  const QString str2str = QStandardPaths::findExecutable(QStringLiteral("str2str"));
  if (str2str.isEmpty()) QSKIP("str2str (Debian package rtklib) not installed");
  QFile recording(vyrtest::dataFile(QStringLiteral("rtcm3/rtklib_testglo.rtcm3")));
  if (!recording.open(QIODevice::ReadOnly)) QSKIP("recording rtcm3/rtklib_testglo.rtcm3 not found beside the checkout");
  const QByteArray bytes = recording.readAll();

  const int port = freePort();
  Child caster;
  caster.start(str2str, {"-out", QStringLiteral("ntripc://:%1/VYRT0:Test Town;RTCM 3.2;1004(1),1012(1);2;"
                                                "GPS+GLO;TESTNET;DEU;50.10;8.70;1;0;recorded;none;N;N;2400;"
                                                "recorded stream")
                                     .arg(port)});
  QVERIFY(caster.waitForStarted(5000));
  // The recording at ten times its rate into the caster's input.
  int sent = 0;
  QTimer pacer;
  QObject::connect(&pacer, &QTimer::timeout, [&]() {
    caster.write(bytes.mid(sent, 320));
    sent = (sent + 320) % bytes.size();
  });
  pacer.start(100);
  QTRY_VERIFY_WITH_TIMEOUT(
      [&]() {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        return probe.waitForConnected(200);
      }(),
      10000);

  Dialog d;
  d.fill(QStringLiteral("127.0.0.1"), port);
  QTest::mouseClick(d.getTable, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(d.rows(), 1, 15000);
  QCOMPARE(d.columns(), 18);
  QCOMPARE(d.cell(0, 0), QStringLiteral("VYRT0"));
  QCOMPARE(d.cell(0, 3), QStringLiteral("1004(1),1012(1)"));
  QCOMPARE(d.cell(0, 10), QStringLiteral("yes"));
  QCOMPARE(d.cell(0, 17), QStringLiteral("recorded stream"));
  d.clickRow(0, false);
  QTest::mouseClick(d.ok, Qt::LeftButton);
  QCOMPARE(d.emitted.size(), 1);
  QCOMPARE(d.emitted.first(), QStringList{QStringLiteral("//127.0.0.1:%1/VYRT0 RTCM_3.2 50.10 8.70 yes").arg(port)});

  // The entry opens the stream: the answer, then RTCM 3 frames.
  StreamRequest stream;
  QVERIFY(stream.send(d.emitted.first().first()));
  QVERIFY2(stream.receive([](const QByteArray& a) { return a.startsWith("ICY 200 OK") && a.contains('\xD3'); },
                          15000),
           stream.answer.left(80).constData());
}

void TableDlgTest::failedDownloads_data() {
  QTest::addColumn<QString>("broadcaster");
  QTest::addColumn<bool>("warning");
  QTest::newRow("refused") << "refused" << true;
  QTest::newRow("closes at once") << "closes" << true;
  QTest::newRow("never ends its table") << "endless" << true;
  // An authorization demand is a complete answer, though one without a table, so no warning is
  // due. The other three broadcasters do not deliver a complete answer.
  QTest::newRow("authorization demand") << "unauthorized" << false;
}

// Each leaves a working dialog: the event loop runs while the download
// does, the warning comes once per press (another try is allowed), and the
// dialog closes.
void TableDlgTest::failedDownloads() {
  QFETCH(QString, broadcaster);
  QFETCH(bool, warning);
  std::unique_ptr<vyrtest::TestCaster> scripted;
  std::unique_ptr<EndlessCaster> endless;
  std::unique_ptr<vyrtest::ClosedPort> closed;
  int port = 0;
  if (broadcaster == QLatin1String("refused")) {
    closed = std::make_unique<vyrtest::ClosedPort>();
    port = closed->port();
  } else if (broadcaster == QLatin1String("endless")) {
    endless = std::make_unique<EndlessCaster>();
    port = endless->port();
  } else {
    const bool closes = broadcaster == QLatin1String("closes");
    scripted = std::make_unique<vyrtest::TestCaster>([closes](const QByteArray&, int) {
      vyrtest::TestCaster::Reply r;
      if (!closes) r.head = "HTTP/1.0 401 Unauthorized\r\n\r\n";
      return r;
    });
    port = scripted->port();
  }

  BoxWatcher boxes;
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&ticks]() { ++ticks; });
  ticker.start(10);

  Dialog d;
  d.dlg->setDownloadDeadline(1500);
  d.fill(QStringLiteral("127.0.0.1"), port);
  for (int press = 1; press <= (warning ? 2 : 1); ++press) {
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(d.getTable, Qt::LeftButton);
    QVERIFY(t.elapsed() < 500);
    QVERIFY(!d.getTable->isEnabled());
    if (warning) {
      QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), press, 10000);
      QCOMPARE(boxes.seen.last(), QStringLiteral("VYR|Cannot retrieve table of data"));
      QTRY_VERIFY(d.getTable->isEnabled());
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(scripted->connections() == 1 && !scripted->requests().isEmpty(), 5000);
      QTest::qWait(500);
      QVERIFY(boxes.seen.isEmpty());
      QVERIFY(!d.getTable->isEnabled());  // an answer, but no table: one download per opening
    }
  }
  if (endless) {
    // The broadcaster kept trickling while the dialog waited: the event loop ran.
    QVERIFY2(endless->lines > 20, QByteArray::number(endless->lines).constData());
    QTRY_COMPARE(endless->closed, 2);
    QVERIFY2(ticks > 100, QByteArray::number(ticks).constData());
  }
  QCOMPARE(d.rows(), 0);
  QTest::mouseClick(d.cancel, Qt::LeftButton);
  QVERIFY(!d.dlg->isVisible());
  QCOMPARE(d.dlg->result(), int(QDialog::Rejected));
  QVERIFY(d.emitted.isEmpty());
}

void TableDlgTest::closingDuringADownloadStopsIt() {
  EndlessCaster endless;
  BoxWatcher boxes;
  auto d = std::make_unique<Dialog>();
  d->fill(QStringLiteral("127.0.0.1"), endless.port());
  QTest::mouseClick(d->getTable, Qt::LeftButton);
  QTRY_VERIFY(endless.lines > 10);
  QTest::mouseClick(d->cancel, Qt::LeftButton);
  QVERIFY(!d->dlg->isVisible());
  // The clock covers the destruction alone, which must not wait for a table that never ends.
  QElapsedTimer t;
  t.start();
  d.reset();  // as the window deletes the dialog after it ran
  QVERIFY2(t.elapsed() < 2000, QByteArray::number(t.elapsed()).constData());
  // The broadcaster seeing its connection close shows that the download ended along with the
  // dialog. The 200 ms after it cover about ten polls of the box watcher, so a late warning would
  // be caught.
  QTRY_COMPARE(endless.closed, 1);
  QTest::qWait(200);
  QVERIFY(boxes.seen.isEmpty());
}

void TableDlgTest::cancelWritesNothing() {
  vyrtest::TestCaster caster(scriptedReply);
  Dialog d;
  d.fill(QStringLiteral("127.0.0.1"), caster.port(), QStringLiteral("ann"), QStringLiteral("pw"));
  QTest::mouseClick(d.getTable, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(d.rows(), 4, 10000);
  d.clickRow(0, false);
  d.clickRow(1, true);
  QTest::mouseClick(d.cancel, Qt::LeftButton);
  QCOMPARE(d.dlg->result(), int(QDialog::Rejected));
  QVERIFY(d.emitted.isEmpty());
  vyrSettings s;
  QVERIFY(s.allKeys().isEmpty());
}

// A table of a few hundred thousand records: the window keeps running its
// event loop while the table is read and shown, header clicks sort it, and
// the memory it took goes with the dialog.
void TableDlgTest::largeTableShownWithoutBlocking() {
  constexpr int records = 300000;
  const QByteArray table = largeTable(records);
  QVERIFY(table.size() < vyrNtrip::maxSourceTableBytes);
  vyrtest::TestCaster caster([&table](const QByteArray&, int) {
    vyrtest::TestCaster::Reply r;
    r.head = table;
    return r;
  });
  const long before = ownRssKb();
  auto d = std::make_unique<Dialog>();
  d->fill(QStringLiteral("127.0.0.1"), caster.port());
  LoopWatch loop;
  QElapsedTimer t;
  t.start();
  QTest::mouseClick(d->getTable, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(d->rows(), records, 120000);
  const qint64 shownMs = t.elapsed();
  QTest::qWait(100);  // the first paint of the rows
  const long shownKb = ownRssKb();
  QCOMPARE(d->columns(), 18);
  QCOMPARE(d->cell(0, 0), QStringLiteral("LRG000000"));
  QCOMPARE(d->cell(records - 1, 0), QStringLiteral("LRG299999"));
  QCOMPARE(d->cell(0, 10), QStringLiteral("yes"));
  QCOMPARE(d->cell(1, 10), QStringLiteral("no"));
  QCOMPARE(d->cell(1, 17), QStringLiteral("misc"));
  const qint64 loadingPause = loop.longest;

  // A second click on the mountpoint header sorts descending.
  QHeaderView* header = d->table->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(header->sectionViewportPosition(0) + header->sectionSize(0) / 2, header->height() / 2));
  QCOMPARE(d->cell(0, 0), QStringLiteral("LRG299999"));
  d->clickRow(0, false);
  d->clickRow(2, true);
  QTest::qWait(50);
  const qint64 sortingPause = loop.longest;

  d.reset();
  QTest::qWait(200);
  const long afterKb = ownRssKb();
  const qint64 yardstick = readingMs(table);  // after the memory figures, which it would blur
  qInfo("reading and sorting alone %lld ms; shown after %lld ms; longest event-loop pause %lld ms loading, "
        "%lld ms with the sorting click; RSS %ld MB before, %ld MB shown, %ld MB closed",
        yardstick, shownMs, loadingPause, sortingPause, before / 1024, shownKb / 1024, afterKb / 1024);
  // The window went on while the table was read and shown (a window that
  // builds it on its own thread stands still for most of the time to show
  // it), and a header click sorts in about the time the reading thread
  // takes to sort.
  QVERIFY2(loadingPause < shownMs / 4, QByteArray::number(loadingPause).constData());
  QVERIFY2(sortingPause < 2 * yardstick, QByteArray::number(sortingPause).constData());
  QVERIFY2(shownKb - before < 500 * 1024, QByteArray::number(qint64(shownKb - before)).constData());
  QVERIFY2(afterKb - before < 300 * 1024, QByteArray::number(qint64(afterKb - before)).constData());
}

// Escape pressed just after the last line of a large table arrived, while
// the table is being read and shown, closes the dialog at once, and deleting
// the dialog then does not wait for the table.
void TableDlgTest::escapeWhileALargeTableLoads() {
  constexpr int records = 300000;
  constexpr int lastLineAfterMs = 3000;  // the rest has been read by then
  const QByteArray table = largeTable(records);
  const QByteArray end = "ENDSOURCETABLE\r\n";
  const qsizetype lastRecord = table.lastIndexOf("STR;");
  vyrtest::TestCaster caster([&](const QByteArray&, int) {
    vyrtest::TestCaster::Reply r;
    r.head = table.left(lastRecord);
    r.body = table.mid(lastRecord);
    r.chunk = int(r.body.size() - end.size());  // the last record, a pause, then the end line
    r.chunkDelayMs = lastLineAfterMs;
    return r;
  });
  const qint64 yardstick = readingMs(table);
  auto d = std::make_unique<Dialog>();
  d->fill(QStringLiteral("127.0.0.1"), caster.port());
  LoopWatch loop;
  std::atomic<qint64> closedAt{-1};
  QObject::connect(d->dlg.get(), &QDialog::finished, [&]() { closedAt = loop.clock.elapsed(); });
  // The key comes from another thread, as a user's does, a moment after
  // the end line went out.
  std::atomic<qint64> pressedAt{-1};
  vyrTableDlg* dialog = d->dlg.get();
  std::thread presser([&]() {
    for (int waited = 0; caster.replied() < 1; waited += 2) {
      if (waited > 60000) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pressedAt = loop.clock.elapsed();
    QCoreApplication::postEvent(dialog, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  });
  // A failed check returns at once: the thread is joined all the same.
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{presser};
  QTest::mouseClick(d->getTable, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(closedAt >= 0, 60000);
  QVERIFY(pressedAt >= 0);
  QCOMPARE(d->dlg->result(), int(QDialog::Rejected));
  // At once: well within the time the table takes to be read and sorted,
  // which a window building it on its own thread would have to wait out.
  QVERIFY2(closedAt - pressedAt < yardstick / 2, QByteArray::number(closedAt - pressedAt).constData());
  // Deleting the dialog waits at most for a sort in progress.
  QElapsedTimer t;
  t.start();
  d.reset();
  QVERIFY2(t.elapsed() < 2 * yardstick, QByteArray::number(t.elapsed()).constData());
}

VYR_QTEST_MAIN(TableDlgTest)
#include "tst_tabledlg.moc"

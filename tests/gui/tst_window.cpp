// The main window on the offscreen platform: options load from the settings
// into their widgets, saving writes them back, and the mountpoint table
// round-trips every form of entry.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDevice>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QToolBar>
#include <memory>
#include <sys/stat.h>

#include "guitest.h"
#include "vyrwindow.h"

using guitest::setting;
using guitest::writeSettings;

namespace {

// What a widget shows, as one text for the tables of cases.
QString shown(QWidget* w) {
  // Tries the widget types in turn. A type not handled gives "?", which matches no expected value
  // in the table of cases, so such a row fails instead of passing unnoticed.
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* c = qobject_cast<QCheckBox*>(w)) {
    switch (c->checkState()) {
      case Qt::Checked:
        return QStringLiteral("checked");
      case Qt::PartiallyChecked:
        return QStringLiteral("partial");
      default:
        return QStringLiteral("unchecked");
    }
  }
  if (auto* s = qobject_cast<QSpinBox*>(w)) return QString::number(s->value());
  if (auto* b = qobject_cast<QComboBox*>(w)) return b->currentText();
  return QStringLiteral("?");
}

using guitest::action;
using guitest::table;


QString cell(QTableWidget* t, int row, int column) {
  const QTableWidgetItem* item = t->item(row, column);
  return item ? item->text() : QStringLiteral("<none>");
}

// Every key of the option pages in a form the window keeps as it is.
std::map<QString, QVariant> fullSettings() {
  // savingWritesBackWhatWasLoaded compares the settings file byte for byte, so a value here must
  // be one that the window shows and writes back unaltered. A waitTime of 0, for example, would
  // come back as 1. The two mountpoints stand in the order in which the table sorts them, and
  // casterHost and casterPort are keys that saving must leave alone.
  return {{"proxyHost", "proxy.example.net"},
          {"proxyPort", "8080"},
          {"logFile", "${HOME}/vyr.log"},
          {"rnxAppend", 2},
          {"onTheFlyInterval", "1 hour"},
          {"rnxPath", "${HOME}/rinex"},
          {"rnxIntr", "15 min"},
          {"rnxSampl", 5},
          {"rnxSkel", "SKL"},
          {"rnxScript", "/usr/local/bin/upload ${USER}"},
          {"rnxV3", 0},
          {"ephPath", "${HOME}/nav"},
          {"ephIntr", "1 day"},
          {"outEphPort", "2102"},
          {"ephV3", 2},
          {"corrPath", "${HOME}/corr"},
          {"corrIntr", "1 hour"},
          {"corrPort", "2103"},
          {"corrTime", 5},
          {"outPort", "2104"},
          {"waitTime", 3},
          {"outUPort", "2105"},
          {"outFile", "${HOME}/sync.txt"},
          {"binSampl", 10},
          {"obsRate", "1 Hz"},
          {"adviseFail", 15},
          {"adviseReco", 5},
          {"makePause", 2},
          {"adviseScript", "/usr/local/bin/advise"},
          {"perfIntr", "6 hours"},
          {"messTypes", "MOUNT0"},
          {"casterHost", "caster.example.net"},
          {"casterPort", 2101},
          {"mountPoints", QStringList{"//alice:s%40cret@caster.example.net:2101/AAA0 RTCM_3.0 50.09 8.66 no",
                                      "//caster.example.net:2101/BBB0 RTCM_2.3 47.10 -1.50 yes"}}};
}

}  // namespace

class tst_window : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs cleanup() after each test function and data row, also after a failed one.
  void cleanup() { guitest::cancelPending(); }

  void constructionShowsTheEmptyWindow() {
    writeSettings({{"logFile", "${HOME}/vyr.log"}});
    vyrWindow w;
    QCOMPARE(w.windowTitle(), QStringLiteral("ZWM Ntrip Client (VYR) Version 1.6"));
    // Sizes are expected in widths of the letter w, so the checks hold with whatever font the
    // platform supplies.
    const int cw = QFontMetrics(w.font()).horizontalAdvance(QLatin1Char('w'));
    QCOMPARE(w.minimumSize(), QSize(80 * cw, 65 * cw));

    auto* tabs = w.findChild<QTabWidget*>();
    QVERIFY(tabs);
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i) titles << tabs->tabText(i);
    QCOMPARE(titles, QStringList({"Proxy", "General", "RINEX Observations", "RINEX Ephemeris",
                                  "Ephemeris Corrections", "Feed Engine", "Monitor", "RTCM Scan"}));
    QCOMPARE(tabs->currentIndex(), 0);

    QTableWidget* t = table(w);
    QCOMPARE(t->columnCount(), 7);
    // Column 0 holds the account, user and password together, which is why it must be hidden.
    QVERIFY(t->isColumnHidden(0));
    QCOMPARE(t->horizontalHeaderItem(1)->text(), QStringLiteral("broadcaster:port / mountpoint"));
    QCOMPARE(t->horizontalHeaderItem(6)->text(), QStringLiteral("bytes"));
    // Entry c - 1 belongs to column c: column 1 is 34 letters wide, column 5 is 5. The hidden
    // column 0 and the bytes column 6 are not checked.
    const int widths[] = {34, 9, 7, 7, 5};
    for (int c = 1; c <= 5; ++c) QCOMPARE(t->columnWidth(c), widths[c - 1] * cw);
    QCOMPARE(t->rowCount(), 0);
    QVERIFY(w.findChild<QTextBrowser*>(QStringLiteral("logView"))->toPlainText().isEmpty());

    // Without a mountpoint entry there is nothing to start.
    QVERIFY(!action(w, "startAction")->isEnabled());
    QVERIFY(!action(w, "stopAction")->isEnabled());
    QVERIFY(!action(w, "deleteMountPointsAction")->isEnabled());
    for (const char* name : {"helpAction", "aboutAction", "flowchartAction", "fontAction", "saveOptionsAction",
                             "quitAction", "addMountPointsAction", "whatsThisAction"})
      QVERIFY2(action(w, name)->isEnabled(), name);

    QStringList file;
    for (QAction* a : w.findChild<QMenu*>(QStringLiteral("fileMenu"))->actions()) file << a->text();
    QCOMPARE(file, QStringList({"Select &Font", "", "&Save && Activate Options", "", "&Quit"}));
    QStringList tools;
    auto* bar = w.findChild<QToolBar*>();
    QCOMPARE(w.toolBarArea(bar), Qt::BottomToolBarArea);
    for (QAction* a : bar->actions()) tools << a->text();
    QCOMPARE(tools, QStringList({"Add &Mountpoints", "&Delete Mountpoints", "Sta&rt", "Sto&p", "",
                                 "Help=Shift+F1"}));
  }

  void sizesFollowTheApplicationFont() {
    writeSettings({{"logFile", "x"}});
    const QFont before = QApplication::font();
    QFont big = before;
    // Doubling makes the result differ from the normal size, so a width taken from another font or
    // from a fixed number would fail.
    big.setPointSize(before.pointSize() * 2);
    QApplication::setFont(big);
    {
      vyrWindow w;
      const int cw = QFontMetrics(big).horizontalAdvance(QLatin1Char('w'));
      QCOMPARE(w.minimumSize(), QSize(80 * cw, 65 * cw));
      QCOMPARE(table(w)->columnWidth(1), 34 * cw);
    }
    // The window is gone by now, as its block has ended, so the original font returns without
    // restyling a live window.
    QApplication::setFont(before);
  }

  void optionsLoadIntoTheirWidgets_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("expected");
    // An invalid QVariant stands for a key that is not stored at all, which differs from storing
    // an empty text; the test leaves such a key out.
    const QVariant absent;
    QTest::newRow("text") << "proxyHost" << QVariant("proxy.example.net") << "proxyHostEdit" << "proxy.example.net";
    QTest::newRow("path with reference") << "rnxPath" << QVariant("${HOME}/rinex") << "rnxPathEdit"
                                         << "${HOME}/rinex";
    QTest::newRow("port as typed") << "outPort" << QVariant("abc") << "outPortEdit" << "abc";
    QTest::newRow("absent text") << "logFile" << absent << "logFileEdit" << "";
    // Check boxes are stored as the numbers of Qt::CheckState: 0 unchecked, 1 partial, 2 checked.
    // The text "2" counts as the number, while 7, which is no state, and a missing key show as
    // unchecked.
    QTest::newRow("checked") << "rnxV3" << QVariant(2) << "rnxV3Check" << "checked";
    QTest::newRow("unchecked") << "rnxV3" << QVariant(0) << "rnxV3Check" << "unchecked";
    QTest::newRow("partial") << "rnxAppend" << QVariant(1) << "rnxAppendCheck" << "partial";
    QTest::newRow("check as text") << "makePause" << QVariant("2") << "makePauseCheck" << "checked";
    QTest::newRow("no check state") << "ephV3" << QVariant(7) << "ephV3Check" << "unchecked";
    QTest::newRow("absent check") << "ephV3" << absent << "ephV3Check" << "unchecked";
    // The two wait boxes are expected to begin at 1: a stored 0, a missing key and a text that is
    // no number end up there.
    QTest::newRow("wait 0 shows 1") << "waitTime" << QVariant(0) << "waitTimeSpin" << "1";
    QTest::newRow("wait as text") << "waitTime" << QVariant("5") << "waitTimeSpin" << "5";
    QTest::newRow("absent correction wait") << "corrTime" << absent << "corrTimeSpin" << "1";
    QTest::newRow("no number") << "corrTime" << QVariant("abc") << "corrTimeSpin" << "1";
    // A value between two steps is kept, but one outside the range is moved to its limit: 7 stays
    // 7, while 90 becomes 60 and -5 becomes 0.
    QTest::newRow("off the step") << "binSampl" << QVariant(7) << "binSamplSpin" << "7";
    QTest::newRow("above the range") << "adviseFail" << QVariant(90) << "adviseFailSpin" << "60";
    QTest::newRow("below the range") << "rnxSampl" << QVariant(-5) << "rnxSamplSpin" << "0";
    QTest::newRow("absent spin") << "adviseReco" << absent << "adviseRecoSpin" << "0";
    QTest::newRow("interval") << "rnxIntr" << QVariant("15 min") << "rnxIntrCombo" << "15 min";
    // An interval must match an item of its own box exactly. "6 hours" belongs to the performance
    // log but not to this box, and "1 Day" differs in case, so both fall back to "1 min". The
    // fallback depends on the option: "1 day" for the reread interval, an empty text for the rate
    // and the performance log.
    QTest::newRow("unknown interval") << "rnxIntr" << QVariant("6 hours") << "rnxIntrCombo" << "1 min";
    QTest::newRow("other case") << "ephIntr" << QVariant("1 Day") << "ephIntrCombo" << "1 min";
    QTest::newRow("absent interval") << "corrIntr" << absent << "corrIntrCombo" << "1 min";
    QTest::newRow("reread") << "onTheFlyInterval" << QVariant("1 min") << "onTheFlyCombo" << "1 min";
    QTest::newRow("absent reread") << "onTheFlyInterval" << absent << "onTheFlyCombo" << "1 day";
    QTest::newRow("rate") << "obsRate" << QVariant("0.5 Hz") << "obsRateCombo" << "0.5 Hz";
    QTest::newRow("rate other case") << "obsRate" << QVariant("1 hz") << "obsRateCombo" << "";
    QTest::newRow("performance log") << "perfIntr" << QVariant("6 hours") << "perfIntrCombo" << "6 hours";
    QTest::newRow("absent performance log") << "perfIntr" << absent << "perfIntrCombo" << "";
  }

  void optionsLoadIntoTheirWidgets() {
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, widget);
    QFETCH(QString, expected);
    // messTypes is not among the keys under test; it gives the settings some content even in the
    // rows where no value is stored.
    std::map<QString, QVariant> values{{"messTypes", ""}};
    if (stored.isValid()) values[key] = stored;
    writeSettings(values);
    vyrWindow w;
    QWidget* shownBy = w.findChild<QWidget*>(widget);
    QVERIFY2(shownBy, qPrintable(widget));
    QCOMPARE(shown(shownBy), expected);
  }

  void savingWritesBackWhatWasLoaded() {
    writeSettings(fullSettings());
    // Taken before the window exists, so the comparison covers its loading as well as its saving.
    // A key that was added, dropped or written differently shows up in it.
    const QByteArray before = guitest::settingsBytes();
    vyrWindow w;
    action(w, "saveOptionsAction")->trigger();
    QCOMPARE(QString::fromUtf8(guitest::settingsBytes()), QString::fromUtf8(before));
  }

  void savingWritesTheShownFallbacks() {
    // These are values the widgets cannot show, and what is saved is what is shown, not what was
    // read: "6 hours" comes back as "1 min", 90 as 60 and "fast" as an empty rate. Options with no
    // stored key are written as well, with the fallback they show.
    writeSettings({{"rnxIntr", "6 hours"}, {"waitTime", 0}, {"adviseFail", 90}, {"obsRate", "fast"}});
    vyrWindow w;
    action(w, "saveOptionsAction")->trigger();
    QCOMPARE(setting("rnxIntr").toString(), QStringLiteral("1 min"));
    QCOMPARE(setting("waitTime").toInt(), 1);
    QCOMPARE(setting("adviseFail").toInt(), 60);
    QCOMPARE(setting("obsRate").toString(), QString());
    QCOMPARE(setting("onTheFlyInterval").toString(), QStringLiteral("1 day"));
    QCOMPARE(setting("rnxV3").toInt(), 0);
    QCOMPARE(setting("mountPoints").toStringList(), QStringList());
  }

  void savingWritesEditsAndLeavesTheBroadcasterKeys() {
    writeSettings(fullSettings());
    vyrWindow w;
    w.findChild<QLineEdit*>(QStringLiteral("outFileEdit"))->setText(QStringLiteral("/tmp/other file.txt"));
    w.findChild<QCheckBox*>(QStringLiteral("rnxV3Check"))->setChecked(true);
    w.findChild<QSpinBox*>(QStringLiteral("binSamplSpin"))->setValue(25);
    // Item 0 is the empty one, so this switches the performance log interval to an empty text.
    w.findChild<QComboBox*>(QStringLiteral("perfIntrCombo"))->setCurrentIndex(0);
    {
      // Changed behind the window's back, after it has loaded its options. If saving wrote a copy
      // read at the start, this value would be lost, so the window must leave the key alone.
      vyrSettings s;
      s.setValue(QStringLiteral("casterHost"), QStringLiteral("changed.example.net"));
    }
    action(w, "saveOptionsAction")->trigger();
    QCOMPARE(setting("outFile").toString(), QStringLiteral("/tmp/other file.txt"));
    QCOMPARE(setting("rnxV3").toInt(), 2);
    QCOMPARE(setting("binSampl").toInt(), 25);
    QCOMPARE(setting("perfIntr").toString(), QString());
    QCOMPARE(setting("casterHost").toString(), QStringLiteral("changed.example.net"));
    QVERIFY(!setting("font").isValid());
  }

  void settingsFileStaysTheOwners() {
    writeSettings(fullSettings());
    const QByteArray path = QFile::encodeName(guitest::settingsFile());
    // Opens the file for reading by group and others first, so that the 0600 found at the end must
    // come from the saving. It matters because the entries carry passwords.
    QCOMPARE(::chmod(path.constData(), 0644), 0);
    vyrWindow w;
    w.findChild<QLineEdit*>(QStringLiteral("proxyHostEdit"))->setText(QStringLiteral("other.example.net"));
    action(w, "saveOptionsAction")->trigger();
    struct stat st;
    QCOMPARE(::stat(path.constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
  }

  void entryRoundTrips_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("hostPath");
    QTest::addColumn<QStringList>("rest");  // decoder, lat, long, nmea
    QTest::addColumn<QString>("saved");
    // A null string marks the rows that must be saved unchanged. The test recognises it by
    // isNull(), so an empty but non-null string would be taken as the expected text.
    const QString same;
    QTest::newRow("no user") << "//caster.example.net:2101/MOUNT0 RTCM_3.0 50.09 8.66 no" << ""
                             << "caster.example.net:2101/MOUNT0" << QStringList{"RTCM_3.0", "50.09", "8.66", "no"}
                             << same;
    QTest::newRow("user only") << "//alice@caster.example.net:2101/MOUNT1 RTCM_2.3 47.1 8.5 no" << "alice"
                               << "caster.example.net:2101/MOUNT1" << QStringList{"RTCM_2.3", "47.1", "8.5", "no"}
                               << same;
    QTest::newRow("user and password") << "//alice:secret99@caster.example.net:2101/MOUNT2 RTCM_3.1 -24.5 358.8 yes"
                                       << "alice:secret99" << "caster.example.net:2101/MOUNT2"
                                       << QStringList{"RTCM_3.1", "-24.5", "358.8", "yes"} << same;
    // The leading colon stays in the account cell; without it the password would read as a user
    // name.
    QTest::newRow("password only") << "//:secret99@caster.example.net:2101/MOUNT3 RTIGS 1 2 no" << ":secret99"
                                   << "caster.example.net:2101/MOUNT3" << QStringList{"RTIGS", "1", "2", "no"}
                                   << same;
    QTest::newRow("encoded characters")
        << "//us%20er:p%40s%2Fs%3Aw%25rd%20x@caster.example.net:2101/MOUNT4 RTCM_3 1 2 no"
        << "us%20er:p%40s%2Fs%3Aw%25rd%20x" << "caster.example.net:2101/MOUNT4"
        << QStringList{"RTCM_3", "1", "2", "no"} << same;
    // The account is carried as written, not decoded and encoded again, which could turn %2f into
    // %2F and alter a stored entry.
    QTest::newRow("lower-case encoding kept") << "//bob:a%2fb@caster.example.net:2101/MOUNT5 RTCM_3 1 2 no"
                                              << "bob:a%2fb" << "caster.example.net:2101/MOUNT5"
                                              << QStringList{"RTCM_3", "1", "2", "no"} << same;
    QTest::newRow("no port") << "//bob:pw@caster.example.net/MOUNT6 ZERO 1 2 no" << "bob:pw"
                             << "caster.example.net/MOUNT6" << QStringList{"ZERO", "1", "2", "no"} << same;
    QTest::newRow("IPv6 host") << "//bob:pw@[::1]:2101/MOUNT7 RTCM_3 1 2 no" << "bob:pw" << "[::1]:2101/MOUNT7"
                               << QStringList{"RTCM_3", "1", "2", "no"} << same;
    // Two blanks in a row enclose an empty field, so the longitude is empty and "no" is still the
    // fifth field.
    QTest::newRow("empty field") << "//h.example.net:2101/MOUNT8 RTCM_3 1  no" << ""
                                 << "h.example.net:2101/MOUNT8" << QStringList{"RTCM_3", "1", "", "no"} << same;
    QTest::newRow("six fields") << "//h.example.net:2101/MOUNT9 RTCM_3 1 2 no extra" << ""
                                << "h.example.net:2101/MOUNT9" << QStringList{"RTCM_3", "1", "2", "no"}
                                << "//h.example.net:2101/MOUNT9 RTCM_3 1 2 no";
    // Here the double blank makes the fifth field empty and pushes "yes" to sixth place, where it
    // is dropped just as "extra" is above. The saved entry therefore ends in a blank.
    QTest::newRow("two blanks before nmea") << "//h.example.net:2101/MOUNTA RTCM_3 1 2  yes" << ""
                                            << "h.example.net:2101/MOUNTA" << QStringList{"RTCM_3", "1", "2", ""}
                                            << "//h.example.net:2101/MOUNTA RTCM_3 1 2 ";
  }

  void entryRoundTrips() {
    QFETCH(QString, entry);
    QFETCH(QString, account);
    QFETCH(QString, hostPath);
    QFETCH(QStringList, rest);
    QFETCH(QString, saved);
    writeSettings({{"mountPoints", QStringList{entry}}});
    vyrWindow w;
    QTableWidget* t = table(w);
    QCOMPARE(t->rowCount(), 1);
    QCOMPARE(cell(t, 0, 0), account);
    QCOMPARE(cell(t, 0, 1), hostPath);
    // rest starts at column 2, the decoder, hence c - 2; column 5 is the nmea field. The bytes
    // column takes no part in an entry.
    for (int c = 2; c <= 5; ++c) QCOMPARE(cell(t, 0, c), rest[c - 2]);
    QVERIFY(action(w, "startAction")->isEnabled());
    action(w, "saveOptionsAction")->trigger();
    QCOMPARE(setting("mountPoints").toStringList(), QStringList{saved.isNull() ? entry : saved});
  }

  void passwordIsNeverShown() {
    // Searching for "Hidden" finds the password in encoded and in decoded form, since the part
    // before %40 is the same in both.
    writeSettings({{"mountPoints", QStringList{"//alice:Hidden%40Word@caster.example.net:2101/MOUNT0 RTCM_3 1 2 no"}}});
    vyrWindow w;
    w.show();
    QTableWidget* t = table(w);
    QVERIFY(t->isColumnHidden(0));
    // Starts at 1 because column 0 does hold the password; that it is hidden was checked just
    // above.
    for (int c = 1; c < t->columnCount(); ++c) {
      const QTableWidgetItem* item = t->item(0, c);
      QVERIFY(item);
      QVERIFY(!item->text().contains(QStringLiteral("Hidden")));
      QVERIFY(!item->toolTip().contains(QStringLiteral("Hidden")));
    }
  }

  void entriesShowAndSaveSorted() {
    const QStringList entries{"//c.example.net:2101/ZZZ0 RTCM_3 1 2 no", "//a.example.net:2101/BBB0 RTCM_3 1 2 no",
                              "//c.example.net:2101/AAA0 RTCM_3 1 2 no", "//b.example.net:80/MMM0 RTCM_3 1 2 no"};
    writeSettings({{"mountPoints", entries}});
    vyrWindow w;
    QTableWidget* t = table(w);
    QStringList rows;
    for (int r = 0; r < t->rowCount(); ++r) rows << cell(t, r, 1);
    QCOMPARE(rows, QStringList({"a.example.net:2101/BBB0", "b.example.net:80/MMM0", "c.example.net:2101/AAA0",
                                "c.example.net:2101/ZZZ0"}));
    action(w, "saveOptionsAction")->trigger();
    // The order is that of the text in column 1, host and port before mountpoint: a, b, then c
    // with AAA0 ahead of ZZZ0, though ZZZ0 was stored first. Saving follows the rows, so the
    // stored order changes.
    QCOMPARE(setting("mountPoints").toStringList(), QStringList({entries[1], entries[3], entries[2], entries[0]}));
  }

  void onlyDecoderAndNmeaPositionsAreEditable_data() {
    QTest::addColumn<QString>("nmea");
    QTest::addColumn<bool>("positionEditable");
    QTest::newRow("yes") << "yes" << true;
    QTest::newRow("no") << "no" << false;
    // The comparison with "yes" is exact: a capital letter leaves the position read-only, as "no"
    // does.
    QTest::newRow("Yes") << "Yes" << false;
  }

  void onlyDecoderAndNmeaPositionsAreEditable() {
    QFETCH(QString, nmea);
    QFETCH(bool, positionEditable);
    writeSettings({{"mountPoints", QStringList{"//u:p@h.example.net:2101/MOUNT0 RTCM_3 1 2 " + nmea}}});
    vyrWindow w;
    QTableWidget* t = table(w);
    for (int c = 0; c < 7; ++c) {
      const bool editable = t->item(0, c)->flags() & Qt::ItemIsEditable;
      // Column 2, the decoder, can be edited in each case; columns 3 and 4, latitude and
      // longitude, just when the nmea field is "yes".
      const bool expected = c == 2 || ((c == 3 || c == 4) && positionEditable);
      QVERIFY2(editable == expected, qPrintable(QString::number(c)));
    }
  }

  void editedCellsStayOneField() {
    writeSettings({{"mountPoints", QStringList{"//h.example.net:2101/MOUNT0 RTCM_3 1 2 yes"}}});
    vyrWindow w;
    QTableWidget* t = table(w);
    // An entry is split at blanks, so a blank typed into a cell would shift the fields after it.
    // The inner blank has to become an underscore, and the outer ones around the positions are cut
    // off.
    t->item(0, 2)->setText(QStringLiteral("RTCM 3.1"));
    t->item(0, 3)->setText(QStringLiteral(" 52.436"));
    t->item(0, 4)->setText(QStringLiteral("-1.128 "));
    action(w, "saveOptionsAction")->trigger();
    QCOMPARE(setting("mountPoints").toStringList(),
             QStringList{"//h.example.net:2101/MOUNT0 RTCM_3.1 52.436 -1.128 yes"});
  }

  void startNeedsAnEntryOfFiveFields_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("none") << QStringList() << false;
    // The first entry has four fields, one short, and "junk" has a single one. Neither gets a row,
    // which is why the row count below is 0 or 1 and goes with the state of Start.
    QTest::newRow("only short ones") << QStringList{"//h.example.net:2101/M0 RTCM_3 1 2", "junk"} << false;
    QTest::newRow("one of five") << QStringList{"junk", "//h.example.net:2101/M0 RTCM_3 1 2 no"} << true;
  }

  void startNeedsAnEntryOfFiveFields() {
    QFETCH(QStringList, entries);
    QFETCH(bool, enabled);
    writeSettings({{"mountPoints", entries}});
    vyrWindow w;
    QCOMPARE(action(w, "startAction")->isEnabled(), enabled);
    QCOMPARE(table(w)->rowCount(), enabled ? 1 : 0);
  }

  void deletingSelectedRows() {
    writeSettings({{"mountPoints", QStringList{"//h.example.net:2101/A0 RTCM_3 1 2 no",
                                               "//h.example.net:2101/B0 RTCM_3 1 2 no",
                                               "//h.example.net:2101/C0 RTCM_3 1 2 no"}}});
    vyrWindow w;
    QTableWidget* t = table(w);
    QAction* del = action(w, "deleteMountPointsAction");
    t->selectRow(0);
    // Adds row 2 to the selection, where a second selectRow() would replace the first. The range
    // runs over columns 0 to 6, the hidden one included.
    t->setRangeSelected(QTableWidgetSelectionRange(2, 0, 2, 6), true);
    QVERIFY(del->isEnabled());
    del->trigger();
    QCOMPARE(t->rowCount(), 1);
    // Taking out row 0 moves the rows below it up; B0 remaining shows that the removal of the
    // other selected row still hit C0.
    QCOMPARE(cell(t, 0, 1), QStringLiteral("h.example.net:2101/B0"));
    QVERIFY(!del->isEnabled());
    QVERIFY(action(w, "startAction")->isEnabled());
    t->selectRow(0);
    del->trigger();
    QCOMPARE(t->rowCount(), 0);
    QVERIFY(!del->isEnabled());
    QVERIFY(!action(w, "startAction")->isEnabled());
    action(w, "saveOptionsAction")->trigger();
    QCOMPARE(setting("mountPoints").toStringList(), QStringList());
  }

  void newEntriesFromTheDialog() {
    writeSettings({{"mountPoints", QStringList{"//h.example.net:2101/M0 RTCM_3 1 2 no"}}});
    vyrWindow w;
    QTableWidget* t = table(w);
    // The list is allocated for the slot and not deleted here, like the one the dialog's signal
    // hands to its receiver. "short entry" has two fields and is skipped, while the mountpoint
    // already present is added again, so one row grows to three.
    w.slotNewMountPoints(new QStringList{"//u:p%40@b.example.net:2101/N0 RTCM_2.3 47.1 8.5 yes", "short entry",
                                         "//h.example.net:2101/M0 RTCM_3 1 2 no"});
    QCOMPARE(t->rowCount(), 3);
    QVERIFY(t->isColumnHidden(0));
    QCOMPARE(cell(t, 0, 1), QStringLiteral("b.example.net:2101/N0"));
    QCOMPARE(cell(t, 1, 1), QStringLiteral("h.example.net:2101/M0"));
    QCOMPARE(cell(t, 2, 1), QStringLiteral("h.example.net:2101/M0"));
    action(w, "saveOptionsAction")->trigger();
    QCOMPARE(setting("mountPoints").toStringList(),
             QStringList({"//u:p%40@b.example.net:2101/N0 RTCM_2.3 47.1 8.5 yes",
                          "//h.example.net:2101/M0 RTCM_3 1 2 no", "//h.example.net:2101/M0 RTCM_3 1 2 no"}));
  }

  void newEntriesEnableStart_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("none") << QStringList() << false;
    QTest::newRow("too short") << QStringList{"//h.example.net:2101/M0 RTCM_3"} << false;
    QTest::newRow("one") << QStringList{"//h.example.net:2101/M0 RTCM_3 1 2 no"} << true;
  }

  void newEntriesEnableStart() {
    QFETCH(QStringList, entries);
    QFETCH(bool, enabled);
    writeSettings({{"logFile", "x"}});
    vyrWindow w;
    QVERIFY(!action(w, "startAction")->isEnabled());
    // An empty list is a valid call, being what the dialog hands on when nothing is selected; it
    // must leave Start disabled.
    w.slotNewMountPoints(new QStringList(entries));
    QCOMPARE(action(w, "startAction")->isEnabled(), enabled);
  }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here, after the class, for the test slots to be found.
VYR_GUI_TEST_MAIN(tst_window)
#include "tst_window.moc"

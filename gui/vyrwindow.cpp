/*
 * Builds the main window, with eight pages of options, a table of streams and a log, and starts
 * and stops the retrieval of those streams. Option widgets are filled from the settings as they
 * are made and leave a reader in options, which slotSaveOptions walks to write them back. The
 * stream table mirrors the saved mountpoint list: fillRow splits an entry into cells and
 * entryOfRow joins them again. Start saves first, then creates the synchronizer held in caster,
 * whose mountPointsRead signal refills the table and ties its byte counters to the threads.
 * Stopping and closing go through stopRetrieval, which destroys caster before the buttons change
 * back.
 */
#include "vyrwindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTextCursor>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWhatsThis>

#include "vyraboutdlg.h"
#include "vyrapp.h"
#include "vyrbytescounter.h"
#include "vyrcaster.h"
#include "vyrflowchartdlg.h"
#include "vyrgetthread.h"
#include "vyrkeys.h"
#include "vyrhlpdlg.h"
#include "vyrresources.h"
#include "vyrsettings.h"
#include "vyrtablecells.h"
#include "vyrtabledlg.h"

namespace {

// The table's header labels, built once for the life of the process.
const QStringList& headerLabels() {
  // Splitting at commas yields seven labels, one per column in the order account, url, decoder,
  // lat, long, nmea, bytes. A label must therefore not contain a comma, and a new column needs its
  // label at the same position.
  static const QStringList labels =
      QStringLiteral("account,broadcaster:port / mountpoint,decoder,lat,long,nmea,bytes").split(QLatin1Char(','));
  return labels;
}

// One text for two widgets: the host and the port field show the same help, so an edit here
// changes both.
QString proxyHelp() {
  return QStringLiteral(
      "<p>You may need to send your requests through a proxy when you run VYR inside a protected local "
      "network that has no direct access to the Internet. Enter the IP address and the port of the proxy "
      "here; your browser's proxy settings or your network administrator tell you which they are.</p>"
      "<p>Note that IP streaming may be forbidden in a local network. In that case the administrator has to "
      "change the network's policy or install a TCP relay to the NTRIP broadcasters, or VYR has to run "
      "outside the protected network.</p>");
}

}  // namespace

// --- mountpoint entry text ---------------------------------------------------

QString vyrWindow::accountOf(const QString& urlField) {
  // Only a field that begins with "//" has an authority and so can carry an account; the searches
  // below start at index 2 to step over these two slashes.
  if (!urlField.startsWith(QLatin1String("//"))) return QString();
  // The authority ends where the URL parser ends it; the user information is
  // its part before the first "@".
  int end = urlField.size();
  // Takes the nearest of the three delimiters, or the end of the field when none occurs. For
  // "//user:pw@host:2101/MP" that is the slash after the port.
  for (const QChar c : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
    const int at = urlField.indexOf(c, 2);
    if (at >= 0 && at < end) end = at;
  }
  // In "//user:pw@host:2101/MP" the "@" is at index 9, so mid(2, 7) gives "user:pw". In
  // "//host:2101/a@b" the authority ends at index 11 and the "@" is at 13, inside the path, so
  // there is no account and the result is empty.
  const int at = urlField.indexOf(QLatin1Char('@'), 2);
  if (at < 0 || at >= end) return QString();
  return urlField.mid(2, at - 2);
}

// Gives the visible part of the URL, without the account, which accountOf supplies for the hidden
// column. "//user:pw@host:2101/MP" becomes "host:2101/MP". Host and path stay percent-encoded, so
// that the text can be joined into a URL field again by entryOfRow.
QString vyrWindow::hostPortPath(const QString& urlField) {
  const QUrl url = vyrMountPoint::urlOf(urlField);
  QString host = url.host(QUrl::FullyEncoded);
  // QUrl returns an IPv6 host without its brackets. They are put back, because otherwise the
  // colons of the address could not be told from the one before the port.
  if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
  QString text = host;
  // QUrl reports -1 when the URL names no port; the text then goes from the host straight to the
  // path.
  if (url.port() != -1) text += QLatin1Char(':') + QString::number(url.port());
  return text + url.path(QUrl::FullyEncoded);
}

// --- construction -------------------------------------------------------------

QAction* vyrWindow::newAction(const char* objectName, const QString& text, void (vyrWindow::*slot)()) {
  // The window is the parent and so deletes the action. The slot takes no argument, so the checked
  // flag that triggered carries is dropped.
  auto* action = new QAction(text, this);
  action->setObjectName(QString::fromLatin1(objectName));
  connect(action, &QAction::triggered, this, slot);
  return action;
}

// Each maker shows the key's stored value and records how a save reads the
// widget back, so that every option is read and written in one place.

QLineEdit* vyrWindow::newLineEdit(const vyrSettings& settings, const vyrKey& key, int maxChars) {
  // The edit has no parent yet; the layout that receives it in the constructor hands it to its
  // page. Until then nothing but the returned pointer refers to it, apart from the reader stored
  // below.
  auto* edit = new QLineEdit(settings.raw(key).toString());
  edit->setObjectName(QString::fromLatin1(key.name) + QStringLiteral("Edit"));
  // A maxChars of zero or less leaves the width free; with 9 the field is at most nine times the
  // width of a "w".
  if (maxChars > 0) edit->setMaximumWidth(maxChars * charWidth);
  // The option keeps the address of the key and the bare widget pointer, so both must live as long
  // as options is used. The reader runs at save time and returns the text as it is then, not as it
  // was loaded.
  options.push_back({&key, [edit] { return QVariant(edit->text()); }});
  return edit;
}

QCheckBox* vyrWindow::newCheckBox(const vyrSettings& settings, const vyrKey& key) {
  auto* box = new QCheckBox();
  box->setObjectName(QString::fromLatin1(key.name) + QStringLiteral("Check"));
  // Readers count only 2 as checked; 1 is the toolkit's partial state.
  const int state = settings.raw(key).toInt();
  // A stored 1 is shown as the partial state and, if the user leaves the box alone, saved as 1
  // again. Any value other than 1 and 2, including text that is no number, shows as unchecked and
  // is saved as 0.
  box->setCheckState(state == Qt::Checked ? Qt::Checked : state == Qt::PartiallyChecked ? Qt::PartiallyChecked
                                                                                        : Qt::Unchecked);
  options.push_back({&key, [box] { return QVariant(static_cast<int>(box->checkState())); }});
  return box;
}

QSpinBox* vyrWindow::newSpinBox(const vyrSettings& settings, const vyrKey& key, const QString& suffix) {
  auto* spin = new QSpinBox();
  spin->setObjectName(QString::fromLatin1(key.name) + QStringLiteral("Spin"));
  // The range has to be set before the value: a new spin box accepts only 0 to 99 and would cut a
  // larger stored value to 99. A value outside the key's own range is shown at the nearer limit,
  // and the next save writes that limit.
  spin->setRange(key.minimum, key.maximum);
  spin->setSingleStep(key.step);
  spin->setSuffix(suffix);
  spin->setValue(settings.raw(key).toInt());  // clamped into the range
  spin->setMaximumWidth(9 * charWidth);
  options.push_back({&key, [spin] { return QVariant(spin->value()); }});
  return spin;
}

QComboBox* vyrWindow::newComboBox(const vyrSettings& settings, const vyrKey& key) {
  auto* combo = new QComboBox();
  combo->setObjectName(QString::fromLatin1(key.name) + QStringLiteral("Combo"));
  combo->setEditable(false);
  combo->addItems(vyrSettings::items(key));
  // The match is exact and case-sensitive. When the stored text is not among the items, the combo
  // stays on its first item, which Qt selects when items are added to an empty combo, and the next
  // save writes that item.
  const int index = combo->findText(settings.raw(key).toString(), Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index >= 0) combo->setCurrentIndex(index);
  combo->setMaximumWidth(9 * charWidth);
  options.push_back({&key, [combo] { return QVariant(combo->currentText()); }});
  return combo;
}

// The order of the steps matters. charWidth comes first because the sizes are multiples of it; the
// actions come before the menu and the toolbar that show them, and before the table is filled,
// since filling may disable Start. The option widgets must exist before the help texts and the
// pages refer to them.
vyrWindow::vyrWindow(QWidget* parent) : QMainWindow(parent) {
  charWidth = fontMetrics().horizontalAdvance(QLatin1Char('w'));

  // Both dimensions count widths of the letter "w", the height as well: with a "w" 10 pixels wide
  // the minimum is 800 by 650 pixels.
  setMinimumSize(80 * charWidth, 65 * charWidth);
  setWindowTitle(vyrResources::productTitle());

  if (vyrApp* app = vyrApp::instance()) connect(app, &vyrApp::newMessage, this, &vyrWindow::slotWindowMessage);

  helpAction = newAction("helpAction", tr("&Help Contents"), &vyrWindow::slotHelp);
  aboutAction = newAction("aboutAction", tr("&About VYR"), &vyrWindow::slotAbout);
  flowchartAction = newAction("flowchartAction", tr("&Flow Chart"), &vyrWindow::slotFlowchart);
  fontAction = newAction("fontAction", tr("Select &Font"), &vyrWindow::slotFontSel);
  saveOptionsAction = newAction("saveOptionsAction", tr("&Save && Activate Options"), &vyrWindow::slotSaveOptions);
  // Not made by newAction, because QWidget::close returns bool and does not fit the slot type that
  // newAction takes. Going through close() means that Quit asks the same question in closeEvent as
  // closing the window does.
  quitAction = new QAction(tr("&Quit"), this);
  quitAction->setObjectName(QStringLiteral("quitAction"));
  connect(quitAction, &QAction::triggered, this, &QWidget::close);
  addMountPointsAction = newAction("addMountPointsAction", tr("Add &Mountpoints"), &vyrWindow::slotAddMountPoints);
  deleteMountPointsAction =
      newAction("deleteMountPointsAction", tr("&Delete Mountpoints"), &vyrWindow::slotDeleteMountPoints);
  startAction = newAction("startAction", tr("Sta&rt"), &vyrWindow::slotGetData);
  stopAction = newAction("stopAction", tr("Sto&p"), &vyrWindow::slotStop);
  whatsThisAction = newAction("whatsThisAction", tr("Help=Shift+F1"), &vyrWindow::slotWhatsThis);
  // Nothing is selected and nothing runs at first. Start begins enabled and is switched off by
  // populateMountPointsTable if the saved list yields no row.
  deleteMountPointsAction->setEnabled(false);
  stopAction->setEnabled(false);

  CreateMenu();
  AddToolbar();

  vyrSettings settings;
  const QString sec = tr(" sec");
  const QString min = tr(" min");

  // Each maker call also appends to options, so the order here is the order in which
  // slotSaveOptions writes the keys. A widget built without a maker would be neither loaded nor
  // saved.
  proxyHostEdit = newLineEdit(settings, vyrKeys::proxyHost);
  proxyPortEdit = newLineEdit(settings, vyrKeys::proxyPort, 9);
  logFileEdit = newLineEdit(settings, vyrKeys::logFile);
  rnxAppendCheck = newCheckBox(settings, vyrKeys::rnxAppend);
  onTheFlyCombo = newComboBox(settings, vyrKeys::onTheFlyInterval);
  // Replaces the object name that newComboBox derived from the key, so a lookup by name has to use
  // this one.
  onTheFlyCombo->setObjectName(QStringLiteral("onTheFlyCombo"));
  rnxPathEdit = newLineEdit(settings, vyrKeys::rnxPath);
  rnxIntrCombo = newComboBox(settings, vyrKeys::rnxIntr);
  rnxSamplSpin = newSpinBox(settings, vyrKeys::rnxSampl, sec);
  rnxSkelEdit = newLineEdit(settings, vyrKeys::rnxSkel, 5);
  rnxScriptEdit = newLineEdit(settings, vyrKeys::rnxScript);
  rnxV3Check = newCheckBox(settings, vyrKeys::rnxV3);
  ephPathEdit = newLineEdit(settings, vyrKeys::ephPath);
  ephIntrCombo = newComboBox(settings, vyrKeys::ephIntr);
  outEphPortEdit = newLineEdit(settings, vyrKeys::outEphPort, 9);
  ephV3Check = newCheckBox(settings, vyrKeys::ephV3);
  corrPathEdit = newLineEdit(settings, vyrKeys::corrPath);
  corrIntrCombo = newComboBox(settings, vyrKeys::corrIntr);
  corrPortEdit = newLineEdit(settings, vyrKeys::corrPort, 9);
  corrTimeSpin = newSpinBox(settings, vyrKeys::corrTime, sec);
  outPortEdit = newLineEdit(settings, vyrKeys::outPort, 9);
  waitTimeSpin = newSpinBox(settings, vyrKeys::waitTime, sec);
  outUPortEdit = newLineEdit(settings, vyrKeys::outUPort, 9);
  outFileEdit = newLineEdit(settings, vyrKeys::outFile);
  binSamplSpin = newSpinBox(settings, vyrKeys::binSampl, sec);
  obsRateCombo = newComboBox(settings, vyrKeys::obsRate);
  adviseFailSpin = newSpinBox(settings, vyrKeys::adviseFail, min);
  adviseRecoSpin = newSpinBox(settings, vyrKeys::adviseReco, min);
  makePauseCheck = newCheckBox(settings, vyrKeys::makePause);
  adviseScriptEdit = newLineEdit(settings, vyrKeys::adviseScript);
  perfIntrCombo = newComboBox(settings, vyrKeys::perfIntr);
  messTypesEdit = newLineEdit(settings, vyrKeys::messTypes, 20);

  mountPointsTable = new QTableWidget(0, columnCount);
  mountPointsTable->setObjectName(QStringLiteral("mountPointsTable"));
  // One width in characters for each column from colUrl to colNmea, found by c - colUrl: 34 for
  // the url, 9 for the decoder, 7 each for lat and long, 5 for nmea. The account column is hidden
  // and the bytes column takes the remaining width as the stretched last section.
  const int widths[] = {34, 9, 7, 7, 5};
  for (int c = colUrl; c <= colNmea; ++c) mountPointsTable->setColumnWidth(c, widths[c - colUrl] * charWidth);
  mountPointsTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  mountPointsTable->horizontalHeader()->setStretchLastSection(true);
  mountPointsTable->setHorizontalHeaderLabels(headerLabels());
  mountPointsTable->setShowGrid(false);
  mountPointsTable->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mountPointsTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Whole rows are selected, which lets slotDeleteMountPoints judge a row by its url cell alone.
  mountPointsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The hidden column keeps the user and password of each stream off the screen but in the row,
  // where entryOfRow finds them when the list is saved. Removing the column would lose the
  // accounts at the next save.
  mountPointsTable->hideColumn(colAccount);
  connect(mountPointsTable, &QTableWidget::itemSelectionChanged, this, &vyrWindow::slotSelectionChanged);
  populateMountPointsTable();

  logView = new QTextBrowser();
  logView->setObjectName(QStringLiteral("logView"));
  logView->setReadOnly(true);
  // Log text comes from broadcasters: shown as plain text, never followed.
  logView->setOpenLinks(false);
  logView->setOpenExternalLinks(false);
  logView->setAcceptRichText(false);
  logView->setUndoRedoEnabled(false);  // no history of the log's edits kept

  proxyHostEdit->setWhatsThis(proxyHelp());
  proxyPortEdit->setWhatsThis(proxyHelp());
  logFileEdit->setWhatsThis(
      tr("Records of VYR's activities are shown in the Log section on the bottom of this window. They can be "
         "saved into a file when a valid path is specified in the 'Logfile (full path)' field."));
  rnxAppendCheck->setWhatsThis(
      tr("<p>When VYR is started, new files are created by default and any existing files with the same name "
         "are overwritten. However, you may want to append data to existing files after a restart of VYR or "
         "after a system crash, so that what was recorded before is kept. Tick 'Append files' to continue "
         "with existing files.</p>"));
  onTheFlyCombo->setWhatsThis(
      tr("<p>When operating VYR in 'no window' mode, some of its options can be changed while it runs, "
         "because it rereads parts of its configuration at fixed intervals.</p>"
         "<p>Select '1 min', '1 hour' or '1 day' to make VYR reread its configuration every full minute, "
         "hour or day, without stopping the streams that a change does not affect.</p>"
         "<p>In window mode such changes take effect at once when you press 'Save & Activate Options'.</p>"));
  rnxPathEdit->setWhatsThis(
      tr("Here you specify the path to where the RINEX Observation files will be stored. If the specified "
         "directory does not exist, VYR will not create RINEX Observation files."));
  rnxIntrCombo->setWhatsThis(tr("<p>Select the length of the RINEX Observation file.</p>"));
  rnxSamplSpin->setWhatsThis(
      tr("<p>Select the RINEX Observation sampling interval in seconds. A value of zero '0' tells VYR to store "
         "all received epochs into RINEX.</p>"));
  rnxSkelEdit->setWhatsThis(
      tr("<p>Whenever VYR starts generating RINEX Observation files (and then once every day at midnight), "
         "it first tries to take header information from public RINEX header skeleton files derived from "
         "site logs. Such a skeleton may be missing, outdated or lack some records.</p>"
         "<p>You may therefore use personal skeleton files instead: a file in the RINEX 'Directory' whose "
         "extension is the 'Skeleton extension' is the personal header skeleton of the corresponding "
         "stream.</p>"));
  rnxScriptEdit->setWhatsThis(
      tr("<p>Whenever a RINEX Observation file is saved, you may want to compress, copy or upload it "
         "immediately. Specify the full path of a script or batch file that does so; VYR passes the RINEX "
         "file's full path to it as its command-line parameter (%1 on Windows systems, $1 on Unix/Linux "
         "systems).</p>"
         "<p>The script is started at the end of each file interval, or at the stream's reconnection when an "
         "outage cuts the interval short.</p>"));
  rnxV3Check->setWhatsThis(
      tr("The default format for RINEX Observation files is RINEX Version 2.11. Select 'Version 3' if you want "
         "to save the observations in RINEX Version 3 format."));
  ephPathEdit->setWhatsThis(
      tr("Specify the path for saving Broadcast Ephemeris data as RINEX Navigation files. If the specified "
         "directory does not exist, VYR will not create RINEX Navigation files."));
  ephIntrCombo->setWhatsThis(tr("<p>Select the length of the RINEX Navigation file.</p>"));
  outEphPortEdit->setWhatsThis(
      tr("VYR can produce ephemeris data in RINEX ASCII format on your local host through an IP port. Specify "
         "a port number here to activate this function."));
  ephV3Check->setWhatsThis(
      tr("The default format for RINEX Navigation files containing Broadcast Ephemeris is RINEX Version 2.11. "
         "Select 'Version 3' if you want to save the ephemeris in RINEX Version 3 format."));
  corrPathEdit->setWhatsThis(
      tr("Specify a directory for saving Broadcast Ephemeris Correction files. If the specified directory does "
         "not exist, VYR will not create the files."));
  corrIntrCombo->setWhatsThis(tr("<p>Select the length of the Broadcast Ephemeris Correction files.</p>"));
  corrPortEdit->setWhatsThis(
      tr("VYR can produce Broadcast Ephemeris Corrections on your local host through an IP port. Specify a "
         "port number here to activate this function."));
  corrTimeSpin->setWhatsThis(
      tr("Concerning output through IP port, VYR drops Broadcast Ephemeris Corrections received later than "
         "'Wait for full epoch' seconds. A value of 2 to 5 seconds is recommended, depending on the latency of "
         "the incoming correction stream(s) and the delay acceptable to your real-time application."));
  outPortEdit->setWhatsThis(
      tr("VYR can produce synchronized observations in binary format on your local host through an IP port. "
         "Specify a port number here to activate this function."));
  waitTimeSpin->setWhatsThis(
      tr("<p>When feeding a real-time GNSS engine epoch by epoch, VYR drops whatever is received later than "
         "'Wait for full epoch' seconds. A value of 3 to 5 seconds is recommended, depending on the latency "
         "of the incoming streams and the delay acceptable to your real-time engine.</p>"
         "<p>The value does not affect the RINEX Observation files, which still receive late "
         "observations.</p>"));
  outUPortEdit->setWhatsThis(
      tr("VYR can produce unsynchronized observations in binary format on your local host through an IP port. "
         "Specify a port number here to activate this function."));
  outFileEdit->setWhatsThis(
      tr("Specify the full path to a file where synchronized observations are saved in plain ASCII format. "
         "Beware that the size of this file can rapidly increase depending on the number of incoming "
         "streams."));
  binSamplSpin->setWhatsThis(
      tr("<p>Select the Observation sampling interval in seconds. A value of zero '0' tells VYR to send/store "
         "all received epochs.</p>"));
  obsRateCombo->setWhatsThis(
      tr("<p>VYR watches the decoder's successes and failures over short spans to decide whether a stream "
         "has an outage or delivers corrupted content. This needs a rough estimate of the streams' "
         "observation rate. A persistent problem is reported through an advisory note.</p>"
         "<p>The empty item (default) means that no outage or corruption notes are generated and corrupted "
         "streams are not handled specially.</p>"));
  adviseFailSpin->setWhatsThis(
      tr("<p>An advisory note is generated when no (or only corrupted) observations are received throughout "
         "the 'Failure threshold' period.</p>"
         "<p>A value of 15 min (default) is recommended. A value of zero '0' means that a note is generated "
         "for any failure, however short.</p>"
         "<p>This needs the 'Observation rate' to be set.</p>"));
  adviseRecoSpin->setWhatsThis(
      tr("<p>After an outage or a series of corrupted observations, an advisory note is generated when valid "
         "observations are received again throughout the 'Recovery threshold' period.</p>"
         "<p>A value of about 5 min (default) is recommended. A value of zero '0' means that a note is "
         "generated for any recovery, however short.</p>"
         "<p>This needs the 'Observation rate' to be set.</p>"));
  makePauseCheck->setWhatsThis(
      tr("<p>Decoding of a continuously corrupted stream can be paused and retried at a decreasing rate until "
         "the stream recovers. Tick 'Pause' to allow this.</p>"
         "<p>Unticked (default), VYR never pauses decoding, which may cost needless work on a corrupted "
         "stream.</p>"
         "<p>This is effective only with an 'Observation rate'.</p>"));
  adviseScriptEdit->setWhatsThis(
      tr("<p>Specify the full path of a script or batch file that handles advisory notes. It receives the "
         "affected mountpoint and one of 'Begin_Outage', 'End_Outage', 'Begin_Corrupted' or "
         "'End_Corrupted' as command-line parameters.</p>"
         "<p>The script may for example send an e-mail to the operator or to the stream provider.</p>"
         "<p>An empty field (default) or an invalid path means that no script is run. This needs the "
         "'Observation rate' to be set.</p>"));
  perfIntrCombo->setWhatsThis(
      tr("<p>VYR averages the latencies of each stream over periods of GPS time and logs the mean latencies, "
         "with a statistical evaluation (approximate number of covered epochs, data gaps), at the end of "
         "each 'Performance log' interval.</p>"
         "<p>The empty item (default) means that no latencies are logged.</p>"));
  messTypesEdit->setWhatsThis(
      tr("<p>Specify the mountpoint of an RTCM Version 3.x stream to log the numbers of its incoming message "
         "types and the antenna coordinates and height it contains.</p>"
         "<p>For an RTCM Version 2.x stream, VYR logs the antenna coordinates and the corrections to the L1 "
         "and L2 antenna phase centres it contains.</p>"
         "<p>A RINEX Observation 'Directory' must be set. An empty field (default) means that no such "
         "information is logged.</p>"));
  mountPointsTable->setWhatsThis(
      tr("<p>The streams chosen for retrieval. Press 'Add Mountpoints' to open the window that picks streams "
         "from an NTRIP broadcaster's source-table. Highlight rows (several with Shift and Ctrl) and press "
         "'Delete Mountpoints' to remove them.</p>"
         "<p>The decoder is chosen from the source-table's 'format' and 'format-details' but can be "
         "overridden: double-click the 'decoder' cell, enter 'RTCM_2.x', 'RTCM_3.x' or 'RTIGS' and press "
         "Enter. The decoder 'ZERO' bypasses decoding and saves the raw input into daily files.</p>"
         "<p>Streams of virtual reference stations need an approximate rover position sent as an NMEA GGA "
         "sentence; they are marked 'yes' in the 'nmea' column. Their 'lat' and 'long' come from the "
         "source-table and can be edited by double-clicking: north latitude in degrees, positive north "
         "(e.g. 52.436 or -24.567); east longitude in degrees (e.g. 358.872 or -1.128). Only rows with "
         "'yes' in the 'nmea' column can be edited.</p>"
         "<p>The position should lie within the coverage of the network.</p>"));
  logView->setWhatsThis(
      tr("Records of VYR's activities are shown in the Log section. The message log covers the communication "
         "status between VYR and the NTRIP broadcaster as well as any problems that occur in the communication "
         "link, stream availability, stream delay, stream conversion etc."));

  centralPane = new QWidget(this);
  centralPane->setObjectName(QStringLiteral("centralPane"));
  setCentralWidget(centralPane);
  auto* tabs = new QTabWidget();
  tabs->setObjectName(QStringLiteral("optionPages"));
  // The position of a title is the index of its page in grids, and the blocks below fill the pages
  // by that index. The number of titles, the size of grids and the bound of the loop must change
  // together.
  const char* const titles[] = {"Proxy",    "General",     "RINEX Observations", "RINEX Ephemeris",
                                "Ephemeris Corrections", "Feed Engine", "Monitor", "RTCM Scan"};
  QGridLayout* grids[8];
  for (int i = 0; i < 8; ++i) {
    auto* page = new QWidget();
    grids[i] = new QGridLayout(page);
    // The same minimum for the label column on each page lets the fields start at about the same
    // place when the user changes pages.
    grids[i]->setColumnMinimumWidth(0, 14 * charWidth);
    tabs->addTab(page, tr(titles[i]));
  }

  const Qt::Alignment left = Qt::AlignLeft;
  const Qt::Alignment right = Qt::AlignRight;
  auto label = [](const QString& text) { return new QLabel(text); };
  // A label of four spaces that keeps an otherwise empty row at the height of a line. The pages
  // are padded with it so that each occupies rows 0 to 5, and short pages do not spread their few
  // rows over the whole height.
  auto blank = [&label](QGridLayout* g, int row) { g->addWidget(label(QStringLiteral("    ")), row, 0); };

  QGridLayout* g = grids[0];  // Proxy
  g->addWidget(label(tr("Proxy host")), 0, 0, left);
  g->addWidget(proxyHostEdit, 0, 1);
  g->addWidget(label(tr("Proxy port")), 1, 0, left);
  g->addWidget(proxyPortEdit, 1, 1);
  g->addWidget(label(tr("Settings for the proxy in protected networks, leave the boxes blank if none.")), 2, 0,
               1, 2, left);
  for (int r = 3; r <= 5; ++r) blank(g, r);

  g = grids[1];  // General
  g->addWidget(label(tr("Logfile (full path)")), 0, 0);
  g->addWidget(logFileEdit, 0, 1);
  g->addWidget(label(tr("Append files")), 1, 0);
  g->addWidget(rnxAppendCheck, 1, 1);
  g->addWidget(label(tr("Reread configuration")), 2, 0);
  g->addWidget(onTheFlyCombo, 2, 1);
  g->addWidget(label(tr("General settings for logfile, file handling and configuration on-the-fly.")), 3, 0, 1,
               2, left);
  for (int r = 4; r <= 5; ++r) blank(g, r);

  g = grids[2];  // RINEX Observations
  g->addWidget(label(tr("Directory")), 0, 0);
  // Spans twelve columns, so that the path can use the width of the page while the short widgets
  // in the rows below share the same columns side by side.
  g->addWidget(rnxPathEdit, 0, 1, 1, 12);
  g->addWidget(label(tr("Interval")), 1, 0);
  g->addWidget(rnxIntrCombo, 1, 1);
  g->addWidget(label(tr("Sampling")), 1, 2, right);
  g->addWidget(rnxSamplSpin, 1, 3, left);
  g->addWidget(label(tr("Skeleton extension")), 2, 0);
  g->addWidget(rnxSkelEdit, 2, 1, left);
  g->addWidget(label(tr("Script (full path)")), 3, 0);
  g->addWidget(rnxScriptEdit, 3, 1, 1, 12);
  g->addWidget(label(tr("Version 3")), 4, 0);
  g->addWidget(rnxV3Check, 4, 1);
  g->addWidget(label(tr("Saving RINEX observation files.")), 5, 0, 1, 12, left);

  g = grids[3];  // RINEX Ephemeris
  g->addWidget(label(tr("Directory")), 0, 0);
  g->addWidget(ephPathEdit, 0, 1);
  g->addWidget(label(tr("Interval")), 1, 0);
  g->addWidget(ephIntrCombo, 1, 1);
  g->addWidget(label(tr("Port")), 2, 0);
  g->addWidget(outEphPortEdit, 2, 1);
  g->addWidget(label(tr("Version 3")), 3, 0);
  g->addWidget(ephV3Check, 3, 1);
  g->addWidget(label(tr("Saving RINEX ephemeris files and ephemeris output through IP port.")), 4, 0, 1, 2,
               left);
  blank(g, 5);

  g = grids[4];  // Ephemeris Corrections
  g->addWidget(label(tr("Directory")), 0, 0);
  g->addWidget(corrPathEdit, 0, 1, 1, 30);
  g->addWidget(label(tr("Interval")), 1, 0);
  g->addWidget(corrIntrCombo, 1, 1);
  g->addWidget(label(tr("Port")), 2, 0);
  g->addWidget(corrPortEdit, 2, 1);
  g->addWidget(label(tr("Wait for full epoch")), 2, 2, right);
  g->addWidget(corrTimeSpin, 2, 3, left);
  g->addWidget(
      label(tr("Saving Broadcast Ephemeris correction files and correction output through IP port.")), 3, 0, 1,
      30);
  for (int r = 4; r <= 5; ++r) blank(g, r);

  g = grids[5];  // Feed Engine
  g->addWidget(label(tr("Port (synchronized)")), 0, 0);
  g->addWidget(outPortEdit, 0, 1);
  g->addWidget(label(tr("Wait for full epoch")), 0, 2, right);
  g->addWidget(waitTimeSpin, 0, 3, left);
  g->addWidget(label(tr("Port (unsynchronized)")), 1, 0);
  g->addWidget(outUPortEdit, 1, 1);
  g->addWidget(label(tr("File (full path)")), 2, 0);
  g->addWidget(outFileEdit, 2, 1, 1, 30);
  g->addWidget(label(tr("Sampling")), 3, 0);
  g->addWidget(binSamplSpin, 3, 1, left);
  g->addWidget(label(tr("Output decoded observations in a binary format to feed a real-time GNSS engine.")), 4,
               0, 1, 30);
  blank(g, 5);

  g = grids[6];  // Monitor
  g->addWidget(label(tr("Observation rate")), 0, 0);
  g->addWidget(obsRateCombo, 0, 1);
  g->addWidget(label(tr("Failure threshold")), 1, 0);
  g->addWidget(adviseFailSpin, 1, 1);
  g->addWidget(label(tr("Recovery threshold")), 2, 0);
  g->addWidget(adviseRecoSpin, 2, 1);
  g->addWidget(label(tr("Pause")), 2, 2, right);
  g->addWidget(makePauseCheck, 2, 3, left);
  g->addWidget(label(tr("Script (full path)")), 3, 0);
  g->addWidget(adviseScriptEdit, 3, 1, 1, 10);
  g->addWidget(label(tr("Performance log")), 4, 0);
  g->addWidget(perfIntrCombo, 4, 1);
  g->addWidget(label(tr("Network monitoring, outages, handling of corrupted streams, latencies, statistics.")),
               5, 0, 1, 10, left);

  g = grids[7];  // RTCM Scan
  g->addWidget(label(tr("Mountpoint")), 0, 0, left);
  g->addWidget(messTypesEdit, 0, 1, 1, 15, left);
  g->addWidget(label(tr("Scan RTCM stream to log numbers of message types and antenna information.")), 1, 0, 1,
               4, left);
  for (int r = 2; r <= 5; ++r) blank(g, r);

  // Adding the three widgets here makes centralPane their parent. From then on they are deleted
  // with the window.
  auto* column = new QVBoxLayout(centralPane);
  column->addWidget(tabs);
  column->addWidget(mountPointsTable);
  column->addWidget(logView);

  // The minimum is counted in characters; the window opens wide enough to
  // show the title of every page.
  resize(qMax(minimumWidth(), tabs->tabBar()->sizeHint().width() + 3 * charWidth), minimumHeight());
}

// The menus only refer to the actions, which belong to the window and must have been created by
// now.
void vyrWindow::CreateMenu() {
  fileMenu = menuBar()->addMenu(tr("&File"));
  fileMenu->setObjectName(QStringLiteral("fileMenu"));
  fileMenu->addAction(fontAction);
  fileMenu->addSeparator();
  fileMenu->addAction(saveOptionsAction);
  fileMenu->addSeparator();
  fileMenu->addAction(quitAction);

  helpMenu = menuBar()->addMenu(tr("&Help"));
  helpMenu->setObjectName(QStringLiteral("helpMenu"));
  helpMenu->addAction(helpAction);
  helpMenu->addAction(flowchartAction);
  helpMenu->addAction(aboutAction);
}

void vyrWindow::AddToolbar() {
  auto* toolBar = new QToolBar(this);
  addToolBar(Qt::BottomToolBarArea, toolBar);
  toolBar->setMovable(false);
  // The buttons follow their actions: enabling or disabling startAction or stopAction elsewhere in
  // this class is enough to change the toolbar, with no button to update.
  for (QAction* action : {addMountPointsAction, deleteMountPointsAction, startAction, stopAction}) {
    // A tool button drops the ampersand of its action's text, and with it
    // the mnemonic; keep both.
    action->setIconText(action->text());
    toolBar->addAction(action);
  }
  // A label of 35 spaces serves as the gap that sets the help button apart from the four stream
  // buttons.
  toolBar->addWidget(new QLabel(QString(35, QLatin1Char(' '))));
  toolBar->addAction(whatsThisAction);
}

// Ends retrieval before any other member or child widget is destroyed, in whatever order the
// members are declared. This also covers a window that is destroyed without a close event; after
// closeEvent has stopped retrieval, the reset does nothing.
vyrWindow::~vyrWindow() { caster.reset(); }

// --- mountpoint table -----------------------------------------------------------

void vyrWindow::bindByteCounter(int row, vyrGetThread* thread) {
  // The cast gives null both for a missing cell and for an item of another type, so a row without
  // a counter is passed over.
  if (auto* counter = dynamic_cast<vyrBytesCounter*>(mountPointsTable->item(row, colBytes))) {
    counter->setGetThread(thread);
  }
}

void vyrWindow::fillRow(int row, const QStringList& fields) {
  // Indexed by column number, so the order must be that of the columns from colAccount to colNmea.
  // One field of the entry fills two cells: fields[0] is split into account and url. The caller
  // must have checked that there are at least five fields.
  const QString cells[] = {accountOf(fields[0]), hostPortPath(fields[0]), fields[1], fields[2], fields[3],
                           fields[4]};
  // Only the exact text "yes" opens the position for editing. With "no", or with "Yes", lat and
  // long stay read-only and the decoder is the one cell that can be edited.
  const bool positionEditable = fields[4] == QLatin1String("yes");
  for (int c = colAccount; c <= colNmea; ++c) {
    auto* item = new QTableWidgetItem(cells[c]);
    const bool editable = c == colDecoder || ((c == colLat || c == colLong) && positionEditable);
    if (!editable) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    mountPointsTable->setItem(row, c, item);
  }
  // A fresh counter has been given no thread here; bindByteCounter assigns one after the
  // synchronizer has reported its threads. The table owns the items set into it and deletes them
  // with their row.
  auto* counter = new vyrBytesCounter();
  counter->setFlags(counter->flags() & ~Qt::ItemIsEditable);
  mountPointsTable->setItem(row, colBytes, counter);
}

void vyrWindow::populateMountPointsTable() {
  // Deletes the old rows with their items, and so also the counters and their links to threads.
  // Edits in the table that were not saved are lost, because the rows are rebuilt from the
  // settings.
  mountPointsTable->setRowCount(0);
  QStringList entries;
  {
    vyrSettings settings;
    // The list is copied out and the settings object is gone before the table is touched.
    entries = settings.list(vyrKeys::mountPoints);
  }
  for (const QString& entry : entries) {
    const QStringList fields = vyrMountPoint::fields(entry);
    // fillRow reads fields[0] to fields[4], so a shorter entry is skipped. As slotSaveOptions
    // writes what the rows hold, such an entry disappears from the settings with the next save.
    if (fields.size() < 5) continue;
    const int row = mountPointsTable->rowCount();
    mountPointsTable->insertRow(row);
    fillRow(row, fields);
  }
  // Sorted once, after the last row. Sorting while rows are being filled could move a row away
  // from the index that fillRow still writes to.
  mountPointsTable->sortItems(colUrl, Qt::AscendingOrder);
  // An entry needs five fields to be a stream; without one there is nothing
  // to start.
  if (mountPointsTable->rowCount() == 0) startAction->setEnabled(false);
}

void vyrWindow::slotNewMountPoints(QStringList* mountPoints) {
  // Takes over the list that the dialog handed on and frees it on return. For that reason the
  // signal must have only one receiver of this kind: a second one would delete the same list
  // again.
  std::unique_ptr<QStringList> owned(mountPoints);
  int added = 0;
  for (const QString& entry : *owned) {
    const QStringList fields = vyrMountPoint::fields(entry);
    if (fields.size() < 5) continue;
    // New rows go in at the top, at 0, 1, 2 and so on, ahead of those already there, and find
    // their place in the sort below. added counts accepted entries only, so a skipped one leaves
    // no empty row.
    mountPointsTable->insertRow(added);
    fillRow(added, fields);
    ++added;
  }
  mountPointsTable->sortItems(colUrl, Qt::AscendingOrder);
  // An enabled Stop means that retrieval is running, and Start must then stay off. The new rows
  // are in the table only; they reach the settings, and through them the synchronizer, with the
  // next save.
  if (added > 0 && !stopAction->isEnabled()) startAction->setEnabled(true);
}

void vyrWindow::slotDeleteMountPoints() {
  // From the last row up: a removal moves only the rows below it.
  for (int row = mountPointsTable->rowCount() - 1; row >= 0; --row) {
    const QTableWidgetItem* item = mountPointsTable->item(row, colUrl);
    // The item is only tested, and is not used after the removal, which deletes it.
    if (item && item->isSelected()) mountPointsTable->removeRow(row);
  }
  deleteMountPointsAction->setEnabled(false);
  if (mountPointsTable->rowCount() == 0) startAction->setEnabled(false);
}

// The reverse of fillRow: joins the hidden account with the url and adds the other four fields.
// The cells are read as they stand, so a decoder or position typed by the user goes into the
// entry. The byte count is not part of it.
QString vyrWindow::entryOfRow(int row) const {
  const QTableWidget* t = mountPointsTable;
  return vyrMountPoint::join(vyrMountPoint::urlField(cellText(t, row, colAccount), cellText(t, row, colUrl)),
                             cellText(t, row, colDecoder), cellText(t, row, colLat), cellText(t, row, colLong),
                             cellText(t, row, colNmea));
}

void vyrWindow::slotSaveOptions() {
  {
    vyrSettings settings;
    // Writes all registered options, changed or not, with the value that each widget shows now.
    for (const Option& option : options) settings.set(*option.key, option.value());
    QStringList entries;
    for (int row = 0; row < mountPointsTable->rowCount(); ++row) entries << entryOfRow(row);
    // Replaces the whole saved list by the rows in table order. This is how added and deleted rows
    // become permanent.
    settings.set(vyrKeys::mountPoints, entries);
  }  // written and restricted to the owner before the synchronizer reads it
  // While retrieval runs, the synchronizer rereads the list at once, which makes a save also
  // activate the changes. Without a synchronizer the values wait in the settings for the next
  // Start.
  if (caster) caster->slotReadMountPoints();
}

// --- retrieval ----------------------------------------------------------------------

void vyrWindow::slotGetData() {
  // Saving comes first because the synchronizer works from the saved list, not from the table. The
  // options that are read from the widgets below are thereby the same as those in the settings.
  slotSaveOptions();
  deleteMountPointsAction->setEnabled(false);
  startAction->setEnabled(false);
  stopAction->setEnabled(true);

  // toInt gives 0 for an empty field or for text that is no number, here and for the two ports
  // below.
  caster = std::make_unique<vyrCaster>(outFileEdit->text(), outPortEdit->text().toInt());
  vyrApp* app = vyrApp::instance();
  if (app) {
    app->setPort(outEphPortEdit->text().toInt());
    app->setPortCorr(corrPortEdit->text().toInt());
  }
  // Connected before the first read, so that a list reported during that call already reaches
  // slotMountPointsRead.
  connect(caster.get(), &vyrCaster::mountPointsRead, this, &vyrWindow::slotMountPointsRead);
  if (app) app->slotMessage("============ Start VYR ============");
  caster->slotReadMountPoints();
}

void vyrWindow::stopRetrieval() {
  caster.reset();  // stops every retrieval thread and waits for it
  // The correction port stays open; what waits there goes out now, as the
  // synchronizer's last epochs did.
  if (vyrApp* app = vyrApp::instance()) app->releaseCorrections();
  // Reached only after the reset above has returned, so a new Start cannot overlap with threads of
  // the old synchronizer.
  startAction->setEnabled(true);
  stopAction->setEnabled(false);
}

void vyrWindow::slotStop() {
  const auto answer = QMessageBox::question(this, tr("Stop"), tr("Stop retrieving data?"),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  // Any answer other than Yes leaves the streams running.
  if (answer == QMessageBox::Yes) stopRetrieval();
}

void vyrWindow::closeEvent(QCloseEvent* event) {
  const auto answer = QMessageBox::question(this, tr("Close"), tr("Save Options?"),
                                            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                            QMessageBox::Yes);
  // Cancel, or dismissing the question, keeps the window open and leaves retrieval and settings as
  // they were. This test has to come before the first step that changes anything.
  if (answer != QMessageBox::Yes && answer != QMessageBox::No) {
    event->ignore();
    return;
  }
  // Retrieval ends first: a save while it runs would start the streams of
  // rows not yet saved, only to stop them at once.
  if (caster) stopRetrieval();
  // caster is empty by now, so slotSaveOptions only writes and sets off no reread. With No,
  // retrieval has still been stopped, but the edits are dropped.
  if (answer == QMessageBox::Yes) slotSaveOptions();
  event->accept();
}

void vyrWindow::slotMountPointsRead(QList<vyrGetThread*> threads) {
  // Must come before the binding: it replaces all rows, and counters bound earlier would be
  // deleted with them.
  populateMountPointsTable();
  {
    vyrSettings settings;
    // Shows the two values as the settings now give them, so that the fields agree with what was
    // saved or changed there meanwhile.
    binSamplSpin->setValue(settings.integer(vyrKeys::binSampl));
    waitTimeSpin->setValue(settings.integer(vyrKeys::waitTime));
  }
  // Each thread counts into the first row of its stream (the synchronizer
  // runs one thread per URL): one pass over the rows, not one per thread.
  QHash<QUrl, vyrGetThread*> unbound;
  // Keyed by URL. A thread is taken out as soon as it has its row, so the loop below can end early
  // once all are bound.
  for (vyrGetThread* thread : threads) unbound.insert(thread->mountPoint(), thread);
  for (int row = 0; row < mountPointsTable->rowCount() && !unbound.isEmpty(); ++row) {
    const QTableWidget* t = mountPointsTable;
    // The row's URL is rebuilt from its account and url cells, because the key of the thread
    // includes the account: the same mountpoint under another user is another stream.
    const auto it =
        unbound.find(vyrMountPoint::urlOf(vyrMountPoint::urlField(cellText(t, row, colAccount), cellText(t, row, colUrl))));
    if (it == unbound.end()) continue;
    vyrGetThread* thread = it.value();
    // Rows with the same URL may differ in position, so lat and long must match too. They are
    // compared as text: "52.43" and "52.430" differ. On a mismatch the thread stays in the hash
    // and a later row can still take it.
    if (cellText(t, row, colLat) != QString::fromLatin1(thread->latitude())) continue;
    if (cellText(t, row, colLong) != QString::fromLatin1(thread->longitude())) continue;
    bindByteCounter(row, thread);
    // Erased after binding, so a second row with the same URL and position gets no thread and the
    // bytes are not shown twice. The iterator is not used after this.
    unbound.erase(it);
  }
}

// Runs inside the application's log call: must not log itself.
void vyrWindow::slotWindowMessage(QByteArray msg) {
  // The stamp is UTC, whatever the local time zone, and ends in a space that separates it from the
  // message.
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yy-MM-dd hh:mm:ss "));
  // Appended at the end, the oldest characters cut from the start: the view
  // lays out only what changed. Its character count holds one more than the
  // text, the end of the last line.
  QTextCursor cursor(logView->document());
  cursor.movePosition(QTextCursor::End);
  // insertText on a cursor of its own adds plain text and leaves the view's cursor alone.
  // fromLatin1 turns each byte into one character, so no byte sequence can fail to convert.
  cursor.insertText(QLatin1Char('\n') + stamp + QString::fromLatin1(msg));
  // With a text 10 characters over logCapacity, characterCount is logCapacity + 11 and excess is
  // 10. The selection from 0 to 10 is then removed, which may cut the oldest line in the middle.
  // At or below the capacity nothing is removed.
  const int excess = logView->document()->characterCount() - 1 - logCapacity;
  if (excess > 0) {
    cursor.setPosition(0);
    cursor.setPosition(excess, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  }
  QScrollBar* bar = logView->verticalScrollBar();
  // Scrolls to the newest line on every message, even if the user has scrolled up.
  bar->setValue(bar->maximum());
}

// --- smaller window operations ------------------------------------------------------

void vyrWindow::slotFontSel() {
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, font(), this);
  // Cancelling the font dialog changes neither the settings nor the display.
  if (!ok) return;
  {
    vyrSettings settings;
    // The font is no entry in options; it is stored here at once and does not wait for a save of
    // the options.
    settings.set(vyrKeys::font, chosen.toString());
  }
  QApplication::setFont(chosen);
  // Measured from the chosen font itself, and before the sizes below, which are multiples of it.
  charWidth = QFontMetrics(chosen).horizontalAdvance(QLatin1Char('w'));
  setMinimumSize(60 * charWidth, 80 * charWidth);
  resize(60 * charWidth, 80 * charWidth);
}

void vyrWindow::slotWhatsThis() { QWhatsThis::enterWhatsThisMode(); }

void vyrWindow::slotSelectionChanged() {
  // Without a selection there is nothing to delete. The signal also arrives when selected rows
  // vanish, so the button does not stay on after them.
  deleteMountPointsAction->setEnabled(!mountPointsTable->selectedItems().isEmpty());
}

void vyrWindow::slotAddMountPoints() {
  QString savedHost;
  int savedPort;
  {
    vyrSettings settings;
    savedHost = settings.text(vyrKeys::proxyHost);
    savedPort = settings.integer(vyrKeys::proxyPort);
  }
  const bool changed =
      proxyHostEdit->text() != savedHost || proxyPortEdit->text().toInt(nullptr, 10) != savedPort;
  if (changed) {
    const auto answer =
        QMessageBox::question(this, tr("Question"), tr("Proxy options changed. Use the new ones?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // The dialog is given no proxy values, so new ones have to be stored before it opens. Only
    // these two keys are written; other edits on the pages stay unsaved. With No, the dialog opens
    // all the same and the fields keep what was typed.
    if (answer == QMessageBox::Yes) {
      vyrSettings settings;
      settings.set(vyrKeys::proxyHost, proxyHostEdit->text());
      settings.set(vyrKeys::proxyPort, proxyPortEdit->text());
    }
  }
  showTableDialog();
}

// Modal, a child of the window, deleted after use.
void vyrWindow::showTableDialog() {
  // The dialog lives on the stack although it has a parent: it is destroyed at the end of this
  // method, before the window, and its destructor takes it off the window's list of children, so
  // it is not deleted twice.
  vyrTableDlg dialog(this);
  connect(&dialog, &vyrTableDlg::newMountPoints, this, &vyrWindow::slotNewMountPoints);
  // Returns when the dialog closes. Its result is not needed, because the chosen streams arrive
  // through the signal while exec is still running.
  dialog.exec();
}

// Made without a parent and with no pointer kept, as are the two dialogs below, so this window
// neither closes nor deletes them.
void vyrWindow::slotHelp() { new vyrHlpDlg(nullptr, vyrResources::helpUrl()); }

void vyrWindow::slotAbout() { new vyrAboutDlg(nullptr); }

void vyrWindow::slotFlowchart() { new vyrFlowchartDlg(nullptr); }

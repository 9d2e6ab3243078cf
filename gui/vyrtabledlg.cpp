#include "vyrtabledlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <QWhatsThis>

#include "vyrsettings.h"
#include "vyrsourcemodel.h"
#include "vyrsourcetable.h"

namespace {

// Source-table columns: column c shows field c + 1 of an STR record.
constexpr int colMountpoint = vyrSourceRecords::colMountpoint, colFormat = vyrSourceRecords::colFormat,
              colLatitude = vyrSourceRecords::colLatitude, colLongitude = vyrSourceRecords::colLongitude,
              colNmea = vyrSourceRecords::colNmea;

const char* casterText =
    "<p>Enter the NTRIP broadcaster's host name or IP number and its port number. "
    "Information about known NTRIP broadcaster installations can be found at "
    "<u>http://www.ntrip-casters.example.org/home</u>. "
    "NTRIP broadcasters are operated, for example, by the Northland Geodetic Survey "
    "(<u>http://caster.northland-survey.example.net</u>) and by the Lakeside Positioning Service "
    "(<u>http://ntrip.lakeside-pos.example.com</u>).</p>";

// The constructor replaces %1 with a word of its own for each of the two fields that show this
// text.
const char* userText =
    "<p>Access to some streams on NTRIP broadcasters may be restricted. You will need a valid 'User ID' "
    "and 'Password' for access to these protected streams. Accounts are usually provided per NTRIP "
    "broadcaster through a registration %1. Register for access to protected streams on the Northland "
    "and Lakeside broadcasters through <u>http://register.ntrip-casters.example.org</u>.</p>";

const char* tableText =
    "<p>Use the 'Get Table' button to download the source-table from the NTRIP broadcaster. Select the "
    "desired streams line by line, using the Shift and Ctrl keys when necessary, and hit 'OK' to return "
    "to the main window.</p>"
    "<p>Pay attention to the fields 'format' and 'format-details'. VYR decodes and converts only streams "
    "in RTCM Version 2.x, RTCM Version 3.x or RTIGS format. RTCM Version 2.x streams must contain message "
    "types 18 and 19 or 20 and 21; RTCM Version 3.x streams must contain GPS or SBAS message type 1002 or "
    "1004 and may contain GLONASS message types 1010 or 1012. 'format-details' lists the available message "
    "types with their repetition rates in brackets.</p>"
    "<p>RINEX navigation files need RTCM Version 3.x streams containing message types 1019 (GPS) and 1020 "
    "(GLONASS), or RTIGS streams.</p>"
    "<p>For corrections to broadcast ephemeris, look for RTCM Version 3.x streams containing the "
    "(premature) message types 4056 and 4057.</p>"
    "<p>The field 'nmea' tells whether retrieval of a stream must be started by sending an NMEA GGA "
    "message with your (or a virtual reference station's) position.</p>";

}  // namespace

vyrTableDlg::vyrTableDlg(QWidget* parent) : QDialog(parent) {
  setMinimumSize(600, 400);
  setWindowTitle(tr("Add Mountpoints"));
  auto* mainLayout = new QVBoxLayout(this);

  QString host, port, user, password;
  QStringList hostList;
  {
    vyrSettings settings;
    hostList = settings.list(vyrKeys::casterHostList);
    host = settings.text(vyrKeys::casterHost);
    port = settings.text(vyrKeys::casterPort);
    user = settings.text(vyrKeys::casterUser);
    password = settings.text(vyrKeys::casterPassword);
  }
  charWidth = fontMetrics().horizontalAdvance(QLatin1Char('w'));

  casterHostCombo = new QComboBox();
  casterHostCombo->setEditable(true);
  casterHostCombo->setDuplicatesEnabled(false);
  casterHostCombo->setMaximumWidth(20 * charWidth);
  // Room for a host name: the grid would otherwise give the combo no more
  // than the line edits below it.
  casterHostCombo->setMinimumWidth(15 * charWidth);
  casterHostCombo->addItem(host);
  for (const QString& h : hostList) {
    if (casterHostCombo->findText(h, Qt::MatchFixedString) < 0) casterHostCombo->addItem(h);
  }
  casterHostCombo->setCurrentIndex(0);

  casterPortEdit = new QLineEdit(port);
  casterUserEdit = new QLineEdit(user);
  casterPasswordEdit = new QLineEdit(password);
  casterPasswordEdit->setEchoMode(QLineEdit::Password);
  for (QLineEdit* edit : {casterPortEdit, casterUserEdit, casterPasswordEdit}) edit->setMaximumWidth(8 * charWidth);

  casterHostCombo->setWhatsThis(tr(casterText));
  casterPortEdit->setWhatsThis(tr(casterText));
  casterUserEdit->setWhatsThis(tr(userText).arg(tr("process")));
  casterPasswordEdit->setWhatsThis(tr(userText).arg(tr("procedure")));

  auto* editLayout = new QGridLayout();
  editLayout->addWidget(new QLabel(tr("Caster host")), 0, 0);
  editLayout->addWidget(casterHostCombo, 0, 1);
  editLayout->addWidget(new QLabel(tr("Caster port")), 0, 2);
  editLayout->addWidget(casterPortEdit, 0, 3);
  editLayout->addWidget(new QLabel(tr("User")), 1, 0);
  editLayout->addWidget(casterUserEdit, 1, 1);
  editLayout->addWidget(new QLabel(tr("Password")), 1, 2);
  editLayout->addWidget(casterPasswordEdit, 1, 3);
  mainLayout->addLayout(editLayout);

  sourceTable = new QTableView();
  sourceModel = new vyrSourceModel(sourceTable);
  sourceTable->setModel(sourceModel);
  sourceTable->setWhatsThis(tr(tableText));
  mainLayout->addWidget(sourceTable);

  helpButton = new QPushButton(tr("Help=Shift+F1"));
  getTableButton = new QPushButton(tr("Get table"));
  getTableButton->setDefault(true);
  cancelButton = new QPushButton(tr("Cancel"));
  okButton = new QPushButton(tr("OK"));
  connect(helpButton, &QPushButton::clicked, this, &vyrTableDlg::slotWhatsThis);
  connect(getTableButton, &QPushButton::clicked, this, &vyrTableDlg::slotGetTable);
  connect(cancelButton, &QPushButton::clicked, this, &vyrTableDlg::reject);
  connect(okButton, &QPushButton::clicked, this, &vyrTableDlg::accept);

  auto* buttonLayout = new QHBoxLayout();
  buttonLayout->addWidget(helpButton);
  buttonLayout->addStretch(1);
  buttonLayout->addWidget(getTableButton);
  buttonLayout->addWidget(cancelButton);
  buttonLayout->addWidget(okButton);
  mainLayout->addLayout(buttonLayout);

  // Names for tests and scripted screenshots.
  casterHostCombo->setObjectName(QStringLiteral("casterHostCombo"));
  casterPortEdit->setObjectName(QStringLiteral("casterPortEdit"));
  casterUserEdit->setObjectName(QStringLiteral("casterUserEdit"));
  casterPasswordEdit->setObjectName(QStringLiteral("casterPasswordEdit"));
  sourceTable->setObjectName(QStringLiteral("sourceTable"));
  helpButton->setObjectName(QStringLiteral("helpButton"));
  getTableButton->setObjectName(QStringLiteral("getTableButton"));
  cancelButton->setObjectName(QStringLiteral("cancelButton"));
  okButton->setObjectName(QStringLiteral("okButton"));

  // However the dialog closes, a download still running is not wanted.
  connect(this, &QDialog::finished, this, [this]() { stopDownload(); });
}

// Closing the dialog only raises the stop flag, so the worker may still be running here. It must
// have ended before the flag and the dialog it uses are destroyed.
vyrTableDlg::~vyrTableDlg() {
  stopDownload();
  if (download) {
    // The download polls the flag in short slices; its result, still queued
    // for this dialog, goes with it.
    download->wait();
    delete download;
  }
}

// Does not wait, so closing is not held up at this point. A result that still arrives is dropped
// by downloadDone, or goes with the dialog.
void vyrTableDlg::stopDownload() { downloadStop = true; }

// What a download thread hands to the dialog: the outcome, and the records
// parsed and sorted by the mountpoint.
struct vyrTableDlg::Table {
  int result = -1;
  bool answered = false;  // at least one line came
  std::unique_ptr<vyrSourceRecords> records;
  std::vector<int> byMountpoint;
};

void vyrTableDlg::slotGetTable() {
  if (download) return;
  getTableButton->setEnabled(false);

  const int port = casterPortEdit->text().toInt();  // 0 when not a number
  const QString host = casterHostCombo->currentText();
  const int deadline = downloadDeadlineMs;
  downloadStop = false;
  download = QThread::create([this, host, port, deadline]() {
    auto table = std::make_shared<Table>();
    {
      QStringList lines;
      table->result = vyrSourceTable::getFullTable(host, port, lines, true, deadline, &downloadStop);
      table->answered = !lines.isEmpty();
      if (table->result == 0 && table->answered && !downloadStop) {
        table->records = vyrSourceRecords::parse(lines, &downloadStop);
      }
    }  // the lines go here, off the main thread
    if (table->records && !downloadStop) {
      table->byMountpoint = table->records->order(colMountpoint, Qt::AscendingOrder);
    }
    QMetaObject::invokeMethod(
        this, [this, table]() { downloadDone(table); }, Qt::QueuedConnection);
  });
  download->start();
}

void vyrTableDlg::downloadDone(const std::shared_ptr<Table>& table) {
  download->wait();
  delete download;
  download = nullptr;
  if (downloadStop) {
    getTableButton->setEnabled(true);
    return;
  }
  // An answer of not even one line (a broadcaster that closed at once) is
  // as much a failure as no connection: the user may try again.
  if (table->result != 0 || !table->answered) {
    QMessageBox::warning(nullptr, tr("VYR"), tr("Cannot retrieve table of data"), QMessageBox::Ok);
    getTableButton->setEnabled(true);
    return;
  }
  // One successful download per opening of the dialog, records or none.
  if (!table->records || table->records->rows() == 0) return;

  sourceTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  sourceTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
  const int columns = table->records->columns();
  sourceModel->setRecords(std::move(table->records), std::move(table->byMountpoint));
  // Sorting, once enabled, sorts by the indicator's column; the rows are
  // in that order already.
  sourceTable->horizontalHeader()->setSortIndicator(colMountpoint, Qt::AscendingOrder);
  sourceTable->setSortingEnabled(true);

  const int widths[18] = {10, 0, 8, 15, 8, 8, 8, 8, 8, 8, 8, 8, 15, 8, 8, 8, 8, 15};
  for (int c = 0; c < columns && c < 18; ++c) {
    if (widths[c] > 0) sourceTable->setColumnWidth(c, widths[c] * charWidth);
  }
}

void vyrTableDlg::accept() {
  const QString host = casterHostCombo->currentText();
  {
    vyrSettings settings;
    settings.set(vyrKeys::casterHost, host);
    // An empty host is no broadcaster to remember.
    QStringList hosts;
    for (int i = 0; i < casterHostCombo->count(); ++i) {
      const QString h = casterHostCombo->itemText(i);
      if (!h.isEmpty()) hosts.append(h);
    }
    settings.set(vyrKeys::casterHostList, hosts);
    settings.set(vyrKeys::casterPort, casterPortEdit->text());
    settings.set(vyrKeys::casterUser, casterUserEdit->text());
    settings.set(vyrKeys::casterPassword, casterPasswordEdit->text());
  }

  // User and password percent-encoded, so that a blank, a colon or an "@" in
  // them survives the entry and the URL parsing of its readers.
  QString userInfo = QString::fromLatin1(QUrl::toPercentEncoding(casterUserEdit->text()));
  if (!casterPasswordEdit->text().isEmpty()) {
    userInfo += QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(casterPasswordEdit->text()));
  }
  const int port = casterPortEdit->text().toInt();  // 0 when not a number
  // An IPv6 address in brackets, as a URL writes it.
  const QString bracketed =
      host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')) ? QLatin1Char('[') + host + QLatin1Char(']')
                                                                            : host;
  const QString server = bracketed + QLatin1Char(':') + QString::number(port) + QLatin1Char('/');

  auto* mountPoints = new QStringList();
  const QItemSelectionModel* selection = sourceTable->selectionModel();
  for (int row = 0; row < sourceModel->rowCount(); ++row) {
    if (!selection->isSelected(sourceModel->index(row, colMountpoint))) continue;
    // The broadcaster's mountpoint name is encoded where it would end the
    // path or the field (a blank, "#", "?", "%"); plain names stay as they are.
    const QString mount =
        QString::fromLatin1(QUrl::toPercentEncoding(sourceModel->text(row, colMountpoint), "!$&'()*+,;=:@-._~"));
    mountPoints->append(vyrMountPoint::join(vyrMountPoint::urlField(userInfo, server + mount),
                                            sourceModel->text(row, colFormat), sourceModel->text(row, colLatitude),
                                            sourceModel->text(row, colLongitude), sourceModel->text(row, colNmea)));
  }
  if (isSignalConnected(QMetaMethod::fromSignal(&vyrTableDlg::newMountPoints))) {
    emit newMountPoints(mountPoints);
  } else {
    delete mountPoints;
  }
  QDialog::accept();
}

void vyrTableDlg::slotWhatsThis() { QWhatsThis::enterWhatsThisMode(); }

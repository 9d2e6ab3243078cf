#ifndef VYR_TABLEDLG_H
#define VYR_TABLEDLG_H

#include <QDialog>
#include <QStringList>
#include <atomic>
#include <memory>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableView;
class QThread;
class vyrSourceModel;

// The modal dialog "Add Mountpoints": the user names a broadcaster, fetches
// its source-table and picks streams from it. On OK the broadcaster fields
// are saved and one mountpoint entry per selected row is handed on.
//
// The download, and the parsing and first sorting of the records, run in a
// thread of its own, so the dialog stays responsive while a slow
// broadcaster answers or a large table comes in; it is cut off after
// downloadDeadlineMs and stopped when the dialog closes. The view shows the
// parsed records through a model, which goes with the dialog.
class vyrTableDlg : public QDialog {
  Q_OBJECT

 public:
  explicit vyrTableDlg(QWidget* parent);
  ~vyrTableDlg() override;

  // Longest a download may take as a whole, in milliseconds.
  static constexpr int defaultDeadlineMs = 60000;
  void setDownloadDeadline(int ms) { downloadDeadlineMs = ms; }

 signals:
  // Emitted once by OK; the receiver owns the list.
  void newMountPoints(QStringList* mountPoints);

 public slots:
  void accept() override;
  void slotGetTable();
  void slotWhatsThis();

 private:
  struct Table;
  void downloadDone(const std::shared_ptr<Table>& table);
  void stopDownload();

  QComboBox* casterHostCombo;
  QLineEdit* casterPortEdit;
  QLineEdit* casterUserEdit;
  QLineEdit* casterPasswordEdit;
  QTableView* sourceTable;
  vyrSourceModel* sourceModel;
  QPushButton* helpButton;
  QPushButton* getTableButton;
  QPushButton* cancelButton;
  QPushButton* okButton;
  int charWidth;

  QThread* download = nullptr;
  std::atomic<bool> downloadStop{false};
  int downloadDeadlineMs = defaultDeadlineMs;
};

#endif

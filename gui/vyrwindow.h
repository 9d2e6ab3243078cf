#ifndef VYR_WINDOW_H
#define VYR_WINDOW_H

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "vyrgetthread.h"  // the slots' argument types must be complete for moc

class QAction;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLineEdit;
class QMenu;
class QSpinBox;
class QTableWidget;
class QTextBrowser;
class QWidget;
class vyrCaster;
class vyrSettings;
struct vyrKey;

// The main window of window mode: every option on eight pages, the table of
// chosen mountpoints, the log view, the menus and the bottom tool bar. It
// owns the synchronizer while retrieval runs.
//
// Widgets and actions carry their member name as object name, so tests and
// tools can find them.
class vyrWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit vyrWindow(QWidget* parent = nullptr);
  ~vyrWindow() override;

  // Columns of the mountpoint table.
  enum Column { colAccount = 0, colUrl, colDecoder, colLat, colLong, colNmea, colBytes, columnCount };

  // The raw user information of a mountpoint entry's first field ("//" user
  // information "@" host...), exactly as stored (percent-encoded), or empty.
  static QString accountOf(const QString& urlField);
  // "host:port/path" of a URL; the port only when the URL has one.
  static QString hostPortPath(const QString& urlField);

  // The newest part of the log that the view keeps.
  static constexpr int logCapacity = 10000;

 public slots:
  void slotMountPointsRead(QList<vyrGetThread*> threads);
  void slotWindowMessage(QByteArray msg);
  void slotHelp();
  void slotAbout();
  void slotFlowchart();
  void slotFontSel();
  void slotSaveOptions();
  void slotAddMountPoints();
  void slotGetData();
  void slotStop();
  void slotNewMountPoints(QStringList* mountPoints);
  void slotDeleteMountPoints();
  void slotSelectionChanged();
  void slotWhatsThis();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateMenu();
  void AddToolbar();
  void populateMountPointsTable();
  void fillRow(int row, const QStringList& fields);
  QString entryOfRow(int row) const;
  void bindByteCounter(int row, vyrGetThread* thread);
  void showTableDialog();
  void stopRetrieval();

  QAction* newAction(const char* objectName, const QString& text, void (vyrWindow::*slot)());
  QLineEdit* newLineEdit(const vyrSettings& settings, const vyrKey& key, int maxChars = 0);
  QCheckBox* newCheckBox(const vyrSettings& settings, const vyrKey& key);
  QSpinBox* newSpinBox(const vyrSettings& settings, const vyrKey& key, const QString& suffix);
  QComboBox* newComboBox(const vyrSettings& settings, const vyrKey& key);

  // An option widget's key and the widget's value as a save writes it.
  struct Option {
    const vyrKey* key;
    std::function<QVariant()> value;
  };
  std::vector<Option> options;

  int charWidth;

  QMenu* fileMenu;
  QMenu* helpMenu;

  QAction* helpAction;
  QAction* aboutAction;
  QAction* flowchartAction;
  QAction* fontAction;
  QAction* saveOptionsAction;
  QAction* quitAction;
  QAction* startAction;
  QAction* stopAction;
  QAction* addMountPointsAction;
  QAction* deleteMountPointsAction;
  QAction* whatsThisAction;

  QLineEdit* proxyHostEdit;
  QLineEdit* proxyPortEdit;
  QLineEdit* logFileEdit;
  QCheckBox* rnxAppendCheck;
  QComboBox* onTheFlyCombo;
  QLineEdit* rnxPathEdit;
  QComboBox* rnxIntrCombo;
  QSpinBox* rnxSamplSpin;
  QLineEdit* rnxSkelEdit;
  QLineEdit* rnxScriptEdit;
  QCheckBox* rnxV3Check;
  QLineEdit* ephPathEdit;
  QComboBox* ephIntrCombo;
  QLineEdit* outEphPortEdit;
  QCheckBox* ephV3Check;
  QLineEdit* corrPathEdit;
  QComboBox* corrIntrCombo;
  QLineEdit* corrPortEdit;
  QSpinBox* corrTimeSpin;
  QLineEdit* outPortEdit;
  QSpinBox* waitTimeSpin;
  QLineEdit* outUPortEdit;
  QLineEdit* outFileEdit;
  QSpinBox* binSamplSpin;
  QComboBox* obsRateCombo;
  QSpinBox* adviseFailSpin;
  QSpinBox* adviseRecoSpin;
  QCheckBox* makePauseCheck;
  QLineEdit* adviseScriptEdit;
  QComboBox* perfIntrCombo;
  QLineEdit* messTypesEdit;

  QTableWidget* mountPointsTable;
  QTextBrowser* logView;
  QWidget* centralPane;

  std::unique_ptr<vyrCaster> caster;
};

#endif

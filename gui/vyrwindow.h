#ifndef VYR_WINDOW_H
#define VYR_WINDOW_H

#include <QMainWindow>

class QAction;
class QMenu;

// The main window of window mode.
class vyrWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit vyrWindow(QWidget* parent = nullptr);
  ~vyrWindow() override;

 public slots:
  void slotHelp();
  void slotAbout();
  void slotFlowchart();

 private:
  QMenu* helpMenu;
  QAction* helpAction;
  QAction* aboutAction;
  QAction* flowchartAction;
};

#endif

#ifndef VYR_WINDOW_H
#define VYR_WINDOW_H

#include <QMainWindow>

// The main window of window mode.
class vyrWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit vyrWindow(QWidget* parent = nullptr);
  ~vyrWindow() override;
};

#endif

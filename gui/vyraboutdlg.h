#ifndef VYR_ABOUTDLG_H
#define VYR_ABOUTDLG_H

#include <QDialog>

// The about window: the logo beside the program's name and version, the
// embedded about page below them and a Close button at the lower right.
class vyrAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit vyrAboutDlg(QWidget* parent);
  ~vyrAboutDlg() override;
};

#endif

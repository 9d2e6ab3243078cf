#ifndef VYR_FLOWCHARTDLG_H
#define VYR_FLOWCHARTDLG_H

#include <QDialog>

// The flow-chart window: a picture of where the data comes from and where
// it goes, and a Close button.
class vyrFlowchartDlg : public QDialog {
  Q_OBJECT

 public:
  explicit vyrFlowchartDlg(QWidget* parent);
  ~vyrFlowchartDlg() override;
};

#endif

#ifndef VYR_HLPDLG_H
#define VYR_HLPDLG_H

#include <QDialog>
#include <QUrl>

class QPushButton;
class vyrHtml;

// A help window: the embedded help page in a browser with its own history,
// and the buttons Backward, Forward and Close. Each window stands alone:
// it has no parent, is not modal and is freed when it closes.
class vyrHlpDlg : public QDialog {
  Q_OBJECT

 public:
  vyrHlpDlg(QWidget* parent, const QUrl& url);

 public slots:
  void backwardAvailable(bool);
  void forwardAvailable(bool);

 private:
  vyrHtml* htmlBrowser;
  QPushButton* backwardButton;
  QPushButton* forwardButton;
  QPushButton* closeButton;
};

#endif

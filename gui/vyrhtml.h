#ifndef VYR_HTML_H
#define VYR_HTML_H

#include <QTextBrowser>
#include <QUrl>

// The browser of the help window. It follows a clicked link only when the
// link leads to an embedded page (a "qrc:" address whose resource exists):
// an address outside the program opens nothing and fetches nothing.
class vyrHtml : public QTextBrowser {
  Q_OBJECT

 public:
  vyrHtml();
  ~vyrHtml() override;

  // True for the address of an embedded page (with or without a place in it).
  static bool isEmbedded(const QUrl& url);

 public slots:
  void slotAnchorClicked(const QUrl& url);
};

#endif

#include "vyrhtml.h"

#include <QFile>

vyrHtml::vyrHtml() : QTextBrowser() {
  // Links are followed here, in slotAnchorClicked, never by the browser on
  // its own: that is what keeps outside addresses from being opened.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, &vyrHtml::slotAnchorClicked);
}

vyrHtml::~vyrHtml() = default;

bool vyrHtml::isEmbedded(const QUrl& url) {
  if (!url.isValid() || url.scheme() != QLatin1String("qrc") || !url.host().isEmpty()) return false;
  const QString path = url.path();
  return !path.isEmpty() && QFile::exists(QLatin1Char(':') + path);
}

void vyrHtml::slotAnchorClicked(const QUrl& url) {
  // The browser hands over the link already resolved against the page, so
  // a place within the page arrives as "qrc:/page.html#place".
  const QUrl target = source().resolved(url);
  if (isEmbedded(target)) setSource(target);
}

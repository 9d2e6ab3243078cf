// The help, about and flow-chart windows on the offscreen platform: the
// embedded pages and pictures, the layouts, and the help browser's
// navigation, which follows only links into the embedded pages.

#include <QDesktopServices>
#include <QGridLayout>
#include <QHostAddress>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include "vyraboutdlg.h"
#include "vyrflowchartdlg.h"
#include "vyrhlpdlg.h"
#include "vyrhtml.h"
#include "vyrresources.h"

namespace {

int charWidth(const QWidget* w) { return QFontMetrics(w->font()).horizontalAdvance(QLatin1Char('w')); }

// Every link target and every named place of a document.
void linksAndAnchors(const QTextDocument* doc, QStringList& hrefs, QSet<QString>& names) {
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      if (!f.anchorHref().isEmpty()) hrefs << f.anchorHref();
      for (const QString& n : f.anchorNames()) names.insert(n);
    }
  }
}

// Where on the viewport the link to href lies (scrolled into view first);
// a null point when the document has no such link.
QPoint linkPoint(QTextBrowser* browser, const QString& href) {
  const QTextDocument* doc = browser->document();
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (frag.charFormat().anchorHref() != href) continue;
      QTextCursor c(browser->document());
      c.setPosition(frag.position() + frag.length() / 2);
      // Moving a copy of the cursor into view would change the history's
      // scroll position; only scroll when the link is not visible yet.
      QRect r = browser->cursorRect(c);
      if (!browser->viewport()->rect().contains(r)) {
        browser->setTextCursor(c);
        browser->ensureCursorVisible();
        r = browser->cursorRect(c);
      }
      return r.center();
    }
  }
  return QPoint();
}

// Clicks the link to href; returns where the page stood when the link was
// followed, -1 when there is no such link.
int clickLink(QTextBrowser* browser, const QString& href) {
  const QPoint p = linkPoint(browser, href);
  if (p.isNull()) return -1;
  // Pressing may scroll a line that is only partly visible into full view.
  QTest::mousePress(browser->viewport(), Qt::LeftButton, Qt::NoModifier, p);
  const int at = browser->verticalScrollBar()->value();
  QTest::mouseRelease(browser->viewport(), Qt::LeftButton, Qt::NoModifier, p);
  return at;
}

struct HelpWindow {
  QPointer<vyrHlpDlg> dlg;
  vyrHtml* browser = nullptr;
  QPushButton* backward = nullptr;
  QPushButton* forward = nullptr;
  QPushButton* close = nullptr;

  HelpWindow() : dlg(new vyrHlpDlg(nullptr, vyrResources::helpUrl())) {
    browser = dlg->findChild<vyrHtml*>();
    for (QPushButton* b : dlg->findChildren<QPushButton*>()) {
      if (b->text() == QLatin1String("Backward")) backward = b;
      if (b->text() == QLatin1String("Forward")) forward = b;
      if (b->text() == QLatin1String("Close")) close = b;
    }
  }
  ~HelpWindow() { delete dlg.data(); }
  bool complete() const { return browser && backward && forward && close; }
  int scroll() const { return browser->verticalScrollBar()->value(); }
};

// Records every address of the given schemes handed to the desktop for
// opening, for as long as it lives.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  explicit UrlCatcher(const QStringList& schemes) : schemes(schemes) {
    for (const QString& s : schemes) QDesktopServices::setUrlHandler(s, this, "open");
  }
  ~UrlCatcher() override {
    for (const QString& s : schemes) QDesktopServices::unsetUrlHandler(s);
  }
  QList<QUrl> urls;
 public slots:
  void open(const QUrl& url) { urls << url; }

 private:
  QStringList schemes;
};

}  // namespace

class tst_HelpWindows : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { vyrResources::init(); }

  void embeddedPictures() {
    const QImage logo(vyrResources::logoPath());
    QCOMPARE(logo.size(), QSize(64, 64));
    QVERIFY(!QIcon(vyrResources::logoPath()).isNull());
    QCOMPARE(QImage(vyrResources::flowchartPath()).size(), QSize(720, 540));
  }

  void helpPageHasEverySection_data() {
    QTest::addColumn<QString>("heading");
    for (const char* h :
         {"ZWM Ntrip Client (VYR) Version 1.6", "Contents", "1. Purpose", "2. Modes & Resources", "3. Options",
          "3.1 File", "3.2 Help", "3.3 Proxy", "3.4 General", "3.5 RINEX Observations", "3.6 RINEX Ephemeris",
          "3.7 Ephemeris Corrections", "3.8 Feed Engine", "3.9 Monitor", "3.10 RTCM Scan", "3.11 Mountpoints",
          "3.11.1 Add Mountpoints", "3.11.2 Get Table", "3.11.3 Delete", "3.11.4 Edit",
          "3.11.5 Reconfiguration on the Fly", "3.12 Start", "3.13 Stop", "3.14 Command Line Options",
          "3.14.1 No Window", "3.14.2 Offline", "4. Limitations", "5. Authors", "Annex", "A.1 Version History",
          "A.2 NTRIP", "A.3 RTCM Version 2.x", "A.4 RTCM Version 3.x", "A.5 RTIGS and its SOC Format",
          "A.6 Example Configuration File", "A.7 Links"})
      QTest::newRow(h) << QString::fromUtf8(h);
  }

  // Each heading is a block of its own, named so that a link leads to it.
  void helpPageHasEverySection() {
    QFETCH(QString, heading);
    HelpWindow w;
    QVERIFY(w.complete());
    bool found = false;
    for (QTextBlock b = w.browser->document()->begin(); b.isValid() && !found; b = b.next()) {
      if (b.text().trimmed() != heading) continue;
      found = b.blockFormat().headingLevel() > 0 && !b.begin().fragment().charFormat().anchorNames().isEmpty();
    }
    QVERIFY2(found, qPrintable(heading));
  }

  void helpWindowAtStart() {
    HelpWindow w;
    QVERIFY(w.complete());
    QVERIFY(QTest::qWaitForWindowExposed(w.dlg));
    QCOMPARE(w.dlg->windowTitle(), QStringLiteral("Help Contents"));
    QVERIFY(w.dlg->parentWidget() == nullptr);
    QVERIFY(!w.dlg->isModal());
    QCOMPARE(w.browser->source(), vyrResources::helpUrl());
    QVERIFY(w.browser->isReadOnly());
    QVERIFY(!w.backward->isEnabled());
    QVERIFY(!w.forward->isEnabled());
    QVERIFY(w.close->isEnabled());
    QCOMPARE(w.scroll(), 0);
    const int ww = charWidth(w.dlg);
    QCOMPARE(w.dlg->size(), QSize(60 * ww, 60 * ww));
    // The buttons in one row under the browser, in this order.
    QVERIFY(w.backward->geometry().top() > w.browser->geometry().bottom());
    QCOMPARE(w.backward->geometry().top(), w.forward->geometry().top());
    QCOMPARE(w.forward->geometry().top(), w.close->geometry().top());
    QVERIFY(w.backward->x() < w.forward->x() && w.forward->x() < w.close->x());
    for (QPushButton* b : {w.backward, w.forward, w.close}) QVERIFY(b->width() <= 10 * ww);
  }

  // Every link of the page leads to a named place of the page itself, and
  // every named place can be reached by a link.
  void helpLinksStayInThePage() {
    HelpWindow w;
    QStringList hrefs;
    QSet<QString> names;
    linksAndAnchors(w.browser->document(), hrefs, names);
    QVERIFY(names.size() >= 36);
    for (const QString& href : hrefs) {
      QVERIFY2(href.startsWith(QLatin1Char('#')), qPrintable(href));
      QVERIFY2(names.contains(href.mid(1)), qPrintable(href));
    }
    for (const QString& name : names) QVERIFY2(hrefs.contains(QLatin1Char('#') + name), qPrintable(name));
  }

  void contentsLinkThenBackwardAndForward() {
    HelpWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(w.dlg));
    const int atStart = clickLink(w.browser, QStringLiteral("#limitations"));
    QVERIFY(atStart >= 0);
    QCOMPARE(w.browser->source().fragment(), QStringLiteral("limitations"));
    QVERIFY(w.backward->isEnabled());
    QVERIFY(!w.forward->isEnabled());
    QVERIFY(w.scroll() > atStart);

    // The link at the end of the page leads on; each step back returns to
    // where the page stood when its link was followed.
    const int atLimitations = clickLink(w.browser, QStringLiteral("#top"));
    QVERIFY(atLimitations > atStart);
    QCOMPARE(w.browser->source().fragment(), QStringLiteral("top"));
    QVERIFY(w.scroll() < atLimitations);
    QVERIFY(w.backward->isEnabled());

    QTest::mouseClick(w.backward, Qt::LeftButton);
    QCOMPARE(w.browser->source().fragment(), QStringLiteral("limitations"));
    QCOMPARE(w.scroll(), atLimitations);
    QVERIFY(w.backward->isEnabled());
    QVERIFY(w.forward->isEnabled());

    QTest::mouseClick(w.backward, Qt::LeftButton);
    QCOMPARE(w.browser->source(), vyrResources::helpUrl());
    // Back at the top of the page (the caret left by the click may keep its
    // line in view).
    QVERIFY(w.scroll() < w.browser->viewport()->height());
    QVERIFY(!w.backward->isEnabled());
    QVERIFY(w.forward->isEnabled());

    QTest::mouseClick(w.forward, Qt::LeftButton);
    QCOMPARE(w.browser->source().fragment(), QStringLiteral("limitations"));
    QVERIFY(w.backward->isEnabled());
    QVERIFY(w.forward->isEnabled());

    // A new step drops what lay ahead.
    QVERIFY(0 <= clickLink(w.browser, QStringLiteral("#config")));
    QVERIFY(!w.forward->isEnabled());
  }

  void twoHelpWindowsKeepTheirOwnHistory() {
    HelpWindow a, b;
    QVERIFY(QTest::qWaitForWindowExposed(a.dlg));
    QVERIFY(QTest::qWaitForWindowExposed(b.dlg));
    QVERIFY(a.browser != b.browser);
    QVERIFY(0 <= clickLink(a.browser, QStringLiteral("#purpose")));
    QVERIFY(a.backward->isEnabled());
    QVERIFY(!b.backward->isEnabled());
    QCOMPARE(b.browser->source(), vyrResources::helpUrl());

    QVERIFY(0 <= clickLink(b.browser, QStringLiteral("#annex")));
    QVERIFY(0 <= clickLink(b.browser, QStringLiteral("#top")));
    QTest::mouseClick(a.backward, Qt::LeftButton);
    QVERIFY(!a.backward->isEnabled());
    QVERIFY(b.backward->isEnabled());
    QVERIFY(!b.forward->isEnabled());
    QCOMPARE(b.browser->source().fragment(), QStringLiteral("top"));
  }

  void closeFreesTheHelpWindow() {
    HelpWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(w.dlg));
    QTest::mouseClick(w.close, Qt::LeftButton);
    QVERIFY(!w.dlg || !w.dlg->isVisible());
    QTRY_VERIFY(w.dlg.isNull());
  }

  // Links out of the embedded pages: nothing opens, nothing is fetched, the
  // page and its history stay as they were.
  void outsideLinksLeadNowhere() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const QString port = QString::number(server.serverPort());
    const QStringList outside = {
        QStringLiteral("http://127.0.0.1:%1/page.html").arg(port),
        QStringLiteral("https://127.0.0.1:%1/").arg(port),
        QStringLiteral("ftp://127.0.0.1:%1/file").arg(port),
        QStringLiteral("//127.0.0.1:%1/MOUNT").arg(port),
        QStringLiteral("file:///etc/hostname"),
        QStringLiteral("mailto:vyr@example.org"),
        QStringLiteral("other.html"),
        QStringLiteral("qrc:/missing.html"),
        QStringLiteral("qrc://host/vyrhelp.html"),
    };
    UrlCatcher catcher({"http", "https", "ftp", "file", "mailto", "qrc"});

    HelpWindow w;
    QVERIFY(QTest::qWaitForWindowExposed(w.dlg));
    // Outside links put in front of the page's own text.
    QString html;
    for (int i = 0; i < outside.size(); ++i)
      html += QStringLiteral("<p><a href=\"%1\">outside link %2</a></p>").arg(outside[i]).arg(i);
    html += QStringLiteral("<p><a href=\"qrc:/vyrhelp.html#authors\">embedded link</a></p>");
    QTextCursor(w.browser->document()).insertHtml(html);
    const QString text = w.browser->toPlainText();

    for (const QString& href : outside) {
      QVERIFY2(0 <= clickLink(w.browser, href), qPrintable(href));
      QCOMPARE(w.browser->source(), vyrResources::helpUrl());
      QVERIFY2(!w.backward->isEnabled(), qPrintable(href));
      QCOMPARE(w.browser->toPlainText(), text);
    }
    QTest::qWait(200);
    QVERIFY(!server.hasPendingConnections());
    QVERIFY(catcher.urls.isEmpty());

    // A full address of the embedded page is followed like a place in it.
    QVERIFY(0 <= clickLink(w.browser, QStringLiteral("qrc:/vyrhelp.html#authors")));
    QCOMPARE(w.browser->source().fragment(), QStringLiteral("authors"));
    QVERIFY(w.backward->isEnabled());
  }

  void embeddedAddresses_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("embedded");
    QTest::newRow("help page") << "qrc:/vyrhelp.html" << true;
    QTest::newRow("place in the help page") << "qrc:/vyrhelp.html#purpose" << true;
    QTest::newRow("about page") << "qrc:/vyrabout.html" << true;
    QTest::newRow("missing resource") << "qrc:/nothere.html" << false;
    QTest::newRow("resource host") << "qrc://example.org/vyrhelp.html" << false;
    QTest::newRow("colon path") << ":/vyrhelp.html" << false;
    QTest::newRow("web") << "http://example.org/vyrhelp.html" << false;
    QTest::newRow("local file") << "file:///etc/passwd" << false;
    QTest::newRow("relative") << "vyrhelp.html" << false;
    QTest::newRow("empty") << "" << false;
  }

  void embeddedAddresses() {
    QFETCH(QString, url);
    QFETCH(bool, embedded);
    QCOMPARE(vyrHtml::isEmbedded(QUrl(url)), embedded);
  }

  void aboutWindowLayout() {
    QPointer<vyrAboutDlg> dlg = new vyrAboutDlg(nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    QVERIFY(dlg->parentWidget() == nullptr);
    QVERIFY(!dlg->isModal());
    QVERIFY(dlg->windowTitle().isEmpty());
    const int ww = charWidth(dlg);
    QCOMPARE(dlg->size(), QSize(60 * ww, 60 * ww));

    auto* grid = qobject_cast<QGridLayout*>(dlg->layout());
    QVERIFY(grid);
    auto widgetAt = [grid](int row, int col) {
      QLayoutItem* item = grid->itemAtPosition(row, col);
      return item ? item->widget() : nullptr;
    };
    auto* logo = qobject_cast<QLabel*>(widgetAt(0, 0));
    auto* title = qobject_cast<QLabel*>(widgetAt(0, 1));
    auto* page = qobject_cast<QTextBrowser*>(widgetAt(1, 0));
    auto* close = qobject_cast<QPushButton*>(widgetAt(2, 1));
    QVERIFY(logo && title && page && close);
    QCOMPARE(logo->pixmap().size(), QSize(64, 64));
    QCOMPARE(title->text(), QStringLiteral("ZWM Ntrip Client (VYR) Version 1.6"));
    QCOMPARE(close->text(), QStringLiteral("Close"));
    QVERIFY(close->width() <= 10 * ww);
    QVERIFY(widgetAt(2, 0) == nullptr);

    int row, col, rowSpan, colSpan;
    grid->getItemPosition(grid->indexOf(page), &row, &col, &rowSpan, &colSpan);
    QCOMPARE(colSpan, 2);
    grid->getItemPosition(grid->indexOf(close), &row, &col, &rowSpan, &colSpan);
    QCOMPARE(grid->itemAt(grid->indexOf(close))->alignment(), Qt::AlignRight);

    // The logo left of the title, the page below both, Close at the lower right.
    QVERIFY(logo->geometry().right() < title->geometry().left());
    QVERIFY(page->geometry().top() > logo->geometry().bottom());
    QVERIFY(page->geometry().top() > title->geometry().bottom());
    QVERIFY(close->geometry().top() > page->geometry().bottom());
    QVERIFY(close->geometry().right() >= page->geometry().right() - 1);

    QCOMPARE(page->source(), vyrResources::aboutUrl());
    QVERIFY(page->isReadOnly());
    const QString text = page->toPlainText();
    QVERIFY(text.contains(QStringLiteral("'Networked Transport of RTCM via Internet Protocol' (NTRIP)")));
    QVERIFY(text.contains(QStringLiteral("without any warranty")));
    QVERIFY(text.contains(QStringLiteral("vyr@example.org")));

    QTest::mouseClick(close, Qt::LeftButton);
    QTRY_VERIFY(dlg.isNull());
  }

  void flowchartWindowLayout() {
    QPointer<vyrFlowchartDlg> dlg = new vyrFlowchartDlg(nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    QVERIFY(dlg->parentWidget() == nullptr);
    QVERIFY(dlg->windowTitle().isEmpty());
    auto* grid = qobject_cast<QGridLayout*>(dlg->layout());
    QVERIFY(grid);
    auto* chart = qobject_cast<QLabel*>(grid->itemAtPosition(0, 0)->widget());
    auto* close = qobject_cast<QPushButton*>(grid->itemAtPosition(1, 0)->widget());
    QVERIFY(chart && close);
    QCOMPARE(chart->pixmap().size(), QSize(720, 540));
    QCOMPARE(chart->size(), QSize(720, 540));
    QCOMPARE(grid->itemAt(grid->indexOf(close))->alignment(), Qt::AlignLeft);
    QCOMPARE(close->x(), chart->x());
    QVERIFY(close->geometry().top() > chart->geometry().bottom());
    QVERIFY(close->width() <= 10 * charWidth(dlg));
    QCOMPARE(dlg->size(), dlg->sizeHint());

    QTest::mouseClick(close, Qt::LeftButton);
    QTRY_VERIFY(dlg.isNull());
  }
};

QTEST_MAIN(tst_HelpWindows)
#include "tst_helpwindows.moc"

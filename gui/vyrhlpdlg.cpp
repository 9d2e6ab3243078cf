/*
 * Puts a frame of buttons around a help browser. The browser keeps the page history and signals
 * whether a step back or forward exists; the dialog's slots pass that on to the buttons, whose
 * clicks drive the browser in turn. The window shows itself at the end of construction.
 */
#include "vyrhlpdlg.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "vyrhtml.h"
#include "vyrresources.h"

vyrHlpDlg::vyrHlpDlg(QWidget* parent, const QUrl& url) : QDialog(parent) {
  vyrResources::init();
  setAttribute(Qt::WA_DeleteOnClose);
  const int ww = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));

  htmlBrowser = new vyrHtml();
  setWindowTitle(tr("Help Contents"));
  // Loaded before the signals below are connected: loading emits them, and the slots would then
  // use button pointers that are not set yet.
  htmlBrowser->setSource(url);
  htmlBrowser->setReadOnly(true);
  connect(htmlBrowser, &QTextBrowser::backwardAvailable, this, &vyrHlpDlg::backwardAvailable);
  connect(htmlBrowser, &QTextBrowser::forwardAvailable, this, &vyrHlpDlg::forwardAvailable);

  auto* dlgLayout = new QVBoxLayout;
  dlgLayout->addWidget(htmlBrowser);

  backwardButton = new QPushButton(tr("Backward"));
  backwardButton->setMaximumWidth(10 * ww);
  // The history holds only the first page so far; the browser's signal enables the button later.
  backwardButton->setEnabled(false);
  connect(backwardButton, &QPushButton::clicked, htmlBrowser, &QTextBrowser::backward);

  forwardButton = new QPushButton(tr("Forward"));
  forwardButton->setMaximumWidth(10 * ww);
  forwardButton->setEnabled(false);
  connect(forwardButton, &QPushButton::clicked, htmlBrowser, &QTextBrowser::forward);

  closeButton = new QPushButton(tr("Close"));
  closeButton->setMaximumWidth(10 * ww);
  connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

  auto* butLayout = new QHBoxLayout;
  butLayout->addWidget(backwardButton);
  butLayout->addWidget(forwardButton);
  butLayout->addWidget(closeButton);
  dlgLayout->addLayout(butLayout);
  setLayout(dlgLayout);

  resize(60 * ww, 60 * ww);
  show();
}

void vyrHlpDlg::backwardAvailable(bool available) { backwardButton->setEnabled(available); }

void vyrHlpDlg::forwardAvailable(bool available) { forwardButton->setEnabled(available); }

/*
 * Builds the about window and shows it from within the constructor, so creating the object is
 * enough to open it; closing it deletes it. The embedded files are registered first, because both
 * the page and the logo are looked up among them.
 */
#include "vyraboutdlg.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTextBrowser>

#include "vyrresources.h"

vyrAboutDlg::vyrAboutDlg(QWidget* parent) : QDialog(parent) {
  vyrResources::init();
  setAttribute(Qt::WA_DeleteOnClose);
  // Widths and heights below are multiples of this one letter's width, so the window grows with
  // the font.
  const int ww = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));

  auto* tb = new QTextBrowser;
  // The page has no links; should one appear it must not lead anywhere.
  tb->setOpenLinks(false);
  tb->setSource(vyrResources::aboutUrl());
  tb->setReadOnly(true);

  auto* closeButton = new QPushButton(tr("Close"));
  closeButton->setMaximumWidth(10 * ww);
  connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

  auto* dlgLayout = new QGridLayout;
  auto* img = new QLabel;
  img->setPixmap(QPixmap(vyrResources::logoPath()));
  dlgLayout->addWidget(img, 0, 0);
  dlgLayout->addWidget(new QLabel(vyrResources::productTitle()), 0, 1);
  dlgLayout->addWidget(tb, 1, 0, 1, 2);
  dlgLayout->addWidget(closeButton, 2, 1, Qt::AlignRight);
  setLayout(dlgLayout);

  resize(60 * ww, 60 * ww);
  show();
}

vyrAboutDlg::~vyrAboutDlg() = default;

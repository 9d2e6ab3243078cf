/*
 * Builds the flow-chart window and shows it from its constructor; closing the window deletes it,
 * so its creator has nothing to free.
 */
#include "vyrflowchartdlg.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "vyrresources.h"

vyrFlowchartDlg::vyrFlowchartDlg(QWidget* parent) : QDialog(parent) {
  // Has to precede the loading of the picture, which is found only among registered files.
  vyrResources::init();
  setAttribute(Qt::WA_DeleteOnClose);
  const int ww = QFontMetrics(font()).horizontalAdvance(QLatin1Char('w'));

  auto* closeButton = new QPushButton(tr("Close"));
  closeButton->setMaximumWidth(10 * ww);
  connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

  auto* dlgLayout = new QGridLayout;
  auto* img = new QLabel;
  img->setPixmap(QPixmap(vyrResources::flowchartPath()));
  dlgLayout->addWidget(img, 0, 0);
  dlgLayout->addWidget(closeButton, 1, 0, Qt::AlignLeft);
  setLayout(dlgLayout);

  // No size was set, so the layout's size hint, largely the picture's size, decides.
  show();
}

vyrFlowchartDlg::~vyrFlowchartDlg() = default;

#include "vyrwindow.h"

#include <QLabel>

#include "vyrapp.h"

vyrWindow::vyrWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(vyrApp::instance() ? vyrApp::instance()->vyrVersion() : QStringLiteral("VYR"));
  auto* label = new QLabel(tr("The option pages are not available in this build; use -nw."), this);
  label->setMargin(20);
  setCentralWidget(label);
}

vyrWindow::~vyrWindow() = default;

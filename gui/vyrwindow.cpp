#include "vyrwindow.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>

#include "vyraboutdlg.h"
#include "vyrapp.h"
#include "vyrflowchartdlg.h"
#include "vyrhlpdlg.h"
#include "vyrresources.h"

vyrWindow::vyrWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(vyrApp::instance() ? vyrApp::instance()->vyrVersion() : QStringLiteral("VYR"));
  auto* label = new QLabel(tr("The option pages are not available in this build; use -nw."), this);
  label->setMargin(20);
  setCentralWidget(label);

  helpAction = new QAction(tr("&Help Contents"), this);
  connect(helpAction, &QAction::triggered, this, &vyrWindow::slotHelp);
  aboutAction = new QAction(tr("&About VYR"), this);
  connect(aboutAction, &QAction::triggered, this, &vyrWindow::slotAbout);
  flowchartAction = new QAction(tr("&Flow Chart"), this);
  connect(flowchartAction, &QAction::triggered, this, &vyrWindow::slotFlowchart);

  helpMenu = menuBar()->addMenu(tr("&Help"));
  helpMenu->addAction(helpAction);
  helpMenu->addAction(flowchartAction);
  helpMenu->addAction(aboutAction);
}

vyrWindow::~vyrWindow() = default;

// The help, flow-chart and about windows have no parent: each stays open
// beside this window, and frees itself when it is closed.
void vyrWindow::slotHelp() { new vyrHlpDlg(nullptr, vyrResources::helpUrl()); }

void vyrWindow::slotFlowchart() { new vyrFlowchartDlg(nullptr); }

void vyrWindow::slotAbout() { new vyrAboutDlg(nullptr); }

/*
 * Registers the embedded files once per process and hands out their addresses in the form that
 * each reader needs.
 */
#include "vyrresources.h"

#include <QtGlobal>

#include "vyrutils.h"

// The registration call has to sit in the global namespace.
static void registerEmbeddedFiles() { Q_INIT_RESOURCE(vyr); }

void vyrResources::init() {
  // A static local is initialised on the first call only. The comma expression gives the void
  // registration call a value to store.
  static const bool registered = (registerEmbeddedFiles(), true);
  (void)registered;
}

QString vyrResources::logoPath() { return QStringLiteral(":/ntrip-logo.png"); }

QString vyrResources::flowchartPath() { return QStringLiteral(":/vyrflowchart.png"); }

QUrl vyrResources::helpUrl() { return QUrl(QStringLiteral("qrc:/vyrhelp.html")); }

QUrl vyrResources::aboutUrl() { return QUrl(QStringLiteral("qrc:/vyrabout.html")); }

QString vyrResources::productTitle() { return QStringLiteral("ZWM Ntrip Client (VYR) Version ") + vyrVersion(); }

#ifndef VYR_RESOURCES_H
#define VYR_RESOURCES_H

#include <QString>
#include <QUrl>

// The pages and pictures embedded in the program (vyr.qrc). Files are
// opened through ":/name"; a browser needs the URL form "qrc:/name" of the
// same resource.
namespace vyrResources {

// Registers the embedded files. The library that holds them is static, so
// nothing would pull them into a program that does not call this; it is
// cheap and may be called any number of times.
void init();

QString logoPath();
QString flowchartPath();
QUrl helpUrl();
QUrl aboutUrl();
// The title line of the about window (also the main window's title).
QString productTitle();

}  // namespace vyrResources

#endif

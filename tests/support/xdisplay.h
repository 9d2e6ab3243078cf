#ifndef VYR_XDISPLAY_H
#define VYR_XDISPLAY_H

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include "testsupport.h"

namespace vyrtest {

// A virtual X server on a display number of its own, ended with the object.
class XDisplay {
 public:
  XDisplay() = default;
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // False when Xvfb is missing or does not come up.
  bool start();
  // ":<number>", empty before a successful start().
  const QString& name() const { return displayName; }

  // The home's environment with this display: the program finds it as it
  // would on a desktop (no platform named), with the sanitizer relaxation
  // the X platform needs.
  QProcessEnvironment environment(const Home& home) const;

 private:
  QProcess server;
  QString displayName;
};

}  // namespace vyrtest

#endif

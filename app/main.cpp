// Start-up: command line, settings defaults and the three operating modes.

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFont>
#include <QIcon>
#include <QSocketNotifier>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "decoders.h"
#include "vyrapp.h"
#include "vyrcaster.h"
#include "vyrclock.h"
#include "vyrgetthread.h"
#include "vyrresources.h"
#include "vyrsettings.h"
#include "vyrwindow.h"

namespace {

const char* const usageText =
    "Usage: vyr --file <fileName>\n"
    "           --format <RTIGS | RTCM_2 | RTCM_3>\n"
    "           --date YYYY-MM-DD  --time HH:MM:SS";

// Self-pipe: the handler only writes the signal's number as one byte; the
// main thread does the rest.
int interruptPipe[2] = {-1, -1};

void catch_signal(int signo) {
  const int saved = errno;
  const char byte = static_cast<char>(signo);
  const ssize_t rc = ::write(interruptPipe[1], &byte, 1);
  (void)rc;
  errno = saved;
}

// The notice of the signal that ends a mode without window.
const char* interruptNotice(int signo) {
  switch (signo) {
    case SIGTERM:
      return "Program Terminated by SIGTERM\n";
    case SIGHUP:
      return "Program Terminated by SIGHUP\n";
    default:
      return "Program Interrupted by Ctrl-C\n";
  }
}

// Whether a window can be shown: a platform named by the user, a Wayland
// display, or an X display whose server answers. A local X display is
// tried on its socket (the abstract one first, then the one in
// /tmp/.X11-unix); a display on another host is left to the toolkit.
bool displayAvailable() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return true;
  const QByteArray display = qgetenv("DISPLAY");
  if (display.isEmpty()) return false;
  const int colon = display.lastIndexOf(':');
  if (colon < 0) return false;
  const QByteArray host = display.left(colon);
  if (!host.isEmpty() && host != "unix") return true;
  QByteArray number = display.mid(colon + 1);
  const int dot = number.indexOf('.');
  if (dot >= 0) number.truncate(dot);
  bool ok = false;
  const int n = number.toInt(&ok);
  if (!ok || n < 0) return false;
  const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(n);
  for (const bool abstract : {true, false}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell: the toolkit decides
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    std::memcpy(addr.sun_path + offset, path.constData(), static_cast<size_t>(path.size()));
    const socklen_t len =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + static_cast<size_t>(path.size()) + (abstract ? 0 : 1));
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
    ::close(fd);
    if (connected) return true;
  }
  return false;
}

struct CommandLine {
  bool window = true;
  bool offline = false;
  QByteArray fileName;
  QByteArray format;
  QString dateText;
  QString timeText;
};

CommandLine scanCommandLine(int argc, char** argv) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) {
    if (QByteArray(argv[i]) == "-nw") {
      cl.window = false;
      break;
    }
  }
  for (int j = 1; j < argc; ++j) {
    const QByteArray arg(argv[j]);
    const bool hasValue = j + 1 < argc;
    if (arg == "-file" || arg == "--file") {
      cl.window = false;
      cl.offline = true;
      if (hasValue) cl.fileName = argv[j + 1];
    } else if (arg == "-format" || arg == "--format") {
      cl.window = false;
      cl.offline = true;
      if (hasValue) cl.format = argv[j + 1];
    } else if (arg == "-date" || arg == "--date") {
      if (hasValue) cl.dateText = QString::fromLocal8Bit(argv[j + 1]);
    } else if (arg == "-time" || arg == "--time") {
      if (hasValue) cl.timeText = QString::fromLocal8Bit(argv[j + 1]);
    }
  }
  return cl;
}

int usage() {
  std::printf("%s\n", usageText);
  std::fflush(stdout);
  return 1;
}

void installInterruptHandler(vyrApp* app) {
  if (::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(interruptPipe[0], QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, app, [app]() {
    char buf[64];
    int signo = SIGINT;
    ssize_t n;
    while ((n = ::read(interruptPipe[0], buf, sizeof(buf))) > 0) signo = static_cast<unsigned char>(buf[n - 1]);
    std::fputs(interruptNotice(signo), stdout);
    std::fflush(stdout);
    app->slotQuit();
  });
  struct sigaction sa = {};
  sa.sa_handler = catch_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // Ctrl-C, a service manager's or kill's stop, and a closed terminal all
  // end the run the same way: the last epochs are written, files closed.
  for (const int signo : {SIGINT, SIGTERM, SIGHUP}) sigaction(signo, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine cl = scanCommandLine(argc, argv);
  vyrInstallDecoders();

  vyrSettings::setIdentity();
  {
    vyrSettings settings;
    settings.secureFile();
    settings.seedDefaults();
    settings.trimCasterHostList();
  }

  // A window needs a display; the other modes run on any machine.
  std::unique_ptr<QCoreApplication> toolkit;
  if (cl.window) {
    // Without a display the toolkit would abort; say what runs without one.
    if (!displayAvailable()) {
      std::fputs("vyr: no display for window mode; use -nw to retrieve the configured streams without a window, "
                 "or --file to decode a recorded stream\n",
                 stderr);
      return 1;
    }
    toolkit = std::make_unique<QApplication>(argc, argv);
  } else {
    toolkit = std::make_unique<QCoreApplication>(argc, argv);
  }
  // Stream texts and files are formatted with a decimal point whatever the
  // user's locale says.
  std::setlocale(LC_NUMERIC, "C");
  vyrApp app(cl.window);

  if (cl.window) {
    vyrSettings settings;
    const QString fontText = settings.text(vyrKeys::font);
    QFont font;
    if (!fontText.isEmpty() && font.fromString(fontText)) QApplication::setFont(font);
    vyrResources::init();
    QApplication::setWindowIcon(QIcon(vyrResources::logoPath()));
    vyrWindow window;
    window.show();
    return toolkit->exec();
  }

  installInterruptHandler(&app);
  vyrOutputFailures::setOffline(cl.offline);  // before the synchronizer opens its file

  QString outFile;
  int outPort, outEphPort, corrPort;
  {
    vyrSettings settings;
    outFile = settings.text(vyrKeys::outFile);
    outPort = settings.integer(vyrKeys::outPort);
    outEphPort = settings.integer(vyrKeys::outEphPort);
    corrPort = settings.integer(vyrKeys::corrPort);
  }
  auto owned = std::make_unique<vyrCaster>(outFile, outPort);
  vyrCaster* caster = owned.get();
  app.setCaster(std::move(owned));
  app.setPort(outEphPort);
  app.setPortCorr(corrPort);
  app.slotMessage("============ Start VYR ============");

  if (!cl.offline) {
    caster->slotReadMountPoints();
    if (caster->numStations() == 0) return 0;
    return toolkit->exec();
  }

  if (cl.fileName.isEmpty() || cl.format.isEmpty() || cl.dateText.isEmpty() || cl.timeText.isEmpty()) {
    return usage();
  }
  const QDate date = QDate::fromString(cl.dateText, Qt::ISODate);
  const QTime time = QTime::fromString(cl.timeText, Qt::ISODate);
  if (!date.isValid() || !time.isValid()) return usage();
  vyrClock::setFixed(QDateTime(date, time, Qt::UTC));

  auto* getThread = new vyrGetThread(cl.fileName, cl.format);
  if (!getThread->offlineReady()) {  // the reason is on standard error
    delete getThread;
    return 1;
  }
  caster->addGetThread(getThread);
  const int status = toolkit->exec();
  // An output that could not be written makes the run a failure, however
  // it ended: the files it should have given are missing or short.
  return status == 0 && vyrOutputFailures::any() ? 1 : status;
}

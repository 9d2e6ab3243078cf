// Start-up: command line, settings defaults and the three operating modes.

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFont>
#include <QIcon>
#include <QSocketNotifier>
#include <clocale>
#include <csignal>
#include <cstdio>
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

// Self-pipe: the handler only writes a byte; the main thread does the rest.
int interruptPipe[2] = {-1, -1};

void catch_signal(int) {
  const char byte = 1;
  const ssize_t rc = ::write(interruptPipe[1], &byte, 1);
  (void)rc;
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
    while (::read(interruptPipe[0], buf, sizeof(buf)) > 0) {
    }
    std::fputs("Program Interrupted by Ctrl-C\n", stdout);
    std::fflush(stdout);
    app->slotQuit();
  });
  struct sigaction sa = {};
  sa.sa_handler = catch_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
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
    toolkit = std::make_unique<QApplication>(argc, argv);
  } else {
    toolkit = std::make_unique<QCoreApplication>(argc, argv);
  }
  // Stream texts and files are formatted with a decimal point whatever the
  // user's locale says.
  std::setlocale(LC_NUMERIC, "C");
  vyrApp app(cl.window);

  {
    vyrSettings settings;
    int corrSeconds = settings.integer(vyrKeys::corrTime);
    app.setWaitCoTime(corrSeconds < 1 ? 1 : corrSeconds);
  }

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
  return toolkit->exec();
}

// scripts/demo as a new user runs it, shortened: two demos at once on the
// binaries of this build, one in its default folder and one in a folder
// given to it. Both must end with status 0, show every section they
// announce and leave their files where they say.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "testsupport.h"

namespace {

// Runs the demo script under bash as a child process and judges it by its exit status, its printed
// text and the files it leaves. startDemo returns as soon as the process is up, so a test can have
// several running, and checkDemo later waits for one, reads its output and takes the run folder
// from the last line printed. That folder goes back to the caller, which uses it for its own
// comparisons and for cleaning up.
std::unique_ptr<QProcess> startDemo(const QStringList& args) {
  auto p = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("VYR_SKIP_DEPS"), QStringLiteral("1"));
  env.insert(QStringLiteral("VYR_SKIP_BUILD"), QStringLiteral("1"));
  env.insert(QStringLiteral("VYR_BUILD_DIR"), QStringLiteral(VYR_BUILD_TREE));
  env.insert(QStringLiteral("VYR_DEMO_SECONDS"), QStringLiteral("10"));
  p->setProcessEnvironment(env);
  // Error output joins standard output in one stream, so a single readAll gets both and failure
  // messages show them together.
  p->setProcessChannelMode(QProcess::MergedChannels);
  p->start(QStringLiteral("bash"), QStringList{QStringLiteral(VYR_SOURCE_DIR "/scripts/demo")} + args);
  p->waitForStarted(10000);
  return p;
}

// What one demo showed and left.
void checkDemo(QProcess& p, const QString& expectedFolder, QString& folder) {
  const bool finished = p.waitForFinished(90000);
  const QByteArray out = p.readAll();
  ASSERT_TRUE(finished) << out.constData();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0) << out.constData();

  // Every section, in order, each with its content.
  const char* const sections[] = {"== starting the simulated broadcaster (3 stations)\n",
                                  "== vyr -nw for 10 s",
                                  "== files written\n",
                                  ": header and first epochs\n",
                                  "== synchronized observations: ",
                                  "== the log\n",
                                  "== the files of this run"};
  // The search resumes at the last heading found, so a heading printed too early counts as
  // missing. A missing one gives -1, which fails even against 0, and leaves the position alone so
  // the later headings are still checked.
  qsizetype at = 0;
  for (const char* s : sections) {
    const qsizetype next = out.indexOf(s, at);
    EXPECT_GE(next, at) << s << "\n" << out.constData();
    if (next >= 0) at = next;
  }
  EXPECT_TRUE(out.contains("Program Interrupted by Ctrl-C\n"));
  EXPECT_TRUE(out.contains("OBSERVATION DATA"));
  EXPECT_TRUE(out.contains("BEGEPOCH\nSIM"));
  EXPECT_GT(out.indexOf("Configuration read: 3 stream(s)"), out.indexOf("== the log\n"));

  // The last line is the folder, and the files are there.
  const QList<QByteArray> lines = out.trimmed().split('\n');
  // Trimming first drops the final newline, which would otherwise make the last element empty. The
  // line is taken whole, so a path with a space survives.
  folder = QString::fromLocal8Bit(lines.last());
  if (!expectedFolder.isEmpty()) {
    EXPECT_EQ(folder, expectedFolder);
  }
  ASSERT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
  const QStringList observations = QDir(folder + QStringLiteral("/rinex")).entryList({QStringLiteral("SIM*O")}, QDir::Files);
  EXPECT_EQ(observations.size(), 3) << observations.join(' ').toStdString();
  for (const QString& o : observations) {
    const QByteArray text = vyrtest::readFile(folder + QStringLiteral("/rinex/") + o);
    // Matches a line starting like " 09 12 18 23 08 ": five two-digit groups, each after a space.
    // At least four such lines are required.
    const QRegularExpression epochLine(QStringLiteral("^ \\d\\d \\d\\d \\d\\d \\d\\d \\d\\d "),
                                       QRegularExpression::MultilineOption);
    EXPECT_GT(QString::fromLatin1(text).count(epochLine), 3) << o.toStdString() << ": a few epochs after the header";
  }
  // One file of each kind for the whole run, although three stations deliver data.
  EXPECT_EQ(QDir(folder + QStringLiteral("/nav")).entryList({QStringLiteral("BRDC*N")}, QDir::Files).size(), 1);
  EXPECT_EQ(QDir(folder + QStringLiteral("/nav")).entryList({QStringLiteral("BRDC*G")}, QDir::Files).size(), 1);
  EXPECT_TRUE(vyrtest::readFile(folder + QStringLiteral("/sync.txt")).contains("ENDEPOCH\n"));
  EXPECT_TRUE(vyrtest::readFile(folder + QStringLiteral("/vyr.log")).contains("Get Data: SIM20"));
  EXPECT_TRUE(vyrtest::readFile(folder + QStringLiteral("/sim.log")).contains("listening on 127.0.0.1:"));
}

}  // namespace

TEST(Demo, TwoDemosAtOnceEndWellAndKeepTheirFiles) {
  QTemporaryDir given;
  ASSERT_TRUE(given.isValid());
  // The space checks that the script quotes its argument, and the folder does not exist yet.
  const QString givenFolder = given.path() + QStringLiteral("/my demo");
  // Both start before either is checked, so their runs overlap.
  auto byDefault = startDemo({});
  auto inFolder = startDemo({givenFolder});

  QString defaultFolder, usedFolder;
  checkDemo(*byDefault, QString(), defaultFolder);
  checkDemo(*inFolder, givenFolder, usedFolder);
  // The closing slash matters for the removal below: a sibling such as demo-run2 does not match,
  // nor does the empty name left when checkDemo stops early.
  const QString runs = QStringLiteral(VYR_SOURCE_DIR "/build/demo-run/");
  EXPECT_TRUE(defaultFolder.startsWith(runs)) << defaultFolder.toStdString();
  EXPECT_NE(defaultFolder, usedFolder);
  // The default folder is inside the checkout: this test's own run goes.
  if (defaultFolder.startsWith(runs) && defaultFolder.size() > runs.size()) QDir(defaultFolder).removeRecursively();
}

TEST(Demo, RefusesAFolderThatHoldsFiles) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QFile keep(folder.path() + QStringLiteral("/notes.txt"));
  ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
  keep.write("mine");
  keep.close();
  auto p = startDemo({folder.path()});
  ASSERT_TRUE(p->waitForFinished(30000));
  const QByteArray out = p->readAll();
  EXPECT_EQ(p->exitCode(), 1) << out.constData();
  EXPECT_TRUE(out.contains("is not empty")) << out.constData();
  // Hidden files are listed too, so a dot file left by the refused run would fail this.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"notes.txt"});
}

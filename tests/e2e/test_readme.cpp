// The README's first steps, run as a new user would run them: its smallest
// settings file, its command on the recording that comes with the checkout,
// and the files it says the command writes.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "testsupport.h"

using vyrtest::Home;

namespace {

QString readme() { return QString::fromUtf8(vyrtest::readFile(QStringLiteral(VYR_SOURCE_DIR "/README.md"))); }

// The first indented block after the line holding marker.
QStringList blockAfter(const QString& text, const QString& marker) {
  const QStringList lines = text.split(QLatin1Char('\n'));
  QStringList block;
  int i = 0;
  while (i < lines.size() && !lines.at(i).contains(marker)) ++i;
  for (++i; i < lines.size() && !lines.at(i).startsWith(QLatin1String("    ")); ++i) {
  }
  for (; i < lines.size() && lines.at(i).startsWith(QLatin1String("    ")); ++i) block << lines.at(i).mid(4);
  return block;
}

}  // namespace

TEST(Readme, FirstStepsWriteTheFilesTheyName) {
  const QString text = readme();
  ASSERT_FALSE(text.isEmpty());

  const QStringList settings = blockAfter(text, QStringLiteral("The smallest settings file"));
  ASSERT_FALSE(settings.isEmpty());
  ASSERT_EQ(settings.first(), QStringLiteral("[General]"));
  QStringList commands = blockAfter(text, QStringLiteral("From the checkout"));
  ASSERT_EQ(commands.size(), 2) << commands.join(QLatin1Char('\n')).toStdString();
  ASSERT_TRUE(commands.at(0).startsWith(QLatin1String("mkdir -p ")));

  Home home;
  for (const QString& d : commands.at(0).mid(9).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    ASSERT_TRUE(d.startsWith(QLatin1String("~/")));
    ASSERT_TRUE(QDir(home.path()).mkpath(d.mid(2)));
  }
  QFile conf(home.settingsFile());
  ASSERT_TRUE(QDir().mkpath(QFileInfo(conf).path()));
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write((settings.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
  conf.close();

  // "build/vyr --file examples/... --format ..." from the checkout.
  QStringList args = commands.at(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  ASSERT_GE(args.size(), 2);
  ASSERT_EQ(args.takeFirst(), QStringLiteral("build/vyr"));
  const int file = args.indexOf(QStringLiteral("--file")) + 1;
  ASSERT_GT(file, 0);
  const QString recording = QStringLiteral(VYR_SOURCE_DIR "/") + args.at(file);
  ASSERT_TRUE(QFile::exists(recording)) << "the README names a recording that is not in the checkout: "
                                        << args.at(file).toStdString();
  args[file] = recording;

  const vyrtest::RunResult r = home.run(args, 60000);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

  // "writes `~/rinex/X` ... and `~/nav/Y` and `Z`": every file named there.
  const int from = text.indexOf(QStringLiteral("From the checkout"));
  const QString said = text.mid(from, text.indexOf(QStringLiteral("A file that"), from) - from);
  QRegularExpression named(QStringLiteral("`(~/[a-z]+/)?([A-Z0-9]+\\.[0-9]{2}[A-Z])`"));
  QString folder;
  int files = 0;
  for (auto m = named.globalMatch(said); m.hasNext();) {
    const auto hit = m.next();
    if (!hit.captured(1).isEmpty()) folder = hit.captured(1).mid(2);
    const QString path = home.path() + QLatin1Char('/') + folder + hit.captured(2);
    EXPECT_GT(QFileInfo(path).size(), 1000) << path.toStdString();
    ++files;
  }
  EXPECT_EQ(files, 3) << said.toStdString();
}

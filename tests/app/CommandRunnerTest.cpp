// Running outside programs: argument lists that no name can turn into a command, captured
// output, closed standard input and the tool look-ups.
#include "app/CommandRunner.h"
#include "app/WorkFolders.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

using namespace pelagor::test;

namespace {

// Needs a real printf program on the PATH, not the shell's built-in. An empty result would keep
// the run below from starting.
QString Printf()
{
    return QStandardPaths::findExecutable(QStringLiteral("printf"));
}

TEST(CommandRunner, HostileArgumentsArriveUnchangedAndRunNothing)
{
    // The pwned files would appear in this fresh folder, so finding none there at the end shows
    // that no part of an argument ran as a command.
    const QString dir = NewTempDir();
    // The substitutions, the semicolon and the pipe would create pwned1 to pwned5 if a shell saw
    // them. The others would change on the way: *.bin and %PATH% could expand, quotes could
    // vanish, and the last one needs its UTF-8 kept.
    const QStringList hostile{
        QStringLiteral("a \"quoted\" 'name'.bin"),
        QStringLiteral("$(touch %1/pwned1).bin").arg(dir),
        QStringLiteral("`touch %1/pwned2`").arg(dir),
        QStringLiteral("x; touch %1/pwned3").arg(dir),
        QStringLiteral("100% %PATH% %%.bin"),
        QStringLiteral("*.bin"),
        QStringLiteral("a | touch %1/pwned4 && echo > %1/pwned5").arg(dir),
        QStringLiteral("-n"),
        QStringLiteral("名前 ü.bin"),
    };
    // The backslash and the n reach printf as two characters, and printf turns them into a line
    // break. It reuses the format until its arguments run out, so every argument gets a line of
    // its own. As the format comes first, -n is plain data and not an option.
    QStringList arguments{QStringLiteral("%s\\n")};
    arguments += hostile;
    const CommandResult run = RunHiddenCommand(Printf(), arguments, false, true, false);
    ASSERT_TRUE(run.started) << qPrintable(run.error);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    const QString output = QString::fromUtf8(ReadFile(MameDatFile()));
    // The capture is compared whole, with the line break that printf puts after the last argument
    // too, so a split, joined or dropped argument shows up.
    EXPECT_EQ(output, hostile.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    for (int i = 1; i <= 5; ++i)
        EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/pwned%1").arg(i))) << i;
}

TEST(CommandRunner, SilentProgramLeavesAnEmptyCaptureAndStartsInTheWorkFolder)
{
    // With old text in the file, an empty capture proves that the run emptied it and did not
    // merely leave it alone.
    WriteFile(MameDatFile(), "old output");
    const CommandResult run = RunHiddenCommand(QStandardPaths::findExecutable("true"), {}, false, true, false);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(QFileInfo::exists(MameDatFile()));
    EXPECT_EQ(ReadFile(MameDatFile()), QByteArray());

    RunHiddenCommand(QStandardPaths::findExecutable("pwd"), {}, false, true, false);
    // Both sides are resolved to canonical paths, since pwd and WorkFolder may spell the same
    // folder differently when a link lies on the way.
    EXPECT_EQ(QDir(QString::fromUtf8(ReadFile(MameDatFile()).trimmed())).canonicalPath(),
              QDir(WorkFolder()).canonicalPath());
}

TEST(CommandRunner, StandardInputIsClosedSoNothingWaitsForAnswers)
{
    // A tool that asks a question reads its standard input: it must find nothing there (the
    // null device), never a pipe left open, on which it would wait for ever, nor the input of
    // the program itself.
    const CommandResult run = RunHiddenCommand(QStandardPaths::findExecutable("readlink"), {"/proc/self/fd/0"}, false, true, false);
    ASSERT_TRUE(run.finished) << qPrintable(run.error);
    // readlink prints where its own descriptor 0 points, so the capture names the very file the
    // child was given as its input.
    ASSERT_EQ(ReadFile(MameDatFile()).trimmed(), QByteArray("/dev/null"));
    // And a tool that reads its input to the end ends.
    const CommandResult cat = RunHiddenCommand(QStandardPaths::findExecutable("cat"), {}, false, true, false);
    // Without arguments cat copies its input until the end. Finishing with an empty capture means
    // it met the end at once.
    EXPECT_TRUE(cat.finished);
    EXPECT_EQ(ReadFile(MameDatFile()), QByteArray());
}

TEST(CommandRunner, MissingProgramsFailWithAReason)
{
    const CommandResult missing = RunHiddenCommand("/nonexistent/tool", {"x"}, false, true, false);
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.error.isEmpty());
    // ExtractRarTool gives an empty string, as the Tools test below checks, so this is the case of
    // an empty program name, next to a path that does not exist.
    const CommandResult empty = RunHiddenCommand(ExtractRarTool(), {"x"}, false, true, false);
    EXPECT_FALSE(empty.started);
    EXPECT_FALSE(empty.error.isEmpty());
}

TEST(CommandRunner, SuccessLineMustBeAWholeLine)
{
    // The lines end in CR LF here, so the comparison has to disregard the carriage return.
    WriteFile(MameDatFile(), "Scanning\r\nEverything is Ok\r\n");
    EXPECT_TRUE(CapturedOutputHasLine("Everything is Ok"));
    // Two near misses: the wanted text with words before it and with a character after it. A plain
    // substring search would accept both.
    WriteFile(MameDatFile(), "Not Everything is Ok\nEverything is Ok!\n");
    EXPECT_FALSE(CapturedOutputHasLine("Everything is Ok"));
    // With no capture file at all the answer is false, the same as for a line not found.
    QFile::remove(MameDatFile());
    EXPECT_FALSE(CapturedOutputHasLine("Everything is Ok"));
}

TEST(CommandRunner, EmulatorModeStartsDetachedInTheGivenFolder)
{
    // The blank, the percent sign and the $(x) in the folder's name must reach the system as they
    // are, just like the arguments above.
    const QString dir = NewTempDir(QStringLiteral("emu 100% $(x)"));
    // The run takes its start folder from the global ToolLines, so this is set before the call and
    // cleared at the end to keep it from later tests.
    ToolLines = QStringList{dir};
    const CommandResult run = RunHiddenCommand(QStandardPaths::findExecutable("touch"), {"started"}, true, false, true);
    EXPECT_TRUE(run.started) << qPrintable(run.error);
    QElapsedTimer clock;
    clock.start();
    // A detached start returns without waiting for the program, so the file may appear later. The
    // loop ends as soon as it does; the 60 seconds are a limit for a slow machine.
    while (!QFileInfo::exists(dir + "/started") && clock.elapsed() < 60000)
        QThread::msleep(20);
    EXPECT_TRUE(QFileInfo::exists(dir + "/started"));
    ToolLines.clear();
}

// The 7-Zip console is the 7zz the user's PATH finds, looked up at each use; without one the
// program says the tool is not installed.
TEST(Tools, SevenZipIsTheSystemConsoleAndTheOthersAreNotAvailable)
{
    // PATH belongs to the whole process and other tests find their programs through it, so it is
    // kept here and put back after the cases. The checks in between are EXPECTs, which do not
    // leave the test before that happens.
    const QByteArray savedPath = qgetenv("PATH");
    const QString own = NewTempDir(QStringLiteral("bin"));
    const QString tool = WriteFile(own + QStringLiteral("/7zz"), "#!/bin/sh\nexit 0\n");
    // A look-up on the PATH passes over files that may not be executed, so the script needs the
    // execute bit to be found.
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString empty = NewTempDir(QStringLiteral("nobin"));
    // The first case puts the own folder before the saved PATH, so it wins over an installed 7zz.
    // The second has an empty folder as its whole PATH, which hides an installed one.
    const struct
    {
        const char *name;
        QByteArray path;
        QString expected;
    } cases[] = {{"a 7zz of the user's own first on PATH", (own + QLatin1Char(':')).toLocal8Bit() + savedPath, tool},
                 {"no 7zz on PATH", empty.toLocal8Bit(), QString()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("PATH", c.path);
        EXPECT_EQ(Extract7zTool(), c.expected);
        EXPECT_EQ(Extract7zToolSubfolder(), c.expected);
    }
    qputenv("PATH", savedPath);
    EXPECT_TRUE(ExtractRarTool().isEmpty());
    EXPECT_TRUE(ExtractT7zTool().isEmpty());
    EXPECT_TRUE(ExtractTorrentZipTool().isEmpty());
    EXPECT_TRUE(ToolNotAvailableMessage("rar").contains("RAR"));
    EXPECT_TRUE(MameDatFile().startsWith(WorkFolder()));
}

} // namespace

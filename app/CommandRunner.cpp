/*
 * Finds the outside tools and runs a program in one of two ways. An ordinary run waits, gathering
 * the end of standard error while the interface's events are served, and may send standard output
 * to MameDatFile(), which CapturedOutputHasLine then searches. An emulator run is detached and
 * takes its folder from the shared ToolLines, which the caller has to fill beforehand.
 */
#include "app/CommandRunner.h"
#include "app/LangTexts.h"

#include "app/EventPump.h"
#include "app/WorkFolders.h"

#include <QFile>
#include <QProcess>
#include "platform/ProcessNames.h"
#include <QStandardPaths>
#include <QThread>

QStringList ToolLines;

namespace {
constexpr qsizetype kMaxErrorOutput = 64 * 1024;

// Drops the oldest bytes: 60 KiB held plus 10 KiB new leaves the last 64 KiB, without the first 6.
void KeepTail(QByteArray &buffer, const QByteArray &more)
{
    buffer.append(more);
    if (buffer.size() > kMaxErrorOutput)
        buffer = buffer.right(kMaxErrorOutput);
}

QString SevenZipConsole()
{
    // Searched for at each call, so a tool installed while the program runs is found the next
    // time; an empty string means not found.
    return QStandardPaths::findExecutable(QStringLiteral("7zz"));
}
} // namespace

bool IsWow64()
{
    return false;
}

int ProcessorCount()
{
    return std::max(1, QThread::idealThreadCount());
}

QString ExtractRarTool()
{
    return {};
}

QString Extract7zTool()
{
    return SevenZipConsole();
}

QString Extract7zToolSubfolder()
{
    return SevenZipConsole();
}

QString ExtractT7zTool()
{
    return {};
}

QString ExtractTorrentZipTool()
{
    return {};
}

QString ToolNotAvailableMessage(const QString &tool)
{
    if (tool.compare(QLatin1String("rar"), Qt::CaseInsensitive) == 0)
        return GetLangText(txRarNotPossible);
    return GetLangText(txToolNotInstalled).arg(tool);
}

QString RarRootHint()
{
    return GetLangText(txRarRootHint).arg(ToolNotAvailableMessage(QStringLiteral("rar")));
}

QString MameDatFile()
{
    return WorkFolder() + QStringLiteral("MAME.dat");
}

std::function<CommandResult(const QString &, const QStringList &, const QString &)> DetachedStartHook;

namespace {
CommandResult StartDetached(const QString &command, const QStringList &parameters)
{
    if (DetachedStartHook)
        return DetachedStartHook(command, parameters, ToolLines.value(0));
    CommandResult result;
    QProcess process;
    process.setProgram(command);
    process.setArguments(parameters);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // value(0) gives an empty string for an empty list, and the program then inherits the current
    // folder.
    const QString folder = ToolLines.value(0);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    result.started = process.startDetached();
    if (!result.started)
        result.error = process.errorString();
    return result;
}
} // namespace

CommandResult RunHiddenCommand(const QString &command, const QStringList &parameters, bool minimised,
                               bool capture, bool emulator)
{
    Q_UNUSED(minimised);
    CommandResult result;
    // The tool functions return an empty path for a missing tool, so their result can be passed
    // here unchecked.
    if (command.isEmpty()) {
        result.error = ToolNotAvailableMessage(QStringLiteral("?"));
        return result;
    }
    if (emulator)
        return StartDetached(command, parameters);

    QProcess process;
    // Names reach the tool as their bytes, also those that are not UTF-8.
    SetProgramByNameBytes(process, command, parameters, WorkFolder());
    process.setStandardInputFile(QProcess::nullDevice());
    if (capture) {
        // Created here so that a program printing nothing still leaves an empty file.
        QFile output(MameDatFile());
        if (output.open(QIODevice::WriteOnly | QIODevice::Truncate))
            output.close();
        process.setStandardOutputFile(MameDatFile(), QIODevice::Truncate);
    } else {
        process.setStandardOutputFile(QProcess::nullDevice());
    }
    process.start();
    if (!process.waitForStarted(-1)) {
        result.error = process.errorString();
        return result;
    }
    result.started = true;
    while (!process.waitForFinished(100)) {
        // waitForFinished also returns false when the process has already ended; without this test
        // the loop would not stop then.
        if (process.state() == QProcess::NotRunning)
            break;
        // Read on every round, so output does not pile up in QProcess during a long run.
        KeepTail(result.errorOutput, process.readAllStandardError());
        PumpEvents();
    }
    // Picks up what arrived after the last round.
    KeepTail(result.errorOutput, process.readAllStandardError());
    // A non-zero exit code still counts as finished; judging it is left to the caller.
    result.finished = process.exitStatus() == QProcess::NormalExit && process.state() == QProcess::NotRunning;
    result.exitCode = process.exitCode();
    if (!result.finished)
        result.error = process.errorString();
    return result;
}

bool CapturedOutputHasLine(const QString &successLine)
{
    QFile file(MameDatFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Compared as UTF-8 bytes and as a whole line: "OK" does not match "OK 1".
    const QByteArray wanted = successLine.toUtf8();
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line == wanted)
            return true;
    }
    return false;
}

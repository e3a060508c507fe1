#pragma once
// Locating the outside tools and running a program without a shell.
//
// A program always runs as an executable plus a list of arguments: no shell, no batch file, so
// that no file or member name can become a command, a redirection or a wildcard of the shell.
// Standard input is /dev/null (a tool that would ask for something reads end-of-file and
// fails), standard output is captured when asked for, and whether a tool succeeded is decided by
// its caller from the captured output.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// Lines handed between callers and the runner: in emulator mode its first line is the working
// folder of the emulator; the Torrent7z run keeps its list of archives here.
extern QStringList ToolLines;

// The program always runs as a native process here.
bool IsWow64();

// Processors available to the program, at least 1.
int ProcessorCount();

// ---- Tools ----
// Each returns the full path of the tool's executable, or "" when the tool is not available on
// this system. The 7-Zip console is the system's "7zz"; both 7-Zip builds the program knows map
// onto it. There is no RAR tool on Linux; TorrentZip and Torrent7z are done by our own code.
QString ExtractRarTool();
QString Extract7zTool();
QString Extract7zToolSubfolder();
QString ExtractT7zTool();
QString ExtractTorrentZipTool();

// The message for an operation that needs a tool that is missing ("7zz", "rar", ...).
QString ToolNotAvailableMessage(const QString &tool);
// The hint beside a "Rar" container choice: rar roots are read, never written.
QString RarRootHint();

// Work folder + "MAME.dat": the captured standard output of the last capturing run.
QString MameDatFile();

struct CommandResult
{
    bool started = false;   // the program was found and started
    bool finished = false;  // and ended normally (not killed by a signal)
    int exitCode = -1;
    QString error;          // why it did not start or did not finish
    QByteArray errorOutput; // the end of its standard error (at most 64 KiB)
};

// Runs command with parameters and waits for it. capture: standard output goes to
// MameDatFile() (created empty first, so a silent program leaves an empty file); otherwise it
// is discarded. The program starts in the work folder. While waiting, the window's events are
// processed only on the user-interface thread when no worker runs.
// emulator: the program is started detached in the working folder given by the first line of
// ToolLines (when there is one) and the call returns at once; minimised has no meaning here.
CommandResult RunHiddenCommand(const QString &command, const QStringList &parameters, bool minimised,
                               bool capture, bool emulator);

// Test seam: when set, an emulator-mode run is handed here (program, arguments, working folder)
// instead of starting a process.
extern std::function<CommandResult(const QString &program, const QStringList &arguments,
                                   const QString &workingFolder)>
    DetachedStartHook;

// True when one line of the captured output (MameDatFile()) is exactly successLine (a carriage
// return at the end of a line is ignored).
bool CapturedOutputHasLine(const QString &successLine);

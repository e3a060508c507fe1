#include "platform/ProcessNames.h"

#include "platform/FileNames.h"

#include <QProcess>
#include <QStandardPaths>
#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Everything the child needs, made before the fork: between fork and exec only calls that
// allocate nothing may run.
struct TCommandBytes
{
    QByteArray program;
    QByteArray folder;
    std::vector<QByteArray> arguments;
    std::vector<char *> argv;
};

} // namespace

void SetProgramByNameBytes(QProcess &process, const QString &program, const QStringList &arguments,
                           const QString &workingFolder, bool dieWithCaller)
{
    auto bytes = std::make_shared<TCommandBytes>();
    // A bare name is looked up on PATH, as QProcess would.
    const QString found = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    bytes->program = FileNameBytes(found.isEmpty() ? program : found);
    bytes->folder = workingFolder.isEmpty() ? QByteArray() : FileNameBytes(workingFolder);
    bytes->arguments.reserve(size_t(arguments.size()) + 1);
    bytes->arguments.push_back(bytes->program);
    for (const QString &argument : arguments)
        bytes->arguments.push_back(FileNameBytes(argument));
    for (QByteArray &argument : bytes->arguments)
        bytes->argv.push_back(argument.data());
    bytes->argv.push_back(nullptr);

    // QProcess sets up the channels and the start report, then runs the modifier in the child
    // just before its own exec: the exec made here takes its place with the names' own bytes.
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(QString());
    const pid_t caller = ::getpid();
    process.setChildProcessModifier([bytes, dieWithCaller, caller] {
        if (dieWithCaller) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != caller) // the caller died before the line above took effect
                ::_exit(127);
        }
        if (!bytes->folder.isEmpty() && ::chdir(bytes->folder.constData()) != 0)
            ::_exit(127);
        ::execve(bytes->program.constData(), bytes->argv.data(), environ);
        // Not started (no such program, no right to run it): QProcess's own exec fails the same
        // way and reports why to the caller.
    });
}

/*
 * Writes a report to one fixed path by two separate routes. InstallCrashReport prepares static
 * buffers, an alternate stack and the signal handlers. A fatal signal then uses only those buffers
 * and direct writes to a descriptor, whereas WriteExceptionReport runs in ordinary context and may
 * use Qt strings and the atomic file writer.
 */
#include "platform/CrashReport.h"
#include "platform/FileNames.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/AtomicFile.h"

namespace {

// Everything the signal handler reads is prepared beforehand: it may not allocate, lock or
// format through the C library.
char reportPath[4096];
char headLine[512];
// QString copies for the exception route; the handler reads the char arrays instead.
QString reportPathText;
QString programText;
char alternateStack[64 * 1024];

const int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void PutText(int fd, const char *text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t done = ::write(fd, text, left);
        // A partial write continues from where it stopped and an interrupted one is repeated. Any
        // other failure drops the rest, as a handler has nobody to tell.
        if (done <= 0) {
            if (done < 0 && errno == EINTR)
                continue;
            return;
        }
        text += done;
        left -= static_cast<size_t>(done);
    }
}

void PutNumber(int fd, unsigned long long value, int base)
{
    // Digits are filled in from the right: 255 in base 16 stores 'f' twice and prints "ff". The
    // do-while makes 0 print as "0", and 32 places are ample for the 20 decimal digits of a 64-bit
    // value.
    char digits[32];
    int at = sizeof digits - 1;
    digits[at] = '\0';
    do {
        digits[--at] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0 && at > 0);
    PutText(fd, digits + at);
}

const char *SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGABRT: return "SIGABRT (aborted)";
    default: return "fatal signal";
    }
}

// Runs on the thread that received the signal. The signal stays blocked until the handler returns,
// so the one raised at the end is delivered only then and meets the default action.
void OnFatalSignal(int sig, siginfo_t *info, void *)
{
    const int savedErrno = errno;
    // O_TRUNC discards the previous report. If the file cannot be opened, the report is skipped
    // and the process still ends by the signal.
    const int fd = ::open(reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        PutText(fd, headLine);
        PutText(fd, "Time (seconds since 1970): ");
        PutNumber(fd, static_cast<unsigned long long>(::time(nullptr)), 10);
        PutText(fd, "\nFatal signal ");
        PutNumber(fd, static_cast<unsigned>(sig), 10);
        PutText(fd, ": ");
        PutText(fd, SignalName(sig));
        // For these two signals si_addr is the address whose access failed.
        if (info && (sig == SIGSEGV || sig == SIGBUS)) {
            PutText(fd, "\nAddress: 0x");
            PutNumber(fd, reinterpret_cast<unsigned long long>(info->si_addr), 16);
        }
        PutText(fd, "\nCall stack:\n");
        void *frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::fsync(fd);
        ::close(fd);
    }
    errno = savedErrno;
    // Let the signal end the process as it would have (core dump, exit status).
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

void InstallCrashReport(const QString &reportPathIn, const QString &programLine)
{
    reportPathText = reportPathIn;
    programText = programLine;
    const QByteArray path = FileNameBytes(reportPathIn);
    // Copies one byte less than the array holds. Static storage starts out zeroed, so the text
    // stays terminated even when it is cut.
    std::strncpy(reportPath, path.constData(), sizeof reportPath - 1);
    const QByteArray head = (programLine + QLatin1Char('\n')).toUtf8();
    std::strncpy(headLine, head.constData(), sizeof headLine - 2);

    // backtrace() loads its unwinder on first use (which allocates): do it now, not in the handler.
    void *warm[2];
    ::backtrace(warm, 2);

    // An alternate stack belongs to the thread that sets it, here the caller's.
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr); // so a stack overflow can still be reported

    struct sigaction action{};
    action.sa_sigaction = OnFatalSignal;
    // SA_RESETHAND restores the default action on entry, so a repeat of the same signal cannot run
    // the handler again. SA_ONSTACK selects the stack set above.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : fatalSignals)
        ::sigaction(sig, &action, nullptr);
}

QString CrashReportPath()
{
    return reportPathText;
}

bool WriteExceptionReport(const QString &what, const QString &where)
{
    if (reportPathText.isEmpty())
        return false;
    QString text = programText + QLatin1Char('\n');
    text += QStringLiteral("Time: ") + QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char('\n');
    text += QStringLiteral("Exception: ") + what + QLatin1Char('\n');
    if (!where.isEmpty())
        text += QStringLiteral("Delivered to: ") + where + QLatin1Char('\n');
    // The replacement is atomic, so a failed write leaves the previous report in place.
    return ReplaceFileContents(reportPathText, text.toUtf8());
}

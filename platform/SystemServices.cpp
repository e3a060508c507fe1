/*
 * Wraps the system calls the program needs: power requests over D-Bus, nice values of threads, the
 * login name and opening things with the desktop. HibernateComputer and ExitWindowsWithPrivilege
 * go through the one backend held by Power(), so a dry run installed there catches both. The
 * priority functions call through two replaceable function pointers in the same way. Both seams
 * are plain shared state without a lock. The firewall, linked-connection and system checks are
 * fixed answers.
 */
#include "platform/SystemServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/DesktopServices.h"

namespace {

constexpr int kDBusTimeoutMs = 5000;

class LogindPower : public PowerBackend
{
public:
    bool Hibernate() override { return Call(QStringLiteral("Hibernate")); }
    bool PowerOff() override { return Call(QStringLiteral("PowerOff")); }

private:
    static bool Call(const QString &method)
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        // Without a system bus the request counts as refused; nothing is retried.
        if (!bus.isConnected())
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), method);
        call << false; // not interactive: no password prompt from a scan left running overnight
        const QDBusMessage reply = bus.call(call, QDBus::Block, kDBusTimeoutMs);
        // An error reply, which a timeout after 5000 ms also produces, has another type and so
        // reads as a refusal.
        return reply.type() == QDBusMessage::ReplyMessage;
    }
};

// Returns a reference to the owning pointer so that SetPowerBackend can assign through it. An
// empty pointer is filled with logind on the next call, which is how a null backend restores it.
std::unique_ptr<PowerBackend> &Power()
{
    static std::unique_ptr<PowerBackend> backend;
    if (!backend)
        backend = std::make_unique<LogindPower>();
    return backend;
}

} // namespace

bool DryRunPower::Hibernate()
{
    requests << QStringLiteral("hibernate");
    return accept;
}

bool DryRunPower::PowerOff()
{
    requests << QStringLiteral("poweroff");
    return accept;
}

void SetPowerBackend(std::unique_ptr<PowerBackend> backend)
{
    Power() = std::move(backend);
}

DryRunPower *UseDryRunPower()
{
    auto backend = std::make_unique<DryRunPower>();
    // Taken before the move empties backend. The pointer is valid only until the backend is
    // replaced again.
    DryRunPower *raw = backend.get();
    SetPowerBackend(std::move(backend));
    return raw;
}

void HibernateComputer()
{
    Power()->Hibernate();
}

bool ExitWindowsWithPrivilege()
{
    return Power()->PowerOff();
}

void AddFirewallPort(const QString &, int)
{
}

void EnableLinkedConnections()
{
}

bool LinkedConnectionsEnabled()
{
    return true;
}

bool IsWindows8OrLater()
{
    return true;
}

bool IsRunningUnderWine()
{
    return false;
}

bool InternetConnected()
{
    return NetworkConnected();
}

QString UserNameOrUnknown(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("Unk") : name.left(25);
}

QString CurrentUserName()
{
    QString name;
    if (const passwd *entry = getpwuid(getuid()))
        name = QString::fromLocal8Bit(entry->pw_name);
    if (name.isEmpty())
        name = qEnvironmentVariable("USER");
    return UserNameOrUnknown(name);
}

int NiceForPriority(int choice)
{
    switch (choice) {
    case 0:
        return -10;
    case 2:
        return 19;
    default:
        return 0;
    }
}

namespace {

int SystemSetThreadNice(pid_t thread, int nice)
{
    return setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice);
}

int SystemGetThreadNice(pid_t thread)
{
    // -1 is also a legal nice value, so only a cleared errno can tell it from an error.
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
}

SetThreadNiceFunction SetThreadNice = SystemSetThreadNice;
GetThreadNiceFunction GetThreadNice = SystemGetThreadNice;

} // namespace

void SetThreadNiceFunctionsForTests(SetThreadNiceFunction set, GetThreadNiceFunction get)
{
    SetThreadNice = set ? set : SystemSetThreadNice;
    GetThreadNice = get ? get : SystemGetThreadNice;
}

bool SetProcessPriority(int choice, int *error)
{
    // On Linux a nice value belongs to a thread, not to the process: set it on each one.
    const int nice = NiceForPriority(choice);
    bool all = true;
    QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Without a readable task list at least the calling thread is changed.
    if (tasks.isEmpty())
        tasks << QString::number(syscall(SYS_gettid));
    for (const QString &task : tasks) {
        bool ok = false;
        const int tid = task.toInt(&ok);
        // ESRCH means the thread ended after the listing was read; that is no refusal.
        if (ok && SetThreadNice(tid, nice) != 0 && errno != ESRCH) {
            // Tested before all is cleared, so error keeps the first refusal while the remaining
            // threads are still tried.
            if (all && error)
                *error = errno;
            all = false;
        }
    }
    return all;
}

int CurrentNiceValue()
{
    return GetThreadNice(static_cast<pid_t>(syscall(SYS_gettid)));
}

// With the limits -10 and 19, a value of -5 or 10 gives 1, and -15 gives 0.
int PriorityChoiceForNice(int nice)
{
    if (nice <= NiceForPriority(0))
        return 0;
    if (nice >= NiceForPriority(2))
        return 2;
    return 1;
}

void OpenWithShell(const QString &fileOrAddress)
{
    // Turns an absolute path into a file URL and a bare host name into an http one, so both pass
    // the scheme test below.
    const QUrl url = QUrl::fromUserInput(fileOrAddress);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")
        || (url.isLocalFile() && QFileInfo::exists(url.toLocalFile())))
        QDesktopServices::openUrl(url);
}

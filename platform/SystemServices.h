#pragma once
// Thin services over the operating system: power (hibernate, power off), process priority, the
// user's name, the checks that only mean something on other systems, and opening files or
// addresses with the desktop. Failures end in the neutral results given with each call.
#include <QString>
#include <QStringList>
#include <memory>

// ---- Power: logind over the system D-Bus, or a dry run for tests ----

class PowerBackend
{
public:
    virtual ~PowerBackend() = default;
    // Each returns whether the system accepted the request.
    virtual bool Hibernate() = 0;
    virtual bool PowerOff() = 0;
};

// Talks to nothing; records the requests in order ("hibernate", "poweroff").
class DryRunPower : public PowerBackend
{
public:
    bool Hibernate() override;
    bool PowerOff() override;
    bool accept = true;
    QStringList requests;
};

// Replaces the backend; nullptr puts logind back.
void SetPowerBackend(std::unique_ptr<PowerBackend> backend);
// Installs a fresh dry-run backend and returns it (owned by the power service).
DryRunPower *UseDryRunPower();

// Puts the computer into hibernation now. No result: a refusal is not reported.
void HibernateComputer();
// Ends the session and powers the computer off, without asking running programs; true when the
// system accepted the request.
bool ExitWindowsWithPrivilege();

// ---- Firewall and the network-drives policy: nothing here to register or to switch on ----

// The program never opens a port in a firewall by itself.
void AddFirewallPort(const QString &name, int port);
// Mapped drives are visible to every program of the user already: nothing to switch on.
void EnableLinkedConnections();
// True: the fix is never needed here.
bool LinkedConnectionsEnabled();

// ---- System checks ----

// The hint window's flat look is the one used here.
bool IsWindows8OrLater();
// Never run under a compatibility layer: false.
bool IsRunningUnderWine();
// Whether the system reports a connection; true when it cannot tell.
bool InternetConnected();
// The user's login name, cut to its first 25 characters; "Unk" when it cannot be read or is empty.
QString CurrentUserName();
// The rule behind CurrentUserName, for a name read elsewhere.
QString UserNameOrUnknown(const QString &name);

// ---- Process priority ----

// The nice value of a priority choice: 0 high, 1 normal, 2 low (idle).
int NiceForPriority(int choice);
// Sets every thread of the process to the choice's nice value (threads started later inherit
// it from the thread that starts them). False when the system refused any of them: raising the
// priority needs a privilege an ordinary user does not have; error then gets the errno.
bool SetProcessPriority(int choice, int *error = nullptr);
// The nice value of the calling thread.
int CurrentNiceValue();
// The choice a nice value stands for: 0 high (below 0), 2 low (the idle value), 1 otherwise.
int PriorityChoiceForNice(int nice);

// The system calls behind the functions above (thread id, nice value; the set call gives 0 or -1
// with errno). Tests put a model of an ordinary user's limits here; nullptr restores the system's.
using SetThreadNiceFunction = int (*)(pid_t thread, int nice);
using GetThreadNiceFunction = int (*)(pid_t thread);
void SetThreadNiceFunctionsForTests(SetThreadNiceFunction set, GetThreadNiceFunction get);

// ---- Opening with the desktop ----

// Opens a local file or an http(s) or mailto address with the user's program for it; other
// addresses are ignored. No result: a failure is not reported.
void OpenWithShell(const QString &fileOrAddress);

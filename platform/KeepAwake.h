#pragma once
// Keeps the computer from sleeping while the program works.
//
// The request goes to logind over the system D-Bus. While a job runs it is
// Manager.Inhibit("shutdown:sleep:idle", mode "block"), so that neither sleep nor a power-off or
// reboot cuts a job's files off half written; where the system refuses the shutdown part, sleep
// and idle alone are asked for. Outside a job (the request set at start-up or by the settings)
// only "idle" is held: the system does not fall asleep by itself, but the user's own suspend,
// power-off or reboot goes through. The inhibitor lasts as long as the file descriptor logind
// hands back stays open, so it is kept while the request is set and closed to give it back. Where
// no logind is reachable the request is still remembered, but the system is not told: "not
// available".
#include <QList>
#include <QString>
#include <memory>

// One way of telling the system. Used on the user-interface thread only.
class KeepAwakeBackend
{
public:
    virtual ~KeepAwakeBackend() = default;
    // Takes an inhibitor of what ("shutdown:sleep:idle") in mode ("block"); false when the system
    // offers none (nothing is held then).
    virtual bool Acquire(const QString &what, const QString &mode, const QString &reason) = 0;
    // Gives the inhibitor back; harmless when none is held.
    virtual void Release() = 0;
};

// The backend used by tests: talks to nothing and records what it was asked.
class DryRunKeepAwake : public KeepAwakeBackend
{
public:
    bool Acquire(const QString &what, const QString &mode, const QString &reason) override;
    void Release() override;

    bool available = true;   // false: behave like a system without the service
    bool shutdownRefused = false; // true: refuse an inhibitor that names "shutdown"
    QString heldWhat, heldMode;   // what the held inhibitor keeps off, and how
    bool held = false;       // an inhibitor is held now
    int acquireCalls = 0;
    int releaseCalls = 0;
    QList<bool> requests;    // every SetKeepAwakeRequest value, in order
};

// How much a set request keeps off: the system's own idle sleep only, or, while a job runs, also
// the user's suspend, power-off and reboot.
enum class KeepAwakeReach { Idle, Job };

// Sets or clears the process's keep-awake request. While an inhibitor of that reach (or a wider
// one) is held, setting the request again does not ask the system again; a job's request widens
// an idle one, an idle request leaves a job's inhibitor as it is; clearing a clear one does
// nothing. Returns whether the system now does what was asked (false: keep-awake is not
// available; the request is remembered all the same, and the next set request tries again).
bool SetKeepAwakeRequest(bool wanted, KeepAwakeReach reach = KeepAwakeReach::Idle);

// Whether the program currently asks to stay awake (whatever the system made of it).
bool KeepAwakeRequested();

// Whether an inhibitor is actually held.
bool KeepAwakeHeld();

// Replaces the backend (the previous one gives its inhibitor back first) and clears the request.
// nullptr puts the logind backend back.
void SetKeepAwakeBackend(std::unique_ptr<KeepAwakeBackend> backend);

// Installs a fresh dry-run backend and returns it (owned by the keep-awake service).
DryRunKeepAwake *UseDryRunKeepAwake();

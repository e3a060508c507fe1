#include "platform/KeepAwake.h"
#include "platform/KeepAwakeReason.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A slow or hung logind must not freeze the window for the default 25 seconds.
constexpr int kDBusTimeoutMs = 3000;

class LogindKeepAwake : public KeepAwakeBackend
{
public:
    ~LogindKeepAwake() override { Release(); }

    bool Acquire(const QString &what, const QString &mode, const QString &reason) override
    {
        if (fd_ >= 0)
            return true;
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << what << QStringLiteral("Pelagor") << reason << mode;
        const QDBusMessage reply = bus.call(call, QDBus::Block, kDBusTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        const auto handle = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
        if (!handle.isValid())
            return false;
        // The handle closes its own copy when it goes; keep one of ours for as long as we hold on.
        fd_ = ::fcntl(handle.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        return fd_ >= 0;
    }

    void Release() override
    {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

struct KeepAwakeState
{
    std::unique_ptr<KeepAwakeBackend> backend;
    bool requested = false;
    bool held = false;
    KeepAwakeReach heldReach = KeepAwakeReach::Idle;
};

KeepAwakeState &State()
{
    static KeepAwakeState state;
    if (!state.backend)
        state.backend = std::make_unique<LogindKeepAwake>();
    return state;
}

} // namespace

bool DryRunKeepAwake::Acquire(const QString &what, const QString &mode, const QString &)
{
    ++acquireCalls;
    held = available && !(shutdownRefused && what.split(QLatin1Char(':')).contains(QLatin1String("shutdown")));
    heldWhat = held ? what : QString();
    heldMode = held ? mode : QString();
    return held;
}

void DryRunKeepAwake::Release()
{
    ++releaseCalls;
    held = false;
    heldWhat.clear();
    heldMode.clear();
}

bool SetKeepAwakeRequest(bool wanted, KeepAwakeReach reach)
{
    KeepAwakeState &state = State();
    if (auto *dryRun = dynamic_cast<DryRunKeepAwake *>(state.backend.get()))
        dryRun->requests.append(wanted);
    state.requested = wanted;
    if (wanted) {
        // A power-off or reboot during a job is refused as sleep is; a system that does not let
        // this user hold off a shutdown still keeps the computer awake.
        const QString reason = KeepAwakeReason();
        const QString block = QStringLiteral("block");
        if (state.held && state.heldReach >= reach)
            return true;
        // Outside a job only the system's own idle sleep is held off: the user may still suspend
        // or power off a computer on which the program merely stands open. A job widens it (the
        // idle inhibitor goes first: one is held at a time); where the system refuses the wider
        // one, at least the idle one is taken.
        if (state.held)
            state.backend->Release();
        state.held = false;
        state.heldReach = reach;
        if (reach == KeepAwakeReach::Job)
            state.held = state.backend->Acquire(QStringLiteral("shutdown:sleep:idle"), block, reason)
                         || state.backend->Acquire(QStringLiteral("sleep:idle"), block, reason);
        if (!state.held) {
            state.held = state.backend->Acquire(QStringLiteral("idle"), block, reason);
            state.heldReach = KeepAwakeReach::Idle;
        }
        return state.held && state.heldReach >= reach;
    }
    if (state.held) {
        state.backend->Release();
        state.held = false;
    }
    return true;
}

bool KeepAwakeRequested()
{
    return State().requested;
}

bool KeepAwakeHeld()
{
    return State().held;
}

void SetKeepAwakeBackend(std::unique_ptr<KeepAwakeBackend> backend)
{
    KeepAwakeState &state = State();
    if (state.held)
        state.backend->Release();
    state.held = false;
    state.requested = false;
    state.backend = backend ? std::move(backend) : std::make_unique<LogindKeepAwake>();
}

DryRunKeepAwake *UseDryRunKeepAwake()
{
    auto backend = std::make_unique<DryRunKeepAwake>();
    DryRunKeepAwake *raw = backend.get();
    SetKeepAwakeBackend(std::move(backend));
    return raw;
}

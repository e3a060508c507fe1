#include "platform/StopSignal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

std::atomic<bool> received{false};
int wakeFds[2] = {-1, -1};

// Only what is async-signal-safe: a lock-free flag and a write to a pipe.
void OnStopSignal(int)
{
    const int saved = errno;
    received.store(true);
    if (wakeFds[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &byte, 1);
    }
    errno = saved;
}

void ArmHandlers()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // The second signal finds the default action again: a program that does not end soon
    // enough can still be ended at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace

void InstallStopSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static_assert(std::atomic<bool>::is_always_lock_free);
        if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0)
            wakeFds[0] = wakeFds[1] = -1;
        ArmHandlers();
    });
}

void ForgetStopSignal()
{
    char bytes[64];
    while (wakeFds[0] >= 0 && ::read(wakeFds[0], bytes, sizeof bytes) > 0) {
    }
    received.store(false);
    ArmHandlers();
}

bool StopSignalReceived()
{
    return received.load();
}

int StopSignalDescriptor()
{
    return wakeFds[0];
}

#pragma once
// SIGTERM and SIGINT end a program of ours as a confirmed stop does: the run under way ends at its
// next file, the writes a writer has begun are finished and recorded, nothing staged is left
// behind unnamed, and the program then ends on its own. A second signal ends the process at once,
// as the system's default would.
#include <atomic>

// Installs the handlers (once per process; later calls do nothing).
void InstallStopSignals();
// A stop signal has arrived. Safe from any thread.
bool StopSignalReceived();
// Becomes readable when a stop signal arrives (for an event loop's notifier); -1 before
// InstallStopSignals().
int StopSignalDescriptor();

// Test seam: forgets a signal received and arms the handlers again.
void ForgetStopSignal();

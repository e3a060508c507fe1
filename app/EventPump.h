#pragma once
#include <atomic>

// Non-zero while the database worker, the scanner, the OfflineList updater or the directories
// maker runs. Shared helpers that may run on a worker check it and do not pump events then.
extern std::atomic<int> WorkerRunning;

// Lets the window process pending events, at most once every 50 ms, and only when called on the
// user-interface thread while no worker runs. Long loops call it per item; the time gate keeps
// the cost per call to a clock read.
void PumpEvents();

// Processes pending events now (same thread and worker conditions, no time gate).
void PumpEventsNow();

#pragma once
// The answer shared by the program's repeated questions: the last answer of AskQuestion (2 yes to
// all, 1, 0, -1 no to all) that a run keeps for its later questions, and -2 while a worker's
// question waits for the window. Written by the user-interface thread and the scan worker.
#include <atomic>

extern std::atomic<int> SharedAnswer;

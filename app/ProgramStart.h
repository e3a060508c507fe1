#pragma once
// The first steps every program of the project takes, the window program and the tools in
// bench/ alike: a work folder that cannot hold the work files (a full disk, no permission) ends
// the program with a clear message and a non-zero status instead of an abort at its first text.
#include <QString>
#include <functional>
#include <memory>

class SingleInstance;

// Exit statuses of a program that could not start or go on.
constexpr int kExitDatabaseUnwritable = 5;
constexpr int kExitWorkFolderUnusable = 6;
constexpr int kExitFoldersHeld = 7;
// A tool whose run a stop signal (SIGTERM) ended, as a confirmed stop: 128 + the signal.
constexpr int kExitStopped = 143;

// The work folder holds the work files: the language table goes through it (and is loaded). False:
// message says which folder and why, in the user's language.
bool WorkFolderReady(QString &message);

// A tool without a window: the work folder checked, then the program and work folders held as the
// window program holds them (no other run may clear this one's work files). 0: go on, with
// instance holding them for the program's life; otherwise the exit status, the message written to
// the error output.
int StartToolProgram(std::unique_ptr<SingleInstance> &instance);

// Runs a tool's body: a failure that escapes it (a full work folder or program folder found
// later, the program's database that cannot be written) ends the program with its message and
// a non-zero status, never with an abort.
int RunToolProgram(const std::function<int()> &body);

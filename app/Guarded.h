#pragma once

// Runs a step that may fail without harm: its error is dropped and the caller's sequence goes on.
// Used by the start-up and shut-down, whose optional steps must never stop the program.
template <typename F>
void Guarded(F &&step)
{
    try {
        step();
    } catch (...) {
    }
}

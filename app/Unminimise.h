#pragma once
// Bringing a minimised window back the way the window manager's own restore does.
#include <QWidget>

// Only the minimised flag goes: a window minimised while maximised comes back maximised
// (showNormal() would put it back at its normal bounds instead).
inline void Unminimise(QWidget *window)
{
    if (window && window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
}

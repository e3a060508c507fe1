#pragma once
// The reason the desktop shows beside a held-off sleep or power-off, in the user's language: the
// program installs its wording from the text table; unset, the English reason stands.
#include <QString>
#include <functional>

inline std::function<QString()> KeepAwakeReasonWording;

inline QString KeepAwakeReason()
{
    const QString own = KeepAwakeReasonWording ? KeepAwakeReasonWording() : QString();
    return own.isEmpty() ? QStringLiteral("Working on the ROM collection") : own;
}

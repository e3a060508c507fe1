/*
 * Cuts balloon titles and texts to their greatest lengths and defines the tray's two test seams,
 * empty until assigned.
 */
#include "app/TrayBalloon.h"

QString BalloonTitle(const QString &title)
{
    const qsizetype dash = title.indexOf(QStringLiteral(" - "));
    return (dash >= 0 ? title.left(dash) : title).left(63);
}

QString BalloonText(const QString &text)
{
    return text.left(255);
}

std::function<bool()> TrayAvailableOverride;
std::function<void(const QString &, const QString &, int)> TrayBalloonShown;

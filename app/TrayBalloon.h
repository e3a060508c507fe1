#pragma once
// The texts of a tray balloon: the title before the first " - " (all of it when it has none),
// at most 63 characters; the text at most 255.
#include <QString>
#include <functional>

QString BalloonTitle(const QString &title);
QString BalloonText(const QString &text);

// Test seams of the tray: a stand-in for the desktop's tray, and a receiver of the balloons shown
// (title and text as the balloon holds them, icon kind 1 information, 2 warning, 3 error).
extern std::function<bool()> TrayAvailableOverride;
extern std::function<void(const QString &title, const QString &text, int icon)> TrayBalloonShown;

#pragma once
// The texts of a tray balloon: the title before the first " - " (all of it when it has none),
// at most 63 characters; the text at most 255.
#include <QString>

QString BalloonTitle(const QString &title);
QString BalloonText(const QString &text);

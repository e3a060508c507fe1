#pragma once
// The online version check of the start-up (run by the main window at its first show).
#include <QString>

// Reads a version text as a decimal number with "." as separator; false when it is not one.
bool ParseVersionNumber(const QString &text, double *value);

// True when both texts are numbers and the online one is greater ("0.05" > "0.049").
bool OnlineVersionIsNewer(const QString &current, const QString &online);

// Fetches the version file into the work file "vers.pgt" (off the user-interface thread, while
// the window keeps drawing) and returns its first line, trimmed; empty on any failure (no
// answer, a non-2xx answer, an unreadable file). The work file is deleted afterwards.
QString FetchOnlineVersionLine(const QString &homePage);

#pragma once
// Where a set is expected in one of its profile's folders: the folder, the set name and the
// container of the folder's compression code (".zip", ".rar", ".7z", or "/" for a plain folder).
// The set name comes from a DAT, so it must name one entry of the folder: names that are empty,
// "." or "..", hold a separator or would resolve outside the folder give no path.
#include <QString>

// ".zip" for codes 10-19, ".rar" for 20-29, ".7z" for 30-39, "/" for anything else.
QString SetContainerSuffix(int compression);
// Whether a set name can be one entry of a folder ("\" counts as a separator, as in the
// databases).
bool IsSafeSetName(const QString &setName);
// folder (absolute) + set name + container, or "*" when it cannot be computed safely.
QString SetPathInFolder(const QString &folder, const QString &setName, int compression);

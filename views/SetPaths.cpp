/*
 * Builds the path where a set is expected from a folder, a set name and a compression code,
 * working on text alone: nothing here asks the disk whether the path exists.
 */
#include "views/SetPaths.h"

#include <QDir>

#include "app/PathHelpers.h"

QString SetContainerSuffix(int compression)
{
    if (compression >= 10 && compression <= 19)
        return QStringLiteral(".zip");
    if (compression >= 20 && compression <= 29)
        return QStringLiteral(".rar");
    if (compression >= 30 && compression <= 39)
        return QStringLiteral(".7z");
    return QStringLiteral("/");
}

bool IsSafeSetName(const QString &setName)
{
    if (setName.isEmpty() || setName == QLatin1String(".") || setName == QLatin1String(".."))
        return false;
    return !setName.contains(QLatin1Char('/')) && !setName.contains(QLatin1Char('\\')) && !setName.contains(QChar(0));
}

QString SetPathInFolder(const QString &folder, const QString &setName, int compression)
{
    // A relative or empty folder gives "*", so placeholder text passed as a folder yields no path
    // either.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || !IsSafeSetName(setName))
        return QStringLiteral("*");
    const QString base = IncludeTrailingSlash(folder);
    const QString path = base + setName + SetContainerSuffix(compression);
    // The name is one entry of the folder: its clean form still starts with the folder's.
    const QString root = QDir::cleanPath(base);
    const QString clean = QDir::cleanPath(path);
    // The slash after the root keeps "/roms2/x" from passing as part of "/roms"; the size test
    // requires something after that slash.
    if (!clean.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/')) || clean.size() <= root.size() + 1)
        return QStringLiteral("*");
    return path;
}

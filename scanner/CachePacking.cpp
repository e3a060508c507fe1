/*
 * Writes the cache work file into a zip, succeeding only when open, add and commit all do.
 */
#include "scanner/CachePacking.h"

#include "app/PathHelpers.h"
#include "app/WorkFolders.h"
#include "platform/archive/ZipUpdate.h"

#include <QFileInfo>

bool PackCacheFile(const QString &archivePath)
{
    const QString work = CacheFolder() + QStringLiteral("cache");
    bool packed = false;
    if (QFileInfo(work).size() > 10) {
        ZipArchiveUpdate zip(archivePath);
        packed = zip.Open(true) && zip.AddFile(work, QStringLiteral("cache"), 9)
                 && zip.Commit() == ZipArchiveUpdate::Result::Written;
    }
    // The zip object is already destroyed here, so it no longer needs the file.
    DeleteFileForced(work);
    return packed;
}

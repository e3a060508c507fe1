/*
 * Chooses a file for a DAT archive, downloads it within the disk's free room, tidies empty group
 * folders and builds the updater list query as text. The functions share no state. DatTargetPath
 * creates the folder whose disk DownloadDatArchive then measures and writes to, so it comes first.
 */
#include "online/DatUpdate.h"

#include <algorithm>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStringList>

#include "app/DatSources.h"
#include "app/PathHelpers.h"
#include "library/HttpUrl.h"
#include "online/UpdateCatalogue.h"
#include "online/UpdaterSearch.h"
#include "platform/HttpFetch.h"

namespace {

// Room a DAT download must leave on its disk.
constexpr qint64 FreeSpaceReserve = qint64(64) << 20;

} // namespace

QString DatTargetPath(const QString &datFolder, int group, const QString &name, const QString &version)
{
    const QString groupName = SanitizeFileName(DatGroupNameByNumber(QString::number(group)), true);
    // A group without a usable name gets no folder of its own; its archives go straight into the
    // DAT folder.
    const QString folder = IncludeTrailingSlash(datFolder) + (groupName.isEmpty() ? QString() : groupName + u'/');
    QDir().mkpath(folder);
    const QString file =
        SanitizePath(name + QStringLiteral(" (") + version + u')', false).trimmed() + QStringLiteral(".zip");
    return MakeUniqueFileName(folder + file);
}

bool DownloadDatArchive(const QString &url, const QString &target, const std::atomic<bool> *cancel, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!IsHttpUrl(url))
        return fail(QStringLiteral("Not an http(s) address: %1").arg(url));
    const qint64 free = QStorageInfo(QFileInfo(target).absolutePath()).bytesAvailable();
    // A negative count means the free space could not be found out, and then only the updater's
    // own limit applies. With 100 MiB free the cap is at most 100 - 32 = 68 MiB, which leaves at
    // least 32 MiB on the disk.
    if (free >= 0 && free < FreeSpaceReserve)
        return fail(QStringLiteral("Not enough free disk space for %1").arg(target));
    FetchOptions options;
    options.maxBytes = free < 0 ? UpdaterLimits().datMaxBytes
                                : std::min(UpdaterLimits().datMaxBytes, free - FreeSpaceReserve / 2);
    options.stallSeconds = UpdaterLimits().stallSeconds;
    options.cancel = cancel;
    const HttpFetchResult result = FetchUrlToFile(url, target, options);
    if (!result.ok)
        return fail(result.error);
    return true;
}

void RemoveEmptyDatFolders(const QString &datFolder)
{
    const QString root = IncludeTrailingSlash(datFolder);
    QDir dir(root);
    for (int i = 0; i < DatSourceCount(); ++i) {
        const QString folder = SanitizeFileName(DatSourceName(i, 1), true);
        // An empty name would make this test the DAT folder itself.
        if (!folder.isEmpty() && QFileInfo(root + folder).isDir())
            dir.rmdir(folder); // only removes an empty folder
    }
    if (QFileInfo(root).isDir())
        QDir().rmdir(root);
}

QStringList UpdaterListQuery(int groupValue, bool status2, bool status1, bool status0, int sortColumn, int sortTag)
{
    QString filter;
    if (groupValue > 0)
        filter = QStringLiteral("WHERE Type = ") + QString::number(groupValue - 1);
    if (!(status2 && status1 && status0)) {
        QStringList parts;
        if (status2)
            parts << QStringLiteral("Status = 2 ");
        if (status1)
            parts << QStringLiteral("Status = 1 ");
        if (status0)
            parts << QStringLiteral("Status = 0");
        // The brackets added below are needed because AND binds tighter than OR: group value 3
        // with status 2 and 0 gives WHERE Type = 2 AND (Status = 2 OR Status = 0).
        const QString conditions = parts.join(QStringLiteral("OR "));
        if (filter.isEmpty())
            filter = QStringLiteral("WHERE ") + conditions;
        else
            filter += QStringLiteral(" AND (") + conditions + u')';
    }
    QString sort;
    static const char *const columns[] = {"name", "version", "description", "url"};
    // Column names come from the fixed table, so the caller's numbers never reach the query as
    // text; other values leave the sort line empty.
    if (sortColumn >= 0 && sortColumn < 4 && (sortTag == 1 || sortTag == 2))
        sort = QStringLiteral("ORDER BY ") + QLatin1String(columns[sortColumn]) +
               (sortTag == 1 ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    return {QStringLiteral("SELECT * FROM Updater ") + filter, sort};
}

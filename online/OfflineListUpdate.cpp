/*
 * Brings one profile up to date in two passes and logs the outcome. UpdateCheck compares the
 * version text on the web with the stored one, downloads and imports the DAT when they differ, and
 * stores the version only after an import took effect. ImageCheck walks the sets, skips pictures
 * whose key is in the cache, and downloads those that are missing or have the wrong CRC. Both
 * passes share the TOfflineListRun, which carries the callbacks, the stop flag and the counters.
 * RunOfflineListUpdate resets the results, runs the passes in that order and packs the new picture
 * cache at the end.
 */
#include "online/OfflineListUpdate.h"
#include "app/TextHelpers.h"
#include "platform/FileNames.h"

#include <QLocale>
#include <algorithm>
#include <cstdio>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QStorageInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <map>

#include "app/CauseTexts.h"
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/PathHelpers.h"
#include "app/WorkFolders.h"
#include "library/DatImportFrontEnd.h"
#include "library/HttpUrl.h"
#include "online/UpdaterSearch.h"
#include "platform/AtomicFile.h"
#include "platform/HttpFetch.h"
#include "platform/archive/ArchiveExtractor.h"
#include "platform/archive/ZipReader.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "scanner/CachePacking.h"
#include "scanner/FileHashing.h"

namespace {

constexpr qint64 PreviewSizeLimit = 5000000;
// Room a DAT download must leave on its disk.
constexpr qint64 FreeSpaceReserve = qint64(64) << 20;

QString Stamp(int text)
{
    return GetLangText(text) + QStringLiteral(" - ") + UserDateTimeText(QDateTime::currentDateTime());
}

QString Hex(qint64 value)
{
    return QString::number(value, 16).toUpper();
}

// Pads to four digits without cutting longer numbers: Y and 12 give Y0012, Y and 12345 give
// Y12345.
QString TableName(char letter, qint64 id)
{
    return QString(QLatin1Char(letter)) + QString::number(id).rightJustified(4, u'0');
}

// One row of Profiles. The code below uses author as the address of the version file, homeweb as
// that of the DAT and email as the base address of the pictures. found tells a missing row from
// one whose fields are empty.
struct ProfileRow
{
    bool found = false;
    QString description, version, author, homeweb, email, added;
};

ProfileRow ReadProfile(AbsDatabase &db, qint64 id)
{
    ProfileRow row;
    AbsQuery query;
    query.setDatabase(&db);
    query.setSql(QStringLiteral("SELECT Description, Version, Author, Homeweb, Email, Added FROM Profiles WHERE ID = :id"));
    query.setParam(QStringLiteral("id"), id);
    query.open();
    if (query.eof())
        return row;
    row.found = true;
    row.description = query.fields(0).asString();
    row.version = query.fields(1).asString();
    row.author = query.fields(2).asString();
    row.homeweb = query.fields(3).asString();
    row.email = query.fields(4).asString();
    row.added = query.fields(5).asString();
    return row;
}

class Runner
{
public:
    Runner(AbsDatabase &db, TOfflineListRun &run) : db(db), run(run) {}

    void UpdateCheck();
    void ImageCheck();

private:
    void Action(int text)
    {
        if (run.showAction)
            run.showAction(GetLangText(text));
    }
    FetchOptions Options(qint64 maxBytes, int timeoutSeconds, bool progress)
    {
        FetchOptions options;
        options.maxBytes = maxBytes;
        options.timeoutSeconds = timeoutSeconds;
        options.stallSeconds = UpdaterLimits().stallSeconds;
        if (progress) {
            run.downloadPosition = 0;
            run.downloadMaximum = 0;
            options.progress = [this](qint64 received, qint64 total) {
                run.downloadPosition = received;
                run.downloadMaximum = total;
            };
        }
        return options;
    }
    // Records the failure in both the run and the log but stops nothing; each caller decides
    // whether to leave.
    void Fail(const QString &detail, const QString &reason)
    {
        run.errors << reason;
        AddLogEntry(lekError, -1, reason, detail);
    }
    bool CheckImage(qint64 number, const QString &letter, const QString &expected, const QString &rangeFolder,
                    const QString &baseAddress, const QSet<QString> &cache, QFile &newCache);
    bool DownloadImage(const QString &address, const QString &target, const QString &expected, bool replacing);

    AbsDatabase &db;
    TOfflineListRun &run;
};

void Runner::UpdateCheck()
{
    // Set to zero here and read after importDat, so a count from an earlier run cannot pass for
    // this one.
    ImportedDatCount = 0;
    const ProfileRow profile = ReadProfile(db, run.profileId);
    AddLogEntry(lekHeader, -1, Stamp(260), profile.description);
    QString downloadedVersion;
    bool newVersion = false;
    // The steps sit in a lambda so that an early return still reaches the closing log entries
    // below.
    [&] {
        if (!profile.found)
            return Fail(QString(), GetLangText(txcProfileGone));
        Action(244);
        const QString versionFile = WorkFile(QStringLiteral("vers.pgt"));
        QFile::remove(versionFile);
        if (run.stop)
            return;
        if (!IsHttpUrl(profile.author))
            return Fail(profile.author, GetLangText(txcNoVersionAddress));
        const HttpFetchResult version = FetchUrlToFile(
            profile.author, versionFile,
            Options(UpdaterLimits().versionFileMaxBytes, UpdaterLimits().versionFileTimeoutSeconds, true));
        if (!version.ok)
            return Fail(profile.author, GetLangText(txcDownloadError).arg(profile.author, CauseText(version.error)));
        // The first line as it stands (only its line end goes): a version that differs from the
        // stored one in any way, blanks and letter case included, is another version.
        downloadedVersion = ReadFirstTextLine(versionFile);
        QFile::remove(versionFile);
        if (run.stop || downloadedVersion == profile.version)
            return;
        newVersion = true;

        Action(245);
        const QString target = WorkFile(QStringLiteral("offlinelist.zip"));
        QFile::remove(target);
        if (!IsHttpUrl(profile.homeweb))
            return Fail(profile.homeweb, GetLangText(txcNoDatAddress));
        const qint64 free = QStorageInfo(QFileInfo(target).absolutePath()).bytesAvailable();
        // A negative count means unknown room. Otherwise at least 64 MiB must be free, and the
        // download may use all but 32 MiB of it, up to the updater's DAT limit.
        if (free >= 0 && free < FreeSpaceReserve)
            return Fail(target, GetLangText(txcNoRoomForDat));
        const qint64 room = free < 0 ? UpdaterLimits().datMaxBytes
                                     : std::min(UpdaterLimits().datMaxBytes, free - FreeSpaceReserve / 2);
        const HttpFetchResult dat = FetchUrlToFile(profile.homeweb, target, Options(room, 0, true));
        if (!dat.ok)
            return Fail(profile.homeweb, GetLangText(txcDownloadError).arg(profile.homeweb, CauseText(dat.error)));
        if (run.stop) {
            QFile::remove(target);
            return;
        }
        // Set before the import, so that an import that takes nothing in is still reported as 268
        // and not as a stop.
        run.datDownloaded = true;
        if (run.importDat)
            run.importDat(target);
        run.importedDats = ImportedDatCount;
        QFile::remove(target);
        const ProfileRow after = ReadProfile(db, run.profileId);
        // Either sign shows that the import changed something: a new Added value or a count above
        // zero. Otherwise the old version stays stored, so the next run can see the difference and
        // download again.
        if (after.found && (after.added != profile.added || run.importedDats > 0)) {
            db.execSql(QStringLiteral("UPDATE Profiles SET Version = :v WHERE ID = :id"),
                       {{QStringLiteral("v"), downloadedVersion}, {QStringLiteral("id"), run.profileId}});
            if (run.markUpdaterRow)
                run.markUpdaterRow(downloadedVersion);
            if (!run.automatic && run.refreshProfileTree)
                run.refreshProfileTree();
        }
    }();

    // The order matters: exactly one imported DAT is the success case, and a stop is reported only
    // when no DAT had been downloaded.
    if (run.importedDats == 1)
        AddLogEntry(lekDone, 6, GetLangText(267), QString());
    else if (run.datDownloaded || (newVersion && !run.stop))
        AddLogEntry(lekWarning, 6, GetLangText(268), QString());
    else if (run.stop)
        AddLogEntry(lekWarning, 6, GetLangText(264), QString());
    else
        AddLogEntry(lekWarning, 6, GetLangText(266), QString());
    AddLogEntry(lekHeader, -1, Stamp(261), profile.description);
}

// Downloads one picture. A picture that is already there is replaced only by a download with
// the expected CRC; a missing one is kept whatever its CRC (the next run checks it again).
bool Runner::DownloadImage(const QString &address, const QString &target, const QString &expected, bool replacing)
{
    // Kept beside the target, because rename() works only within one file system.
    const QString part = target + QStringLiteral(".download");
    const HttpFetchResult fetched = FetchUrlToFile(address, part, Options(qint64(64) << 20, 0, true));
    run.downloadPosition = 0;
    if (!fetched.ok) {
        QFile::remove(part);
        Fail(target, GetLangText(txcDownloadError).arg(address, CauseText(fetched.error)));
        return false;
    }
    QString crc;
    try {
        crc = FileCrc32(part);
    } catch (...) {
    }
    const bool good = crc == expected;
    if (replacing && !good) {
        QFile::remove(part);
        Fail(target, GetLangText(txcPictureCrcKept).arg(expected, target));
        return false;
    }
    // rename() replaces the damaged picture in one step, so no moment passes without one.
    if (::rename(FileNameBytes(part).constData(), FileNameBytes(target).constData()) != 0) {
        QFile::remove(part);
        Fail(target, GetLangText(txcCannotWrite).arg(target));
        return false;
    }
    if (good)
        ++run.imagesDownloaded;
    // False also for a missing picture kept with another CRC, so the caller writes no cache key
    // and the next run hashes it again.
    return good;
}

// Returns whether a download was tried, not whether it worked; ImageCheck uses this to put its
// action text back. A picture whose key is cached is not hashed, one with the right CRC is only
// entered in the cache, and the rest go on to the download.
bool Runner::CheckImage(qint64 number, const QString &letter, const QString &expected, const QString &rangeFolder,
                        const QString &baseAddress, const QSet<QString> &cache, QFile &newCache)
{
    const QString name = QString::number(number) + letter + QStringLiteral(".png");
    run.setCurrentImageName(name);
    const QString file = rangeFolder + name;
    QString key;
    auto writeKey = [&] {
        if (key.isEmpty())
            key = ImageCacheKey(file, name);
        if (key.isEmpty())
            return;
        // Each key is written as UTF-16 with CR LF. The key 1a.png-5F000000-400 has 19 characters,
        // so (19 + 2) * 2 = 42 bytes are written.
        newCache.write(reinterpret_cast<const char *>((key + QStringLiteral("\r\n")).utf16()), (key.size() + 2) * 2);
        ++run.imagesCached;
    };

    bool download = false;
    key = ImageCacheKey(file, name);
    const bool exists = !key.isEmpty();
    if (exists) {
        // Name, time and size are unchanged, so the hash is skipped, and the key is carried over
        // because the new cache starts empty.
        if (cache.contains(key)) {
            writeKey();
            return false;
        }
        QString crc;
        try {
            crc = FileCrc32(file);
        } catch (...) {
        }
        ++run.imagesHashed;
        // Without an eight-character CRC there is nothing to compare with, so a picture already
        // there is kept and cached as it is. With one, a file that cannot be hashed counts as
        // damaged.
        if (crc != expected && expected.size() == 8)
            download = true;
        else
            writeKey();
    } else {
        download = true;
    }
    if (!download)
        return false;

    Action(247);
    // baseAddress already ends in a slash unless it is empty; number 612 with letter a adds
    // 501-1000/612a.png. An empty base gives no http address and ends in the failure below.
    const QString address = baseAddress + ImageRangeFolder(number) + u'/' + name;
    bool downloaded = false;
    if (!IsHttpUrl(address))
        Fail(file, GetLangText(txcNoPictureAddress));
    else
        downloaded = DownloadImage(address, file, expected, exists);
    if (downloaded) {
        key.clear(); // the new file has its own time and size
        writeKey();
    }

    bool previewFailed = false;
    if (run.preview) {
        const qint64 size = QFileInfo(file).size();
        if (!QFileInfo(file).isFile() || size >= PreviewSizeLimit || !run.showPreview || !run.showPreview(file))
            previewFailed = true;
    }
    AddLogEntry(previewFailed ? lekError : lekDone, 7, GetLangText(269), file);
    return true;
}

void Runner::ImageCheck()
{
    const ProfileRow profile = ReadProfile(db, run.profileId);
    QString base = profile.email;
    const QString archive = ImageCacheArchive(run.databaseStamp, run.profileId);
    const QString cacheFile = CacheFolder() + QStringLiteral("cache");
    const QSet<QString> cache = ReadImageCache(archive);

    QFile::remove(cacheFile);
    QFile newCache(cacheFile);
    if (!newCache.open(QIODevice::WriteOnly)) {
        Fail(cacheFile, GetLangText(txcCannotWrite).arg(cacheFile));
        return;
    }
    // The byte order mark tells ReadImageCache that the keys are UTF-16 with the low byte first.
    newCache.write("\xFF\xFE", 2);
    if (!base.isEmpty() && !base.endsWith(u'/'))
        base += u'/';
    AddLogEntry(lekHeader, -1, Stamp(262), profile.description);

    // Each set's first ROM row holds its image number and the two CRCs.
    struct SetImages
    {
        qint64 number;
        QString crcs;
    };
    std::vector<SetImages> sets;
    {
        const QString y = TableName('Y', run.profileId);
        const QString z = TableName('Z', run.profileId);
        // One pass over the ROM rows (in key order, so the first row of a set comes first) instead
        // of a look-up per set: the ROM table has no index on Setname.
        QHash<qint64, QPair<QString, QString>> firstRows;
        AbsQuery roms;
        roms.setDatabase(&db);
        // In these rows the MD5 column is read as the image number and the SHA1 column as the two
        // CRCs joined by a hyphen.
        roms.setSql(QStringLiteral("SELECT Setname, MD5, SHA1 FROM %1 ORDER BY ID").arg(z));
        roms.open();
        while (!roms.eof()) {
            const qint64 set = roms.fields(0).asLargeInt();
            if (!firstRows.contains(set))
                firstRows.insert(set, {roms.fields(1).asString(), roms.fields(2).asString()});
            roms.next();
        }
        AbsQuery query;
        query.setDatabase(&db);
        query.setSql(QStringLiteral("SELECT ID FROM %1 ORDER BY ID").arg(y));
        query.open();
        while (!query.eof()) {
            // A set without ROM rows gets an empty pair, which becomes image number 0 and no CRCs.
            const QPair<QString, QString> first = firstRows.value(query.fields(0).asLargeInt());
            sets.push_back({first.first.toLongLong(), first.second});
            query.next();
        }
    }
    Action(246);
    if (run.resetSetProgress)
        run.resetSetProgress(int(sets.size()));
    run.downloadPosition = 0;

    std::map<QString, bool> madeFolders;
    for (size_t i = 0; i < sets.size() && !run.stop; ++i) {
        run.setIndex = int(i);
        const SetImages &set = sets[i];
        const QString range = run.imagesFolder + ImageRangeFolder(set.number) + u'/';
        if (!madeFolders[range]) {
            QDir().mkpath(range);
            madeFolders[range] = true;
        }
        // value() below gives an empty text where a part is missing, so a lone CRC serves picture
        // a and leaves b without one.
        const QStringList crcs = set.crcs.split(u'-');
        bool downloaded = CheckImage(set.number, QStringLiteral("a"), crcs.value(0), range, base, cache, newCache);
        if (!run.stop)
            downloaded |= CheckImage(set.number, QStringLiteral("b"), crcs.value(1), range, base, cache, newCache);
        if (downloaded)
            Action(246);
    }
    // Closed here so that the last keys are written out before RunOfflineListUpdate packs the
    // file.
    newCache.close();
    AddLogEntry(lekHeader, -1, Stamp(run.stop ? 265 : 263), profile.description);
}

} // namespace

QString TOfflineListRun::currentImageName() const
{
    // Returns a copy taken under the lock that the setter also holds, so a reader on another
    // thread never sees a half-written name.
    QMutexLocker lock(&nameLock);
    return imageName;
}

void TOfflineListRun::setCurrentImageName(const QString &name)
{
    QMutexLocker lock(&nameLock);
    imageName = name;
}

QString ImageRangeFolder(qint64 n)
{
    // Ranges start at 1: 500 gives 499 / 500 = 0 and so 1-500, while 501 gives 501-1000. Zero and
    // negative numbers fall into 1-500.
    const qint64 k = n >= 1 ? (n - 1) / 500 : 0;
    return QString::number(k * 500 + 1) + u'-' + QString::number(k * 500 + 500);
}

QString ImageCacheKey(const QString &path, const QString &name)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    // Time and size are in hexadecimal, so a file of 1024 bytes ends its key with 400. A change to
    // this form makes the stored keys miss and the pictures be hashed again.
    return name + u'-' + Hex(info.lastModified().toSecsSinceEpoch()) + u'-' + Hex(info.size());
}

QString ImageCacheArchive(const QString &databaseStamp, qint64 profileId)
{
    return CacheFolder() + databaseStamp + u'-' + QString::number(quint32(profileId), 16).toUpper().rightJustified(8, u'0') +
           u'O';
}

// Each failure returns an empty set, which costs only time: existing pictures are then hashed
// instead of skipped.
QSet<QString> ReadImageCache(const QString &archive)
{
    QSet<QString> keys;
    if (!QFileInfo(archive).isFile())
        return keys;
    QTemporaryDir work(WorkFolder() + QStringLiteral("imgcache-XXXXXX"));
    if (!work.isValid())
        return keys;
    ZipReader zip;
    if (!zip.Open(archive))
        return keys;
    const ArchiveListing listing = zip.List();
    quint64 total = 0;
    for (const ArchiveMember &member : listing.members)
        total += member.size;
    // The listed sizes are judged before anything is unpacked, and more than 256 MiB or a refused
    // member name ends the read.
    if (total > (quint64(256) << 20) || !FirstUnsafeMemberName(listing).isEmpty())
        return keys;
    if (!ExtractZipEntries(zip.Handle(), work.path()).ok)
        return keys;
    zip.Close();
    QFile file(work.path() + QStringLiteral("/cache"));
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    const QByteArray bytes = file.readAll();
    QString text;
    // The mark picks the encoding. The length is counted in 16-bit units after the mark, as the
    // buffer has no 16-bit terminator.
    if (bytes.startsWith("\xFF\xFE"))
        text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    else if (bytes.startsWith("\xFE\xFF"))
        text = QStringDecoder(QStringConverter::Utf16BE).decode(bytes.mid(2));
    else
        text = QString::fromUtf8(bytes);
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts))
        keys.insert(line.trimmed());
    return keys;
}

void RunOfflineListUpdate(AbsDatabase &mainDb, TOfflineListRun &run)
{
    run.datDownloaded = false;
    run.importedDats = 0;
    run.errors.clear();
    run.imagesHashed = run.imagesDownloaded = run.imagesCached = 0;
    Runner runner(mainDb, run);
    const QString cacheArchive = ImageCacheArchive(run.databaseStamp, run.profileId);
    try {
        // Runs first so that the picture check reads the rows a fresh import left.
        if (run.checkUpdates)
            runner.UpdateCheck();
        if (run.checkImages)
            runner.ImageCheck();
    } catch (const std::exception &error) {
        run.errors << QString::fromUtf8(error.what());
        AddLogEntry(lekError, -1, QString::fromUtf8(error.what()), QString());
    }
    // Stands after the try block, so the keys gathered are packed even when the picture check
    // threw; its QFile has closed by then.
    if (run.checkImages)
        PackCacheFile(cacheArchive);
}

#pragma once
// Refreshing one OfflineList profile: the update check (the online version file; when it names
// another version, the DAT is downloaded and imported over the profile) and the image check
// (each set's two preview pictures present with the CRC-32 values the DAT gives, missing or
// damaged ones downloaded), with a per-profile cache of the pictures already found good so that
// unchanged files are not hashed again.
//
// Runs on the OfflineList updater window's worker; everything that touches a window goes
// through the callbacks, which the window runs on the user-interface thread.
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

class AbsDatabase;

// The range folder of image number n: "1-500", "501-1000", ...
QString ImageRangeFolder(qint64 n);
// The cache key of an image file: name + "-" + modification time + "-" + size, both in Unix
// seconds / bytes as upper-case hexadecimal without leading zeros. "" when the file is missing.
QString ImageCacheKey(const QString &path, const QString &name);
// The image cache archive of a profile: CacheFolder() + stamp + "-" + ID in 8 hex digits + "O".
QString ImageCacheArchive(const QString &databaseStamp, qint64 profileId);
// The keys held by a cache archive (empty when it is missing or unreadable).
QSet<QString> ReadImageCache(const QString &archive);

struct TOfflineListRun
{
    // ---- Inputs ----
    qint64 profileId = 0;
    QString imagesFolder;     // "/"-terminated
    bool checkUpdates = true;
    bool checkImages = true;
    bool preview = true;
    bool automatic = false;   // started by the updater for several rows: no list refreshes
    QString databaseStamp;    // of the open main database

    // ---- Calls into the window (made from the worker; the window synchronises them) ----
    std::function<void(const QString &text)> showAction;     // the action line's step text
    std::function<void(int setCount)> resetSetProgress;
    std::function<bool(const QString &png)> showPreview;     // false when it cannot be shown
    std::function<void(const QString &datFile)> importDat;   // imports over the profile
    std::function<void(const QString &version)> markUpdaterRow;
    std::function<void()> refreshProfileTree;

    // ---- Shared with the window ----
    std::atomic<bool> stop{false};
    std::atomic<qint64> downloadPosition{0};
    std::atomic<qint64> downloadMaximum{0};
    std::atomic<int> setIndex{0};
    QString currentImageName() const;
    void setCurrentImageName(const QString &name);

    // ---- Results (for the window and tests) ----
    bool datDownloaded = false;
    int importedDats = 0;
    QStringList errors;        // each failure with its reason
    int imagesHashed = 0;      // CRCs computed of existing files
    int imagesDownloaded = 0;  // downloads that gave a file with the expected CRC
    int imagesCached = 0;      // keys written to the new cache

private:
    mutable QMutex nameLock;
    QString imageName;
};

// The whole run (update check, then image check, then the cache packing).
void RunOfflineListUpdate(AbsDatabase &mainDb, TOfflineListRun &run);

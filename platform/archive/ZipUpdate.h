#pragma once
// Changing a zip archive as one transaction: open it, add and delete members, commit once. The
// new archive is written beside the old one and renamed into place only after libzip has
// finished it and the data is on disk; a failure at any step leaves the old archive untouched.
#include "platform/archive/StagedArchive.h"

#include <QString>
#include <QStringList>
#include <memory>

typedef struct zip zip_t;

// libzip's deflate level for a root's level 0 to 9: 0 stored (returns 0), 1 to 5 fastest (1),
// 6 to 8 normal (6), 9 and anything else maximum (9).
int ZipDeflateLevel(int level);

class ZipArchiveUpdate
{
public:
    explicit ZipArchiveUpdate(const QString &target);
    ~ZipArchiveUpdate(); // an uncommitted update changes nothing
    ZipArchiveUpdate(const ZipArchiveUpdate &) = delete;
    ZipArchiveUpdate &operator=(const ZipArchiveUpdate &) = delete;

    // fresh: the archive is built from nothing (an existing file is replaced at commit).
    // Otherwise an existing archive must be a readable zip (false, nothing touched, when not);
    // a missing one is created.
    bool Open(bool fresh = false);
    // Set before Open(): the archive is replaced only while it is still what the caller read.
    void Guard(const ArchiveReplaceGuard &guard) { staged_.Guard(guard); }

    // Adds file under memberName ("/" separators), replacing an entry of exactly that name. The
    // file is read at Commit(), so it must stay in place until then.
    bool AddFile(const QString &file, const QString &memberName, int level);
    // Removes every entry stored under exactly this name; false when there is none.
    bool DeleteMember(const QString &memberName);
    // Removes one file entry: the occurrence-th (0 first) whose name, with "\" for "/", is
    // listingName. Every other entry of that name stays. False when there is no such entry.
    // expectedCrc (CRC-32, hexadecimal): the entry must still hold those bytes (its CRC-32 in the
    // listing, and where the file system cannot show a rewrite in place by its stamp, its data
    // read back); another entry under that name is kept and ArchiveChanged() says so.
    bool DeleteEntry(const QString &listingName, int occurrence, const QString &expectedCrc = QString());
    bool ArchiveChanged() const { return changed_ || staged_.ArchiveChanged(); }

    // Entries the archive would hold after Commit(), and how many of them are files.
    int EntryCount() const;
    int FileCount() const;
    QStringList EntryNames() const;

    enum class Result {
        Written, // the new archive is in place and flushed
        Emptied, // every entry was deleted: nothing was written, the old archive is untouched and
                 // the caller removes it under its own backup rule
        Failed,  // nothing changed; Error() says why
    };
    Result Commit();
    void Cancel();

    QString Error() const { return error_; }
    const QString &Target() const { return target_; }

private:
    bool Fail(const QString &why);
    bool EntryHolds(quint64 index, const QString &expectedCrc);

    QString target_;
    StagedArchive staged_;
    zip_t *zip_ = nullptr;
    QString error_;
    bool changed_ = false;
};

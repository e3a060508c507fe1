#pragma once
// Adding one file to a set archive of the destination slot and deleting one member from an
// archive of either slot, keeping the slot listings up to date. Each call is one complete
// transaction (the archive is rewritten beside itself and renamed into place); callers that
// write several files into one archive use ZipArchiveUpdate / SevenZipArchiveUpdate directly
// and commit once.
//
// Every function returns false on failure and reports nothing itself; shelf.LastError says why.
#include "platform/archive/ArchiveListing.h"
#include "platform/archive/StagedArchive.h"
#include "scanner/ArchiveSlots.h"

#include <QHash>
#include <functional>

// Removes an archive whose every member has been used (the caller's backup rule: moved to the
// backup folder, or deleted once it is known to be safe). True when the archive is gone.
using WholeArchiveRemover = std::function<bool(const QString &archivePath)>;

// file lies in baseFolder or below; its member name is its path below baseFolder. crc and size
// are the listing texts of the file.
bool AddToZip(TArchiveSlots &shelf, const QString &baseFolder, const QString &file, const QString &archive,
              int level, const QString &crc, const QString &size);
bool AddToRar(TArchiveSlots &shelf, const QString &baseFolder, const QString &file, const QString &archive,
              int level, const QString &crc, const QString &size);
bool AddToSevenZip(TArchiveSlots &shelf, const QString &baseFolder, const QString &file, const QString &archive,
                   int level, const QString &crc, const QString &size);

// member as listed ("\" separators); occurrence picks one of several entries stored under exactly
// that name (0 the first), and only that entry goes. When it is the last file of the archive, the
// archive is not rewritten: removeWholeArchive decides (without one, nothing is deleted and the
// result is false). guard: the archive is rewritten only while it is still what was read. A zip
// whose listing does not span the whole file is neither rewritten nor removed whole.
// expectedCrc (CRC-32, hexadecimal): the entry goes only while it still holds those bytes.
bool DeleteFromZip(TArchiveSlots &shelf, TZipComponent &zip, const QString &member,
                   const WholeArchiveRemover &removeWholeArchive = {}, int occurrence = 0,
                   const ArchiveReplaceGuard *guard = nullptr, const QString &expectedCrc = QString());
// No RAR writer exists here: a RAR loses a member only when it is the archive's only file, and
// then goes whole through removeWholeArchive.
bool DeleteFromRar(TArchiveSlots &shelf, TRarComponent &rar, const QString &member,
                   const WholeArchiveRemover &removeWholeArchive = {}, int occurrence = 0);
// 7-Zip deletes by name: a name the archive holds more than once is refused (nothing deleted).
bool DeleteFromSevenZip(TArchiveSlots &shelf, TSevenZipComponent &sevenZip, const QString &member,
                        const WholeArchiveRemover &removeWholeArchive = {}, int occurrence = 0,
                        const ArchiveReplaceGuard *guard = nullptr, const QString &expectedCrc = QString());

// Several files written into one set archive of the destination slot and committed once (one
// rewrite of the archive however many files go in). compressionCode is the root's two-digit
// code: 1x zip, 3x 7z (2x rar fails: no RAR writer exists here), x the level. After a successful
// Commit() the destination listing names the new members; before it nothing counts as written.
class TDestArchiveBatch
{
public:
    TDestArchiveBatch(TArchiveSlots &shelf, const QString &archive, int compressionCode);
    ~TDestArchiveBatch();
    TDestArchiveBatch(const TDestArchiveBatch &) = delete;
    TDestArchiveBatch &operator=(const TDestArchiveBatch &) = delete;

    // What the caller read of the archive before deciding what to add (its stamp before its
    // listing was read; not Known: there was none). The write replaces the archive only while it
    // is still that file; without this, the stamp at the batch's start stands.
    void ExpectArchive(const ArchiveReplaceGuard &read);
    // Queues a file; false (shelf.LastError says why) when it cannot go into this archive. The
    // file must stay in place until Commit(). crc and size are those of its bytes as the caller
    // knows them: the new version takes the archive's place only when its entry has them.
    bool Add(const QString &baseFolder, const QString &file, const QString &crc, const QString &size);
    // The run normalises its archives afterwards (TorrentZip for zips, Torrent7z for 7z): the
    // commit writes the archive in that form at once instead of twice. A 7z that exists already
    // is still updated plainly and left to the closing step.
    void SetTorrentForm(bool torrentZip, bool torrent7z);
    // The same for a zip, with the member's name given ("/" separators, no empty, "." or ".."
    // parts): the file is read where it is, so it needs no second name below a base folder.
    bool AddAs(const QString &file, const QString &member, const QString &crc, const QString &size);
    int Pending() const { return int(added_.size()); }
    // Writes the archive; true when it is in place and flushed.
    bool Commit();
    const QString &Archive() const { return archive_; }

    // Commit() in two halves, for writing on another thread: WriteArchive() touches nothing but
    // the archive and this batch (Error() says why it failed); the slots' listings are not
    // updated, so the caller forgets any listing of the archive it holds once it is written.
    bool WriteArchive();
    const QString &Error() const { return error_; }

    // After a successful write: the file members of the archive as its directory now reads,
    // by listing name ("\" separators). A name held by more than one entry has Size -1.
    struct TCommittedMember
    {
        QString Crc;
        qint64 Size = -1;
    };
    const QHash<QString, TCommittedMember> &Committed() const { return committed_; }

private:
    bool AddMember(const QString &baseFolder, const QString &file, QString member, const QString &crc,
                   const QString &size);
    ArchiveListing ListStaged(const QString &staged) const;
    QString CheckNewVersion(const QString &staged);
    struct Added
    {
        QString base, file, member, crc, size;
    };
    TArchiveSlots &shelf_;
    QString archive_;
    int format_;
    int level_;
    QList<Added> added_;
    bool solid_ = false;
    bool multiThread_ = false;
    bool torrentZip_ = false;
    bool torrent7z_ = false;
    bool zipChecked_ = false;
    bool readBack_ = false; // the new version was read back and matched what was written
    bool readBackFailed_ = false; // it was read back and did not
    ArchiveReplaceGuard guard_;
    QString error_;
    QHash<QString, TCommittedMember> committed_;
    struct ZipPart;
    ZipPart *zip_ = nullptr;
};

// The member name of file below baseFolder ("/" separators); empty when it is not below it.
QString MemberNameBelow(const QString &baseFolder, const QString &file);

#include "scanner/RemovalGate.h"

#include "app/PathHelpers.h"
#include "platform/FileMoves.h"
#include "platform/FileNames.h"
#include "platform/archive/StagingRecord.h"
#include "platform/archive/MemberNames.h"
#include "platform/archive/MemberStreams.h"
#include "platform/archive/RarHeaderReader.h"
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/ZipReader.h"
#include "scanner/ArchiveMembers.h"
#include "scanner/ArchiveSlots.h"
#include "app/FailureCause.h"
#include "app/LangTexts.h"
#include "scanner/FileHashing.h"
#include "scanner/SevenZipUpdate.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace RemovalGate {
std::function<void(const QString &path)> BeforeRemovalHook;
}

namespace {

qint64 Ns(const struct timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void Set(QString *cause, const QString &text)
{
    if (cause)
        *cause = text;
}

// The entries of a set archive as last listed, kept while the archive keeps the stamp it had
// then: a run that deletes many sources whose ROMs went into one archive lists it once.
struct TListedArchive
{
    TFileStamp Stamp;
    QHash<QString, QList<QPair<quint32, quint64>>> Entries; // listing name -> (CRC, size) per entry
};

QMutex listedMutex;
QHash<QString, TListedArchive> listedArchives;
// The stamp of each set archive right after the program's own commit of it (under listedMutex).
QHash<QString, TFileStamp> writtenArchives;

// Lists an archive by its signature where the name is wrong about it (a 7z named ".zip"), else by
// the name's extension (lowerName).
ArchiveListing ListArchiveOf(const QString &path, const QString &lowerName)
{
    if (lowerName.endsWith(QStringLiteral(".7z")) || StartsAsSevenZip(path))
        return ListSevenZipArchive(path);
    if (lowerName.endsWith(QStringLiteral(".rar")))
        return ListRarArchive(path);
    return ListZipArchive(path);
}

// Streams the file members of an archive that listed as listing: a zip by its own reader, the
// others through libarchive.
void StreamMembersOf(const QString &archive, const ArchiveListing &listing, const TMemberVisitor &visit)
{
    QString error;
    if (!archive.toLower().endsWith(QStringLiteral(".7z")) && !archive.toLower().endsWith(QStringLiteral(".rar"))
        && !StartsAsSevenZip(archive)) {
        ZipReader zip;
        if (zip.Open(archive))
            StreamZipMembers(zip, zip.List(), visit, error);
    } else {
        StreamLibarchiveMembers(listing.volumePaths.isEmpty() ? QStringList{archive} : listing.volumePaths, visit, error);
    }
}

// Where the file system keeps no change time of its own, a rewrite in place with its date put
// back leaves the archive's stamp as it was: neither a listing kept from before nor the listing
// itself shows the copy, only the entry's bytes do. True when an entry of that name holds bytes
// of that CRC-32 (and size), read now; the archive must keep its stamp while they are read.
bool EntryBytesShown(const QString &archive, const TFileStamp &now, const QString &entry, const QString &crc,
                     qint64 size, QString &why)
{
    const ArchiveListing listing = ListArchiveOf(archive, archive.toLower());
    if (!listing.ok) {
        why = GetLangText(txCopyInArchiveUnreadable).arg(archive, listing.error);
        return false;
    }
    bool found = false;
    THasher hasher(false);
    const TMemberVisitor visit = [&](const TStreamedMember &member, TByteSource &data) {
        if (MemberNameToListingName(member.name) != entry)
            return true;
        try {
            const TFileHashes hashes = hasher.Hash(data, hkCrc);
            found = (crc.isEmpty() || hashes.Crc.compare(crc, Qt::CaseInsensitive) == 0)
                    && (size < 0 || hashes.Size == size);
        } catch (const FileError &) {
        }
        return !found;
    };
    StreamMembersOf(archive, listing, visit);
    if (!StampOfFile(archive).SameAs(now)) {
        why = GetLangText(txCopyInArchiveChanged).arg(archive);
        return false;
    }
    if (!found)
        why = GetLangText(txArchiveLacksEntry).arg(archive, entry);
    return found;
}

// The entries of an archive by their bytes, read now: the CRC-32 and size of every file entry
// whose bytes could be read whole. False (why says why) when the archive cannot be listed.
bool EntriesByTheirBytes(const QString &archive, QHash<QString, QList<QPair<quint32, quint64>>> &entries, QString &why)
{
    const ArchiveListing listing = ListArchiveOf(archive, archive.toLower());
    if (!listing.ok) {
        why = GetLangText(txCopyInArchiveUnreadable).arg(archive, listing.error);
        return false;
    }
    THasher hasher(false);
    const TMemberVisitor visit = [&](const TStreamedMember &member, TByteSource &data) {
        try {
            const TFileHashes hashes = hasher.Hash(data, hkCrc);
            bool ok = false;
            const quint32 crc = hashes.Crc.toUInt(&ok, 16);
            if (ok)
                entries[MemberNameToListingName(member.name)].append({crc, quint64(hashes.Size)});
        } catch (const FileError &) {
            // Unreadable bytes show no copy.
        }
        return true;
    };
    StreamMembersOf(archive, listing, visit);
    return true;
}

bool ListedEntry(const QString &archive, const TFileStamp &now, const QString &entry, const QString &crc,
                 qint64 size, QString &why)
{
    if (ChangeTimeUnkeptAt(archive))
        return EntryBytesShown(archive, now, entry, crc, size, why);
    TListedArchive listed;
    bool written = false;
    {
        QMutexLocker lock(&listedMutex);
        const auto found = listedArchives.constFind(archive);
        if (found != listedArchives.constEnd() && found->Stamp.SameAs(now))
            listed = *found;
        written = writtenArchives.value(archive).SameAs(now);
    }
    if (!listed.Stamp.Known) {
        listed.Stamp = now;
        if (!written) {
            // Written into since the program's own commit (its data changed under a listing that
            // still reads right), or never written by it: the bytes themselves are the copy.
            if (!EntriesByTheirBytes(archive, listed.Entries, why))
                return false;
        } else {
            const ArchiveListing listing = ListArchiveOf(archive, archive.toLower());
            if (!listing.ok) {
                why = GetLangText(txCopyInArchiveUnreadable).arg(archive, listing.error);
                return false;
            }
            for (const ArchiveMember &member : listing.members)
                if (!member.isFolder)
                    listed.Entries[MemberNameToListingName(member.name)].append({member.crc, member.size});
        }
        // Listed before and after: an archive written meanwhile is not taken as shown.
        if (!StampOfFile(archive).SameAs(now)) {
            why = GetLangText(txCopyInArchiveChanged).arg(archive);
            return false;
        }
        QMutexLocker lock(&listedMutex);
        if (listedArchives.size() > 256)
            listedArchives.clear();
        listedArchives.insert(archive, listed);
    }
    bool ok = false;
    const quint32 wanted = crc.isEmpty() ? 0 : crc.toUInt(&ok, 16);
    for (const auto &[entryCrc, entrySize] : listed.Entries.value(entry)) {
        if ((crc.isEmpty() || (ok && entryCrc == wanted)) && (size < 0 || qint64(entrySize) == size))
            return true;
    }
    why = GetLangText(txArchiveLacksEntry).arg(archive, entry);
    return false;
}

// Why the copy does not stand for the bytes that are to go, or "".
QString CopyRefusal(const TFileStamp &source, const TKeptCopy &copy)
{
    const TFileStamp now = StampOfFile(copy.Path);
    if (!now.Known)
        return GetLangText(txCopyNotThere).arg(copy.Path);
    if (source.Known && now.Device == source.Device && now.Inode == source.Inode)
        return GetLangText(txCopyIsSameFile).arg(copy.Path);
    if (copy.Entry.isEmpty()) {
        if (copy.Size >= 0 && now.Size != copy.Size)
            return GetLangText(txCopyOtherSize).arg(copy.Path);
        if (!copy.Crc.isEmpty()) {
            QString crc;
            try {
                crc = FileCrc32(copy.Path);
            } catch (const std::exception &) {
                return GetLangText(txCopyUnreadable).arg(copy.Path);
            }
            if (crc.compare(copy.Crc, Qt::CaseInsensitive) != 0 || !StampOfFile(copy.Path).SameAs(now))
                return GetLangText(txCopyLacksBytes).arg(copy.Path);
        }
        return QString();
    }
    QString why;
    return ListedEntry(copy.Path, now, copy.Entry, copy.Crc, copy.Size, why) ? QString() : why;
}

// Why the file at path is no longer what was read, or "".
QString ChangeRefusal(const QString &path, const TFileStamp &read, TFileStamp *nowOut = nullptr)
{
    const TFileStamp now = StampOfFile(path);
    if (nowOut)
        *nowOut = now;
    if (!now.Known)
        return GetLangText(txGoneSinceReadKept);
    if (!read.Known)
        return GetLangText(txNeverReadKept);
    if (now.Device != read.Device || now.Inode != read.Inode)
        return GetLangText(txNameTakenSinceReadKept);
    if (!now.SameAs(read))
        return GetLangText(txChangedSinceReadKept);
    return QString();
}

// Whether the archive's listing spans the whole file: no bytes in front, behind or unlisted in
// between (a zip's local entry its directory leaves out, a 7z's bytes outside its streams), and
// for a zip nothing in comments or extra fields that the copies of its members would not keep.
bool ListingSpansWholeFile(const QString &file, const QString &lowerName, const ArchiveListing &listing)
{
    if (lowerName.endsWith(QStringLiteral(".7z")) || StartsAsSevenZip(file))
        return listing.bytesOutsideStreams <= 0 && SevenZipEndsWithItsHeader(file);
    if (lowerName.endsWith(QStringLiteral(".rar")))
        return RarListingSpansFile(file);
    return ZipListingSpansFile(file) && !RemovalGate::ZipHoldsOwnBytes(file);
}

// Whether the bytes of the file set aside at aside are still the ones that were read: a loose
// file (or an archive taken as one ROM) by the CRC-32 of the whole file, an archive going whole
// as its entries (or with its last entry) by its listing, every file entry of which a copy must
// show. A rewrite in place with the date put back between the last look and the rename aside
// leaves no other trace: the rename itself moves the change time. Only the set-aside file is
// read, once per removal.
bool BytesStillAsRead(const QByteArray &aside, const TRemoval &removal, const struct stat &asideStat, bool written)
{
    const QString asideName = FileNameFromBytes(aside);
    if (!removal.IsEntry && !removal.Read.Crc.isEmpty()) {
        // By the hash that proved the bytes where the stamp cannot vouch for them: its identity
        // moved since they were read, it was written into since the last look, or its file system
        // cannot show either.
        const bool strong = (!removal.Read.Sha1.isEmpty() || !removal.Read.Md5.isEmpty())
                            && (removal.Read.StampMoved || written || ChangeTimeUnkeptAt(asideName));
        const bool bySha1 = strong && !removal.Read.Sha1.isEmpty();
        TFileHashes h;
        try {
            if (strong) {
                static thread_local THasher hasher(false);
                h = hasher.HashFile(asideName, hkCrc | (bySha1 ? hkSha1 : hkMd5));
            } else {
                h.Crc = FileCrc32(asideName);
            }
        } catch (const std::exception &) {
            return false;
        }
        if (h.Crc.compare(removal.Read.Crc, Qt::CaseInsensitive) != 0)
            return false;
        if (strong && (bySha1 ? h.Sha1.compare(removal.Read.Sha1, Qt::CaseInsensitive)
                              : h.Md5.compare(removal.Read.Md5, Qt::CaseInsensitive))
                          != 0)
            return false;
    } else {
        const QString lower = removal.Path.toLower();
        if (!lower.endsWith(QStringLiteral(".zip")) && !lower.endsWith(QStringLiteral(".7z"))
            && !lower.endsWith(QStringLiteral(".rar")))
            return true; // no CRC-32 of it was given, nor is it an archive: the stamp has to do
        ArchiveListing listing = ListArchiveOf(asideName, lower);
        if (!listing.ok)
            return false;
        // A new version written into the same inode at this instant, with its size and date put
        // back and its listed members as they were, may hold more than it lists: the rule that an
        // archive goes whole only when its listing spans it holds at this look too.
        if (!ListingSpansWholeFile(asideName, lower, listing))
            return false;
        for (const ArchiveMember &member : listing.members) {
            if (member.isFolder)
                continue;
            bool shown = false;
            for (const TKeptCopy &copy : removal.Copies) {
                bool ok = false;
                const quint32 crc = copy.Crc.toUInt(&ok, 16);
                shown = shown || ((copy.Crc.isEmpty() || (ok && crc == member.crc))
                                  && (copy.Size < 0 || copy.Size == qint64(member.size)));
            }
            if (!shown)
                return false;
        }
    }
    // Nothing wrote into it while it was read.
    struct stat after {};
    return ::lstat(aside.constData(), &after) == 0 && after.st_ino == asideStat.st_ino
           && after.st_size == asideStat.st_size && Ns(after.st_mtim) == Ns(asideStat.st_mtim)
           && Ns(after.st_ctim) == Ns(asideStat.st_ctim);
}

// Whether anything wrote into a file (its data, its times, its mode) from the start of a watch:
// the stamp cannot show a write between the last look at a file and its rename aside, since the
// rename moves the change time itself. A watch that cannot be set up says it may have been.
class TWriteWatch
{
public:
    explicit TWriteWatch(const QString &path)
    {
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0 && ::inotify_add_watch(fd, FileNameBytes(path).constData(), IN_MODIFY | IN_ATTRIB | IN_DONT_FOLLOW) < 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~TWriteWatch()
    {
        if (fd >= 0)
            ::close(fd);
    }
    TWriteWatch(const TWriteWatch &) = delete;
    TWriteWatch &operator=(const TWriteWatch &) = delete;
    bool MayHaveBeenWritten()
    {
        if (fd < 0)
            return true;
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t n = ::read(fd, events, sizeof events);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0)
                seen = true;
            if (n <= 0 || seen)
                break;
        }
        return seen;
    }

private:
    int fd = -1;
    bool seen = false;
};

// Unlinks the file at path only while it is the one read. A plain unlink takes whatever stands
// at the name at that instant, which may be a file put there (rename over, rsync) since the last
// look. The file is first renamed aside, which moves exactly one inode, and that inode goes only
// when it is the one read and still holds the bytes read (checkBytes); another goes back under
// its name. The rename moves the change time, so the check after it compares device, inode, size
// and modification time, then the bytes. The aside name is in the staging record with the file's
// own name: a run killed in between leaves a file the next run puts back.
bool UnlinkIfStill(const QString &path, const TFileStamp &read, const TRemoval *checkBytes, QString *cause,
                   TWriteWatch *watch = nullptr)
{
    const QByteArray name = FileNameBytes(path);
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray stem = (slash >= 0 ? name.left(slash + 1) : QByteArray()) + ".pelagor-gone-";
    QByteArray aside;
    // The file is set aside before it goes, so that what is unlinked is what the last look saw
    // (where the file system has no rename that refuses a taken name, a fresh name is used).
    if (!SetAsideRecorded(name, stem, aside)) {
        Set(cause, FailureCauseOf(errno));
        return false;
    }
    struct stat st {};
    const bool same = ::lstat(aside.constData(), &st) == 0 && S_ISREG(st.st_mode) && quint64(st.st_dev) == read.Device
                      && quint64(st.st_ino) == read.Inode && qint64(st.st_size) == read.Size
                      && Ns(st.st_mtim) == read.ModifiedNs;
    const bool bytesSame =
        same && (!checkBytes || BytesStillAsRead(aside, *checkBytes, st, !watch || watch->MayHaveBeenWritten()));
    if (!bytesSame) {
        const QString asideName = FileNameFromBytes(aside);
        if (!::RenameNoReplace(asideName, path, static_cast<QString *>(nullptr))) {
            // Its record stays: the next run puts it back once the name is free.
            Set(cause, QStringLiteral("another file took its name at the last instant; both are kept, that one as %1")
                           .arg(asideName));
            return false;
        }
        ForgetStagedFile(aside);
        Set(cause, same ? GetLangText(txChangedSinceReadKept)
                        : QStringLiteral("another file took its name at the last instant; it is kept"));
        return false;
    }
    if (::unlink(aside.constData()) != 0) {
        const int err = errno;
        if (::RenameNoReplace(FileNameFromBytes(aside), path, static_cast<QString *>(nullptr)))
            ForgetStagedFile(aside);
        Set(cause, FailureCauseOf(err));
        return false;
    }
    ForgetStagedFile(aside);
    return true;
}

} // namespace

bool TFileStamp::SameAs(const TFileStamp &o) const
{
    return Known && o.Known && Device == o.Device && Inode == o.Inode && Size == o.Size
           && ModifiedNs == o.ModifiedNs && ChangedNs == o.ChangedNs;
}

void RemovalGate::NoteWrittenArchive(const QString &archive, const TFileStamp &stamp)
{
    QMutexLocker lock(&listedMutex);
    if (writtenArchives.size() > 4096)
        writtenArchives.clear(); // a forgotten archive is only read once more, by its bytes
    writtenArchives.insert(archive, stamp);
}

TFileStamp StampOfFile(const QString &path)
{
    struct stat st {};
    if (path.isEmpty() || ::lstat(FileNameBytes(path).constData(), &st) != 0)
        return TFileStamp();
    return StampOfStat(st);
}

TFileStamp StampOfStat(const struct stat &st)
{
    TFileStamp s;
    if (!S_ISREG(st.st_mode))
        return s;
    s.Known = true;
    s.Device = quint64(st.st_dev);
    s.Inode = quint64(st.st_ino);
    s.Size = qint64(st.st_size);
    s.ModifiedNs = Ns(st.st_mtim);
    s.ChangedNs = Ns(st.st_ctim);
    return s;
}

namespace RemovalGate {

QString Refusal(const TRemoval &removal)
{
    TFileStamp now;
    if (QString change = ChangeRefusal(removal.Path, removal.Read.Stamp, &now); !change.isEmpty())
        return change;
    // Bytes known only from a record of an earlier run: that record must carry the file's exact
    // identity (ctime included); a record by name, size and date never does.
    if (!removal.Read.BytesReadThisRun && !removal.Read.Recorded.SameAs(now))
        return GetLangText(txBytesNotReadKept);
    if (removal.Copies.empty())
        return GetLangText(txNoCopyShownKept);
    for (const TKeptCopy &copy : removal.Copies) {
        if (QString why = CopyRefusal(now, copy); !why.isEmpty())
            return GetLangText(txReasonKept).arg(why);
        // Where the folder folds case, another spelling of the file's own name is the file
        // itself, even with an inode of its own.
        if (IsSameFileFolded(removal.Path, copy.Path))
            return GetLangText(txReasonKept).arg(GetLangText(txCopyIsSameFile).arg(copy.Path));
    }
    return QString();
}

namespace {

// Every check of Refusal(), then the last look at the file itself, as close to the removal as it
// gets. False (cause says why) when the removal may not happen.
bool Cleared(const TRemoval &removal, QString *cause)
{
    if (QString refusal = Refusal(removal); !refusal.isEmpty()) {
        Set(cause, refusal);
        return false;
    }
    if (QString change = ChangeRefusal(removal.Path, removal.Read.Stamp); !change.isEmpty()) {
        Set(cause, change);
        return false;
    }
    if (BeforeRemovalHook)
        BeforeRemovalHook(removal.Path);
    return true;
}

} // namespace

bool DeleteFile(const TRemoval &removal, QString *cause)
{
    // Set up before the last look: a write after it is seen.
    TWriteWatch watch(removal.Path);
    if (!Cleared(removal, cause))
        return false;
    return UnlinkIfStill(removal.Path, removal.Read.Stamp, &removal, cause, &watch);
}

bool DeleteEntry(const TRemoval &removal, TArchiveSlots &shelf, int kind, QString *cause)
{
    if (!Cleared(removal, cause))
        return false;
    // Rewriting the archive without the entry takes a while, long enough for another program to
    // write into the set archive holding the copy: the copies are shown once more at the end.
    const auto copiesStillShown = [&removal]() {
        for (const TKeptCopy &copy : removal.Copies)
            if (QString why = CopyRefusal(removal.Read.Stamp, copy); !why.isEmpty())
                return GetLangText(txReasonKept).arg(why);
        return QString();
    };
    // The last entry takes the archive with it: still only the archive that was read.
    const WholeArchiveRemover removeWhole = [&removal, &copiesStillShown](const QString &archive) {
        if (!StampOfFile(archive).SameAs(removal.Read.Stamp) || !copiesStillShown().isEmpty())
            return false;
        if (BeforeRemovalHook)
            BeforeRemovalHook(archive);
        return UnlinkIfStill(archive, removal.Read.Stamp, &removal, nullptr);
    };
    // The rewrite without the entry replaces the archive only while it is the one read.
    ArchiveReplaceGuard guard = ReplacementGuard(removal.Read.Stamp);
    guard.LastLook = [look = guard.LastLook, &copiesStillShown](const QString &target) {
        if (QString why = look(target); !why.isEmpty())
            return why;
        return copiesStillShown();
    };
    bool done = false;
    shelf.LastError.clear();
    if (kind == 1)
        done = DeleteFromZip(shelf, shelf.Zip1, removal.EntryName, removeWhole, removal.Occurrence, &guard, removal.Read.Crc);
    else if (kind == 2)
        done = DeleteFromRar(shelf, shelf.RAR1, removal.EntryName, removeWhole, removal.Occurrence);
    else if (kind == 3)
        done = DeleteFromSevenZip(shelf, shelf.SevenZip1, removal.EntryName, removeWhole, removal.Occurrence, &guard,
                                  removal.Read.Crc);
    if (!done)
        Set(cause, shelf.LastError);
    return done;
}

ArchiveReplaceGuard ReplacementGuard(const TFileStamp &read)
{
    ArchiveReplaceGuard guard;
    guard.Known = read.Known;
    guard.Device = read.Device;
    guard.Inode = read.Inode;
    guard.Size = read.Size;
    guard.ModifiedNs = read.ModifiedNs;
    guard.ChangedNs = read.ChangedNs;
    guard.LastLook = [read](const QString &target) {
        if (!read.Known)
            return PathTaken(target) ? QStringLiteral("%1: another file has taken the name since it was read; it is kept")
                                           .arg(target)
                                     : QString();
        const QString change = ChangeRefusal(target, read);
        return change.isEmpty() ? QString() : target + QStringLiteral(": ") + change;
    };
    return guard;
}

void NoteBytesBeforeReading(ArchiveReplaceGuard &guard, const QString &archive)
{
    if (!guard.Known || guard.BytesKnown)
        return;
    quint32 crc = 0;
    // Bytes that changed while they were summed give a stamp that differs afterwards, or a
    // CRC-32 the archive no longer has at the commit: either way it is kept.
    if (CrcOfWholeFile(archive, crc)) {
        guard.BytesKnown = true;
        guard.BytesCrc = crc;
    }
}

ArchiveReplaceGuard ReplacementGuardBeforeReading(const QString &archive)
{
    ArchiveReplaceGuard guard = ReplacementGuard(StampOfFile(archive));
    NoteBytesBeforeReading(guard, archive);
    return guard;
}

QString MoveToBackup(const QString &path, const QString &backupFolder, const TFileStamp &read, QString *cause)
{
    if (read.Known) {
        if (QString change = ChangeRefusal(path, read); !change.isEmpty()) {
            Set(cause, change);
            return QString();
        }
    }
    QString error;
    const QString moved = MoveFileToBackup(path, backupFolder, &error);
    if (moved.isEmpty()) {
        Set(cause, error);
        return QString();
    }
    // The primitive links the file (or its flushed, size-checked copy) into place before the old
    // name goes: once it says done, the file is at its new name.
    return moved;
}

bool RenameNoReplace(const QString &from, const QString &to, const TFileStamp &read, QString *cause)
{
    if (read.Known) {
        if (QString change = ChangeRefusal(from, read); !change.isEmpty()) {
            Set(cause, change);
            return false;
        }
    }
    return ::RenameNoReplace(from, to, cause);
}

bool MoveNoReplace(const QString &from, const QString &to, const TFileStamp &read, QString *cause)
{
    if (read.Known) {
        if (QString change = ChangeRefusal(from, read); !change.isEmpty()) {
            Set(cause, change);
            return false;
        }
    }
    return MoveFileNoReplace(from, to, cause);
}

bool ZipHoldsOwnBytes(const QString &path, QString *what)
{
    const auto holds = [what](const QString &text) {
        if (what)
            *what = text;
        return true;
    };
    int error = 0;
    zip_t *za = zip_open(FileNameBytes(path).constData(), ZIP_RDONLY, &error);
    if (!za)
        return holds(QStringLiteral("%1: not readable as a zip").arg(path));
    struct TDiscard
    {
        zip_t *za;
        ~TDiscard() { zip_discard(za); }
    } discardLater{za};
    int commentLength = 0;
    const char *comment = zip_get_archive_comment(za, &commentLength, ZIP_FL_ENC_RAW);
    if (comment && commentLength > 0) {
        // The comment a TorrentZip pass writes is made again by the next pass.
        const QByteArray text(comment, commentLength);
        bool hex = text.size() == 22 && text.startsWith("TORRENTZIPPED-");
        for (qsizetype at = 14; hex && at < text.size(); ++at)
            hex = std::isxdigit(static_cast<unsigned char>(text[at])) != 0;
        if (!hex)
            return holds(QStringLiteral("%1: archive comment").arg(path));
    }
    const zip_int64_t entries = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const zip_uint64_t index = zip_uint64_t(i);
        const char *name = zip_get_name(za, index, ZIP_FL_ENC_RAW);
        const QString entry = name ? FileNameFromBytes(QByteArray(name)) : QString::number(i);
        zip_uint32_t length = 0;
        if (zip_file_get_comment(za, index, &length, ZIP_FL_ENC_RAW) && length > 0)
            return holds(QStringLiteral("%1 > %2: entry comment").arg(path, entry));
        for (const zip_flags_t where : {zip_flags_t(ZIP_FL_CENTRAL), zip_flags_t(ZIP_FL_LOCAL)}) {
            const zip_int16_t fields = zip_file_extra_fields_count(za, index, where);
            if (fields < 0)
                return holds(QStringLiteral("%1 > %2: extra fields not readable").arg(path, entry));
            for (zip_int16_t f = 0; f < fields; ++f) {
                zip_uint16_t id = 0, size = 0;
                if (!zip_file_extra_field_get(za, index, zip_uint16_t(f), &id, &size, where))
                    return holds(QStringLiteral("%1 > %2: extra fields not readable").arg(path, entry));
                // Zip64 sizes, NTFS and extended time stamps, Unix owner ids (and PKWARE's Unix
                // field without link data), Unicode names and comments: what a writer makes again.
                const bool known = id == 0x0001 || id == 0x000a || id == 0x5455 || id == 0x7875 || id == 0x7855
                                   || id == 0x5855 || id == 0x7075 || id == 0x6375 || (id == 0x000d && size <= 12);
                if (!known)
                    return holds(QStringLiteral("%1 > %2: extra field 0x%3")
                                     .arg(path, entry, QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper()));
            }
        }
    }
    return false;
}

} // namespace RemovalGate

// What of a rebuilt file was used, and the offers to delete it. Runs after the call's commits:
// a source goes only once every ROM taken from it is safely in its target.
#include "app/CauseTexts.h"
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/PathHelpers.h"
#include "app/CommandRunner.h"
#include "platform/archive/RarHeaderReader.h"
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/ZipReader.h"
#include "app/FailureCause.h"
#include "scanner/FileHashing.h"
#include "scanner/RebuildCall.h"
#include "scanner/SevenZipUpdate.h"
#include "platform/FileMoves.h"
#include "platform/FileNames.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace {

const QString kLineBreak = QStringLiteral("\n\r");

} // namespace

// Of a file moved out of a root for its fix, an item that is a ROM of that file's own set is
// placed only once every row of that set it was recognised as is present: another set holding
// the same bytes does not make up for it.
bool TRebuildCall::OwnRowsPlaced(const TRebuildItem &item) const
{
    if (req.OwnSetId == 0)
        return true;
    for (qint64 id : item.Recognised) {
        const TScanRomRow *row = run.Row(id);
        if (row && run.ArchiveSetOf(*row) == req.OwnSetId && !row->Have)
            return false;
    }
    return true;
}

// The archive back in the source slot (later files may have used it meanwhile).
bool TRebuildCall::ReopenSource()
{
    if (kind == 1)
        return shelf.OpenZipArchive(file, shelf.Zip1);
    if (kind == 2)
        return shelf.OpenRarArchive(file, shelf.RAR1);
    if (kind == 3)
        return shelf.OpenSevenZipArchive(file, shelf.SevenZip1);
    return true;
}

// A member whose ROM was only found elsewhere was never read: it is taken out now, and it counts
// only when its bytes come out whole with the size and CRC-32 it was listed with.
bool TRebuildCall::ReadMemberBytes(TRebuildItem &item)
{
    if (!ReopenSource()) {
        entryUnread = true;
        return false;
    }
    QString copy;
    if (!ExtractMemberTo(item.Name, NewStagingFolder(), copy, item.Occurrence)) {
        run.Log(lekError, 4, GetLangText(181), SourceDisplay(item) + kLineBreak + QLatin1Char(' ') + CauseText(shelf.LastError));
        return false;
    }
    QString crc, readError;
    const qint64 size = FileSize64(copy);
    try {
        crc = FileCrc32(copy);
        item.BytesRead = size == item.Size && (!CrcUsable(item.Crc) || crc.compare(item.Crc, Qt::CaseInsensitive) == 0);
    } catch (const std::exception &e) {
        item.BytesRead = false;
        readError = QString::fromLocal8Bit(e.what());
    }
    DeleteFileForced(copy); // the staged copy, named after the member (maybe not UTF-8)
    if (!item.BytesRead) {
        entryUnread = true;
        if (!readError.isEmpty())
            run.Log(lekError, 4, GetLangText(181), SourceDisplay(item) + kLineBreak + QLatin1Char(' ') + readError);
        else
            // Read well, but not the bytes its listing (maybe from the cache) named: the archive
            // changed since; it is kept, which is no read failure.
            run.Log(lekWarning, 4, GetLangText(318),
                    SourceDisplay(item) + kLineBreak + QLatin1Char(' ') + GetLangText(txMemberChangedKept)
                        + QStringLiteral(" (CRC-32 %1, %2 bytes; listed as %3, %4 bytes)")
                              .arg(crc)
                              .arg(size)
                              .arg(item.Crc)
                              .arg(item.Size));
    }
    return item.BytesRead;
}

// An item is used when a row this call wrote or found right from it is present now, and its
// bytes were read.
void TRebuildCall::MarkUsed(TRebuildItem &item)
{
    if (!OwnRowsPlaced(item))
        return;
    bool used = false;
    for (qint64 id : item.RowsDone) {
        const TScanRomRow *row = run.Row(id);
        used = used || (row && row->Have);
    }
    if (!used)
        return;
    // (Only where the source may be offered for deletion.)
    if (item.Member && !item.BytesRead && !req.Nested && !dupMode && !aborted && !ReadMemberBytes(item))
        return;
    if (!item.Member && item.FromCache && !req.Nested && !dupMode && !aborted && !ReadCachedBytes(item))
        return;
    if (!aborted && RemovalMayFollow() && !RedundancyProven(item))
        return;
    if (item.Member)
        usedSources.push_back({item.Name, item.Occurrence});
    else if (item.Index == -1)
        wholeArchiveUsed = true;
    else
        usedSources.push_back({file, 0});
}

QString TRebuildCall::DeleteQuestion(const QString &display) const
{
    return GetLangText(318) + kLineBreak + display + kLineBreak + GetLangText(319);
}

// The file entries the archive really holds: its listing merges names that differ only in case.
int TRebuildCall::RealFileCount() const
{
    // An archive with an entry that could not be read is never known used whole.
    if (entryUnread)
        return -1;
    ArchiveListing listing;
    if (kind == 1)
        listing = ListZipArchive(file);
    else if (kind == 3)
        listing = ListSevenZipArchive(file);
    else if (kind == 2)
        listing = ListRarArchive(file);
    else
        return -1;
    if (!listing.ok)
        return -1;
    int files = 0;
    for (const ArchiveMember &member : listing.members)
        files += member.isFolder ? 0 : 1;
    return files;
}

// Where the bytes of a used item are now: the place of each row placed from it that is present.
// An item with no such row gets a copy that cannot be shown, so that it never goes.
void TRebuildCall::AddCopiesOf(const std::vector<qint64> &rows, const TRebuildItem *item, TRemoval &removal) const
{
    size_t added = 0;
    for (qint64 id : rows) {
        const TScanRomRow *row = run.Row(id);
        if (!row || !row->Have)
            continue;
        bool archive = false;
        TKeptCopy copy;
        copy.Path = run.PlaceOfRow(*row, &archive);
        if (copy.Path.isEmpty())
            continue;
        if (archive)
            copy.Entry = row->Romname;
        // The same bytes (not an inverted or headerless match): the copy must hold them.
        if (item && CrcUsable(row->Crc) && row->Crc.compare(item->Crc, Qt::CaseInsensitive) == 0) {
            copy.Crc = row->Crc;
            copy.Size = item->Size;
        }
        removal.Copies.push_back(copy);
        ++added;
    }
    if (added == 0)
        removal.Copies.push_back({});
}

TRemoval TRebuildCall::RemovalOf(const std::vector<TUsedEntry> &entries, bool wholeFile) const
{
    TRemoval removal;
    removal.Path = file;
    removal.Read.Stamp = sourceRead;
    removal.Read.BytesReadThisRun = true;
    if (!wholeFile && entries.size() == 1 && !entries[0].Name.isEmpty()) {
        removal.IsEntry = true;
        removal.EntryName = entries[0].Name;
        removal.Occurrence = entries[0].Occurrence;
    }
    if (itemOfEntry.isEmpty())
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].Member)
                itemOfEntry.insert({items[i].Name, items[i].Occurrence}, int(i));
    for (const TUsedEntry &entry : entries) {
        if (!entry.Rows.empty()) {
            // Read whole by the header-rule phase, and placed by its nested call.
            AddCopiesOf(entry.Rows, nullptr, removal);
            continue;
        }
        if (entry.Name.isEmpty()) {
            // The file itself: a loose file, or an archive matched whole.
            bool any = false;
            for (const TRebuildItem &item : items) {
                if (item.Member || item.RowsDone.empty())
                    continue;
                any = true;
                removal.Read.BytesReadThisRun = removal.Read.BytesReadThisRun && item.BytesRead && !item.FromCache;
                removal.Read.Crc = item.Crc;
                WholeFileProof(item, removal.Read.Sha1, removal.Read.Md5);
                removal.Read.StampMoved = sourceMoved;
                AddCopiesOf(item.RowsDone, &item, removal);
            }
            if (!any)
                removal.Read.BytesReadThisRun = false;
            continue;
        }
        const auto found = itemOfEntry.constFind({entry.Name, entry.Occurrence});
        if (found == itemOfEntry.constEnd()) {
            removal.Read.BytesReadThisRun = false;
            continue;
        }
        const TRebuildItem &item = items[size_t(*found)];
        removal.Read.BytesReadThisRun = removal.Read.BytesReadThisRun && item.BytesRead && !item.FromCache;
        removal.Read.Crc = item.Crc;
        AddCopiesOf(item.RowsDone, &item, removal);
    }
    // An archive going whole as its entries has no CRC-32 of its own: the copies of its entries
    // stand for its bytes.
    if (!removal.IsEntry)
        for (const TUsedEntry &entry : entries)
            if (!entry.Name.isEmpty() || !entry.Rows.empty())
                removal.Read.Crc.clear();
    return removal;
}

// An archive whose every listed file was used goes whole only when nothing else is in it. Our own
// 7z reader takes headers 7-Zip refuses: 7-Zip must read it all and list no other file.
bool TRebuildCall::WholeArchiveHoldsOnly(const std::vector<TUsedEntry> &entries, QString &cause) const
{
    // A zip's bytes that no listing shows (data behind it, an entry its directory leaves out)
    // were never read: such a zip never goes whole.
    if (kind == 1)
        return ZipListingSpansFile(file, &cause);
    // The same for a RAR: blocks behind its end block or in front of it were never read.
    if (kind == 2)
        return RarListingSpansFile(file, &cause);
    if (kind != 3)
        return true;
    QSet<QString> names;
    for (const TUsedEntry &e : entries)
        names.insert(QString(e.Name).replace(QLatin1Char('\\'), QLatin1Char('/'))); // as stored
    return SevenZipHoldsOnly(file, names, cause);
}

bool TRebuildCall::RemoveThroughGate(const TRemoval &removal, const QString &member, int occurrence, QString &cause)
{
    if (member.isEmpty() || !removal.IsEntry) {
        shelf.CloseSourceZip();
        return RemovalGate::DeleteFile(removal, &cause);
    }
    Q_UNUSED(occurrence);
    return RemovalGate::DeleteEntry(removal, shelf, kind, &cause);
}

// Hashes from the rebuild cache stand for the bytes only as long as the file is what the cache
// saw, which its name, size and date in seconds do not prove: they are read before it may go.
bool TRebuildCall::BytesAsCached(const TRebuildItem &item, QString &crc) const
{
    const TFileStamp before = StampOfFile(file);
    try {
        crc = FileCrc32(file);
    } catch (const std::exception &) {
        crc.clear();
    }
    return before.SameAs(sourceRead) && StampOfFile(file).SameAs(before) && crc.compare(item.Crc, Qt::CaseInsensitive) == 0;
}

bool TRebuildCall::ReadCachedBytes(TRebuildItem &item)
{
    QString crc;
    if (!BytesAsCached(item, crc)) {
        run.Log(lekWarning, 4, GetLangText(318),
                file + kLineBreak + QStringLiteral(" ") + GetLangText(txBytesNotAsCachedKept));
        return false;
    }
    item.FromCache = false;
    return true;
}

// Why the source file may not lose anything, or "": it is (through a link, a bind mount or a
// second name) a file of a root, or the very file a ROM of this call was found in or written to.
QString TRebuildCall::SameFileRefusal() const
{
    struct stat source {};
    if (::stat(FileNameBytes(file).constData(), &source) != 0)
        return QString();
    // What lies in front of such an archive was never listed: the file never goes, nor changes.
    if (kind == 1 && ZipHasBytesInFront(file))
        return GetLangText(txDataInFront);
    for (const QString &target : std::as_const(targetsSeen)) {
        struct stat t {};
        if ((::stat(FileNameBytes(target).constData(), &t) == 0 && t.st_dev == source.st_dev
             && t.st_ino == source.st_ino)
            || IsSameFileFolded(target, file))
            return QStringLiteral("it is the same file as %1").arg(target);
    }
    // Every folder the file lies in, compared with the roots by device and inode: a path that
    // reaches a root by another way is still that root.
    std::vector<std::pair<dev_t, ino_t>> roots;
    for (int type = 0; type < 3; ++type) {
        const QString root = run.RootOfType(type);
        struct stat r {};
        if (!root.isEmpty() && ::stat(FileNameBytes(root).constData(), &r) == 0)
            roots.emplace_back(r.st_dev, r.st_ino);
    }
    QString folder = QFileInfo(file).absolutePath();
    for (int depth = 0; depth < 256; ++depth) {
        struct stat f {};
        if (::stat(FileNameBytes(folder).constData(), &f) != 0)
            break;
        for (const auto &[dev, ino] : roots)
            if (f.st_dev == dev && f.st_ino == ino)
                return QStringLiteral("it lies in the root %1").arg(folder);
        const QString up = QFileInfo(folder).absolutePath();
        if (up == folder)
            break;
        folder = up;
    }
    // Where a folder folds case, a root named in another case is that root, though each spelling
    // may get an inode of its own: the real folders the file lies in, against the real roots,
    // looked at closer only where the last names fold together.
    const QString realFolder = CanonicalPathByName(QFileInfo(file).absolutePath());
    QStringList realRoots;
    for (int type = 0; type < 3; ++type)
        if (const QString root = run.RootOfType(type); !root.isEmpty())
            if (const QString real = CanonicalPathByName(root); !real.isEmpty())
                realRoots.append(real);
    for (QString at = realFolder; !at.isEmpty() && !realRoots.isEmpty();) {
        const QString name = at.mid(at.lastIndexOf(QLatin1Char('/')) + 1);
        for (const QString &root : std::as_const(realRoots))
            if (name.compare(root.mid(root.lastIndexOf(QLatin1Char('/')) + 1), Qt::CaseInsensitive) == 0
                && IsSameFolderFolded(at, root))
                return QStringLiteral("it lies in the root %1").arg(root);
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'));
        at = slash > 0 ? at.left(slash) : QString();
    }
    return QString();
}

bool TRebuildCall::ReconfirmAfterChangeTime(const TFileStamp &now) const
{
    if (now.Size != sourceRead.Size || now.ModifiedNs != sourceRead.ModifiedNs)
        return false;
    // The whole file as used: a loose file, or an archive matched whole (an empty file's too: the
    // call's own staging link moves its change time like any other's). A dump of the same size
    // and CRC-32 written over it with its date put back is told apart by the hash that proved it.
    const TRebuildItem *used = nullptr;
    for (const TRebuildItem &item : items)
        if (!item.Member && !item.RowsDone.empty() && !item.Crc.isEmpty())
            used = &item;
    if (!used)
        return false;
    QString sha1, md5;
    WholeFileProof(*used, sha1, md5);
    TFileHashes h;
    try {
        static thread_local THasher hasher(false);
        h = hasher.HashFile(file, hkCrc | (!sha1.isEmpty() ? hkSha1 : !md5.isEmpty() ? hkMd5 : 0));
    } catch (const std::exception &) {
        return false;
    }
    if (h.Crc.compare(used->Crc, Qt::CaseInsensitive) != 0
        || (!sha1.isEmpty() && h.Sha1.compare(sha1, Qt::CaseInsensitive) != 0)
        || (sha1.isEmpty() && !md5.isEmpty() && h.Md5.compare(md5, Qt::CaseInsensitive) != 0)
        || !StampOfFile(file).SameAs(now))
        return false;
    sourceRead = now;
    sourceMoved = true;
    return true;
}

void TRebuildCall::NoteSourceAsRead()
{
    sourceRead = StampOfFile(file);
    sourceMoved = false;
}

// Another program may have replaced or rewritten the source since it was read (the deletion of a
// call waits for its commits, and for those of every earlier call): only the file and the entries
// that were read and used may go.
QString TRebuildCall::SourceChange(const QString &member, int occurrence) const
{
    const TFileStamp now = StampOfFile(file);
    if (!sourceRead.Known || !now.Known)
        return GetLangText(txGoneSinceReadKept);
    if (now.Device != sourceRead.Device || now.Inode != sourceRead.Inode)
        return GetLangText(txNameTakenSinceReadKept);
    if (!now.SameAs(sourceRead) && !ReconfirmAfterChangeTime(now))
        return GetLangText(txChangedSinceReadKept);
    if (member.isEmpty())
        return QString();
    if (itemOfEntry.isEmpty())
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].Member)
                itemOfEntry.insert({items[i].Name, items[i].Occurrence}, int(i));
    const auto found = itemOfEntry.constFind({member, occurrence});
    const TRebuildItem *used = found == itemOfEntry.constEnd() ? nullptr : &items[size_t(*found)];
    const TMemberListing &listing = shelf.SourceListing;
    const int at = listing.IndexOfEntry(member, occurrence);
    if (!used || at < 0 || listing.Sizes[at].toLongLong() != used->Size
        || listing.Crcs[at].compare(used->Crc, Qt::CaseInsensitive) != 0)
        return GetLangText(txMemberChangedKept);
    return QString();
}

// One entry the user agreed to delete: the source file itself (no member) or one member by its
// exact entry; a multi-volume archive keeps its members. True when it is gone.
bool TRebuildCall::DeleteEntry(const QString &member, int occurrence, const QString &display, bool multiVolume,
                               const std::vector<qint64> &rows)
{
    const QString refusal = SameFileRefusal();
    if (!refusal.isEmpty()) {
        // A deliberate keep, no failure.
        run.Log(lekWarning, 4, GetLangText(318), display + kLineBreak + QLatin1Char(' ') + CauseText(refusal));
        return false;
    }
    const QString change = SourceChange(member, occurrence);
    if (!change.isEmpty()) {
        run.Log(lekWarning, 4, GetLangText(318), display + kLineBreak + QLatin1Char(' ') + change);
        return false;
    }
    if (kind == 2 && !member.isEmpty() && !multiVolume && RealFileCount() != 1) {
        // No RAR writer exists here: a RAR loses a member only by going whole, when every member
        // of it was used (its only file goes through the gate with the archive). It keeps its
        // bytes, which is no failure; said once per archive.
        if (!rarKeptNoted) {
            rarKeptNoted = true;
            run.Log(lekWarning, 4, GetLangText(318),
                    file + kLineBreak + QLatin1Char(' ') + ToolNotAvailableMessage(QStringLiteral("rar")));
        }
        return false;
    }
    if (kind == 1 && !member.isEmpty()) {
        // The rewrite without the entry would lose its comment and extra fields no writer makes
        // again, and the last entry the archive's comment: such a zip keeps its members.
        if (QString what; RemovalGate::ZipHoldsOwnBytes(file, &what)) {
            run.Log(lekWarning, 4, GetLangText(318),
                    display + kLineBreak + QLatin1Char(' ') + GetLangText(txKeptOwnBytesRewrite) + kLineBreak
                        + QLatin1Char(' ') + what);
            return false;
        }
    }
    bool deleted = false;
    if (!multiVolume || member.isEmpty()) {
        std::vector<TUsedEntry> entry{{member, occurrence, rows}};
        QString cause;
        deleted = RemoveThroughGate(RemovalOf(entry, member.isEmpty()), member, occurrence, cause);
        if (!deleted)
            shelf.LastError = cause;
    }
    if (deleted && !member.isEmpty())
        NoteSourceAsRead();
    if (deleted)
        run.Log(lekDone, 4, GetLangText(318), display);
    else if (multiVolume)
        run.Log(lekWarning, 4, GetLangText(385), display);
    else
        run.Log(lekError, 4, GetLangText(318),
                shelf.LastError.isEmpty() ? display : display + kLineBreak + QLatin1Char(' ') + CauseText(shelf.LastError));
    return deleted;
}

void TRebuildCall::OfferDeletion()
{
    std::vector<TUsedEntry> entries; // an empty name: the file itself
    if (kind == 0) {
        if (!usedSources.empty())
            entries.push_back({});
    } else if (usedSources.empty()) {
        if (wholeArchiveUsed)
            entries.push_back({});
    } else {
        entries = usedSources;
    }
    // Later files may have used the source slot meanwhile: the archive goes back in, as it is
    // now, unless another file has taken its place.
    if (const QString change = entries.empty() ? QString() : SourceChange(); !change.isEmpty()) {
        for (const TUsedEntry &entry : entries)
            run.Log(lekWarning, 4, GetLangText(318),
                    (entry.Name.isEmpty() ? file : file + QStringLiteral(" > ") + entry.Name) + kLineBreak
                        + QLatin1Char(' ') + change);
        entries.clear();
    }
    if (!entries.empty()) {
        bool reopened = true;
        if (kind == 1)
            reopened = shelf.OpenZipArchive(file, shelf.Zip1);
        else if (kind == 2)
            reopened = shelf.OpenRarArchive(file, shelf.RAR1);
        else if (kind == 3)
            reopened = shelf.OpenSevenZipArchive(file, shelf.SevenZip1);
        if (!reopened)
            entries.clear();
    }
    const bool multiVolume = kind == 1 ? shelf.Zip1.MultiVolume : kind == 2 ? shelf.RAR1.MultiVolume
                                       : kind == 3 ? shelf.SevenZip1.MultiVolume : false;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (run.CheckStop())
            break;
        const TUsedEntry &entry = entries[i];
        QString display = file;
        if (entry.Name.isEmpty())
            shelf.CloseSourceZip();
        else
            display = file + QStringLiteral(" > ") + entry.Name;
        if (const QString change = SourceChange(entry.Name, entry.Occurrence); !change.isEmpty()) {
            run.Log(lekWarning, 4, GetLangText(318), display + kLineBreak + QLatin1Char(' ') + change);
            continue;
        }
        const unsigned char answer = run.Ask(DeleteQuestion(display), dkDeleteUnneeded);
        if (answer != kAnswerYes && answer != daYesToAll) {
            run.Log(lekWarning, 4, GetLangText(318), display);
            continue;
        }
        const int remaining = int(entries.size() - i);
        bool allStillUsed = answer == daYesToAll && !entry.Name.isEmpty() && remaining == shelf.SourceMemberCount;
        for (size_t j = i; j < entries.size() && allStillUsed; ++j)
            allStillUsed = SourceChange(entries[j].Name, entries[j].Occurrence).isEmpty();
        if (allStillUsed && RealFileCount() == remaining) {
            // Every file of the archive was used: it goes in one step.
            const QString refusal = SameFileRefusal();
            bool deleted = false, keptInBackup = false;
            QString cause;
            if (!multiVolume && refusal.isEmpty()) {
                const std::vector<TUsedEntry> rest(entries.begin() + std::ptrdiff_t(i), entries.end());
                if (WholeArchiveHoldsOnly(rest, cause)) {
                    // Comments and extra fields someone wrote are bytes no copy of the members holds.
                    if (kind == 1 && RemovalGate::ZipHoldsOwnBytes(file))
                        keptInBackup = KeepWholeSourceInBackup();
                    else
                        deleted = RemoveThroughGate(RemovalOf(rest, true), QString(), 0, cause);
                }
            }
            for (size_t j = i; j < entries.size() && !keptInBackup; ++j) {
                const QString shown = file + QStringLiteral(" > ") + entries[j].Name;
                if (multiVolume)
                    run.Log(lekWarning, 4, GetLangText(385), shown);
                else if (!refusal.isEmpty())
                    run.Log(lekWarning, 4, GetLangText(318), shown + kLineBreak + QLatin1Char(' ') + CauseText(refusal));
                else if (deleted)
                    run.Log(lekDone, 4, GetLangText(318), shown);
                else
                    run.Log(lekError, 4, GetLangText(318), shown + kLineBreak + QLatin1Char(' ') + CauseText(cause));
            }
            break;
        }
        if (DeleteEntry(entry.Name, entry.Occurrence, display, multiVolume) && !entry.Name.isEmpty()) {
            // The later entries of the same name move up by one.
            for (size_t j = i + 1; j < entries.size(); ++j)
                if (entries[j].Name == entry.Name && entries[j].Occurrence > entry.Occurrence)
                    --entries[j].Occurrence;
        }
    }
    shelf.CloseSourceZip();
    usedSources.clear();
}

// The items the header-rule phase used, offered one by one.
void TRebuildCall::OfferHeaderRuleSources()
{
    // The archive as it is now: its entries are checked against what was used before one goes.
    if (!headerRuleSources.empty() && SourceChange().isEmpty()) {
        if (kind == 1)
            shelf.OpenZipArchive(file, shelf.Zip1);
        else if (kind == 2)
            shelf.OpenRarArchive(file, shelf.RAR1);
        else if (kind == 3)
            shelf.OpenSevenZipArchive(file, shelf.SevenZip1);
    }
    const bool multiVolume = kind == 1 ? shelf.Zip1.MultiVolume : kind == 2 ? shelf.RAR1.MultiVolume
                                       : kind == 3 ? shelf.SevenZip1.MultiVolume : false;
    const QString prefix = file + QStringLiteral(" > ");
    for (size_t i = 0; i < headerRuleSources.size(); ++i) {
        if (run.CheckStop())
            break;
        const QString display = headerRuleSources[i].Name;
        const QString member = display.startsWith(prefix) ? display.mid(prefix.size()) : QString();
        if (member.isEmpty())
            shelf.CloseSourceZip();
        const unsigned char answer = run.Ask(DeleteQuestion(display), dkDeleteUnneeded);
        if (answer != kAnswerYes && answer != daYesToAll) {
            run.Log(lekWarning, 4, GetLangText(318), display);
            continue;
        }
        const int occurrence = headerRuleSources[i].Occurrence;
        if (DeleteEntry(member, occurrence, display, multiVolume, headerRuleSources[i].Rows) && !member.isEmpty())
            for (size_t j = i + 1; j < headerRuleSources.size(); ++j)
                if (headerRuleSources[j].Name == display && headerRuleSources[j].Occurrence > occurrence)
                    --headerRuleSources[j].Occurrence;
    }
    shelf.CloseSourceZip();
    headerRuleSources.clear();
}

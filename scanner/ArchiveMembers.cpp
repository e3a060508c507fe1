#include "scanner/ArchiveMembers.h"
#include "app/LangTexts.h"
#include "platform/FileMoves.h"
#include "platform/FileNames.h"

#include "app/CommandRunner.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "platform/archive/MemberNames.h"
#include "platform/archive/RarHeaderReader.h"
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/Torrent7zWriter.h"
#include "platform/archive/TorrentZipWriter.h"
#include "platform/archive/ZipReader.h"
#include "platform/archive/ZipUpdate.h"
#include "scanner/RemovalGate.h"
#include "scanner/SevenZipUpdate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <semaphore>
#include <zip.h>

namespace {

QString ListingName(const QString &member)
{
    return MemberNameToListingName(member);
}

QString StoredName(const QString &listed)
{
    QString name = listed;
    return name.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// After a successful add: the destination listing names what the archive now holds.
void ListAddedMember(TArchiveSlots &shelf, const void *owner, const QString &member, const QString &crc,
                     const QString &size)
{
    const QString name = ListingName(member);
    shelf.DestListing.Remove(name);
    shelf.DestListing.Add(name, crc, size);
    // Parent folders are listed as an opened archive would list them.
    for (qsizetype cut = name.indexOf(QLatin1Char('\\')); cut >= 0 && cut < name.size() - 1;
         cut = name.indexOf(QLatin1Char('\\'), cut + 1))
        shelf.DestListing.Add(name.left(cut + 1), QStringLiteral("00000000"), QStringLiteral("0"));
    shelf.DestListing.Owner = owner;
}

void ListDeletedMember(TArchiveSlots &shelf, const TArchiveComponent &component, const QString &member,
                       int occurrence = 0)
{
    TMemberListing &listing = shelf.ListingOf(component);
    const int at = listing.IndexOfEntry(member, occurrence);
    if (at >= 0)
        listing.RemoveAt(at);
    else
        listing.Remove(member);
    if (component.Slot() == 1 && shelf.SourceMemberCount > 0)
        --shelf.SourceMemberCount;
}

void ListRemovedArchive(TArchiveSlots &shelf, const TArchiveComponent &component)
{
    shelf.ListingOf(component).Clear();
    if (component.Slot() == 1)
        shelf.SourceMemberCount = 0;
}

bool RemoveWhole(TArchiveSlots &shelf, const TArchiveComponent &component, const QString &path,
                 const WholeArchiveRemover &remove)
{
    if (!remove) {
        shelf.LastError = GetLangText(txWouldBeLeftEmptyKept).arg(path);
        return false;
    }
    if (!remove(path)) {
        shelf.LastError = QStringLiteral("%1 could not be removed").arg(path);
        return false;
    }
    ListRemovedArchive(shelf, component);
    return true;
}

} // namespace

QString MemberNameBelow(const QString &baseFolder, const QString &file)
{
    const QString base = QDir::cleanPath(QFileInfo(baseFolder).absoluteFilePath());
    const QString path = QDir::cleanPath(QFileInfo(file).absoluteFilePath());
    if (!path.startsWith(base + QLatin1Char('/')) || path.size() <= base.size() + 1)
        return QString();
    return path.mid(base.size() + 1);
}

bool AddToZip(TArchiveSlots &shelf, const QString &baseFolder, const QString &file, const QString &archive,
              int level, const QString &crc, const QString &size)
{
    shelf.LastError.clear();
    if (!FileExistsW(file)) {
        shelf.LastError = GetLangText(txIsMissing).arg(file);
        return false;
    }
    const QString member = MemberNameBelow(baseFolder, file);
    if (member.isEmpty()) {
        shelf.LastError = QStringLiteral("%1 is not inside %2").arg(file, baseFolder);
        return false;
    }
    TZipComponent &zip = shelf.Zip2;
    const bool listed = zip.ZipSlotState > 0 && zip.FileName == archive && shelf.DestListing.Owner == &zip;
    ZipArchiveUpdate update(archive);
    if (!update.Open() || !update.AddFile(file, member, level) || update.Commit() != ZipArchiveUpdate::Result::Written) {
        shelf.LastError = update.Error();
        return false;
    }
    // The old handle reads a file that is no longer there; the next extraction reopens it.
    zip.Reader.Close();
    if (listed) {
        ListAddedMember(shelf, &zip, member, crc, size);
        zip.ZipSlotState = 1;
        return true;
    }
    shelf.OpenZipArchive(archive, zip);
    if (shelf.DestListing.IndexOf(ListingName(member)) < 0)
        ListAddedMember(shelf, &zip, member, crc, size);
    return true;
}

bool AddToRar(TArchiveSlots &shelf, const QString &, const QString &, const QString &, int, const QString &,
              const QString &)
{
    shelf.LastError = ToolNotAvailableMessage(QStringLiteral("rar"));
    return false;
}

bool AddToSevenZip(TArchiveSlots &shelf, const QString &baseFolder, const QString &file, const QString &archive,
                   int level, const QString &crc, const QString &size)
{
    shelf.LastError.clear();
    if (!FileExistsW(file)) {
        shelf.LastError = GetLangText(txIsMissing).arg(file);
        return false;
    }
    const QString member = MemberNameBelow(baseFolder, file);
    if (member.isEmpty()) {
        shelf.LastError = QStringLiteral("%1 is not inside %2").arg(file, baseFolder);
        return false;
    }
    const bool listed = shelf.DestListing.Owner == &shelf.SevenZip2 && shelf.LastDestArchive.Path == archive
                        && shelf.LastDestArchive.Date == FileDateUnix(archive);
    // Two attempts, as with the two tool builds of old; the second one starts from scratch.
    SevenZipArchiveUpdate::Result result = SevenZipArchiveUpdate::Result::Failed;
    for (int attempt = 0; attempt < 2 && result != SevenZipArchiveUpdate::Result::Written; ++attempt) {
        SevenZipArchiveUpdate update(archive);
        update.SetOptions(level, Solidcomp, Multicpu);
        update.AddFile(QFileInfo(baseFolder).absoluteFilePath(), member);
        result = update.Commit();
        shelf.LastError = update.Error();
    }
    if (result != SevenZipArchiveUpdate::Result::Written)
        return false;
    shelf.LastError.clear();
    if (!listed) {
        shelf.LastDestArchive.Path.clear();
        shelf.OpenSevenZipArchive(archive, shelf.SevenZip2);
        if (shelf.DestListing.IndexOf(ListingName(member)) < 0)
            ListAddedMember(shelf, &shelf.SevenZip2, member, crc, size);
    } else {
        ListAddedMember(shelf, &shelf.SevenZip2, member, crc, size);
    }
    shelf.SlotArchivePaths[TArchiveSlots::DestSevenZip] = archive;
    shelf.LastDestArchive.Path = archive;
    shelf.LastDestArchive.Date = FileDateUnix(archive);
    return true;
}

bool DeleteFromZip(TArchiveSlots &shelf, TZipComponent &zip, const QString &member,
                   const WholeArchiveRemover &removeWholeArchive, int occurrence, const ArchiveReplaceGuard *guard,
                   const QString &expectedCrc)
{
    shelf.LastError.clear();
    const QString path = zip.FileName;
    zip.Reader.Close();
    zip.ZipSlotState = 0;
    if (zip.MultiVolume) {
        shelf.LastError = QStringLiteral("%1 is part of a multi-volume archive").arg(path);
        return false;
    }
    ZipArchiveUpdate update(path);
    if (guard)
        update.Guard(*guard);
    // Open() refuses a zip whose listing leaves bytes out: it is neither rewritten nor removed.
    if (!update.Open()) {
        shelf.LastError = update.Error();
        return false;
    }
    // Only the entry meant goes: another entry of the same name is another file.
    if (!update.DeleteEntry(ListingName(member), occurrence, expectedCrc)) {
        shelf.LastError = update.Error();
        return false;
    }
    // A whole archive goes only when nothing but folder entries would remain: counted from the
    // archive itself, since the listing merges names that differ only in case.
    if (update.FileCount() == 0) {
        update.Cancel();
        return RemoveWhole(shelf, zip, path, removeWholeArchive);
    }
    if (update.Commit() != ZipArchiveUpdate::Result::Written) {
        shelf.LastError = update.Error();
        return false;
    }
    ListDeletedMember(shelf, zip, member, occurrence);
    return true;
}

bool DeleteFromRar(TArchiveSlots &shelf, TRarComponent &rar, const QString &member,
                   const WholeArchiveRemover &removeWholeArchive, int occurrence)
{
    shelf.LastError.clear();
    const QString path = shelf.SlotArchivePaths[rar.Slot() == 2 ? TArchiveSlots::DestRar : TArchiveSlots::SourceRar];
    if (rar.MultiVolume) {
        shelf.LastError = QStringLiteral("%1 is part of a multi-volume archive").arg(path);
        return false;
    }
    // No RAR writer exists here, but the archive's only file takes the archive with it, which
    // needs none. Counted from the archive itself: the listing merges names that differ in case.
    const ArchiveListing listing = ListRarArchive(path);
    if (occurrence == 0 && listing.ok && !listing.multiVolume && !listing.encryptedData && !listing.encryptedHeaders
        && !listing.selfExtracting) {
        int files = 0;
        bool only = false;
        for (const ArchiveMember &m : listing.members) {
            if (m.isFolder)
                continue;
            ++files;
            only = ListingName(m.name) == member;
        }
        if (files == 1 && only)
            return RemoveWhole(shelf, rar, path, removeWholeArchive);
    }
    shelf.LastError = ToolNotAvailableMessage(QStringLiteral("rar"));
    return false;
}

bool DeleteFromSevenZip(TArchiveSlots &shelf, TSevenZipComponent &sevenZip, const QString &member,
                        const WholeArchiveRemover &removeWholeArchive, int occurrence, const ArchiveReplaceGuard *guard,
                        const QString &expectedCrc)
{
    shelf.LastError.clear();
    if (sevenZip.MultiVolume) {
        shelf.LastError = QStringLiteral("%1 is part of a multi-volume archive").arg(sevenZip.Name);
        return false;
    }
    const QString path = shelf.SlotArchivePaths[sevenZip.Slot() == 2 ? TArchiveSlots::DestSevenZip : TArchiveSlots::SourceSevenZip];
    SevenZipArchiveUpdate::Result result = SevenZipArchiveUpdate::Result::Failed;
    for (int attempt = 0; attempt < 2 && result == SevenZipArchiveUpdate::Result::Failed; ++attempt) {
        SevenZipArchiveUpdate update(path);
        if (guard)
            update.Guard(*guard);
        update.DeleteMember(StoredName(member), expectedCrc);
        result = update.Commit();
        shelf.LastError = update.Error();
        if (update.ArchiveChanged())
            break;
    }
    if (result == SevenZipArchiveUpdate::Result::Emptied) {
        shelf.LastError.clear();
        return RemoveWhole(shelf, sevenZip, path, removeWholeArchive);
    }
    if (result != SevenZipArchiveUpdate::Result::Written)
        return false;
    shelf.LastError.clear();
    ListDeletedMember(shelf, sevenZip, member, occurrence);
    if (sevenZip.Slot() == 2) {
        shelf.LastDestArchive.Path = path;
        shelf.LastDestArchive.Date = FileDateUnix(path);
    }
    return true;
}

// ---- TDestArchiveBatch ----

struct TDestArchiveBatch::ZipPart
{
    explicit ZipPart(const QString &archive) : update(archive) {}
    ZipArchiveUpdate update;
    bool opened = false;
    // Whether the archive was there at the first add. A new one is set up only at the commit
    // (on the writing thread); a file that took its name meanwhile is never written over.
    bool existed = false;
};

TDestArchiveBatch::TDestArchiveBatch(TArchiveSlots &shelf, const QString &archive, int compressionCode)
    : shelf_(shelf), archive_(archive), format_(compressionCode / 10), level_(compressionCode % 10),
      solid_(Solidcomp), multiThread_(Multicpu), guard_(RemovalGate::ReplacementGuard(StampOfFile(archive)))
{
}

void TDestArchiveBatch::ExpectArchive(const ArchiveReplaceGuard &read)
{
    guard_ = read;
}

TDestArchiveBatch::~TDestArchiveBatch()
{
    delete zip_;
}

bool TDestArchiveBatch::Add(const QString &baseFolder, const QString &file, const QString &crc, const QString &size)
{
    return AddMember(baseFolder, file, QString(), crc, size);
}

bool TDestArchiveBatch::AddAs(const QString &file, const QString &member, const QString &crc, const QString &size)
{
    if (format_ != 1) {
        shelf_.LastError = QStringLiteral("%1 is not a zip target").arg(archive_);
        return false;
    }
    return AddMember(QString(), file, member, crc, size);
}

// With a base folder the member is the file's path below it; without one it is given.
bool TDestArchiveBatch::AddMember(const QString &baseFolder, const QString &file, QString member, const QString &crc,
                                  const QString &size)
{
    shelf_.LastError.clear();
    if (format_ == 2) {
        shelf_.LastError = ToolNotAvailableMessage(QStringLiteral("rar"));
        return false;
    }
    if (format_ != 1 && format_ != 3) {
        shelf_.LastError = QStringLiteral("%1 is not a zip or 7z target").arg(archive_);
        return false;
    }
    if (!FileExistsW(file)) {
        shelf_.LastError = GetLangText(txIsMissing).arg(file);
        return false;
    }
    QString base;
    if (!baseFolder.isEmpty()) {
        member = MemberNameBelow(baseFolder, file);
        if (member.isEmpty()) {
            shelf_.LastError = QStringLiteral("%1 is not inside %2").arg(file, baseFolder);
            return false;
        }
        base = QFileInfo(baseFolder).absoluteFilePath();
    }
    if (format_ == 1 && !zip_) {
        zip_ = new ZipPart(archive_);
        zip_->existed = PathTaken(archive_);
    }
    if (format_ == 1) {
        // The archive is read at the commit (a batch may stay open while many others do, and
        // holds no file open meanwhile); one that is there must be a zip with entries now.
        if (!zipChecked_ && zip_->existed) {
            int code = 0;
            zip_t *probe = zip_open(FileNameBytes(archive_).constData(), ZIP_RDONLY, &code);
            const zip_int64_t entries = probe ? zip_get_num_entries(probe, 0) : 0;
            if (probe)
                zip_discard(probe);
            if (entries <= 0) {
                shelf_.LastError = probe ? QStringLiteral("%1 is an empty zip").arg(archive_)
                                         : QStringLiteral("%1 cannot be read as a zip").arg(archive_);
                return false;
            }
            if (ZipHasBytesInFront(archive_)) {
                shelf_.LastError =
                    QStringLiteral("%1 has other data in front of its archive: it is read, never changed").arg(archive_);
                return false;
            }
        }
        zipChecked_ = true;
    }
    added_.append({base, file, member, crc, size});
    return true;
}

void TDestArchiveBatch::SetTorrentForm(bool torrentZip, bool torrent7z)
{
    if (!added_.isEmpty())
        return; // set before the first add
    torrentZip_ = torrentZip;
    torrent7z_ = torrent7z;
}

// The staged file as the writer left it, listed by the program's own reader (by 7-Zip where that
// cannot read a 7z's headers).
ArchiveListing TDestArchiveBatch::ListStaged(const QString &staged) const
{
    if (format_ == 1)
        return ListZipArchive(staged);
    ArchiveListing listing = ListSevenZipArchive(staged);
    if (!listing.ok && listing.unsupported)
        listing = ParseSevenZipToolListing(
            RunSevenZipTool({QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-t7z"), QStringLiteral("--"), staged})
                .output);
    return listing;
}

// Every file the batch wrote is in the new version with the size and CRC-32 its bytes had when
// they were recognised: a source that another program wrote into since then (its bytes read at
// the commit are others) never takes the place of what the archive held. The directory of the
// staged file says it; its data is not inflated again.
QString TDestArchiveBatch::CheckNewVersion(const QString &staged)
{
    const ArchiveListing listing = ListStaged(staged);
    if (!listing.ok)
        return QStringLiteral("the new version of %1 does not read back as it was written; the archive is kept as it was")
            .arg(archive_);
    QHash<QString, QList<const ArchiveMember *>> byName;
    for (const ArchiveMember &m : listing.members)
        if (!m.isFolder)
            byName[ListingName(m.name)].append(&m);
    for (const Added &a : std::as_const(added_)) {
        const QString name = ListingName(a.member);
        const qint64 size = a.size.toLongLong();
        bool crcOk = false;
        const quint32 crc = a.crc.toUInt(&crcOk, 16);
        QString mismatch = QStringLiteral("no such member");
        // Another entry of the same name kept from before may stand beside the written one.
        for (const ArchiveMember *m : byName.value(name)) {
            const quint32 held = m->hasCrc ? m->crc : 0;
            if (qint64(m->size) != size)
                mismatch = QStringLiteral("%1 bytes, where %2 were read").arg(m->size).arg(size);
            else if (crcOk && (held != crc || (!m->hasCrc && m->size != 0)))
                mismatch = QStringLiteral("the CRC-32 %1, where %2 was read").arg(CrcText(held), a.crc.toUpper());
            else {
                mismatch.clear();
                break;
            }
        }
        if (!mismatch.isEmpty()) {
            readBackFailed_ = true;
            return QStringLiteral("the new version of %1 does not hold %2 as it was written (%3); the archive is kept as it was")
                .arg(archive_, name, mismatch);
        }
    }
    // What the archive holds once this file takes its place.
    committed_.clear();
    for (const ArchiveMember &m : listing.members) {
        if (m.isFolder)
            continue;
        const QString name = ListingName(m.name);
        auto it = committed_.find(name);
        if (it != committed_.end())
            it->Size = -1;
        else
            committed_.insert(name, {m.hasCrc ? CrcText(m.crc) : QString(), qint64(m.size)});
    }
    readBack_ = true;
    return QString();
}

bool TDestArchiveBatch::WriteArchive()
{
    error_.clear();
    if (added_.isEmpty())
        return true;
    readBack_ = false;
    readBackFailed_ = false;
    guard_.NewVersionCheck = [this](const QString &staged) { return CheckNewVersion(staged); };
    bool written = false;
    if (format_ == 1 && zip_ && !zip_->existed && PathTaken(archive_)) {
        error_ = QStringLiteral("%1 appeared while it was being written").arg(archive_);
    } else if (format_ == 1 && torrentZip_) {
        QList<TorrentZipSource> files;
        for (const Added &a : added_)
            files.append({a.member.toUtf8(), a.file});
        // The writer reads the archive it replaces: its bytes as read are what the commit
        // compares.
        RemovalGate::NoteBytesBeforeReading(guard_, archive_);
        written = WriteTorrentZipUpdate(archive_, files, &error_, &guard_);
    } else if (format_ == 3 && torrent7z_ && !PathTaken(archive_)) {
        QList<Torrent7zSource> files;
        for (const Added &a : added_)
            files.append({a.member.toUtf8(), a.file});
        // Each writer holds an LZMA encoder of about 200 MiB: as many at once as the closing
        // step allows itself.
        static std::counting_semaphore<> sevenZipWriters(4);
        sevenZipWriters.acquire();
        struct TRelease
        {
            ~TRelease() { sevenZipWriters.release(); }
        } release;
        written = WriteTorrent7zFromFiles(archive_, files, &error_, &guard_);
    } else if (format_ == 1 && zip_) {
        bool ready = zip_->opened;
        if (!ready)
            zip_->update.Guard(guard_);
        if (!ready && (ready = zip_->opened = zip_->update.Open())) {
            for (const Added &a : added_)
                if (!(ready = zip_->update.AddFile(a.file, a.member, level_)))
                    break;
        }
        written = ready && zip_->update.Commit() == ZipArchiveUpdate::Result::Written;
        if (!written)
            error_ = zip_->update.Error();
        delete zip_;
        zip_ = nullptr;
    } else if (format_ == 3) {
        // The tool runs threads of its own: no more of them at once than there are cores.
        static std::counting_semaphore<> sevenZipTools(std::max(1, QThread::idealThreadCount()));
        sevenZipTools.acquire();
        struct TRelease
        {
            ~TRelease() { sevenZipTools.release(); }
        } release;
        for (int attempt = 0; attempt < 2 && !written; ++attempt) {
            SevenZipArchiveUpdate update(archive_);
            update.SetOptions(level_, solid_, multiThread_);
            update.Guard(guard_);
            for (const Added &a : added_)
                update.AddFile(a.base, a.member);
            written = update.Commit() == SevenZipArchiveUpdate::Result::Written;
            error_ = update.Error();
            // A file that no longer holds what was recognised reads the same the second time.
            if (update.ArchiveChanged() || readBackFailed_)
                break;
        }
        if (written)
            error_.clear();
    }
    if (written) {
        // The stamp the commit saw right after its rename: a write into the archive since then
        // moves it.
        struct stat placed {};
        if (CommittedStatOf(archive_, placed))
            RemovalGate::NoteWrittenArchive(archive_, StampOfStat(placed));
        // Every writer reads its new version back before it takes the place; one that did not
        // counts nothing as written.
        if (!readBack_)
            committed_.clear();
    }
    return written;
}

bool TDestArchiveBatch::Commit()
{
    shelf_.LastError.clear();
    if (added_.isEmpty())
        return true;
    const bool written = WriteArchive();
    shelf_.LastError = error_;
    if (!written) {
        added_.clear();
        return false;
    }
    shelf_.LastError.clear();
    if (format_ == 1) {
        TZipComponent &zip = shelf_.Zip2;
        const bool listed = zip.ZipSlotState > 0 && zip.FileName == archive_ && shelf_.DestListing.Owner == &zip;
        zip.Reader.Close();
        if (listed) {
            for (const Added &a : added_)
                ListAddedMember(shelf_, &zip, a.member, a.crc, a.size);
            zip.ZipSlotState = 1;
        } else {
            shelf_.OpenZipArchive(archive_, zip);
        }
    } else {
        const bool listed = shelf_.DestListing.Owner == &shelf_.SevenZip2 && shelf_.LastDestArchive.Path == archive_;
        if (listed) {
            for (const Added &a : added_)
                ListAddedMember(shelf_, &shelf_.SevenZip2, a.member, a.crc, a.size);
        } else {
            shelf_.LastDestArchive.Path.clear();
            shelf_.OpenSevenZipArchive(archive_, shelf_.SevenZip2);
        }
        shelf_.SlotArchivePaths[TArchiveSlots::DestSevenZip] = archive_;
        shelf_.LastDestArchive.Path = archive_;
        shelf_.LastDestArchive.Date = FileDateUnix(archive_);
    }
    added_.clear();
    return true;
}

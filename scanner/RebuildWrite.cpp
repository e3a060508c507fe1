// Where a recognised ROM belongs, whether the copy already there is right, and the writes: into
// a set folder at once (a flushed copy renamed into place under a free name), into a set
// archive through one batch per archive that the call commits at its end.
#include "app/CauseTexts.h"
#include "app/CommandRunner.h"
#include "app/FailureCause.h"
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/PathHelpers.h"
#include "app/WorkFolders.h"
#include "platform/FileMoves.h"
#include "platform/archive/MemberNames.h"
#include "scanner/BitTexts.h"
#include "scanner/FileHashing.h"
#include "scanner/RebuildCall.h"
#include "platform/archive/ZipReader.h"
#include "scanner/ScanCaches.h"
#include "platform/FileNames.h"
#include "platform/archive/ArchiveExtractor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

const QString kLineBreak = QStringLiteral("\n\r");

QString ToDisk(QString name)
{
    return name.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// A name from a DAT must not lead out of its root ("..", absolute parts, empty parts).
bool SafeRelative(const QString &relative)
{
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')))
        return false;
    for (const QString &part : relative.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool ChdYes(unsigned char answer)
{
    return answer == kAnswerYes || answer == daYesToAll;
}

// A second name for the file inside the staging folder, or a copy where no link can be made (or
// may not: a second link moves the file's change time).
bool StageFile(const QString &source, const QString &staged, QString &error, bool mayLink = true)
{
    QDir().mkpath(QFileInfo(staged).absolutePath());
    if (mayLink && ::link(FileNameBytes(source).constData(), FileNameBytes(staged).constData()) == 0)
        return true;
    return CopyFileNoReplace(source, staged, &error);
}

// The cause of a failed write in the user's words, from the system's error text.
QString WriteFailureCause(const QString &error)
{
    static const struct
    {
        int code;
        int cause;
    } causes[] = {{ENOSPC, txNoSpaceLeft},
                  {EDQUOT, txQuotaUsedUp},
                  {EROFS, txDiskReadOnly},
                  {EFBIG, txFileSizeLimit},
                  {EACCES, txcNoWritePermission},
                  {EPERM, txcNoWritePermission}};
    for (const auto &c : causes)
        if (NamesSystemError(error, c.code))
            return GetLangText(c.cause) + QStringLiteral(" (") + CauseText(error) + QLatin1Char(')');
    return CauseText(error);
}

} // namespace

// A write that failed: what was to be written, where, and why.
void TRebuildCall::LogWriteFailure(const TRebuildItem &item, const QString &target, const QString &error)
{
    const QString what = req.Nested ? req.NestedDisplay : SourceDisplay(item);
    run.Log(lekError, 4, GetLangText(150),
            target + kLineBreak + QLatin1Char(' ') + (error.isEmpty() ? GetLangText(txWriteFailed) : WriteFailureCause(error))
                + QStringLiteral(": ") + what);
}

QString TRebuildCall::NewStagingFolder()
{
    if (!staging) {
        // Removed by its bytes: a staged member's name need not be UTF-8, which Qt cannot remove.
        staging = std::shared_ptr<QTemporaryDir>(new QTemporaryDir(WorkFolder() + QStringLiteral("rebuild-XXXXXX")),
                                                 [](QTemporaryDir *dir) {
                                                     dir->setAutoRemove(false);
                                                     if (dir->isValid())
                                                         RemoveTree(dir->path());
                                                     delete dir;
                                                 });
        if (!staging->isValid())
            throw FileError("Cannot create a staging folder in " + WorkFolder().toStdString());
    }
    const QString folder = staging->path() + QLatin1Char('/') + QString::number(++stagingCount) + QLatin1Char('/');
    QDir().mkpath(folder);
    return folder;
}

// The batch of the archive this call adds to: its own, or the open one earlier calls add to.
TArchiveTarget *TRebuildCall::PendingTarget(const QString &archive)
{
    for (const auto &t : usedTargets)
        if (t->Archive == archive)
            return t.get();
    if (pipeline) {
        if (std::shared_ptr<TArchiveTarget> open = pipeline->OpenTarget(archive)) {
            usedTargets.push_back(open);
            return open.get();
        }
    }
    return nullptr;
}

QString TRebuildCall::TargetOf(const TScanRomRow &row, int &format, int &level, QString &setName) const
{
    const int type = run.RootTypeOfRow(row);
    if (type < 0)
        return QString();
    const QString root = run.RootOfType(type);
    if (root.isEmpty())
        return QString();
    format = run.Params().RootKind[size_t(type)];
    level = run.Params().RootLevel[size_t(type)];
    const qint64 setId = run.ArchiveSetOf(row);
    setName = const_cast<TScanRun &>(run).SetNameOf(setId);
    if (setName.isEmpty())
        return QString();
    static const QString extension[4] = {QString(), QStringLiteral(".zip"), QStringLiteral(".rar"),
                                         QStringLiteral(".7z")};
    const QString relative = format >= 1 && format <= 3 ? ToDisk(setName) + extension[format]
                                                        : ToDisk(setName) + QLatin1Char('/') + ToDisk(row.Romname);
    if (!SafeRelative(relative) || (format != 0 && !SafeRelative(ToDisk(row.Romname))))
        return QString();
    return root + relative;
}

void TRebuildCall::WriteLogText(const TScanRomRow &row, const TRebuildItem &item, const QString &targetDisplay,
                                int &icon, QString &message, QString &detail) const
{
    const QString mustGo = kLineBreak + QLatin1Char(' ') + GetLangText(192) + QLatin1Char(' ') + targetDisplay;
    if (dupMode && badDumpTarget) {
        icon = row.Type == 2 ? 20 : 19;
        message = GetLangText(420);
        detail = targetDisplay;
    } else if (dupMode) {
        icon = 18;
        message = GetLangText(423);
        detail = run.CurrentFile + req.DuplicateDisplay + kLineBreak + QLatin1Char(' ') + GetLangText(424)
                 + QLatin1Char(' ') + targetDisplay;
    } else if (req.Nested) {
        icon = 0;
        message = GetLangText(306);
        detail = req.NestedDisplay + mustGo;
    } else {
        icon = 0;
        message = GetLangText(306);
        detail = SourceDisplay(item) + mustGo;
    }
}

void TRebuildCall::LogWrite(bool ok, const TScanRomRow &row, const TRebuildItem &item, const QString &targetDisplay)
{
    int icon = 0;
    QString message, detail;
    WriteLogText(row, item, targetDisplay, icon, message, detail);
    run.Log(ok ? lekDone : lekError, icon, message, detail);
}

// The verdict on a copy already in the target. True: the copy is right.
bool TRebuildCall::Verdict(const TScanRomRow &row, const TRebuildItem &item, const QString &copyCrc,
                           qint64 copySize, bool folderTarget, bool &confirm) const
{
    const qint64 S = row.Space;
    const qint64 E = S != 0 ? copySize : S;
    const qint64 I = item.Size;
    const bool itemInverted = item.Crc != row.Crc && item.Inverted == row.Crc;
    const bool crcOk = copyCrc == row.Crc || (itemInverted && InvertCrc(copyCrc) == row.Crc);
    if (!crcOk)
        return false;
    bool sizeWrong = false;
    if (!folderTarget || S != 0) {
        if (I != E) {
            if (I != S)
                confirm = false;
            else
                sizeWrong = true;
        }
        if (item.Crc == row.Crc && copyCrc != row.Crc) {
            sizeWrong = true;
            confirm = true;
        }
    }
    bool sizeOk = E == S && !sizeWrong;
    if (folderTarget && run.HeaderRules().Loaded())
        sizeOk = true;
    return sizeOk;
}

// An existing set folder file: true when nothing is to be written.
bool TRebuildCall::CheckExistingFile(TScanRomRow &row, TRebuildItem &item, const QString &target,
                                     const QString &setName)
{
    const TScanRunParams &p = run.Params();
    // Looked at before it is read: a file written since is not the one found wrong.
    const TFileStamp looked = StampOfFile(target);
    QString examined = target;
    const QString stripped = run.HeaderRules().Loaded() ? ApplyHeaderRules(target, run.HeaderRules()) : QString();
    if (!stripped.isEmpty())
        examined = stripped;
    struct TRemove
    {
        QString path;
        ~TRemove()
        {
            if (!path.isEmpty())
                DeleteFileForced(path);
        }
    } remove{stripped};
    QString crc = row.Crc, md5 = row.Md5, sha1 = row.Sha1;
    qint64 size = 0;
    // Another row has this one's size and CRC-32: the copy is this ROM only by the stronger hash.
    const int twinHash = row.CrcTwin ? StrongHashKind(row) : 0;
    try {
        if (CrcUsable(row.Crc))
            crc = FileCrc32(examined);
        if ((p.ForceMd5 || twinHash == 1) && !row.Md5.isEmpty())
            md5 = FileHashHex(examined, 0).toUpper();
        if (row.Type == 2 && item.ChdChecked)
            sha1 = row.Sha1.isEmpty() ? row.Sha1 : ChdHeaderSha1(examined);
        else if ((p.ForceSha1 || twinHash == 2) && !row.Sha1.isEmpty())
            sha1 = FileHashHex(examined, 1).toUpper();
        if ((twinHash == 1 && !p.ForceMd5) || (twinHash == 2 && !p.ForceSha1))
            ++run.MutableCounters().StrongHashReads;
        size = row.Space != 0 ? FileSize64(examined) : 0;
    } catch (const std::exception &) {
        crc = QStringLiteral("@"); // unreadable: never right
    }
    bool confirm = true;
    if (Verdict(row, item, crc, size, true, confirm) && md5 == row.Md5 && sha1 == row.Sha1) {
        if (confirm) {
            const bool inverted = crc != row.Crc;
            if (!row.Have)
                run.ScanCacheLines().AddAccepted(AcceptedRomLine(setName + QLatin1Char('\\') + row.Romname,
                                                                 FileSize64(target), CacheIdentityOf(target), row.Space,
                                                                 row.Crc, row.Md5, row.Sha1, false, inverted));
            run.SetHave(row, true);
            item.RowsDone.push_back(row.Id);
        }
        return true;
    }
    // Wrong: it goes to the backup folder before anything takes its name.
    const QString moved = run.MoveToBackup(target, looked);
    if (moved.isEmpty()) {
        run.Log(lekError, 4, GetLangText(181), target);
        return true;
    }
    run.Log(lekWarning, 8, GetLangText(193), target + kLineBreak + QLatin1Char(' ') + moved);
    return false;
}

// An existing set archive: true when nothing is to be written.
bool TRebuildCall::CheckExistingArchive(TScanRomRow &row, TRebuildItem &item, const QString &target, int format,
                                        TArchiveTarget *pending, bool &)
{
    const TScanRunParams &p = run.Params();
    const TFileStamp looked = StampOfFile(target); // before the open reads anything of it
    const bool opened = format == 1   ? shelf.OpenZipArchive(target, shelf.Zip2)
                        : format == 2 ? shelf.OpenRarArchive(target, shelf.RAR2)
                                      : shelf.OpenSevenZipArchive(target, shelf.SevenZip2);
    if (!opened && format == 1 && ZipHasBytesInFront(target)) {
        // What lies in front was never listed: such an archive is read, never changed nor moved
        // out, and what it holds stays counted. The ROM is not written into it.
        if (!targetsInFrontLogged.contains(target)) {
            targetsInFrontLogged.insert(target);
            run.Log(lekWarning, 4, GetLangText(181),
                    target + kLineBreak + QStringLiteral(" ") + GetLangText(txDataInFrontReadOnly));
        }
        return true;
    }
    if (!opened) {
        run.Log(lekError, 4, GetLangText(181), target);
        if (pending || format == 2)
            return true; // a rar that cannot be replaced stays as it is
        shelf.Zip2.Reader.Close();
        shelf.Zip2.ZipSlotState = 0;
        const QString moved = run.MoveToBackup(target, looked);
        if (moved.isEmpty()) {
            run.Log(lekError, 8, GetLangText(172), target + kLineBreak + QLatin1Char(' ') + run.LastMoveFailure());
            return true;
        }
        run.Log(lekDone, 8, GetLangText(172), target + kLineBreak + QLatin1Char(' ') + moved);
        return false;
    }
    // The add replaces the entry stored under exactly the ROM's name: that one is examined (and
    // put aside when wrong). A case twin stays in the archive whatever is written; it is looked
    // at only when no entry of the exact name is there.
    int at = shelf.DestListing.IndexOfEntry(row.Romname, 0);
    if (at < 0)
        at = shelf.DestListing.IndexOf(row.Romname);
    if (at < 0)
        return false;
    const QString listedName = shelf.DestListing.Names[at];
    QString crc = CrcUsable(row.Crc) ? shelf.DestListing.Crcs[at].toUpper() : row.Crc;
    qint64 size = row.Space != 0 ? shelf.DestListing.Sizes[at].toLongLong() : 0;
    QString md5 = row.Md5, sha1 = row.Sha1;
    const bool rules = run.HeaderRules().Loaded();
    const bool disk = row.Type == 2 && item.ChdChecked;
    // Another row has this one's size and CRC-32: the member is this ROM only by the stronger hash.
    const int twinHash = row.CrcTwin ? StrongHashKind(row) : 0;
    auto extractDest = [&](const QString &folder, QString &copy) {
        const bool ok = format == 1   ? shelf.ExtractFromZip(shelf.Zip2, listedName, 1, folder)
                        : format == 2 ? shelf.ExtractFromRar(shelf.RAR2, listedName, 1, folder)
                                      : shelf.ExtractFromSevenZip(shelf.SevenZip2, listedName, 1, folder);
        const qsizetype slash = listedName.lastIndexOf(QLatin1Char('\\'));
        copy = folder + (slash < 0 ? listedName : listedName.mid(slash + 1));
        return ok;
    };
    if ((rules || p.ForceMd5 || p.ForceSha1 || disk || twinHash != 0)
        && (!row.Md5.isEmpty() || !row.Sha1.isEmpty() || rules)) {
        QString copy;
        if (!extractDest(NewStagingFolder(), copy)) {
            DeleteFileForced(copy);
            run.Log(lekError, 4, GetLangText(181), target);
            return true;
        }
        QString examined = copy;
        const QString stripped = rules ? ApplyHeaderRules(copy, run.HeaderRules()) : QString();
        try {
            if (!stripped.isEmpty()) {
                examined = stripped;
                if (CrcUsable(row.Crc))
                    crc = FileCrc32(stripped);
                if (row.Space != 0)
                    size = FileSize64(stripped);
            }
            if ((run.CompareMd5() || twinHash == 1) && !row.Md5.isEmpty())
                md5 = FileHashHex(examined, 0).toUpper();
            if (disk && !row.Sha1.isEmpty())
                sha1 = ChdHeaderSha1(examined);
            else if ((run.CompareSha1() || twinHash == 2) && !row.Sha1.isEmpty())
                sha1 = FileHashHex(examined, 1).toUpper();
            if ((twinHash == 1 && !run.CompareMd5()) || (twinHash == 2 && !run.CompareSha1()))
                ++run.MutableCounters().StrongHashReads;
        } catch (const std::exception &) {
            crc = QStringLiteral("@");
        }
        DeleteFileForced(copy);
        if (!stripped.isEmpty())
            DeleteFileForced(stripped);
    }
    bool confirm = true;
    if (Verdict(row, item, crc, size, false, confirm) && md5 == row.Md5 && sha1 == row.Sha1) {
        if (confirm) {
            run.SetHave(row, true);
            item.RowsDone.push_back(row.Id);
        }
        return true;
    }
    if (format == 2)
        return false; // the write is refused: the wrong copy stays
    // A wrong copy is put aside before the new one is written.
    const QString display = target + QStringLiteral(" > ") + listedName;
    QString moved;
    if (shelf.DestListing.Count() > 1 || pending) {
        QString copy;
        if (extractDest(NewStagingFolder(), copy))
            moved = run.MoveToBackup(copy);
        else
            DeleteFileForced(copy);
    } else {
        // The archive as it was when its listing was read.
        const TFileStamp listed = shelf.DestListing.Stamp;
        shelf.Zip2.Reader.Close();
        shelf.Zip2.ZipSlotState = 0;
        shelf.DestListing.Clear();
        moved = run.MoveToBackup(target, listed);
    }
    if (moved.isEmpty()) {
        run.Log(lekError, 4, GetLangText(181), display);
        return true;
    }
    run.Log(lekWarning, 8, GetLangText(193), display + kLineBreak + QLatin1Char(' ') + moved);
    return false;
}

// The file whose bytes are written for the item: the file itself, the unstripped file of a
// nested call, or the member taken out of the source archive (once per item).
QString TRebuildCall::PrepareSource(TRebuildItem &item, bool)
{
    if (!item.Member)
        return req.Nested && !req.NestedSource.isEmpty() ? req.NestedSource : file;
    if (!item.Prepared.isEmpty() && FileExistsW(item.Prepared))
        return item.Prepared;
    QString extracted;
    const QString folder = NewStagingFolder();
    if (!ExtractMemberTo(item.Name, folder, extracted, item.Occurrence)) {
        // Out of room while taking the member out is a failed write, not an unreadable source.
        if (shelf.LastEvent == ArchiveEvent::DiskFull)
            LogWriteFailure(item, folder, shelf.LastError);
        else
            run.Log(lekError, 4, GetLangText(181),
                    file + QStringLiteral(" > ") + item.Name
                        + (shelf.LastError.isEmpty() ? QString() : kLineBreak + QLatin1Char(' ') + CauseText(shelf.LastError)));
        return QString();
    }
    // The extractors check the data against the archive's CRC-32 as they read it.
    item.BytesRead = item.BytesRead || FileSize64(extracted) == item.Size;
    item.Prepared = extracted;
    return extracted;
}

void TRebuildCall::WriteToArchive(TScanRomRow &row, TRebuildItem &item, const QString &target, int format,
                                  int level, bool lastCandidate)
{
    const QString targetDisplay = target + QStringLiteral(" > ") + row.Romname;
    const QString source = PrepareSource(item, lastCandidate);
    if (source.isEmpty() || !StrongProofBeforeWrite(row, item))
        return;
    // A zip takes the file where it is, under the ROM's name. A 7z is written by a tool from a
    // folder holding the member under its own name: that is built in a fresh folder (its folder
    // parts included), so that nothing else of the call can stand in its way.
    const QString member = ToDisk(row.Romname);
    const bool direct = format == 1 && SafeRelative(member);
    QString base, staged = source;
    if (!direct) {
        base = NewStagingFolder();
        staged = base + member;
        QString error;
        // A nested call's source may be the outer call's own file, which that call reads a moved
        // change time of as a rewrite by another program: it is copied, never linked.
        if (!StageFile(source, staged, error, !req.Nested)) {
            LogWrite(false, row, item, targetDisplay);
            LogWriteFailure(item, staged, error);
            return;
        }
    }
    TArchiveTarget *t = PendingTarget(target);
    if (!t) {
        auto created = std::make_shared<TArchiveTarget>();
        created->Archive = target;
        created->Format = format;
        created->SetId = run.ArchiveSetOf(row);
        created->RootType = run.RootTypeOfRow(row);
        created->Batch = std::make_unique<TDestArchiveBatch>(shelf, target, format * 10 + level);
        // What was examined before deciding on this add; an archive put aside meanwhile is
        // expected absent (a file that takes its name is never written over).
        ArchiveReplaceGuard guard = RemovalGate::ReplacementGuard(
            targetReadPath == target && PathTaken(target) ? targetRead : TFileStamp{});
        // The closing step would rewrite the archive in TorrentZip / Torrent7z form: it is
        // written that way at once (the step then finds it done).
        const bool normalise = !run.ArchivesAsRoms();
        const bool torrentZip = normalise && run.Params().TorrentZip
                                && (format != 1 || !guard.Known || KeepOldVersionForTorrentZip(target, guard));
        created->Batch->ExpectArchive(guard);
        created->Batch->SetTorrentForm(torrentZip, normalise && run.Params().Torrent7z);
        t = created.get();
        usedTargets.push_back(created);
        if (pipeline)
            pipeline->AddOpenTarget(created);
    }
    // The figures of the bytes written: the commit reads the new version back against them.
    QString crc = item.Crc;
    qint64 size = item.Size;
    if (WrittenWhole()) {
        crc = writtenSourceCrc;
        size = writtenSourceSize;
    }
    const bool added = direct ? t->Batch->AddAs(source, member, crc, QString::number(size))
                              : t->Batch->Add(base, staged, crc, QString::number(size));
    if (!added) {
        LogWrite(false, row, item, targetDisplay);
        LogWriteFailure(item, target, shelf.LastError);
        return;
    }
    // A member taken out of a source archive lives in the call's staging folder until the commit.
    if (staging && (t->Staging.empty() || t->Staging.back() != staging))
        t->Staging.push_back(staging);
    t->HeldBytes += item.Size;
    t->MembersAdded.insert(row.Romname.toUpper());
    rowsPending.insert(row.Id);
    TPendingArchiveWrite w;
    w.Owner = this;
    w.RomId = row.Id;
    w.ItemIndex = int(&item - items.data());
    w.Member = row.Romname;
    w.Target = target;
    WriteLogText(row, item, targetDisplay, w.Icon, w.Message, w.Detail);
    t->Writes.push_back(w);
}

void TRebuildCall::WriteToFolder(TScanRomRow &row, TRebuildItem &item, const QString &target, const QString &setName,
                                 bool lastCandidate)
{
    const QString source = PrepareSource(item, lastCandidate);
    if (source.isEmpty() || !StrongProofBeforeWrite(row, item) || !ClearWayTo(row, item, target))
        return;
    MakeFolderPath(QFileInfo(target).absolutePath());
    QString error;
    // Written only when the flushed copy took the free name: an older file there never counts.
    // A copy whose bytes are not the ROM's never takes its name: the source stays, the row is not
    // present.
    const bool ok = CopyFileNoReplaceIf(
        source, target,
        [&](quint32 crc, qint64 size) { return WrittenCopyMismatch(row, item, CrcText(crc), size); }, &error);
    if (ok) {
        const bool inverted = item.Crc != row.Crc && item.Inverted == row.Crc;
        run.ScanCacheLines().AddAccepted(AcceptedRomLine(setName + QLatin1Char('\\') + row.Romname, FileSize64(target),
                                                         CacheIdentityOf(target), row.Space, row.Crc, row.Md5, row.Sha1,
                                                         false, inverted));
        run.SetHave(row, true);
        item.RowsDone.push_back(row.Id);
        item.RowsWritten.push_back(row.Id);
    }
    LogWrite(ok, row, item, target);
    if (!ok)
        LogWriteFailure(item, target, error);
}

// The copy already in the target stands for the row: its size and CRC, from the set archive's
// directory, or for a set folder file from a cache line of its present size and date (else read
// from the file), equal the row's.
bool TRebuildCall::PresentCopyVerified(const TScanRomRow &row, const TRebuildItem &item, const QString &target,
                                       int format, const QString &setName)
{
    if (format == 0) {
        const qint64 size = FileSize64(target);
        bool inverted = false;
        // A copy written whole from a file recognised behind its header is not the size the row
        // gives: its bytes are compared with what this call would write.
        const bool headered = req.Nested && !req.NestedSource.isEmpty() && req.NestedSource != req.File;
        if (!headered && run.ScanCacheLines().FindAccepted(AcceptedRomLine(setName + QLatin1Char('\\') + row.Romname, size,
                                                              CacheIdentityOf(target), row.Space, row.Crc, row.Md5,
                                                              row.Sha1, false, false),
                                              &inverted))
            return size == (row.Space != 0 ? row.Space : item.Size);
        try {
            return WrittenCopyMismatch(row, item, FileCrc32(target), size).isEmpty();
        } catch (const std::exception &) {
            return false;
        }
    }
    if (!PendingTarget(target) && pipeline)
        pipeline->WaitForArchive(target);
    const bool opened = format == 1   ? shelf.OpenZipArchive(target, shelf.Zip2)
                        : format == 2 ? shelf.OpenRarArchive(target, shelf.RAR2)
                                      : shelf.OpenSevenZipArchive(target, shelf.SevenZip2);
    if (!opened)
        return false;
    const int at = shelf.DestListing.IndexOfEntry(row.Romname, 0);
    // A name held twice is not one known copy.
    if (at < 0 || shelf.DestListing.IndexOfEntry(row.Romname, 1) >= 0)
        return false;
    return WrittenCopyMismatch(row, item, shelf.DestListing.Crcs[at], shelf.DestListing.Sizes[at].toLongLong())
        .isEmpty();
}

bool TRebuildCall::WrittenWhole() const
{
    if (!req.Nested || req.NestedSource.isEmpty() || req.NestedSource == req.File)
        return false;
    if (writtenSourceCrc.isEmpty()) {
        try {
            writtenSourceCrc = FileCrc32(req.NestedSource);
        } catch (const std::exception &) {
            writtenSourceCrc = QStringLiteral("@");
        }
        writtenSourceSize = FileSize64(req.NestedSource);
    }
    return true;
}

QString TRebuildCall::WrittenCopyMismatch(const TScanRomRow &row, const TRebuildItem &item, const QString &crc,
                                         qint64 size) const
{
    // Recognised behind a header, written whole: the copy must be the file as it was read.
    if (WrittenWhole()) {
        if (size != writtenSourceSize)
            return QStringLiteral("the written copy has %1 bytes, its source %2").arg(size).arg(writtenSourceSize);
        if (crc.compare(writtenSourceCrc, Qt::CaseInsensitive) != 0)
            return QStringLiteral("the written copy has the CRC-32 %1, its source %2").arg(crc, writtenSourceCrc);
        return QString();
    }
    const qint64 wantedSize = row.Space != 0 ? row.Space : item.Size;
    if (size != wantedSize)
        return QStringLiteral("the written copy has %1 bytes, the ROM %2").arg(size).arg(wantedSize);
    const QString wanted = CrcUsable(row.Crc) ? row.Crc : item.Crc;
    const bool inverted = CrcUsable(row.Crc) && item.Crc != row.Crc && InvertCrc(crc) == row.Crc;
    if (!wanted.isEmpty() && crc.compare(wanted, Qt::CaseInsensitive) != 0 && !inverted)
        return QStringLiteral("the written copy has the CRC-32 %1, the ROM %2").arg(crc, wanted);
    return QString();
}

void TRebuildCall::WriteCandidate(TScanRomRow &row, TRebuildItem &item, bool lastCandidate)
{
    if (rowsPending.contains(row.Id))
        return; // already on its way into its archive in this call
    int format = 0, level = 6;
    QString setName;
    QString target = TargetOf(row, format, level, setName);
    if (target.isEmpty())
        return;
    if (format == 0)
        target = InSetFolderOnDisk(target, row, setName);
    if (!targetsSeen.contains(target))
        targetsSeen.append(target);
    const QString root = run.RootOfType(run.RootTypeOfRow(row));
    MakeFolderPath(root);
    bool exists = PathTaken(target);
    if (exists && row.Have && run.ScanAfterRebuild()) {
        // Nothing is written; the item counts as used only when the copy there is checked now.
        if (PresentCopyVerified(row, item, target, format, setName))
            item.RowsDone.push_back(row.Id);
        return;
    }
    if (format == 0) {
        if (exists && CheckExistingFile(row, item, target, setName))
            return;
        if (CachedBytesConfirmed(item))
            WriteToFolder(row, item, target, setName, lastCandidate);
        return;
    }
    TArchiveTarget *pending = PendingTarget(target);
    if (pending && pending->MembersAdded.contains(row.Romname.toUpper())) {
        // Counted as used once that copy is committed: only for bytes that are the ROM's.
        if (!CachedBytesConfirmed(item))
            return;
        TPendingArchiveWrite w;
        w.Owner = this;
        w.RomId = row.Id;
        w.ItemIndex = int(&item - items.data());
        w.Member = row.Romname;
        w.Target = target;
        w.CheckOnly = true;
        pending->Writes.push_back(w);
        return;
    }
    // An earlier file's commit of this archive ends before it is read or added to; what that
    // commit wrote (the ROM itself, maybe) is then examined like any copy in place: a second
    // source of a ROM already placed is a used duplicate, never a second write over it.
    if (!pending && pipeline) {
        pipeline->WaitForArchive(target);
        exists = PathTaken(target);
    }
    bool confirmOnly = false;
    if (!pending) {
        targetReadPath = target;
        targetRead = StampOfFile(target);
    }
    const bool present = pending ? exists : PathTaken(target);
    if (present && CheckExistingArchive(row, item, target, format, pending, confirmOnly))
        return;
    if (format == 2) {
        RefuseRarWrite(target);
        return;
    }
    if (CachedBytesConfirmed(item))
        WriteToArchive(row, item, target, format, level, lastCandidate);
}

bool TRebuildCall::CachedBytesConfirmed(TRebuildItem &item)
{
    if (item.CacheStale)
        return false;
    if (!item.FromCache || item.Member)
        return true;
    // The cache knows the file by name, size and date: a file rewritten with those put back would
    // put other bytes under the ROM's name.
    QString crc;
    if (BytesAsCached(item, crc)) {
        item.FromCache = false;
        return true;
    }
    item.CacheStale = true;
    run.Log(lekWarning, 4, GetLangText(150),
            file + kLineBreak + QLatin1Char(' ')
                + QStringLiteral("its bytes have the CRC-32 %1, the rebuild cache said %2: nothing is written from "
                                 "the cache's word, the file is recognised again from its bytes")
                      .arg(crc.isEmpty() ? QStringLiteral("?") : crc, item.Crc));
    return false;
}

// No RAR writer exists here: a ROM that a set's rar lacks cannot be added, and the source it
// would come from stays. Said once per archive and call.
void TRebuildCall::RefuseRarWrite(const QString &target)
{
    if (rarRefused.contains(target))
        return;
    rarRefused.insert(target);
    run.Log(lekError, 4, GetLangText(181),
            target + kLineBreak + QLatin1Char(' ') + ToolNotAvailableMessage(QStringLiteral("rar")));
}

// The results of the call's archive writes, in the order they were made: present rows and
// their log lines once the archive is committed, failures otherwise.
void TRebuildCall::ApplyCommits()
{
    for (const auto &t : usedTargets) {
        // A batch a stop dropped wrote nothing and failed nothing: its rows stay as they were.
        if (t->Dropped)
            continue;
        bool any = false;
        for (const TPendingArchiveWrite &w : t->Writes) {
            if (w.Owner != this)
                continue;
            any = any || !w.CheckOnly;
            TScanRomRow *row = run.Row(w.RomId);
            TRebuildItem &item = items[size_t(w.ItemIndex)];
            QString mismatch;
            if (t->Ok && row) {
                const auto it = t->Committed.constFind(w.Member);
                mismatch = it == t->Committed.constEnd()
                               ? QStringLiteral("the archive holds no member %1 after the write").arg(w.Member)
                               : WrittenCopyMismatch(*row, item, it->Crc, it->Size);
            }
            if (w.CheckOnly) {
                if (t->Ok && row && mismatch.isEmpty() && row->Have)
                    item.RowsDone.push_back(w.RomId);
                continue;
            }
            if (t->Ok && row && mismatch.isEmpty()) {
                run.SetHave(*row, true);
                item.RowsDone.push_back(w.RomId);
                item.RowsWritten.push_back(w.RomId);
            }
            run.Log(t->Ok && mismatch.isEmpty() ? lekDone : lekError, w.Icon, w.Message, w.Detail);
            // The source stays: the copy in the archive is not the ROM.
            if (!mismatch.isEmpty())
                run.Log(lekError, 4, GetLangText(150),
                        w.Target + QStringLiteral(" > ") + w.Member + kLineBreak + QLatin1Char(' ') + CauseText(mismatch));
        }
        if (any && !t->Ok)
            run.Log(lekError, 4, GetLangText(150),
                    t->Archive + kLineBreak + QLatin1Char(' ')
                        + (t->Error.isEmpty() ? GetLangText(txWriteFailed) : WriteFailureCause(t->Error)));
    }
    usedTargets.clear();
    rowsPending.clear();
}

// The rebuild of one file: which items it has, their hashes, and the ROM rows they are.
#include "scanner/Rebuild.h"

#include "app/CauseTexts.h"
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/PathHelpers.h"
#include "scanner/BitTexts.h"
#include "scanner/FileHashing.h"
#include "scanner/RebuildCall.h"
#include "scanner/ScanCaches.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

const QString kLineBreak = QStringLiteral("\n\r");

QString MemberFileName(const QString &member)
{
    const qsizetype slash = member.lastIndexOf(QLatin1Char('\\'));
    return slash < 0 ? member : member.mid(slash + 1);
}

bool ChdYes(unsigned char answer)
{
    return answer == kAnswerYes || answer == daYesToAll;
}

} // namespace

QString HexNoZeros(qint64 value)
{
    return QString::number(quint64(value), 16).toUpper();
}

bool CrcUsable(const QString &crc)
{
    return !crc.isEmpty() && crc != QLatin1String("00000000") && crc != QLatin1String("FFFFFFFF");
}

TRebuildCall::TRebuildCall(TScanRun &run, const TRebuildRequest &request)
    : run(run), shelf(run.Slots()), req(request), file(request.File), kind(request.Kind),
      dupMode(request.TargetRomId != 0)
{
}

QString TRebuildCall::SourceDisplay(const TRebuildItem &item) const
{
    return item.Member ? file + QStringLiteral(" > ") + item.Name : file;
}

bool RebuildOpensAsArchive(const QString &path)
{
    const QString upperExt = QFileInfo(path).suffix().toUpper();
    return upperExt == QLatin1String("ZIP") || upperExt == QLatin1String("RAR") || upperExt == QLatin1String("7Z")
           || upperExt == QLatin1String("001");
}

// The archive in the source slot, its members as items.
bool TRebuildCall::Open()
{
    inRoot = run.InRoot(file);
    NoteSourceAsRead();
    if (kind == 0 && !req.Nested && RebuildOpensAsArchive(file)) {
        if (shelf.OpenZipArchive(file, shelf.Zip1))
            kind = 1;
        else if (shelf.OpenRarArchive(file, shelf.RAR1))
            kind = 2;
        else if (shelf.OpenSevenZipArchive(file, shelf.SevenZip1))
            kind = 3;
    } else if (kind >= 1 && kind <= 3) {
        // The caller normally left the archive in the source slot; a file moved out of a root
        // (or handed over by another caller) is opened from where it is now.
        // A listing read from the archive as it was before the call's own look (a rewrite since
        // moves at least its change time) is read again.
        const bool held = (kind == 1 ? shelf.Zip1.FileName == file && shelf.SourceListing.Owner == &shelf.Zip1
                           : kind == 2 ? shelf.SlotArchivePaths[TArchiveSlots::SourceRar] == file
                                             && shelf.SourceListing.Owner == &shelf.RAR1
                                       : shelf.SlotArchivePaths[TArchiveSlots::SourceSevenZip] == file
                                             && shelf.SourceListing.Owner == &shelf.SevenZip1)
                          && (!shelf.SourceListing.Stamp.Known || shelf.SourceListing.Stamp.SameAs(sourceRead));
        if (!held) {
            const bool opened = kind == 1   ? shelf.OpenZipArchive(file, shelf.Zip1)
                                : kind == 2 ? shelf.OpenRarArchive(file, shelf.RAR1)
                                            : shelf.OpenSevenZipArchive(file, shelf.SevenZip1);
            if (!opened) {
                kind = 0; // handled as a loose file
                // Its members may have been ROMs: a file moved out of a root goes back.
                if (req.KeepSourceUnlessComplete)
                    interrupted = true;
            }
        }
    } else {
        kind = 0;
    }

    items.clear();
    if (kind == 0) {
        TRebuildItem item;
        item.Index = 0;
        items.push_back(item);
    } else {
        if (run.ArchivesAsRoms()) {
            TRebuildItem whole;
            whole.Index = -1;
            items.push_back(whole);
        }
        const TMemberListing &listing = shelf.SourceListing;
        for (int i = 0; i < listing.Count(); ++i) {
            if (listing.Names[i].endsWith(QLatin1Char('\\')))
                continue; // folders hold no ROM
            TRebuildItem item;
            item.Index = i;
            item.Member = true;
            item.Name = listing.Names[i];
            item.Occurrence = listing.OccurrenceAt(i);
            item.Crc = listing.Crcs[i].toUpper();
            item.Size = listing.Sizes[i].toLongLong();
            items.push_back(item);
        }
    }
    return true;
}

// A member copied out of the source archive into folder; extracted names its copy.
bool TRebuildCall::ExtractMemberTo(const QString &member, const QString &folder, QString &extracted, int occurrence)
{
    QDir().mkpath(folder);
    bool ok = false;
    if (kind == 1)
        ok = shelf.ExtractFromZip(shelf.Zip1, member, 1, folder, occurrence);
    else if (kind == 2)
        ok = shelf.ExtractFromRar(shelf.RAR1, member, 1, folder, occurrence);
    else if (kind == 3)
        ok = shelf.ExtractFromSevenZip(shelf.SevenZip1, member, 1, folder, occurrence, &NeededMembers());
    extracted = IncludeTrailingSlash(folder) + MemberFileName(member);
    if (!ok) {
        entryUnread = true;
        DeleteFileForced(extracted);
        run.LogArchiveEvent(file, shelf.LastEvent, shelf.LastError);
    }
    else
        ++run.MutableCounters().MembersExtracted;
    return ok;
}

const QSet<QString> &TRebuildCall::NeededMembers()
{
    if (neededKnown)
        return neededMembers;
    neededKnown = true;
    // Every member is read where its MD5, SHA-1 or CHD header is wanted, or where it goes through
    // the header rules; otherwise only those the listing's CRC-32 and size already match to a
    // ROM (written, checked in place, or read before the source may go).
    const TScanRunParams &p = run.Params();
    const bool everyMember = (!dupMode && (run.CompareMd5() || run.CompareSha1())) || p.ProfileHasChds
                             || (!req.Nested && !dupMode && run.HeaderRules().Loaded());
    run.Lists().SortHashLists();
    std::vector<qint64> candidates;
    for (const TRebuildItem &item : items) {
        // A later entry of a repeated name comes out on its own anyway.
        if (!item.Member || item.Occurrence > 0)
            continue;
        bool needed = everyMember;
        if (!needed) {
            TRebuildItem probe = item;
            probe.Inverted = InvertCrc(probe.Crc);
            CollectCandidates(probe, candidates);
            for (size_t c = 0; c < candidates.size() && !needed; ++c) {
                const TScanRomRow *row = run.Row(candidates[c]);
                needed = row && PassesTests(*row, probe);
            }
        }
        if (needed)
            neededMembers.insert(item.Name);
    }
    return neededMembers;
}

void TRebuildCall::CheckAsChd(TRebuildItem &item, const QString &path)
{
    if (!run.Params().ProfileHasChds)
        return;
    const unsigned char answer =
        run.Ask(GetLangText(325) + kLineBreak + path, dkCheckChd);
    item.ChdChecked = ChdYes(answer);
}

// The hashes the recognition needs of one item. False: the item is skipped.
bool TRebuildCall::HashItem(TRebuildItem &item)
{
    const TScanRunParams &p = run.Params();
    const bool chdOnly = p.ProfileHasChds && !p.ProfileHasRoms && !p.ProfileHasSamples;
    if (item.Member) {
        if (p.ProfileHasChds)
            CheckAsChd(item, file);
        const bool needMd5 = run.CompareMd5() && !dupMode;
        const bool needSha1 = run.CompareSha1() && !dupMode;
        if (needMd5 || needSha1 || item.ChdChecked) {
            const QString folder = NewStagingFolder();
            QString copy;
            if (!ExtractMemberTo(item.Name, folder, copy, item.Occurrence)) {
                if (shelf.LastEvent == ArchiveEvent::None) {
                    // Only this entry cannot be taken out here (its name): it is passed over.
                    run.Log(lekError, 4, GetLangText(181),
                            SourceDisplay(item) + kLineBreak + QLatin1Char(' ') + CauseText(shelf.LastError));
                    interrupted = true;
                    return false;
                }
                throw FileError("Cannot extract " + item.Name.toStdString() + ": " + shelf.LastError.toStdString());
            }
            struct TRemove
            {
                QString path;
                ~TRemove() { DeleteFileForced(path); }
            } remove{copy};
            static thread_local THasher hasher(false);
            const TFileHashes h = hasher.HashFile(copy, (needMd5 ? hkMd5 : 0) | (needSha1 ? hkSha1 : 0) | hkCrc);
            ++run.MutableCounters().FilesHashed;
            item.BytesRead = FileSize64(copy) == item.Size && (!CrcUsable(item.Crc) || h.Crc.toUpper() == item.Crc);
            if (needMd5)
                item.Md5 = h.Md5;
            if (needSha1)
                item.Sha1 = h.Sha1;
            if (item.ChdChecked)
                item.ChdSha1 = ChdHeaderSha1(copy);
        }
        item.Inverted = InvertCrc(item.Crc);
        return true;
    }

    // The whole file (a loose file, or the archive as one ROM).
    const bool useCache = !inRoot && !req.Nested && (kind == 0 || run.ArchivesAsRoms());
    const qint64 size = FileSize64(file);
    if (useCache && rebuildKey.isEmpty()) {
        // Taken before the bytes are read: an entry stands for the file only while it is the
        // same file with the same times.
        const QString identity = CacheIdentityOf(file);
        if (!identity.isEmpty())
            rebuildKey = CacheKey(file, size, identity);
        qint64 cSize = 0;
        if (!rebuildKey.isEmpty()
            && run.RebuildCacheLines().FindLooseFile(rebuildKey, cSize, cachedCrc, cachedMd5, cachedSha1)) {
            cachedHashes = true;
            cachedSize = cSize;
        }
    }
    item.Size = cachedHashes ? cachedSize : size;
    bool bytesChanged = false;
    if (!chdOnly) {
        const bool needMd5 = !dupMode && run.CompareMd5() && !(cachedHashes && !cachedMd5.isEmpty());
        const bool needSha1 = !dupMode && run.CompareSha1() && !(cachedHashes && !cachedSha1.isEmpty());
        const bool needCrc = !(cachedHashes && !cachedCrc.isEmpty());
        if (needMd5 || needSha1 || needCrc) {
            const unsigned kinds = (needCrc ? hkCrc : 0) | (needMd5 ? hkMd5 : 0) | (needSha1 ? hkSha1 : 0);
            TFileHashes h;
            if (!run.TakePrefetchedHashes(file, kinds, sourceRead, h)) {
                static thread_local THasher hasher(false);
                h = hasher.HashFile(file, kinds);
                // Written while it was read: the hashes stand for no bytes the file holds.
                if (!StampOfFile(file).SameAs(sourceRead))
                    bytesChanged = true;
            }
            ++run.MutableCounters().FilesHashed;
            item.Crc = needCrc ? h.Crc : cachedCrc;
            item.Md5 = needMd5 ? h.Md5 : (dupMode ? QString() : cachedMd5);
            item.Sha1 = needSha1 ? h.Sha1 : (dupMode ? QString() : cachedSha1);
        } else {
            item.Crc = cachedCrc;
            item.Md5 = dupMode ? QString() : cachedMd5;
            item.Sha1 = dupMode ? QString() : cachedSha1;
        }
        item.Crc = item.Crc.toUpper();
        item.Md5 = item.Md5.toUpper();
        item.Sha1 = item.Sha1.toUpper();
    }
    item.BytesRead = !bytesChanged;
    item.FromCache = cachedHashes && !cachedCrc.isEmpty() && item.Crc == cachedCrc.toUpper();
    if (p.ProfileHasChds && item.Index != -1 && run.Answers()[dkCheckChd] != daNoToAll) {
        CheckAsChd(item, file);
        if (item.ChdChecked)
            item.ChdSha1 = ChdHeaderSha1(file);
    }
    if (p.RebuildMode && useCache && !rebuildKey.isEmpty())
        run.RebuildCacheLines().WriteLooseFile(rebuildKey, item.Size, item.Crc, item.Md5, item.Sha1);
    item.Inverted = InvertCrc(item.Crc);
    return true;
}

void TRebuildCall::CollectCandidates(const TRebuildItem &item, std::vector<qint64> &out) const
{
    out.clear();
    if (dupMode) {
        out.push_back(req.TargetRomId);
        return;
    }
    TMatchLists &lists = run.Lists();
    auto collect = [&out](const auto &list, int at, const QByteArray &hash) {
        if (at < 0)
            return;
        int first = at;
        while (first > 0 && list[size_t(first - 1)].Hash == hash)
            --first;
        for (size_t i = size_t(first); i < list.size() && list[i].Hash == hash; ++i)
            out.push_back(list[i].RomId);
    };
    if (!item.Crc.isEmpty()) {
        const QByteArray crc = item.Crc.toLatin1();
        collect(lists.Crcs, lists.FindCrcRecord(crc), crc);
        if (item.Inverted.size() == 8) {
            const QByteArray inverted = item.Inverted.toLatin1();
            collect(lists.Crcs, lists.FindCrcRecord(inverted), inverted);
        }
    }
    if (run.CompareMd5() && !item.Md5.isEmpty()) {
        const QByteArray md5 = item.Md5.toLatin1();
        collect(lists.Md5s, lists.FindMd5Record(md5), md5);
    }
    if (run.CompareSha1() && !item.Sha1.isEmpty()) {
        const QByteArray sha1 = item.Sha1.toLatin1();
        collect(lists.Sha1s, lists.FindSha1Record(sha1), sha1);
    }
    if (item.ChdSha1.size() == 40) {
        const QByteArray sha1 = item.ChdSha1.toLatin1();
        collect(lists.Sha1s, lists.FindSha1Record(sha1), sha1);
    }
    // The same row met again through another hash is the same write.
    std::vector<qint64> unique;
    unique.reserve(out.size());
    QSet<qint64> seen;
    for (qint64 id : out)
        if (!seen.contains(id)) {
            seen.insert(id);
            unique.push_back(id);
        }
    out.swap(unique);
}

bool TRebuildCall::PassesTests(const TScanRomRow &row, const TRebuildItem &item) const
{
    if (row.Merge && !run.IncludeMergeRows())
        return false;
    if (row.Dupe && !run.IncludeDupeRows())
        return false;
    if (CrcUsable(row.Crc)) {
        const bool plain = item.Crc == row.Crc;
        // A complemented CRC only stands for a ROM of the same size (or of unknown size).
        const bool inverted = item.Inverted == row.Crc && (item.Size == row.Space || row.Space == 0);
        if (!plain && !inverted)
            return false;
    }
    if (row.Space != 0 && item.Size != row.Space)
        return false;
    // A ROM of no bytes is only ever a file of no bytes.
    if (row.Space == 0 && row.Crc == QLatin1String("00000000") && (item.Size != 0 || item.Crc != row.Crc))
        return false;
    if (run.CompareMd5() && !dupMode && !row.Md5.isEmpty() && item.Md5 != row.Md5)
        return false;
    // Once its strong hashes are read, they decide (before that an item may still be either
    // twin). A complemented CRC-32 stands for a bad dump, whose bytes are no row's by any hash.
    if (!dupMode && item.StrongRead && item.Crc == row.Crc && !StrongHashAgrees(row, item))
        return false;
    if (!dupMode && row.CrcTwin && item.StrongFailed)
        return false;
    if (row.Type == 2 && run.Params().ProfileHasChds && item.ChdChecked) {
        if (!row.Sha1.isEmpty() && item.ChdSha1 != row.Sha1)
            return false;
    } else if (run.CompareSha1() && !dupMode && !row.Sha1.isEmpty() && item.Sha1 != row.Sha1) {
        return false;
    }
    return true;
}

// Header rules: every item goes through the rules and is recognised as a file of its own.
void TRebuildCall::HeaderRulePhase()
{
    for (TRebuildItem &item : items) {
        if (run.CheckStop()) {
            interrupted = true;
            break;
        }
        QString source = file;
        QString display = file;
        QString extracted;
        if (item.Member) {
            if (!ExtractMemberTo(item.Name, NewStagingFolder(), extracted, item.Occurrence)) {
                interrupted = true; // it may have been a ROM
                continue;
            }
            source = extracted;
            display = file + QStringLiteral(" > ") + item.Name;
        }
        const QString stripped = ApplyHeaderRules(source, run.HeaderRules());
        TRebuildRequest nested;
        nested.File = stripped.isEmpty() ? source : stripped;
        nested.Kind = 0;
        nested.Nested = true;
        nested.NestedDisplay = display;
        nested.NestedSource = source;
        bool used = false;
        bool nestedComplete = false;
        std::vector<qint64> placedRows;
        nested.UsedRowsOut = &placedRows;
        RebuildRecognisedFile(run, nested, &used, &nestedComplete);
        if (!nestedComplete)
            interrupted = true;
        if (!extracted.isEmpty())
            DeleteFileForced(extracted);
        if (!stripped.isEmpty())
            DeleteFileForced(stripped);
        if (used)
            headerRuleSources.push_back({display, item.Occurrence, placedRows});
        // The nested call may have used the source slot: the archive goes back in.
        if (kind == 1 && item.Member && shelf.Zip1.FileName != file)
            shelf.OpenZipArchive(file, shelf.Zip1);
    }
    // A file moved out of a root has its used items offered once the call is known complete.
    if (!req.KeepSourceUnlessComplete)
        OfferHeaderRuleSources();
}

bool TRebuildCall::WantsPipeline() const
{
    return run.Params().RebuildMode && !run.RebuildPassDone() && !req.Nested && !dupMode
           && !req.KeepSourceUnlessComplete
           && !run.HeaderRules().Loaded() && !run.InRoot(file);
}

void TRebuildCall::Recognise()
{
    run.Lists().SortHashLists();
    Open();
    run.Host().SetFileProgress(0, int(items.size()));

    if (!req.Nested && !dupMode && run.HeaderRules().Loaded()) {
        try {
            HeaderRulePhase();
        } catch (...) {
            aborted = true;
            throw;
        }
        return;
    }

    if (dupMode) {
        const TScanRomRow *target = run.Row(req.TargetRomId);
        badDumpTarget = target
                        && (target->Crc.isEmpty() || target->Crc == QLatin1String("FFFFFFFF")
                            || target->Crc == QLatin1String("00000000"))
                        && (target->Md5.isEmpty() || target->Md5 == QString(32, QLatin1Char('0')))
                        && (target->Sha1.isEmpty() || target->Sha1 == QString(40, QLatin1Char('0')));
    }

    std::vector<qint64> candidates;
    for (TRebuildItem &item : items) {
        if (run.CheckStop()) {
            interrupted = true;
            break;
        }
        run.Host().SetFileProgress(std::max(item.Index, 0), int(items.size()));
        // Twice at most: hashes from the rebuild cache that the bytes proved wrong before a write
        // are dropped, and the item is recognised again from its bytes.
        for (int pass = 0; pass < 2; ++pass) {
            try {
                if (!HashItem(item))
                    break;
            } catch (...) {
                // What was written so far still counts once committed; no source of this file is
                // offered for deletion.
                aborted = true;
                throw;
            }
            CollectCandidates(item, candidates);
            // A candidate with a CRC-32 twin of another SHA-1 or MD5: the item's own strong
            // hashes decide which ROM it is.
            bool twins = false;
            for (size_t c = 0; c < candidates.size() && !twins && !dupMode && !item.StrongRead; ++c) {
                const TScanRomRow *row = run.Row(candidates[c]);
                twins = row && row->CrcTwin && PassesTests(*row, item);
            }
            if (twins && !item.StrongFailed && !EnsureStrongHashes(item))
                item.StrongFailed = true;
            std::vector<TScanRomRow *> passing;
            for (qint64 id : candidates) {
                TScanRomRow *row = run.Row(id);
                if (row && PassesTests(*row, item)) {
                    passing.push_back(row);
                    item.Recognised.push_back(id);
                }
            }
            for (size_t c = 0; c < passing.size(); ++c) {
                if (run.CheckStop()) {
                    interrupted = true;
                    break;
                }
                WriteCandidate(*passing[c], item, c + 1 == passing.size());
            }
            if (!item.CacheStale || interrupted)
                break;
            // Nothing the stale hashes found stands for this item's bytes.
            cachedHashes = false;
            cachedCrc.clear();
            cachedMd5.clear();
            cachedSha1.clear();
            item.CacheStale = false;
            item.FromCache = false;
            item.Recognised.clear();
            item.RowsDone.clear();
            item.RowsWritten.clear();
            item.StrongRead = false;
            item.StrongFailed = false;
        }
    }
}

void TRebuildCall::WriteTargetsNow()
{
    for (const auto &t : usedTargets) {
        if (!t->Done) {
            if (t->Batch && t->Batch->Pending() > 0)
                ++run.MutableCounters().ArchiveCommits;
            TRebuildPipeline::WriteNow(*t);
        }
        TRebuildPipeline::ForgetListing(shelf, t->Archive);
    }
}

void TRebuildCall::Complete()
{
    ApplyCommits();
    // After a confirmed stop no source is offered any more: what it was used for is not read.
    const bool stopped = run.Stopped();
    if (!stopped)
        for (TRebuildItem &item : items)
            MarkUsed(item);
    anyUsed = !usedSources.empty() || wholeArchiveUsed;
    if (req.UsedRowsOut && anyUsed)
        for (const TRebuildItem &item : items)
            for (qint64 id : item.RowsDone)
                if (const TScanRomRow *row = run.Row(id); row && row->Have)
                    req.UsedRowsOut->push_back(id);
    complete = !aborted && !interrupted;
    for (const TRebuildItem &item : items) {
        bool present = item.Recognised.empty();
        for (qint64 id : item.Recognised) {
            const TScanRomRow *row = run.Row(id);
            present = present || (row && row->Have);
        }
        complete = complete && present && OwnRowsPlaced(item);
    }
    for (qint64 id : req.OwnRows) {
        const TScanRomRow *row = run.Row(id);
        complete = complete && row && row->Have;
    }
    const bool mayDelete = !stopped && (!req.KeepSourceUnlessComplete || complete);
    if (req.KeepSourceUnlessComplete && mayDelete && !aborted)
        OfferHeaderRuleSources();
    if (!req.Nested && !dupMode && !aborted && mayDelete)
        OfferDeletion();
    staging.reset();
    if (!req.Nested)
        run.ShowActionStatus();
}

// The pipeline of the run, created on first use; a call that does not go through it first lets
// every earlier call finish, so that the slots and archives are all its own.
static TRebuildPipeline *PipelineFor(TScanRun &run, bool wanted)
{
    if (!wanted) {
        if (run.RebuildPipeline)
            run.RebuildPipeline->Settle();
        return nullptr;
    }
    if (!run.RebuildPipeline) {
        run.RebuildPipeline = std::make_shared<TRebuildPipeline>(run);
        run.SettleRebuild = [&run] {
            if (run.RebuildPipeline)
                run.RebuildPipeline->Settle();
        };
        run.LogInterceptor = [&run](int kind, int icon, const QString &message, const QString &detail) {
            return run.RebuildPipeline && run.RebuildPipeline->DeferLog(kind, icon, message, detail);
        };
    }
    return run.RebuildPipeline.get();
}

bool RebuildRecognisedFile(TScanRun &run, const TRebuildRequest &request, bool *used, bool *complete)
{
    auto call = std::make_unique<TRebuildCall>(run, request);
    // A caller that waits for the outcome gets it at once, not behind later files.
    TRebuildPipeline *pipeline = PipelineFor(run, call->WantsPipeline() && !complete);
    call->SetPipeline(pipeline);
    if (used)
        *used = false;
    if (complete)
        *complete = false;
    auto finish = [&] {
        if (pipeline) {
            pipeline->EndOfCall(std::move(call));
        } else {
            call->WriteTargetsNow();
            call->Complete();
            if (used)
                *used = call->AnyUsed();
            if (complete)
                *complete = call->IsComplete();
        }
    };
    try {
        call->Recognise();
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return true;
}

void InstallRebuild()
{
    RebuildFileHook = [](TScanRun &run, const QString &path, int kind, bool *complete) {
        TRebuildRequest request;
        request.File = path;
        request.Kind = kind;
        request.KeepSourceUnlessComplete = complete != nullptr;
        request.OwnSetId = complete ? run.HandOverSet() : 0;
        if (complete)
            request.OwnRows = run.HandOverRows();
        return RebuildRecognisedFile(run, request, nullptr, complete);
    };
}

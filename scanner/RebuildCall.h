#pragma once
// One call of the rebuild, split by concern over Rebuild.cpp (recognition), RebuildWrite.cpp
// (targets, checks of existing copies, writing) and RebuildSources.cpp (what was used and the
// offers to delete it).
//
// Nothing a call writes into a set archive counts before that archive's commit: the adds of one
// archive are gathered in one batch, committed once, and only then are rows marked present,
// writes logged and used sources offered for deletion. Files handed to a batch are prepared in
// a staging folder of the call's own, which lives until the commit is over.
#include "scanner/ArchiveMembers.h"
#include "scanner/RebuildPipeline.h"
#include "scanner/Rebuild.h"
#include "scanner/RemovalGate.h"
#include "scanner/ScanRun.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

// One item of the file: the file itself (Index -1 for a whole archive matched as a ROM, or a
// loose file), or one member of the archive.
struct TRebuildItem
{
    int Index = 0;       // -1: the archive file as a whole
    bool Member = false; // an archive member (else the file itself)
    QString Name;        // the member as listed ("\" separators)
    int Occurrence = 0;  // which of the entries stored under exactly Name (0 the first)
    QString Crc, Md5, Sha1, ChdSha1, Inverted;
    qint64 Size = 0;
    bool ChdChecked = false;
    // The item's bytes were read whole and matched its listed size and CRC-32 (a member's
    // listing alone does not say that its data can be read).
    bool BytesRead = false;
    // Its hashes came from the rebuild cache (by name, size and date), not from its bytes: the
    // bytes are read before the file may go.
    bool FromCache = false;
    // Those cached hashes proved wrong when the bytes were read before a write: the item is
    // recognised again from its bytes.
    bool CacheStale = false;
    QString Prepared; // the member taken out of the source archive, once per item
    // The ROM rows the item was recognised as (they passed the tests).
    std::vector<qint64> Recognised;
    // Rows of this item that this call wrote (once committed) or found right in place.
    std::vector<qint64> RowsDone;
    // Of those, the rows whose copy this call wrote from the item's own bytes.
    std::vector<qint64> RowsWritten;
    // Md5 and Sha1 hold the hashes of the item's bytes (read whole), not only what was asked.
    bool StrongRead = false;
    // They could not be read: it is told from no CRC-32 twin.
    bool StrongFailed = false;
};

class TRebuildCall;

// A write into a set archive waiting for that archive's commit.
struct TPendingArchiveWrite
{
    const TRebuildCall *Owner = nullptr;
    qint64 RomId = 0;
    int ItemIndex = 0; // index into the call's items
    QString Member;    // the ROM's name in the archive ("\" separators)
    QString Target;    // the set archive, for the log
    // Not a write: an earlier file's copy of the same ROM is on its way into the archive; this
    // item counts as used once that copy is committed and checked.
    bool CheckOnly = false;
    int Icon = 0;
    QString Message;
    QString Detail;
};

// The adds of one set archive, committed once (by one call, or by the pipeline for the
// consecutive calls that add to it).
struct TArchiveTarget
{
    QString Archive;
    int Format = 1; // 1 zip, 3 7z
    // The set the archive holds and the root type of its rows: the batch is complete (and
    // committed at once) when every ROM of that set is present or in the batch.
    qint64 SetId = 0;
    int RootType = 0;
    quint64 Sequence = 0; // order of creation
    qint64 HeldBytes = 0;   // the size of the files added so far
    qint64 HeldCounted = 0; // of which the pipeline has counted
    size_t RowsCovered = 0; // of the set's rows, the first ones known present or added
    std::unique_ptr<TDestArchiveBatch> Batch;
    QSet<QString> MembersAdded; // upper-cased member names ("\" separators)
    std::vector<TPendingArchiveWrite> Writes;
    // The staging folders the batch reads from; they live as long as the batch.
    std::vector<std::shared_ptr<QTemporaryDir>> Staging;
    bool Submitted = false;
    // Never written: the run was stopped before a writer took the batch up.
    bool Dropped = false;
    std::atomic<bool> Done{false};
    bool Ok = false;
    QString Error;
    // What the committed archive's directory holds (read back after the commit).
    QHash<QString, TDestArchiveBatch::TCommittedMember> Committed;
};

class TRebuildCall
{
public:
    TRebuildCall(TScanRun &run, const TRebuildRequest &request);
    // Recognises the items and writes what goes into set folders; set archive writes wait in
    // their batches. Raises when an item cannot be read (after making its writes safe).
    void Recognise();
    // Whether the call's archive writes may be committed by the pipeline while later files are
    // recognised (a rebuild-pass file from outside the roots, not nested, no header rules).
    bool WantsPipeline() const;
    void SetPipeline(TRebuildPipeline *p) { pipeline = p; }
    // Writes the batches now (a call outside the pipeline).
    void WriteTargetsNow();
    // After the commits of its batches: rows present, writes logged, used sources offered.
    void Complete();
    const std::vector<std::shared_ptr<TArchiveTarget>> &UsedTargets() const { return usedTargets; }
    bool AnyUsed() const { return anyUsed; }
    size_t ItemCount() const { return items.size(); }
    // After Complete(): every item was read to the end, and each one recognised as a ROM has
    // that ROM present in (one of) its sets.
    bool IsComplete() const { return complete; }

private:
    // ---- Recognition (Rebuild.cpp) ----
    bool Open();
    void HeaderRulePhase();
    bool HashItem(TRebuildItem &item);
    void CollectCandidates(const TRebuildItem &item, std::vector<qint64> &out) const;
    bool PassesTests(const TScanRomRow &row, const TRebuildItem &item) const;

    // ---- Proof by the strongest hash (RebuildProof.cpp) ----
    // The item's MD5 and SHA-1 from its bytes (once); false when they cannot be read, or are not
    // the bytes its CRC-32 was taken from.
    bool EnsureStrongHashes(TRebuildItem &item, bool reopen = false);
    // The item is told from the row's CRC-32 twins: the strongest hash the DAT gives for the row
    // equals the item's (true where the DAT gives none).
    static bool StrongHashAgrees(const TScanRomRow &row, const TRebuildItem &item);
    // Before an item goes as redundant: its bytes, and the copy of each row it stands for that
    // it did not write itself, hold the row's strongest hash. Rows its bytes are not are taken
    // out of what it was recognised as.
    bool RedundancyProven(TRebuildItem &item);
    // The call may offer its used sources for deletion (the user has not declined that for the
    // run): a source then takes a ROM's name only once its strong hash is the ROM's.
    bool RemovalMayFollow();
    // Before a write from a source that may go: the item's strongest hash is the row's (else it
    // is not this ROM). Bytes whose hashes cannot be read are written on their CRC-32 and kept.
    bool StrongProofBeforeWrite(const TScanRomRow &row, TRebuildItem &item);
    bool CopyHoldsStrongHash(const TScanRomRow &row);
    // The SHA-1 (strong 2) or MD5 (strong 1) of the row's copy in place, read once per call; "" when
    // it cannot be read.
    QString CopyHash(const TScanRomRow &row, int strong);
    QHash<qint64, QString> copyHashes; // row and hash kind -> the copy's hash
    void CheckAsChd(TRebuildItem &item, const QString &file);
    QString SourceDisplay(const TRebuildItem &item) const;
    bool ExtractMemberTo(const QString &member, const QString &folder, QString &extracted, int occurrence = 0);
    // The members of the source archive the call will take out, worked out from the listing
    // before the first one is asked for: a 7z gives them all in one run of its tool, and nothing
    // else of it is ever written.
    const QSet<QString> &NeededMembers();

    // ---- Targets and writing (RebuildWrite.cpp) ----
    void WriteCandidate(TScanRomRow &row, TRebuildItem &item, bool lastCandidate);
    QString TargetOf(const TScanRomRow &row, int &format, int &level, QString &setName) const;
    // Existing archive target: true when nothing is to be written (right copy, or a failure).
    bool CheckExistingArchive(TScanRomRow &row, TRebuildItem &item, const QString &target, int format,
                              TArchiveTarget *pending, bool &confirmOnly);
    bool CheckExistingFile(TScanRomRow &row, TRebuildItem &item, const QString &target, const QString &setName);
    bool Verdict(const TScanRomRow &row, const TRebuildItem &item, const QString &copyCrc, qint64 copySize,
                 bool folderTarget, bool &confirm) const;
    QString PrepareSource(TRebuildItem &item, bool lastCandidate);
    void WriteToArchive(TScanRomRow &row, TRebuildItem &item, const QString &target, int format, int level,
                        bool lastCandidate);
    void WriteToFolder(TScanRomRow &row, TRebuildItem &item, const QString &target, const QString &setName,
                       bool lastCandidate);
    void LogWrite(bool ok, const TScanRomRow &row, const TRebuildItem &item, const QString &targetDisplay);
    void WriteLogText(const TScanRomRow &row, const TRebuildItem &item, const QString &targetDisplay, int &icon,
                      QString &message, QString &detail) const;
    void ApplyCommits();
    void RefuseRarWrite(const QString &target);
    // ---- Where a write lands (RebuildTargetPaths.cpp) ----
    // A folder target in the set's folder as it is on disk (a folder differing only in letter
    // case is used, renamed to the set's name where allowed, not doubled).
    QString InSetFolderOnDisk(const QString &target, const TScanRomRow &row, const QString &setName);
    // Files standing where the folders of a folder target must be go to the backup folder first;
    // false (logged, naming the file in the way) when one cannot.
    bool ClearWayTo(const TScanRomRow &row, const TRebuildItem &item, const QString &target);
    // Before a set zip is written in TorrentZip form: one holding bytes of its own (comments,
    // unknown extra fields) is copied to the backup folder first, and guard then holds the
    // copy's CRC-32, so that the new version replaces only what the copy keeps. False: no copy
    // could be kept; the zip is then added to as it is.
    bool KeepOldVersionForTorrentZip(const QString &target, ArchiveReplaceGuard &guard);
    bool PresentCopyVerified(const TScanRomRow &row, const TRebuildItem &item, const QString &target, int format,
                             const QString &setName);
    void LogWriteFailure(const TRebuildItem &item, const QString &target, const QString &error);
    // Why the written copy does not stand for the row (size or CRC differ from the row's), or "".
    QString WrittenCopyMismatch(const TScanRomRow &row, const TRebuildItem &item, const QString &crc,
                                qint64 size) const;
    TArchiveTarget *PendingTarget(const QString &archive);
    QString NewStagingFolder();
    // Before a write from hashes the rebuild cache gave: the bytes are read, and false (the item
    // marked stale, nothing written) when they are not what the cache said.
    bool CachedBytesConfirmed(TRebuildItem &item);

    // ---- Used sources (RebuildSources.cpp) ----
    void MarkUsed(TRebuildItem &item);
    bool OwnRowsPlaced(const TRebuildItem &item) const;
    bool ReadMemberBytes(TRebuildItem &item);
    bool ReopenSource();
    void OfferDeletion();
    void OfferHeaderRuleSources();
    bool DeleteEntry(const QString &member, int occurrence, const QString &display, bool multiVolume,
                     const std::vector<qint64> &rows = {});
    int RealFileCount() const;
    QString SameFileRefusal() const;
    // Why the source may not be changed now, or "": it is no longer the file this call read
    // (another file took its name, or it was written since), or the archive no longer holds the
    // used entry (name, occurrence) with the size and CRC-32 the call used.
    QString SourceChange(const QString &member = QString(), int occurrence = 0) const;
    // What the removal gate is told of entries (none: the file itself) that are to go: what was
    // read of the source and where the bytes of each one are now.
    struct TUsedEntry;
    TRemoval RemovalOf(const std::vector<TUsedEntry> &entries, bool wholeFile) const;
    void AddCopiesOf(const std::vector<qint64> &rows, const TRebuildItem *item, TRemoval &removal) const;
    // Hashes taken from the cache are checked against the bytes before the file may go.
    bool ReadCachedBytes(TRebuildItem &item);
    // The file's bytes read now are what the cache said, and it is still the file the call
    // opened; crc receives their CRC-32 ("" when they could not be read).
    bool BytesAsCached(const TRebuildItem &item, QString &crc) const;
    // Removes the file or entry through the gate; cause says why not.
    bool WholeArchiveHoldsOnly(const std::vector<TUsedEntry> &entries, QString &cause) const;
    // A used zip that would go whole but holds bytes of its own (comments, unknown extra fields)
    // goes to the backup folder instead; logs what became of it. True when it was dealt with so.
    bool KeepWholeSourceInBackup();
    bool RemoveThroughGate(const TRemoval &removal, const QString &member, int occurrence, QString &cause);
    // The file as it is now is the one the call reads: at its start, and after a change of its
    // own (a member deleted).
    void NoteSourceAsRead();
    QString DeleteQuestion(const QString &display) const;

    TScanRun &run;
    TArchiveSlots &shelf;
    const TRebuildRequest req;
    QString file;       // the file as processed (moved out of a root already)
    int kind = 0;       // 0 loose, 1 zip, 2 rar, 3 7z
    bool dupMode = false;
    bool inRoot = false;
    bool badDumpTarget = false;
    bool cachedHashes = false;
    qint64 cachedSize = 0;
    QString cachedCrc, cachedMd5, cachedSha1;
    QString rebuildKey;
    // The source as it was when the call opened it, before anything of it was read.
    mutable TFileStamp sourceRead;
    // Only the change time moved since the source was read (the call's own staging links do
    // that): its bytes are read again, and the stamp follows when they are still the ones used.
    bool ReconfirmAfterChangeTime(const TFileStamp &now) const;
    // sourceRead was taken after the source's identity moved (and its bytes were proven again).
    mutable bool sourceMoved = false;
    // The hash that proved the whole file's bytes to be the ROM of the rows it was used for:
    // SHA-1 where one of them gives it, else MD5, else the item's own SHA-1 where it was read;
    // both empty where the CRC-32 was the proof.
    void WholeFileProof(const TRebuildItem &item, QString &sha1, QString &md5) const;
    mutable QHash<QPair<QString, int>, int> itemOfEntry; // member and occurrence -> item, once needed
    std::vector<TRebuildItem> items;
    QSet<QString> neededMembers;
    bool neededKnown = false;
    struct TUsedEntry
    {
        QString Name; // the member as listed; the file's path for a loose file
        int Occurrence = 0;
        // Header-rule phase: the rows the nested call placed from it (else the item's rows).
        std::vector<qint64> Rows;
    };
    std::vector<TUsedEntry> usedSources;
    bool wholeArchiveUsed = false;
    std::vector<TUsedEntry> headerRuleSources; // "archive > member" or the file, from nested calls
    QStringList targetsSeen; // the targets this call found its ROMs in or wrote them to
    // The set archive last examined, as it was before its listing was read: an add to it
    // replaces it only while it is still that file.
    QString targetReadPath;
    TFileStamp targetRead;
    // A header-rule call writes the file whole (not the headerless bytes it recognised): its
    // figures are then in writtenSourceCrc and writtenSourceSize.
    bool WrittenWhole() const;
    mutable QString writtenSourceCrc; // of the whole file a header-rule call writes
    mutable qint64 writtenSourceSize = -1;
    std::vector<std::shared_ptr<TArchiveTarget>> usedTargets;
    std::shared_ptr<QTemporaryDir> staging;
    TRebuildPipeline *pipeline = nullptr;
    bool aborted = false;
    bool anyUsed = false;
    bool interrupted = false; // a stop, an unreadable member or an incomplete nested call
    bool entryUnread = false; // an entry could not be taken out: the archive never goes whole
    bool rarKeptNoted = false; // the RAR source keeps its used members (no RAR writer): said once
    bool complete = false;
    int stagingCount = 0;
    QSet<qint64> rowsPending; // rows waiting for a commit of this call
    QSet<QString> rarRefused; // rar targets whose refusal was logged
    QSet<QString> targetsInFrontLogged; // set zips with data in front, said once per call
};

// The upper-case hexadecimal text without leading zeros used in cache keys.
QString HexNoZeros(qint64 value);
bool CrcUsable(const QString &crc);

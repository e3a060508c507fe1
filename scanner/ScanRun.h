#pragma once
// The scan run: checks every file under a profile's ROMs, samples and CHDs folders against its
// set and ROM tables, repairs names under the profile's decisions, hands what does not belong to
// the rebuild (a file inside a root goes to the backup folder first) and records which ROMs are
// present. It runs on a worker and reaches the user only through its host (log, questions, stop,
// status and progress), so the same engine serves the scan window and programs without one.
//
// Paths use "/"; roots and folder entries end with "/". Names kept in the ROM table use "\"
// inside a set, as they are stored.
#include "scanner/ArchiveSlots.h"
#include "scanner/FileHashing.h"
#include "scanner/HeaderRules.h"
#include "scanner/MatchLists.h"
#include "scanner/ScanCaches.h"
#include "scanner/ScanRunState.h"
#include "scanner/ZipPrefetch.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

class AbsDatabase;
class TRebuildPipeline;
class THaveWriter;

// The standing answers per decision kind (TDecisionKind, TDecisionAnswer of the run state); a
// question answered once stores 1 (yes) or 0 (no) there.
constexpr unsigned char kAnswerYes = 1;
using TDecisionAnswers = std::array<unsigned char, 7>;

// What a run is told before it starts.
struct TScanRunParams
{
    AbsDatabase *Db = nullptr;   // the main database
    qint64 ProfileId = 0;
    // Roots (ROMs, samples, CHDs) and the backup folder; an empty samples or CHDs root takes
    // the ROMs root.
    QString RomsPath, SamplesPath, ChdsPath, BackupPath;
    // Container kind of each root (0 folder, 1 zip, 2 rar, 3 7z), by root type.
    std::array<int, 3> RootKind{{0, 0, 0}};
    // Compression level of each root's archives (0 to 9), by root type.
    std::array<int, 3> RootLevel{{6, 6, 6}};
    bool ForceMd5 = false;
    bool ForceSha1 = false;
    bool RebuildMode = false;
    bool ScanAfterRebuild = true;
    QStringList RebuildSources;   // folders of a rebuild run
    QStringList DroppedFiles;     // files dropped for a rebuild run
    bool ProfileHasRoms = true, ProfileHasSamples = false, ProfileHasChds = false;
    TDecisionAnswers DecisionAnswers{{0, 0, 0, 0, 0, 0, 0}};
    // Folders never walked (the program, work and cache folders); a root holding one of them
    // is refused.
    QStringList ProtectedFolders;
    QString CacheFolder;          // where the scan cache lives; empty: the program's cache folder
    QString DatabaseStamp;        // of the main database; empty: asked of the open main database
    QString HeadersFolder;        // where header rule files live; empty: the program's
    QString BatchCaption;         // appended to the closing entry in a batch run
    QString ProfileDescription;   // detail of the closing entry
    // After the run, every zip below the roots is rewritten as TorrentZip, every 7z as Torrent7z.
    bool TorrentZip = false, Torrent7z = false;
};

// The order in which a run processes the files of a root: case-insensitive, equal texts in
// case-sensitive order.
bool ListedBefore(const QString &a, const QString &b);

// The window (or a program without one) the run talks to. Every function may be called from
// the run's thread; the defaults do nothing (questions are answered "no", nothing stops).
class TScanRunHost
{
public:
    virtual ~TScanRunHost() = default;
    virtual void Log(int kind, int icon, const QString &message, const QString &detail);
    // Asks the question (lines joined by "\n\r") with the "to all" buttons; 2 yes to all, 1 yes,
    // 0 no, -1 no to all.
    virtual int AskDecision(const QString &question, int kind);
    // True when the run must end now (the user confirmed a stop).
    virtual bool CheckStopRequested();
    virtual void ShowStatus(const QString &text);
    virtual void SetCurrentFile(const QString &path);
    // First bar: member position and count of the current file; second bar: overall.
    virtual void SetFileProgress(int position, int maximum);
    virtual void SetOverallProgress(int position, int maximum);
    // Called once, when the run can no longer be stopped.
    virtual void DisableStop();
};

// The rebuild of one file (recognise it by its hashes and write its ROMs where the profile wants
// them). The run calls it for a file outside the roots, and for a file inside a root after
// moving it to the backup folder. Returns false only when the user declined a fix. Empty: the
// file stays where it is (inside a root: in the backup folder).
// complete is given for a file moved out of a root: its used sources are then offered for
// deletion only when every item recognised as a ROM of the profile is now in its set, and
// *complete tells whether that is so (the run then leaves the file in the backup folder;
// otherwise it puts the file back where it was).
class TScanRun;
using TRebuildFileFn = std::function<bool(TScanRun &run, const QString &path, int kind, bool *complete)>;
extern TRebuildFileFn RebuildFileHook;

// One ROM row as the run keeps it.
struct TScanRomRow
{
    qint64 Id = 0;
    QString Romname;
    QString Crc, Md5, Sha1;
    qint64 Space = 0;
    int Type = 0;
    qint64 Setname = 0, Setnamemaster = 0;
    bool Have = false, Merge = false, Dupe = false;
    bool SetnameNull = false, SetnamemasterNull = false; // the columns hold no value
    // Another row has this row's size and CRC-32 but another SHA-1 or MD5: bytes are this ROM
    // only when the stronger hash says so, never on their CRC-32.
    bool CrcTwin = false;
    // The DAT gives nothing stronger than size and CRC-32 for this row, but another row of that
    // size and CRC-32 has a SHA-1 or MD5: bytes that may stand for either are compared by it.
    bool CrcShared = false;
};

// The strongest hash the DAT gives for the row's bytes: 2 SHA-1, 1 MD5, 0 none (or a disk,
// whose SHA-1 is of its header).
int StrongHashKind(const TScanRomRow &row);
// Marks the rows that share size and CRC-32 with a row of another SHA-1 or MD5 (or of no stronger
// hash in common), and the rows without either that share them with a row that has one. Returns
// the strongest hashes the rows give (hkSha1, hkMd5 of FileHashing.h).
unsigned MarkCrcTwins(std::vector<TScanRomRow> &rows);

// What a run did, for tests and benchmarks.
struct TScanRunCounters
{
    qint64 FilesListed = 0;
    qint64 ArchivesOpened = 0;   // archives read by an archive reader (not from the cache)
    qint64 FilesHashed = 0;      // loose files or members whose CRC/MD5/SHA-1 was computed
    qint64 MembersExtracted = 0;
    qint64 CacheArchiveHits = 0;
    qint64 CacheRomHits = 0;
    qint64 HaveWrites = 0;       // ROM rows set present
    qint64 ArchiveCommits = 0;   // set archive writes the rebuild started (one per commit)
    // Files, members or set copies read for their SHA-1 or MD5 only to prove which ROM they are
    // (a CRC-32 twin) or that a source may go.
    qint64 StrongHashReads = 0;
};

class TScanRun
{
public:
    TScanRun(const TScanRunParams &params, TScanRunHost &host, TArchiveSlots *sharedSlots = nullptr);
    ~TScanRun();
    TScanRun(const TScanRun &) = delete;
    TScanRun &operator=(const TScanRun &) = delete;

    // The whole run; false when it was refused before anything was touched (see Refusal()).
    bool Execute();
    // Why the run was refused before it touched anything, or why it stopped early because the
    // program's database could not be written; empty when it ran to its end.
    QString Refusal() const { return refusal; }
    bool Stopped() const { return stopped; }
    const TScanRunCounters &Counters() const { return counters; }
    // The statistics text of the end of the run (complete/sets/present/ROMs/partial).
    QString FinalStatistics() const { return finalStatistics; }

    // ---- For the rebuild and the verification ----
    const TScanRunParams &Params() const { return p; }
    TScanRunHost &Host() { return host; }
    TArchiveSlots &Slots() { return *archiveSlots; }
    // The match lists; the hash lists are filled on first use (only the rebuild reads them).
    TMatchLists &Lists();
    TScanCache &ScanCacheLines() { return scanCache; }
    TRebuildCache &RebuildCacheLines() { return rebuildCache; }
    TDecisionAnswers &Answers() { return answers; }
    bool CompareMd5() const { return compareMd5; }
    bool CompareSha1() const { return compareSha1; }
    // The hashes (hkSha1, hkMd5) a proof by the strongest hash reads for this profile's rows.
    unsigned StrongHashKinds() const { return strongHashKinds; }
    bool ArchivesAsRoms() const { return archivesAsRoms; }
    // The hashes of kinds (THashKind bits) read ahead for this rebuild source, when the file is
    // still the one that was read (same file, size and date); false: the caller reads it.
    // source: the file as the caller took it up, before reading anything of it; the hashes read
    // ahead count only when they were read from the file with exactly that stamp.
    bool TakePrefetchedHashes(const QString &path, unsigned kinds, const TFileStamp &source, TFileHashes &out);
    bool IncludeMergeRows() const { return includeMerge; }
    bool IncludeDupeRows() const { return includeDupe; }
    // The set whose archive holds a row: with merged sets, the clones' ROMs go to their master.
    qint64 ArchiveSetOf(const TScanRomRow &row) const { return includeMerge && !includeDupe ? row.Setnamemaster : row.Setname; }
    const QStringList &RootsList() const { return roots; }
    // The row of a ROM ID, or nullptr.
    TScanRomRow *Row(qint64 romId);
    const std::vector<TScanRomRow> &Rows() const { return rows; }
    const TScanRomRow *FindRow(qint64 romId) const;
    // Records a ROM row present (written in batches) or no longer present.
    void SetHave(TScanRomRow &row, bool have);
    // Asks a decision question unless the kind's answer is "to all"; returns the kind's answer.
    unsigned char Ask(const QString &question, int kind);
    bool CheckStop();
    void Log(int kind, int icon, const QString &message, const QString &detail);
    // The event line of an archive the run could not use (encrypted, damaged, a volume missing),
    // once per archive and event. Nothing for ArchiveEvent::None.
    void LogArchiveEvent(const QString &archive, ArchiveEvent event, const QString &detail = QString());
    void ShowActionStatus();
    void ShowStep(int textId);
    // The file moved into the backup folder: its new path, or "" (the file stays; the cause is
    // LastMoveFailure()).
    // The file goes only while it is as it was when the run read it: read, the stamp taken
    // before its bytes were read (none known: the run's own look at the file it works on, if it
    // is that file).
    QString MoveToBackup(const QString &path);
    QString MoveToBackup(const QString &path, const TFileStamp &read);
    // The file the run works on as it was before the run read anything of it (nothing known for
    // another path): what the removal gate is shown when it is moved or renamed.
    TFileStamp ReadStampOf(const QString &path) const { return path == readPath ? readStamp : TFileStamp(); }
    // Where the row's ROM belongs: its set archive (archive set true), or its file in its set
    // folder ("" when the run does not count its set).
    QString PlaceOfRow(const TScanRomRow &row, bool *archive = nullptr);
    // How many ROMs of the set it is named after an archive holds; -1 when it cannot be listed.
    int SetRomsHeldBy(const QString &archive);
    // Why the last MoveToBackup failed, in the user's words.
    QString LastMoveFailure() const;
    // An error line for a file or folder of a root or source that could not be read, with the
    // cause; the run's end then says that its result is incomplete.
    void LogUnreadable(const QString &path, const QString &cause);
    bool AllRootsPlain() const;
    // Whether the path lies inside one of the run's roots.
    bool InRoot(const QString &path) const;

    // The entry of the rebuild for one file (the part that fixes a file inside a root first).
    bool RebuildFile(const QString &path, int kind);
    // While a file moved out of a root for its fix is rebuilt: the set it was the archive or
    // folder of (0 none), and that set's rows it held present.
    qint64 HandOverSet() const { return handOverSet; }
    const std::vector<qint64> &HandOverRows() const { return handOverRows; }
    // ---- For the rebuild ----
    const THeaderRules &HeaderRules() const { return headerRules; }
    TScanRunCounters &MutableCounters() { return counters; }
    bool ScanAfterRebuild() const { return p.ScanAfterRebuild; }
    // The root type (0 ROMs, 1 samples, 2 CHDs) of a row, or -1; the root folder of a type.
    int RootTypeOfRow(const TScanRomRow &row) const;
    QString RootOfType(int type) const;
    // The Gamename of a set ID, "" when the run does not count that set.
    QString SetNameOf(qint64 setId);
    // Work the rebuild keeps beyond one file (commits of set archives still running); the run
    // calls it before it reads the ROM table's state or ends, so that everything is settled.
    std::function<void()> SettleRebuild;
    // The file the run is processing (what the scan window shows as the current file).
    QString CurrentFile;
    bool RebuildPassDone() const { return rebuildPassDone; }
    // When set and it answers true, a log line was taken to be written later (behind work of
    // earlier files that is still under way).
    std::function<bool(int kind, int icon, const QString &message, const QString &detail)> LogInterceptor;
    // The rebuild's commits on worker threads (created by the rebuild when it needs them).
    std::shared_ptr<TRebuildPipeline> RebuildPipeline;

    // ---- The duplicates and bad-dumps phase (DuplicatesPhase.cpp) ----
    bool InDupePhase() const { return dupePhase; }
    bool IsOfflineListProfile() const { return offlineList; }

    // ---- The verification (SetVerification.cpp) ----
    void VerifySetArchive(const QString &path, const QString &extension, const QString &containerExtension,
                          int kind);
    bool VerifyFile(const QString &path, int kind, bool priorResult);
    QString FixArchiveExtension(const QString &path, const QString &extension, int readerKind,
                                const QString &containerExtension);
    QString FixNameCase(const QString &path, const QString &wanted);

    // ---- Set folders in another letter case (SetFolderCase.cpp) ----
    // The folder a set's files go to in a plain-folder root (root ends in "/"): root + the set's
    // name, or the one folder there whose name differs from it only in letter case (left by an
    // older DAT or another program), renamed to the set's name first where the case fix is
    // allowed; it keeps its name (and takes the files) where it is not.
    QString SetFolderFor(const QString &root, const QString &setName);
    // Renames the set folder path to wanted (both end in "/") after the case question, and logs
    // what became of it. True when the folder is at wanted now.
    bool FixSetFolderCase(const QString &path, const QString &wanted);
    // The set folder path (its name not the set's own in letter case, and no set's exact name)
    // stands beside another folder that has the set's own name: a second folder of one set,
    // whose files belong in the other one.
    bool IsCaseTwinOfSetFolder(const QString &path, const QString &setFolder, const QString &folderName);

private:
    struct TCandidate;
    void Prepare();
    bool CheckRoots();
    QString CacheStamp() const; // names the scan cache of this database
    void LoadRows();
    // The counted sets and ROM rows into the match lists, from the rows in memory.
    void FillSetAndRomLists();
    void RunPasses();
    void ListRoot(const QString &root, bool rebuildSources, QStringList &files);
    // The backup folder is left out of the roots' lists; a rebuild source may hold it.
    // mayStop false: listed on a helper thread, which leaves the questions to the run.
    void ListFolder(const QString &folder, QStringList &files, bool skipBackup = true, bool mayStop = true);
    void ProcessListedFile(const QString &path);
    // The folders and entries the listing could not read, logged once the listing is done.
    void NoteListingFailure(const QString &path, int err);
    void LogListingFailures();
    // A root or source folder that cannot even be looked at (a missing one is no error).
    void CheckFolderReachable(const QString &folder);
    std::vector<char> WorkToReadAhead(const QStringList &files) const;
    // Marks the rebuild sources outside the roots whose hashes the recognition will read (loose
    // files its cache has no hashes for), where wanted asks nothing yet. Read ahead on helper
    // threads (HashSourceAhead) with sourceHashKinds.
    void AddSourcesToHashAhead(const QStringList &files, std::vector<char> &wanted) const;
    TPrefetchedZip HashSourceAhead(const QString &path) const;
    QString TakePrefetchedCrc(const QString &path, const TFileStamp &looked);
    // Looks at a file the run is about to read: st as stat gives it (a link followed), stamp the
    // file's own (nothing known for a link), taken before anything of it is read. The file
    // becomes the one the run's moves and renames compare with. False: no regular file there.
    bool LookBeforeReading(const QString &path, struct stat &st);
    // The run renamed the file it works on: its stamp follows when only the change time moved
    // (the rename's own doing); otherwise the old one stays, and the file no longer passes.
    void FollowRename(const QString &from, const QString &to);
    bool AdoptPrefetchedZip(const QString &path, bool &ok);
    // Read ahead on a helper thread for an archive in a root: its key, what the old cache holds
    // for it, else its zip directory, the new cache lines and the set check's look-ups.
    TPrefetchedZip ReadAheadArchive(const QString &path) const;
    // The same in two steps, for read-ahead started before the old cache and the match lists
    // exist: what needs only the file, then the rest.
    TPrefetchedZip ReadAheadArchiveFile(const QString &path) const;
    void FinishArchiveReadAhead(TPrefetchedZip &out) const;
    void PrepareSetCheck(const QString &path, const TMemberListing &listing, TPrefetchedZip &out) const;
    void ProcessFile(const QString &path);
    // Hands the rows marked present to the writer; SettleHave() also waits until they are in the table.
    void FlushHave();
    void SettleHave();
    void Finish();
    void RunDuplicatesPhase();
    void RunTorrentStep();
    bool OpenArchiveByExtension(const QString &path, int &kind);
    bool FillFromCache(const QString &path, const TCachedArchive &cached);
    QString MapRenamedPath(const QString &path) const;
    void NoteRenamedFolder(const QString &from, const QString &to);
    // Verification helpers.
    bool CompareCandidate(const TScanRomRow &row, TCandidate &c) const;
    void ComputeHashes(const TScanRomRow &row, const QString &file, TCandidate &c, bool alsoWithRules);
    // member: the copy's name inside the archive file; nullptr for a file of its own.
    void AcceptInPlace(TScanRomRow &row, const TCandidate &c, const QString &file, const QString *member,
                       const QString &acceptedLine);
    bool RemoveEmptyFolder(const QString &folder);
    // A file moved out of a root for its fix, rebuilt from the backup folder.
    void FinishHandOvers();
    bool IsOwnFileInFlight(const QString &path);
    void StopOnDatabaseFailure(const QString &error);
    static bool KeptInOwnFormat(int rootKind, int kind);
    bool RebuildMovedFile(const QString &original, const QString &moved, int kind, qint64 setId,
                          const std::vector<qint64> &cleared);
    void PutBack(const QString &original, const QString &moved, int kind,
                 const std::vector<std::pair<qint64, bool>> &journal, const std::vector<qint64> &cleared,
                 const QString &failure);

    TScanRunParams p;
    TScanRunHost &host;
    std::unique_ptr<TArchiveSlots> ownSlots;
    TArchiveSlots *archiveSlots = nullptr;
    TMatchLists lists;
    bool hashListsPending = false; // the ROM rows' hashes are not yet in the lists
    TScanCache scanCache;
    TRebuildCache rebuildCache;
    THeaderRules headerRules;
    TDecisionAnswers answers{};
    std::vector<TScanRomRow> rows; // ascending IDs
    // The set table's IDs (ascending) and the rows with a set by their set column (ties by
    // ID): the walk of the have statistics over the rows in memory.
    std::vector<qint64> setIds;
    std::vector<int> rowsBySet;
    bool rowIdsDense = false;      // rows[i].Id == rows[0].Id + i
    QHash<qint64, QString> setNames; // filled on first use
    QHash<QString, int> archiveEventsLogged; // archive -> the event last logged for it
    bool formerSkipUnsafe = false;
    std::vector<qint64> pendingHave;
    std::unique_ptr<THaveWriter> haveWriter; // started by the first batch
    // While set, every change of a row's present state is noted (row ID, former state).
    std::vector<std::pair<qint64, bool>> *haveJournal = nullptr;
    qint64 handOverSet = 0;
    qint64 runStarted = 0; // nanoseconds since the epoch
    bool handOverStuck = false; // the file of the hand-over under way could not go back
    std::vector<qint64> handOverRows;
    QStringList roots;              // distinct roots, none inside another
    std::future<QStringList> earlyListing; // the first root's files, listed during the preparation
    // Their archives, read ahead from the end of that listing on (made by the listing's helper).
    std::unique_ptr<TZipPrefetch> earlyReadAhead;
    QList<QPair<QString, QString>> renamedFolders;
    // The sub-folders of a root (or of a folder of set names with folder parts) by their
    // upper-cased names, listed once per run when a set folder is first missing there.
    QHash<QString, QHash<QString, QStringList>> foldersByCase;
    bool SetNamedExactly(const QString &name) const;
    QString setTable, romTable;
    QString refusal;
    QString lastMoveError;
    // Filled by the listing (also on the early listing's helper), logged by the run.
    std::mutex listingFailuresLock;
    std::vector<std::pair<QString, int>> listingFailures;
    int unreadableCount = 0; // files and folders the run could not read
    QString finalStatistics;
    TScanRunCounters counters;
    QString readPath;      // the file the run works on
    TFileStamp readStamp;  // that file before the run read anything of it
    std::unique_ptr<TPrefetchedZip> prefetched; // the current file's directory, read ahead
    bool prefetchedChecked = false;             // its size and date were compared with the file's now
    // Goes up before the run itself renames, moves, writes or removes anything during its
    // passes: a file looked at ahead while it stood still is as it was then.
    std::atomic<quint64> filesChanging{0};
    void NoteFilesChanging() { filesChanging.fetch_add(1, std::memory_order_acq_rel); }
    std::unique_ptr<TPrefetchedZip> adopted;    // the read-ahead directory the source slot took
    const TPrefetchedZip *preparedCheck = nullptr; // look-ups for the next set check
    int splitMode = 0;
    bool includeMerge = true, includeDupe = true;
    bool compareMd5 = false, compareSha1 = false, archivesAsRoms = false;
    unsigned strongHashKinds = 0;
    unsigned sourceHashKinds = hkCrc; // what the rebuild's read-ahead hashes of a source
    bool stopped = false;
    bool onceMark = false;
    bool rebuildPassDone = false;
    bool inTransaction = false;
    bool dupePhase = false;
    bool offlineList = false;
};

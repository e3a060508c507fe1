#include "scanner/ScanRun.h"
#include "scanner/RemovalGate.h"
#include "app/CauseTexts.h"
#include "app/TextHelpers.h"
#include "platform/FileNames.h"
#include "platform/archive/ArchiveExtractor.h"

#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/PathHelpers.h"
#include "app/UData.h"
#include "app/WorkFolders.h"
#include "library/HaveStatistics.h"
#include "library/MainDatabase.h"
#include "platform/FileMoves.h"
#include "platform/archive/StagedArchive.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/PooledStatement.h"
#include "platform/db/DbTypes.h"
#include "app/FailureCause.h"
#include "scanner/HandOverJournal.h"
#include "scanner/StagedLeftovers.h"
#include "scanner/FileBytesProgress.h"
#include "scanner/HaveWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QLocale>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <future>
#include <unistd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

TRebuildFileFn RebuildFileHook;

// ---- Host defaults ----

void TScanRunHost::Log(int, int, const QString &, const QString &) {}
int TScanRunHost::AskDecision(const QString &, int) { return 0; }
bool TScanRunHost::CheckStopRequested() { return false; }
void TScanRunHost::ShowStatus(const QString &) {}
void TScanRunHost::SetCurrentFile(const QString &) {}
void TScanRunHost::SetFileProgress(int, int) {}
void TScanRunHost::SetOverallProgress(int, int) {}
void TScanRunHost::DisableStop() {}

namespace {

// Absolute, clean, symbolic links resolved where the folder exists, with a trailing "/".
QString RootForm(const QString &path)
{
    if (path.isEmpty())
        return QString();
    QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString canonical = CanonicalPathByName(p);
    if (!canonical.isEmpty())
        p = canonical;
    return p.endsWith(QLatin1Char('/')) ? p : p + QLatin1Char('/');
}

bool Inside(const QString &path, const QString &folderWithSlash)
{
    return !folderWithSlash.isEmpty() && path.startsWith(folderWithSlash);
}

bool HashUsable(const QString &hash, int width)
{
    // Asked for every row of a profile: no text is built to compare with.
    return !hash.isEmpty()
           && (hash.size() != width || std::any_of(hash.cbegin(), hash.cend(), [](QChar c) { return c != QLatin1Char('0'); }));
}

// A text column as SQLite keeps it (UTF-8): one conversion instead of two for whole ROM tables.
QString ColumnUtf8(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    if (!text)
        return {};
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
}

// Whether the name, upper-cased, ends in ".ZIP", ".RAR" or ".7Z"; a plain ASCII ending is
// compared as it stands.
bool NamesArchive(const QString &name)
{
    const qsizetype n = name.size();
    bool ascii = true;
    for (qsizetype i = std::max<qsizetype>(0, n - 4); i < n && ascii; ++i)
        ascii = name[i].unicode() < 0x80;
    if (!ascii) {
        const QString upper = name.toUpper();
        return upper.endsWith(QLatin1String(".ZIP")) || upper.endsWith(QLatin1String(".RAR"))
               || upper.endsWith(QLatin1String(".7Z"));
    }
    return name.endsWith(QLatin1String(".ZIP"), Qt::CaseInsensitive)
           || name.endsWith(QLatin1String(".RAR"), Qt::CaseInsensitive)
           || name.endsWith(QLatin1String(".7Z"), Qt::CaseInsensitive);
}

// prefix + name.toUpper(), made in one piece when the name is plain ASCII.
QString RomKey(const QString &prefix, const QString &name)
{
    QString key(prefix.size() + name.size(), Qt::Uninitialized);
    char16_t *to = reinterpret_cast<char16_t *>(key.data());
    const char16_t *head = reinterpret_cast<const char16_t *>(prefix.constData());
    std::copy(head, head + prefix.size(), to);
    to += prefix.size();
    const char16_t *from = reinterpret_cast<const char16_t *>(name.constData());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = from[i];
        if (c >= 0x80)
            return prefix + name.toUpper();
        to[i] = c >= 'a' && c <= 'z' ? char16_t(c - 32) : c;
    }
    return key;
}

// ColumnUtf8(...).toUpper(), with plain ASCII (every hash text) upper-cased as it is copied.
QString ColumnUpper(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    if (!text)
        return {};
    const int length = sqlite3_column_bytes(stmt, column);
    if (length == 0)
        return QString::fromUtf8(text, 0).toUpper();
    QString out(length, Qt::Uninitialized);
    char16_t *to = reinterpret_cast<char16_t *>(out.data());
    for (int i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80)
            return QString::fromUtf8(text, length).toUpper();
        to[i] = c >= 'a' && c <= 'z' ? char16_t(c - 32) : char16_t(c);
    }
    return out;
}

// ColumnUtf8(...).toInt(), with a lone digit read directly.
int ColumnInt(sqlite3_stmt *stmt, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    if (!text)
        return 0;
    const int length = sqlite3_column_bytes(stmt, column);
    if (length == 1 && text[0] >= '0' && text[0] <= '9')
        return text[0] - '0';
    return QString::fromUtf8(text, length).toInt();
}

} // namespace

// The same order as QString::compare(Qt::CaseInsensitive) gives, with the common case of plain
// ASCII compared directly; a difference outside ASCII is left to Qt's case folding.
bool ListedBefore(const QString &a, const QString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const QChar *x = a.constData(), *y = b.constData();
    qsizetype i = 0;
    int c = 0;
    for (; i < n; ++i) {
        const char16_t u = x[i].unicode(), v = y[i].unicode();
        if (u == v)
            continue;
        if (u >= 0x80 || v >= 0x80) {
            c = a.compare(b, Qt::CaseInsensitive);
            break;
        }
        const char16_t lu = u >= 'A' && u <= 'Z' ? char16_t(u + 32) : u;
        const char16_t lv = v >= 'A' && v <= 'Z' ? char16_t(v + 32) : v;
        if (lu != lv) {
            c = lu < lv ? -1 : 1;
            break;
        }
    }
    if (i == n && c == 0)
        c = a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
    return c != 0 ? c < 0 : a < b;
}

TScanRun::TScanRun(const TScanRunParams &params, TScanRunHost &host, TArchiveSlots *externalSlots)
    : p(params), host(host), archiveSlots(externalSlots)
{
    if (!archiveSlots) {
        ownSlots = std::make_unique<TArchiveSlots>();
        archiveSlots = ownSlots.get();
    }
    // One member with a name that leaves the folder spoils only itself during a run.
    formerSkipUnsafe = archiveSlots->SkipUnsafeNames;
    archiveSlots->SkipUnsafeNames = true;
    answers = p.DecisionAnswers;
}

TScanRun::~TScanRun()
{
    // The early read-ahead's helpers use the run: they end before anything else goes.
    if (earlyListing.valid())
        earlyListing.wait();
    earlyReadAhead.reset();
    archiveSlots->SkipUnsafeNames = formerSkipUnsafe;
    RebuildPipeline.reset(); // commits under way end first
    haveWriter.reset();
    if (inTransaction && p.Db) {
        try {
            p.Db->rollback();
        } catch (...) {
        }
    }
}

// ---- Small services ----

void TScanRun::Log(int kind, int icon, const QString &message, const QString &detail)
{
    // The log is text: a name's bytes that are not UTF-8 are shown marked, never raw.
    const QString readableMessage = ReadableFileName(message);
    const QString readableDetail = ReadableFileName(detail);
    if (LogInterceptor && LogInterceptor(kind, icon, readableMessage, readableDetail))
        return;
    host.Log(kind, icon, readableMessage, readableDetail);
}

bool TScanRun::CheckStop()
{
    if (stopped)
        return true;
    if (host.CheckStopRequested())
        stopped = true;
    return stopped;
}

unsigned char TScanRun::Ask(const QString &question, int kind)
{
    if (kind < 0 || kind > 6)
        return daAsk;
    if (answers[kind] == daYesToAll || answers[kind] == daNoToAll)
        return answers[kind];
    const int answer = host.AskDecision(ReadableFileName(question), kind);
    answers[kind] = answer < 0 ? daNoToAll : (unsigned char)(std::clamp(answer, 0, 2));
    return answers[kind];
}

void TScanRun::ShowStep(int textId)
{
    host.ShowStatus(GetLangText(61) + QStringLiteral(" : ") + GetLangText(textId));
}

void TScanRun::ShowActionStatus()
{
    // What a stopped rebuild still does is end the writes under way.
    if (stopped && p.RebuildMode && !rebuildPassDone) {
        ShowStep(txStoppingWrites);
        return;
    }
    ShowStep(dupePhase ? 419 : p.RebuildMode && !rebuildPassDone ? 200 : 149);
}

bool TScanRun::AllRootsPlain() const
{
    return p.RootKind[0] == 0 && p.RootKind[1] == 0 && p.RootKind[2] == 0;
}

bool TScanRun::InRoot(const QString &path) const
{
    for (const QString &root : roots)
        if (Inside(path, root))
            return true;
    return false;
}

QString TScanRun::SetNameOf(qint64 setId)
{
    if (setNames.isEmpty()) {
        setNames.reserve(qsizetype(lists.Sets.size()));
        for (const Trecsets &set : lists.Sets)
            setNames.insert(set.SetId, set.SetName);
    }
    return setNames.value(setId);
}

TMatchLists &TScanRun::Lists()
{
    if (hashListsPending) {
        hashListsPending = false;
        lists.Crcs.reserve(rows.size());
        lists.Md5s.reserve(rows.size());
        lists.Sha1s.reserve(rows.size());
        for (const TScanRomRow &row : rows)
            lists.AddRomHashes(row.Id, row.Crc.toLatin1(), row.Md5.toLatin1(), row.Sha1.toLatin1());
    }
    return lists;
}

TScanRomRow *TScanRun::Row(qint64 romId)
{
    return const_cast<TScanRomRow *>(FindRow(romId));
}

const TScanRomRow *TScanRun::FindRow(qint64 romId) const
{
    if (rows.empty())
        return nullptr;
    if (rowIdsDense) {
        const qint64 at = romId - rows.front().Id;
        return at >= 0 && at < qint64(rows.size()) ? &rows[size_t(at)] : nullptr;
    }
    const auto it = std::lower_bound(rows.begin(), rows.end(), romId,
                                     [](const TScanRomRow &row, qint64 id) { return row.Id < id; });
    return it != rows.end() && it->Id == romId ? &*it : nullptr;
}

void TScanRun::SetHave(TScanRomRow &row, bool have)
{
    if (row.Have == have)
        return;
    if (haveJournal)
        haveJournal->push_back({row.Id, row.Have});
    row.Have = have;
    if (have) {
        pendingHave.push_back(row.Id);
        ++counters.HaveWrites;
        if (pendingHave.size() >= 512)
            FlushHave();
    } else {
        SettleHave();
        p.Db->execSql(QStringLiteral("UPDATE %1 SET Have = 0 WHERE ID = %2").arg(romTable).arg(row.Id));
    }
}

// Present rows go to the table in batches, written behind the run on the writer's thread.
void TScanRun::FlushHave()
{
    if (pendingHave.empty())
        return;
    std::vector<qint64> ids;
    ids.swap(pendingHave);
    if (!haveWriter)
        haveWriter = std::make_unique<THaveWriter>(*p.Db, romTable);
    haveWriter->Write(std::move(ids));
}

void TScanRun::SettleHave()
{
    FlushHave();
    if (haveWriter)
        haveWriter->Settle();
}

QString TScanRun::MoveToBackup(const QString &path)
{
    return MoveToBackup(path, ReadStampOf(path));
}

QString TScanRun::MoveToBackup(const QString &path, const TFileStamp &read)
{
    lastMoveError.clear();
    NoteFilesChanging();
    const QString moved = RemovalGate::MoveToBackup(path, p.BackupPath, read, &lastMoveError);
    // The name no longer holds the file that was read: what is written there later is the run's.
    if (!moved.isEmpty() && path == readPath)
        readPath.clear();
    return moved;
}

bool TScanRun::LookBeforeReading(const QString &path, struct stat &st)
{
    const QByteArray native = FileNameBytes(path);
    if (::lstat(native.constData(), &st) != 0)
        return false;
    TFileStamp stamp;
    if (S_ISLNK(st.st_mode)) {
        if (::stat(native.constData(), &st) != 0)
            return false;
    } else {
        stamp = StampOfStat(st);
    }
    if (!S_ISREG(st.st_mode))
        return false;
    // The first look at the file stands: a later one may come after a read.
    if (readPath != path) {
        readPath = path;
        readStamp = stamp;
    }
    return true;
}

void TScanRun::FollowRename(const QString &from, const QString &to)
{
    if (from != readPath)
        return;
    readPath = to;
    const TFileStamp now = StampOfFile(to);
    if (now.Known && readStamp.Known && now.Device == readStamp.Device && now.Inode == readStamp.Inode
        && now.Size == readStamp.Size && now.ModifiedNs == readStamp.ModifiedNs)
        readStamp = now;
}

QString TScanRun::LastMoveFailure() const
{
    return FailureCause(lastMoveError);
}

void TScanRun::LogUnreadable(const QString &path, const QString &cause)
{
    ++unreadableCount;
    Log(lekError, 4, GetLangText(181), path + QStringLiteral("\n\r ") + cause);
}

void TScanRun::NoteListingFailure(const QString &path, int err)
{
    // A folder or file gone since its folder was read is no loss.
    if (err == ENOENT)
        return;
    std::lock_guard<std::mutex> lock(listingFailuresLock);
    listingFailures.emplace_back(path, err);
}

void TScanRun::LogListingFailures()
{
    std::vector<std::pair<QString, int>> failures;
    {
        std::lock_guard<std::mutex> lock(listingFailuresLock);
        failures.swap(listingFailures);
    }
    for (const auto &[path, err] : failures)
        LogUnreadable(path, FailureCauseOf(err));
}

void TScanRun::CheckFolderReachable(const QString &folder)
{
    struct stat st;
    if (::stat(FileNameBytes(folder).constData(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            LogUnreadable(folder, FailureCauseOf(errno));
    }
}

// ---- The run ----

namespace {

// The run whose log hears why an extraction folder had to be replaced (extraction runs on the
// run's own thread).
thread_local TScanRun *freshFolderRun = nullptr;

void LogFreshFolderNotice(const QString &cause)
{
    if (freshFolderRun)
        freshFolderRun->Log(lekWarning, 4, cause, QString());
}

} // namespace

bool TScanRun::Execute()
{
    struct TNoticeScope
    {
        TScanRun *previous;
        explicit TNoticeScope(TScanRun *run) : previous(freshFolderRun)
        {
            freshFolderRun = run;
            FreshFolderNotice = LogFreshFolderNotice;
        }
        ~TNoticeScope() { freshFolderRun = previous; }
    } noticeScope(this);
    if (!p.Db || p.ProfileId <= 0) {
        refusal = QStringLiteral("No profile");
        return false;
    }
    if (!CheckRoots()) {
        Log(lekError, -1, refusal, QString());
        return false;
    }
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        runStarted = qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    FinishHandOvers();
    setTable = ProfileTableName(QLatin1Char('Y'), p.ProfileId);
    romTable = ProfileTableName(QLatin1Char('Z'), p.ProfileId);
    // A scan's first root is listed on a helper while the run loads its rows: nothing the
    // preparation does touches the files of a root.
    if (!p.RebuildMode && p.ScanAfterRebuild && !roots.isEmpty()) {
        // With an old cache most archives are found there, unopened: nothing to read early.
        const QString cacheFolder = p.CacheFolder.isEmpty() ? CacheFolder() : IncludeTrailingSlash(p.CacheFolder);
        const bool readEarly =
            !AllRootsPlain() && !PathTaken(TScanCache::ArchivePath(cacheFolder, CacheStamp(), p.ProfileId));
        earlyListing = std::async(std::launch::async, [this, readEarly, root = roots.first()] {
            QStringList files;
            if (FolderExistsW(root))
                ListFolder(root, files, true, false);
            std::sort(files.begin(), files.end(), ListedBefore);
            // Archives in a root that is not a plain folder need nothing of the preparation to be
            // opened and have their directories read: that starts now, the rest waits for the
            // old cache and the lists.
            if (readEarly && files.size() > 8) {
                const int threads = std::clamp(QThread::idealThreadCount() - 1, 1, 16);
                // The window bounds what waits in memory for the run, a few kB a zip.
                earlyReadAhead = std::make_unique<TZipPrefetch>(
                    files, WorkToReadAhead(files), threads, 32768,
                    [this](const QString &path) { return ReadAheadArchiveFile(path); },
                    [this](TPrefetchedZip &out) { FinishArchiveReadAhead(out); });
            }
            return files;
        });
    }
    try {
        Prepare();
        RunPasses();
        if (SettleRebuild)
            SettleRebuild();
        Finish();
    } catch (const DbError &e) {
        // The profile's tables cannot be written (most often the program folder's disk is full):
        // the run ends here, its transaction rolled back, and says why.
        StopOnDatabaseFailure(QString::fromLocal8Bit(e.what()));
        return false;
    }
    return true;
}

void TScanRun::StopOnDatabaseFailure(const QString &error)
{
    stopped = true;
    if (earlyListing.valid())
        earlyListing.wait();
    earlyReadAhead.reset();
    RebuildPipeline.reset();
    haveWriter.reset();
    if (inTransaction && p.Db) {
        inTransaction = false;
        try {
            p.Db->rollback();
        } catch (const std::exception &) {
        }
    }
    archiveSlots->CloseSourceZip();
    QString cause = FailureCause(error);
    if (cause == error) {
        // SQLite names a full disk in its own words, or only as an I/O error when the journal
        // could not be made: the disk's free space tells.
        const QString file = p.Db ? p.Db->databaseFileName() : QString();
        const qint64 free = file.isEmpty() ? -1 : FreeBytesAt(QFileInfo(file).absolutePath());
        if (error.contains(QLatin1String("disk is full"), Qt::CaseInsensitive) || (free >= 0 && free < (qint64(1) << 16)))
            cause = FailureCauseOf(ENOSPC) + QStringLiteral(" (") + error + QLatin1Char(')');
    }
    refusal = GetLangText(txRunStoppedDatabase).arg(cause);
    Log(lekError, -1, refusal, p.Db ? p.Db->databaseFileName() : QString());
}

// Files a killed run had taken out of a root for their fix go back to their free places; what it
// had staged beside the user's files (in roots and source folders alike) goes.
void TScanRun::FinishHandOvers()
{
    for (const TStagedLeftover &left : RemoveStagedLeftovers()) {
        if (left.Removed)
            Log(lekDone, 4, GetLangText(318), left.Path + QStringLiteral("\n\r ") + GetLangText(txLeftByInterruptedWrite));
        else if (left.PutBack)
            Log(lekWarning, 4, GetLangText(318), left.Path + QStringLiteral("\n\r ") + GetLangText(txPutBackInterrupted));
        else
            Log(lekWarning, 4, GetLangText(318), left.Path + QStringLiteral("\n\r ") + GetLangText(txKeptBecause).arg(left.Why));
    }
    for (const THandOverJournal::TFinished &f : THandOverJournal().FinishLeftOvers({p.BackupPath}, roots)) {
        if (f.PutBack)
            Log(lekWarning, 8, GetLangText(172),
                f.Original + QStringLiteral("\n\r ") + GetLangText(txKeptInPlaceInterrupted));
        else if (f.Kept)
            Log(lekError, 8, GetLangText(172),
                (f.Moved.isEmpty() ? f.Original : f.Moved) + QStringLiteral("\n\r ")
                    + GetLangText(txCannotGoBackNowNoteKept).arg(f.Original, f.Error));
        else
            Log(lekError, 8, GetLangText(172), f.Original + QStringLiteral("\n\r ") + f.Error);
    }
}

// The roots: absolute, each once, none inside another (a nested root's files would be met
// twice); a root that holds the program's own folders is refused.
bool TScanRun::CheckRoots()
{
    p.RomsPath = RootForm(p.RomsPath);
    p.SamplesPath = p.SamplesPath.isEmpty() ? p.RomsPath : RootForm(p.SamplesPath);
    p.ChdsPath = p.ChdsPath.isEmpty() ? p.RomsPath : RootForm(p.ChdsPath);
    if (!p.BackupPath.isEmpty())
        p.BackupPath = RootForm(p.BackupPath);
    QStringList all{p.RomsPath, p.SamplesPath, p.ChdsPath};
    all.removeAll(QString());
    for (QString &folder : p.ProtectedFolders)
        folder = RootForm(folder);
    for (const QString &root : std::as_const(all)) {
        for (const QString &folder : std::as_const(p.ProtectedFolders)) {
            if (Inside(folder, root)) {
                refusal = GetLangText(txcRootHoldsProgramFolder).arg(root, folder);
                return false;
            }
        }
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    roots.clear();
    for (const QString &root : std::as_const(all)) {
        bool nested = false;
        for (const QString &other : std::as_const(all))
            if (other != root && Inside(root, other))
                nested = true;
        if (!nested)
            roots.append(root);
    }
    std::sort(roots.begin(), roots.end(), [](const QString &a, const QString &b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return true;
}

void TScanRun::Prepare()
{
    archiveSlots->ClearExtractFolders();
    rebuildPassDone = false;
    AbsDatabase &db = *p.Db;

    // Profile values.
    QString headerFile;
    offlineList = false;
    {
        TPooledStatement q(db, QStringLiteral("SELECT Filemode, Header, Original FROM Profiles WHERE ID = ?1"));
        sqlite3_bind_int64(q.get(), 1, p.ProfileId);
        if (sqlite3_step(q.get()) == SQLITE_ROW) {
            splitMode = ColumnText(q.get(), 0).toInt();
            headerFile = ColumnText(q.get(), 1);
            offlineList = ColumnText(q.get(), 2) == QLatin1String("O");
        }
        sqlite3_reset(q.get());
    }
    includeMerge = splitMode == smNotSplit || splitMode == smSplitNotMerged;
    includeDupe = splitMode == smSplitMerged || splitMode == smSplitNotMerged;

    if (!headerFile.isEmpty()) {
        const QString folder = p.HeadersFolder.isEmpty() ? HeadersFolder() : IncludeTrailingSlash(p.HeadersFolder);
        const QString path = FindHeaderRuleFile(folder, headerFile);
        QString error;
        headerRules.CopyFolder = WorkFolder();
        const bool loaded = headerRules.LoadHeaderRules(path, error);
        Log(loaded ? lekDone : lekError, 12, GetLangText(368), path);
        // Without its rules a headered ROM reads as a wrong file, which a fix moves out of its
        // set: the user is told before anything is fixed, and unless they still want fixes (a
        // run without anyone to ask never does), this run fixes nothing.
        if (!loaded && answers[dkFixFiles] != daNoToAll
            && host.AskDecision(GetLangText(txHeaderRulesNotLoadedAsk).arg(path), dkFixFiles) <= 0) {
            answers[dkFixFiles] = daNoToAll;
            Log(lekWarning, 12, GetLangText(txHeaderRulesNotLoadedNoFix), path);
        }
    }

    db.startTransaction();
    inTransaction = true;
    ShowStep(270);

    LoadRows();

    lists.ClearMatchLists();
    hashListsPending = true;
    FillSetAndRomLists();

    // Which hashes this run computes.
    bool anyMd5 = false, anySha1 = false, autoMd5 = false, autoSha1 = false;
    for (const TScanRomRow &row : rows) {
        anyMd5 = anyMd5 || !row.Md5.isEmpty();
        anySha1 = anySha1 || !row.Sha1.isEmpty();
        if (!archivesAsRoms && NamesArchive(row.Romname))
            archivesAsRoms = true;
        if (!row.Romname.endsWith(QLatin1Char('\\')) && row.Type == 0
            && (row.Crc.isEmpty() || row.Crc == QLatin1String("FFFFFFFF") || row.Crc == QLatin1String("00000000"))) {
            if (HashUsable(row.Md5, 32) && row.Md5 != QLatin1String("D41D8CD98F00B204E9800998ECF8427E"))
                autoMd5 = true;
            else if (HashUsable(row.Sha1, 40) && row.Sha1 != QLatin1String("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"))
                autoSha1 = true;
        }
    }
    if (p.ForceMd5 && (offlineList || !anyMd5)) {
        p.ForceMd5 = false;
        Log(lekWarning, 21, GetLangText(616), QString());
    }
    if (p.ForceSha1 && (offlineList || !anySha1)) {
        p.ForceSha1 = false;
        Log(lekWarning, 22, GetLangText(617), QString());
    }
    if (autoMd5) {
        compareMd5 = true;
        Log(lekWarning, 21, GetLangText(618), QString());
    } else {
        compareMd5 = p.ForceMd5;
    }
    if (autoSha1) {
        compareSha1 = true;
        Log(lekWarning, 22, GetLangText(619), QString());
    } else {
        compareSha1 = p.ForceSha1;
    }

    // Caches, with the forced-hash flags as they now stand.
    QString cacheFolder = p.CacheFolder.isEmpty() ? CacheFolder() : IncludeTrailingSlash(p.CacheFolder);
    QDir().mkpath(cacheFolder);
    const QString stamp = CacheStamp();
    scanCache.Begin(TScanCache::ArchivePath(cacheFolder, stamp, p.ProfileId), cacheFolder + QStringLiteral("cache"),
                    CacheHashFlags(p.ForceMd5, p.ForceSha1), !p.ScanAfterRebuild);
    if (p.RebuildMode)
        rebuildCache.Begin(TRebuildCache::FilePath(cacheFolder, stamp));
}

QString TScanRun::CacheStamp() const
{
    QString stamp = p.DatabaseStamp;
    if (stamp.isEmpty() && DataModule1 && &DataModule1->DBDatabase == p.Db) {
        try {
            stamp = GetDatabaseStamp();
        } catch (...) {
        }
    }
    return stamp.isEmpty() ? QStringLiteral("00000000") : stamp;
}

void TScanRun::LoadRows()
{
    AbsDatabase &db = *p.Db;
    ShowStep(270);
    rows.clear();
    rowIdsDense = false;
    const qint64 count = db.queryValue(QStringLiteral("SELECT COUNT(*) FROM %1").arg(romTable)).toLongLong();
    host.SetOverallProgress(0, int(count));
    // Resetting what the table says is present is one statement (a rebuild that skips its scan
    // keeps it).
    if (p.ScanAfterRebuild)
        db.execSql(QStringLiteral("UPDATE %1 SET Have = 0 WHERE Have <> 0").arg(romTable));
    rows.reserve(size_t(count));
    TPooledStatement q(db, QStringLiteral("SELECT ID, Romname, Space, CRC, MD5, SHA1, Type, Setname, Setnamemaster, "
                                          "Have, Merge, Dupe FROM %1 ORDER BY ID")
                               .arg(romTable));
    while (sqlite3_step(q.get()) == SQLITE_ROW) {
        TScanRomRow r;
        r.Id = sqlite3_column_int64(q.get(), 0);
        r.Romname = ColumnUtf8(q.get(), 1);
        r.Space = sqlite3_column_int64(q.get(), 2);
        r.Crc = ColumnUpper(q.get(), 3);
        r.Md5 = ColumnUpper(q.get(), 4);
        r.Sha1 = ColumnUpper(q.get(), 5);
        r.Type = ColumnInt(q.get(), 6);
        r.Setname = sqlite3_column_int64(q.get(), 7);
        r.Setnamemaster = sqlite3_column_int64(q.get(), 8);
        r.SetnameNull = sqlite3_column_type(q.get(), 7) == SQLITE_NULL;
        r.SetnamemasterNull = sqlite3_column_type(q.get(), 8) == SQLITE_NULL;
        r.Have = sqlite3_column_int64(q.get(), 9) != 0;
        r.Merge = sqlite3_column_int64(q.get(), 10) != 0;
        r.Dupe = sqlite3_column_int64(q.get(), 11) != 0;
        rows.push_back(std::move(r));
    }
    sqlite3_reset(q.get());
    strongHashKinds = MarkCrcTwins(rows);
    rowIdsDense = !rows.empty() && rows.back().Id - rows.front().Id + 1 == qint64(rows.size());
    host.SetOverallProgress(int(count), int(count));
}

// The walk of ComputeHaveStatistics with the lists as its sink, over the rows already loaded:
// ROM rows by their set column (ties in ID order, as the column's index gives them), each
// counted row of a set the set table holds becomes a ROM record, and each set with counted rows
// a set record.
void TScanRun::FillSetAndRomLists()
{
    std::vector<std::pair<qint64, QString>> sets;
    {
        TPooledStatement q(*p.Db, QStringLiteral("SELECT ID, Gamename FROM %1 ORDER BY ID").arg(setTable));
        while (sqlite3_step(q.get()) == SQLITE_ROW)
            sets.emplace_back(sqlite3_column_int64(q.get(), 0), ColumnUtf8(q.get(), 1));
        sqlite3_reset(q.get());
    }
    const bool byMaster = ModeUsesMasterSet(splitMode);
    std::vector<const TScanRomRow *> order;
    order.reserve(rows.size());
    for (const TScanRomRow &row : rows)
        if (!(byMaster ? row.SetnamemasterNull : row.SetnameNull))
            order.push_back(&row);
    const auto group = [byMaster](const TScanRomRow *row) { return byMaster ? row->Setnamemaster : row->Setname; };
    const auto bySet = [&group](const TScanRomRow *a, const TScanRomRow *b) { return group(a) < group(b); };
    // Tables imported set by set are in that order already.
    if (!std::is_sorted(order.begin(), order.end(), bySet))
        std::stable_sort(order.begin(), order.end(), bySet);
    setIds.clear();
    setIds.reserve(sets.size());
    for (const auto &set : sets)
        setIds.push_back(set.first);
    rowsBySet.clear();
    rowsBySet.reserve(order.size());
    for (const TScanRomRow *row : order)
        rowsBySet.push_back(int(row - rows.data()));
    lists.Roms.reserve(order.size());
    // The counted rows with their sets; their keys are made afterwards, on several threads for
    // large tables.
    std::vector<std::pair<const TScanRomRow *, qint64>> countedRows;
    countedRows.reserve(order.size());
    size_t set = 0;
    qint64 counted = 0;
    const auto closeSet = [&] {
        if (counted > 0)
            lists.AddSet(sets[set].second, sets[set].first);
        counted = 0;
    };
    for (const TScanRomRow *row : order) {
        const qint64 rowSet = group(row);
        while (set < sets.size() && sets[set].first < rowSet) {
            closeSet();
            ++set;
        }
        if (set >= sets.size() || sets[set].first != rowSet)
            continue;
        if (!RowCountsInMode(splitMode, row->Merge, row->Dupe))
            continue;
        ++counted;
        countedRows.emplace_back(row, rowSet);
    }
    if (set < sets.size())
        closeSet();
    std::vector<QString> keys(countedRows.size());
    const auto makeKeys = [&countedRows, &keys](size_t from, size_t to) {
        QString prefix;
        qint64 prefixSet = 0;
        for (size_t i = from; i < to; ++i) {
            const auto &[row, rowSet] = countedRows[i];
            if (prefix.isEmpty() || prefixSet != rowSet) {
                prefix = QString::number(rowSet) + u'*';
                prefixSet = rowSet;
            }
            keys[i] = RomKey(prefix, row->Romname);
        }
    };
    const size_t parts = countedRows.size() >= 16384 ? 4 : 1;
    std::vector<std::future<void>> helpers;
    for (size_t part = 1; part < parts; ++part)
        helpers.push_back(std::async(std::launch::async, makeKeys, countedRows.size() * part / parts,
                                     countedRows.size() * (part + 1) / parts));
    makeKeys(0, countedRows.size() / parts);
    for (std::future<void> &helper : helpers)
        helper.get();
    for (size_t i = 0; i < countedRows.size(); ++i)
        lists.AddRom(countedRows[i].first->Id, countedRows[i].first->Romname, keys[i]);
    lists.Finish();
}

// ---- Listing ----

void TScanRun::ListFolder(const QString &folder, QStringList &files, bool skipBackup, bool mayStop)
{
    DIR *dir = ::opendir(FileNameBytes(folder).constData());
    if (!dir) {
        NoteListingFailure(folder, errno);
        return;
    }
    QStringList subfolders;
    while (dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        QString path = folder;
        path += FileNameFromBytes(name);
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::lstat(FileNameBytes(path).constData(), &st) != 0) {
                NoteListingFailure(path, errno);
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_REG) {
            files.append(path);
        } else if (type == DT_DIR) {
            subfolders.append(path + QLatin1Char('/'));
        }
        // Links and special files are never followed nor touched.
    }
    ::closedir(dir);
    for (const QString &sub : std::as_const(subfolders)) {
        if (mayStop && CheckStop())
            return;
        bool skip = skipBackup && sub == p.BackupPath;
        for (const QString &own : std::as_const(p.ProtectedFolders))
            skip = skip || sub == own;
        if (skip)
            continue;
        files.append(sub);
        ListFolder(sub, files, skipBackup, mayStop);
    }
}

// A file reached twice among the sources (a folder mounted a second time inside a source, two
// dropped names of one file, a hard link) is one source: only its first name in the list is
// kept, so that no two calls read, use and delete from the same file.
static void KeepFirstNameOfEachFile(QStringList &files)
{
    QSet<std::pair<quint64, quint64>> seen;
    qsizetype kept = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        struct stat st;
        if (!files[i].endsWith(QLatin1Char('/')) && ::stat(FileNameBytes(files[i]).constData(), &st) == 0) {
            const std::pair<quint64, quint64> id{quint64(st.st_dev), quint64(st.st_ino)};
            if (seen.contains(id))
                continue;
            seen.insert(id);
        }
        if (kept != i)
            files[kept] = std::move(files[i]);
        ++kept;
    }
    files.resize(kept);
}

void TScanRun::ListRoot(const QString &root, bool rebuildSources, QStringList &files)
{
    ShowStep(148);
    if (rebuildSources) {
        for (const QString &source : std::as_const(p.RebuildSources)) {
            const QString folder = RootForm(source);
            if (FolderExistsW(folder))
                ListFolder(folder, files, false);
            else
                CheckFolderReachable(folder);
        }
        // Dropped files are taken by their real path: one that reaches a root, the backup folder
        // or one of the program's own folders by a link is none of the run's sources.
        for (const QString &file : std::as_const(p.DroppedFiles)) {
            const QFileInfo info(file);
            const QString real = info.canonicalFilePath();
            if (real.isEmpty() || !FileExistsW(real))
                continue;
            bool own = InRoot(real) || Inside(real, p.BackupPath);
            for (const QString &folder : std::as_const(p.ProtectedFolders))
                own = own || Inside(real, folder);
            if (own) {
                Log(lekWarning, 4, GetLangText(305), file);
                continue;
            }
            files.append(real);
        }
    } else if (earlyListing.valid() && root == roots.first()) {
        files = earlyListing.get();
        LogListingFailures();
        CheckStop(); // a stop asked for while the helper listed ends the pass before its first file
        return;
    } else {
        ListFolder(root, files);
    }
    LogListingFailures();
    std::sort(files.begin(), files.end(), ListedBefore);
    if (rebuildSources)
        KeepFirstNameOfEachFile(files);
}

void TScanRun::RunPasses()
{
    bool sourcesListed = false;
    for (int pass = 0; pass < 2 && !stopped; ++pass) {
        if (pass == 1) {
            // The scan of the roots reads what the rebuild wrote: every commit first. Archives
            // written now are what the first bar follows.
            if (SettleRebuild) {
                const TFileBytesFollower writes(host, QString());
                SettleRebuild();
            }
            rebuildPassDone = true;
            if (!p.RebuildMode)
                break;
        }
        for (const QString &root : std::as_const(roots)) {
            if (CheckStop())
                break;
            host.SetOverallProgress(0, 0);
            QStringList files;
            if (FolderExistsW(root)) {
                if (p.RebuildMode && pass == 0) {
                    if (!sourcesListed) {
                        sourcesListed = true;
                        ListRoot(root, true, files);
                    }
                } else if (p.ScanAfterRebuild) {
                    ListRoot(root, false, files);
                }
            } else if (p.ScanAfterRebuild && !(p.RebuildMode && pass == 0)) {
                CheckFolderReachable(root);
            }
            if (!stopped)
                ShowActionStatus();
            counters.FilesListed += files.size();
            host.SetOverallProgress(0, int(std::max<qsizetype>(files.size() - 1, 0)));
            std::unique_ptr<TZipPrefetch> readAhead;
            if (earlyReadAhead && root == roots.first() && !(p.RebuildMode && pass == 0)) {
                readAhead = std::move(earlyReadAhead);
                if (readAhead->Files() != files)
                    readAhead.reset();
                else
                    readAhead->Release();
            }
            if (!readAhead && files.size() > 8) {
                // Zip directories and loose files' CRCs are read ahead on all cores; for the
                // rebuild, the sources' hashes, so that the archives' writers are fed sooner.
                const int threads = std::clamp(QThread::idealThreadCount() - 1, 1, 16);
                std::vector<char> wanted = WorkToReadAhead(files);
                if (p.RebuildMode && pass == 0) {
                    sourceHashKinds = hkCrc | (compareMd5 ? hkMd5 : 0) | (compareSha1 ? hkSha1 : 0);
                    AddSourcesToHashAhead(files, wanted);
                }
                readAhead = std::make_unique<TZipPrefetch>(files, std::move(wanted), threads, 1024, [this](const QString &path) {
                    return InRoot(path) ? ReadAheadArchive(path) : HashSourceAhead(path);
                });
            }
            for (qsizetype i = 0; i < files.size(); ++i) {
                if (CheckStop())
                    break;
                host.SetOverallProgress(int(i), int(files.size() - 1));
                prefetched = readAhead ? readAhead->Take(int(i)) : nullptr;
                prefetchedChecked = false;
                ProcessListedFile(files[i]);
                prefetched.reset();
                adopted.reset();
            }
            readAhead.reset();
            host.SetOverallProgress(0, 0);
            host.SetFileProgress(0, 0);
            host.SetCurrentFile(QString());
        }
    }
}

void TScanRun::ProcessListedFile(const QString &listed)
{
    const QString path = MapRenamedPath(listed);
    const TFileBytesFollower bytes(host, path);
    try {
        ProcessFile(path);
    } catch (const DbError &) {
        throw; // the program's own database, not this file: the run cannot go on
    } catch (const std::exception &e) {
        ShowActionStatus();
        archiveSlots->CloseSourceZip();
        const int err = ReadOpenError(path);
        if (ErrorMeansInUse(err))
            Log(lekWarning, 5, GetLangText(180), path);
        else if (PathTaken(path))
            LogUnreadable(path, err != 0 ? FailureCauseOf(err) : FailureCause(QString::fromLocal8Bit(e.what())));
    }
}

// A folder renamed by a case fix: the paths listed below its old name now live below the new one.
void TScanRun::NoteRenamedFolder(const QString &from, const QString &to)
{
    renamedFolders.append({from.endsWith(QLatin1Char('/')) ? from : from + QLatin1Char('/'),
                           to.endsWith(QLatin1Char('/')) ? to : to + QLatin1Char('/')});
}

QString TScanRun::MapRenamedPath(const QString &path) const
{
    QString mapped = path;
    for (const auto &rename : renamedFolders)
        if (mapped.startsWith(rename.first) && mapped != rename.first)
            mapped = rename.second + mapped.mid(rename.first.size());
    return mapped;
}

void TScanRun::LogArchiveEvent(const QString &archive, ArchiveEvent event, const QString &detail)
{
    if (event == ArchiveEvent::None)
        return;
    const auto it = archiveEventsLogged.constFind(archive);
    if (it != archiveEventsLogged.constEnd() && it.value() == int(event))
        return;
    archiveEventsLogged.insert(archive, int(event));
    Log(lekWarning, 4, ArchiveEventText(event, archive, detail), archive);
}

bool TScanRun::OpenArchiveByExtension(const QString &path, int &kind)
{
    const QString ext = LowerExtension(path);
    int order[3];
    if (ext == QLatin1String(".zip")) {
        order[0] = 1, order[1] = 3, order[2] = 2;
    } else if (ext == QLatin1String(".7z")) {
        order[0] = 3, order[1] = 1, order[2] = 2;
    } else if (ext == QLatin1String(".rar")) {
        order[0] = 2, order[1] = 1, order[2] = 3;
    } else {
        return false;
    }
    ++counters.ArchivesOpened;
    // What the reader the extension names ran into, logged when no reader takes the file.
    ArchiveEvent firstEvent = ArchiveEvent::None;
    QString firstError;
    for (int k : order) {
        bool ok = false;
        if (k == 1 && AdoptPrefetchedZip(path, ok))
            ; // read ahead
        else if (k == 1)
            ok = archiveSlots->OpenZipArchive(path, archiveSlots->Zip1);
        else if (k == 2)
            ok = archiveSlots->OpenRarArchive(path, archiveSlots->RAR1);
        else
            ok = archiveSlots->OpenSevenZipArchive(path, archiveSlots->SevenZip1);
        if (ok) {
            kind = k;
            return true;
        }
        if (k == order[0]) {
            firstEvent = archiveSlots->LastEvent;
            firstError = archiveSlots->LastError;
        }
    }
    if (firstEvent == ArchiveEvent::None && !firstError.isEmpty()) {
        // Refused without an event (an archive behind a stub, a program): it is left as it is,
        // and the log says it was not used.
        if (!archiveEventsLogged.contains(path)) {
            archiveEventsLogged.insert(path, -1);
            Log(lekWarning, 4, GetLangText(txSkippedName).arg(path) + QStringLiteral(" (") + CauseText(firstError) + QLatin1Char(')'), path);
        }
        return false;
    }
    LogArchiveEvent(path, firstEvent, firstError);
    return false;
}

bool TScanRun::FillFromCache(const QString &path, const TCachedArchive &cached)
{
    archiveSlots->SourceListing.Clear();
    archiveSlots->SourceListing = cached.Members;
    // The cache's lines stand for the file as the run looked at it for their key.
    archiveSlots->SourceListing.Stamp = ReadStampOf(path);
    archiveSlots->SourceMemberCount = cached.MemberCount;
    switch (cached.Kind) {
    case 1:
        archiveSlots->CloseSourceZip();
        archiveSlots->Zip1.FileName = path;
        archiveSlots->Zip1.MultiVolume = cached.MultiVolume;
        archiveSlots->SourceListing.Owner = &archiveSlots->Zip1;
        break;
    case 2:
        archiveSlots->SlotArchivePaths[TArchiveSlots::SourceRar] = path;
        archiveSlots->RAR1.MultiVolume = cached.MultiVolume;
        archiveSlots->RAR1.VolumePaths = QStringList{path};
        archiveSlots->SourceListing.Owner = &archiveSlots->RAR1;
        break;
    case 3:
        archiveSlots->SlotArchivePaths[TArchiveSlots::SourceSevenZip] = path;
        archiveSlots->SevenZip1.MultiVolume = cached.MultiVolume;
        archiveSlots->SevenZip1.VolumePaths = QStringList{path};
        archiveSlots->SourceListing.Owner = &archiveSlots->SevenZip1;
        break;
    default:
        return false;
    }
    return true;
}

void TScanRun::ProcessFile(const QString &path)
{
    host.SetCurrentFile(path);
    CurrentFile = path;
    onceMark = false;
    readPath.clear();
    readStamp = TFileStamp();
    if (path.endsWith(QLatin1Char('/'))) {
        VerifyFile(path, 0, false);
        return;
    }
    const bool inRoot = InRoot(path);
    if (inRoot && IsOwnFileInFlight(path))
        return;
    if (AllRootsPlain() && inRoot) {
        VerifyFile(path, 0, false);
        return;
    }
    const QString ext = LowerExtension(path);
    static const QString containerExt[4] = {QString(), QStringLiteral(".zip"), QStringLiteral(".rar"),
                                            QStringLiteral(".7z")};
    // One look at the file gives both parts of its cache key: the look taken ahead, when the
    // run has changed nothing on disk since (commits of a rebuild's first pass may still be
    // under way on other threads), else one now. What was read ahead counts only while the
    // file is as it was then.
    // The look taken ahead was taken before the read-ahead read anything of the file: its stamp
    // is what the run read.
    qint64 size = -1;
    QString identity;
    if (prefetched && !prefetched->ScanKey.isEmpty() && prefetched->Path == path && (!p.RebuildMode || rebuildPassDone)
        && prefetched->Generation == filesChanging.load(std::memory_order_acquire)) {
        size = prefetched->Size;
        identity = prefetched->Identity;
        prefetchedChecked = true;
        readPath = path;
        readStamp = prefetched->Stamp;
    } else {
        struct stat st;
        if (!LookBeforeReading(path, st))
            throw FileError("Cannot read " + path.toStdString());
        size = st.st_size;
        identity = CacheIdentity(st);
        if (prefetched && !prefetched->ScanKey.isEmpty()) {
            if (prefetched->Path != path || !prefetched->Stamp.SameAs(readStamp))
                prefetched.reset();
            else
                prefetchedChecked = true;
        }
    }
    const bool ahead = prefetched && prefetchedChecked;
    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString scanKey = ahead ? prefetched->ScanKey : CacheKey(fileName, size, identity);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString originalExt = dot < 0 || dot == fileName.size() - 1 ? QString() : fileName.mid(dot);
    bool scanKeyMissing = false;
    TCachedArchive cached;
    if (inRoot) {
        const bool hit = ahead ? prefetched->CacheHit : scanCache.FindArchive(scanKey, cached);
        if (hit && ahead)
            cached = std::move(prefetched->Cached);
        if (hit && FillFromCache(path, cached)) {
            ++counters.CacheArchiveHits;
            if (ahead)
                scanCache.WriteArchiveLines(prefetched->CacheBlock);
            else
                scanCache.WriteArchiveEntry(scanKey, cached.Kind, cached.Members, cached.MemberCount);
            preparedCheck = ahead ? prefetched.get() : nullptr;
            VerifySetArchive(path, originalExt, containerExt[cached.Kind], cached.Kind);
            return;
        }
        scanKeyMissing = true;
    } else if (p.RebuildMode) {
        const QString rebuildKey = CacheKey(path, size, identity);
        if (rebuildCache.FindArchive(rebuildKey, cached) && FillFromCache(path, cached)) {
            ++counters.CacheArchiveHits;
            rebuildCache.WriteArchiveEntry(rebuildKey, cached.Kind, cached.Members, cached.MemberCount,
                                           cached.MultiVolume);
            VerifySetArchive(path, originalExt, containerExt[cached.Kind], cached.Kind);
            return;
        }
    }
    int kind = 0;
    if (!ext.isEmpty() && OpenArchiveByExtension(path, kind)) {
        const bool multiVolume = kind == 1 ? archiveSlots->Zip1.MultiVolume : kind == 2 ? archiveSlots->RAR1.MultiVolume
                                                                                 : archiveSlots->SevenZip1.MultiVolume;
        // The directory read ahead, when the slot took it: its cache lines and look-ups are ready.
        const TPrefetchedZip *read = kind == 1 && adopted && adopted->Listed ? adopted.get() : nullptr;
        // A listing with repeated names is never cached: the cache keeps one line per name.
        const bool cacheable = !archiveSlots->SourceListing.HasRepeatedNames();
        if (!inRoot) {
            if (p.RebuildMode && cacheable)
                rebuildCache.WriteArchiveEntry(CacheKey(path, size, identity), kind, archiveSlots->SourceListing,
                                               archiveSlots->SourceMemberCount, multiVolume);
        } else if (scanKeyMissing && size >= 0 && !identity.isEmpty() && cacheable) {
            if (read)
                scanCache.WriteArchiveLines(read->CacheBlock);
            else
                scanCache.WriteArchiveEntry(scanKey, kind, archiveSlots->SourceListing, archiveSlots->SourceMemberCount);
        }
        preparedCheck = read;
        VerifySetArchive(path, originalExt, containerExt[kind], kind);
        return;
    }
    VerifyFile(path, 0, false);
}

// A file of a root that this run is writing beside its target (a staged archive, its writer's
// temporary file, a copy on its way) is passed over: it is as new as the run and carries one of
// the program's temporary names. Any other file, whatever its name, is the user's; what killed
// runs staged was removed at the start, through the record of what they staged.
bool TScanRun::IsOwnFileInFlight(const QString &path)
{
    if (!IsStagedLeftoverName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)))
        return false;
    struct stat st;
    if (::lstat(FileNameBytes(path).constData(), &st) != 0)
        return true; // gone meanwhile: it was being written
    return S_ISREG(st.st_mode) && qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec >= runStarted;
}

// ---- End of the run ----

void TScanRun::Finish()
{
    host.SetOverallProgress(0, 0);
    host.SetFileProgress(0, 0);
    host.SetCurrentFile(QString());
    // The new cache is closed here and written (and synced) on a helper thread while the run
    // goes on with its last steps; the run ends only once it is on disk.
    std::future<bool> cacheWritten =
        std::async(std::launch::async, [closed = scanCache.Close(stopped)]() mutable { return TScanCache::Write(std::move(closed)); });
    if (p.RebuildMode)
        rebuildCache.Finish();
    answers[dkFixFiles] = daAsk;
    answers[dkDeleteUnneeded] = daYesToAll;
    answers[dkCheckChd] = p.ProfileHasChds ? daYesToAll : daNoToAll;
    // The match lists are freed only after the duplicates phase: the rebuild it calls finds
    // the target's set through them.
    if (p.ScanAfterRebuild && !stopped)
        RunDuplicatesPhase();
    dupePhase = false;
    archiveSlots->CloseSourceZip();
    archiveSlots->Zip2.Reader.Close();
    archiveSlots->Zip2.ZipSlotState = 0;
    host.SetOverallProgress(0, 0);
    host.SetCurrentFile(QString());
    // The pause before Stop goes away is kept whole; work nobody sees is done during it.
    const auto pauseEnds = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    lists.ClearMatchLists();
    hashListsPending = false;
    SettleHave();
    std::this_thread::sleep_until(pauseEnds);
    host.DisableStop();
    if (!stopped)
        RunTorrentStep();

    ShowStep(245);
    AbsDatabase &db = *p.Db;
    SettleHave();
    // Every change of a row's present state went through SetHave, so the rows in memory count
    // as the table would.
    {
        const bool byMaster = ModeUsesMasterSet(splitMode);
        std::vector<THaveRow> walk;
        walk.reserve(rowsBySet.size());
        for (const int at : rowsBySet) {
            const TScanRomRow &row = rows[size_t(at)];
            walk.push_back({byMaster ? row.Setnamemaster : row.Setname, row.Have, row.Merge, row.Dupe});
        }
        finalStatistics = WalkHaveStatistics(setIds, walk, splitMode).Text();
    }
    const QStringList f = finalStatistics.split(QLatin1Char('/'));
    const QDateTime now = QDateTime::currentDateTime();
    db.execSql(QStringLiteral("UPDATE Profiles SET Havesets = :hs, Haveroms = :hr, Totalsets = :ts, "
                              "Totalroms = :tr, Lastscan = :ls WHERE ID = :id"),
               {{QStringLiteral("hs"), f.value(0).toLongLong()},
                {QStringLiteral("hr"), f.value(2).toLongLong()},
                {QStringLiteral("ts"), f.value(1).toLongLong()},
                {QStringLiteral("tr"), f.value(3).toLongLong()},
                {QStringLiteral("ls"), now},
                {QStringLiteral("id"), p.ProfileId}});
    db.commit(true);
    inTransaction = false;
    archiveSlots->ClearExtractFolders();

    cacheWritten.wait();
    const QString when = UserDateTimeText(now);
    QString message;
    if (p.RebuildMode)
        message = GetLangText(stopped ? 196 : 195) + QStringLiteral(" - ") + when;
    else
        message = GetLangText(stopped ? 179 : 176) + QStringLiteral(" - ") + when + QLatin1Char(' ') + p.BatchCaption;
    if (unreadableCount > 0)
        Log(lekError, 4,
            GetLangText(txResultIncomplete).arg(unreadableCount),
            p.ProfileDescription);
    Log(lekHeader, -1, message, p.ProfileDescription);
    rows.clear();
    rowIdsDense = false;
    setIds.clear();
    rowsBySet.clear();
    setNames.clear();
    ShowStep(62);
}

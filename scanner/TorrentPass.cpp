/*
 * Converts the .zip and .7z archives below a list of roots and counts how each one ended.
 * RunTorrentPass takes the roots in turn: ArchivesBelow lists the archives, RunJobs spreads them
 * over several threads, and Tally, back on the calling thread, turns the outcomes into counts and
 * log entries. Each converter first recognises an archive already in the wanted form, then looks
 * for content a rewrite would lose, and writes last, under a guard taken beforehand. One atomic
 * stop flag serves the whole pass, so a stop seen among the zips also skips the 7z files.
 */
#include "scanner/TorrentPass.h"
#include "app/CauseTexts.h"
#include "app/PathHelpers.h"
#include "platform/FileNames.h"

#include "app/CommandRunner.h"
#include "app/DatabaseWorker.h"
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/SharedAnswer.h"
#include "app/WorkFolders.h"
#include "platform/archive/ArchiveExtractor.h"
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/Torrent7zWriter.h"
#include "platform/archive/TorrentZipWriter.h"
#include "platform/archive/ZipReader.h"
#include "scanner/RemovalGate.h"
#include "scanner/SevenZipUpdate.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// 7z conversions hold an LZMA encoder (about 200 MiB) and a staging copy each.
constexpr int kMaxSevenZipWorkers = 4;

// One archive and its result. A single thread fills it, and it is read again only after the
// threads are joined, so it needs no lock.
struct Job
{
    QString path;
    TorrentZipOutcome outcome = TorrentZipOutcome::Failed;
    // The cause of a failure or the reason for a keep; Tally logs it.
    QString error;
    // Stays false when a stop came before this archive's turn. The outcome still reads Failed
    // then, so Tally must look here first.
    bool done = false;
};

// Converts the archives on several threads; results stay in the list's order.
void RunJobs(std::vector<Job> &jobs, int threads, const std::function<TorrentZipOutcome(const QString &, QString *)> &convert,
             const std::function<bool()> &stopRequested, std::atomic<bool> &stopped)
{
    // fetch_add gives each index to exactly one thread: with 3 jobs the values 0, 1 and 2 are
    // claimed once, and a thread that draws 3 or more is finished.
    std::atomic<size_t> next{0};
    auto work = [&]() {
        for (;;) {
            if (stopped.load())
                return;
            // Asked between archives only, so a conversion under way is completed. Several threads
            // may ask at the same time, and the callback must allow that.
            if (stopRequested && stopRequested()) {
                stopped.store(true);
                return;
            }
            const size_t i = next.fetch_add(1);
            if (i >= jobs.size())
                return;
            // The threads write to different elements of a vector that is not resized while they
            // run, which is why no lock is needed.
            jobs[i].outcome = convert(jobs[i].path, &jobs[i].error);
            jobs[i].done = true;
        }
    };
    // With 8 threads and 3 jobs this is 3. An empty list gives 0, lifted to 1, and that one worker
    // finds nothing to claim.
    const int count = std::max(1, std::min<int>(threads, int(jobs.size())));
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker too: a count of 3 starts two threads.
    for (int t = 1; t < count; ++t)
        pool.emplace_back(work);
    work();
    // The workers hold references to locals of this function, and destroying a std::thread that
    // was not joined ends the program.
    for (std::thread &t : pool)
        t.join();
}

// Runs after the join, so the counters need no lock and the log entries follow the order of the
// list.
void Tally(const std::vector<Job> &jobs, TorrentPassSummary &summary, const QString &what)
{
    for (const Job &job : jobs) {
        if (!job.done)
            continue;
        switch (job.outcome) {
        case TorrentZipOutcome::Rewritten:
            ++summary.rewritten;
            break;
        case TorrentZipOutcome::AlreadyDone:
            ++summary.alreadyDone;
            break;
        case TorrentZipOutcome::Failed:
            ++summary.failed;
            AddLogEntry(lekError, -1, what + QStringLiteral(" : ") + job.path, CauseText(job.error));
            break;
        case TorrentZipOutcome::Kept:
            // A deliberate keep is no failure.
            ++summary.kept;
            AddLogEntry(lekWarning, -1, what + QStringLiteral(" : ") + job.path, job.error);
            break;
        }
    }
}

// Every file below folder (relative "/" names, as the bytes of the names) and every empty folder
// (with a trailing "/"). Read by bytes: a member's name that is not UTF-8 is found as it is.
QList<Torrent7zSource> StagedMembers(const QString &folder, int &files)
{
    QList<Torrent7zSource> members;
    files = 0;
    // Folders still to read, relative to the base. Each but the first ends in "/", so names are
    // simply joined: "a/" and "b.bin" give "a/b.bin". The empty first one is the base itself.
    std::vector<QByteArray> pending{QByteArray()};
    const QByteArray base = FileNameBytes(folder) + '/';
    while (!pending.empty()) {
        const QByteArray relative = pending.back();
        pending.pop_back();
        DIR *dir = ::opendir((base + relative).constData());
        if (!dir)
            continue;
        bool empty = true;
        while (const dirent *item = ::readdir(dir)) {
            const QByteArray name(item->d_name);
            if (name == "." || name == "..")
                continue;
            // Set before the kind of the entry is known, so a folder holding nothing but a link is
            // not reported as empty.
            empty = false;
            const QByteArray child = relative + name;
            struct stat st;
            if (::lstat((base + child).constData(), &st) != 0 || S_ISLNK(st.st_mode))
                continue;
            // Pipes, sockets and devices match neither test and, like links, are neither listed
            // nor counted.
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(child + '/');
            } else if (S_ISREG(st.st_mode)) {
                members << Torrent7zSource{child, FileNameFromBytes(base + child)};
                ++files;
            }
        }
        ::closedir(dir);
        // An empty folder becomes a member with no file to read from; the base folder itself is
        // never a member.
        if (empty && !relative.isEmpty())
            members << Torrent7zSource{relative, QString()};
    }
    return members;
}

} // namespace

// Works from a list of folders still to read. A missing root gives an empty list, and a folder
// that cannot be opened is passed over. The final sort is needed because readdir promises no
// order, and the order of the log entries rests on it.
QStringList ArchivesBelow(const QString &root, const QString &extension)
{
    QStringList found;
    if (!FolderExistsW(root))
        return found;
    // Names are read as bytes (a name that is not UTF-8 is found too); links are never followed.
    QStringList folders{root};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        DIR *dir = ::opendir(FileNameBytes(folder).constData());
        if (!dir)
            continue;
        while (const dirent *item = ::readdir(dir)) {
            const char *name = item->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            const QString path = folder + QLatin1Char('/') + FileNameFromBytes(name);
            struct stat st;
            if (::lstat(FileNameBytes(path).constData(), &st) != 0)
                continue;
            // lstat reports a link as a link, so one that points back to a parent folder cannot
            // make the walk endless.
            if (S_ISDIR(st.st_mode))
                folders.append(path);
            else if (S_ISREG(st.st_mode) && path.endsWith(extension, Qt::CaseInsensitive))
                found << path;
        }
        ::closedir(dir);
    }
    found.sort();
    return found;
}

// The footer test comes first as it spares all other work. Every reason to keep the archive is
// settled before the extraction; after it a problem is a failure. Writing is the last step, so
// each earlier return comes before any replacement.
TorrentZipOutcome Torrent7zArchive(const QString &path, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return TorrentZipOutcome::Failed;
    };
    auto keep = [&](const QString &why) {
        if (error)
            *error = why;
        return TorrentZipOutcome::Kept;
    };
    if (HasValidTorrent7zFooter(path))
        return TorrentZipOutcome::AlreadyDone;
    // The rewrite replaces the archive only while it is the one read from here on.
    const ArchiveReplaceGuard guard = RemovalGate::ReplacementGuardBeforeReading(path);
    ArchiveListing listing = ListSevenZipArchive(path);
    // The tool is asked only when the built-in reader calls the archive unsupported; after any
    // other failure the reader's own error stands.
    if (!listing.ok && listing.unsupported)
        listing = ParseSevenZipToolListing(RunSevenZipTool({QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("--"), path}).output);
    // (A file that is no 7z at all is a failure; one that is but holds more is kept on purpose.)
    if (QString why; !SevenZipEndsWithItsHeader(path, &why))
        return listing.ok ? keep(why) : fail(why);
    if (!listing.ok)
        return fail(listing.error.isEmpty() ? QStringLiteral("cannot be listed") : listing.error);
    if (QString why; !SevenZipHoldsNothingOutsideItsStreams(listing, path, &why))
        return keep(why);
    if (listing.multiVolume || listing.encryptedData || listing.encryptedHeaders || listing.selfExtracting)
        return keep(QStringLiteral("multi-volume, encrypted or self-extracting archive"));
    // Folders are left out because StagedMembers counts regular files only: 2 folders and 5 files
    // must give 5 on both sides.
    int listedFiles = 0;
    for (const ArchiveMember &m : listing.members) {
        if (m.isLink)
            return keep(QStringLiteral("the archive holds links"));
        listedFiles += m.isFolder ? 0 : 1;
    }
    QTemporaryDir staging(WorkFolder() + QStringLiteral("t7z-XXXXXX"));
    if (!staging.isValid())
        return fail(QStringLiteral("cannot create a staging folder"));
    const QString folder = staging.path();
    // Removed by its bytes: Qt cannot remove an extracted name that is not UTF-8.
    staging.setAutoRemove(false);
    // Its destructor clears the staging folder on every return below. Locals are destroyed in
    // reverse order, so the path it refers to still exists at that moment.
    struct TRemoveStaging
    {
        const QString &folder;
        ~TRemoveStaging() { RemoveTree(folder); }
    } removeStaging{folder};
    // -y answers the tool's questions and -p gives an empty password, so the run does not wait for
    // input; "--" ends the options.
    const SevenZipRun run = RunSevenZipTool({QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-p"),
                                             QStringLiteral("-o") + folder, QStringLiteral("--"), path});
    if (!run.ok)
        return fail(run.error);
    // Skipped entries count as a failure too, because an archive written without them would have
    // lost members.
    const ExtractResult check = CheckExtractedTree(folder);
    if (!check.ok || !check.skipped.isEmpty())
        return fail(check.error.isEmpty() ? QStringLiteral("the archive holds links or special files") : check.error);
    // If "a.bin" and "A.BIN" land on a file system that ignores case, one file remains, and 1 of 2
    // is refused below.
    int files = 0;
    const QList<Torrent7zSource> members = StagedMembers(folder, files);
    // Names that differ only in ways the file system folds together would lose a member.
    if (files != listedFiles)
        return fail(QStringLiteral("%1 of %2 members could be extracted").arg(files).arg(listedFiles));
    // The write reads the staged files, so the staging folder has to last until it returns.
    QString why;
    if (!WriteTorrent7zFromFiles(path, members, &why, &guard))
        return fail(why);
    return TorrentZipOutcome::Rewritten;
}

// A zip that cannot be listed skips both keep tests and goes on to TorrentZipArchive, whose
// outcome is returned as it is.
TorrentZipOutcome TorrentZipRootArchive(const QString &path, QString *error)
{
    if (IsTorrentZipped(path))
        return TorrentZipOutcome::AlreadyDone;
    // A zip that reads well but holds bytes its rewrite would lose is kept on purpose.
    if (ListZipArchive(path).ok) {
        QString why;
        // With bytes in front the span test is not run and gives no reason, so the general text is
        // used. A reason from the span test is passed on unchanged.
        const bool front = ZipHasBytesInFront(path);
        if (front || !ZipListingSpansFile(path, &why)) {
            if (front || why.isEmpty())
                why = path + QLatin1Char(' ') + GetLangText(txDataInFrontReadOnly);
            if (error)
                *error = why;
            return TorrentZipOutcome::Kept;
        }
        // Comments and extra fields someone wrote are not carried into a TorrentZip.
        if (QString what; RemovalGate::ZipHoldsOwnBytes(path, &what)) {
            if (error)
                *error = what + QLatin1Char(' ') + GetLangText(txKeptOwnBytesRewrite);
            return TorrentZipOutcome::Kept;
        }
    }
    // The rewrite replaces the archive only while it is the one read here.
    const ArchiveReplaceGuard guard = RemovalGate::ReplacementGuardBeforeReading(path);
    return TorrentZipArchive(path, error, &guard);
}

// Roots are handled one after another, so an archive reached through two nested roots is never
// converted by two threads at once.
TorrentPassSummary RunTorrentPass(const QStringList &roots, const TorrentPassOptions &options)
{
    TorrentPassSummary summary;
    if (!options.torrentZip && !options.torrent7z)
        return summary;
    // Refused before any archive is read, since a rewrite changes the bytes of what is here the
    // ROM itself. The counts stay zero.
    if (options.archivesAsRoms) {
        AddLogEntry(lekWarning, -1, GetLangText(374), QString());
        summary.refused = true;
        return summary;
    }
    const int threads = options.threads > 0 ? options.threads : ProcessorCount();
    // The work folder is settled here, once, before several threads stage archives in it.
    WorkFolder();
    std::atomic<bool> stopped{false};
    const QString stripped = QStringLiteral("/");
    // "/roms//" becomes "/roms", which keeps double slashes out of the paths built from it; the
    // size test leaves "/" whole.
    auto rootPath = [&](QString root) {
        while (root.size() > 1 && root.endsWith(stripped))
            root.chop(1);
        return root;
    };
    if (options.torrentZip) {
        SetWorkerStatusText(GetLangText(61) + QStringLiteral(" : ") + GetLangText(205));
        for (const QString &root : roots) {
            if (stopped.load())
                break;
            std::vector<Job> jobs;
            for (const QString &path : ArchivesBelow(rootPath(root), QStringLiteral(".zip")))
                jobs.push_back(Job{path, TorrentZipOutcome::Failed, QString(), false});
            RunJobs(jobs, threads, TorrentZipRootArchive, options.stopRequested, stopped);
            Tally(jobs, summary, GetLangText(205));
        }
    }
    if (options.torrent7z && !stopped.load()) {
        SetWorkerStatusText(GetLangText(61) + QStringLiteral(" : ") + GetLangText(367));
        SharedAnswer = 2;
        for (const QString &root : roots) {
            if (stopped.load())
                break;
            std::vector<Job> jobs;
            for (const QString &path : ArchivesBelow(rootPath(root), QStringLiteral(".7z")))
                jobs.push_back(Job{path, TorrentZipOutcome::Failed, QString(), false});
            // With 16 threads 4 work here, with 2 only 2.
            RunJobs(jobs, std::min(threads, kMaxSevenZipWorkers), Torrent7zArchive, options.stopRequested, stopped);
            Tally(jobs, summary, GetLangText(367));
        }
    }
    // A worker asks about a stop once more before it finds the list used up, so this can be true
    // although every archive was handled.
    summary.stopped = stopped.load();
    return summary;
}

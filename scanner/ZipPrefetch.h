#pragma once
// Zip directories read ahead on helper threads while the run works through its sorted list of
// files: opening a zip and reading its directory is most of what a scan of unchanged zips costs,
// and it needs nothing but the file. The run takes each result in list order; a file that
// changed since it was read ahead is read again by the run itself.
#include "scanner/ArchiveSlots.h"
#include "scanner/RemovalGate.h"
#include "scanner/ScanCaches.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct TPrefetchedZip
{
    QString Path;
    bool Ok = false;          // the zip opened and listed as the source slot would take it
    qint64 Size = -1;         // the file as it was read
    qint64 ModifiedNs = -1;
    TMemberListing Listing;
    int MemberCount = 0;      // file members
    QString Crc;              // a loose file's CRC-32 (read-ahead kinds 2 and 4), "" when it failed
    // Read-ahead kind 4 (a rebuild source): the digests asked for (THashKind bits in HashKinds)
    // and the file they were read from.
    QString Md5, Sha1;
    unsigned HashKinds = 0;
    quint64 Device = 0, Inode = 0;
    // The file as it was looked at before anything of it was read (a link is not followed); a
    // result counts only for the file while it still has this stamp, and it is what the removal
    // gate is shown of it.
    TFileStamp Stamp;

    // Read-ahead kind 3 (an archive in a root), all from the look above:
    QString ScanKey;          // the file's scan cache key; "" when the file could not be looked at
    QString Identity;         // its identity, as the key has it (CacheIdentity)
    quint64 Generation = 0;   // the run's count of its own file changes before the file was looked at
    bool CacheHit = false;    // the old scan cache holds the archive's directory (in Cached)
    TCachedArchive Cached;
    bool Listed = false;      // Listing holds the zip's own directory (Ok tells whether usable)
    QStringList CacheBlock;   // the lines the new scan cache gets for Cached or Listing
    // The set check's look-ups for that listing: the set (-1 none; the name must still match
    // exactly), the folder of the file and each member's ROM record (-1 none).
    int SetAt = -1;
    QString Folder;
    std::vector<int> RomAt;
};

// What is read ahead for a file: nothing, its zip directory, its CRC-32, everything the run can
// know of an archive in a root before it takes it, or a rebuild source's hashes (the last two
// by the work given, TArchiveReadAhead).
enum TReadAheadKind : char { raNone = 0, raZipDirectory = 1, raCrc = 2, raArchive = 3, raHashes = 4 };

// The work of read-ahead kind 3, given by the run: it may read only what stays unchanged while
// the run goes on (the old cache, the match lists).
using TArchiveReadAhead = std::function<TPrefetchedZip(const QString &path)>;
// Read-ahead started before the run's old cache and match lists exist: kind 3 is done in two
// steps, what needs only the file first, the rest (FinishArchive) once the run calls Release.
using TArchiveFinish = std::function<void(TPrefetchedZip &)>;

class TZipPrefetch
{
public:
    // Reads ahead what wanted asks for each file (TReadAheadKind), on up to threads helper
    // threads, at most window files ahead of the last one taken.
    TZipPrefetch(const QStringList &files, std::vector<char> wanted, int threads, int window = 256,
                 TArchiveReadAhead archiveWork = {});
    // Kind 3 in two steps: helpers go as far ahead as window lets them with the first step and
    // take the second for what they did once Release is called.
    TZipPrefetch(const QStringList &files, std::vector<char> wanted, int threads, int window,
                 TArchiveReadAhead firstStep, TArchiveFinish finishStep);
    ~TZipPrefetch(); // stops and joins the helpers

    // The second step's inputs are ready (two-step read-ahead only); the run calls it once,
    // before its first Take.
    void Release();
    const QStringList &Files() const { return files; }
    TZipPrefetch(const TZipPrefetch &) = delete;
    TZipPrefetch &operator=(const TZipPrefetch &) = delete;

    // The result for file index (waits until it is there); nullptr when it was not wanted.
    // Indexes are taken in ascending order.
    std::unique_ptr<TPrefetchedZip> Take(int index);

private:
    void Work();
    void Publish(int index, std::unique_ptr<TPrefetchedZip> result);
    void SetState(int index, char state);
    void FinishEarlyResults();
    bool SweepPending() const { return finishWork && released.load() && finishNext.load() < files.size(); }

    // A result's state: a helper works on it; its first step is done (two-step only); a thread
    // takes its second step; it is ready.
    enum : char { dsPending = 0, dsFirstStep = 1, dsFinishing = 2, dsReady = 3 };

    QStringList files;
    std::vector<char> wanted;
    TArchiveReadAhead archiveWork;
    TArchiveFinish finishWork;              // set for a two-step read-ahead
    std::atomic<bool> released{false};
    std::atomic<int> finishNext{0};         // the helpers' sweep over first steps done before Release
    // A result is written by the helper that claimed its index, then published through done;
    // the run reads it only after seeing done set. The lock guards only the waits: while
    // helpers keep ahead, neither side takes it nor makes a system call per file.
    std::vector<std::unique_ptr<TPrefetchedZip>> results;
    std::unique_ptr<std::atomic<char>[]> done;
    std::atomic<int> next{0};
    std::atomic<int> taken{0};
    int window;
    int wokenAt = 0;              // taken when helpers were last woken (the run's own)
    std::atomic<bool> stopping{false};
    std::atomic<int> waitingHelpers{0}; // helpers waiting for the window to move
    std::atomic<int> waitingFor{-1};    // the index the run waits for, -1 none
    std::mutex lock;
    std::condition_variable windowMoved; // helpers wait here
    std::condition_variable resultReady; // the run waits here
    std::vector<std::thread> helpers;
};

// Reads one zip's directory the way the source slot does (refusing what it refuses).
TPrefetchedZip PrefetchZip(const QString &path);
// The same for a file already looked at (size and date filled in out; mode as stat gave it),
// from fd when the caller opened it (closed here).
void PrefetchZipDirectory(const QString &path, unsigned mode, TPrefetchedZip &out, int fd = -1);
// The CRC-32 of a loose file with the file's size and date as they were read.
TPrefetchedZip PrefetchCrc(const QString &path);

#pragma once
// The scan cache and the rebuild cache: archive directories and accepted ROMs remembered between
// runs, so that an archive or file that is unchanged is neither opened nor hashed again. A scan
// cache entry stands for a file only while the file has the identity it recorded (device, inode,
// size, modification and change time in ns): a name, size and date in seconds are shared by a
// rewrite with its date put back and by a copy made with cp -p in another root. The rebuild
// cache keys on path, size and date; what it says of a source is read again before the source
// may go.
//
// Line forms ("*" separates fields, numbers are upper-case hexadecimal without leading zeros):
//   key line             name*size*identity (scan cache) or path*size*date (rebuild cache)
//   first member line    key*member*size*crc*kind*count[*-1]   (-1: a multi-volume archive)
//   further member line  key*member*size*crc
//   accepted-ROM line    set\member-size-identity-space-crc-md5-sha1[-]
//   marker line          "00", "01", "10" or "11" (forced MD5, forced SHA-1)
// Names inside lines go through CacheName, so that a "*", "%" or line break in a file or member
// name can never split or join lines. Keys compare exactly (case-sensitive): "game.ZIP" and
// "game.zip" are two different files.
//
// Every read and write is guarded: a damaged or missing cache only costs time.
#include "scanner/ArchiveSlots.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

struct stat;

// "0"/"1" for each flag, forced MD5 first.
QString CacheHashFlags(bool forcedMd5, bool forcedSha1);

// A name as it is written into a cache line: "%", "*", line feed and carriage return become
// "%25", "%2A", "%0A" and "%0D". CacheNameDecode undoes it.
QString CacheName(const QString &name);
QString CacheNameDecode(const QString &text);

// The key of a file: its name (scan cache) or full path (rebuild cache), made safe by CacheName,
// then "*" + size + "*" + date in upper-case hexadecimal.
QString CacheKey(const QString &nameOrPath, qint64 size, qint64 unixDate);
// Upper-case hexadecimal without leading zeros ("0" for zero).
QString CacheHex(qint64 value);

// The identity a scan cache entry stands for, in the place a key or an accepted-ROM line had the
// date: device, inode, modification and change time in ns, as "~" and a 48-bit digest of them in
// 8 digits (no "*", "-" or "%"). Entries of the older form (a date in seconds) never equal it:
// such a cache is simply read again.
QString CacheIdentity(const struct stat &st);
// The identity of the file at path now (links followed, as the run reads files); "" when there
// is none, which no entry is ever found or written under.
QString CacheIdentityOf(const QString &path);
// The scan cache key of a file: its name made safe by CacheName, "*" + size + "*" + identity.
QString CacheKey(const QString &name, qint64 size, const QString &identity);

// The archive directory a cache holds for one key.
struct TCachedArchive
{
    int Kind = 0;          // 1 zip, 2 rar, 3 7z
    int MemberCount = 0;   // file members (SourceMemberCount)
    bool MultiVolume = false;
    TMemberListing Members; // sorted as the slot's listing is
};

// The line store shared by both caches: lines read at the start of a run, lines written during
// it, and an index of archive blocks by key.
class TCacheLines
{
public:
    void Clear();
    // Takes the lines of a cache text (one per line, any of "\n", "\r\n").
    void AddText(const QString &text);
    void AddLine(const QString &line);
    bool Contains(const QString &line) const;
    int Count() const { return int(lines.size()) + blockLines; }
    // The archive block of the key; false when none, or when it is not usable (no first member
    // line, an unknown container kind).
    bool FindArchive(const QString &key, TCachedArchive &archive) const;
    bool HasArchives() const { return !blocks.isEmpty(); }
    // Every line, sorted, without duplicates.
    QStringList SortedLines() const;

private:
    // Member lines live only in their block (each once), every other line in the set: most of
    // a cache is member lines, and hashing each of them twice made reading a cache slow.
    struct TBlock
    {
        QStringList Lines;  // in the order read
        QSet<QString> Seen; // the same lines, kept only for long blocks
        bool Has(const QString &line) const { return Seen.isEmpty() ? Lines.contains(line) : Seen.contains(line); }
    };
    QSet<QString> lines;
    QHash<QString, TBlock> blocks; // key -> its member lines
    int blockLines = 0;
};

// The member lines of an archive block for the listing (first one with kind and count).
QStringList ArchiveBlockLines(const QString &key, int kind, const TMemberListing &listing, int memberCount,
                              bool multiVolume, bool withMultiVolumeField);

// The accepted-ROM line of a ROM found in a container (an archive, or the loose file itself).
// setAndMember: the set's name + "\" + the member path (for a loose file the path below the set
// folder); containerIdentity: CacheIdentity of the container ("" gives "", a line never kept).
// crc is written empty when it is "00000000" or "FFFFFFFF" and fromArchive is set.
QString AcceptedRomLine(const QString &setAndMember, qint64 containerSize, const QString &containerIdentity, qint64 romSize,
                        const QString &crc, const QString &md5, const QString &sha1, bool fromArchive,
                        bool invertedCrc);

// How the scan cache archive is packed at the end of a run: replaces the archive with the work
// text when that holds more than 10 bytes, deletes the work text in any case. Installed by the
// archive writer; empty: the text is kept as a plain file beside it (see TScanCache::Finish).
extern std::function<bool(const QString &archivePath)> PackScanCacheHook;

// A scan cache closed at the end of a run, still to be written (TScanCache::Write).
struct TScanCacheText;

class TScanCache
{
public:
    // The archive of a profile's scan cache: cache folder + stamp + "-" + profile ID in 8 hex digits.
    static QString ArchivePath(const QString &cacheFolder, const QString &databaseStamp, qint64 profileId);

    // Start of a run: reads the archive (when there is one) and keeps its lines only when they
    // hold this run's marker. With keepOld (a rebuild that skips its scan) the old lines, but
    // the marker, are carried into the new text.
    void Begin(const QString &archivePath, const QString &workText, const QString &marker, bool keepOld);

    bool FindArchive(const QString &key, TCachedArchive &archive) const { return old.FindArchive(key, archive); }
    bool HasArchives() const { return old.HasArchives(); }
    // Whether the accepted-ROM line (or the same line with a final "-") is known; inverted tells
    // which of the two was found.
    bool FindAccepted(const QString &line, bool *inverted = nullptr) const;

    void WriteArchiveEntry(const QString &key, int kind, const TMemberListing &listing, int memberCount);
    // The same with the block already made by ArchiveBlockLines (key, kind, listing, count,
    // false, false).
    void WriteArchiveLines(const QStringList &block) { newLines += block; }
    // Appends the line to the new text (once per run) and to the known lines.
    void AddAccepted(const QString &line);

    // End of a run (see the header comment of the caches for what a stopped run keeps). Writes
    // the new text through the atomic writer and packs it. False when anything failed; the old
    // archive then stays as it was.
    bool Finish(bool stopped);
    // The same in two steps: Close ends the run's use of the cache (the lines are taken out),
    // Write writes and packs what Close gave, on any thread.
    TScanCacheText Close(bool stopped);
    static bool Write(TScanCacheText closed);

    int NewLineCount() const { return int(newLines.size()); }
    const QStringList &NewLines() const { return newLines; }

private:
    QString archivePath;
    QString workText;
    QString marker;
    TCacheLines old;        // what the run started with, plus accepted lines added since
    QStringList newLines;   // the new text, in the order written
    QSet<QString> acceptedWritten;
    bool active = false;
};

class TRebuildCache
{
public:
    static QString FilePath(const QString &cacheFolder, const QString &databaseStamp);

    // Start of a rebuild run: reads the file, trusted only when it holds the end line "00".
    void Begin(const QString &path);
    bool FindArchive(const QString &key, TCachedArchive &archive) const { return old.FindArchive(key, archive); }
    // The cached size, CRC, MD5 and SHA-1 of a loose file; false when there is none.
    bool FindLooseFile(const QString &key, qint64 &size, QString &crc, QString &md5, QString &sha1) const;
    void WriteArchiveEntry(const QString &key, int kind, const TMemberListing &listing, int memberCount,
                           bool multiVolume);
    void WriteLooseFile(const QString &key, qint64 size, const QString &crc, const QString &md5,
                        const QString &sha1);
    // Writes the new file with its end line "00".
    bool Finish();

private:
    QString path;
    TCacheLines old;
    QStringList newLines;
    QHash<QString, QString> looseFiles; // key -> the line after the key line
    bool active = false;
};

struct TScanCacheText
{
    bool Valid = false;
    QString ArchivePath, WorkText;
    QStringList Lines;
    TCacheLines Old; // freed by the writer
};

// Reads the "cache" entry of a scan cache archive as text; "" when it cannot be read.
QString ReadScanCacheArchive(const QString &archivePath);

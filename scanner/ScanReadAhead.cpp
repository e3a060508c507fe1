// What the run reads of its listed files ahead of itself, on helper threads: zip directories
// and everything up to an archive's set check, loose files' CRC-32s and the rebuild sources'
// hashes; and how the run takes those results back, only for a file that is still the one read.
#include "scanner/ScanRun.h"
#include "platform/FileNames.h"

#include "app/PathHelpers.h"
#include "platform/FileMoves.h"
#include "scanner/Rebuild.h"

#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// What the run will read of each listed file, and can be read ahead: for a file in a root that
// is not a plain folder, everything up to its set check (ReadAheadArchive); the CRC-32 of a loose
// file in a set folder of a plain root whose ROM row has a CRC and whose accepted-ROM line the
// cache does not hold.
std::vector<char> TScanRun::WorkToReadAhead(const QStringList &files) const
{
    std::vector<char> wanted(size_t(files.size()), raNone);
    const bool plain = AllRootsPlain();
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString &path = files[i];
        if (path.endsWith(QLatin1Char('/')) || !InRoot(path))
            continue;
        if (!plain) {
            wanted[size_t(i)] = raArchive;
            continue;
        }
        struct stat st;
        if (::stat(FileNameBytes(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A loose file: the ROM row it would be checked against (ROMs root, as the check does first).
        for (const QString &root : {p.RomsPath, p.SamplesPath, p.ChdsPath}) {
            if (!path.startsWith(root))
                continue;
            const QString rest = path.mid(root.size());
            const qsizetype slash = rest.indexOf(QLatin1Char('/'));
            if (slash <= 0)
                break;
            const int set = FindSetByKey(lists.Sets, rest.left(slash).toUpper());
            if (set < 0)
                break;
            const QString member = rest.mid(slash + 1).replace(QLatin1Char('/'), QLatin1Char('\\'));
            const int rom = FindRomByKey(lists.Roms, QString::number(lists.Sets[size_t(set)].SetId) + QLatin1Char('*')
                                                          + member.toUpper());
            if (rom < 0)
                break;
            const TScanRomRow *found = FindRow(lists.Roms[size_t(rom)].RomId);
            if (!found)
                break;
            const TScanRomRow &row = *found;
            if (row.Crc.isEmpty() || row.Crc == QLatin1String("00000000") || row.Crc == QLatin1String("FFFFFFFF"))
                break;
            const QString line = AcceptedRomLine(rest.left(slash) + QLatin1Char('\\') + member, st.st_size,
                                                 CacheIdentity(st), row.Space, row.Crc, row.Md5, row.Sha1, false, false);
            if (!scanCache.FindAccepted(line))
                wanted[size_t(i)] = raCrc;
            break;
        }
    }
    return wanted;
}

void TScanRun::AddSourcesToHashAhead(const QStringList &files, std::vector<char> &wanted) const
{
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString &path = files[i];
        if (wanted[size_t(i)] != raNone || path.endsWith(QLatin1Char('/')) || InRoot(path))
            continue;
        // Archives are opened and their members read by the recognition itself.
        if (RebuildOpensAsArchive(path))
            continue;
        struct stat st;
        if (::stat(FileNameBytes(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A source whose hashes the rebuild cache holds is not read again.
        qint64 size = 0;
        QString crc, md5, sha1;
        if (rebuildCache.FindLooseFile(CacheKey(path, st.st_size, CacheIdentity(st)), size, crc, md5, sha1))
            continue;
        wanted[size_t(i)] = raHashes;
    }
}

// Runs on a helper thread: reads the file only.
TPrefetchedZip TScanRun::HashSourceAhead(const QString &path) const
{
    TPrefetchedZip out;
    out.Path = path;
    // The stamp is taken before the bytes are read and compared after: it is what the hashes
    // stand for, change time included.
    const TFileStamp before = StampOfFile(path);
    if (!before.Known)
        return out;
    try {
        static thread_local THasher hasher(false);
        const TFileHashes h = hasher.HashFile(path, sourceHashKinds);
        out.Crc = h.Crc;
        out.Md5 = h.Md5;
        out.Sha1 = h.Sha1;
    } catch (const std::exception &) {
        return out; // the recognition reads it again and reports it
    }
    // A file changed while it was read gives no result.
    if (!StampOfFile(path).SameAs(before))
        return out;
    out.Size = before.Size;
    out.ModifiedNs = before.ModifiedNs;
    out.Device = before.Device;
    out.Inode = before.Inode;
    out.Stamp = before;
    out.HashKinds = sourceHashKinds;
    out.Ok = true;
    return out;
}

bool TScanRun::TakePrefetchedHashes(const QString &path, unsigned kinds, const TFileStamp &source, TFileHashes &out)
{
    if (!prefetched || prefetched->Path != path || !prefetched->Ok || (prefetched->HashKinds & kinds) != kinds)
        return false;
    // Only for the file the caller took up, as it was when the hashes were read: a rewrite in
    // place with the date put back still moves the change time.
    if (!prefetched->Stamp.SameAs(source)) {
        prefetched.reset();
        return false;
    }
    out.Crc = (kinds & hkCrc) ? prefetched->Crc : QString();
    out.Md5 = (kinds & hkMd5) ? prefetched->Md5 : QString();
    out.Sha1 = (kinds & hkSha1) ? prefetched->Sha1 : QString();
    out.Size = prefetched->Size;
    prefetched.reset();
    return true;
}

// The CRC-32 read ahead for this loose file, when the file is still the one that was read: the
// caller's look at it (taken before it reads anything of it) is the stamp the CRC was read with.
QString TScanRun::TakePrefetchedCrc(const QString &path, const TFileStamp &looked)
{
    if (!prefetched || prefetched->Path != path || !prefetched->Ok || prefetched->Crc.isEmpty())
        return QString();
    if (!prefetched->Stamp.SameAs(looked))
        return QString();
    QString crc = prefetched->Crc;
    prefetched.reset();
    return crc;
}

// Runs on a helper thread: reads only the old scan cache's archive blocks and the match lists,
// which stay as they are while the run's passes go on.
// Looks at the file a read-ahead is for and fills in its size, date and cache key. With openFirst
// the file is opened and looked at through the open file (one call less than looking at it by
// name first); *fd is then the caller's to close. False when path is not a regular file.
static bool LookAtReadAheadFile(const QString &path, bool openFirst, TPrefetchedZip &out, mode_t &mode, int &fd)
{
    const QByteArray native = FileNameBytes(path);
    struct stat st;
    fd = -1;
    // Links are not followed: the look is the stamp of the file itself, taken before any of it
    // is read (a link is read by the run itself).
    if (openFirst) {
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
            return false;
        }
    }
    if (fd < 0 && (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)))
        return false;
    out.Stamp = StampOfStat(st);
    mode = st.st_mode;
    out.Size = st.st_size;
    out.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.Identity = CacheIdentity(st);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    out.ScanKey = CacheKey(path.mid(slash + 1), st.st_size, out.Identity);
    return true;
}

TPrefetchedZip TScanRun::ReadAheadArchive(const QString &path) const
{
    TPrefetchedZip out;
    out.Path = path;
    out.Generation = filesChanging.load(std::memory_order_acquire);
    // With no archive in the old cache a zip is read anyway, so it is opened first.
    mode_t mode = 0;
    int fd = -1;
    if (!LookAtReadAheadFile(path, !scanCache.HasArchives() && LowerExtension(path) == QLatin1String(".zip"), out,
                             mode, fd))
        return out;
    if (scanCache.FindArchive(out.ScanKey, out.Cached)) {
        if (fd >= 0)
            ::close(fd);
        out.CacheHit = true;
        out.CacheBlock = ArchiveBlockLines(out.ScanKey, out.Cached.Kind, out.Cached.Members, out.Cached.MemberCount,
                                           false, false);
        PrepareSetCheck(path, out.Cached.Members, out);
        return out;
    }
    if (LowerExtension(path) != QLatin1String(".zip"))
        return out;
    PrefetchZipDirectory(path, mode, out, fd);
    if (!out.Ok)
        return out;
    // A listing with repeated names is never cached: the cache keeps one line per name.
    if (!out.Listing.HasRepeatedNames())
        out.CacheBlock = ArchiveBlockLines(out.ScanKey, 1, out.Listing, out.MemberCount, false, false);
    PrepareSetCheck(path, out.Listing, out);
    return out;
}

// ReadAheadArchive's part that reads only the file: its key, its zip directory and the new
// cache lines for that directory.
TPrefetchedZip TScanRun::ReadAheadArchiveFile(const QString &path) const
{
    TPrefetchedZip out;
    out.Path = path;
    out.Generation = filesChanging.load(std::memory_order_acquire);
    const bool zip = LowerExtension(path) == QLatin1String(".zip");
    mode_t mode = 0;
    int fd = -1;
    if (!LookAtReadAheadFile(path, zip, out, mode, fd) || !zip)
        return out;
    PrefetchZipDirectory(path, mode, out, fd);
    if (out.Ok && !out.Listing.HasRepeatedNames())
        out.CacheBlock = ArchiveBlockLines(out.ScanKey, 1, out.Listing, out.MemberCount, false, false);
    return out;
}

// The rest, once the old cache and the lists are there: the result is what ReadAheadArchive
// gives for the file as it was looked at.
void TScanRun::FinishArchiveReadAhead(TPrefetchedZip &out) const
{
    if (out.ScanKey.isEmpty())
        return;
    if (scanCache.FindArchive(out.ScanKey, out.Cached)) {
        // The old cache wins over the directory just read, as when the zip is not opened at all.
        out.CacheHit = true;
        out.Ok = false;
        out.Listed = false;
        out.Listing = TMemberListing();
        out.MemberCount = 0;
        out.CacheBlock = ArchiveBlockLines(out.ScanKey, out.Cached.Kind, out.Cached.Members, out.Cached.MemberCount,
                                           false, false);
        PrepareSetCheck(out.Path, out.Cached.Members, out);
        return;
    }
    if (!out.Ok) {
        out.CacheBlock.clear();
        return;
    }
    PrepareSetCheck(out.Path, out.Listing, out);
}

// The look-ups VerifySetArchive makes first for an archive with this listing.
void TScanRun::PrepareSetCheck(const QString &path, const TMemberListing &listing, TPrefetchedZip &out) const
{
    const QString name = FileNameWithoutExt(path);
    // Listed paths are absolute and clean: the folder is the text up to the last "/".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    out.Folder = slash > 0 ? path.left(slash + 1) : QFileInfo(path).absolutePath() + QLatin1Char('/');
    out.SetAt = FindSetByKey(lists.Sets, name.toUpper());
    out.RomAt.assign(size_t(listing.Count()), -1);
    if (out.SetAt < 0 || lists.Sets[size_t(out.SetAt)].SetName != name)
        return;
    const QString keyPrefix = QString::number(lists.Sets[size_t(out.SetAt)].SetId) + QLatin1Char('*');
    for (int i = 0; i < listing.Count(); ++i)
        out.RomAt[size_t(i)] = FindRomByKey(lists.Roms, keyPrefix + listing.Names[i].toUpper());
}

// Takes the directory read ahead for this file into the source slot, when the file is still the
// one that was read. False when there is nothing usable (the slot then opens the file itself).
bool TScanRun::AdoptPrefetchedZip(const QString &path, bool &ok)
{
    if (!prefetched || prefetched->Path != path || !prefetched->Crc.isEmpty()
        || (!prefetched->ScanKey.isEmpty() && !prefetched->Listed))
        return false;
    if (!prefetchedChecked && !prefetched->Stamp.SameAs(StampOfFile(path)))
        return false;
    if (!prefetched->Ok) {
        // Read again in the slot, which says why it cannot be used (for the archive's event line).
        prefetched.reset();
        return false;
    }
    TArchiveSlots &s = *archiveSlots;
    if (s.Zip2.ZipSlotState > 0 && IsSameFile(s.Zip2.FileName, path)) {
        s.Zip2.Reader.Close();
        s.Zip2.ZipSlotState = 0;
    }
    s.CloseSourceZip();
    s.Zip1.FileName = path;
    s.Zip1.MultiVolume = false;
    if (prefetched->Ok) {
        s.SourceListing = prefetched->Listing;
        s.SourceListing.Stamp = prefetched->Stamp;
        s.SourceMemberCount = prefetched->MemberCount;
    } else {
        s.SourceListing.Clear();
        s.SourceMemberCount = 0;
    }
    ok = prefetched->Ok;
    adopted = std::move(prefetched);
    return true;
}

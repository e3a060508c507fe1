/*
 * Unpacks whole archives into a folder, or one member into a named file, through libzip or
 * libarchive. Both routes check the name and type of a member, create its file exclusively and
 * copy the data through CopyMemberData, which enforces the declared size. A failure deep in the
 * copy leaves its kind in the thread-local MemberEvent and MemberRanPast, which the outer function
 * must read and clear before the next member is handled. A failed whole-archive extraction empties
 * the target folder, so callers get either a complete result or nothing. RemoveTree and
 * MakeFreshFolder do that clearing, and FillMissingCrcs decodes members only to compute their
 * checksums.
 */
#include "platform/archive/ArchiveExtractor.h"
#include "platform/FileMoves.h"
#include "platform/FileNames.h"

#include "platform/archive/LibarchiveSupport.h"
#include "platform/archive/MemberNames.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <archive.h>
#include <archive_entry.h>
#include <libdeflate.h>
#include <zip.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <functional>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

// Told the cause when MakeFreshFolder could not empty a folder, even if setting the folder aside
// then succeeded. Null means nobody is told.
void (*FreshFolderNotice)(const QString &cause) = nullptr;

namespace {

// Also sets how often ArchiveProgressHook runs during a copy: once per block read, at most 256 KiB
// apart.
constexpr size_t kBlockSize = 256 * 1024;

QByteArray Native(const QString &path)
{
    return FileNameBytes(path);
}

QString SystemError(int code)
{
    return QString::fromLocal8Bit(strerror(code));
}

// Creates each missing folder of relative below root; every existing component must be a real
// folder (not a link), so a path can never be steered elsewhere.
bool MakeFolders(const QString &root, const QString &relative, QString &error)
{
    QString current = root;
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + part;
        const QByteArray native = Native(current);
        // Creating first and looking only on failure leaves no gap between a test and the
        // creation. For "a/b" this makes root/a, then root/a/b.
        if (::mkdir(native.constData(), 0755) == 0)
            continue;
        struct stat st {};
        // errno is tested first because lstat may overwrite it. lstat does not follow links, so a
        // link to a folder fails S_ISDIR and stops the extraction.
        if (errno != EEXIST || ::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            error = QStringLiteral("cannot create folder %1").arg(current);
            return false;
        }
    }
    return true;
}

// A new file for a member; -1 with error set, or -2 when it already exists (a duplicate name:
// the first one stays, as the listing keeps the first).
int CreateMemberFile(const QString &root, const QString &relative, QString &error)
{
    const int slash = relative.lastIndexOf(QLatin1Char('/'));
    // The name must already have passed SafeRelativePath; here it is only split at its last slash.
    // A name without a slash needs no folder.
    if (slash > 0 && !MakeFolders(root, relative.left(slash), error))
        return -1;
    const QByteArray native = Native(root + QLatin1Char('/') + relative);
    // O_EXCL makes the call fail when the name exists, even as a dangling link, so nothing present
    // is overwritten or written through.
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST)
        return -2;
    if (fd < 0)
        error = QStringLiteral("cannot create %1: %2").arg(relative, SystemError(errno));
    return fd;
}

// What a failed write or read of member data ran into.
thread_local ArchiveEvent MemberEvent = ArchiveEvent::None;
// Set when a member's data ran past the size its header declares.
thread_local bool MemberRanPast = false;

bool WriteAll(int fd, const char *data, size_t size, QString &error)
{
    while (size > 0) {
        // write may take only part of the block; the loop goes on with the rest and repeats a call
        // that a signal interrupted.
        ssize_t done = ::write(fd, data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // A write that takes nothing sets no errno, so it is reported as a full disk; looping
            // on it would never end.
            const int code = done < 0 ? errno : ENOSPC;
            error = QStringLiteral("write failed: %1").arg(SystemError(code));
            MemberEvent = EventOfWriteError(code);
            return false;
        }
        data += done;
        size -= size_t(done);
    }
    return true;
}

// Copies a member's data into an open file: readChunk fills the buffer and returns the bytes
// read, 0 at the end, or a negative number after setting the error. Returns the bytes written,
// or -1 with the error set. A member never writes more than its header declares (declared, -1
// when the header gives no size): a decoder that keeps going past it, as a deflate stream made
// to fill the disk does, is stopped before the first byte too many reaches the disk.
qint64 CopyMemberData(int fd, std::vector<char> &buffer, const std::function<qint64(char *, size_t)> &readChunk,
                      const QString &name, qint64 declared, QString &error)
{
    qint64 written = 0;
    for (;;) {
        const qint64 got = readChunk(buffer.data(), buffer.size());
        // The error text was set by readChunk; only the event is added here.
        if (got < 0) {
            MemberEvent = ArchiveEvent::FileFailure;
            return -1;
        }
        if (got == 0)
            return written;
        // With 300000 bytes declared, a first block of 262144 leaves 37856, so a second block of
        // 40000 is refused before it is written. Subtracting from declared, which written never
        // exceeds, cannot overflow as a sum could.
        if (declared >= 0 && got > declared - written) {
            error = QStringLiteral("%1 holds more data than its header declares (%2 bytes)").arg(name).arg(declared);
            MemberEvent = ArchiveEvent::FileFailure;
            MemberRanPast = true;
            return -1;
        }
        if (!WriteAll(fd, buffer.data(), size_t(got), error))
            return -1;
        written += got;
        if (ArchiveProgressHook)
            ArchiveProgressHook();
    }
}

// The open zip member, or the current entry of a libarchive reader, into an open file.
qint64 CopyZipMemberData(int fd, std::vector<char> &buffer, zip_file_t *member, const zip_stat_t &st,
                         const QString &name, QString &error)
{
    // st.size means something only when its valid bit is set; otherwise the copy runs without a
    // limit.
    const qint64 declared = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : -1;
    return CopyMemberData(fd, buffer, [&](char *data, size_t size) -> qint64 {
        const zip_int64_t got = zip_fread(member, data, size);
        if (got < 0)
            error = QStringLiteral("%1: %2").arg(name, QString::fromUtf8(zip_file_strerror(member)));
        return got;
    }, name, declared, error);
}

qint64 CopyLibarchiveData(int fd, std::vector<char> &buffer, archive *reader, archive_entry *entry,
                          const QString &name, QString &error)
{
    // Some formats store no size for an entry. The copy then has no limit, and the callers skip
    // their check for short data.
    const qint64 declared = archive_entry_size_is_set(entry) ? qint64(archive_entry_size(entry)) : -1;
    return CopyMemberData(fd, buffer, [&](char *data, size_t size) -> qint64 {
        const la_ssize_t got = archive_read_data(reader, data, size);
        if (got < 0)
            error = QStringLiteral("%1: %2").arg(name, QString::fromUtf8(archive_error_string(reader)));
        return got;
    }, name, declared, error);
}

bool CloseFile(int fd, QString &error)
{
    // Some file systems report a full disk or quota only on close, so a member counts as written
    // only after this succeeds.
    if (::close(fd) != 0) {
        error = QStringLiteral("write failed: %1").arg(SystemError(errno));
        MemberEvent = EventOfWriteError(errno);
        return false;
    }
    return true;
}

// Empties the whole target folder, including members already extracted, and leaves it in place as
// an empty folder where that is possible.
ExtractResult Failed(const QString &folder, const QString &error,
                     ArchiveEvent event = ArchiveEvent::FileFailure)
{
    // A failed extraction leaves nothing behind that could be taken for a good member.
    MakeFreshFolder(folder);
    ExtractResult result;
    result.error = error;
    result.event = event;
    return result;
}

// The failure of writing one member, with the event its read or write ran into. Data that ran
// past its declared size refuses the archive: any other extractor would be fed the same stream.
ExtractResult MemberFailed(const QString &folder, const QString &error)
{
    // Read and cleared in one place, so that the next extraction on this thread does not inherit
    // the event. A failure that recorded none counts as a file failure.
    const ArchiveEvent event = MemberEvent == ArchiveEvent::None ? ArchiveEvent::FileFailure : MemberEvent;
    MemberEvent = ArchiveEvent::None;
    ExtractResult result = Failed(folder, error, event);
    result.refused = MemberRanPast;
    MemberRanPast = false;
    return result;
}

// Sets refused on top of the failure: the archive itself is rejected, so handing it to another
// extractor is no remedy.
ExtractResult Refused(const QString &folder, const QString &error,
                      ArchiveEvent event = ArchiveEvent::FileFailure)
{
    ExtractResult result = Failed(folder, error, event);
    result.refused = true;
    return result;
}


enum class EntryType { File, Folder, Special };

// What a zip entry is. A Unix mode whose file-type bits are all clear (as several writers store
// a plain 0600 or 0644) is a regular file; only links, devices, FIFOs, sockets and folders are
// something else.
EntryType ZipEntryType(zip_t *zip, zip_uint64_t index, const QString &name)
{
    // Both stay zero when the attributes cannot be read, and the entry then counts as a file
    // unless its name ends in a slash.
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip, index, 0, &system, &attributes);
    // The Unix mode sits in the upper 16 bits: 0x81A40000 gives 0x81A4, octal 100644, a regular
    // file, while 0xA1FF0000 gives octal 120777, a link and so Special.
    const mode_t mode = system == ZIP_OPSYS_UNIX ? mode_t(attributes >> 16) : mode_t(0);
    const mode_t type = mode & S_IFMT;
    // A trailing slash or backslash marks a folder whatever the attributes say. Bit 0x10 is
    // consulted only for entries from other systems than Unix.
    if (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\')) || type == S_IFDIR
        || (system != ZIP_OPSYS_UNIX && (attributes & 0x10)))
        return EntryType::Folder;
    if (type != 0 && type != S_IFREG)
        return EntryType::Special;
    return EntryType::File;
}

} // namespace

QString FirstUnsafeMemberName(const ArchiveListing &listing)
{
    for (const ArchiveMember &member : listing.members)
        if (SafeRelativePath(member.name).isEmpty())
            return member.name.isEmpty() ? QStringLiteral("(empty name)") : member.name;
    // Empty means that no unsafe name was found, which is why an unsafe empty name is returned as
    // a visible text.
    return {};
}

// Removes a file, a link or a whole folder tree. It carries on past children it cannot remove and
// returns false if anything is left; error keeps the first cause. A path that does not exist
// counts as removed.
bool RemoveTree(const QString &folder, QString *error)
{
    const QByteArray native = Native(folder);
    auto fail = [&](const QString &path) {
        // Saved before anything else runs, since building the message could change errno.
        const int code = errno;
        if (error && error->isEmpty())
            *error = QStringLiteral("cannot remove %1: %2").arg(ReadableFileName(path), SystemError(code));
        return false;
    };
    struct stat st {};
    // lstat sees a link itself, so a link is unlinked below and the tree it points to is left
    // alone.
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT || fail(folder);
    if (!S_ISDIR(st.st_mode))
        return ::unlink(native.constData()) == 0 || fail(folder);
    // A tool may have given an extracted folder the archive's read-only mode: the folder is ours.
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(native.constData(), st.st_mode | S_IRWXU);
    DIR *dir = ::opendir(native.constData());
    if (!dir)
        return fail(folder);
    bool ok = true;
    // The names are gathered and the folder closed before descending. Nothing is deleted while the
    // folder is being read, and deep trees do not hold one open descriptor per level.
    QStringList children;
    while (dirent *item = ::readdir(dir)) {
        if (strcmp(item->d_name, ".") == 0 || strcmp(item->d_name, "..") == 0)
            continue;
        children.append(FileNameFromBytes(item->d_name));
    }
    ::closedir(dir);
    // The call stands before "&& ok" so that it runs even after an earlier child failed.
    for (const QString &child : children)
        ok = RemoveTree(folder + QLatin1Char('/') + child, error) && ok;
    if (!ok)
        return false;
    return ::rmdir(native.constData()) == 0 || fail(folder);
}

// Leaves an empty folder with mode 0700 at this path, or returns false. A true result can still
// come with a cause, when the old folder had to be renamed out of the way.
bool MakeFreshFolder(const QString &folder, QString *cause)
{
    QString clean = folder;
    // With the slash kept, the set-aside name would lie inside the folder: "work/" must become
    // "work" to give "work.stale-4711-1". A lone "/" stays.
    while (clean.size() > 1 && clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    QString error;
    if (!RemoveTree(clean, &error)) {
        // What cannot be emptied is set aside under a name of its own, so that every later
        // extraction still gets an empty folder; the next clean-up of the work folder tries again.
        bool setAside = false;
        QString aside;
        for (int n = 1; n < 100 && !setAside; ++n) {
            aside = clean + QStringLiteral(".stale-%1-%2").arg(::getpid()).arg(n);
            // RENAME_NOREPLACE makes the test for a free name and the rename one step. A taken
            // name leads to the next number, up to 99; any other error ends the attempts.
            setAside = ::renameat2(AT_FDCWD, Native(clean).constData(), AT_FDCWD, Native(aside).constData(),
                                   RENAME_NOREPLACE) == 0;
            if (!setAside && errno != EEXIST)
                break;
        }
        const QString why = setAside ? QStringLiteral("%1; the folder was replaced by a fresh one (the old one is %2)")
                                           .arg(error, ReadableFileName(aside))
                                     : error;
        if (cause)
            *cause = why;
        if (FreshFolderNotice)
            FreshFolderNotice(why);
        if (!setAside)
            return false;
    }
    // The mode is set explicitly because the umask influences the mode of a newly created folder.
    return MakeFolderPath(clean) && ::chmod(Native(clean).constData(), 0700) == 0;
}

// Expects an empty folder: a file already there is treated as a duplicate name and kept, and a
// failure deletes everything in it. Members left out are named in the result, unsafe ones in
// unsafe, links and devices in skipped, and ok can still be true. Duplicates are passed over
// unnamed.
ExtractResult ExtractZipEntries(zip_t *zip, const QString &folder, UnsafeNames unsafe)
{
    ExtractResult result;
    if (!zip)
        return Failed(folder, QStringLiteral("archive not open"));
    QString root = folder;
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    if (!MakeFolderPath(root)) // by its bytes: the folder is the user's choice
        return Failed(folder, QStringLiteral("cannot create %1").arg(root));
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    // Names first: when asked to, one unsafe name refuses the whole archive before anything is
    // written.
    for (zip_int64_t i = 0; unsafe == UnsafeNames::Refuse && i < count; ++i) {
        const char *name = zip_get_name(zip, zip_uint64_t(i), 0);
        // An entry whose name cannot be read counts as unsafe too.
        if (!name || SafeRelativePath(QString::fromUtf8(name)).isEmpty())
            return Refused(folder, QStringLiteral("unsafe name: %1")
                                       .arg(name ? QString::fromUtf8(name) : QString()));
    }
    // One buffer serves all members, so memory use does not grow with their number or size.
    std::vector<char> buffer(kBlockSize);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0)
            return Failed(folder, QString::fromUtf8(zip_strerror(zip)));
        const QString name = QString::fromUtf8(st.name);
        const QString relative = SafeRelativePath(name);
        // Reached only with UnsafeNames::Skip, since the pass above has already refused such names
        // otherwise.
        if (relative.isEmpty()) {
            result.unsafe.append(name);
            continue;
        }
        // Checked before a file is created. One encrypted member rejects the whole archive, and
        // members written before it are removed.
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            return Refused(folder, QStringLiteral("encrypted member: %1").arg(name), ArchiveEvent::Password);
        const EntryType type = ZipEntryType(zip, zip_uint64_t(i), name);
        QString error;
        if (type == EntryType::Folder) {
            if (!MakeFolders(root, relative, error))
                return Failed(folder, error);
            continue;
        }
        if (type == EntryType::Special) {
            result.skipped.append(name);
            continue;
        }
        const int fd = CreateMemberFile(root, relative, error);
        // The first member of this name stays; the duplicate is not even opened.
        if (fd == -2)
            continue;
        if (fd < 0)
            return Failed(folder, error);
        zip_file_t *member = zip_fopen_index(zip, zip_uint64_t(i), 0);
        if (!member) {
            ::close(fd);
            return Failed(folder, QStringLiteral("%1: %2").arg(name, QString::fromUtf8(zip_strerror(zip))));
        }
        const qint64 written = CopyZipMemberData(fd, buffer, member, st, name, error);
        bool ok = written >= 0;
        zip_fclose(member);
        // CloseFile stands first so that the descriptor is closed after a failed copy as well.
        ok = CloseFile(fd, error) && ok;
        if (!ok)
            return MemberFailed(folder, error);
    }
    result.ok = true;
    return result;
}

// Follows the same rules as ExtractZipEntries, but reads the archive as one forward stream. A bad
// name or an encrypted member may therefore turn up after others were written; Refused then clears
// them.
ExtractResult ExtractWithLibarchive(const QStringList &volumes, const QString &folder, UnsafeNames unsafe)
{
    ExtractResult result;
    QString root = folder;
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    if (!MakeFolderPath(root)) // by its bytes: the folder is the user's choice
        return Failed(folder, QStringLiteral("cannot create %1").arg(root));
    // libarchive converts member names through the current locale, so this must last as long as
    // the reader does.
    Utf8LocaleScope locale;
    archive *reader = OpenLibarchive(volumes);
    if (!reader)
        return Failed(folder, QStringLiteral("cannot open %1").arg(volumes.value(0)));
    // Frees the reader on every return below. It is declared after locale and so is destroyed
    // before it.
    std::unique_ptr<archive, int (*)(archive *)> guard(reader, archive_read_free);
    std::vector<char> buffer(kBlockSize);
    archive_entry *entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        // libarchive's codes fall with severity: ARCHIVE_WARN still delivers a usable entry, while
        // ARCHIVE_FAILED and ARCHIVE_FATAL lie below it and end the extraction.
        if (status < ARCHIVE_WARN)
            return Failed(folder, QString::fromUtf8(archive_error_string(reader)));
        const QString name = EntryName(entry);
        const QString relative = SafeRelativePath(name);
        if (relative.isEmpty() && unsafe == UnsafeNames::Skip) {
            result.unsafe.append(name);
            // Moving on without reading is fine: the next header call passes over the unread data
            // of this entry.
            continue;
        }
        if (relative.isEmpty())
            return Refused(folder, QStringLiteral("unsafe name: %1").arg(name));
        if (archive_entry_is_encrypted(entry))
            return Refused(folder, QStringLiteral("encrypted member: %1").arg(name), ArchiveEvent::Password);
        const mode_t type = archive_entry_filetype(entry);
        QString error;
        if (type == AE_IFDIR) {
            if (!MakeFolders(root, relative, error))
                return Failed(folder, error);
            continue;
        }
        // A tar hard link can carry the type of a regular file but no data of its own, so the type
        // alone would produce an empty file.
        if (type != AE_IFREG || archive_entry_hardlink(entry) || archive_entry_symlink(entry)) {
            result.skipped.append(name);
            continue;
        }
        const int fd = CreateMemberFile(root, relative, error);
        if (fd == -2)
            continue;
        if (fd < 0)
            return Failed(folder, error);
        const qint64 written = CopyLibarchiveData(fd, buffer, reader, entry, name, error);
        bool ok = written >= 0;
        ok = CloseFile(fd, error) && ok;
        // A set whose later volumes are missing can end quietly short of the stored size.
        if (ok && archive_entry_size_is_set(entry) && written != archive_entry_size(entry)) {
            error = QStringLiteral("%1: data incomplete (missing volume?)").arg(name);
            // For example, 3200 bytes written of 5000 declared. With several volumes given, the
            // shortfall is reported as a volume problem, otherwise as a damaged member.
            return Failed(folder, error, volumes.size() > 1 ? ArchiveEvent::Volume : ArchiveEvent::FileFailure);
        }
        if (!ok)
            return MemberFailed(folder, error);
    }
    result.ok = true;
    return result;
}

// Goes through a tree that is already on disk and deletes whatever is neither a folder nor a
// regular file, listing it in skipped. Pending folders are kept in a list, so depth costs no
// recursion. An unreadable folder ends the walk with ok false.
ExtractResult CheckExtractedTree(const QString &folder)
{
    ExtractResult result;
    QStringList pending{folder};
    while (!pending.isEmpty()) {
        const QString current = pending.takeLast();
        DIR *dir = ::opendir(Native(current).constData());
        if (!dir) {
            result.error = QStringLiteral("cannot read %1").arg(current);
            return result;
        }
        while (dirent *item = ::readdir(dir)) {
            if (strcmp(item->d_name, ".") == 0 || strcmp(item->d_name, "..") == 0)
                continue;
            const QString path = current + QLatin1Char('/') + FileNameFromBytes(item->d_name);
            struct stat st {};
            if (::lstat(Native(path).constData(), &st) != 0)
                continue;
            // The type comes from lstat, so a link to a folder is removed below and not entered.
            if (S_ISDIR(st.st_mode)) {
                pending.append(path);
            } else if (!S_ISREG(st.st_mode)) {
                ::unlink(Native(path).constData());
                // Recorded relative to folder: "w/x/a/b" below "w/x" gives "a/b".
                result.skipped.append(path.mid(folder.size() + 1));
            }
        }
        ::closedir(dir);
    }
    result.ok = true;
    return result;
}

// Decodes the members that have no checksum and stores the computed one in the listing. False
// means at least one is still missing; those filled before the failure keep their values.
bool FillMissingCrcs(ArchiveListing &listing)
{
    QHash<QString, int> missing;
    for (int i = 0; i < listing.members.size(); ++i) {
        const ArchiveMember &member = listing.members[i];
        // Of several members with one name only the first is entered, matching the first entry met
        // in the archive. Encrypted members cannot be decoded here and do not count as missing.
        if (!member.isFolder && !member.hasCrc && !member.encrypted && !missing.contains(member.name))
            missing.insert(member.name, i);
    }
    if (missing.isEmpty())
        return true;
    Utf8LocaleScope locale;
    archive *reader = OpenLibarchive(listing.volumePaths);
    if (!reader)
        return false;
    std::unique_ptr<archive, int (*)(archive *)> guard(reader, archive_read_free);
    std::vector<char> buffer(kBlockSize);
    archive_entry *entry = nullptr;
    // Ends as soon as the last wanted member is done, which spares decoding the rest.
    while (!missing.isEmpty()) {
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return false;
        QString name = EntryName(entry);
        // The name must be spelled as in the listing, with forward slashes, or the lookup misses
        // it.
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        auto it = missing.find(name);
        if (it == missing.end())
            continue;
        quint32 crc = 0;
        quint64 total = 0;
        for (;;) {
            const la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
            if (got < 0)
                return false;
            if (got == 0)
                break;
            // Each block continues from the previous value; 0 is the starting value for a CRC-32.
            crc = quint32(libdeflate_crc32(crc, buffer.data(), size_t(got)));
            total += quint64(got);
        }
        ArchiveMember &member = listing.members[it.value()];
        // Data of another length than listed gets no checksum, since it would describe different
        // content.
        if (total != member.size)
            return false;
        member.crc = crc;
        member.hasCrc = true;
        missing.erase(it);
    }
    return missing.isEmpty();
}

namespace {

// A new file for one member at exactly this path; -1 with error set.
int CreateTargetFile(const QString &file, QString &error)
{
    // The parent folder must exist. An existing file is an error here, not a duplicate to skip,
    // which also ensures that the callers' clean-up deletes only a file they created.
    const int fd = ::open(Native(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        error = QStringLiteral("cannot create %1: %2").arg(file, SystemError(errno));
    return fd;
}

} // namespace

// Writes one member to exactly the given path; the member's own name is not used for it. Go by the
// return value, not the event: the event stays None for failures such as a folder entry or an
// existing target file.
bool ExtractZipEntryTo(zip_t *zip, quint64 index, const QString &file, QString &error, ArchiveEvent *event)
{
    if (event)
        *event = ArchiveEvent::None;
    if (!zip) {
        error = QStringLiteral("archive not open");
        return false;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, zip_uint64_t(index), 0, &st) != 0) {
        error = QString::fromUtf8(zip_strerror(zip));
        return false;
    }
    const QString name = QString::fromUtf8(st.name);
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        error = QStringLiteral("encrypted member: %1").arg(name);
        if (event)
            *event = ArchiveEvent::Password;
        return false;
    }
    if (ZipEntryType(zip, zip_uint64_t(index), name) != EntryType::File) {
        error = QStringLiteral("not a file member: %1").arg(name);
        return false;
    }
    const int fd = CreateTargetFile(file, error);
    if (fd < 0)
        return false;
    zip_file_t *member = zip_fopen_index(zip, zip_uint64_t(index), 0);
    bool ok = member != nullptr;
    if (!ok)
        error = QStringLiteral("%1: %2").arg(name, QString::fromUtf8(zip_strerror(zip)));
    if (ok) {
        std::vector<char> buffer(kBlockSize);
        ok = CopyZipMemberData(fd, buffer, member, st, name, error) >= 0;
        zip_fclose(member);
    }
    ok = CloseFile(fd, error) && ok;
    // Copied out before the reset below. The reset happens on success as well, so nothing carries
    // over to the next member.
    if (event && !ok)
        *event = MemberEvent;
    MemberEvent = ArchiveEvent::None;
    MemberRanPast = false;
    if (!ok)
        ::unlink(Native(file).constData());
    return ok;
}

// The occurrence counts from 0 among regular files with the same listing name, so each of several
// equal names can be reached. The archive is read from the start on every call.
bool ExtractLibarchiveEntryTo(const QStringList &volumes, const QString &listingName, int occurrence,
                              const QString &file, QString &error)
{
    Utf8LocaleScope locale;
    archive *reader = OpenLibarchive(volumes);
    if (!reader) {
        error = QStringLiteral("cannot open %1").arg(volumes.value(0));
        return false;
    }
    std::unique_ptr<archive, int (*)(archive *)> guard(reader, archive_read_free);
    archive_entry *entry = nullptr;
    int seen = 0;
    for (;;) {
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN) {
            error = QString::fromUtf8(archive_error_string(reader));
            return false;
        }
        const QString name = EntryName(entry);
        // The order matters: seen is raised only for an entry that passed the earlier tests. For
        // occurrence 1 the first match compares 0 and moves on, the second compares 1 and is
        // taken.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) || archive_entry_symlink(entry)
            || MemberNameToListingName(name) != listingName || seen++ != occurrence)
            continue;
        if (archive_entry_is_encrypted(entry)) {
            error = QStringLiteral("encrypted member: %1").arg(name);
            return false;
        }
        const int fd = CreateTargetFile(file, error);
        if (fd < 0)
            return false;
        std::vector<char> buffer(kBlockSize);
        const qint64 written = CopyLibarchiveData(fd, buffer, reader, entry, name, error);
        bool ok = written >= 0;
        ok = CloseFile(fd, error) && ok;
        // A stream that ends early without an error is caught only by comparing the lengths.
        if (ok && archive_entry_size_is_set(entry) && written != archive_entry_size(entry)) {
            error = QStringLiteral("%1: data incomplete").arg(name);
            ok = false;
        }
        // This function reports no event, but the thread's state must still be cleared for the
        // next extraction.
        MemberEvent = ArchiveEvent::None;
        MemberRanPast = false;
        if (!ok)
            ::unlink(Native(file).constData());
        return ok;
    }
    // The message counts from 1, so occurrence 0 is shown as #1.
    error = QStringLiteral("%1 holds no entry %2 #%3").arg(volumes.value(0), listingName).arg(occurrence + 1);
    return false;
}

/*
 * Edits file names and paths as text, and queries, moves, copies, creates and deletes files on
 * Linux. Text helpers only build strings, while the rest pass each path through Native and hand
 * the bytes to system calls, or use Qt. Copies never write into the old target: CopyIntoPlace
 * stages a temporary file beside it and renames it, and the stream functions go through
 * AtomicFileWriter. MoveFileReplacing tries a plain rename first and falls back on CopyIntoPlace
 * between file systems. Failures come back as false, -1 or an empty string, except in
 * CopyFileByStream, which throws FileError.
 */
#include "app/PathHelpers.h"
#include "platform/FileNames.h"

#include "app/EventPump.h"
#include "app/TextHelpers.h"
#include "platform/AtomicFile.h"
#include "platform/FileMoves.h"
#include "platform/archive/StagingRecord.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Linux's limits, in the bytes the system gets: one name (NAME_MAX) and a whole path with its
// closing zero (PATH_MAX).
constexpr int MaxNameBytes = NAME_MAX;
// PATH_MAX counts the closing zero, so with Linux's 4096 a path may take 4095 bytes.
constexpr int MaxPathBytes = PATH_MAX - 1;


// While the name ends with ".", drops that dot and trims the rest.
QString RemoveTrailingDots(QString name)
{
    // Trimming can expose another dot, hence the loop: "Set. ." becomes "Set. ", then "Set.", then
    // "Set". A name of dots alone ends up empty.
    while (name.endsWith(QLatin1Char('.'))) {
        name.chop(1);
        name = TrimBlanksAndControls(name);
    }
    return name;
}

// Swaps one character for one, so the length and the positions of all other characters stay the
// same.
QString ReplaceEach(QString text, QStringView characters, QChar by)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (characters.contains(text.at(i)))
            text[i] = by;
    }
    return text;
}

// Characters no name may hold on any file system the collections live on.
const QString &IllegalNameCharacters()
{
    // U+2013 is the en dash, which looks like the "-" that replaces it.
    static const QString chars = QStringLiteral("<>*:?\"|\t\n\r") + QChar(0x2013);
    return chars;
}

// Gives -1 when there is no separator, so callers can add 1 and get the start of the name, which
// is then 0.
qsizetype LastSeparator(const QString &path)
{
    return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
}

QByteArray Native(const QString &path)
{
    return FileNameBytes(path);
}

// lstat: a dangling symbolic link still occupies its name.
bool NameTaken(const QString &path)
{
    struct stat st;
    return ::lstat(Native(path).constData(), &st) == 0;
}

bool StatFile(const QString &path, struct stat &st)
{
    return ::stat(Native(path).constData(), &st) == 0;
}

// An inode number is unique only within its device, so both must match.
bool SameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Sole owner of a descriptor, closing it on every return path. Copying is deleted because two
// owners would close the same number twice, and by then it could belong to another file.
class FdCloser
{
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FdCloser(const FdCloser &) = delete;
    FdCloser &operator=(const FdCloser &) = delete;
    int get() const { return fd_; }
    // Closes now, so that a late write error (on network file systems) is not lost.
    bool close()
    {
        const int fd = fd_;
        // Cleared before closing, so the destructor, or a second call, finds nothing left to
        // close.
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// Copies until the source ends, not just to the given size, so a file that grows during the copy
// is taken with its new tail. Both descriptors must start at offset 0.
bool CopyBytes(int from, int to, off_t size)
{
    // The kernel copy first (reflinks on btrfs and xfs, no trip through user space)...
    off_t done = 0;
    while (done < size) {
        // With null offsets the call moves both file positions itself, so the probe below reads
        // just past the copied part.
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t(size - done), 0);
        // An error or an early end only leaves this loop; the plain loop below finishes the job
        // and decides on success.
        if (n <= 0)
            break;
        done += n;
    }
    if (done == size) {
        char probe;
        if (::read(from, &probe, 1) == 0)
            return true; // nothing was appended meanwhile
        // The probe has swallowed one byte of the new tail, so step back to it.
        if (::lseek(from, done, SEEK_SET) < 0)
            return false;
    }
    // ...else a plain read and write loop from where the kernel stopped.
    if (::lseek(from, done, SEEK_SET) < 0 || ::lseek(to, done, SEEK_SET) < 0)
        return false;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (!WriteFully(to, buffer.data(), qint64(n)))
            return false;
    }
}

// A rename lasts through a power loss only once the folder holding the entry is flushed too. The
// result is ignored, as the file is already in place.
void SyncFolderOf(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    const int fd = ::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes a copy of the source beside the target under a temporary name (same mode and times),
// flushes it to disk and renames it over the target. The old target stays untouched until the
// rename, and any failure removes the temporary copy.
bool CopyIntoPlace(const QString &source, const QString &target)
{
    FdCloser in(::open(Native(source).constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return false;
    struct stat st;
    // Folders, pipes and devices are refused, as only regular files have contents to copy by size.
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;

    // The temporary file must be in the target's own folder, since rename() cannot cross file
    // systems.
    const QString folder = QFileInfo(target).absolutePath();
    QByteArray temp;
    // Created with mode 0600, so other users cannot open the half-written copy; the source's mode
    // is set once the bytes are in.
    FdCloser out(CreateStagedFile(Native(folder + QStringLiteral("/.pelagor-copy-")), QByteArray(), 0600, false, temp));
    if (out.get() < 0)
        return false;
    const bool ok = CopyBytes(in.get(), out.get(), st.st_size)
                    && ::fchmod(out.get(), st.st_mode & 07777) == 0
                    && ::fsync(out.get()) == 0;
    if (ok) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.get(), times); // best effort: some file systems keep no times
    }
    // close() comes first so that it runs even after a failed copy, and the rename is reached only
    // when copy, flush and close all succeeded.
    if (!out.close() || !ok || ::rename(temp.constData(), Native(target).constData()) != 0) {
        ::unlink(temp.constData());
        ForgetStagedFile(temp);
        return false;
    }
    ForgetStagedFile(temp);
    SyncFolderOf(target);
    return true;
}

// True when the target exists and is the source itself (same device and inode), also through
// another name that the file system folds to the same file.
bool TargetIsSource(const QString &source, const QString &target)
{
    // stat follows symbolic links, so a link to the source counts as the source. Without this
    // check a copy would replace that link with a regular file.
    struct stat s, t;
    return StatFile(source, s) && StatFile(target, t) && SameFile(s, t);
}

} // namespace

// ---- Paths and names ----

QString IncludeTrailingSlash(const QString &path)
{
    if (path.isEmpty())
        return path;
    // A path without "/" is taken as backslash style: "/roms" gives "/roms/", but "C:\roms" and
    // plain "roms" get a "\".
    const QChar separator = path.contains(QLatin1Char('/')) ? QLatin1Char('/') : QLatin1Char('\\');
    return path.endsWith(separator) ? path : path + separator;
}

QString FileNameWithoutExt(const QString &path)
{
    const QString name = path.mid(LastSeparator(path) + 1);
    // Only the last extension goes: "a.tar.gz" gives "a.tar", and ".cfg" gives an empty string.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

// The result keeps its dot, so "/x/Game.ZIP" gives ".zip". Only "/" ends the folder part here.
QString LowerExtension(const QString &path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

QString SanitizeFileName(const QString &name, bool keepPercent)
{
    if (name.isEmpty())
        return name;
    QString result = ReplaceEach(name, IllegalNameCharacters(), QLatin1Char('-'));
    result = ReplaceEach(result, u"/\\", QLatin1Char('-'));
    if (!keepPercent)
        result.replace(QLatin1Char('%'), QLatin1Char('-'));
    return RemoveTrailingDots(result);
}

// With keepSeparators the result is a relative path with "\" between folders, whatever the input
// used. The colon is illegal too, so "C:\x" becomes "C-\x".
QString SanitizePath(const QString &path, bool keepSeparators)
{
    if (path.isEmpty())
        return path;
    QString result = ReplaceEach(path, IllegalNameCharacters(), QLatin1Char('-'));
    if (!keepSeparators) {
        result = ReplaceEach(result, u"/\\", QLatin1Char('-'));
        return RemoveTrailingDots(result);
    }
    result.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (result.contains(QLatin1Char('\\'))) {
        // Each rewrite can expose another ("a \ .\b"), so repeat until nothing changes.
        QString before;
        // "/a. /b/" arrives as "\a. \b\" and leaves the first pass as "a\b\"; the second pass
        // changes nothing and ends the loop. A ".." folder wears away as well: "x\..\y" goes
        // through "x\.\y" to "x\y".
        do {
            before = result;
            result.replace(QLatin1String("\\ "), QLatin1String("\\"));
            result.replace(QLatin1String(" \\"), QLatin1String("\\"));
            result.replace(QLatin1String(".\\"), QLatin1String("\\"));
            result.replace(QLatin1String("\\\\"), QLatin1String("\\"));
            if (result.startsWith(QLatin1Char('\\')))
                result.remove(0, 1);
            result = TrimBlanksAndControls(result);
        } while (result != before && !result.isEmpty());
    }
    return RemoveTrailingDots(result);
}

namespace {

bool NameFits(const QString &path)
{
    return Native(path.mid(LastSeparator(path) + 1)).size() <= MaxNameBytes && Native(path).size() <= MaxPathBytes;
}

} // namespace

// Returns the path itself if free, else the first free numbered one: with "/r/game.zip" taken,
// "/r/game(1).zip". Empty means that the name is too long or no number was left. Nothing is
// created, so the name is free only as of the check.
QString MakeUniqueFileName(const QString &path)
{
    const QString dash = QStringLiteral("-");
    QString candidate = QString(path).replace(QLatin1Char('?'), dash);
    if (!NameFits(candidate))
        return QString();
    if (!NameTaken(candidate))
        return candidate;

    const qsizetype separator = LastSeparator(path);
    const QString folder = path.left(separator + 1);
    const QString name = path.mid(separator + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    const QString stem = FileNameWithoutExt(path);
    for (qint64 n = 1; n <= INT_MAX; ++n) {
        candidate = folder + stem + QLatin1Char('(') + QString::number(n) + QLatin1Char(')') + extension;
        candidate.replace(QLatin1Char('?'), dash);
        // Checked again for each number, as the suffix adds bytes and a name that fitted before
        // may now be too long.
        if (!NameFits(candidate))
            return QString();
        if (!NameTaken(candidate))
            return candidate;
    }
    return QString();
}

QString AbsolutePath(const QString &path)
{
    if (path.isEmpty())
        return path;
    QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    if (absolute.isEmpty())
        return path;
    // cleanPath drops a closing slash, so it is put back for callers that append a file name.
    if (path.endsWith(QLatin1Char('/')) && !absolute.endsWith(QLatin1Char('/')))
        absolute += QLatin1Char('/');
    return absolute;
}

QString ShortPathName(const QString &path)
{
    return path;
}

QString DesktopFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return IncludeTrailingSlash(folder);
}

// With "/home" present and "/home/x" missing, "/home/x/y" gives "/home/". Empty and relative paths
// give the desktop folder.
QString DeepestExistingFolder(const QString &path)
{
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')) || !DriveExists(QLatin1Char('/')))
        return DesktopFolder();
    QString prefix = QStringLiteral("/");
    const QStringList fields = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &field : fields) {
        const QString next = prefix + field;
        if (!QFileInfo(next).isDir())
            break;
        prefix = next + QLatin1Char('/');
    }
    return prefix;
}

bool DriveExists(QChar drive)
{
    if (drive != QLatin1Char('/'))
        return false;
    struct statvfs st;
    return ::statvfs("/", &st) == 0;
}

// ---- Files ----

bool FileExistsW(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && StatFile(path, st) && S_ISREG(st.st_mode);
}

bool FolderExistsW(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && StatFile(path, st) && S_ISDIR(st.st_mode);
}

qint64 FileSize64(const QString &path)
{
    if (path.isEmpty())
        return -1;
    struct stat st;
    if (!StatFile(path, st) || !S_ISREG(st.st_mode))
        return -1;
    // Opening makes an unreadable file count as -1, and the size is then taken from the opened
    // file itself.
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    ::close(fd);
    return qint64(st.st_size);
}

// "Locked" means that the file exists but cannot be opened for this use, for whatever reason,
// missing permission included. A missing file is not locked.
bool FileIsLocked(const QString &path, FileUse use)
{
    struct stat st;
    if (path.isEmpty() || !StatFile(path, st) || !S_ISREG(st.st_mode))
        return false;
    const int access = use == FileUse::Write ? O_RDWR : O_RDONLY;
    // O_NONBLOCK: a mandatory-lock or lease holder must not make us wait.
    const int fd = ::open(Native(path).constData(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return true;
    ::close(fd);
    return false;
}

qint64 FileDateUnix(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || !StatFile(path, st) || S_ISDIR(st.st_mode))
        return -1;
    return qint64(st.st_mtim.tv_sec);
}

bool DeleteFileForced(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::lstat(Native(path).constData(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    // On Linux the file's own read-only mode does not stop a delete; the folder decides.
    ::unlink(Native(path).constData());
    // Judged by whether the name is gone, not by unlink's result. A symbolic link is removed
    // itself, not the file it points to.
    return !NameTaken(path);
}

bool MoveFileReplacing(const QString &source, const QString &target)
{
    if (source.isEmpty() || target.isEmpty() || !NameTaken(source))
        return false;
    if (TargetIsSource(source, target))
        return true;
    // rename() swaps the new file in atomically: the old target exists until the very end.
    if (::rename(Native(source).constData(), Native(target).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // Another file system: copy, flush, rename into place, and only then let the source go.
    if (!CopyIntoPlace(source, target))
        return false;
    // False here means that the target is already complete but the source could not be removed, so
    // both exist.
    return ::unlink(Native(source).constData()) == 0;
}

bool CopyFileReplacing(const QString &source, const QString &target)
{
    struct stat st;
    if (source.isEmpty() || target.isEmpty() || !StatFile(source, st) || !S_ISREG(st.st_mode))
        return false;
    if (TargetIsSource(source, target))
        return true;
    // Refused before copying, since the final rename over a folder would fail after all the work.
    if (StatFile(target, st) && S_ISDIR(st.st_mode))
        return false;
    return CopyIntoPlace(source, target);
}

void CopyFileByStream(const QString &source, const QString &target)
{
    QFile in;
    const int fd = ::open(Native(source).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        throw FileError("Cannot open " + ReadableFileName(source).toStdString() + ": " + std::strerror(errno));
    }
    // The copy replaces the target only once it is complete.
    AtomicFileWriter out(target);
    if (!out.open())
        throw FileError("Cannot create " + target.toStdString() + ": " + out.errorString().toStdString());
    constexpr qint64 blockSize = 64 * 1024;
    QByteArray block;
    for (;;) {
        PumpEvents();
        block = in.read(blockSize);
        if (block.isEmpty()) {
            // An empty block means either the end or a read error; only a clean end may go on to
            // the commit.
            if (in.error() != QFileDevice::NoError || !in.atEnd())
                throw FileError("Cannot read " + source.toStdString() + ": "
                                + in.errorString().toStdString());
            break;
        }
        if (!out.write(block))
            throw FileError("Cannot write " + target.toStdString() + ": "
                            + out.errorString().toStdString());
    }
    if (!out.commit())
        throw FileError("Cannot write " + target.toStdString() + ": " + out.errorString().toStdString());
}

bool CreateZeroFile(const QString &path, qint64 count)
{
    AtomicFileWriter file(path);
    if (!file.open())
        return false;
    // The fill is the character '0' (byte 0x30). A count of 100000 is written as 65536 and then
    // 34464 bytes; zero or less makes an empty file.
    const QByteArray block(qint64(1) << 16, '0');
    for (qint64 left = count; left > 0;) {
        const qint64 n = std::min<qint64>(left, block.size());
        if (!file.write(block.constData(), n))
            return false;
        left -= n;
    }
    return file.commit();
}

// ---- Folders and drives ----

bool FolderIsEmpty(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    DIR *dir = ::opendir(Native(folder).constData());
    if (!dir)
        return false;
    bool empty = true;
    while (const dirent *item = ::readdir(dir)) {
        // Every folder lists these two entries, so they do not count; hidden files do.
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

qint64 FreeBytesAt(const QString &path)
{
    struct statvfs st;
    if (path.isEmpty() || ::statvfs(Native(path).constData(), &st) != 0)
        return -1;
    // f_bavail leaves out blocks reserved for root, and it counts in units of f_frsize: 1000
    // blocks of 4096 bytes give 4096000.
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

bool IsNtfsOrExfatDrive(const QString &path)
{
    if (path.isEmpty())
        return false;
    struct statfs st;
    if (::statfs(Native(path).constData(), &st) != 0)
        return false;
    constexpr long MsdosSuperMagic = 0x4d44; // FAT12/16/32 (msdos, vfat)
    // Any file system other than FAT gives true, native Linux ones included; a path that cannot be
    // queried gives false.
    return st.f_type != MsdosSuperMagic;
}

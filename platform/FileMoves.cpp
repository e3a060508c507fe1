#include "platform/FileMoves.h"
#include "platform/FileNames.h"
#include "platform/archive/StagedArchive.h"
#include "platform/archive/StagingRecord.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <libdeflate.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

bool (*FileMovesCopyCheckpoint)(const QString &temporaryCopy) = nullptr;
bool (*FolderFoldsCaseOverride)(const QString &folder) = nullptr;

namespace {

QByteArray Native(const QString &path)
{
    return FileNameBytes(path);
}

bool LStat(const QString &path, struct stat &st)
{
    return !path.isEmpty() && ::lstat(Native(path).constData(), &st) == 0;
}

void SetError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

void SetErrno(QString *error, int err, const QString &what)
{
    SetError(error, what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err)));
}

// The folder part of a path, for syncing it after an entry changed.
QByteArray FolderOf(const QString &path)
{
    return Native(QFileInfo(path).absolutePath());
}

void SyncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

int RenameNoReplaceRaw(const QByteArray &from, const QByteArray &to)
{
    return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
}

// The rename for file systems that lack RENAME_NOREPLACE: a hard link fails on a taken name, so
// link + unlink never replaces; without hard links (FAT, some network shares) the name is looked
// at first, the only way left.
int RenameFallback(const QByteArray &from, const QByteArray &to, bool isFolder)
{
    if (!isFolder) {
        if (::link(from.constData(), to.constData()) == 0) {
            if (::unlink(from.constData()) != 0) {
                const int err = errno;
                ::unlink(to.constData()); // both names were the same file; keep the old one
                errno = err;
                return -1;
            }
            return 0;
        }
        if (errno == EEXIST || errno == EXDEV || errno == ENOENT)
            return -1;
    }
    struct stat st;
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.constData(), to.constData());
}

bool CopyContents(int in, int out, quint32 *crc = nullptr)
{
    if (crc)
        *crc = 0;
    static constexpr qint64 blockSize = 1 << 20;
    QByteArray block(blockSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, block.data(), size_t(blockSize));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (!WriteFully(out, block.constData(), n))
            return false;
        if (crc)
            *crc = quint32(libdeflate_crc32(*crc, block.constData(), size_t(n)));
    }
}

// A flushed copy of a regular file linked into place under a name that must be free (see
// CopyFileNoReplace); the source is left alone.
bool CopyIntoPlace(const QString &from, const QString &to, QString *error, int &failure, quint32 *crc = nullptr,
                   struct stat *copied = nullptr, const std::function<QString(quint32, qint64)> *accept = nullptr)
{
    quint32 ownCrc = 0;
    if (accept && !crc)
        crc = &ownCrc;
    failure = EIO;
    const int in = ::open(Native(from).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        failure = errno;
        SetErrno(error, failure, QStringLiteral("Cannot open ") + from);
        return false;
    }
    struct stat src;
    if (::fstat(in, &src) != 0 || !S_ISREG(src.st_mode)) {
        ::close(in);
        SetError(error, QStringLiteral("Not a regular file: ") + from);
        return false;
    }
    if (copied)
        *copied = src;
    QByteArray temp;
    const int out = CreateStagedFile(FolderOf(to) + "/.pelagor-move-", QByteArray(), 0600, false, temp);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        SetErrno(error, err, QStringLiteral("Cannot create a file beside ") + to);
        return false;
    }
    bool ok = CopyContents(in, out, crc) && ::fchmod(out, src.st_mode & 07777) == 0 && ::fsync(out) == 0;
    int err = ok ? 0 : errno;
    if (ok) {
        const struct timespec times[2] = {src.st_atim, src.st_mtim};
        ::futimens(out, times); // best effort: the date keeps the caches valid, nothing more
        struct stat copied;
        if (::fstat(out, &copied) != 0 || copied.st_size != src.st_size) {
            ok = false;
            err = EIO;
        }
    }
    ::close(in);
    if (::close(out) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && FileMovesCopyCheckpoint && !FileMovesCopyCheckpoint(FileNameFromBytes(temp))) {
        ok = false;
        err = ECANCELED;
    }
    if (ok && accept) {
        if (const QString refusal = (*accept)(*crc, qint64(src.st_size)); !refusal.isEmpty()) {
            ::unlink(temp.constData());
            ForgetStagedFile(temp);
            failure = ECANCELED;
            SetError(error, refusal);
            return false;
        }
    }
    if (ok) {
        // Into place without replacing: a hard link fails on a taken name.
        const QByteArray target = Native(to);
        if (::link(temp.constData(), target.constData()) == 0) {
            ::unlink(temp.constData());
            ForgetStagedFile(temp);
        } else if (errno == EEXIST) {
            ok = false;
            err = EEXIST;
        } else if (RenameNoReplaceRaw(temp, target) != 0 && RenameFallback(temp, target, false) != 0) {
            ok = false;
            err = errno;
        }
    }
    ForgetStagedFile(temp); // renamed into place, or removed here
    if (!ok) {
        ::unlink(temp.constData());
        failure = err;
        SetErrno(error, err, QStringLiteral("Cannot copy ") + from + QStringLiteral(" to ") + to);
        return false;
    }
    SyncFolder(FolderOf(to));
    return true;
}

// Reads up to size bytes (fewer only at the end of the file); -1 on an error.
ssize_t ReadUpTo(int fd, char *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += size_t(n);
    }
    return ssize_t(done);
}

// Whether the two files hold the same bytes, read now (false when either cannot be read).
bool SameBytes(const QByteArray &a, const QByteArray &b)
{
    const int fa = ::open(a.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const int fb = fa < 0 ? -1 : ::open(b.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    bool same = fa >= 0 && fb >= 0;
    static constexpr size_t blockSize = 1 << 20;
    QByteArray x(qsizetype(blockSize), Qt::Uninitialized), y(qsizetype(blockSize), Qt::Uninitialized);
    while (same) {
        const ssize_t n = ReadUpTo(fa, x.data(), blockSize), m = ReadUpTo(fb, y.data(), blockSize);
        same = n >= 0 && n == m && std::memcmp(x.constData(), y.constData(), size_t(n)) == 0;
        if (n <= 0)
            break;
    }
    if (fa >= 0)
        ::close(fa);
    if (fb >= 0)
        ::close(fb);
    return same;
}

// The move of a regular file to another file system (see the header).
bool MoveAcrossFileSystems(const QString &from, const QString &to, QString *error, int &failure)
{
    // Where the file system keeps no change time of its own, a rewrite with its date put back
    // leaves the whole stamp as it was: there the bytes that go are compared with the copy's
    // themselves (a dump of the same size and CRC-32 written over it is another file).
    const bool stampBlind = ChangeTimeUnkeptAt(from);
    struct stat before {};
    if (!CopyIntoPlace(from, to, error, failure, nullptr, &before))
        return false;
    // The copy holds the bytes as they were when it began. A file written to meanwhile (its change
    // time moves even when size and date are put back) or replaced under its name is not the one
    // copied: it stays, and so does the copy, which may be the only place left of the old bytes.
    struct stat now {};
    if (!LStat(from, now) || now.st_dev != before.st_dev || now.st_ino != before.st_ino
        || now.st_size != before.st_size || now.st_mtim.tv_sec != before.st_mtim.tv_sec
        || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec || now.st_ctim.tv_sec != before.st_ctim.tv_sec
        || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
        failure = EBUSY;
        SetError(error, QStringLiteral("Changed while it was copied, kept (the copy is at %1): %2").arg(to, from));
        return false;
    }
    // The copy is safely in place: only now may the source go.
    if (stampBlind) {
        // Set aside first, so that the bytes compared are the ones unlinked.
        const QByteArray name = Native(from);
        QByteArray aside;
        if (!SetAsideRecorded(name, FolderOf(from) + "/.pelagor-gone-", aside)) {
            SetErrno(error, errno, QStringLiteral("Copied, but cannot delete ") + from);
            return true; // nothing is lost: the file is at its new place (and still at the old one)
        }
        if (!SameBytes(aside, Native(to))) {
            // Its record puts it back at the next run when the name cannot take it now.
            if (RenameNoReplace(FileNameFromBytes(aside), from, static_cast<QString *>(nullptr)))
                ForgetStagedFile(aside);
            failure = EBUSY;
            SetError(error, QStringLiteral("Changed while it was copied, kept (the copy is at %1): %2").arg(to, from));
            return false;
        }
        if (::unlink(aside.constData()) != 0) {
            const int err = errno;
            if (RenameNoReplace(FileNameFromBytes(aside), from, static_cast<QString *>(nullptr)))
                ForgetStagedFile(aside);
            SetErrno(error, err, QStringLiteral("Copied, but cannot delete ") + from);
            return true;
        }
        ForgetStagedFile(aside);
        SyncFolder(FolderOf(from));
        return true;
    }
    if (::unlink(Native(from).constData()) != 0) {
        SetErrno(error, errno, QStringLiteral("Copied, but cannot delete ") + from);
        return true; // nothing is lost: the file is at its new place (and still at the old one)
    }
    SyncFolder(FolderOf(from));
    return true;
}

} // namespace

bool IsSameFile(const QString &a, const QString &b)
{
    struct stat sa, sb;
    return LStat(a, sa) && LStat(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// The last name of a path (trailing slashes left out).
QByteArray LastName(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path.mid(path.lastIndexOf('/') + 1);
}

bool NamesFoldEqual(const QByteArray &a, const QByteArray &b)
{
    return a == b || FileNameFromBytes(a).compare(FileNameFromBytes(b), Qt::CaseInsensitive) == 0;
}

QByteArray RealPath(const QByteArray &path)
{
    char *real = ::realpath(path.constData(), nullptr);
    if (!real)
        return QByteArray();
    QByteArray out(real);
    std::free(real);
    return out;
}

// The path with its folder part resolved (links, "..") and its last name as given.
QByteArray ResolvedFolderPart(const QString &path)
{
    QByteArray native = Native(QFileInfo(path).absoluteFilePath());
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    const QByteArray name = LastName(native);
    if (name.isEmpty() || name == "." || name == "..")
        return RealPath(native);
    const qsizetype slash = native.lastIndexOf('/');
    const QByteArray folder = RealPath(slash <= 0 ? QByteArray("/") : native.left(slash));
    if (folder.isEmpty())
        return QByteArray();
    return (folder == "/" ? folder : folder + '/') + name;
}

// Whether the names a and b (equal but for case) reach one entry of the folder: a folder that
// tells case apart lists each of them as a name of its own.
bool OneEntryForBoth(const QByteArray &folder, const QByteArray &a, const QByteArray &b)
{
    if (FolderFoldsCaseOverride)
        return FolderFoldsCaseOverride(FileNameFromBytes(folder));
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return true;
    bool sawA = false, sawB = false;
    while (const dirent *entry = ::readdir(dir)) {
        sawA = sawA || a == entry->d_name;
        sawB = sawB || b == entry->d_name;
        if (sawA && sawB)
            break;
    }
    ::closedir(dir);
    return !(sawA && sawB);
}

// a and b are resolved paths (folder parts without links) on one device whose inodes differ:
// one entry all the same when their last names fold together in one folder that folds case.
bool SameByFoldedNames(const QByteArray &a, const QByteArray &b, int depth)
{
    const QByteArray nameA = LastName(a), nameB = LastName(b);
    if (depth > 64 || nameA.isEmpty() || nameB.isEmpty() || !NamesFoldEqual(nameA, nameB))
        return false;
    const qsizetype slashA = a.lastIndexOf('/'), slashB = b.lastIndexOf('/');
    const QByteArray parentA = slashA <= 0 ? QByteArray("/") : a.left(slashA);
    const QByteArray parentB = slashB <= 0 ? QByteArray("/") : b.left(slashB);
    if (parentA != parentB) {
        struct stat pa, pb;
        if (::stat(parentA.constData(), &pa) != 0 || ::stat(parentB.constData(), &pb) != 0 || pa.st_dev != pb.st_dev)
            return false;
        if (pa.st_ino != pb.st_ino && !SameByFoldedNames(parentA, parentB, depth + 1))
            return false;
    }
    // One name in one folder is one entry, whatever inode each look gets.
    return nameA == nameB || OneEntryForBoth(parentA, nameA, nameB);
}

} // namespace

bool IsSameFileFolded(const QString &a, const QString &b)
{
    struct stat sa, sb;
    if (!LStat(a, sa) || !LStat(b, sb) || sa.st_dev != sb.st_dev)
        return false;
    if (sa.st_ino == sb.st_ino)
        return true;
    // Most pairs end here, with no further look at the disk.
    if (!NamesFoldEqual(LastName(Native(a)), LastName(Native(b))))
        return false;
    const QByteArray ra = ResolvedFolderPart(a), rb = ResolvedFolderPart(b);
    return !ra.isEmpty() && !rb.isEmpty() && SameByFoldedNames(ra, rb, 0);
}

bool IsSameFolderFolded(const QString &a, const QString &b)
{
    struct stat sa, sb;
    const QByteArray na = Native(a), nb = Native(b);
    if (na.isEmpty() || nb.isEmpty() || ::stat(na.constData(), &sa) != 0 || ::stat(nb.constData(), &sb) != 0
        || sa.st_dev != sb.st_dev)
        return false;
    if (sa.st_ino == sb.st_ino)
        return true;
    const QByteArray ra = RealPath(na), rb = RealPath(nb);
    return !ra.isEmpty() && !rb.isEmpty() && SameByFoldedNames(ra, rb, 0);
}

bool MakeFolderPath(const QString &path)
{
    const QByteArray native = Native(QDir::cleanPath(path));
    struct stat st;
    if (native.isEmpty() || (::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode)))
        return !native.isEmpty();
    for (qsizetype at = native.indexOf('/', 1); ; at = native.indexOf('/', at + 1)) {
        const QByteArray part = at < 0 ? native : native.left(at);
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
            return false;
        if (at < 0)
            break;
    }
    return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathTaken(const QString &path)
{
    struct stat st;
    return LStat(path, st);
}

namespace {

int RenameNoReplaceOrFallback(const QByteArray &from, const QByteArray &to, bool isFolder)
{
    int rc = RenameNoReplaceRaw(from, to);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP))
        rc = RenameFallback(from, to, isFolder);
    return rc;
}

// Only the letter case of the last name changes, in the same folder.
bool CaseOnlyChange(const QString &from, const QString &to)
{
    const QFileInfo a(QDir::cleanPath(from)), b(QDir::cleanPath(to));
    return a.fileName() != b.fileName() && a.fileName().compare(b.fileName(), Qt::CaseInsensitive) == 0
           && a.absolutePath() == b.absolutePath();
}

// A change of letter case only, where the file system folds case but gives each spelling an inode
// of its own (exFAT through FUSE): the two names are one entry, which a rename that refuses a
// taken name never changes. The entry goes through a free name of its own in the same folder, never
// over another file; a failure puts it back under its old name.
int RenameCaseThroughFreeName(const QString &from, const QString &to, bool isFolder, QString *error)
{
    const QByteArray a = Native(QDir::cleanPath(from)), b = Native(QDir::cleanPath(to));
    QByteArray aside;
    for (int attempt = 0; attempt < 100 && aside.isEmpty(); ++attempt) {
        const QByteArray candidate =
            a + ".pelagor-case-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        if (RenameNoReplaceOrFallback(a, candidate, isFolder) == 0)
            aside = candidate;
        else if (errno != EEXIST)
            break;
    }
    if (aside.isEmpty()) {
        const int err = errno;
        SetErrno(error, err, QStringLiteral("Cannot rename ") + from);
        return err;
    }
    if (RenameNoReplaceOrFallback(aside, b, isFolder) != 0) {
        const int err = errno;
        RenameNoReplaceOrFallback(aside, a, isFolder);
        SetErrno(error, err, err == EEXIST ? QStringLiteral("Name taken by another file: ") + to
                                           : QStringLiteral("Cannot rename ") + from);
        return err;
    }
    SyncFolder(FolderOf(to));
    return 0;
}

// RenameNoReplace with the reason as an errno value (0 on success).
int Rename(const QString &from, const QString &to, QString *error)
{
    struct stat src;
    if (!LStat(from, src)) {
        const int err = errno;
        SetErrno(error, err, QStringLiteral("Cannot find ") + from);
        return err;
    }
    if (to.isEmpty()) {
        SetError(error, QStringLiteral("No target name"));
        return EINVAL;
    }
    const QByteArray a = Native(from), b = Native(to);
    if (a == b)
        return 0;
    if (IsSameFile(from, to)) {
        // Another name of the very same file: a case change where the file system folds case
        // (or a second hard link, which rename leaves alone). Nothing else can be replaced.
        if (::rename(a.constData(), b.constData()) != 0) {
            const int err = errno;
            SetErrno(error, err, QStringLiteral("Cannot rename ") + from);
            return err;
        }
        SyncFolder(FolderOf(to));
        return 0;
    }
    const int rc = RenameNoReplaceOrFallback(a, b, S_ISDIR(src.st_mode));
    const int renameErr = errno;
    if (rc != 0 && renameErr == EEXIST && CaseOnlyChange(from, to)
        && IsSameFileFolded(QDir::cleanPath(from), QDir::cleanPath(to)))
        return RenameCaseThroughFreeName(from, to, S_ISDIR(src.st_mode), error);
    if (rc != 0) {
        const int err = renameErr;
        SetErrno(error, err, err == EEXIST ? QStringLiteral("Name taken by another file: ") + to
                                           : QStringLiteral("Cannot rename ") + from);
        return err;
    }
    SyncFolder(FolderOf(to));
    if (FolderOf(to) != FolderOf(from))
        SyncFolder(FolderOf(from));
    return 0;
}

int Move(const QString &from, const QString &to, QString *error)
{
    const int err = Rename(from, to, error);
    if (err != EXDEV)
        return err;
    if (PathTaken(to)) {
        SetError(error, QStringLiteral("Name taken by another file: ") + to);
        return EEXIST;
    }
    int moveErr = 0;
    return MoveAcrossFileSystems(from, to, error, moveErr) ? 0 : moveErr;
}

} // namespace

bool RenameNoReplace(const QString &from, const QString &to, QString *error)
{
    return Rename(from, to, error) == 0;
}

bool MoveFileNoReplace(const QString &from, const QString &to, QString *error)
{
    return Move(from, to, error) == 0;
}

namespace {

// Why a folder could not be made: the error of its first part that is missing and cannot be
// made, or that is no folder.
int MakeFolderError(const QString &folder)
{
    QString at = folder.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString &part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        at += part;
        struct stat st;
        if (::stat(Native(at).constData(), &st) != 0) {
            if (errno != ENOENT || ::mkdir(Native(at).constData(), 0777) != 0)
                return errno;
        } else if (!S_ISDIR(st.st_mode)) {
            return ENOTDIR;
        }
        at += QLatin1Char('/');
    }
    return EIO;
}

} // namespace

namespace {

// Puts the file into the backup folder (created when missing) under a name that is free there: its
// own name, else name + "(n)" + extension. put(name) gives 0 when the file is there, EEXIST when
// the name was taken meanwhile (the next one is tried), else why it failed.
QString IntoBackup(const QString &path, const QString &backupFolder, QString *error,
                   const std::function<int(const QString &wanted)> &put)
{
    struct stat st;
    if (!LStat(path, st) || !S_ISREG(st.st_mode)) {
        SetError(error, QStringLiteral("No such file: ") + path);
        return QString();
    }
    if (backupFolder.isEmpty()) {
        SetError(error, QStringLiteral("No backup folder"));
        return QString();
    }
    QString folder = QDir::cleanPath(backupFolder);
    if (!MakeFolderPath(folder)) {
        SetErrno(error, MakeFolderError(folder), QStringLiteral("Cannot create the backup folder ") + folder);
        return QString();
    }
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    // Another file may take a free name between the look and the move: the move then fails with
    // "taken" and the next name is tried.
    for (int n = 0; n < 10000; ++n) {
        const QString wanted = folder + QLatin1Char('/')
                               + (n == 0 ? name : base + QLatin1Char('(') + QString::number(n)
                                                      + QLatin1Char(')') + extension);
        if (PathTaken(wanted))
            continue;
        const int err = put(wanted);
        if (err == 0)
            return wanted;
        if (err != EEXIST)
            return QString();
    }
    SetError(error, QStringLiteral("No free name in the backup folder for ") + name);
    return QString();
}

} // namespace

QString MoveFileToBackup(const QString &path, const QString &backupFolder, QString *error)
{
    return IntoBackup(path, backupFolder, error, [&](const QString &wanted) { return Move(path, wanted, error); });
}

QString CopyFileToBackup(const QString &path, const QString &backupFolder, QString *error, quint32 *crc)
{
    return IntoBackup(path, backupFolder, error, [&](const QString &wanted) {
        int failure = 0;
        return CopyIntoPlace(path, wanted, error, failure, crc) ? 0 : failure;
    });
}

bool CopyFileNoReplace(const QString &from, const QString &to, QString *error, quint32 *crc)
{
    int failure = 0;
    return CopyIntoPlace(from, to, error, failure, crc);
}

bool CopyFileNoReplaceIf(const QString &from, const QString &to, const std::function<QString(quint32, qint64)> &accept,
                         QString *error, quint32 *crc)
{
    int failure = 0;
    return CopyIntoPlace(from, to, error, failure, crc, nullptr, &accept);
}

bool WriteFully(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(std::min<qint64>(size, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}


/*
 * Receives a file into an opened folder and makes it visible under its name only at the end. The
 * order of calls is openFolder, create, any number of writes, then commit or discard. The folder
 * descriptor is the anchor for the later steps: they name files relative to it, so renaming a
 * parent folder meanwhile does not lead them elsewhere. Data passes through a memory buffer to the
 * file descriptor, and a write error sticks until the next create, so commit cannot succeed after
 * one.
 */
#include "online/ReceivedFile.h"
#include "platform/FileNames.h"

#include "online/PeerWire.h"
#include "platform/FileMoves.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Has the same value as BufferSize in the header, which tells callers when a write empties the
// buffer; change both together.
constexpr qsizetype kBufferSize = 1 << 20;

// O_NOFOLLOW guards only the last part of a path, which is why folders are opened one level at a
// time.
int OpenChildFolder(int parent, const QByteArray &name)
{
    int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // EEXIST is fine: someone else made the folder in between, and the second open still
        // refuses a link or a file.
        if (::mkdirat(parent, name.constData(), 0755) != 0 && errno != EEXIST)
            return -1;
        fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    return fd;
}

// Reads errno, so call it before anything else can change it.
QString ErrorText() { return QString::fromLocal8Bit(strerror(errno)); }

void SetError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// "stem(n).ext" within the byte limit: the stem gives way, the extension stays.
QString NumberedName(const QString &name, qint64 n)
{
    // For "game.zip" and n = 2 the number takes 3 bytes and the extension 4, which leaves 248 for
    // the stem: "game(2).zip".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString stem = dot > 0 ? name.left(dot) : name;
    const QString number = QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
    const int room = PeerMaxNameBytes - int(number.toUtf8().size() + extension.toUtf8().size());
    if (room <= 0)
        return QString();
    // Both halves of a surrogate pair go together, so the stem stays valid text.
    while (stem.toUtf8().size() > room)
        stem.chop(stem.size() >= 2 && stem.at(stem.size() - 1).isLowSurrogate() ? 2 : 1);
    if (stem.isEmpty())
        return QString();
    return stem + number + extension;
}

} // namespace

ReceivedFile::~ReceivedFile()
{
    // Must come before closeFolder, because removing a temporary name needs the folder descriptor.
    discard();
    closeFolder();
}

void ReceivedFile::closeFolder()
{
    if (dirFd >= 0)
        ::close(dirFd);
    dirFd = -1;
}

bool ReceivedFile::openFolder(const QString &downloads, const QStringList &subfolders, QString *error)
{
    closeFolder();
    if (downloads.isEmpty()) {
        SetError(error, QStringLiteral("no downloads folder"));
        return false;
    }
    QDir().mkpath(downloads);
    // The downloads folder itself may be a link, as O_NOFOLLOW is absent here; only the levels
    // below it may not.
    int fd = ::open(FileNameBytes(downloads).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, ErrorText());
        return false;
    }
    QString path = QDir::cleanPath(downloads);
    for (const QString &sub : subfolders) {
        // A "/" would make one entry several levels, and ".." would climb out of the downloads
        // folder.
        if (sub.isEmpty() || sub == QLatin1String(".") || sub == QLatin1String("..") || sub.contains(QLatin1Char('/'))) {
            ::close(fd);
            SetError(error, QStringLiteral("bad folder name"));
            return false;
        }
        const int child = OpenChildFolder(fd, FileNameBytes(sub));
        ::close(fd);
        if (child < 0) {
            SetError(error, ErrorText());
            return false;
        }
        fd = child;
        path += QLatin1Char('/') + sub;
    }
    // Set only after every level opened. After a failure it stays -1, and create and nameTaken
    // answer false.
    dirFd = fd;
    folder = path + QLatin1Char('/');
    return true;
}

bool ReceivedFile::nameTaken(const QString &name) const
{
    struct stat st;
    // Looks at the entry itself, so a link that leads nowhere also counts as taken.
    return dirFd >= 0 && ::fstatat(dirFd, FileNameBytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool ReceivedFile::diskSpace(qint64 &freeBytes, qint64 &totalBytes) const
{
    struct statvfs info;
    if (dirFd < 0 || ::fstatvfs(dirFd, &info) != 0)
        return false;
    // The block counts of statvfs are in units of f_frsize, not of f_bsize.
    freeBytes = qint64(info.f_bavail) * qint64(info.f_frsize);
    totalBytes = qint64(info.f_blocks) * qint64(info.f_frsize);
    return true;
}

bool ReceivedFile::create(QString *error)
{
    discard();
    if (dirFd < 0) {
        SetError(error, QStringLiteral("no folder"));
        return false;
    }
    // An O_TMPFILE file has no folder entry, so the system frees it when its descriptor closes,
    // even after a crash.
    fileFd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    unnamed = fileFd >= 0;
    if (fileFd < 0) {
        // File systems without unnamed files: a hidden name of our own, created exclusively.
        for (int attempt = 0; attempt < 16 && fileFd < 0; ++attempt) {
            tempName = QStringLiteral(".pelagor-receiving-%1.part").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
            fileFd = ::openat(dirFd, FileNameBytes(tempName).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            // Only a name collision is worth another random name; other errors would just repeat.
            if (fileFd < 0 && errno != EEXIST)
                break;
        }
        if (fileFd < 0) {
            tempName.clear();
            SetError(error, ErrorText());
            return false;
        }
    }
    ::fchmod(fileFd, 0644);
    buffer.clear();
    buffer.reserve(kBufferSize);
    total = 0;
    failed = false;
    return true;
}

bool ReceivedFile::flushBuffer()
{
    if (buffer.isEmpty())
        return !failed;
    if (!failed && !WriteFully(fileFd, buffer.constData(), buffer.size()))
        failed = true;
    // resize(0) keeps the reserved memory for the next round, where clear() would give it up.
    buffer.resize(0);
    return !failed;
}

bool ReceivedFile::write(const char *data, qint64 size)
{
    if (fileFd < 0 || failed)
        return false;
    total += size;
    // With 1,040,000 bytes waiting, a block of 32,768 would pass 1,048,576, so the waiting bytes
    // are written first and the block starts the buffer anew.
    if (buffer.size() + size > kBufferSize && !flushBuffer())
        return false;
    // The buffer is empty at this point, so writing a large piece directly keeps the bytes in
    // order.
    if (size >= kBufferSize)
        return WriteFully(fileFd, data, size) || (failed = true, false);
    buffer.append(data, size);
    return true;
}

// Only a forecast: the name can be taken before commit, which therefore makes its own attempts.
QString ReceivedFile::freeName(const QString &name) const
{
    if (!nameTaken(name))
        return name;
    for (qint64 n = 1; n < 100000; ++n) {
        const QString candidate = NumberedName(name, n);
        if (candidate.isEmpty())
            return QString();
        if (!nameTaken(candidate))
            return candidate;
    }
    return QString();
}

QString ReceivedFile::commit(const QString &name, bool numbered, QString *error)
{
    if (fileFd < 0) {
        SetError(error, QStringLiteral("no file"));
        return QString();
    }
    // The content has to reach the disk before the name appears, or a power cut could leave a
    // named but incomplete file.
    if (!flushBuffer() || ::fdatasync(fileFd) != 0) {
        SetError(error, ErrorText());
        discard();
        return QString();
    }
    // An unnamed file gets its name by linking its /proc entry, with AT_SYMLINK_FOLLOW leading
    // from that entry to the file.
    const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(fileFd);
    // Each attempt is itself the test for a taken name, leaving no gap between looking and naming.
    // Round 0 tries the plain name, round 1 "stem(1).ext".
    for (qint64 n = 0; n < 100000; ++n) {
        const QString candidate = n == 0 ? name : NumberedName(name, n);
        if (candidate.isEmpty() || (n > 0 && !numbered))
            break;
        const QByteArray target = FileNameBytes(candidate);
        int rc;
        if (unnamed)
            rc = ::linkat(AT_FDCWD, procPath.constData(), dirFd, target.constData(), AT_SYMLINK_FOLLOW);
        else {
            const QByteArray temp = FileNameBytes(tempName);
            rc = ::renameat2(dirFd, temp.constData(), dirFd, target.constData(), RENAME_NOREPLACE);
            // EINVAL comes from a file system that does not know the flag, ENOSYS from a kernel
            // without the call.
            if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // No such rename here: a hard link fails just the same on a taken name.
                rc = ::linkat(dirFd, temp.constData(), dirFd, target.constData(), 0);
                if (rc == 0)
                    ::unlinkat(dirFd, temp.constData(), 0);
            }
        }
        if (rc == 0) {
            // The temporary name is gone, so a later discard must not try to remove it. Syncing
            // the folder next makes the new entry itself durable.
            tempName.clear();
            ::fsync(dirFd);
            ::close(fileFd);
            fileFd = -1;
            return folder + candidate;
        }
        if (errno != EEXIST) {
            SetError(error, ErrorText());
            break;
        }
        if (!numbered) {
            SetError(error, QStringLiteral("name taken"));
            break;
        }
    }
    discard();
    return QString();
}

// Can be called at any time, also twice. The folder stays open for another create, and written()
// keeps its count until then.
void ReceivedFile::discard()
{
    if (fileFd >= 0) {
        ::close(fileFd);
        fileFd = -1;
    }
    if (!tempName.isEmpty() && dirFd >= 0)
        ::unlinkat(dirFd, FileNameBytes(tempName).constData(), 0);
    tempName.clear();
    buffer.clear();
    buffer.squeeze();
    unnamed = false;
}

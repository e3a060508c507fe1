/*
 * Writes new content to a temporary file and swaps it in by rename. Bytes pass from write()
 * through a memory buffer to flushBuffer(), and commit() syncs, closes and renames. The first
 * error sticks in failed_, which turns the later steps into no-ops until open() starts afresh. An
 * open descriptor or a non-empty tempName_ marks what cancel(), and so the destructor, still has
 * to tidy up.
 */
#include "platform/AtomicFile.h"
#include "platform/FileNames.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype BufferSize = 256 * 1024;


// Makes the rename durable; a failure here no longer endangers the old content.
void SyncFolderOf(const QString &path)
{
    const QByteArray folder = FileNameBytes(QFileInfo(path).absolutePath());
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace

// umask() itself cannot be read without changing it for every thread, so the kernel's report
// is used; without it the file stays private.
mode_t NewFileMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The field is octal: "0022" gives 022, and 0666 & ~022 is 0644.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return 0666 & ~mode_t(mask);
            }
        }
    }
    return 0600;
}

AtomicFileWriter::AtomicFileWriter(const QString &target) : target_(target) {}

AtomicFileWriter::~AtomicFileWriter()
{
    cancel();
}

void AtomicFileWriter::fail(int err)
{
    // Only the first error is kept, since later ones tend to be its consequences.
    if (!failed_) {
        failed_ = true;
        error_ = err ? QString::fromLocal8Bit(std::strerror(err)) : QStringLiteral("Write failed");
    }
}

bool AtomicFileWriter::open()
{
    // Lets one writer be opened again: a temporary file left from an earlier attempt is removed
    // first.
    cancel();
    failed_ = false;
    error_.clear();
    const QByteArray target = FileNameBytes(target_);
    // The same folder means the same file system, which rename() needs. mkostemp replaces the X's
    // in place, so tempName_ then holds the real name.
    tempName_ = target + ".XXXXXX";
    fd_ = ::mkostemp(tempName_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        fail(errno);
        tempName_.clear();
        return false;
    }
    struct stat old {};
    const mode_t mode = ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 07777)
                                                                                       : NewFileMode();
    // mkostemp creates the file as 0600. fchmod is not subject to the umask, so the mode is set
    // exactly.
    if (::fchmod(fd_, mode) != 0)
        fail(errno);
    buffer_.reserve(BufferSize);
    return !failed_;
}

bool AtomicFileWriter::flushBuffer()
{
    qsizetype done = 0;
    while (!failed_ && done < buffer_.size()) {
        // write() may take only part of the data, so the loop goes on from done. A return of 0 is
        // reported as a full disk instead of being retried for ever.
        const ssize_t n = ::write(fd_, buffer_.constData() + done, size_t(buffer_.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n < 0 ? errno : ENOSPC);
        else
            done += n;
    }
    buffer_.clear();
    return !failed_;
}

bool AtomicFileWriter::write(QByteArrayView bytes)
{
    if (fd_ < 0 || failed_)
        return false;
    // Older bytes go out first to keep the order. With 200 KiB buffered, 100 KiB more would exceed
    // 256 KiB, so the buffer is flushed and then holds just the 100.
    if (buffer_.size() + bytes.size() > BufferSize && !flushBuffer())
        return false;
    if (bytes.size() >= BufferSize) {
        buffer_ = bytes.toByteArray();
        return flushBuffer();
    }
    buffer_.append(bytes.data(), bytes.size());
    return true;
}

bool AtomicFileWriter::commit()
{
    if (fd_ < 0)
        return false;
    flushBuffer();
    // The data must be on disk before the rename, or a power loss could leave the target name on
    // incomplete content.
    if (!failed_ && ::fsync(fd_) != 0)
        fail(errno);
    const int fd = fd_;
    // Forgotten before close(), so that cancel() cannot close the same number again, even when
    // close() reports an error.
    fd_ = -1;
    if (::close(fd) != 0)
        fail(errno);
    if (!failed_ && ::rename(tempName_.constData(), FileNameBytes(target_).constData()) != 0)
        fail(errno);
    if (failed_) {
        ::unlink(tempName_.constData());
        tempName_.clear();
        return false;
    }
    // The temporary name no longer exists after the rename, so the destructor must not try to
    // unlink it.
    tempName_.clear();
    SyncFolderOf(target_);
    return true;
}

void AtomicFileWriter::cancel()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempName_.isEmpty()) {
        ::unlink(tempName_.constData());
        tempName_.clear();
    }
    buffer_.clear();
}

bool ReplaceFileContents(const QString &path, const QByteArray &bytes)
{
    AtomicFileWriter out(path);
    return out.open() && out.write(bytes) && out.commit();
}

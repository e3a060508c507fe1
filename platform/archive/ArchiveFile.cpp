/*
 * Reads byte ranges of a regular file through one descriptor and searches its start for a
 * signature. A successful open records the descriptor and the size, and every later read is
 * clamped to that size. The search goes through the same positioned reads, so it disturbs no other
 * reader of the object.
 */
#include "platform/archive/ArchiveFile.h"
#include "platform/FileNames.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ArchiveFile::~ArchiveFile()
{
    Close();
}

bool ArchiveFile::Open(const QString &path)
{
    Close();
    const QByteArray native = FileNameBytes(path);
    int handle = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return false;
    struct stat st {};
    // The check runs on the open descriptor, so it judges the very file that will be read.
    if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(handle);
        return false;
    }
    fd = handle;
    size = st.st_size;
    return true;
}

void ArchiveFile::Close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    size = 0;
}

QByteArray ArchiveFile::Read(qint64 offset, qint64 count) const
{
    if (fd < 0 || offset < 0 || count <= 0 || offset >= size)
        return {};
    // Subtracting from size avoids the overflow that offset + count could reach.
    count = std::min(count, size - offset);
    QByteArray out(count, Qt::Uninitialized);
    qint64 done = 0;
    while (done < count) {
        ssize_t got = ::pread(fd, out.data() + done, size_t(count - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file now ends before the recorded size; the bytes already read are kept.
        if (got <= 0)
            break;
        done += got;
    }
    out.truncate(done);
    return out;
}

bool ArchiveFile::ReadExact(qint64 offset, qint64 count, QByteArray &out) const
{
    out = Read(offset, count);
    return out.size() == count;
}

qint64 FindSignature(const ArchiveFile &file, const QByteArray &signature, qint64 limit,
                     bool (*accept)(const ArchiveFile &, qint64))
{
    const qint64 chunk = 64 * 1024;
    qint64 start = 0;
    limit = std::min(limit, file.Size());
    while (start < limit) {
        // Blocks overlap by one byte less than the signature, so a match across a boundary is
        // found: four bytes starting at 65534 still lie within the first block.
        QByteArray block = file.Read(start, chunk + signature.size() - 1);
        if (block.size() < signature.size())
            return -1;
        qint64 from = 0;
        while (true) {
            qint64 hit = block.indexOf(signature, from);
            // Only the match's first byte must lie below limit; the rest may extend past it.
            if (hit < 0 || hit >= chunk || start + hit >= limit)
                break;
            if (!accept || accept(file, start + hit))
                return start + hit;
            from = hit + 1;
        }
        start += chunk;
    }
    return -1;
}

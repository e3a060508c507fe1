#include "platform/ByteSource.h"
#include "platform/FileNames.h"

#include <QFile>

#include <atomic>
#include <mutex>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::atomic<TFileBytesSink *> InstalledSink{nullptr};
// Reports come from worker threads while the sink may be taken away (and destroyed) by the
// thread that installed it: a report holds the sink for the length of its call, and a change of
// sink waits for the reports under way.
std::mutex SinkInUse;
}

TFileBytesSink *SetFileBytesSink(TFileBytesSink *sink)
{
    const std::lock_guard hold(SinkInUse);
    return InstalledSink.exchange(sink);
}

void ReportFileBytes(const QString &path, qint64 done, qint64 total)
{
    if (!InstalledSink.load(std::memory_order_acquire))
        return;
    const std::lock_guard hold(SinkInUse);
    if (TFileBytesSink *sink = InstalledSink.load(std::memory_order_acquire))
        sink->FileBytes(path, done, total);
}

TFileByteSource::~TFileByteSource()
{
    Close();
}

void TFileByteSource::Close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    size = -1;
    delivered = 0;
}

bool TFileByteSource::Open(const QString &path)
{
    Close();
    notFound = false;
    error.clear();
    const QByteArray native = FileNameBytes(path);
    // O_NONBLOCK keeps a FIFO from stalling the open; a FIFO is refused below anyway.
    fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        notFound = code == ENOENT || code == ENOTDIR || code == EISDIR;
        error = QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(strerror(code)));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        notFound = S_ISDIR(st.st_mode);
        error = QStringLiteral("not a regular file: %1").arg(path);
        Close();
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    size = st.st_size;
    this->path = path;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

qint64 TFileByteSource::Read(char *data, qint64 count)
{
    if (fd < 0) {
        error = QStringLiteral("file not open");
        return -1;
    }
    for (;;) {
        const ssize_t got = ::read(fd, data, size_t(count));
        if (got > 0) {
            delivered += got;
            ReportFileBytes(path, delivered, std::max(size, delivered));
        }
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        error = QStringLiteral("read failed: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return -1;
    }
}

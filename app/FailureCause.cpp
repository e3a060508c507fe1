#include "scanner/FailureCause.h"

#include "platform/FileNames.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const struct
{
    int code;
    const char *cause;
} kCauses[] = {
    {EACCES, "permission denied"},
    {EPERM, "permission denied"},
    {EROFS, "the disk is read-only"},
    {ENOSPC, "no space left on the disk"},
    {EDQUOT, "the disk quota is used up"},
    {EFBIG, "the file-size limit is reached"},
    {EIO, "the disk could not be read or written"},
    {ENOENT, "it is no longer there"},
    {EBUSY, "it is in use"},
    {ETXTBSY, "it is in use"},
    {ENOTEMPTY, "the folder is not empty"},
    {ENOTDIR, "a file stands where a folder should be"},
};

} // namespace

QString FailureCauseOf(int err)
{
    for (const auto &c : kCauses)
        if (c.code == err)
            return QString::fromLatin1(c.cause);
    return err == 0 ? QStringLiteral("reason unknown") : QString::fromLocal8Bit(std::strerror(err));
}

QString FailureCause(const QString &error)
{
    if (error.isEmpty())
        return QStringLiteral("reason unknown");
    for (const auto &c : kCauses)
        if (error.contains(QString::fromLocal8Bit(std::strerror(c.code)), Qt::CaseInsensitive))
            return QString::fromLatin1(c.cause) + QStringLiteral(" (") + error + QLatin1Char(')');
    return error;
}

int ReadOpenError(const QString &path)
{
    // O_NONBLOCK: a lease holder must not make us wait.
    const int fd = ::open(FileNameBytes(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

bool ErrorMeansInUse(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EBUSY || err == ETXTBSY;
}

/*
 * Turns system error codes and error texts into the reason shown to the user. One table serves
 * both: FailureCauseOf matches the code itself, while FailureCause tests the text against the
 * system's words for each code in turn.
 */
#include "app/CauseTexts.h"
#include "app/FailureCause.h"

#include "app/LangTexts.h"
#include "platform/FileNames.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

namespace {

// Searched from the top and the first match wins, so order matters for a text that fits several
// codes.
const struct
{
    int code;
    int text;
} kCauses[] = {
    {EACCES, txPermissionDenied},
    {EPERM, txPermissionDenied},
    {EROFS, txDiskReadOnly},
    {ENOSPC, txNoSpaceLeft},
    {EDQUOT, txQuotaUsedUp},
    {EFBIG, txFileSizeLimit},
    {EIO, txDiskReadWriteError},
    {ENOENT, txNoLongerThere},
    {EBUSY, txInUse},
    {ETXTBSY, txInUse},
    {ENOTEMPTY, txFolderNotEmpty},
    {ENOTDIR, txFileWhereFolder},
};

// The C locale, whose messages are English whatever LANGUAGE says.
locale_t EnglishMessages()
{
    // Created once and kept for the life of the program. It is null if creation fails, which
    // NamesSystemError checks before use.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

} // namespace

bool NamesSystemError(const QString &text, int err)
{
    if (text.contains(QString::fromLocal8Bit(std::strerror(err)), Qt::CaseInsensitive))
        return true;
    const locale_t english = EnglishMessages();
    return english != locale_t(0) && text.contains(QString::fromUtf8(strerror_l(err, english)), Qt::CaseInsensitive);
}

QString FailureCauseOf(int err)
{
    for (const auto &c : kCauses)
        if (c.code == err)
            return GetLangText(c.text);
    // Codes outside the table fall back to the system's own message.
    return err == 0 ? GetLangText(txReasonUnknown) : QString::fromLocal8Bit(std::strerror(err));
}

QString FailureCause(const QString &error)
{
    if (error.isEmpty())
        return GetLangText(txReasonUnknown);
    for (const auto &c : kCauses)
        if (NamesSystemError(error, c.code))
            return GetLangText(c.text) + QStringLiteral(" (") + CauseText(error) + QLatin1Char(')');
    return CauseText(error);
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
    // EWOULDBLOCK is what the non-blocking open in ReadOpenError gets when a conflicting lease is
    // held.
    return err == EAGAIN || err == EWOULDBLOCK || err == EBUSY || err == ETXTBSY;
}

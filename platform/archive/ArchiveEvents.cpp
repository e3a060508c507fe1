/*
 * Maps what a listing or a failed write reports to an event, and an event to its fixed answer and
 * its log line. The extraction code uses the write mapping to label its failures. The three hooks
 * start empty and are tested before they are called, so the code works with none installed.
 */
#include "platform/archive/ArchiveEvents.h"

#include <cerrno>

std::function<void()> ArchiveProgressHook;
std::function<QString(ArchiveEvent)> ArchiveEventWording;
std::function<QString(const QString &)> ArchiveCauseWording;

ArchiveAnswer AnswerTo(ArchiveEvent event)
{
    switch (event) {
    case ArchiveEvent::None:
        return ArchiveAnswer::Proceed;
    case ArchiveEvent::Overwrite:
        return ArchiveAnswer::Replace;
    case ArchiveEvent::Password:
    case ArchiveEvent::Volume:
    case ArchiveEvent::FileFailure:
    case ArchiveEvent::DiskFull:
        break;
    }
    return ArchiveAnswer::Abort;
}

// The order of the tests decides: an encrypted later volume gives Password, not Volume.
ArchiveEvent EventOfListing(const ArchiveListing &listing)
{
    if (listing.encryptedData || listing.encryptedHeaders)
        return ArchiveEvent::Password;
    if (listing.multiVolume && !listing.firstVolume)
        return ArchiveEvent::Volume;
    // An unreadable set is put down to a missing volume, a single archive to damage. An
    // unsupported format is no event and falls through to None.
    if (!listing.ok && !listing.unsupported)
        return listing.multiVolume ? ArchiveEvent::Volume : ArchiveEvent::FileFailure;
    return ArchiveEvent::None;
}

ArchiveEvent EventOfWriteError(int error)
{
    // A file-size limit (EFBIG) leaves no room for the data either.
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? ArchiveEvent::DiskFull : ArchiveEvent::FileFailure;
}

QString ArchiveEventText(ArchiveEvent event, const QString &archive, const QString &detail)
{
    QString text;
    switch (event) {
    case ArchiveEvent::None:
        return QString();
    case ArchiveEvent::Password:
        text = QStringLiteral("%1 is encrypted: no password is asked, the archive is skipped");
        break;
    case ArchiveEvent::Volume:
        text = QStringLiteral("%1 needs another volume: no volume is asked for, the archive is skipped");
        break;
    case ArchiveEvent::FileFailure:
        text = QStringLiteral("%1 could not be processed: a member is damaged or unreadable");
        break;
    case ArchiveEvent::DiskFull:
        text = QStringLiteral("%1: no room left on the disk, the operation was stopped");
        break;
    case ArchiveEvent::Overwrite:
        text = QStringLiteral("%1: an existing member was replaced");
        break;
    }
    // An empty answer from the hook keeps the English text chosen above.
    if (ArchiveEventWording) {
        const QString own = ArchiveEventWording(event);
        if (!own.isEmpty())
            text = own;
    }
    // The archive name goes in before the detail is appended, so a "%1" inside the detail stays as
    // it is.
    text = text.arg(archive);
    if (!detail.isEmpty())
        text += QStringLiteral(" (") + (ArchiveCauseWording ? ArchiveCauseWording(detail) : detail) + QLatin1Char(')');
    return text;
}

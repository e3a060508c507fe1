#pragma once
// What archive work runs into that a person could be asked about (a password, another volume,
// a member that cannot be read, a full disk, a member that is already there), and the program's
// fixed answer to each. Nobody is ever asked: an encrypted member, a missing volume, a damaged
// member and a full disk end the operation, which reports the failure to its caller; a member
// added under a name the archive holds replaces it.
#include "platform/archive/ArchiveListing.h"

#include <QString>
#include <functional>

enum class ArchiveEvent {
    None,
    Password,    // an encrypted member or member list
    Volume,      // another volume is needed: a later volume was given, or one is missing
    FileFailure, // a member cannot be read (damaged data, bad checksum, unsafe name) or written
    DiskFull,    // writing ran out of space
    Overwrite,   // a member is added under a name the archive holds already
};

enum class ArchiveAnswer {
    Proceed, // nothing happened that needs an answer
    Abort,   // the operation ends and fails; nothing is asked
    Replace, // the existing member is replaced without a question
};

// The fixed answer to an event.
ArchiveAnswer AnswerTo(ArchiveEvent event);

// The event behind what a listing reports: encrypted members or names, a later volume of a set,
// an archive that could not be read to its end. None for a listing that may be used.
ArchiveEvent EventOfListing(const ArchiveListing &listing);

// The event behind a failed write (an errno value): a full disk, quota or file-size limit, else
// a member failure.
ArchiveEvent EventOfWriteError(int error);

// The line the caller logs (or adds to its error list) for an event that ended an operation on
// archive; detail is the reader's own text, appended when not empty. Empty for None.
QString ArchiveEventText(ArchiveEvent event, const QString &archive, const QString &detail = QString());

// The wording of an event's line in the user's language, "%1" standing for the archive. The
// program installs it from its text table; unset, or answering an empty text, the lines are
// worded in English.
extern std::function<QString(ArchiveEvent)> ArchiveEventWording;

// The detail of such a line (a reader's own English cause) in the user's language; installed by
// the program from its text table. Unset: the detail is shown as the reader worded it.
extern std::function<QString(const QString &)> ArchiveCauseWording;

// Called while members are written out of a zip archive, once per block. The program installs
// the event pump, which lets the window breathe only on the user-interface thread while no
// worker runs. Empty: nothing is called.
extern std::function<void()> ArchiveProgressHook;

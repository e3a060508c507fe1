#pragma once
// Extraction of whole archives into a folder of their own, written so that nothing can land
// outside that folder: names that are absolute or climb out with ".." refuse the archive before
// a byte is written, links and device files are never created, encrypted members and damaged or
// incomplete data fail the operation and leave the folder empty. Nothing ever asks a question.
#include "platform/archive/ArchiveEvents.h"
#include "platform/archive/ArchiveListing.h"

#include <QString>
#include <QStringList>

typedef struct zip zip_t;

struct ExtractResult
{
    bool ok = false;
    QString error;
    bool refused = false; // unsafe names or encrypted members: no other extractor may try
    ArchiveEvent event = ArchiveEvent::None; // what ended a failed extraction, when known
    QStringList skipped; // links and special files that were not created
    QStringList unsafe;  // members passed over for their names (UnsafeNames::Skip)
};

// The first member name of the listing that may not be extracted (absolute, ".."), or "".
QString FirstUnsafeMemberName(const ArchiveListing &listing);

// What an extraction does with a member whose name is absolute or climbs out with "..":
// refuse the whole archive before anything is written, or pass over that member alone (it is
// reported in ExtractResult::unsafe and never written anywhere).
enum class UnsafeNames { Refuse, Skip };

// Every entry of an open zip into folder (created when missing).
ExtractResult ExtractZipEntries(zip_t *zip, const QString &folder, UnsafeNames unsafe = UnsafeNames::Refuse);

// The entry at index of an open zip written to file (which must not exist yet). False with
// error set when it is not a regular file member, is encrypted or cannot be read; event (when
// given) then tells a write that failed (a full disk, a limit) from a read that did.
bool ExtractZipEntryTo(zip_t *zip, quint64 index, const QString &file, QString &error, ArchiveEvent *event = nullptr);

// The file member stored as the occurrence-th entry (0 first) whose listing name ("\"
// separators) is listingName, of the archive made of volumes, written to file (which must not
// exist yet), through libarchive.
bool ExtractLibarchiveEntryTo(const QStringList &volumes, const QString &listingName, int occurrence,
                              const QString &file, QString &error);

// Every entry of the archive made of these volumes (first volume first) into folder, through
// libarchive (rar, and any format it reads). Sizes are checked against the headers, so a set
// with a missing volume fails.
ExtractResult ExtractWithLibarchive(const QStringList &volumes, const QString &folder,
                                    UnsafeNames unsafe = UnsafeNames::Refuse);

// After an outside tool extracted into folder: removes every link and special file it left and
// reports them; false when the folder cannot be read.
ExtractResult CheckExtractedTree(const QString &folder);

// Removes everything below folder (links are removed, never followed) and the folder itself.
// On failure, error (when given and still empty) names the first entry that stayed and why.
bool RemoveTree(const QString &folder, QString *error = nullptr);

// Removes the folder's contents and recreates it empty (mode 0700). A folder that cannot be
// emptied is renamed aside and replaced by a fresh one; cause then says why, and so does
// FreshFolderNotice. False when no empty folder could be made.
bool MakeFreshFolder(const QString &folder, QString *cause = nullptr);

// Told why a folder could not be emptied (installed by the scan run, which logs it).
extern void (*FreshFolderNotice)(const QString &cause);

// Reads the data of members whose CRC the headers do not give (e.g. rar archives that store
// BLAKE2 hashes instead) and fills it in. Nothing is written to disk.
bool FillMissingCrcs(ArchiveListing &listing);

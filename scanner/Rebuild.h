#pragma once
// The rebuild of one file: recognise each of its items (the file, or the members of an archive)
// by their hashes against the profile's ROM rows and write every recognised ROM where the profile
// wants it; then offer the sources that are no longer needed for deletion.
#include <QString>
#include <vector>

class TScanRun;

struct TRebuildRequest
{
    QString File;              // the file to rebuild from (already out of the roots)
    int Kind = 0;              // as the caller found it: 0 loose, 1 zip, 2 rar, 3 7z
    bool Nested = false;       // from the header-rule phase of an outer call, or the duplicates phase
    QString NestedDisplay;     // header-rule phase: "archive > member" of the item this file stands for
    qint64 TargetRomId = 0;    // duplicates phase: the one ROM row to fill; 0 otherwise
    QString DuplicateDisplay;  // duplicates phase: shown after the source's container in the log
    // Header-rule phase: the file as extracted, before any header was stripped; what is written
    // (File may be the stripped copy that was recognised). Empty: File itself.
    QString NestedSource;
    // A file moved out of a root for its fix: what of it was used is offered for deletion only
    // when the call is complete (see below).
    bool KeepSourceUnlessComplete = false;
    // Such a file's own set (0: none): an item recognised as one of its ROMs counts as placed only
    // when every such ROM is present, not because another set holds the same bytes.
    qint64 OwnSetId = 0;
    // The rows of that set the file held present: the file stays out only once they all are again.
    std::vector<qint64> OwnRows;
    // Receives the rows the call placed from the items it used (the header-rule phase tells the
    // outer call where the bytes of the member it offers for deletion now are).
    std::vector<qint64> *UsedRowsOut = nullptr;
};

// False only when a file inside a root needs fixing and the fix was declined. used (optional)
// tells whether any item of the file was used (a ROM was written or found right from it).
// complete (optional) tells whether every item recognised as a ROM of the profile now has that
// ROM present in its set, every item was read and nothing was stopped half-way.
bool RebuildRecognisedFile(TScanRun &run, const TRebuildRequest &request, bool *used = nullptr,
                           bool *complete = nullptr);

// Whether a loose source of this name is opened as an archive (zip, RAR, 7z or a first volume),
// rather than recognised as one file; one that fails to open is taken as a loose file after all.
bool RebuildOpensAsArchive(const QString &path);

// Makes the scan run hand its files to RebuildRecognisedFile.
void InstallRebuild();

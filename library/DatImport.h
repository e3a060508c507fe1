#pragma once
// One DAT file on disk becoming a profile: open it as text, choose its code page, recognise its
// format, hand it to the format's reader and tear the import down again.
//
// The user's file is never changed: an XML DAT small enough to be re-indented is copied into the
// work folder and the copy is re-indented and read.
#include "library/DatReaderSupport.h"
#include "library/DatRecognition.h"
#include "library/DatTextFile.h"
#include "library/ImportStore.h"

#include <QString>
#include <QStringList>

class AbsDatabase;

// Results of ImportDatFile and of every reader.
enum TDatImportResult : int {
    diFailed = 0,   // unknown format, missing header or any failure
    diImported = 1,
    diSkipped = 2,  // recognised, declined by the user or the update choice
    diNothing = 3,  // accepted, but no set or ROM to import
};

// Everything one DAT import works with; readers get it whole.
struct TDatImportJob
{
    explicit TDatImportJob(AbsDatabase &db) : Store(db) {}

    QString Path;     // the DAT as the user named it: its file name names the profile
    QString ReadPath; // the file actually read (Path, or a re-indented work copy of it)
    TDatTextFile File;
    TDatRecognition Recognition;
    TImportStore Store;
    // Why the reader imported nothing, when it can tell: what it lacked and where.
    QString FailureReason;
};

// The open DAT as the line source of the line-based readers (ReadDatLine on the job's file).
class TDatFileLines : public TDatLineSource
{
public:
    explicit TDatFileLines(TDatTextFile &file) : file(file) {}
    bool NextLine(QString &line) override;
    void Rewind() override;
    qint64 LineNumber() const override;
    bool LastLineEnded() const override;

private:
    TDatTextFile &file;
};

// A format's reader: reads job.File from where recognition left it and returns a result above.
using TDatReader = int (*)(TDatImportJob &job, int folder);

// Installs the reader of a format (TDatFormat); the XML reader is built in.
void SetDatReader(int format, TDatReader reader);

// Imports one DAT file into the folder (a Tree ID) of the main database. Never throws. When it
// fails or finds nothing to import, why (when given) receives the reason a person can act on,
// where one is known: "not XML", "no header found", "line n: " and what the DAT there lacks, or
// the failure's own text; otherwise it is emptied. warnings (when given) receives what an import
// that did not fail passed over or found wrong: a DAT cut short, names skipped.
int ImportDatFile(AbsDatabase &db, const QString &path, int folder, QString *why = nullptr,
                  QStringList *warnings = nullptr);

// The longest line or element a DAT may hold, in bytes (and characters once decoded): a longer
// one refuses the DAT, so that the memory of an import stays a small multiple of it.
constexpr qsizetype LongestDatLine = 16 * 1024 * 1024;

// XML DATs below this size are re-indented (as a work copy) before they are read.
constexpr qint64 ReformatSizeLimit = 10000000;

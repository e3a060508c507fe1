#pragma once
// Changing a 7z archive as one transaction through 7zz: the adds and deletes of one archive are
// gathered and carried out on a copy beside it (a second link where the file system allows:
// 7zz always writes a new file and renames it over its input), then the finished copy is
// flushed and renamed into place. A failed run leaves the archive as it was.
#include "platform/archive/ArchiveListing.h"
#include "platform/archive/StagedArchive.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// One run of 7zz: the program, its arguments, its working folder; standard input empty.
struct SevenZipRun
{
    bool ok = false;     // exit code 0 and the success line in the output
    QByteArray output;   // standard output
    QString error;
};
SevenZipRun RunSevenZipTool(const QStringList &arguments, const QString &workingFolder = QString());

// Before a 7z goes whole: whether 7-Zip itself reads all of it without a fault and finds no file
// in it but these (stored names). A damaged header our own reader still takes can list less than
// the archive holds (a header cut down to one empty file, the packed data of others behind it).
// why: the reason it is kept, when not.
// The file begins with the 7z signature, whatever its name says.
bool StartsAsSevenZip(const QString &path);

bool SevenZipHoldsOnly(const QString &path, const QSet<QString> &names, QString &why);

// The file is one 7z from its first byte to the end of its last header, with nothing behind it
// (bytes another program appended are no member: a rewrite of the archive would drop them).
// why: the reason, when not.
bool SevenZipEndsWithItsHeader(const QString &path, QString *why = nullptr);
// Nor bytes inside it that no packed stream holds (a listing by the program's own reader; one
// that could not tell passes).
bool SevenZipHoldsNothingOutsideItsStreams(const ArchiveListing &listing, const QString &path, QString *why = nullptr);

class SevenZipArchiveUpdate
{
public:
    explicit SevenZipArchiveUpdate(const QString &target);

    // level 0 to 9 (" -mx"), solid archive, several threads.
    void SetOptions(int level, bool solid, bool multiThread);
    // Stores baseFolder/relativeName under relativeName ("/" separators), replacing a member of
    // that name. The file is read at Commit().
    void AddFile(const QString &baseFolder, const QString &relativeName);
    // Deletes the member stored under exactly this name (no wildcards, case counts).
    // expectedCrc (CRC-32, hexadecimal): the member must still hold those bytes in the copy the
    // change is made on (its CRC-32 in the listing, and where the file system cannot show a
    // rewrite in place by its stamp, its data tested); otherwise nothing is changed and
    // ArchiveChanged() says so.
    void DeleteMember(const QString &memberName, const QString &expectedCrc = QString());
    // The archive is replaced only while it is still what the caller read.
    void Guard(const ArchiveReplaceGuard &guard)
    {
        guarded_ = true;
        guard_ = guard;
    }

    enum class Result { Written, Emptied, Failed };
    // Emptied: the deletes would leave no file in the archive; nothing was run and the archive is
    // untouched, its removal is the caller's (backup) decision.
    Result Commit();
    QString Error() const { return error_; }
    // The commit was refused because the archive is no longer the file that was read: another
    // attempt would start from the other program's version, which is never to be changed.
    bool ArchiveChanged() const { return archiveChanged_; }

    // Test seam: called with the staged file once 7zz has written it, before it is tested (a
    // file written into there is the one the test must catch).
    static std::function<void(const QString &staged)> AfterToolHook;

private:
    Result Fail(const QString &why);

    QString target_;
    int level_ = 9;
    bool solid_ = true;
    bool multiThread_ = true;
    QList<QPair<QString, QString>> adds_; // base folder, relative name
    QStringList deletes_;
    QHash<QString, QString> expectedCrcs_; // deleted name -> the CRC-32 it must still hold
    QString error_;
    bool archiveChanged_ = false;
    bool guarded_ = false;
    ArchiveReplaceGuard guard_;
};

/*
 * Collects the source folder's file names into a list file, then reads that list back and copies
 * the files whose names the profile knows. Run drives it all: it writes the list, loads two hashes
 * from the profile's tables and hands the listed paths one by one to CopyOne, which relies on both
 * hashes being filled. Log, StopRequested and PumpEvents may be left unset. Database errors are
 * caught here and do not reach the caller.
 */
#include "views/SceneCopy.h"
#include "platform/FileNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include "app/PathHelpers.h"
#include "library/MainDatabase.h"
#include "platform/FileMoves.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "scanner/FileHashing.h"
#include "scanner/FolderWalk.h"
#include "scanner/ScanFolderChecks.h"
#include "views/BuilderFill.h"
#include "views/SetExtraction.h"
#include "views/SetPaths.h"

namespace {
const QChar Q = QLatin1Char('"');

QString Quoted(const QString &text)
{
    return Q + text + Q;
}
} // namespace

// Both folders get their trailing slash here, so later code can append names directly. The
// link-resolved destination is kept because CopyOne measures every set folder against it.
TSceneCopy::TSceneCopy(AbsDatabase &database, qint64 profile, const QString &from, const QString &to)
    : db(database), profileId(profile), source(IncludeTrailingSlash(from)), destination(IncludeTrailingSlash(to))
{
    destinationCanonical = CanonicalFolder(destination);
}

QString TSceneCopy::CheckFolders(const QString &from, bool romsFolderDefined, const QString &to)
{
    const QString src = IncludeTrailingSlash(from);
    if (src.isEmpty() || !QFileInfo(src).isDir())
        return QStringLiteral("Source path does not exists");
    if (!romsFolderDefined)
        return QStringLiteral("Romspath is not defined for the current profile");
    const QString dst = IncludeTrailingSlash(to);
    if (dst.isEmpty() || !QFileInfo(dst).isDir())
        return QStringLiteral("Destination path does not exists");
    // Three tests, since one folder can be reached by several spellings: the text with case
    // ignored, the file system's identity, and the path after links are resolved.
    if (dst.toUpper() == src.toUpper() || IsSameFile(src, dst) || CanonicalFolder(src) == CanonicalFolder(dst))
        return QStringLiteral("Source path and ROMs path are the same");
    return QString();
}

void TSceneCopy::Write(const QString &line)
{
    if (Log)
        Log(line);
}

// A list file that cannot be written or reopened also gives false. A stop during copying still
// returns true with Stopped set, and what was copied so far stays.
bool TSceneCopy::Run(const QString &listFile)
{
    Copied = 0;
    Marked = 0;
    Stopped = false;
    Write(QStringLiteral("Search files in ") + source);
    if (PumpEvents)
        PumpEvents();
    {
        // The inner block closes the list before it is opened again for reading below.
        QFile list(listFile);
        if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            return false;
        QTextStream out(&list);
        TFolderWalk walk;
        walk.ListFile = &out;
        walk.StopRequested = [this] { return StopRequested && StopRequested(); };
        // Split into two lines, the name would be two paths, neither of them this file.
        walk.Unlisted = [this](const QString &path) {
            Write(QStringLiteral("[WARNING] ") + Quoted(OneLineFileName(path))
                  + QStringLiteral(" is left out: its name holds a line break"));
        };
        walk.WalkFolder(source, QStringLiteral("*.*"), wmListFiles, true);
        out.flush();
    }
    Write(QStringLiteral("Comparing files ..."));
    if (PumpEvents)
        PumpEvents();
    const QString y = ProfileTableName(u'Y', profileId);
    const QString z = ProfileTableName(u'Z', profileId);
    romsByName.clear();
    setNames.clear();
    try {
        AbsQuery q;
        q.setDatabase(&db);
        q.setSql(QStringLiteral("SELECT rowid, Romname, Setnamemaster, CAST(Space AS INTEGER), CRC FROM %1 ORDER BY rowid").arg(z));
        q.open();
        for (; !q.eof(); q.next()) {
            const QString key = q.fields(1).asString().toUpper();
            // Rows come in rowid order and the first one keeps the name. With README.TXT in rows 5
            // and 90, the file goes to the set of row 5, and row 90 is neither filled nor marked.
            if (key.isEmpty() || romsByName.contains(key))
                continue;
            TRomHit hit;
            hit.RowId = q.fields(0).asLargeInt();
            hit.Master = q.fields(2).asLargeInt();
            // A null size becomes -1, which no real file has, so such a ROM can be copied but is
            // not marked present.
            hit.Size = q.fields(3).isNull() ? -1 : q.fields(3).asLargeInt();
            hit.Crc = q.fields(4).asString().toUpper();
            romsByName.insert(key, hit);
        }
        q.close();
        q.setSql(QStringLiteral("SELECT ID, Gamename FROM %1").arg(y));
        q.open();
        for (; !q.eof(); q.next())
            setNames.insert(q.fields(0).asLargeInt(), q.fields(1).asString());
        q.close();
    } catch (const DbError &) {
        return false;
    }
    QFile list(listFile);
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Read as bytes: a name that is not UTF-8 comes back as the walk found it.
    while (!list.atEnd()) {
        if (PumpEvents)
            PumpEvents();
        // Asked between files, so a copy already under way is finished first.
        if (StopRequested && StopRequested()) {
            Stopped = true;
            break;
        }
        QByteArray line = list.readLine();
        // readLine keeps the line end; left on, it would become part of the name and the lookup
        // would fail.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        CopyOne(FileNameFromBytes(line));
    }
    return true;
}

// Looks a path up by its last element, case ignored: /in/a/Foo.bin is searched as FOO.BIN. Files
// without a matching ROM or set are passed over without a log line.
void TSceneCopy::CopyOne(const QString &path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    if (name.isEmpty())
        return;
    const auto hit = romsByName.constFind(name.toUpper());
    if (hit == romsByName.constEnd())
        return;
    const auto set = setNames.constFind(hit->Master);
    if (set == setNames.constEnd())
        return;
    // The target keeps the source file's spelling, not the DAT's: with destination /roms/ and set
    // pacman, Foo.bin becomes /roms/pacman/Foo.bin.
    const QString folder = destination + *set + QLatin1Char('/');
    const QString target = folder + name;
    // The set name comes from a DAT: it must name one folder inside the ROMs folder.
    if (!IsSafeSetName(*set) || !FolderWithin(CanonicalFolder(folder), destinationCanonical) ||
        CanonicalFolder(folder) == destinationCanonical) {
        Write(QStringLiteral("[ERROR] Copying file ") + Quoted(path) + QStringLiteral(" to ") + Quoted(target));
        return;
    }
    // Gives a taken name its own warning. CopyFileNoReplace below still covers a file that appears
    // after this test.
    if (PathTaken(target)) {
        Write(QStringLiteral("[WARNING] File ") + Quoted(path) + QStringLiteral(" already exists in destination ") + Quoted(target));
        return;
    }
    // Checked again because the folder now exists and its real location can be resolved.
    const bool made = QDir().mkpath(folder) && FolderWithin(CanonicalFolder(folder), destinationCanonical);
    if (!made || !CopyFileNoReplace(path, target)) {
        Write(QStringLiteral("[ERROR] Copying file ") + Quoted(path) + QStringLiteral(" to ") + Quoted(target));
        return;
    }
    Write(QStringLiteral("[OK] File ") + Quoted(path) + QStringLiteral(" was copied to ") + Quoted(target));
    // Counted before the check below: a copy with the wrong content stays in place and in Copied,
    // but not in Marked.
    ++Copied;
    // Present only when the copy is the ROM: a name alone proves nothing.
    QString crc;
    try {
        // The copy is hashed rather than the source, so the mark describes what now lies in the
        // set folder.
        crc = FileCrc32(target);
    } catch (...) {
        return;
    }
    if (FileSize64(target) != hit->Size || crc != hit->Crc)
        return;
    try {
        db.execSql(QStringLiteral("UPDATE %1 SET Have = 1 WHERE rowid = :r").arg(ProfileTableName(u'Z', profileId)),
                   {{QStringLiteral("r"), hit->RowId}});
        // Reached only when the update succeeded; a database error leaves the file copied but
        // unmarked.
        ++Marked;
    } catch (const DbError &) {
    }
}

// The removal gate: what it lets go and what it keeps, with files changed the ways users change
// them (cp -p, dd conv=notrunc with touch -r, a hard link), and a look through the scanner's
// sources for any removal that does not pass it.
#include "scanner/RemovalGate.h"
#include "app/Settings.h"
#include "platform/FileMoves.h"

#include "tests/common/TestSupport.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using pelagor::test::WriteFile;

namespace {

// ---- Every removal in scanner/ goes through the gate ----

// The calls that delete, move out, rename over or replace a file or an archive entry.
struct TPrimitive
{
    // Ties the tables together: the same text is the second half of the key in the found map, and
    // it is what kAllowed and the recognition cases use to refer to a row. Renaming a kind here
    // means renaming it there as well.
    const char *name;
    // A regular expression searched for anywhere in the file's code once comments are gone. White
    // space and negated classes match line breaks too, so a call wrapped over several lines still
    // counts.
    const char *pattern;
    // A match that also matches this is no such call (a file created new, never over another).
    const char *unless = nullptr;
};
// The bare-name patterns start with one character that is no letter, digit, underscore, dot or
// colon. This lets "::unlink(" and " unlink(" match but not "name.remove(", "QFile::remove(" or
// "std::remove("; the Qt calls have rows of their own. One call can count under two kinds: an open
// with O_WRONLY | O_TRUNC is both "O_TRUNC" and "open for writing", and its file then needs an
// entry for each.
const TPrimitive kPrimitives[] = {
    {"unlink", R"([^\w.:](::)?unlink(at)?\s*\()"},
    {"remove", R"([^\w.:](::)?remove\s*\()"},
    {"rename", R"([^\w.:](::)?rename(at2?)?\s*\()"},
    {"rmdir", R"([^\w.:](::)?rmdir\s*\()"},
    {"QFile::remove", R"(QFile::remove\s*\()"},
    {"QFile::rename", R"(QFile::rename\s*\()"},
    {"object remove/rename", R"(\.(remove|rename|removeRecursively)\s*\(\s*\))"},
    {"QDir remove", R"(QDir\b[^;]*\.(remove|rmdir|rmpath|removeRecursively)\s*\()"},
    {"RenameNoReplace", R"(\bRenameNoReplace\s*\()"},
    {"MoveFileNoReplace", R"(\bMoveFileNoReplace\s*\()"},
    {"MoveFileToBackup", R"(\bMoveFileToBackup\s*\()"},
    {"MoveFileReplacing", R"(\bMoveFileReplacing\s*\()"},
    {"CopyFileReplacing", R"(\bCopyFileReplacing\s*\()"},
    {"DeleteFileForced", R"(\bDeleteFileForced\s*\()"},
    {"RemoveTree", R"(\bRemoveTree\s*\()"},
    {"RemoveEntry", R"(\bRemoveEntry\s*\()"},
    {"zip_delete", R"(\bzip_delete\s*\()"},
    {"DeleteFromZip", R"(\bDeleteFromZip\s*\()"},
    {"DeleteFromSevenZip", R"(\bDeleteFromSevenZip\s*\()"},
    {"DeleteFromRar", R"(\bDeleteFromRar\s*\()"},
    {"archive update delete", R"(\.Delete(Entry|Member)\s*\()"},
    // A run of the 7-Zip tool that deletes or adds (the views and the library name SQL parameters
    // "d" and "a" too: only the tool's command word counts).
    {"7zz d", R"(\bRunSevenZipTool\s*\(\s*(QStringList\s*)?\{\s*QStringLiteral\("d"\))"},
    // Replacements: an archive's commit renames the rewritten archive over the user's, an entry
    // added under a taken name replaces that entry, a writer's pass replaces the whole archive.
    {"archive commit", R"(\.Commit\s*\()"},
    {"ZIP_FL_OVERWRITE", R"(\bZIP_FL_OVERWRITE\b)"},
    {"7zz a", R"(\bRunSevenZipTool\s*\(\s*(QStringList\s*)?\{\s*QStringLiteral\("a"\))"},
    {"TorrentZip writer", R"(\b(WriteTorrentZip\w*|TorrentZipArchive)\s*\()"},
    {"Torrent7z writer", R"(\b(WriteTorrent7z\w*|Torrent7zArchive)\s*\()"},
    {"AtomicFileWriter", R"(\bAtomicFileWriter\s*(\w+\s*[({]|>\s*\())"},
    {"ReplaceFileContents", R"(\bReplaceFileContents\s*\()"},
    {"CopyFileNoReplace", R"(\bCopyFileNoReplace(If)?\s*\()"},
    {"QFile::copy", R"(\bQFile::copy\s*\()"},
    // Truncation and overwriting opens: whatever stood at the path loses its bytes.
    {"O_TRUNC", R"(\bO_TRUNC\b)"},
    {"open for writing", R"([^;{}]*\b(WriteOnly|ReadWrite|O_WRONLY|O_RDWR)\b[^;{}]*)", R"(\b(O_EXCL|NewOnly)\b)"},
    {"fopen for writing", R"(\bfopen\s*\([^;]*"[wa+])"},
    {"truncate", R"([^\w.>](::)?f?truncate(64)?\s*\()"},
    {"std::filesystem", R"(\bstd::filesystem\b|\bfs::\w)"},
};

// The folders whose code changes a user's files: the scanner and the rebuild, the views'
// extraction and copies, the library's exports.
const char *const kFolders[] = {"scanner", "views", "library"};

// The one list of calls outside the gate, each with why it may appear in that file. A call of a
// kind its file is not listed for fails the test until it goes through the gate or is added here
// with its reason. file is the name of a file of scanner/, or folder and name ("views/X.cpp") of any
// other.
struct TAllowed
{
    // Has to be spelled exactly like the key the structure test builds: the bare file name for
    // scanner/, the folder and a slash before it for views/ and library/.
    const char *file;
    // The name of a row of kPrimitives. A name that matches no row is never found in the sources,
    // so the entry fails as one whose call is gone.
    const char *primitive;
    // Printed when the entry has become stale, so that whoever removes it can see what it was for.
    const char *why;
};
// An entry covers its kind of call for the whole file, not for one place in it. The check runs
// both ways: a pair found in the sources but absent here fails, and so does a pair listed here
// that the sources no longer contain. Declarations and definitions match the patterns just as
// calls do, which is why they have entries too.
const TAllowed kAllowed[] = {
    {"ArchiveMembers.h", "DeleteFromZip", "declaration; the gate is its only caller"},
    {"ArchiveMembers.h", "DeleteFromSevenZip", "declaration; the gate is its only caller"},
    {"ArchiveMembers.h", "DeleteFromRar", "declaration; the gate is its only caller"},
    {"ArchiveMembers.cpp", "DeleteFromZip", "definition; the gate is its only caller"},
    {"ArchiveMembers.cpp", "DeleteFromSevenZip", "definition; the gate is its only caller"},
    {"ArchiveMembers.cpp", "DeleteFromRar", "definition; the gate is its only caller"},
    {"ArchiveMembers.cpp", "remove", "the whole-archive remover the gate hands to DeleteFromZip and DeleteFromSevenZip"},
    {"ArchiveMembers.cpp", "archive update delete", "the updates inside DeleteFromZip and DeleteFromSevenZip"},
    {"SevenZipUpdate.cpp", "7zz d", "the 7z update inside DeleteFromSevenZip"},
    {"ArchiveSlots.cpp", "rename", "an extracted entry inside the program's extraction folder"},
    {"ArchiveSlots.cpp", "MoveFileReplacing", "an extracted entry into the caller's staging folder"},
    {"ArchiveSlots.cpp", "CopyFileReplacing", "an extracted entry into the caller's staging folder"},
    {"ArchiveSlots.cpp", "DeleteFileForced", "extraction temporaries and the MAME list work file"},
    {"ArchiveSlots.cpp", "RemoveTree", "the program's extraction and alias folders"},
    {"CachePacking.cpp", "DeleteFileForced", "the cache's own work file"},
    {"ScanCaches.cpp", "MoveFileReplacing", "a cache file of the program folder"},
    {"ScanCaches.cpp", "DeleteFileForced", "a cache file of the program folder"},
    {"DuplicatesPhase.cpp", "CopyFileReplacing", "a copy into the phase's own staging folder"},
    {"DuplicatesPhase.cpp", "DeleteFileForced", "the bad-dump placeholder the phase made"},
    {"FolderWalk.cpp", "unlink", "the walk's delete mode, which no scan or rebuild path uses"},
    {"FolderWalk.cpp", "rmdir", "the walk's delete mode: empty folders only"},
    {"FolderWalk.cpp", "DeleteFileForced", "the walk's delete mode, which no scan or rebuild path uses"},
    {"FolderWalk.cpp", "RemoveEntry", "the walk's delete mode, which no scan or rebuild path uses"},
    {"HandOverJournal.cpp", "QFile::remove", "the note file in the program folder"},
    {"HandOverJournal.cpp", "MoveFileNoReplace", "a handed-over file back from the backup folder, never over a file"},
    {"HeaderRules.cpp", "unlink", "headerless copies the rules wrote in the work folder"},
    {"Rebuild.cpp", "DeleteFileForced", "extracted and headerless copies in the call's staging folder"},
    {"RebuildSources.cpp", "DeleteFileForced", "an entry read back into the call's staging folder"},
    {"RebuildProof.cpp", "DeleteFileForced", "entries and set copies taken out for their SHA-1"},
    {"RebuildWrite.cpp", "DeleteFileForced", "extracted and headerless copies in the call's staging folder"},
    {"RebuildWrite.cpp", "RemoveTree", "the call's staging folder"},
    {"StagedLeftovers.cpp", "unlink", "staged writes of a killed run, named in the staging record with their identity"},
    {"StagedLeftovers.cpp", "rename", "a file the gate had set aside when its run was killed goes back under its own name, never over a file"},
    {"SetVerification.cpp", "rmdir", "emptied folders inside a root (no bytes)"},
    {"SetVerification.cpp", "DeleteFileForced", "copies taken out for hashing"},
    {"TorrentPass.cpp", "RemoveTree", "the pass's staging folder"},
    // ---- Replacements and truncations ----
    {"ArchiveMembers.cpp", "archive commit", "the set archives' adds of the rebuild, and the updates inside DeleteFromZip and DeleteFromSevenZip"},
    {"ArchiveMembers.cpp", "TorrentZip writer", "a set archive's adds written as TorrentZip by the rebuild's batch"},
    {"ArchiveMembers.cpp", "Torrent7z writer", "a set archive's adds written as Torrent7z by the rebuild's batch"},
    {"CachePacking.cpp", "archive commit", "the program's own packed cache"},
    {"HandOverJournal.cpp", "ReplaceFileContents", "the note file in the program folder"},
    {"RebuildWrite.cpp", "CopyFileNoReplace", "a ROM copied to a free name (a set folder, the call's staging folder), never over a file"},
    {"ScanCaches.cpp", "AtomicFileWriter", "a cache file of the program folder"},
    {"SevenZipUpdate.cpp", "7zz a", "the 7z update of a set archive, run on a staged copy"},
    {"SevenZipUpdate.cpp", "archive commit", "the staged 7z update renamed over its set archive"},
    {"SevenZipUpdate.cpp", "truncate", "the Torrent7z footer cut from the staged copy, never from the user's archive"},
    {"TorrentPass.cpp", "Torrent7z writer", "the Torrent7z pass (its definition and its write)"},
    {"TorrentPass.h", "Torrent7z writer", "declaration of the Torrent7z pass"},
    {"TorrentPass.cpp", "TorrentZip writer", "the TorrentZip pass, under the archive's replacement guard"},
    {"library/DatImport.cpp", "QFile::copy", "a DAT copied to the re-indented work copy in the work folder"},
    {"library/DatImport.cpp", "QFile::remove", "the re-indented work copy in the work folder"},
    {"library/DatImportFrontEnd.cpp", "DeleteFileForced", "a DAT taken out of an archive into the work folder"},
    {"library/DatImportMember.cpp", "DeleteFileForced", "a DAT member written out into the extraction folder, and what stood there before it"},
    {"library/MainDatabase.cpp", "MoveFileReplacing", "a new main database built whole beside the name the user chose to create"},
    {"library/MainDatabase.cpp", "QFile::remove", "the new database's temporary file and the journals of the one it replaces"},
    {"library/MameExecutable.cpp", "QFile::remove", "the captured list of a MAME run, a work file"},
    {"library/ProfileCommands.cpp", "QFile::remove", "a deleted profile's scan cache and the MAME list work file"},
    {"library/XmlDatExport.cpp", "unlink", "the empty file the export itself created to hold a free name"},
    {"library/XmlDatWriter.cpp", "AtomicFileWriter", "the exported DAT written whole beside the name the user chose, then renamed over it"},
    {"views/BuilderFill.cpp", "QFile::remove", "the builder's own list work file"},
    {"views/BuilderFill.cpp", "open for writing", "the builder's own list work file"},
    {"views/ProfileTab.cpp", "DeleteFileForced", "the tab's own work database"},
    {"views/ReportWriter.cpp", "AtomicFileWriter", "the report written whole beside the name the user chose, then renamed over it"},
    {"views/SceneCopy.cpp", "CopyFileNoReplace", "a copy to a free name, never over a file"},
    {"views/SceneCopy.cpp", "open for writing", "the scene copy's own list work file"},
    {"views/SetExtraction.cpp", "CopyFileNoReplace", "an extracted set's file copied to a free name, never over a file"},
    {"views/SetExtraction.cpp", "MoveFileNoReplace", "an extracted member moved to a free name, never over a file"},
    {"views/SetExtraction.cpp", "DeleteFileForced", "the extraction's own temporary copy"},
};

// The text without comments and without calls of the gate itself.
std::string CodeOf(const QString &path)
{
    QFile file(path);
    // An unreadable file counts as one without calls. That would show up as stale entries if the
    // file is listed in kAllowed.
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    std::string text = file.readAll().toStdString();
    // Comments become a space rather than nothing, so the words on either side do not run together
    // into a new one. Without this step a comment that merely mentions a call such as
    // "unlink(path)" would be counted as one.
    text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    text = std::regex_replace(text, std::regex(R"(//[^\n]*)"), " ");
    // A call such as RemovalGate::RenameNoReplace(a, b) turns into Gate(a, b), which no pattern
    // matches, while a direct RenameNoReplace(a, b) still does. The line break in front gives the
    // patterns that need a character before the name something to match when the call is the very
    // first text.
    return "\n" + std::regex_replace(text, std::regex(R"(RemovalGate::\w+)"), "Gate");
}

int Count(const std::string &text, const std::regex &re)
{
    // The distance between the first match and the end iterator is the number of matches that do
    // not overlap.
    return int(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

int Count(const std::string &text, const TPrimitive &primitive)
{
    // Kinds without an exception are simply counted; the exception below needs the text of each
    // match.
    if (!primitive.unless)
        return Count(text, std::regex(primitive.pattern));
    const std::regex unless(primitive.unless);
    const std::regex re(primitive.pattern);
    int n = 0;
    // The exception is looked for inside the match alone, not in the whole file. This works
    // because the pattern for opens takes in everything between two of the characters ; { and }.
    // For "int fd = ::open(p, O_WRONLY | O_CREAT | O_EXCL, 0600);" the match includes O_EXCL and
    // counts 0; with O_TRUNC in its place it counts 1.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        n += std::regex_search(it->str(), unless) ? 0 : 1;
    return n;
}

TEST(RemovalGateStructure, EveryRemovalInTheScannerGoesThroughTheGate)
{
    // Keyed by file and kind, with the number of calls as value. Pairs without a call are not
    // entered in the scan, so each key found there is a real occurrence.
    std::map<std::pair<std::string, std::string>, int> found;
    for (const char *sub : kFolders) {
        const QString folder = QStringLiteral(PELAGOR_SOURCE_DIR) + QLatin1Char('/') + QLatin1String(sub);
        // Looks at the files directly in the folder and not in subfolders, since no Subdirectories
        // flag is given. Code moved into a subfolder would need its own row in kFolders to be
        // looked at.
        QDirIterator it(folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files);
        int files = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QFileInfo(path).fileName();
            // Counted before the gate's own files are skipped, as the number serves only to show
            // that the folder was found.
            ++files;
            // The gate's own sources are where these calls belong. The dot in the prefix keeps the
            // exception to RemovalGate.cpp and RemovalGate.h; a RemovalGateSomething.cpp would be
            // checked like the others.
            if (QLatin1String(sub) == QLatin1String("scanner") && name.startsWith(QStringLiteral("RemovalGate.")))
                continue;
            // Scanner files go by their bare name, others with their folder: "Rebuild.cpp" but
            // "views/SceneCopy.cpp". The entries of kAllowed follow the same rule, and a file of
            // the same name in two folders stays two keys.
            const std::string key =
                QLatin1String(sub) == QLatin1String("scanner") ? name.toStdString() : std::string(sub) + "/" + name.toStdString();
            const std::string code = CodeOf(path);
            for (const TPrimitive &primitive : kPrimitives)
                if (const int n = Count(code, primitive); n > 0)
                    found[{key, primitive.name}] = n;
        }
        // A wrong source path would give no files, hence no calls found, and the first check below
        // would pass without having looked at anything. The assertion turns that into a clear
        // failure for the folder concerned.
        ASSERT_GT(files, 5) << "the sources were not found under " << folder.toStdString();
    }
    std::map<std::pair<std::string, std::string>, const TAllowed *> allowed;
    for (const TAllowed &a : kAllowed)
        allowed[{a.file, a.primitive}] = &a;
    // Uses ADD_FAILURE and no assertion that returns, so one run lists all the pairs that lack an
    // entry, each with its number of calls.
    for (const auto &[where, n] : found)
        if (allowed.find(where) == allowed.end())
            ADD_FAILURE() << where.first << " calls " << where.second << " " << n << " time(s) outside the removal gate";
    // An entry whose file no longer makes that call would let a new one slip in unseen.
    for (const TAllowed &a : kAllowed)
        EXPECT_GT((found[{a.file, a.primitive}]), 0)
            << a.file << " / " << a.primitive << ": no such call is left; the entry is to go (" << a.why << ")";
}

// The pattern list itself finds what it must, and leaves alone what it must.
TEST(RemovalGateStructure, ThePrimitivesAreRecognised)
{
    // Each case pairs a line of code with the kind it is tried against and the number of matches
    // expected. Zero is as important as one: QFile::remove must count under its own row and not
    // under the plain "remove" as well. The std::filesystem case with an alias expects 2, one for
    // the alias definition and one for the call through fs::.
    struct TCase
    {
        const char *code;
        const char *primitive;
        int count;
    } cases[] = {
        {"::unlink(FileNameBytes(p).constData());", "unlink", 1},
        {"if (unlink(p) == 0)", "unlink", 1},
        {"QFile::remove(copy);", "QFile::remove", 1},
        {"QFile::remove(copy);", "remove", 0},
        {"name.remove(QLatin1Char('x'));", "object remove/rename", 0},
        {"file.remove();", "object remove/rename", 1},
        {"QDir(folder).removeRecursively();", "QDir remove", 1},
        {"::rename(a, b);", "rename", 1},
        {"renameat2(AT_FDCWD, a, AT_FDCWD, b, 0);", "rename", 1},
        {"std::remove(v.begin(), v.end(), 3);", "remove", 0},
        {"Gate(path, wanted, {}, &error);", "RenameNoReplace", 0},
        {"RenameNoReplace(path, wanted, &error);", "RenameNoReplace", 1},
        {"update.DeleteEntry(name, 0);", "archive update delete", 1},
        {"update.Commit() != ZipArchiveUpdate::Result::Written", "archive commit", 1},
        {"zip_file_add(z, n, s, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);", "ZIP_FL_OVERWRITE", 1},
        {"RunSevenZipTool(QStringList{QStringLiteral(\"d\")} + common);", "7zz d", 1},
        {"{{QStringLiteral(\"d\"), Header.description},", "7zz d", 0},
        {"RunSevenZipTool(QStringList{QStringLiteral(\"a\")} + common);", "7zz a", 1},
        {"RunSevenZipTool({QStringLiteral(\"a\"), QStringLiteral(\"--\"), path});", "7zz a", 1},
        {"RunSevenZipTool({QStringLiteral(\"l\"), QStringLiteral(\"--\"), path});", "7zz a", 0},
        {"p.insert(QStringLiteral(\"a\"), edit.Author);", "7zz a", 0},
        {"written = WriteTorrentZipUpdate(archive_, files, &error_);", "TorrentZip writer", 1},
        {"if (!WriteTorrent7zFromFiles(path, members, &why))", "Torrent7z writer", 1},
        {"TorrentZipOutcome Torrent7zArchive(const QString &path)", "Torrent7z writer", 1},
        {"AtomicFileWriter file(path);", "AtomicFileWriter", 1},
        {"out = std::make_unique<AtomicFileWriter>(target);", "AtomicFileWriter", 1},
        {"class AtomicFileWriter;", "AtomicFileWriter", 0},
        {"std::unique_ptr<AtomicFileWriter> out;", "AtomicFileWriter", 0},
        {"int fd = ::open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);", "O_TRUNC", 1},
        {"int fd = ::open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);", "open for writing", 1},
        {"int fd = ::open(p, O_WRONLY | O_CREAT | O_EXCL, 0600);", "open for writing", 0},
        {"file.open(QIODevice::WriteOnly | QIODevice::NewOnly)", "open for writing", 0},
        {"list.open(QIODevice::WriteOnly | QIODevice::Truncate)", "open for writing", 1},
        {"file.open(QIODevice::ReadOnly)", "open for writing", 0},
        {"FILE *f = fopen(p, \"wb\");", "fopen for writing", 1},
        {"FILE *f = fopen(p, \"rb\");", "fopen for writing", 0},
        {"::truncate(FileNameBytes(p).constData(), size)", "truncate", 1},
        {"ftruncate(fd, 0);", "truncate", 1},
        {"name.truncate(MaxNameLength);", "truncate", 0},
        {"std::filesystem::remove(p);", "std::filesystem", 1},
        {"namespace fs = std::filesystem; fs::rename(a, b);", "std::filesystem", 2},
        {"QFile::copy(a, b);", "QFile::copy", 1},
    };
    for (const TCase &c : cases) {
        // Looked up by name, so the case runs the very pattern the structure test uses. A misspelt
        // kind stays null and stops the test at the assertion.
        const TPrimitive *primitive = nullptr;
        for (const TPrimitive &p : kPrimitives)
            if (std::string(p.name) == c.primitive)
                primitive = &p;
        ASSERT_NE(primitive, nullptr) << c.primitive;
        // The line break stands in for the one CodeOf puts in front. Without it "renameat2(" at
        // the start of a case would have no character before it and the pattern could not match.
        EXPECT_EQ(Count("\n" + std::string(c.code), *primitive), c.count) << c.code;
    }
}

// ---- What the gate lets go ----

QString Crc(const QByteArray &bytes)
{
    // Eight upper-case hex digits with leading zeros, the form in which the tests hand a CRC-32 to
    // the gate. The bytes "123456789" give CBF43926, and a value of 0x1A2B becomes 00001A2B.
    return QStringLiteral("%1").arg(quint32(crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size()))), 8, 16, QLatin1Char('0')).toUpper();
}

bool RunTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // The tool finds an empty input, so one that asks a question cannot hold up the test.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // False for a tool that did not start, did not end within 60 seconds, crashed or returned a
    // code other than 0. Callers assert on the result, because a preparation step that silently
    // did nothing would make the case test something else.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The file system's clock for change times is coarse (a tick of a few ms): waits until a change
// made now gets a later change time than the stamp, so that a change is one the disk can show.
void WaitPastChangeTime(const QString &folder, const TFileStamp &stamp)
{
    // The probe lies in the folder under test so that its change time comes from the same file
    // system clock as the stamp. It is removed at the end to leave the folder as it was.
    const QString probe = folder + QStringLiteral("/.clock");
    // Each pass writes the probe anew and compares its change time, strictly later, with the one
    // in the stamp. The number of tries is bounded so that a clock that stands still cannot hang
    // the test.
    for (int i = 0; i < 100000; ++i) {
        WriteFile(probe, QByteArray::number(i));
        if (StampOfFile(probe).ChangedNs > stamp.ChangedNs)
            break;
    }
    QFile::remove(probe);
}

// What happens to the source between the stamp that was taken and the call of the gate. The three
// real changes differ in what they leave to notice it by: the first keeps inode, size and date,
// the second keeps size and date but brings a new inode, and the third leaves the bytes themselves
// alone.
enum class TChange {
    None,
    RewrittenSameSizeAndDate, // dd conv=notrunc, then touch -r from a copy of the old date
    ReplacedByCopyWithDates,  // cp -p of other bytes of the same size over the name
    ChmodOnly,                // the change time alone moves
};

// What stands on disk where the removal says a copy is. Except for None, the removal claims a copy
// with the size and CRC-32 of the source in each case; the values differ in whether that claim is
// true, and in whether the copy is really a second file.
enum class TCopy {
    SameBytes,
    OtherBytesSameSize,
    Missing,
    HardLinkOfSource,
    // "SRC/a.bin" beside "src/a.bin" with an inode of its own, in a folder that folds case (as
    // exFAT through FUSE gives each spelling): the file itself.
    OtherSpellingWhereCaseFolds,
    ZipEntry,
    ZipWithoutEntry,
    None
};

struct TGateCase
{
    // Becomes part of the test's name through the function at the end of the instantiation, so it
    // has to be unique and made of letters, digits and underscores.
    const char *name;
    // Carried out after the stamp in the removal has been taken, so the gate sees a file that no
    // longer agrees with it.
    TChange change;
    // True means the run itself read the bytes and the stamp alone speaks for them. False means
    // the gate has to rely on a recorded stamp, if there is one.
    bool readThisRun;
    bool recordIsExact; // not read this run: the record holds the file's stamp as it is at the end
    TCopy copy;
    // A piece of the reason, not the whole sentence, so the wording around it may change. It also
    // makes sure the file was kept for the reason the case is about and not for some other one.
    const char *refusal; // "" when the file may go
};

// Holds no state: each case builds its files in a temporary folder of its own, so cases can run
// alone and in any order.
class RemovalGateCases : public ::testing::TestWithParam<TGateCase>
{
};

// Follows one removal from start to end: write the source and stamp it, put the copy in place,
// change the source, settle what record there is, then ask the gate. The order matters, because
// the change has to come after the stamp and after the copy has been made from the original bytes.
TEST_P(RemovalGateCases, KeepsWhatCannotBeShown)
{
    const TGateCase &c = GetParam();
    if ((c.copy == TCopy::ZipEntry || c.copy == TCopy::ZipWithoutEntry)
        && QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    // Clears the override when the test body is left by any path, including an assertion that
    // returns early. It is a global, so a leftover would make later cases believe that folders
    // fold letter case.
    struct TResetFolding
    {
        ~TResetFolding() { FolderFoldsCaseOverride = nullptr; }
    } resetFolding;
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("src/a.bin"));
    // Both texts are 29 bytes long, which the assertion below guards. With equal sizes the gate
    // cannot tell them apart by length and has to look at stamp or content.
    const QByteArray bytes = "AAAA the bytes that were read", other = "BBBB the bytes someone put in";
    ASSERT_EQ(bytes.size(), other.size());
    WriteFile(source, bytes);
    // An old date, set before the stamp is taken. A later write would move it to the present, so a
    // case that claims the date was put back can prove it.
    ASSERT_TRUE(RunTool(QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("2001-02-03 04:05:06"), source}));

    TRemoval removal;
    removal.Path = source;
    removal.Read.Stamp = StampOfFile(source);
    removal.Read.BytesReadThisRun = c.readThisRun;
    // The CRC-32 of the original bytes. It stays as it is when the source is changed below, just
    // as a scan's knowledge of a file would.
    removal.Read.Crc = Crc(bytes);
    ASSERT_TRUE(removal.Read.Stamp.Known);

    const QString copy = dir.filePath(QStringLiteral("roms/game/a.bin"));
    const QString zip = dir.filePath(QStringLiteral("roms/game.zip"));
    // Each branch pushes a claim of the same size and CRC-32 and then differs in what it put on
    // disk. Only SameBytes and ZipEntry make the claim true with a second file.
    switch (c.copy) {
    case TCopy::SameBytes:
        WriteFile(copy, bytes);
        removal.Copies.push_back({copy, QString(), bytes.size(), Crc(bytes)});
        break;
    case TCopy::OtherBytesSameSize:
        // The disk gets the other bytes while the claim keeps the CRC-32 of the right ones. The
        // size is the same, so the gate has to read the copy to find out.
        WriteFile(copy, other);
        removal.Copies.push_back({copy, QString(), bytes.size(), Crc(bytes)});
        break;
    case TCopy::Missing:
        removal.Copies.push_back({copy, QString(), bytes.size(), Crc(bytes)});
        break;
    case TCopy::OtherSpellingWhereCaseFolds:
        WriteFile(dir.filePath(QStringLiteral("SRC/a.bin")), bytes);
        // The temporary folder may well tell "SRC" from "src", in which case this is a separate
        // file with an inode of its own. The override makes the folder count as one that folds
        // case, so the gate has to recognise the two spellings as one file although the inodes
        // differ.
        FolderFoldsCaseOverride = [](const QString &) { return true; };
        removal.Copies.push_back({dir.filePath(QStringLiteral("SRC/a.bin")), QString(), bytes.size(), Crc(bytes)});
        break;
    case TCopy::HardLinkOfSource:
        QDir().mkpath(QFileInfo(copy).absolutePath());
        // Another name for the same inode in another folder. Its bytes match, of course, but a
        // link is no second copy, and the case expects the gate to say so.
        ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(copy).constData()), 0);
        removal.Copies.push_back({copy, QString(), bytes.size(), Crc(bytes)});
        break;
    case TCopy::ZipEntry:
    case TCopy::ZipWithoutEntry: {
        QDir().mkpath(QFileInfo(zip).absolutePath());
        // For ZipWithoutEntry the right bytes are in the zip under another name. The claim names
        // a.bin, so finding the content somewhere in the archive is not enough.
        const QString entry = c.copy == TCopy::ZipEntry ? QStringLiteral("sub/a.bin") : QStringLiteral("sub/b.bin");
        ASSERT_TRUE(RunTool(QStringLiteral("python3"),
                        {QStringLiteral("-c"),
                         QStringLiteral("import sys, zipfile\n"
                                        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                        "    z.writestr(sys.argv[2], open(sys.argv[3], 'rb').read())\n"),
                         zip, entry, source}));
        // The claim spells the entry with a backslash while the zip stores "sub/a.bin". As the
        // ZipEntry case expects the removal to succeed, it also pins down that the two separators
        // are taken as equal.
        removal.Copies.push_back({zip, QStringLiteral("sub\\a.bin"), bytes.size(), Crc(bytes)});
        break;
    }
    case TCopy::None:
        break;
    }

    removal.Read.Stamp = StampOfFile(source); // a link to it changes its change time
    // Without the wait, a change in the same clock tick would get the change time already in the
    // stamp, and the gate would have nothing to notice it by.
    WaitPastChangeTime(dir.path(), removal.Read.Stamp);
    const QString reference = dir.filePath(QStringLiteral("reference"));
    switch (c.change) {
    case TChange::None:
        break;
    case TChange::RewrittenSameSizeAndDate: {
        WriteFile(dir.filePath(QStringLiteral("other")), other);
        // Creates the reference file with the source's date, to be used after dd has moved that
        // date to the present.
        ASSERT_TRUE(RunTool(QStringLiteral("touch"), {QStringLiteral("-r"), source, reference}));
        ASSERT_TRUE(RunTool(QStringLiteral("dd"), {QStringLiteral("if=") + dir.filePath(QStringLiteral("other")),
                                               QStringLiteral("of=") + source, QStringLiteral("conv=notrunc"),
                                               QStringLiteral("status=none")}));
        ASSERT_TRUE(RunTool(QStringLiteral("touch"), {QStringLiteral("-r"), reference, source}));
        const TFileStamp now = StampOfFile(source);
        // These three assertions make sure the preparation worked: inode, size and date are as
        // before, so the change time is the one field of the stamp left to give the rewrite away.
        ASSERT_EQ(now.Inode, removal.Read.Stamp.Inode);
        ASSERT_EQ(now.Size, removal.Read.Stamp.Size);
        ASSERT_EQ(now.ModifiedNs, removal.Read.Stamp.ModifiedNs) << "touch -r puts the date back to the ns";
        break;
    }
    case TChange::ReplacedByCopyWithDates: {
        const QString staged = dir.filePath(QStringLiteral("other"));
        WriteFile(staged, other);
        // The staged file takes on the source's date, and cp -p then carries it over to the new
        // file. After the rename the name leads to a different inode with the same size and date.
        ASSERT_TRUE(RunTool(QStringLiteral("touch"), {QStringLiteral("-r"), source, staged}));
        ASSERT_TRUE(RunTool(QStringLiteral("cp"), {QStringLiteral("-p"), staged, dir.filePath(QStringLiteral("src/new"))}));
        // The rename is done inside src, so it replaces the name in one step and never leaves it
        // missing.
        ASSERT_EQ(::rename(QFile::encodeName(dir.filePath(QStringLiteral("src/new"))).constData(),
                           QFile::encodeName(source).constData()),
                  0);
        break;
    }
    case TChange::ChmodOnly:
        // The bytes are untouched, yet the case expects a refusal: from the stamp alone, a later
        // change time cannot be told from a rewrite whose date was put back.
        ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0600), 0);
        break;
    }
    // Not read in this run: a record of the file's exact stamp, one taken before it changed, or
    // none (a cache that keys on name, size and date).
    if (!c.readThisRun && c.recordIsExact)
        removal.Read.Recorded = removal.Read.Stamp = StampOfFile(source);
    else if (!c.readThisRun && c.change != TChange::None)
        removal.Read.Recorded = removal.Read.Stamp;

    // Read after the change, so the comparison at the end is with what the gate found and not with
    // the original content.
    const QByteArray before = pelagor::test::ReadFile(source);
    QString cause;
    const bool deleted = RemovalGate::DeleteFile(removal, &cause);
    // An empty refusal marks the cases where the file may go; there both the answer and the disk
    // are checked, since a true result with the file still there would be wrong too.
    if (QString::fromLatin1(c.refusal).isEmpty()) {
        EXPECT_TRUE(deleted) << cause.toStdString();
        EXPECT_FALSE(QFileInfo::exists(source));
    } else {
        EXPECT_FALSE(deleted);
        EXPECT_TRUE(cause.contains(QString::fromLatin1(c.refusal))) << cause.toStdString();
        EXPECT_EQ(pelagor::test::ReadFile(source), before) << "a refused file is left as it is";
    }
}

// The values stand in the order name, change, read in this run, exact record, copy, refusal.
// Neighbouring cases differ in one respect where possible: with nothing changed, the source not
// read in this run and a good copy, the file stays without a record and goes with an exact one.
// The last argument turns the case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemovalGateCases,
    ::testing::Values(
        TGateCase{"ReadAndCopied", TChange::None, true, false, TCopy::SameBytes, ""},
        TGateCase{"RewrittenInPlaceWithItsDatePutBack", TChange::RewrittenSameSizeAndDate, true, false,
                  TCopy::SameBytes, "changed since it was read"},
        TGateCase{"ReplacedByCpP", TChange::ReplacedByCopyWithDates, true, false, TCopy::SameBytes,
                  "another file has taken its name"},
        TGateCase{"OnlyItsModeChanged", TChange::ChmodOnly, true, false, TCopy::SameBytes, "changed since it was read"},
        TGateCase{"NotReadAndNoRecordOfItsIdentity", TChange::None, false, false, TCopy::SameBytes,
                  "not read in this run"},
        TGateCase{"NotReadButRecordedWithItsExactIdentity", TChange::None, false, true, TCopy::SameBytes, ""},
        TGateCase{"RecordTakenBeforeACopyWithDatesReplacedIt", TChange::ReplacedByCopyWithDates, false, false,
                  TCopy::SameBytes, "another file has taken its name"},
        TGateCase{"CopyMissing", TChange::None, true, false, TCopy::Missing, "is not there"},
        TGateCase{"CopyHoldsOtherBytesOfTheSameSize", TChange::None, true, false, TCopy::OtherBytesSameSize,
                  "does not hold its bytes"},
        TGateCase{"CopyIsTheFileItself", TChange::None, true, false, TCopy::HardLinkOfSource, "is the same file"},
        TGateCase{"CopyIsTheFileInAnotherCaseWhereCaseFolds", TChange::None, true, false,
                  TCopy::OtherSpellingWhereCaseFolds, "is the same file"},
        TGateCase{"NoCopyNamed", TChange::None, true, false, TCopy::None, "no copy"},
        TGateCase{"CopyIsAnEntryOfAZipFromPython", TChange::None, true, false, TCopy::ZipEntry, ""},
        TGateCase{"ZipFromPythonLacksTheEntry", TChange::None, true, false, TCopy::ZipWithoutEntry, "holds no entry"}),
    [](const auto &info) { return std::string(info.param.name); });

// A file put under the name after the gate's last look (rsync, cp -p into place, a rename over)
// is not the file that was read: the removal must not take it, whether the file goes alone or as
// the last entry of its archive. Without it, the removal still happens.
TEST(RemovalGateRace, AFileRenamedOverAtTheLastInstantIsKept)
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    struct Case {
        const char *name;
        bool replace;
    };
    // The second pass runs the same steps with a hook that does nothing. It shows that the refusal
    // in the first comes from the replaced file and not from the preparation.
    for (const Case &c : {Case{"replaced", true}, Case{"left alone", false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QByteArray bytes = "AAAA the bytes that were read", other = "BBBB the bytes someone put in";
        const QString source = WriteFile(dir.filePath(QStringLiteral("src/a.bin")), bytes);
        const QString copy = WriteFile(dir.filePath(QStringLiteral("roms/game/a.bin")), bytes);
        ASSERT_TRUE(RunTool(QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("2001-02-03 04:05:06"), source}));
        TRemoval removal;
        removal.Path = source;
        removal.Read.Stamp = StampOfFile(source);
        removal.Read.BytesReadThisRun = true;
        removal.Read.Crc = Crc(bytes);
        removal.Copies.push_back({copy, QString(), bytes.size(), Crc(bytes)});
        // The hook's lambda captures nothing, so what it should put in place reaches it through a
        // static. It is set anew on each pass, because the initial value of a static is given just
        // once.
        static QByteArray put;
        put = c.replace ? other : QByteArray();
        // Writes the new file beside the source, gives it the source's date and renames it over.
        // The name then leads to another inode with equal size and date, which is how cp -p or
        // rsync would leave it.
        RemovalGate::BeforeRemovalHook = [](const QString &path) {
            if (put.isEmpty())
                return;
            WriteFile(path + QStringLiteral(".new"), put);
            RunTool(QStringLiteral("touch"), {QStringLiteral("-r"), path, path + QStringLiteral(".new")});
            ::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData());
        };
        QString cause;
        const bool deleted = RemovalGate::DeleteFile(removal, &cause);
        // Taken off straight after the call, before anything is checked, so that it does not act
        // on a later removal.
        RemovalGate::BeforeRemovalHook = nullptr;
        EXPECT_EQ(deleted, !c.replace) << cause.toStdString();
        if (c.replace)
            EXPECT_EQ(pelagor::test::ReadFile(source), other);
        else
            EXPECT_FALSE(QFileInfo::exists(source));
        // Nothing is left under another name.
        EXPECT_EQ(QDir(dir.filePath(QStringLiteral("src"))).entryList(QDir::Files | QDir::Hidden).size(), c.replace ? 1 : 0);
    }
}

// Another program writes other bytes of the same size into the file itself and puts its date back
// after the gate's last look: the rename that sets the file aside moves the change time anyway,
// so only the bytes can tell. A loose file is compared with the CRC-32 it was read with, an
// archive going whole with the copies of its entries; untouched, both still go.
TEST(RemovalGateRace, AFileRewrittenInPlaceAtTheLastInstantIsKept)
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("dd")).isEmpty())
        GTEST_SKIP() << "python3 and dd are needed";
    struct Case {
        const char *name;
        // Decides whether the source is a plain file or a zip with one member. The two are checked
        // in different ways: the plain file has a CRC-32 in the removal, the zip does not.
        bool archive;
        bool rewrite;
        // exFAT through FUSE: no rename there refuses a taken name, and no change time of its own.
        bool onExfat = false;
    };
    // Eight cases: loose file or zip, rewritten or left alone, on the ordinary file system or on
    // exFAT. The ones left alone are needed as much as the others, since a gate that refused
    // everything would pass the rest.
    for (const Case &c : {Case{"loose file rewritten", false, true}, Case{"zip rewritten", true, true},
                          Case{"loose file left alone", false, false}, Case{"zip left alone", true, false},
                          Case{"loose file rewritten on exFAT", false, true, true},
                          Case{"zip rewritten on exFAT", true, true, true},
                          Case{"loose file left alone on exFAT", false, false, true},
                          Case{"zip left alone on exFAT", true, false, true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        // Declared after tmp, so it is destroyed first: the file system is unmounted before the
        // temporary folder that holds its image and mount point is cleared away.
        scanrun_test::TExfatMount exfat;
        if (c.onExfat) {
            QString why;
            if (!exfat.Mount(tmp.path(), 32 << 20, why)) {
                // Prints a note and goes on instead of calling GTEST_SKIP, which would leave the
                // whole test and with it the remaining cases.
                std::printf("[ SKIPPED  ] %s: no exFAT through FUSE here: %s\n", c.name, qPrintable(why));
                continue;
            }
        }
        // Offers filePath as QTemporaryDir does, so the rest of the body is the same whether the
        // root is the temporary folder or the exFAT mount.
        struct TFolder
        {
            QString root;
            QString filePath(const QString &name) const { return root + QLatin1Char('/') + name; }
        } dir{c.onExfat ? exfat.Path() : tmp.path()};
        const QByteArray bytes = "AAAA the bytes that were read", other = "BBBB the bytes someone put in";
        const QString copy = WriteFile(dir.filePath(QStringLiteral("roms/game/a.bin")), bytes);
        const QString source = dir.filePath(c.archive ? QStringLiteral("src/a.zip") : QStringLiteral("src/a.bin"));
        const QString replacement = dir.filePath(QStringLiteral("other"));
        QDir().mkpath(dir.filePath(QStringLiteral("src")));
        // Writes either the bare bytes or a zip around them. The zip is stored, not compressed,
        // and has a fixed name and date, so two members of equal length give archives of equal
        // length. The rewrite in place depends on that.
        auto write = [](const QString &path, const QByteArray &member, bool archive) {
            if (!archive) {
                WriteFile(path, member);
                return true;
            }
            const QString bytesFile = path + QStringLiteral(".member");
            WriteFile(bytesFile, member);
            const bool ok = RunTool(QStringLiteral("python3"),
                                    {QStringLiteral("-c"),
                                     QStringLiteral("import sys, zipfile\n"
                                                    "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)\n"
                                                    "i = zipfile.ZipInfo('a.bin', (2001, 2, 3, 4, 5, 6))\n"
                                                    "z.writestr(i, open(sys.argv[2], 'rb').read())\n"
                                                    "z.close()\n"),
                                     path, bytesFile});
            // Removed because it lies in src beside the archive, and the last check of the case
            // counts the files there.
            QFile::remove(bytesFile);
            return ok;
        };
        ASSERT_TRUE(write(source, bytes, c.archive));
        ASSERT_TRUE(write(replacement, other, c.archive));
        // A difference in size would let the gate notice the rewrite from the length alone, and
        // the case would no longer be about the bytes.
        ASSERT_EQ(QFileInfo(source).size(), QFileInfo(replacement).size());
        TRemoval removal;
        removal.Path = source;
        removal.Read.Stamp = StampOfFile(source);
        removal.Read.BytesReadThisRun = true;
        if (!c.archive)
            removal.Read.Crc = Crc(bytes); // an archive going whole has no CRC of its own
        // For the zip this loose file is the copy of its one member, which is what has to be shown
        // before the archive may go as a whole.
        removal.Copies.push_back({copy, QString(), bytes.size(), Crc(bytes)});
        static QString put;
        put = c.rewrite ? replacement : QString();
        // Writes into the existing inode, unlike the hook of the test before, so neither inode nor
        // size nor date gives it away. The reference file for the date is made beside the
        // replacement and does not disturb the count in src.
        RemovalGate::BeforeRemovalHook = [](const QString &path) {
            if (!put.isEmpty())
                scanrun_test::RewriteInPlaceWithDatePutBack(path, put);
        };
        QString cause;
        const bool deleted = RemovalGate::DeleteFile(removal, &cause);
        RemovalGate::BeforeRemovalHook = nullptr;
        EXPECT_EQ(deleted, !c.rewrite) << cause.toStdString();
        // The kept file must hold the other program's new bytes. Getting the old content back
        // would mean that program's work was lost.
        if (c.rewrite)
            EXPECT_EQ(pelagor::test::ReadFile(source), pelagor::test::ReadFile(replacement));
        else
            EXPECT_FALSE(QFileInfo::exists(source));
        // Nothing is left under another name.
        EXPECT_EQ(QDir(dir.filePath(QStringLiteral("src"))).entryList(QDir::Files | QDir::Hidden).size(), c.rewrite ? 1 : 0);
    }
}

// A move out keeps a file that is no longer the one examined, and otherwise shows where it went.
TEST(RemovalGateMoves, AMoveOutChecksTheFileFirst)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("roms/game.zip"));
    const QString backup = dir.filePath(QStringLiteral("backup"));
    WriteFile(path, "first bytes");
    const TFileStamp examined = StampOfFile(path);
    // Makes sure the chmod below gets a later change time than the examined stamp; otherwise the
    // refusal could fail to appear on a coarse clock.
    WaitPastChangeTime(dir.path(), examined);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    QString cause;
    // An empty path is the answer for a move that did not happen. The file must still be under its
    // name, and the reason must speak of the change.
    EXPECT_TRUE(RemovalGate::MoveToBackup(path, backup, examined, &cause).isEmpty());
    EXPECT_TRUE(cause.contains(QStringLiteral("changed since it was read"))) << cause.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path));

    // The same move with a fresh stamp goes through, so the stale stamp was what held it back. The
    // path returned is where the file now lies, and reading it shows that the content came along.
    const QString moved = RemovalGate::MoveToBackup(path, backup, StampOfFile(path), &cause);
    ASSERT_FALSE(moved.isEmpty()) << cause.toStdString();
    EXPECT_EQ(pelagor::test::ReadFile(moved), QByteArray("first bytes"));
    EXPECT_FALSE(QFileInfo::exists(path));

    // Back where it was, never over another file.
    WriteFile(path, "someone else's new file");
    // The target name has been taken by a new file in the meantime. The move has to fail and leave
    // both files alone, which the two reads below check: neither the newcomer nor the backup may
    // lose its bytes.
    EXPECT_FALSE(RemovalGate::MoveNoReplace(moved, path, {}, &cause));
    EXPECT_EQ(pelagor::test::ReadFile(path), QByteArray("someone else's new file"));
    EXPECT_EQ(pelagor::test::ReadFile(moved), QByteArray("first bytes"));
}

// The reasons the gate gives reach the log window: a German user reads them in German, and an
// English one reads the words the rest of this file looks for.
TEST(RemovalGateReasons, FollowTheInterfaceLanguage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("game.zip"));
    const QString copy = dir.filePath(QStringLiteral("backup/game.zip"));
    WriteFile(path, "bytes");
    // Nothing is ever written at this path, so the refusal is about the missing file. The three
    // removals here each stop at a different check and so bring out a different sentence.
    TRemoval gone;
    gone.Path = dir.filePath(QStringLiteral("gone.zip"));
    TRemoval noCopy;
    noCopy.Path = path;
    noCopy.Read.Stamp = StampOfFile(path);
    noCopy.Read.BytesReadThisRun = true;
    TRemoval copyMissing = noCopy;
    // Built on the removal before, so the source itself is in order. The copy's path does not
    // exist, and that is what the reason has to name; size -1 and the empty CRC-32 leave the other
    // facts about it open.
    copyMissing.Copies.push_back(TKeptCopy{copy, {}, -1, {}});

    struct Case
    {
        int lang;
        const char *gone, *noCopy, *copyMissing;
    };
    // Whole sentences are compared here, while the other tests look for pieces of the English
    // ones. The %1 stands for the path of the copy and is filled in before the comparison.
    const Case cases[] = {
        {0, "it is no longer there as it was read; it is kept", "no copy of its bytes can be shown; it is kept",
         "its copy %1 is not there; it is kept"},
        {2, "es ist nicht mehr so vorhanden, wie es gelesen wurde; es wird behalten",
         "keine Kopie seiner Bytes kann nachgewiesen werden; es wird behalten",
         "seine Kopie %1 ist nicht vorhanden; es wird behalten"},
    };
    // The language is a global. It is put back at the end so that tests run afterwards still find
    // the English reasons, and the checks in between do not return early.
    const int savedLang = Lang;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lang);
        Lang = c.lang;
        EXPECT_EQ(RemovalGate::Refusal(gone), QString::fromUtf8(c.gone));
        EXPECT_EQ(RemovalGate::Refusal(noCopy), QString::fromUtf8(c.noCopy));
        EXPECT_EQ(RemovalGate::Refusal(copyMissing), QString::fromUtf8(c.copyMissing).arg(copy));
    }
    Lang = savedLang;
}

// An archive going whole, rewritten in place at the last instant by a new version of the same
// size with its date put back: its one listed member is unchanged (same CRC-32), but bytes no
// copy has are in it where its listing does not reach (a zip's local entry its central directory
// does not list; bytes behind a 7z, packed smaller). The gate's last look finds the listing no
// longer spans the file and keeps it; the same archive written again unchanged still goes.
TEST(RemovalGateRace, AnUnlistedEntryWrittenInAtTheLastInstantIsKept)
{
    if (!Installed("python3") || !Installed("dd") || !Installed("touch") || !Installed("7zz"))
        GTEST_SKIP() << "python3, dd, touch and 7zz are needed";
    // Arguments: the zip to write, the member's data, a file whose size is to be met, and the
    // mode. In hidden mode two entries are written, then the first record is cut from the central
    // directory (46 fixed bytes plus name, extra field and comment) and the end record is
    // rewritten for one entry. The hidden entry is stored, so each of its bytes adds one to the
    // size: the plain zip has 4135 bytes, the frame without hidden data 148 plus the packed
    // member, and the difference is filled with H.
    const QString python = QStringLiteral(
        "import io, struct, sys, zipfile\n"
        "data = open(sys.argv[2], 'rb').read()\n"
        "when = (2001, 2, 3, 4, 5, 6)\n"
        "if sys.argv[4] == 'plain':\n"
        "    with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
        "        z.writestr(zipfile.ZipInfo('a.bin', when), data)\n"
        "    sys.exit(0)\n"
        "size = len(open(sys.argv[3], 'rb').read())\n"
        "def build(hidden):\n"
        "    buf = io.BytesIO()\n"
        "    with zipfile.ZipFile(buf, 'w') as z:\n"
        "        z.writestr(zipfile.ZipInfo('hidden.bin', when), b'H' * hidden, zipfile.ZIP_STORED)\n"
        "        z.writestr(zipfile.ZipInfo('a.bin', when), data, zipfile.ZIP_DEFLATED)\n"
        "    b = buf.getvalue()\n"
        "    end = b.rfind(b'PK\\x05\\x06')\n"
        "    length, offset = struct.unpack('<II', b[end + 12:end + 20])\n"
        "    d = b[offset:offset + length]\n"
        "    first = 46 + sum(struct.unpack('<HHH', d[28:34]))\n"
        "    d = d[first:]\n"
        "    return b[:offset] + d + b[end:end + 8] + struct.pack('<HHII', 1, 1, len(d), offset) + b[end + 20:]\n"
        "hidden = size - len(build(0))\n"
        "assert hidden > 0\n"
        "out = build(hidden)\n"
        "assert len(out) == size\n"
        "open(sys.argv[1], 'wb').write(out)\n");
    const struct
    {
        const char *name;
        // hidden means the replacement carries bytes its listing does not cover. With false the
        // replacement is the same archive again, and the removal is expected to succeed.
        bool sevenZip, hidden;
    } cases[] = {{"zip with an unlisted entry written in", false, true},
                 {"zip written again as it was", false, false},
                 {"7z with bytes behind it written in", true, true},
                 {"7z written again as it was", true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool hidden = c.hidden;
        QTemporaryDir dir;
        // The long run of one letter packs to very little. That makes room, within the size of the
        // stored archive, for the bytes that are added.
        const QByteArray bytes = QByteArray(4000, 'A') + "the member every copy holds";
        const QString member = WriteFile(dir.filePath(QStringLiteral("a.bin")), bytes);
        const QString source = dir.filePath(c.sevenZip ? QStringLiteral("src/a.7z") : QStringLiteral("src/a.zip"));
        const QString replacement = dir.filePath(c.sevenZip ? QStringLiteral("replacement.7z") : QStringLiteral("replacement.zip"));
        QDir().mkpath(dir.filePath(QStringLiteral("src")));
        if (c.sevenZip) {
            // Stored, then packed smaller and followed by the user's own bytes up to the old size.
            ASSERT_TRUE(pelagor::test::RunTool(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-mx0"), source, QStringLiteral("a.bin")},
                                dir.path()));
            if (hidden) {
                ASSERT_TRUE(pelagor::test::RunTool(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-mx9"), replacement, QStringLiteral("a.bin")},
                                    dir.path()));
                // How much smaller the packed archive is than the stored one. It has to be more
                // than zero, since this is the room to be filled behind the 7z.
                const qint64 missing = QFileInfo(source).size() - QFileInfo(replacement).size();
                ASSERT_GT(missing, 0);
                QFile tail(replacement);
                ASSERT_TRUE(tail.open(QIODevice::Append));
                // A 7z's start header says where its own data end, so bytes appended after that
                // belong to no entry. The file object goes out of scope with this block and is
                // closed, so the size compared further down includes them.
                tail.write(QByteArray(missing, 'U'));
            } else {
                ASSERT_TRUE(QFile::copy(source, replacement));
            }
        } else {
            // The size argument is left empty because plain mode ends before the script would open
            // that file.
            ASSERT_TRUE(RunTool(QStringLiteral("python3"), {QStringLiteral("-c"), python, source, member, QString(),
                                                            QStringLiteral("plain")}));
            ASSERT_TRUE(RunTool(QStringLiteral("python3"), {QStringLiteral("-c"), python, replacement, member, source,
                                                            hidden ? QStringLiteral("hidden") : QStringLiteral("plain")}));
        }
        ASSERT_EQ(QFileInfo(source).size(), QFileInfo(replacement).size());
        const QString copy = WriteFile(dir.filePath(QStringLiteral("roms/game/a.bin")), bytes);
        // No CRC-32 is set, since the archive goes whole on the strength of its member's copy. In
        // the hidden cases that member is unchanged and the copy is good, so checking the members
        // alone would let the archive go.
        TRemoval removal;
        removal.Path = source;
        removal.Read.Stamp = StampOfFile(source);
        removal.Read.BytesReadThisRun = true;
        removal.Copies.push_back({copy, QString(), bytes.size(), Crc(bytes)});
        static QString put;
        put = replacement;
        // Runs in all four cases, also where the replacement equals the source. The file is then
        // rewritten with its own bytes and must still go, which shows that the refusal depends on
        // the content and not on the mere fact of a write.
        RemovalGate::BeforeRemovalHook = [](const QString &path) { scanrun_test::RewriteInPlaceWithDatePutBack(path, put); };
        QString cause;
        const bool deleted = RemovalGate::DeleteFile(removal, &cause);
        RemovalGate::BeforeRemovalHook = nullptr;
        EXPECT_EQ(deleted, !hidden) << cause.toStdString();
        if (hidden)
            EXPECT_EQ(pelagor::test::ReadFile(source), pelagor::test::ReadFile(replacement));
        EXPECT_EQ(QDir(dir.filePath(QStringLiteral("src"))).entryList(QDir::Files | QDir::Hidden).size(), hidden ? 1 : 0)
            << "nothing is left under another name";
    }
}

// On exFAT through FUSE the set zip that holds the kept copy is rewritten in place between two
// removals that rely on it, same size, date put back: its stamp is as it was. The second source
// of the ROM must not go on the word of the listing read for the first: the entry's bytes are
// read, whether the new version's directory tells (another CRC-32) or not (the old CRC-32 kept
// over other data).
TEST(RemovalGateOnExfat, ACopyRewrittenWithItsStampPutBackIsReadBeforeASourceGoes)
{
    if (!Installed("python3") || !Installed("dd") || !Installed("touch"))
        GTEST_SKIP() << "python3, dd and touch are needed";
    QTemporaryDir tmp;
    scanrun_test::TExfatMount exfat;
    QString why;
    if (!exfat.Mount(tmp.path(), 32 << 20, why))
        GTEST_SKIP() << "no exFAT through FUSE here: " << why.toStdString();
    // In keepcrc mode the finished zip is opened again and the first four bytes of the stored data
    // become XXXX. The entry's recorded CRC-32 is not touched, so the listing still looks right
    // and only reading the data shows otherwise. Finding the data in the file works because they
    // are stored uncompressed.
    const QString python = QStringLiteral(
        "import sys, zipfile\n"
        "data = open(sys.argv[2], 'rb').read()\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
        "    z.writestr(zipfile.ZipInfo('a.bin', (2001, 2, 3, 4, 5, 6)), data)\n"
        "if sys.argv[3] == 'keepcrc':\n"
        "    b = bytearray(open(sys.argv[1], 'rb').read())\n"
        "    at = b.find(data)\n"
        "    b[at:at + 4] = b'XXXX'\n"
        "    open(sys.argv[1], 'wb').write(bytes(b))\n");
    enum class TRewrite { None, OtherCrc, SameCrcOtherData };
    // Each variant works in a folder of its own on the one mount: case1, case2 and then case0. The
    // paths differ, so nothing the gate remembers about one zip can answer for another.
    for (const TRewrite rewrite : {TRewrite::OtherCrc, TRewrite::SameCrcOtherData, TRewrite::None}) {
        SCOPED_TRACE(int(rewrite));
        const QString root = exfat.Path() + QStringLiteral("/case%1").arg(int(rewrite));
        const QByteArray bytes = "AAAA the ROM both sources hold", other = "BBBB" + bytes.mid(4);
        ASSERT_EQ(bytes.size(), other.size());
        const QString member = WriteFile(root + QStringLiteral("/member"), bytes);
        const QString otherMember = WriteFile(root + QStringLiteral("/other"), other);
        const QString zip = root + QStringLiteral("/roms/game.zip");
        const QString replacement = root + QStringLiteral("/replacement.zip");
        QDir().mkpath(root + QStringLiteral("/roms"));
        ASSERT_TRUE(RunTool(QStringLiteral("python3"), {QStringLiteral("-c"), python, zip, member, QStringLiteral("plain")}));
        // For OtherCrc the replacement holds the other member, for SameCrcOtherData the right
        // member with its data altered afterwards. All variants come out at the size of the first
        // zip, which is asserted below.
        ASSERT_TRUE(RunTool(QStringLiteral("python3"),
                            {QStringLiteral("-c"), python, replacement,
                             rewrite == TRewrite::OtherCrc ? otherMember : member,
                             rewrite == TRewrite::SameCrcOtherData ? QStringLiteral("keepcrc") : QStringLiteral("plain")}));
        ASSERT_EQ(QFileInfo(zip).size(), QFileInfo(replacement).size());
        const QString first = WriteFile(root + QStringLiteral("/src/first.bin"), bytes);
        const QString second = WriteFile(root + QStringLiteral("/src/second.bin"), bytes);
        // Takes the stamp when it is called. The second source is therefore stamped after the zip
        // has been rewritten and is itself in order; whatever holds it back must come from the
        // copy.
        auto removalOf = [&](const QString &path) {
            TRemoval removal;
            removal.Path = path;
            removal.Read.Stamp = StampOfFile(path);
            removal.Read.BytesReadThisRun = true;
            removal.Read.Crc = Crc(bytes);
            removal.Copies.push_back({zip, QStringLiteral("a.bin"), bytes.size(), Crc(bytes)});
            return removal;
        };
        QString cause;
        // Has to succeed: it shows the zip was accepted as a copy, and it gives the gate the
        // chance to remember the listing that the second removal must not rely on.
        ASSERT_TRUE(RemovalGate::DeleteFile(removalOf(first), &cause)) << cause.toStdString();
        const TFileStamp listed = StampOfFile(zip);
        if (rewrite != TRewrite::None) {
            ASSERT_TRUE(scanrun_test::RewriteInPlaceWithDatePutBack(zip, replacement));
            // Just a note and no failure. Where the stamp does show the rewrite, the second
            // removal has to be refused all the same, but the harder situation was not reached on
            // that machine.
            if (!StampOfFile(zip).SameAs(listed))
                std::printf("[   NOTE   ] this exFAT shows the rewrite in the stamp itself\n");
        }
        const bool deleted = RemovalGate::DeleteFile(removalOf(second), &cause);
        // With the zip left alone the second source goes too, so one intact copy may serve for two
        // sources. The file on disk is checked as well as the answer.
        EXPECT_EQ(deleted, rewrite == TRewrite::None) << cause.toStdString();
        EXPECT_EQ(QFileInfo::exists(second), rewrite != TRewrite::None);
    }
}

} // namespace

// A move into a backup folder on another file system copies the file, then unlinks it. On exFAT
// through FUSE a rewrite with its date put back while it is copied leaves its whole stamp as it
// was: the bytes that go are compared with the copy's, and the newer file stays.
TEST(RemovalGateMoves, AFileRewrittenWhileItIsCopiedToAnotherFileSystemStays)
{
    if (!Installed("dd") || !Installed("touch"))
        GTEST_SKIP() << "dd and touch are needed";
    QTemporaryDir tmp;
    scanrun_test::TExfatMount exfat;
    QString why;
    if (!exfat.Mount(tmp.path(), 32 << 20, why))
        GTEST_SKIP() << "no exFAT through FUSE here: " << why.toStdString();
    // In the temporary folder and not on the exFAT mount, so a rename between the two is
    // impossible and the move has to copy.
    const QString backup = tmp.path() + QStringLiteral("/backup");
    for (const bool rewrite : {true, false}) {
        SCOPED_TRACE(rewrite ? "rewritten" : "left alone");
        const QString path = WriteFile(exfat.Path() + QStringLiteral("/roms/notes.bin"), QByteArray(200000, 'A'));
        static QString patched;
        patched = rewrite ? path : QString();
        // Called during the copy. The file's date is saved, its first five bytes are overwritten
        // with zeros and the date is put back, so size, inode and date are as they were. Returning
        // true lets the copy go on, as the untouched pass shows.
        FileMovesCopyCheckpoint = [](const QString &) {
            if (!patched.isEmpty()) {
                // Lies beside the file in roms and is removed within the hook, since the folder is
                // expected to be empty at the end.
                const QString reference = patched + QStringLiteral(".date");
                pelagor::test::RunTool(QStringLiteral("touch"), {QStringLiteral("-r"), patched, reference});
                pelagor::test::RunTool(QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + patched,
                                               QStringLiteral("bs=1"), QStringLiteral("count=5"),
                                               QStringLiteral("conv=notrunc"), QStringLiteral("status=none")});
                pelagor::test::RunTool(QStringLiteral("touch"), {QStringLiteral("-r"), reference, patched});
                QFile::remove(reference);
            }
            return true;
        };
        const TFileStamp examined = StampOfFile(path);
        QString cause;
        const QString moved = RemovalGate::MoveToBackup(path, backup, examined, &cause);
        // Reset before the checks, so that the next pass starts without the hook of this one.
        FileMovesCopyCheckpoint = nullptr;
        if (rewrite) {
            EXPECT_TRUE(moved.isEmpty()) << moved.toStdString();
            EXPECT_TRUE(cause.contains(QStringLiteral("Changed while it was copied"))) << cause.toStdString();
            // Five zero bytes followed by the remaining 199995 letters: the newer content is still
            // under the old name and was neither deleted nor set back.
            EXPECT_EQ(pelagor::test::ReadFile(path), QByteArray(5, '\0') + QByteArray(200000 - 5, 'A'));
            // Cleared by the test itself, so that both passes end with an empty folder and the
            // count below can look for leftovers in the same way. It also frees the name for the
            // second pass.
            QFile::remove(path);
        } else {
            EXPECT_FALSE(moved.isEmpty()) << cause.toStdString();
            EXPECT_FALSE(QFileInfo::exists(path));
            // The copy in the backup is compared in full, as the original is gone by now and this
            // is the one place left that holds the bytes.
            EXPECT_EQ(pelagor::test::ReadFile(moved), QByteArray(200000, 'A'));
        }
        EXPECT_EQ(QDir(exfat.Path() + QStringLiteral("/roms")).entryList(QDir::Files | QDir::Hidden).size(), 0)
            << "nothing is left under another name";
    }
}


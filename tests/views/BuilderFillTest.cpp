// The builder table's two fills: a folder tree with loose files, sub-folders and zip, 7z and rar
// members (stored CRCs, streamed MD5/SHA-1, multi-volume sets as plain files), Stop part-way,
// and the profile fill under each split mode.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"
#include "scanner/ArchiveSlots.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"
#include "tests/views/ProfileTabFixture.h"
#include "views/BuilderFill.h"
#include "views/BuilderExport.h"
#include "views/BuilderTable.h"
#include "platform/FileNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelagor::test;

namespace {

// Returns the digest as upper-case hex. QByteArray::toHex gives lower case, so without toUpper the
// string comparisons with the table's hash columns would fail on letters alone.
QString Hex(const QByteArray &data, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, algorithm).toHex().toUpper());
}

QString CrcHex(const QByteArray &data)
{
    // Zero-padded to eight digits: a CRC of 0x1A2B becomes 00001A2B. Without the padding a
    // checksum with a leading zero digit would not match the text in the table.
    return QStringLiteral("%1").arg(Crc(data), 8, 16, QLatin1Char('0')).toUpper();
}

// Every row as "CONT root/child origin name crc size path description", paths relative to root.
QStringList Rows(AbsDatabase &db, const QString &root = QString(), bool hashes = false)
{
    QStringList out;
    AbsQuery q;
    q.setDatabase(&db);
    q.setSql(QStringLiteral("SELECT * FROM Profiles ORDER BY CONT"));
    q.open();
    for (; !q.eof(); q.next()) {
        // Each record is turned into one line of text, so a test can compare a whole table, order
        // included, with a list of literals. Ordering by CONT makes the line index equal to CONT -
        // 1 as long as the numbering runs from 1 without gaps, which the literal lists in the
        // tests also check.
        const TBuilderRow r = ReadBuilderRow(q);
        QString path = r.Path;
        // The tests pass the temp folder plus "/", so "/tmp/abc/ROMS/game/" prints as
        // "~/ROMS/game/" and the expected text does not depend on the random folder name.
        if (!root.isEmpty() && path.startsWith(root))
            path = QStringLiteral("~/") + path.mid(root.size());
        // Empty texts become "-" so that the number of blank-separated columns stays fixed.
        // Counted from 0, the name is column 3, the CRC 4, the size 5, the path 6, the description
        // 7 and, with hashes on, the MD5 8 and the SHA-1 9. Tests that split a line by these
        // positions depend on names and descriptions without blanks.
        QString line = QStringLiteral("%1 %2/%3 %4 %5 %6 %7 %8 %9")
                           .arg(r.Cont)
                           .arg(r.RootCont)
                           .arg(r.ChildCont)
                           .arg(r.Origin)
                           .arg(r.Filename, r.Crc.isEmpty() ? QStringLiteral("-") : r.Crc)
                           .arg(r.Space)
                           .arg(path.isEmpty() ? QStringLiteral("-") : path, r.Description.isEmpty() ? QStringLiteral("-") : r.Description);
        if (hashes)
            line += QLatin1Char(' ') + (r.Md5.isEmpty() ? QStringLiteral("-") : r.Md5) + QLatin1Char(' ')
                    + (r.Sha1.isEmpty() ? QStringLiteral("-") : r.Sha1);
        out << line;
    }
    return out;
}

// Gives each test its own temp folder with the tree to scan in ROMS. The database, the list file
// and the exported DAT lie beside that tree, not in it, so a fill does not pick up its own working
// files.
class BuilderFolderFillTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = NewTempDir(QStringLiteral("builder"));
        // Ends with a slash, because the tests build file paths by plain concatenation and the
        // expected error lines repeat this spelling.
        root = dir + QStringLiteral("/ROMS/");
        QDir().mkpath(root);
    }
    void TearDown() override { db.close(); }

    // Starts from a newly created table on each call, so a test may fill twice and see just the
    // second result. The options are taken by value because the list file's path is set on them
    // here, whatever the caller passed.
    TBuilderFillResult Fill(TBuilderFolderOptions options = {}, const std::function<void(const QString &)> &progress = {})
    {
        CreateBuilderDatabase(db, dir + QStringLiteral("/constructor.pgt"));
        options.listFile = dir + QStringLiteral("/files.pgt");
        return FillBuilderFromFolder(db, root, options, stop, progress);
    }

    // The table written as an XML DAT of that name.
    QByteArray ExportDat(const QString &name)
    {
        // Writes whatever the table holds at this moment, so Fill has to run first. The name is
        // used for the description as well.
        const QString target = dir + QStringLiteral("/built.xml");
        TXmlDatHeader header;
        header.name = name;
        header.description = name;
        WriteBuilderDat(db, target, header);
        return ReadFile(target);
    }

    // The fixture tree: a loose file, an empty folder, a zip with a sub-folder, a folder with a
    // loose file and a nested zip.
    void MakeTree()
    {
        WriteFile(root + QStringLiteral("a.bin"), "alpha");
        QDir().mkpath(root + QStringLiteral("empty"));
        // The entry "d/" has no data and stands for a folder. The entries are deliberately not in
        // name order, which lets a test see that the table sorts them.
        WriteFile(root + QStringLiteral("game.zip"),
                  BuildRawZip({{"r1.bin", "one"}, {"d/", {}}, {"d/r2.bin", "two"}}));
        WriteFile(root + QStringLiteral("sub/x.bin"), "xx");
        WriteFile(root + QStringLiteral("sub/inner.zip"), BuildRawZip({{"r.bin", "rrr"}}));
    }

    QString dir, root;
    AbsDatabase db;
    // Shared between the running fill and the progress callback: a callback that sets it during
    // Fill makes the fill end early. It begins as false for each test, since GoogleTest builds a
    // new fixture object per test.
    std::atomic<bool> stop{false};
};

TEST_F(BuilderFolderFillTest, LooseFilesFoldersAndZipsBecomeSetRowsWithTheirMembersAndEmptyFoldersAreReported)
{
    MakeTree();
    const TBuilderFillResult result = Fill();
    EXPECT_FALSE(result.stopped);
    // The empty folder produces a message and no row, so the numbering below runs on without a gap
    // for it.
    EXPECT_EQ(result.errors, QStringList{QStringLiteral("Ignored empty directory ") + root + QStringLiteral("empty/")});
    const QString a = CrcHex("alpha"), x = CrcHex("xx");
    EXPECT_EQ(Rows(db, dir + QStringLiteral("/")),
              (QStringList{
                  QStringLiteral("1 1/0 0 a - 0 ~/ROMS/ a"),
                  QStringLiteral("2 1/1 1 a.bin %1 5 ~/ROMS/ -").arg(a),
                  QStringLiteral("3 2/0 0 game - 0 ~/ROMS/game/ game"),
                  QStringLiteral("4 2/1 3 d\\ 00000000 0 ~/ROMS/game/ -"),
                  QStringLiteral("5 2/2 3 d\\r2.bin %1 3 ~/ROMS/game/ -").arg(CrcHex("two")),
                  QStringLiteral("6 2/3 3 r1.bin %1 3 ~/ROMS/game/ -").arg(CrcHex("one")),
                  QStringLiteral("7 3/0 0 sub - 0 ~/ROMS/sub/ sub"),
                  QStringLiteral("8 3/1 7 inner\\ 00000000 0 ~/ROMS/sub/ -"),
                  QStringLiteral("9 3/2 7 inner\\r.bin %1 3 ~/ROMS/sub/ -").arg(CrcHex("rrr")),
                  QStringLiteral("10 3/3 7 x.bin %1 2 ~/ROMS/sub/ -").arg(x),
              }));
    // The list of files is a working file of the fill and has to be gone once the fill returns.
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/files.pgt")));
}

TEST_F(BuilderFolderFillTest, WithoutArchiveMembersAnArchiveIsHashedAsItsFile)
{
    MakeTree();
    TBuilderFolderOptions options;
    // With members off, the zip is treated like a loose file: the container is still called
    // "game", but its path is ~/ROMS/ instead of ~/ROMS/game/, and its one child is game.zip with
    // the checksum and size of the archive's own bytes.
    options.members = false;
    Fill(options);
    const QString zipCrc = CrcHex(ReadFile(root + QStringLiteral("game.zip")));
    const QStringList rows = Rows(db, dir + QStringLiteral("/"));
    EXPECT_TRUE(rows.contains(QStringLiteral("3 2/0 0 game - 0 ~/ROMS/ game")));
    EXPECT_TRUE(rows.contains(QStringLiteral("4 2/1 3 game.zip %1 %2 ~/ROMS/ -")
                                  .arg(zipCrc)
                                  .arg(QFileInfo(root + QStringLiteral("game.zip")).size())))
        << qPrintable(rows.join('\n'));
}

TEST_F(BuilderFolderFillTest, ForcedHashesCoverFilesAndStreamedMembers)
{
    WriteFile(root + QStringLiteral("loose.bin"), "loose data");
    WriteFile(root + QStringLiteral("set.zip"), BuildRawZip({{"m.bin", "member data"}}));
    TBuilderFolderOptions options;
    options.md5 = true;
    options.sha1 = true;
    // Several hashing threads must not disturb the result: the rows are checked by index below, so
    // their order may not depend on which hash is finished first.
    options.hashThreads = 3;
    Fill(options);
    const QStringList rows = Rows(db, dir + QStringLiteral("/"), true);
    // Two containers with one child each. This is an ASSERT because rows[1] and rows[3] are read
    // next and would be out of range in a shorter list.
    ASSERT_EQ(rows.size(), 4) << qPrintable(rows.join('\n'));
    EXPECT_EQ(rows[1], QStringLiteral("2 1/1 1 loose.bin %1 10 ~/ROMS/ - %2 %3")
                           .arg(CrcHex("loose data"), Hex("loose data", QCryptographicHash::Md5),
                                Hex("loose data", QCryptographicHash::Sha1)));
    EXPECT_EQ(rows[3], QStringLiteral("4 2/1 3 m.bin %1 11 ~/ROMS/set/ - %2 %3")
                           .arg(CrcHex("member data"), Hex("member data", QCryptographicHash::Md5),
                                Hex("member data", QCryptographicHash::Sha1)));
}

TEST_F(BuilderFolderFillTest, RarAndSevenZipMembersAndMultiVolumeSets)
{
    QFile::copy(RarFixture("read_format_rar5_multiple_files.rar"), root + QStringLiteral("multi.rar"));
    QFile::copy(RarFixture("rar_multivolume_single_file.part1.rar"), root + QStringLiteral("vol.part1.rar"));
    QFile::copy(RarFixture("rar_multivolume_single_file.part2.rar"), root + QStringLiteral("vol.part2.rar"));
    QFile::copy(RarFixture("rar_multivolume_single_file.part3.rar"), root + QStringLiteral("vol.part3.rar"));
    // The 7z part runs where a 7-Zip tool is found; the rar checks need just the fixture files and
    // run regardless.
    const bool sevenZip = !SevenZipTool().isEmpty();
    if (sevenZip) {
        WriteFile(dir + QStringLiteral("/7in/s1.bin"), "seven one");
        WriteFile(dir + QStringLiteral("/7in/f/s2.bin"), "seven two");
        // Packs "." from inside the source folder, so the stored names are relative (s1.bin,
        // f/s2.bin) and carry nothing of the temp path.
        ASSERT_TRUE(RunSevenZip(dir + QStringLiteral("/7in"), {"a", "-t7z", root + QStringLiteral("seven.7z"), "."}));
    }
    TBuilderFolderOptions options;
    options.md5 = true;
    const TBuilderFillResult result = Fill(options);
    EXPECT_TRUE(result.errors.isEmpty()) << qPrintable(result.errors.join('\n'));
    const QStringList rows = Rows(db, dir + QStringLiteral("/"), true);

    // The rar's members as its listing gives them, with the MD5 of their data.
    TArchiveSlots shelf;
    // The listing read here serves as the reference for names, CRCs and sizes, so the fixture's
    // contents need not be written out in the test.
    ASSERT_TRUE(shelf.OpenRarArchive(root + QStringLiteral("multi.rar"), shelf.RAR1));
    QStringList rarRows;
    for (const QString &row : rows)
        if (row.contains(QStringLiteral("~/ROMS/multi/")))
            rarRows << row;
    // One row more than the listing has entries, for the container. The loop below relies on it
    // when it reads rarRows[i + 1].
    ASSERT_EQ(rarRows.size(), shelf.SourceListing.Count() + 1) << qPrintable(rows.join('\n'));
    for (int i = 0; i < shelf.SourceListing.Count(); ++i) {
        const QStringList f = rarRows[i + 1].split(QLatin1Char(' '));
        EXPECT_EQ(f[3], shelf.SourceListing.Names[i]);
        EXPECT_EQ(f[4], shelf.SourceListing.Crcs[i]);
        EXPECT_EQ(f[5], shelf.SourceListing.Sizes[i]);
        // A name ending in a backslash is a folder entry without data, so its MD5 column is the
        // single "-". A file has the 32 hex digits. Just the length is checked here, because the
        // listing holds no MD5 to compare with.
        EXPECT_EQ(f[8].size(), shelf.SourceListing.Names[i].endsWith('\\') ? 1 : 32);
    }
    // Each volume of a multi-volume set is one plain file of its own container.
    for (const char *part : {"part1", "part2", "part3"}) {
        const QString name = QStringLiteral("vol.%1.rar").arg(QLatin1String(part));
        const QByteArray bytes = ReadFile(root + name);
        // The CRC, size and MD5 are those of the volume file itself, not of the member spread over
        // the set. The blank in front ties the match to the start of the name, and the last "-" is
        // the SHA-1, which was not asked for.
        const QString expected = QStringLiteral(" %1 %2 %3 ~/ROMS/ - %4 -").arg(name, CrcHex(bytes)).arg(bytes.size())
                                     .arg(Hex(bytes, QCryptographicHash::Md5));
        EXPECT_EQ(rows.filter(expected).size(), 1) << qPrintable(expected);
    }
    if (sevenZip) {
        EXPECT_EQ(rows.filter(QStringLiteral(" seven - 0 ~/ROMS/seven/ seven")).size(), 1) << qPrintable(rows.join('\n'));
        // The folder separator inside the archive shows up as a backslash in the table, and 9 is
        // the length of "seven two".
        EXPECT_EQ(rows.filter(QStringLiteral(" f\\s2.bin %1 9 ~/ROMS/seven/ - %2 -")
                                  .arg(CrcHex("seven two"), Hex("seven two", QCryptographicHash::Md5)))
                      .size(),
                  1)
            << qPrintable(rows.join('\n'));
    }
}

// Members that share a name, exactly (repeats) or in other letter case (twins), as Python's
// zipfile, Info-ZIP's zip and 7-Zip write them: every row keeps the MD5 and SHA-1 of its own
// data, the data its CRC-32 belongs to.
TEST_F(BuilderFolderFillTest, MembersSharingANameKeepTheirOwnHashes)
{
    // The contents all differ, so a CRC identifies exactly one member even where the name does
    // not. The lookup table below depends on that.
    const QList<QPair<QString, QByteArray>> members{{"a.bin", "lower case twin"}, {"A.BIN", "UPPER CASE TWIN"},
                                                    {"r.bin", "first of two"},    {"r.bin", "second of two"},
                                                    {"r.bin", "third of three"},  {"z.bin", "last one"}};
    struct Maker
    {
        const char *label;
        const char *tool;
        std::function<bool(const QString &archive)> make;
        int count; // the members the archive holds: some tools cannot store a name twice
    };
    const QString src = dir + QStringLiteral("/twins/");
    // A folder on disk can hold r.bin once, so without repeats just its first version is written.
    // That leaves four files: a.bin, A.BIN, r.bin and z.bin. The two spellings of a.bin stay
    // separate files only on a file system that respects letter case.
    const auto writeSources = [&](bool withRepeats) {
        QDir(src).removeRecursively();
        for (const auto &[name, data] : members)
            if (name != QLatin1String("r.bin") || data == "first of two" || withRepeats)
                WriteFile(src + name, data);
    };
    // Runs in the source folder so that the bare file names given as arguments are found there and
    // are stored without a folder part. A timeout, a crash and a non-zero exit code each count as
    // failure.
    const auto run = [&](const QString &program, const QStringList &args) {
        QProcess p;
        p.setWorkingDirectory(src);
        p.start(program, args);
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    const QList<Maker> makers{
        {"python zipfile", "python3",
         [&](const QString &archive) {
             // zipfile warns when a name is written twice, which is just what is wanted here, so
             // the warnings are silenced. With "-c" the first argument after the script is
             // sys.argv[1], the archive's path.
             QString script = QStringLiteral("import sys, warnings, zipfile\nwarnings.simplefilter('ignore')\n"
                                             "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n");
             for (const auto &[name, data] : members)
                 script += QStringLiteral("    z.writestr('%1', b'%2')\n").arg(name, QString::fromLatin1(data));
             return run(QStringLiteral("python3"), {QStringLiteral("-c"), script, archive});
         },
         6},
        {"info-zip", "zip",
         [&](const QString &archive) {
             writeSources(false);
             return run(QStringLiteral("zip"), {QStringLiteral("-q"), archive, QStringLiteral("a.bin"),
                                                QStringLiteral("A.BIN"), QStringLiteral("r.bin"), QStringLiteral("z.bin")});
         },
         4},
        {"7-zip", "7zz",
         [&](const QString &archive) {
             writeSources(false);
             return RunSevenZip(src, {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-tzip"), archive,
                                      QStringLiteral("a.bin"), QStringLiteral("A.BIN"), QStringLiteral("r.bin"),
                                      QStringLiteral("z.bin")});
         },
         4},
    };
    // Keyed by CRC instead of by name, since the names repeat: the stored CRC of a row tells which
    // member's MD5 and SHA-1 it has to carry.
    QHash<QString, QPair<QString, QString>> hashesByCrc;
    for (const auto &[name, data] : members)
        hashesByCrc.insert(CrcHex(data), {Hex(data, QCryptographicHash::Md5), Hex(data, QCryptographicHash::Sha1)});
    for (const Maker &m : makers) {
        SCOPED_TRACE(m.label);
        const QString tool = QString::fromLatin1(m.tool);
        // A tool that is not installed is passed over without a failure. 7-Zip is looked up
        // through the test helper, the others on the PATH.
        if (tool == QLatin1String("7zz") ? SevenZipTool().isEmpty() : QStandardPaths::findExecutable(tool).isEmpty())
            continue;
        // Clears the previous maker's set.zip. Otherwise a tool could add to the old archive, and
        // the member count would be wrong.
        QDir(root).removeRecursively();
        QDir().mkpath(root);
        // Needed even for the Python maker, which writes no source files but still has this folder
        // as its working directory.
        QDir().mkpath(src);
        ASSERT_TRUE(m.make(root + QStringLiteral("set.zip")));
        TBuilderFolderOptions options;
        options.md5 = true;
        options.sha1 = true;
        const TBuilderFillResult result = Fill(options);
        EXPECT_TRUE(result.errors.isEmpty()) << qPrintable(result.errors.join('\n'));
        AbsQuery q;
        q.setDatabase(&db);
        q.setSql(QStringLiteral("SELECT * FROM Profiles ORDER BY CONT"));
        q.open();
        int children = 0;
        QStringList crcs;
        for (; !q.eof(); q.next()) {
            const TBuilderRow r = ReadBuilderRow(q);
            // Containers have no data of their own, so they are neither counted nor looked up by
            // CRC.
            if (r.IsContainer())
                continue;
            ++children;
            crcs << r.Crc;
            // Asserted before the lookups, because operator[] on a QHash that is not const would
            // insert an empty pair for an unknown CRC and blur the reason for the failure.
            ASSERT_TRUE(hashesByCrc.contains(r.Crc)) << qPrintable(r.Filename + u' ' + r.Crc);
            EXPECT_EQ(r.Md5, hashesByCrc[r.Crc].first) << qPrintable(r.Filename);
            EXPECT_EQ(r.Sha1, hashesByCrc[r.Crc].second) << qPrintable(r.Filename);
        }
        EXPECT_EQ(children, m.count);
        // The row count alone would not notice one member listed twice in place of another. If two
        // r.bin rows both held "first of two", there would still be 6 rows but just 5 different
        // CRCs.
        crcs.removeDuplicates();
        EXPECT_EQ(crcs.size(), m.count) << "each member once";
    }
}

TEST_F(BuilderFolderFillTest, BrokenArchivesAndMissingRootsAreReported)
{
    WriteFile(root + QStringLiteral("bad.zip"), "not a zip at all");
    WriteFile(root + QStringLiteral("ok.bin"), "ok");
    const TBuilderFillResult result = Fill();
    // The unreadable zip costs one message and leaves no container behind: the two rows are the
    // container "ok" and its file.
    EXPECT_EQ(result.errors, QStringList{QStringLiteral("Error reading file ") + root + QStringLiteral("bad.zip")});
    EXPECT_EQ(Rows(db).size(), 2);

    // A root that does not exist gives neither rows nor messages. The empty table also shows that
    // the two rows of the first fill do not survive the second.
    root = dir + QStringLiteral("/gone/");
    const TBuilderFillResult none = Fill();
    EXPECT_TRUE(none.errors.isEmpty());
    EXPECT_TRUE(Rows(db).isEmpty());
}

TEST_F(BuilderFolderFillTest, StopPartWayKeepsTheRowsWithoutAnEmptyContainer)
{
    for (int i = 0; i < 5; ++i)
        WriteFile(root + QStringLiteral("f%1/x.bin").arg(i), QByteArray::number(i));
    int lines = 0;
    const TBuilderFillResult result = Fill({}, [&](const QString &) {
        // The third folder's line: its container is made, then the stop comes before its file.
        if (++lines == 5)
            stop = true;
    });
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.errors, QStringList{QStringLiteral("Send to builder process stopped by user")});
    const QStringList rows = Rows(db);
    // What remains is f0 and f1 with one file each. The container of f2 had been made but was
    // still without a child when the stop came, so it must not stay in the table.
    ASSERT_EQ(rows.size(), 4) << qPrintable(rows.join('\n'));
    EXPECT_TRUE(rows[3].startsWith(QStringLiteral("4 2/1 3 x.bin")));
}

TEST_F(BuilderFolderFillTest, TheContainerPathIsRemovedOnlyAsALeadingPrefix)
{
    // The prefix /r/x/ is cut once at the front and the second r/x/ stays, with slashes turned
    // into backslashes. In the next case the prefix is not at the front, so nothing is cut and
    // even the leading slash is kept, as a backslash.
    EXPECT_EQ(BuilderRelativeName(QStringLiteral("/r/x/r/x/f.bin"), QStringLiteral("/r/x/")), QStringLiteral("r\\x\\f.bin"));
    EXPECT_EQ(BuilderRelativeName(QStringLiteral("/q/r/x/f.bin"), QStringLiteral("/r/x/")), QStringLiteral("\\q\\r\\x\\f.bin"));
    // The folder part and the last extension are dropped, so inner dots survive: b.c.zip gives
    // b.c. A name without a dot comes back unchanged.
    EXPECT_EQ(BuilderNameWithoutExtension(QStringLiteral("/a/b.c.zip")), QStringLiteral("b.c"));
    EXPECT_EQ(BuilderNameWithoutExtension(QStringLiteral("README")), QStringLiteral("README"));

    // A folder whose path repeats inside the tree: only the front is cut.
    const QString repeated = root.mid(1); // "tmp/.../ROMS/" without the first "/"
    // Puts the file at ROMS/set/tmp/.../ROMS/set/deep.bin. Once the container's path is removed
    // from the front, the remaining name still contains almost the same path a second time.
    WriteFile(root + QStringLiteral("set/") + repeated + QStringLiteral("set/deep.bin"), "deep");
    Fill();
    const QStringList rows = Rows(db);
    const QString expected = QString(repeated + QStringLiteral("set/deep.bin")).replace('/', '\\');
    EXPECT_EQ(rows.filter(QStringLiteral(" ") + expected + QStringLiteral(" ")).size(), 1) << qPrintable(rows.join('\n'));
}

// ---- Profile fill ----

class BuilderProfileFillTest : public ProfileTabFixture
{
protected:
    // Fills a separate table from the profile database, which is passed by file name, and returns
    // the rows with their hash columns. The table is closed before returning, so the next call can
    // create it again at the same path.
    QStringList FillRows(int mode)
    {
        AbsDatabase fill;
        CreateBuilderDatabase(fill, dir + QStringLiteral("/constructor.pgt"));
        std::atomic<bool> stop{false};
        // The 7 is the profile number that the tests give to AddProfile, and its rows are in table
        // Z0007. The mode is 0 for not split, 1 for split/merged and 2 for split/not merged.
        const TBuilderFillResult result = FillBuilderFromProfile(fill, Db().databaseFileName(), 7, mode, stop);
        EXPECT_TRUE(result.errors.isEmpty());
        QStringList rows = Rows(fill, QString(), true);
        fill.close();
        return rows;
    }
};

TEST_F(BuilderProfileFillTest, EachSplitModeKeepsItsRowsInNameOrder)
{
    AddProfile(7, 1);
    // Three digits are no MD5, and the expected rows do not show the value anywhere. The full 32
    // digits set on ID 2 do come through, on p2.bin.
    Db().execSql(QStringLiteral("UPDATE Z0007 SET MD5 = 'ABC' WHERE ID = 1"));
    Db().execSql(QStringLiteral("UPDATE Z0007 SET MD5 = '0123456789ABCDEF0123456789ABCDEF' WHERE ID = 2"));
    const QString sha = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
    // Split/merged: Merge rows left out, sets in name order, ROMs in name order.
    EXPECT_EQ(FillRows(1), (QStringList{
                               QStringLiteral("1 1/0 0 clonea - 0 - Clone A - -"),
                               QStringLiteral("2 1/1 1 a1.bin AAAAAAAA 300 - - - -"),
                               QStringLiteral("3 2/0 0 cloneb - 0 - Clone B - -"),
                               QStringLiteral("4 2/1 3 b1.bin B1B1B1B1 10 - - - -"),
                               QStringLiteral("5 3/0 0 lonely - 0 - Lonely - -"),
                               QStringLiteral("6 3/1 5 boom.wav - 0 - - - -"),
                               QStringLiteral("7 3/2 5 disk1 - 0 - - - %1").arg(sha),
                               QStringLiteral("8 3/3 5 lonely.rom 00000000 64 - - - -"),
                               QStringLiteral("9 4/0 0 neobios - 0 - Neo BIOS - -"),
                               QStringLiteral("10 4/1 9 bios.rom BBBBBBBB 50 - - - -"),
                               QStringLiteral("11 5/0 0 parent - 0 - Parent Game - -"),
                               QStringLiteral("12 5/1 11 p1.bin 11111111 100 - - - -"),
                               QStringLiteral("13 5/2 11 p2.bin 22222222 200 - - 0123456789ABCDEF0123456789ABCDEF -"),
                           }));
    // Not split: grouped under the master; a clone whose rows all moved gets no container; Dupe
    // rows left out. Split/not merged: every row.
    const QStringList notSplit = FillRows(0);
    // A container has origin 0 right before its name, while a child has its container's CONT
    // there. The pattern " 0 name " therefore finds containers and not ROM rows.
    EXPECT_EQ(notSplit.filter(QStringLiteral(" 0 cloneb ")).size(), 0);
    EXPECT_EQ(notSplit.filter(QStringLiteral(" 0 clonea ")).size(), 1);
    EXPECT_TRUE(notSplit.contains(QStringLiteral("9 4/0 0 parent - 0 - Parent Game - -"))) << qPrintable(notSplit.join('\n'));
    // The root/child column puts a slash in each line, so this counts the whole table: 4
    // containers and 11 ROMs. Split/not merged has 5 and 12, and the split/merged list above has 5
    // and 8.
    EXPECT_EQ(notSplit.filter(QStringLiteral("/")).size(), 4 + 11) << qPrintable(notSplit.join('\n'));
    EXPECT_EQ(FillRows(2).size(), 5 + 12);
}

TEST_F(BuilderProfileFillTest, AStoppedProfileFillLeavesTheTableEmpty)
{
    AddProfile(7, 2);
    AbsDatabase fill;
    CreateBuilderDatabase(fill, dir + QStringLiteral("/constructor.pgt"));
    // Already set before the call, so the fill has to notice it before it leaves any row, and it
    // reports the same message as a stopped folder fill.
    std::atomic<bool> stop{true};
    const TBuilderFillResult result = FillBuilderFromProfile(fill, Db().databaseFileName(), 7, 2, stop);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.errors, QStringList{QStringLiteral("Send to builder process stopped by user")});
    EXPECT_TRUE(Rows(fill).isEmpty());
    fill.close();
}

} // namespace

// A name that is not UTF-8 (a loose file, a folder with what it holds, a file inside a set) could
// reach the DAT only as its marked text, a name no file has: each is left out with a warning that
// names it, once for a folder and all below it. The other files of the tree, names outside ASCII
// included, are listed and written as ever.
TEST_F(BuilderFolderFillTest, NamesThatAreNotUtf8AreLeftOutOfTheDatWithAWarning)
{
    // A lone byte E9 or E8 is a Latin-1 letter and not valid UTF-8. FileNameFromBytes makes a
    // QString of such a name, and FileNameBytes turns it back into the bytes for the system calls
    // below.
    const QString cafe = FileNameFromBytes(QByteArray("caf\xe9.bin"));
    const QString folder = FileNameFromBytes(QByteArray("d\xe9"));
    const QString other = FileNameFromBytes(QByteArray("caf\xe8.bin"));
    const QString fremd = FileNameFromBytes(QByteArray("fremd \xfc.bin"));
    ::mkdir(FileNameBytes(root + folder).constData(), 0755);
    ::mkdir(FileNameBytes(root + QStringLiteral("good")).constData(), 0755);
    for (const auto &[path, bytes] : {std::pair{root + cafe, QByteArray("cafe")}, std::pair{root + other, QByteArray("cafe two")},
                                     std::pair{root + folder + QStringLiteral("/x.bin"), QByteArray("ex")},
                                     std::pair{root + QStringLiteral("good/") + fremd, QByteArray("fremd")},
                                     std::pair{root + QStringLiteral("good/\u00e9t\u00e9.bin"), QByteArray("summer")}}) {
        const QByteArray native = FileNameBytes(path);
        // The files are created with the POSIX calls, so exactly these bytes become the name on
        // disk, with no text encoding in between.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << native.constData();
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
    }
    TBuilderFolderOptions options;
    options.texts.nameLeftOut = QStringLiteral("left out: %1");
    TBuilderFillResult result = Fill(options);
    // Sorted because the test is about which warnings appear, not about the order in which the
    // tree is walked.
    result.errors.sort();
    // The raw byte is spelled out, as in caf\xE9.bin. The folder gets a single line ending in a
    // slash, and x.bin inside it gets none.
    EXPECT_EQ(result.errors, (QStringList{QStringLiteral("left out: ") + root + QStringLiteral("caf\\xE8.bin"),
                                          QStringLiteral("left out: ") + root + QStringLiteral("caf\\xE9.bin"),
                                          QStringLiteral("left out: ") + root + QStringLiteral("d\\xE9/"),
                                          QStringLiteral("left out: ") + root + QStringLiteral("good/fremd \\xFC.bin")}));
    EXPECT_EQ(Rows(db, dir + QStringLiteral("/")),
              (QStringList{QStringLiteral("1 1/0 0 good - 0 ~/ROMS/good/ good"),
                           QStringLiteral("2 1/1 1 \u00e9t\u00e9.bin %1 6 ~/ROMS/good/ -").arg(CrcHex("summer"))}));

    const QByteArray dat = ExportDat(QStringLiteral("raw names"));
    // Bytes that are not UTF-8 would decode to the replacement character and encode to something
    // else, so the round trip would not give back the same data. A replacement character already
    // written to the DAT would pass this check, which is why the last one looks for its bytes EF
    // BF BD.
    EXPECT_TRUE(QString::fromUtf8(dat).toUtf8() == dat) << "the DAT is valid UTF-8";
    EXPECT_TRUE(dat.contains("name=\"\xc3\xa9t\xc3\xa9.bin\"")) << dat.constData();
    EXPECT_FALSE(dat.contains("\\x")) << dat.constData();
    EXPECT_FALSE(dat.contains("caf")) << dat.constData();
    EXPECT_FALSE(dat.contains("\xef\xbf\xbd")) << dat.constData();
}

// A name holding a line feed would be split by the file list into two paths no file has (one
// of them maybe a file that does exist), and a tab or line break in a DAT's name attribute is
// read back as a blank, a name no file has: loose files, folders (once, with all below them)
// and archive members holding a control character are left out with the warning that names
// them on one line. The other files of the tree are listed and written as ever.
TEST_F(BuilderFolderFillTest, NamesHoldingALineBreakOrTabAreLeftOutOfTheDatWithAWarning)
{
    // The file "a" is the trap for "a\nb.bin" on the next line: a list split at the line feed
    // would name "a" a second time, and that file does exist.
    WriteFile(root + QStringLiteral("a"), "plain a");
    WriteFile(root + QStringLiteral("a\nb.bin"), "line feed");
    // The carriage return is at the very end, where a reader that strips CR LF line ends would
    // lose it without notice.
    WriteFile(root + QStringLiteral("cr\r"), "carriage return");
    WriteFile(root + QStringLiteral("good/tab\tname.bin"), "tab");
    WriteFile(root + QStringLiteral("good/fine.bin"), "fine");
    WriteFile(root + QStringLiteral("bad\ndir/x.bin"), "below a bad folder");
    // Bad in its own name as well as its folder's. The warning for the folder already covers it,
    // so no line of its own is expected.
    WriteFile(root + QStringLiteral("bad\ndir/y\tz.bin"), "twice bad");
    const bool python = !QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty();
    if (python) {
        // The doubled backslashes leave \t and \n for Python to interpret, so the archive holds
        // names with a real tab and a real line feed, next to the harmless ok.bin.
        QProcess p;
        p.start(QStringLiteral("python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                "    z.writestr('ok.bin', b'ok')\n    z.writestr('m\\tt.bin', b'tab member')\n"
                                "    z.writestr('m\\nl.bin', b'lf member')\n"),
                 root + QStringLiteral("set.zip")});
        ASSERT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0) << p.readAllStandardError().constData();
    }
    TBuilderFolderOptions options;
    options.texts.nameLeftOut = QStringLiteral("left out: %1");
    TBuilderFillResult result = Fill(options);
    result.errors.sort();
    // A control character is written as \x and two hex digits, which keeps the warning on one
    // line. For a member, the archive's path and " > " come first.
    QStringList expected{QStringLiteral("left out: ") + root + QStringLiteral("a\\x0Ab.bin"),
                         QStringLiteral("left out: ") + root + QStringLiteral("bad\\x0Adir/"),
                         QStringLiteral("left out: ") + root + QStringLiteral("cr\\x0D"),
                         QStringLiteral("left out: ") + root + QStringLiteral("good/tab\\x09name.bin")};
    if (python)
        expected << QStringLiteral("left out: ") + root + QStringLiteral("set.zip > m\\x09t.bin")
                 << QStringLiteral("left out: ") + root + QStringLiteral("set.zip > m\\x0Al.bin");
    expected.sort();
    EXPECT_EQ(result.errors, expected);
    QStringList rows = Rows(db, dir + QStringLiteral("/"));
    QStringList names;
    // Column 3 is the name. Splitting at blanks works here because none of the names expected to
    // remain contains one.
    for (const QString &row : rows)
        names << row.section(QLatin1Char(' '), 3, 3);
    // "a" appears twice, once as the container and once as the file in it. A third "a" would mean
    // that the name with the line feed had been split.
    QStringList wanted{QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("good"), QStringLiteral("fine.bin")};
    if (python)
        wanted << QStringLiteral("set") << QStringLiteral("ok.bin");
    names.sort();
    wanted.sort();
    EXPECT_EQ(names, wanted) << qPrintable(rows.join(QLatin1Char('\n')));

    const QByteArray dat = ExportDat(QStringLiteral("control names"));
    QStringList written;
    // Reads the names back from game and rom elements, so the header's own name is not counted.
    // The class [^"] also matches line breaks, so a name with a raw line feed would be caught and
    // would spoil the comparison.
    const QRegularExpression attribute(QStringLiteral("<(?:game|rom) name=\"([^\"]*)\""));
    for (auto it = attribute.globalMatch(QString::fromUtf8(dat)); it.hasNext();)
        written << it.next().captured(1);
    written.sort();
    QStringList wantedInDat{QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("good"), QStringLiteral("fine.bin")};
    if (python)
        wantedInDat << QStringLiteral("set") << QStringLiteral("ok.bin");
    wantedInDat.sort();
    EXPECT_EQ(written, wantedInDat) << dat.constData();
}

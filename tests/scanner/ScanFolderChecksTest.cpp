// Which folders of a run may not overlap, and which roots get a container that cannot be written.
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "scanner/ScanFolderChecks.h"
#include "tests/common/TestSupport.h"

using namespace pelagor::test;

namespace {

// Checks the folder rules of a run against small directory trees built below a temporary
// directory. Each fixture test fills a TScanFolders with paths below it, passes that to the
// overlap or dropped-file check and looks at whether refusal lines come back, since an empty list
// means the folders are accepted. The link test also calls the path helpers directly, and the
// container test at the end uses plain strings, without the fixture or the disk.
class ScanFolderChecksTest : public ::testing::Test
{
protected:
    void SetUp() override { top = NewTempDir(QStringLiteral("overlap")); }
    QString Made(const QString &relative)
    {
        const QString path = top + QLatin1Char('/') + relative;
        // Rows of one test share the same top, so a folder may already exist from an earlier row;
        // mkpath succeeds on that too.
        QDir().mkpath(path);
        // Folder paths end in exactly one slash: "t/a/" stays as it is, "real/roms" gains one.
        return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    }
    QString top;
};

// The rules are not symmetric. Backup and ROMs root may not contain each other in either
// direction, while a rebuild source is refused when it equals or holds the root but accepted
// inside it.
TEST_F(ScanFolderChecksTest, OverlapCases)
{
    const struct
    {
        const char *what;
        // Paths relative to top. An empty string leaves that folder unset, except for samples,
        // which then falls back to the ROMs root.
        const char *roms, *samples, *backup, *program, *source, *database;
        bool refused;
    } cases[] = {
        {"apart", "t/a/", "", "t/x/a/", "", "", "", false},
        {"look-alike sibling", "t/a/", "", "t/a2/", "", "", "", false},
        {"samples equal to roms", "t/a/", "t/a/", "t/b/", "", "", "", false},
        // The run lists a root inside another once, under the outer one.
        {"samples root inside the ROMs root", "t/a/", "t/a/samples/", "t/b/", "", "", "", false},
        {"ROMs root inside the samples root", "t/a/roms/", "t/a/", "t/b/", "", "", "", false},
        {"backup inside root", "t/a/", "", "t/a/backup/", "", "", "", true},
        {"root inside backup", "t/b/a/", "", "t/b/", "", "", "", true},
        {"root holds the program folder", "t/", "", "b/", "t/home/", "", "", true},
        {"root holds the main database", "t/a/", "", "b/", "", "", "t/a/db/main.pgx", true},
        {"source contains root", "t/a/", "", "b/", "", "t/", "", true},
        {"source equals root", "t/a/", "", "b/", "", "t/a/", "", true},
        {"source inside root is fine", "t/a/", "", "b/", "", "t/a/in/", "", false},
        {"source beside root", "t/a/", "", "b/", "", "t/c/", "", false},
        {"source is the backup folder", "t/a/", "", "b/", "", "b/", "", false},
        {"source holds the backup folder", "t/a/", "", "s/b/", "", "s/", "", false},
        {"source inside the backup folder", "t/a/", "", "b/", "", "b/old/", "", false},
        {"source holds the program folder", "t/a/", "", "b/", "s/home/", "s/", "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TScanFolders f;
        f.roms = Made(QString::fromLatin1(c.roms));
        // Without a samples path all three roots are the same folder, so the accepted rows also
        // show that equal roots are no overlap.
        f.samples = *c.samples ? Made(QString::fromLatin1(c.samples)) : f.roms;
        f.chds = f.roms;
        f.backup = Made(QString::fromLatin1(c.backup));
        if (*c.program)
            f.programFolder = Made(QString::fromLatin1(c.program));
        if (*c.source)
            f.rebuildSources = {Made(QString::fromLatin1(c.source))};
        // The database is a file, so it gets no trailing slash and is not created here; only its
        // path is compared.
        if (*c.database)
            f.mainDatabaseFile = top + QLatin1Char('/') + QString::fromLatin1(c.database);
        // Lies outside the t/, b/ and s/ trees of the table, so it cannot cause a refusal in any
        // row.
        f.extractFolder = Made(QStringLiteral("work/extract"));
        EXPECT_EQ(!ScanFolderOverlaps(f).isEmpty(), c.refused) << ScanFolderOverlaps(f).join(QLatin1Char('|')).toStdString();
    }
}

TEST_F(ScanFolderChecksTest, LinksAndDotsAreResolvedBeforeComparing)
{
    const QString roms = Made(QStringLiteral("real/roms"));
    // An assertion, because the alias paths below mean nothing if the link could not be made.
    ASSERT_TRUE(QFile::link(top + QStringLiteral("/real/roms"), top + QStringLiteral("/alias")));
    TScanFolders f;
    f.roms = roms;
    f.samples = f.chds = roms;
    // The backup reached through a link and through ".." is still inside the root.
    f.backup = top + QStringLiteral("/alias/backup/");
    EXPECT_FALSE(ScanFolderOverlaps(f).isEmpty());
    // Resolves to real/other/, a sibling of the root, although the unresolved text begins with the
    // root's path.
    f.backup = top + QStringLiteral("/real/roms/../other/");
    EXPECT_TRUE(ScanFolderOverlaps(f).isEmpty());
    // Neither x nor y is created by this test: the link becomes real/roms, "x/.." cancels out, and
    // the result still ends in a slash.
    EXPECT_EQ(CanonicalFolder(top + QStringLiteral("/alias/x/../y")), CanonicalFolder(roms) + QStringLiteral("y/"));
    EXPECT_TRUE(FolderWithin(QStringLiteral("/t/a/b/"), QStringLiteral("/t/a/")));
    EXPECT_FALSE(FolderWithin(QStringLiteral("/t/x/a/"), QStringLiteral("/t/a/")));
    // The closing slash decides this: "/t/a2/" starts with "/t/a" but not with "/t/a/".
    EXPECT_FALSE(FolderWithin(QStringLiteral("/t/a2/"), QStringLiteral("/t/a/")));
}

// Dropped files are refused like dropped folders when they lie in the program's own folders or
// the backup folder, also when reached through a link.
TEST_F(ScanFolderChecksTest, DroppedFilesInTheProgramsOwnFoldersAreRefused)
{
    TScanFolders f;
    f.roms = f.samples = f.chds = Made(QStringLiteral("roms"));
    f.backup = Made(QStringLiteral("backup"));
    f.programFolder = Made(QStringLiteral("program"));
    f.workFolder = Made(QStringLiteral("work"));
    f.cacheFolder = Made(QStringLiteral("program/cache"));
    f.extractFolder = Made(QStringLiteral("work/extract"));
    // Makes to-backup/old.zip another path to backup/old.zip.
    ASSERT_TRUE(QFile::link(top + QStringLiteral("/backup"), top + QStringLiteral("/to-backup")));
    const struct
    {
        const char *file;
        bool refused;
    } cases[] = {
        {"program/settings.ini", true}, {"work/files.pgt", true},       {"program/cache/c", true},
        {"work/extract/x.bin", true},   {"backup/old.zip", true},       {"to-backup/old.zip", true},
        {"elsewhere/rom.bin", false},   {"programs/rom.bin", false},
    };
    for (const auto &c : cases) {
        const QString file = WriteFile(top + QLatin1Char('/') + QLatin1String(c.file), "x");
        const QStringList lines = DroppedFileRefusals({file}, f);
        EXPECT_EQ(!lines.isEmpty(), c.refused) << c.file << " " << lines.join(QLatin1Char('|')).toStdString();
        // The check before it does not stop the test, so an empty list must be kept away from
        // lines[0]. The message has to show the path as dropped, for the link case the one through
        // to-backup.
        if (c.refused && !lines.isEmpty())
            EXPECT_TRUE(lines[0].contains(file)) << c.file;
    }
}

TEST(UnwritableContainers, SevenZipOnlyWithTheToolRarRootsAreScanned)
{
    // The numbers in the calls below belong to these paths by position.
    const QStringList paths = {QStringLiteral("/r/"), QStringLiteral("/s/"), QString()};
    EXPECT_TRUE(UnwritableContainerRoots(paths, {0, 19, 29}, false).isEmpty()); // empty path: no root
    // A rar root is read like any other; only writes into its archives are refused.
    EXPECT_TRUE(UnwritableContainerRoots(paths, {25, 0, 0}, true).isEmpty());
    EXPECT_TRUE(UnwritableContainerRoots(paths, {25, 29, 0}, false).isEmpty());
    EXPECT_TRUE(UnwritableContainerRoots(paths, {39, 10, 0}, true).isEmpty());
    // Same paths and numbers as the call before; only the last argument changes, and that alone
    // brings the one message.
    const QStringList sevenZip = UnwritableContainerRoots(paths, {39, 10, 0}, false);
    ASSERT_EQ(sevenZip.size(), 1);
    EXPECT_TRUE(sevenZip[0].contains(QStringLiteral("7zz")));
}

} // namespace

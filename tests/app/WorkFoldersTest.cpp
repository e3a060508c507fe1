/*
 * Tests where the program puts its folders and files: below PELAGOR_HOME, in a private folder
 * below the temporary root, and in the folder that Deftempdir names. The tests of the private
 * folder give ResolvePrivateWorkFolder a new root each time and examine the result through Inspect
 * and ExpectPrivateFolder. Folder cache and settings outlive a single test, so the fixture resets
 * both before each test and the cache once more after it.
 */
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/WorkFolders.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace pelagor::test;

namespace {

// What lstat tells about a path itself, without following a link. The defaults stand when lstat
// fails, so the other members mean something only if exists is true.
struct FolderState
{
    bool exists = false;
    bool isLink = false;
    bool isDir = false;
    uid_t owner = 0;
    mode_t mode = 0;
};

FolderState Inspect(const QString &path)
{
    QString p = path;
    // With a slash at the end lstat would follow a link and describe its target, so "/tmp/x//" is
    // examined as "/tmp/x". The length check keeps "/" itself.
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    struct stat st {};
    FolderState s;
    if (::lstat(QFile::encodeName(p).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.isLink = S_ISLNK(st.st_mode);
    s.isDir = S_ISDIR(st.st_mode);
    s.owner = st.st_uid;
    // Drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with 0700
    // also fails if one of those is set.
    s.mode = st.st_mode & 07777;
    return s;
}

void ExpectPrivateFolder(const QString &path)
{
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.endsWith(u'/')) << path.toStdString();
    const FolderState s = Inspect(path);
    EXPECT_TRUE(s.isDir && !s.isLink) << path.toStdString();
    EXPECT_EQ(s.owner, ::geteuid());
    EXPECT_EQ(s.mode, 0700u);
}

QString FixedName(const QString &root)
{
    // For user id 1000 and root "/t/tmproot1" this is "/t/tmproot1/pelagor-1000", without a slash
    // at the end.
    return root + QStringLiteral("/pelagor-") + QString::number(::geteuid());
}

class WorkFoldersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetFolderCache();
        ResetSettingsToDefaults();
    }
    void TearDown() override { ResetFolderCache(); }
};

} // namespace

TEST_F(WorkFoldersTest, ProgramFolderFollowsPelagorHome)
{
    // cleanPath removes a slash at the end, so the paths expected below have exactly one between
    // home and the rest.
    const QString home = QDir::cleanPath(qEnvironmentVariable("PELAGOR_HOME"));
    EXPECT_EQ(ProgramFolder(), home + u'/');
    EXPECT_EQ(DownloadsFolder(), home + QStringLiteral("/downloads/"));
    EXPECT_EQ(RequestsListFile(), home + QStringLiteral("/Requests.lst"));
    // These three folders must exist by the time their path is returned, while DownloadsFolder
    // only names its path.
    EXPECT_TRUE(QFileInfo(CacheFolder()).isDir());
    EXPECT_TRUE(QFileInfo(DatFolder()).isDir());
    EXPECT_TRUE(QFileInfo(HeadersFolder()).isDir());
    EXPECT_FALSE(QFileInfo::exists(DownloadsFolder())) << "not created on request";
}

TEST_F(WorkFoldersTest, HeadersFolderThatCannotBeCreatedThrows)
{
    // A file where the folder should be: even root cannot create the folder.
    QDir(ProgramFolder() + QStringLiteral("headers")).removeRecursively();
    WriteFile(ProgramFolder() + QStringLiteral("headers"), "x");
    EXPECT_THROW(HeadersFolder(), FileError);
    // With the file gone, later tests in this process can have the folder again.
    QFile::remove(ProgramFolder() + QStringLiteral("headers"));
}

TEST_F(WorkFoldersTest, PrivateFolderIsCreatedBelowTheTempRoot)
{
    const QString root = NewTempDir(QStringLiteral("tmproot"));
    const QString folder = ResolvePrivateWorkFolder(root);
    EXPECT_EQ(folder, FixedName(root) + u'/');
    ExpectPrivateFolder(folder);
    // Asked again, the same folder is used.
    EXPECT_EQ(ResolvePrivateWorkFolder(root + u'/'), folder);
}

TEST_F(WorkFoldersTest, OwnFolderWithWideModeIsNarrowed)
{
    const QString root = NewTempDir(QStringLiteral("tmproot"));
    QDir().mkpath(FixedName(root));
    // The mode given by mkpath depends on the umask; chmod sets exactly 0777.
    ASSERT_EQ(::chmod(QFile::encodeName(FixedName(root)).constData(), 0777), 0);
    EXPECT_EQ(ResolvePrivateWorkFolder(root), FixedName(root) + u'/');
    ExpectPrivateFolder(FixedName(root) + u'/');
}

// The fixed name is taken by something that is not a private folder of ours: a fresh folder is
// used and the one found is left exactly as it was.
TEST_F(WorkFoldersTest, TakenNameIsNeverUsed)
{
    enum class Taken { LinkToOurFolder, DanglingLink, RegularFile, ForeignFolder };
    for (Taken kind : {Taken::LinkToOurFolder, Taken::DanglingLink, Taken::RegularFile,
                       Taken::ForeignFolder}) {
        // The trace shows the kind as a number: 0 for the link to our folder up to 3 for the
        // foreign folder.
        SCOPED_TRACE(static_cast<int>(kind));
        const QString root = NewTempDir(QStringLiteral("tmproot"));
        const QString name = FixedName(root);
        const QString elsewhere = NewTempDir(QStringLiteral("target"));
        switch (kind) {
        case Taken::LinkToOurFolder:
            // The link leads to a folder that is private and ours, so a check that followed links
            // would accept it.
            ASSERT_TRUE(QFile::link(elsewhere, name));
            break;
        case Taken::DanglingLink:
            // Creating a folder or file through this link would make "missing" appear in
            // elsewhere, which the last check of the loop looks for.
            ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("/missing"), name));
            break;
        case Taken::RegularFile:
            WriteFile(name, "not a folder");
            break;
        case Taken::ForeignFolder:
            QDir().mkpath(name);
            ::chmod(QFile::encodeName(name).constData(), 0777);
            // Giving a folder away needs privileges. The skip leaves the whole test, but this kind
            // comes last, so the other three have been checked by then.
            if (::chown(QFile::encodeName(name).constData(), 54321, 54321) != 0)
                GTEST_SKIP() << "cannot make a folder of another user here";
            break;
        }
        // Taken before the call under test, to show afterwards that the entry found was neither
        // replaced nor given another mode or owner.
        const FolderState before = Inspect(name);

        const QString folder = ResolvePrivateWorkFolder(root);
        ExpectPrivateFolder(folder);
        // The fresh folder extends the fixed name, as in "pelagor-1000-" and something more.
        EXPECT_TRUE(folder.startsWith(name + u'-')) << folder.toStdString();

        const FolderState after = Inspect(name);
        EXPECT_EQ(after.isLink, before.isLink);
        EXPECT_EQ(after.owner, before.owner);
        EXPECT_EQ(after.mode, before.mode);
        EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "nothing written through the link";
        EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/missing")));
    }
}

TEST_F(WorkFoldersTest, WorkFolderIsPrivateAndComesBackAfterRemoval)
{
    const QString folder = WorkFolder();
    EXPECT_TRUE(folder.startsWith(TempFolder())) << folder.toStdString();
    ExpectPrivateFolder(folder);
    // The folder is removed behind the program's back: the next call must create it again at the
    // same path, not just repeat a remembered name.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_EQ(WorkFolder(), folder);
    ExpectPrivateFolder(folder);
}

TEST_F(WorkFoldersTest, WorkFilesLiveDirectlyInTheWorkFolder)
{
    // One result serves for all comparisons, so they also show that the folder stays the same from
    // call to call.
    const QString work = WorkFolder();
    EXPECT_EQ(WorkDbFile(QStringLiteral("0042")), work + QStringLiteral("0042.pgt"));
    EXPECT_EQ(ProfilesViewDbFile(), work + QStringLiteral("profiles.pgt"));
    EXPECT_EQ(UpdaterDbFile(), work + QStringLiteral("updater.pgt"));
    EXPECT_EQ(UpdatesDbFile(), work + QStringLiteral("updates.pgt"));
    EXPECT_EQ(ConstructorDbFile(), work + QStringLiteral("constructor.pgt"));
    EXPECT_EQ(PeersDbFile(), work + QStringLiteral("peers.pgt"));
    EXPECT_EQ(HeadersDbFile(), work + QStringLiteral("headers.pgt"));
    EXPECT_EQ(WorkFile(QStringLiteral("files.pgt")), work + QStringLiteral("files.pgt"));
    EXPECT_EQ(TmpRootFolder(), work + QStringLiteral("TMP/"));
}

TEST_F(WorkFoldersTest, ExtractFolderUsesDeftempdir)
{
    // "/new" does not exist yet, so ExtractFolder has to create it as well as EXT inside it.
    const QString temp = NewTempDir(QStringLiteral("deftemp")) + QStringLiteral("/new");
    Deftempdir = temp;
    EXPECT_EQ(ExtractFolder(), temp + QStringLiteral("/EXT/"));
    // The call writes the setting back with a slash at the end.
    EXPECT_EQ(Deftempdir, temp + u'/');
    EXPECT_TRUE(QFileInfo(temp + QStringLiteral("/EXT")).isDir());
}

TEST_F(WorkFoldersTest, UnusableDeftempdirFallsBackToTheWorkFolder)
{
    // A regular file in the place of a parent folder makes creation fail for root too, where mode
    // bits would not.
    const QString blocker = WriteFile(NewTempDir(QStringLiteral("blk")) + QStringLiteral("/file"), "x");
    // Three unusable values: empty, impossible to create, and relative to the current folder.
    for (const QString &bad : {QString(), blocker + QStringLiteral("/sub"), QStringLiteral("relative/dir")}) {
        SCOPED_TRACE(bad.toStdString());
        Deftempdir = bad;
        EXPECT_EQ(ExtractFolder(), WorkFolder() + QStringLiteral("TMP/EXT/"));
        // The fallback replaces the setting too, so each round has to set its bad value anew.
        EXPECT_EQ(Deftempdir, WorkFolder() + QStringLiteral("TMP/"));
    }
    // The relative path must not have been created in the current folder on the way to the
    // fallback.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("relative")));
}

TEST_F(WorkFoldersTest, UiFontIsAvailable)
{
    InstallUiFonts();
    EXPECT_FALSE(UiFontName().isEmpty());
}

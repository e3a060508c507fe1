// Scans that meet what the user cannot read or change: a folder or file of a root that cannot be
// read gets an error line with its cause and the run says that its result is incomplete; a fix
// that cannot rename, move or remove a file names the cause. Permission bits do not stop root,
// so as root the scan runs in a child process that has become an ordinary user: this test program
// again, started for the one case, over the collection and database the parent made.
#include "tests/scanner/ScanRunTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ftw.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

uid_t g_uid = 0;
gid_t g_gid = 0;
// Set in the child: "<test folder>|<profile>|<case>".
constexpr const char *kChildVariable = "PELAGOR_TEST_SCAN_AS_USER";

// A zip written by Python's zipfile, or a 7z by 7zz, holding the entries in the order given.
bool MakeArchive(const QString &archive, const QList<QPair<QByteArray, QByteArray>> &entries)
{
    const QString work = QFileInfo(archive).absolutePath() + QStringLiteral("/.made");
    QDir().mkpath(work);
    QStringList names;
    for (const auto &[name, bytes] : entries) {
        WriteFile(work + QLatin1Char('/') + QString::fromUtf8(name), bytes);
        names << QString::fromUtf8(name);
    }
    QProcess tool;
    tool.setWorkingDirectory(work);
    tool.setStandardInputFile(QProcess::nullDevice());
    if (archive.endsWith(QLatin1String(".7z")))
        tool.start(SevenZipTool(), QStringList{QStringLiteral("a"), QStringLiteral("-bd"), archive} + names);
    else
        tool.start(QStringLiteral("python3"),
                   QStringList{QStringLiteral("-c"),
                               QStringLiteral("import sys, zipfile\n"
                                              "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                              "for name in sys.argv[2:]:\n"
                                              "    z.write(name)\n"
                                              "z.close()\n"),
                               archive}
                       + names);
    const bool made = tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    QDir(work).removeRecursively();
    return made;
}

int HandOver(const char *path, const struct stat *, int, struct FTW *)
{
    return ::lchown(path, g_uid, g_gid) == 0 ? 0 : -1;
}

class UnreadableFilesTest : public ScanRunFixture
{
protected:
    void SetUp() override
    {
        ScanRunFixture::SetUp();
        const QStringList child = qEnvironmentVariable(kChildVariable).split(QLatin1Char('|'));
        if (child.size() == 3) {
            // The child scans what the parent made.
            childCase = child[2].toInt();
            db.close();
            dir = child[0];
            db.setDatabaseFileName(dir + QStringLiteral("/main.pgx"));
            db.open();
            roms = dir + QStringLiteral("/roms/");
            backup = dir + QStringLiteral("/backup/");
            cache = dir + QStringLiteral("/cache/");
            profile = child[1].toLongLong();
            Z = ProfileTableName(QLatin1Char('Z'), profile);
            return;
        }
        asRoot = ::geteuid() == 0;
        if (asRoot) {
            const passwd *user = ::getpwnam("nobody");
            if (!user)
                GTEST_SKIP() << "running as root and no ordinary user (nobody) to run the scan as";
            g_uid = user->pw_uid;
            g_gid = user->pw_gid;
            // The test folders lie in the test run's private folder: the user must reach them.
            ::stat(QFile::encodeName(TestRoot()).constData(), &rootModeBefore);
            ::chmod(QFile::encodeName(TestRoot()).constData(), 0711);
        }
    }
    void TearDown() override
    {
        Unlock();
        if (asRoot)
            ::chmod(QFile::encodeName(TestRoot()).constData(), rootModeBefore.st_mode & 07777);
        ScanRunFixture::TearDown();
    }

    void Unlock()
    {
        for (const QString &path : std::as_const(locked))
            ::chmod(QFile::encodeName(path).constData(), 0755);
        locked.clear();
    }
    // Makes the path unreadable to the scan: owned by root with the mode given (as root, the scan
    // runs as another user), or with no permission at all for its own owner.
    void Lock(const QString &path, mode_t rootMode)
    {
        locked.append(path);
        const QByteArray native = QFile::encodeName(path);
        if (asRoot)
            ASSERT_EQ(::lchown(native.constData(), 0, 0), 0);
        ASSERT_EQ(::chmod(native.constData(), asRoot ? rootMode : (rootMode & 0555) & ~0444), 0);
    }
    // A folder the scan can read but not change.
    void ReadOnly(const QString &path)
    {
        locked.append(path);
        const QByteArray native = QFile::encodeName(path);
        if (asRoot)
            ASSERT_EQ(::lchown(native.constData(), 0, 0), 0);
        ASSERT_EQ(::chmod(native.constData(), 0555), 0);
    }

    bool IsChild() const { return childCase >= 0; }
    // In the child, only its own case runs, and nothing is made or checked on disk.
    bool Skipped(int at) const { return IsChild() && at != childCase; }

    // Runs the scan of case at where permission bits count. As root: the test folder is handed to
    // the ordinary user, the paths are locked, and this program runs the case again as that user
    // (body's checks fail the child, and the child's exit fails this test). Otherwise: here.
    void ScanAsUser(int at, const std::function<void()> &lockPaths, const std::function<void(ScriptedHost &)> &body,
                    int rootKind)
    {
        if (IsChild() || !asRoot) {
            if (!IsChild())
                lockPaths();
            ScriptedHost host;
            Scan(Params(rootKind), host);
            body(host);
            return;
        }
        // The child's own test folders and work folder: places the user can make.
        const QString childTemp = dir + QStringLiteral("/tmp");
        QDir().mkpath(childTemp);
        ASSERT_EQ(::nftw(QFile::encodeName(dir).constData(), HandOver, 16, FTW_PHYS), 0);
        lockPaths();
        const QByteArray filter = QByteArray("--gtest_filter=")
                                  + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "."
                                  + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const QByteArray program = QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
        const QByteArray childValue = QStringLiteral("%1=%2|%3|%4")
                                          .arg(QLatin1String(kChildVariable), dir)
                                          .arg(profile)
                                          .arg(at)
                                          .toUtf8();
        const QByteArray tempValue = "TMPDIR=" + QFile::encodeName(childTemp);
        std::vector<QByteArray> environment{childValue, tempValue};
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, kChildVariable, std::strlen(kChildVariable)) != 0)
                environment.emplace_back(*e);
        std::vector<char *> envp;
        for (QByteArray &entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        QByteArray programCopy = program, filterCopy = filter;
        char *argv[] = {programCopy.data(), filterCopy.data(), nullptr};
        fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgroups(0, nullptr) == 0 && ::setgid(g_gid) == 0 && ::setuid(g_uid) == 0)
                ::execve(argv[0], argv, envp.data());
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the scan as an ordinary user did not end";
        ASSERT_NE(WEXITSTATUS(status), 3) << "could not run the scan as an ordinary user";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the scan as an ordinary user failed the checks above";
    }

    static bool LoggedWithCause(const ScriptedHost &host, int textId, const QString &path, const QString &cause)
    {
        for (const TLogged &e : host.log)
            if (e.message.startsWith(GetLangText(textId)) && e.kind == lekError && e.detail.contains(path)
                && e.detail.contains(cause))
                return true;
        return false;
    }
    static bool SaysIncomplete(const ScriptedHost &host)
    {
        for (const TLogged &e : host.log)
            if (e.kind == lekError && e.message.contains(QStringLiteral("incomplete")))
                return true;
        return false;
    }

    bool asRoot = false;
    int childCase = -1;
    struct stat rootModeBefore {};
    QStringList locked;
};

// A folder and a file of a root, or the root itself, that the user cannot read: each gets an error
// line with the cause, the end of the run says that the result is incomplete, and nothing that
// could not be read is moved or counted.
TEST_F(UnreadableFilesTest, UnreadableFoldersAndFilesAreNamedAndTheResultIsIncomplete)
{
    if (!IsChild())
        Import({{"good", "g.bin", "good data"}, {"hidden", "h.bin", "hidden data"}, {"inner", "i.bin", "inner data"}});
    const struct
    {
        const char *what;
        QStringList unreadable; // relative to the root; "" is the root itself
        const char *counts;
    } cases[] = {
        {"a folder and a file", {QStringLiteral("locked"), QStringLiteral("hidden.zip")}, "1/1/3/3"},
        {"the root itself", {QString()}, "0/0/3/3"},
    };
    for (int at = 0; at < int(std::size(cases)); ++at) {
        const auto &c = cases[at];
        if (Skipped(at))
            continue;
        SCOPED_TRACE(c.what);
        if (!IsChild()) {
            Unlock();
            QDir(roms).removeRecursively();
            QDir(cache).removeRecursively();
            QDir().mkpath(roms);
            Zip(roms + "good.zip", {{"g.bin", "good data"}});
            Zip(roms + "hidden.zip", {{"h.bin", "hidden data"}});
            Zip(roms + "locked/inner.zip", {{"i.bin", "inner data"}});
        }
        ScanAsUser(
            at,
            [&] {
                for (const QString &relative : c.unreadable)
                    Lock(roms + relative, 0700);
            },
            [&](ScriptedHost &host) {
                for (const QString &relative : c.unreadable)
                    EXPECT_TRUE(LoggedWithCause(host, 181, roms + relative, QStringLiteral("permission denied")))
                        << relative.toStdString();
                EXPECT_TRUE(SaysIncomplete(host));
                EXPECT_EQ(host.Count(172), 0) << "nothing unreadable is moved";
            },
            1);
        if (IsChild())
            continue;
        EXPECT_EQ(Counts(), QString::fromLatin1(c.counts));
        Unlock();
        EXPECT_TRUE(QFileInfo::exists(roms + "hidden.zip"));
        EXPECT_TRUE(QFileInfo::exists(roms + "locked/inner.zip"));
        EXPECT_TRUE(FileNames(backup).isEmpty());
    }
}

// A fix in a folder the user cannot change: the rename, move or removal fails, and its error line
// names the cause.
TEST_F(UnreadableFilesTest, FailedFixesInAReadOnlyFolderNameTheCause)
{
    if (!IsChild())
        Import({{"gamma", "g1.bin", "gamma data"}, {"set", "a.bin", "a data"}});
    const struct
    {
        const char *what;
        int rootKind;
        const char *file;     // made in the root
        int textId;           // the fix's log line
        const char *detail;   // part of its detail
    } cases[] = {
        {"unneeded file to the backup folder", 1, "stray.bin", 172, "stray.bin"},
        {"wrong extension", 1, "gamma.ZIP", 169, "gamma.ZIP"},
        {"name in another case", 0, "set/A.BIN", 173, "A.BIN"},
        {"empty folder", 0, "empty/", 365, "empty"},
    };
    for (int at = 0; at < int(std::size(cases)); ++at) {
        const auto &c = cases[at];
        if (Skipped(at))
            continue;
        SCOPED_TRACE(c.what);
        const QString file = roms + QString::fromLatin1(c.file);
        const QString folder = QFileInfo(file.endsWith(QLatin1Char('/')) ? file.chopped(1) : file).absolutePath();
        if (!IsChild()) {
            Unlock();
            QDir(roms).removeRecursively();
            QDir(cache).removeRecursively();
            QDir(backup).removeRecursively();
            QDir().mkpath(roms);
            if (file.endsWith(QLatin1Char('/')))
                QDir().mkpath(file);
            else if (file.endsWith(QLatin1String(".ZIP")))
                Zip(file, {{"g1.bin", "gamma data"}});
            else
                WriteFile(file, "a data");
        }
        ScanAsUser(
            at, [&] { ReadOnly(folder); },
            [&](ScriptedHost &host) {
                EXPECT_TRUE(LoggedWithCause(host, c.textId, QString::fromLatin1(c.detail), QStringLiteral("permission denied")));
            },
            c.rootKind);
        if (!IsChild())
            EXPECT_TRUE(QFileInfo::exists(file));
    }
}

// A complete set's archive needs a fix (it holds a file of nobody's, listed before its ROMs) but
// lies in a shared folder with the sticky bit, owned by another user: the file system will not
// let it go ("Operation not permitted"). The refusal is logged, the archive stays as it was, and
// its ROMs are checked where they are: the set stays complete.
TEST_F(UnreadableFilesTest, ASetArchiveAStickyFolderWillNotLetGoStaysCounted)
{
    if (!IsChild() && !asRoot)
        GTEST_SKIP() << "a shared folder of another user needs root to be made: run as root";
    const QByteArray a = "rom a, the first of set s", b = "rom b, the second of set s", c = "rom c of set t";
    if (!IsChild())
        Import({{"s", "a.bin", a}, {"s", "b.bin", b}, {"t", "c.bin", c}});
    const struct
    {
        const char *what;
        int rootKind;
        const char *archive;
    } cases[] = {
        {"zip", 1, "s.zip"},
        {"7z", 3, "s.7z"},
    };
    for (int at = 0; at < int(std::size(cases)); ++at) {
        const auto &k = cases[at];
        if (Skipped(at))
            continue;
        SCOPED_TRACE(k.what);
        const QString archive = roms + QString::fromLatin1(k.archive);
        QByteArray before;
        if (!IsChild()) {
            Unlock();
            QDir(roms).removeRecursively();
            QDir(cache).removeRecursively();
            QDir(backup).removeRecursively();
            QDir().mkpath(roms);
            if (k.rootKind == 3 && SevenZipTool().isEmpty()) {
                std::cout << "7zz is not installed: the 7z case is not run\n";
                continue;
            }
            if (k.rootKind == 1 && QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) {
                std::cout << "python3 is not installed: the zip case is not run\n";
                continue;
            }
            ASSERT_TRUE(MakeArchive(archive, {{"0junk.bin", "a file of nobody's"}, {"a.bin", a}, {"b.bin", b}}));
            before = ReadFile(archive);
        }
        ScanAsUser(
            at,
            [&] {
                // As /tmp is: anyone may add files, only their owners may take them away.
                locked << roms << archive;
                ASSERT_EQ(::lchown(QFile::encodeName(archive).constData(), 0, 0), 0);
                ASSERT_EQ(::chmod(QFile::encodeName(archive).constData(), 0644), 0);
                ASSERT_EQ(::lchown(QFile::encodeName(roms).constData(), 0, 0), 0);
                ASSERT_EQ(::chmod(QFile::encodeName(roms).constData(), 01777), 0);
            },
            [&](ScriptedHost &host) {
                EXPECT_TRUE(LoggedWithCause(host, 172, archive, QStringLiteral("permission denied")))
                    << "the refused move is logged with its cause";
                EXPECT_EQ(host.Count(172, lekDone), 0);
            },
            k.rootKind);
        if (IsChild())
            continue;
        EXPECT_TRUE(Have("s", "a.bin"));
        EXPECT_TRUE(Have("s", "b.bin"));
        EXPECT_EQ(Counts(), QStringLiteral("1/2/2/3")) << "the complete set is still counted";
        EXPECT_EQ(ReadFile(archive), before);
        EXPECT_TRUE(FileNames(backup).isEmpty()) << FileNames(backup).join(u',').toStdString();
    }
}

} // namespace

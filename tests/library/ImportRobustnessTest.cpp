// DATs that a collector gets from elsewhere: on read-only media, or generated to be as hard on the
// import as possible. Each must import (or be refused) at once and leave the work folder as it
// found it.
#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/WorkFolders.h"
#include "library/DatImport.h"
#include "library/DatImportFrontEnd.h"
#include "tests/library/ImportTestSupport.h"
#include "tests/library/MainWindowFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelagor::test;

namespace {

// Only a hang guard: a quadratic import of these files takes minutes, a sound one milliseconds,
// and a machine loaded by other work must not reach it.
constexpr qint64 HangGuardMs = 60000;

QStringList WorkFolderEntries()
{
    return QDir(WorkFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                        QDir::Name);
}

QByteArray DatWithBody(const QByteArray &body)
{
    return "<?xml version=\"1.0\"?>\n<datafile>\n<header>\n<name>Hostile</name>\n</header>\n" + body
        + "</datafile>\n";
}

class HostileDatTest : public ImportDatabaseTest
{
protected:
    // Imports the DAT and checks the guard and the work folder; returns the result.
    int Import(const QByteArray &text)
    {
        const QStringList before = WorkFolderEntries();
        const QString path = Dat(QStringLiteral("hostile.xml"), text);
        QElapsedTimer timer;
        timer.start();
        const int result = ImportDatFile(db, path, 0);
        EXPECT_LT(timer.elapsed(), HangGuardMs);
        EXPECT_EQ(WorkFolderEntries(), before);
        return result;
    }
    // The column's value in the row with that ID.
    QString At(const char *table, const char *column, qint64 id)
    {
        return Text(QStringLiteral("SELECT %1 FROM %2 WHERE ID = %3").arg(QLatin1String(column), QLatin1String(table)).arg(id));
    }
};

} // namespace

TEST_F(HostileDatTest, DeepNestingImportsWithoutFillingTheWorkFolder)
{
    constexpr int depth = 40000;
    const QByteArray game = "<game name=\"g\">\n<rom name=\"r.bin\" size=\"1\" crc=\"00000001\"/>\n</game>\n";
    QByteArray open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<x>";
        close += "</x>";
    }
    struct Case
    {
        const char *what;
        QByteArray text;
    };
    const Case cases[] = {
        // Well-formed: re-indented into the work folder first.
        {"nested after the sets", DatWithBody(game + open + close)},
        {"sets inside the nesting", DatWithBody(open + "\n" + game + close)},
        // Not well-formed: read as written.
        {"nesting never closed", DatWithBody(game + open)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        db.execSql(QStringLiteral("DELETE FROM Profiles"));
        EXPECT_EQ(Import(c.text), diImported);
        const QString z = QStringLiteral("Z%1").arg(Int("SELECT MAX(ID) FROM Profiles"), 4, 10, QLatin1Char('0'));
        EXPECT_EQ(Int(QStringLiteral("SELECT COUNT(*) FROM ") + z), 1);
    }
}

TEST_F(HostileDatTest, ThousandsOfSetsSharingOneNameAreNumberedInOrder)
{
    constexpr int sets = 20000;
    QByteArray body;
    for (int i = 0; i < sets; ++i)
        body += "<game name=\"dup\"><rom name=\"r.bin\" size=\"1\" crc=\"" + QByteArray::number(i + 1, 16).rightJustified(8, '0')
            + "\"/></game>\n";
    ASSERT_EQ(Import(DatWithBody(body)), diImported);
    ASSERT_EQ(Int("SELECT COUNT(*) FROM Y0001"), sets);
    EXPECT_EQ(At("Y0001", "Gamename", 1), "dup");
    EXPECT_EQ(At("Y0001", "Gamename", 2), "dup_0");
    EXPECT_EQ(At("Y0001", "Gamename", sets), QStringLiteral("dup_%1").arg(sets - 2));
}

TEST_F(HostileDatTest, ThousandsOfRomsSharingOneNameAreNumberedInOrder)
{
    constexpr int roms = 20000;
    QByteArray body = "<game name=\"g\">\n";
    for (int i = 0; i < roms; ++i) {
        const QByteArray crc = QByteArray::number(i + 1, 16).rightJustified(8, '0');
        body += "<rom name=\"r.bin\" size=\"1\" crc=\"" + crc + "\"/>\n";
        if (i % 100 == 99) // the same ROM again, under a name taken long ago: dropped
            body += "<rom name=\"r.bin\" size=\"1\" crc=\"00000002\"/>\n";
    }
    body += "</game>\n";
    ASSERT_EQ(Import(DatWithBody(body)), diImported);
    ASSERT_EQ(Int("SELECT COUNT(*) FROM Z0001"), roms);
    EXPECT_EQ(At("Z0001", "Romname", 1), "r.bin");
    EXPECT_EQ(At("Z0001", "Romname", 2), "r_0.bin");
    EXPECT_EQ(At("Z0001", "Romname", roms), QStringLiteral("r_%1.bin").arg(roms - 2));
}

// Lines the reader reads as written (the file is not well-formed, so it is not re-indented): a
// line of many thousands of comments, and an element text running on over many thousands of
// lines.
TEST_F(HostileDatTest, LongCommentLinesAndRunOnTextAreReadInOnePass)
{
    const QByteArray game = "<game name=\"g\">\n";
    const QByteArray rom = "<rom name=\"r.bin\" size=\"1\" crc=\"00000001\"/>\n";
    QByteArray comments = "<description>";
    for (int i = 0; i < 300000; ++i)
        comments += "<!--c-->";
    comments += "Described</description>\n";
    QByteArray runOn = "<description>Run";
    for (int i = 0; i < 200000; ++i)
        runOn += "\non";
    runOn += "</description>\n";
    struct Case
    {
        const char *what;
        QByteArray body;
        QString description;
    };
    const Case cases[] = {
        {"comments", game + comments + rom, QStringLiteral("Described")},
        {"run-on text", game + runOn + rom, QStringLiteral("Run") + QStringLiteral("on").repeated(200000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        db.execSql(QStringLiteral("DELETE FROM Profiles"));
        // No closing tags for the game and the root: not well-formed.
        EXPECT_EQ(Import("<?xml version=\"1.0\"?>\n<datafile>\n<header>\n<name>Hostile</name>\n</header>\n" + c.body),
                  diImported);
        const QString y = QStringLiteral("Y%1").arg(Int("SELECT MAX(ID) FROM Profiles"), 4, 10, QLatin1Char('0'));
        EXPECT_EQ(Text(QStringLiteral("SELECT Description FROM ") + y), c.description);
    }
}

// An element or a text longer than the import's line limit refuses the DAT with the line where it
// starts, instead of losing the set in silence or joining the text whole in memory.
TEST_F(HostileDatTest, ElementsLongerThanTheLimitRefuseTheDat)
{
    const QByteArray head = "<?xml version=\"1.0\"?>\n<datafile>\n<header>\n<name>Hostile</name>\n</header>\n"
                            "<game name=\"a\">\n<rom name=\"a.bin\" size=\"1\" crc=\"00000001\"/>\n</game>\n";
    const QByteArray huge(LongestDatLine + 4 * 1024 * 1024, 'x');
    QByteArray runOn;
    for (qsizetype i = 0; i < huge.size() / 64; ++i)
        runOn += huge.left(63) + '\n';
    const struct
    {
        const char *what;
        QByteArray text;
        qint64 line;
    } cases[] = {
        {"one ROM line with a 20 MB attribute",
         head + "<game name=\"b\">\n<rom name=\"b.bin\" size=\"1\" crc=\"00000002\" status=\"" + huge + "\"/>\n</game>\n</datafile>\n",
         10},
        {"text running on without a <", head + "<game name=\"c\">\n<description>" + runOn + "</description>\n</game>\n</datafile>\n", 10},
        {"a tag never closed", head + "<game name=\"d\" " + huge, 9},
    };
    const QString why = GetLangText(txLineTooLong).arg(LongestDatLine / (1024 * 1024));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QString reason;
        EXPECT_EQ(ImportDatFile(db, Dat(QStringLiteral("long.xml"), c.text), 0, &reason), diFailed);
        EXPECT_EQ(reason, AtLine(c.line, why));
        EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 0);
    }
}

// ---- A DAT on read-only media ----

namespace {

class ReadOnlyDatTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        StartMainWindow(QStringLiteral("readonly"));
        if (HasFatalFailure())
            return;
        ResetImportChoices();
        ImportErrorLines().clear();
        ImportedDatCount = 0;
    }
};

struct FileState
{
    mode_t mode = 0;
    timespec changed{};
    bool operator==(const FileState &o) const
    {
        return mode == o.mode && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileState StateOf(const QString &path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return {st.st_mode, st.st_ctim};
}

} // namespace

TEST_F(ReadOnlyDatTest, DatOnReadOnlyMediaImportsAndIsLeftUntouched)
{
    const QString folder = dir + QStringLiteral("/disc");
    // Several elements on a line: the import re-indents a copy of it in the work folder.
    const QString path = WriteFile(folder + QStringLiteral("/packaged.dat"),
                                   DatWithBody("<game name=\"g\"><rom name=\"r.bin\" size=\"1\" crc=\"00000001\"/></game>\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    ReadOnlyFolder readOnly(folder);
    if (!readOnly.ready)
        GTEST_SKIP() << "cannot make a read-only folder here (" << qPrintable(readOnly.why) << ")";
    EXPECT_FALSE(QFile(folder + QStringLiteral("/probe")).open(QIODevice::WriteOnly));
    const FileState before = StateOf(path);
    const QStringList workBefore = WorkFolderEntries();

    EXPECT_FALSE(FileIsLocked(path, FileUse::Read));
    AddDatFile(path, 0);

    EXPECT_EQ(ImportErrorLines(), QStringList());
    EXPECT_EQ(ImportedDatCount, 1);
    EXPECT_EQ(DataModule1->DBDatabase.queryValue(QStringLiteral("SELECT COUNT(*) FROM Z0001")).toLongLong(), 1);
    EXPECT_TRUE(StateOf(path) == before) << "mode or change time of the DAT changed";
    EXPECT_EQ(StateOf(path).mode & 07777, 0444u);
    EXPECT_EQ(WorkFolderEntries(), workBefore);
}

namespace {
// Set in the child run as an ordinary user: the DAT it must find unreadable.
constexpr const char *kUnreadableDatVariable = "PELAGOR_TEST_UNREADABLE_DAT";

void ExpectReportedAsUnreadable(const QString &path)
{
    ImportErrorLines().clear();
    AddDatFile(path, 0);
    EXPECT_EQ(ImportErrorLines(), QStringList{GetLangText(51) + QLatin1Char(' ') + path + QStringLiteral(" (permission denied)")});
    ImportErrorLines().clear();
}
} // namespace

// A DAT the user may not read is named with that cause, not reported as a file another program
// holds. Permission bits do not stop root: as root the import runs in this program started again
// as an ordinary user.
TEST(UnreadableDat, IsReportedWithItsCauseNotAsInUse)
{
    const QString childPath = qEnvironmentVariable(kUnreadableDatVariable);
    if (!childPath.isEmpty()) {
        ExpectReportedAsUnreadable(childPath);
        return;
    }
    const QString folder = NewTempDir(QStringLiteral("unreadable"));
    const QString path = WriteFile(folder + QStringLiteral("/locked.dat"), "clrmamepro (\n\tname x\n)\n");
    const QByteArray native = QFile::encodeName(path);
    ASSERT_EQ(::chmod(native.constData(), 0000), 0);
    if (::geteuid() != 0) {
        ExpectReportedAsUnreadable(path);
        return;
    }
    const passwd *user = ::getpwnam("nobody");
    if (!user)
        GTEST_SKIP() << "running as root and no ordinary user (nobody) to import as";
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    // The user reaches the DAT through the test folders, and makes its own in a folder of its own.
    struct stat rootMode {};
    const QByteArray root = QFile::encodeName(TestRoot());
    ::stat(root.constData(), &rootMode);
    ::chmod(root.constData(), 0711);
    ::chmod(QFile::encodeName(folder).constData(), 0711);
    const QString childTemp = NewTempDir(QStringLiteral("usertmp"));
    ASSERT_EQ(::chown(QFile::encodeName(childTemp).constData(), uid, gid), 0);

    std::vector<QByteArray> environment{QByteArray(kUnreadableDatVariable) + '=' + native,
                                        "TMPDIR=" + QFile::encodeName(childTemp)};
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, "PELAGOR_HOME=", 13) != 0)
            environment.emplace_back(*e);
    std::vector<char *> envp;
    for (QByteArray &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    QByteArray program = QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    QByteArray filter = "--gtest_filter=UnreadableDat.IsReportedWithItsCauseNotAsInUse";
    char *argv[] = {program.data(), filter.data(), nullptr};
    fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0)
            ::execve(argv[0], argv, envp.data());
        ::_exit(3);
    }
    int status = 0;
    const pid_t waited = ::waitpid(child, &status, 0);
    ::chmod(root.constData(), rootMode.st_mode & 07777);
    ASSERT_EQ(waited, child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "could not run the import as an ordinary user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the import as an ordinary user failed the check above";
}

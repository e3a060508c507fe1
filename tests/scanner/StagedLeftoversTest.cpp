// What a killed run leaves beside its targets (a staged archive, the temporary file its writer
// derives from it, a copy on its way) is in the program's record of what it staged: the next run
// removes it. A name of the same look on a file the record does not name as it was made is the
// user's, and stays.
#include "platform/archive/StagedArchive.h"
#include "platform/FileMoves.h"
#include "platform/FileNames.h"
#include "platform/archive/StagingRecord.h"
#include "scanner/Rebuild.h"
#include "tests/platform/ArchiveTestSupport.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QDir>
#include <csignal>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

// Writes a file by the bytes of its name (a name need not be UTF-8).
void WriteByName(const QString &path, const QByteArray &bytes)
{
    const int fd = ::open(FileNameBytes(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, bytes.constData(), size_t(bytes.size()));
        ::close(fd);
    }
}

TEST(StagedLeftoverNameTest, OnlyTheProgramsOwnTemporaryNamesAreRecognised)
{
    const struct
    {
        const char *name;
        bool leftover;
    } cases[] = {
        {"set0140.zip.pgstage-AZFawO", true},
        {"set0140.zip.pgstage-AZFawO.x1Yz9Q", true}, // libzip's temporary file of the staged zip
        {"set0140.7z.pgstage-AZFawO.7z", true},
        {"set0140.7z.pgstage-AZFawO.7z.tmp", true}, // 7-Zip's
        {".pelagor-move-Ab12Cd", true},
        {".pelagor-copy-Ab12Cd", true},
        {".pelagor-gone-Ab12Cd", true},
        {"set0140.zip", false},
        {"set0140.zip.AZFawO", false},
        {"set0140.zip.pgstage-AZFaw", false},
        {"pgstage-AZFawO", false},
        {"notes.pgstage-AZFawO.txt backup", false},
        {".pelagor-move-Ab12Cd.zip.old", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsStagedLeftoverName(QString::fromUtf8(c.name)), c.leftover) << c.name;

    // The names the writers really use.
    const QString folder = TestRoot() + QStringLiteral("/staged-names/");
    QDir().mkpath(folder);
    for (const QString &suffix : {QString(), QStringLiteral(".7z")}) {
        StagedArchive staged(folder + QStringLiteral("game.zip"), suffix);
        ASSERT_TRUE(staged.Prepare(StagedArchive::Start::EmptyFile));
        const QString name = QFileInfo(staged.StagedPath()).fileName();
        EXPECT_TRUE(IsStagedLeftoverName(name)) << qPrintable(name);
        EXPECT_TRUE(IsStagedLeftoverName(name + QStringLiteral(".Q9w8E7"))) << qPrintable(name);
    }
}

// Renames a file over another, as a tool finishing its output does.
void RenameOver(const QString &from, const QString &to)
{
    ASSERT_EQ(::rename(FileNameBytes(from).constData(), FileNameBytes(to).constData()), 0);
}

class StagedLeftoversTest : public RebuildInstalledFixture
{
protected:
    // A run that is killed: a child process does the work and dies by SIGKILL. The paths the work
    // names (one a line, as their bytes) come back, in order.
    // unreaped given: the killed child is left unreaped (a zombie, as when its parent is slow to
    // collect it); it receives the process id for the caller to reap.
    QStringList KilledAfter(const std::function<QByteArray()> &work, pid_t *unreaped = nullptr)
    {
        ProgramFolder(); // the record's place is known before the child starts
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            const QByteArray names = work();
            [[maybe_unused]] const ssize_t n = ::write(fds[1], names.constData(), size_t(names.size()));
            ::raise(SIGKILL);
        }
        ::close(fds[1]);
        QByteArray names;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            names.append(buffer, n);
        ::close(fds[0]);
        int status = 0;
        if (unreaped) {
            *unreaped = child;
            siginfo_t info{};
            EXPECT_EQ(::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
            EXPECT_EQ(info.si_code, CLD_KILLED) << "the child ended on its own";
        } else {
            ::waitpid(child, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
        }
        QStringList out;
        for (const QByteArray &name : names.split('\n'))
            if (!name.isEmpty())
                out << FileNameFromBytes(name);
        return out;
    }

    // A run that stages files and is killed: each staged archive is prepared (and, for a tool's,
    // the file the tool derives from it). Returns the staged paths, in the order asked.
    QStringList StageAndDie(const QList<QPair<QString, StagedArchive::Start>> &stagings, bool toolFile,
                            pid_t *unreaped = nullptr)
    {
        const QStringList out = KilledAfter(
            [&] {
                QByteArray names;
                for (const auto &[target, start] : stagings) {
                    auto *staged = new StagedArchive(target); // never destroyed: the kill comes first
                    if (!staged->Prepare(start))
                        ::_exit(3);
                    if (start == StagedArchive::Start::EmptyFile)
                        WriteByName(staged->StagedPath(), "half-written by a killed run");
                    if (toolFile)
                        WriteByName(staged->StagedPath() + QStringLiteral(".tmp"), "a tool's half-written file");
                    names += FileNameBytes(staged->StagedPath()) + '\n';
                }
                return names;
            },
            unreaped);
        EXPECT_EQ(out.size(), stagings.size());
        return out;
    }

    // A run killed right after its removals set these files aside. Returns the aside paths.
    QStringList SetAsideAndDie(const QStringList &paths)
    {
        const QStringList out = KilledAfter([&] {
            QByteArray names;
            for (const QString &path : paths) {
                const QByteArray name = FileNameBytes(path);
                QByteArray aside;
                if (!SetAsideRecorded(name, name.left(name.lastIndexOf('/') + 1) + ".pelagor-gone-", aside))
                    ::_exit(3);
                names += aside + '\n';
            }
            return names;
        });
        EXPECT_EQ(out.size(), paths.size());
        return out;
    }

    TScanRunParams AnswerNo(int rootKind)
    {
        TScanRunParams p = Params(rootKind);
        for (auto &answer : p.DecisionAnswers)
            answer = daNoToAll;
        return p;
    }
};

// Names that look like the program's temporary ones, on files of the user's (one of them holds
// the only copy of a ROM): a scan that is answered "no" to everything leaves every one of them as
// it is, in a zip root and in a folder root.
TEST_F(StagedLeftoversTest, AUsersFileThatLooksStagedIsNeverTouched)
{
    const QByteArray a = "rom a of set s", t = "rom t of set t, missing elsewhere";
    Import({{"s", "a.bin", a}, {"t", "t.bin", t}});
    for (const int rootKind : {1, 0}) {
        SCOPED_TRACE(rootKind == 1 ? "zip root" : "folder root");
        QDir(roms).removeRecursively();
        QDir(backup).removeRecursively();
        QDir().mkpath(roms);
        if (rootKind == 1)
            Zip(roms + "s.zip", {{"a.bin", a}});
        else
            WriteFile(roms + "s/a.bin", a);
        const QMap<QString, QByteArray> lookAlikes{
            {QStringLiteral("t.zip.pgstage-backup"), BuildRawZip({{"t.bin", t}})},
            {QStringLiteral("s.zip.pgstage-AZFawO.x1Yz9Q"), "notes"},
            {QStringLiteral("t.7z.pgstage-Qw12Er.7z.tmp"), "more notes"},
            {QStringLiteral(".pelagor-move-Ab12Cd"), "a hidden file"},
            {QStringLiteral(".pelagor-copy-Ab12Cd"), "another one"},
            {QStringLiteral("s/b.bin.pgstage-Zx98Yw"), "in a set folder"},
        };
        for (auto it = lookAlikes.cbegin(); it != lookAlikes.cend(); ++it) {
            WriteFile(roms + it.key(), it.value());
            Touch(roms + it.key(), -3600);
        }
        ScriptedHost host;
        Scan(AnswerNo(rootKind), host);
        for (auto it = lookAlikes.cbegin(); it != lookAlikes.cend(); ++it)
            EXPECT_EQ(ReadFile(roms + it.key()), it.value()) << qPrintable(it.key());
        EXPECT_TRUE(FileNames(backup).isEmpty()) << qPrintable(FileNames(backup).join(' '));
        EXPECT_EQ(host.Count(318, lekDone), 0);
    }
}

// What a killed run staged, beside a root's archive and beside a source archive, goes at the next
// run; a file that took a recorded name since, and the second name of an archive that was
// replaced since, stay: the record names them, but they are no longer what the program made.
TEST_F(StagedLeftoversTest, TheNextRunRemovesOnlyWhatTheRecordNamesWithItsIdentity)
{
    const QByteArray a = "rom a of set s";
    Import({{"s", "a.bin", a}});
    Zip(roms + "s.zip", {{"a.bin", a}});
    const QString source = dir + QStringLiteral("/source/");
    Zip(source + "pack.zip", {{"x.bin", "a member"}, {"y.bin", "another"}});
    Zip(source + "other.zip", {{"z.bin", "yet another"}});
    Zip(roms + "u.zip", {{"u.bin", "a set nobody asked for"}});
    const QStringList staged = StageAndDie({{roms + "s.zip", StagedArchive::Start::EmptyFile},
                                            {source + "pack.zip", StagedArchive::Start::OldContent},
                                            {roms + "u.zip", StagedArchive::Start::EmptyFile},
                                            {source + "other.zip", StagedArchive::Start::OldContent}},
                                           true);
    ASSERT_EQ(staged.size(), 4);
    for (const QString &path : staged)
        ASSERT_TRUE(QFileInfo::exists(path)) << qPrintable(path);
    EXPECT_TRUE(IsSameFile(staged[1], source + "pack.zip"));
    // Since the kill: a user's file under the third recorded name; the fourth's archive replaced.
    QFile::remove(staged[2]);
    WriteFile(staged[2], "the user's own file");
    QFile::remove(source + "other.zip");
    Zip(source + "other.zip", {{"z.bin", "yet another"}});

    ScriptedHost host;
    Scan(AnswerNo(1), host);
    for (const int removed : {0, 1}) {
        EXPECT_FALSE(QFileInfo::exists(staged[removed])) << qPrintable(staged[removed]);
        EXPECT_FALSE(QFileInfo::exists(staged[removed] + ".tmp")) << qPrintable(staged[removed]);
        EXPECT_TRUE(host.Logged(318, lekDone, staged[removed]));
    }
    EXPECT_EQ(ReadFile(staged[2]), "the user's own file");
    EXPECT_TRUE(QFileInfo::exists(staged[3]));
    EXPECT_EQ(StoredMembers(staged[3]).size(), 1);
    EXPECT_EQ(StoredMembers(source + "pack.zip").size(), 2);
    EXPECT_EQ(StoredMembers(roms + "s.zip").size(), 1);
    EXPECT_EQ(Counts(), QStringLiteral("1/1/1/1"));

    // Done with: a second run finds nothing of the record to remove or keep.
    ScriptedHost second;
    Scan(AnswerNo(1), second);
    EXPECT_EQ(second.Count(318), 0);
    EXPECT_EQ(ReadFile(staged[2]), "the user's own file");
}

// A killed run whose parent has not yet collected it is dead all the same (a zombie does no
// work): the next run removes what it had staged before it changes the archives those files
// are second names of, or they stay for good.
TEST_F(StagedLeftoversTest, ARunKilledButNotYetReapedIsNotTakenForOneAtWork)
{
    const QByteArray a = "rom a of set s";
    Import({{"s", "a.bin", a}});
    Zip(roms + "s.zip", {{"a.bin", a}});
    const QString source = dir + QStringLiteral("/source/");
    Zip(source + "pack.zip", {{"x.bin", "a member"}, {"y.bin", "another"}});
    pid_t zombie = 0;
    const QStringList staged = StageAndDie({{source + "pack.zip", StagedArchive::Start::OldContent}}, true, &zombie);
    ASSERT_EQ(staged.size(), 1);
    ASSERT_TRUE(IsSameFile(staged[0], source + "pack.zip"));
    ScriptedHost host;
    Scan(AnswerNo(1), host);
    int status = 0;
    ::waitpid(zombie, &status, 0);
    EXPECT_FALSE(QFileInfo::exists(staged[0]));
    EXPECT_FALSE(QFileInfo::exists(staged[0] + ".tmp"));
    EXPECT_TRUE(host.Logged(318, lekDone, staged[0]));
    EXPECT_EQ(StoredMembers(source + "pack.zip").size(), 2);
}

// The record is a log of small appends. A line a crash cut short does not hide the entries
// written after it; entries written in the record's older form (whole lines, no mark) are still
// read; a run that stages thousands of files keeps the log small, and keeps the entries of a
// killed run through each rewrite; once nothing in it stands, the record goes.
TEST_F(StagedLeftoversTest, TheRecordSurvivesATornLineItsOlderFormAndItsRewrites)
{
    const QByteArray a = "rom a of set s";
    Import({{"s", "a.bin", a}});
    Zip(roms + "s.zip", {{"a.bin", a}});
    Zip(roms + "u.zip", {{"u.bin", "a set nobody asked for"}});
    ProgramFolder(); // names the record
    const QString record = StagingRecordFile();
    ASSERT_FALSE(record.isEmpty());

    // An older program's record: one whole line an entry, without the name a file goes back to.
    const QStringList older = StageAndDie({{roms + "s.zip", StagedArchive::Start::EmptyFile}}, false);
    ASSERT_EQ(older.size(), 1);
    QByteArray text = ReadFile(record);
    QByteArray converted;
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith("+\t"))
            converted += line.mid(2, line.lastIndexOf('\t') - 2) + '\n';
    ASSERT_FALSE(converted.isEmpty());
    WriteFile(record, converted);

    // A crash in the middle of an append, then a later run's entries.
    {
        QFile out(record);
        ASSERT_TRUE(out.open(QIODevice::Append));
        out.write("+\tL3RtcC9jdXQtc2hvcnQ\t12\t3");
    }
    const QStringList later = StageAndDie({{roms + "u.zip", StagedArchive::Start::EmptyFile}}, false);
    ASSERT_EQ(later.size(), 1);

    // This process stages and finishes thousands of files meanwhile.
    const QByteArray stem = QFile::encodeName(dir) + "/churn.bin.pgstage-";
    for (int i = 0; i < 3000; ++i) {
        QByteArray path;
        const int fd = CreateStagedFile(stem, {}, 0600, false, path);
        ASSERT_GE(fd, 0) << i;
        ::close(fd);
        ASSERT_EQ(::unlink(path.constData()), 0);
        ForgetStagedFile(path);
    }
    EXPECT_LT(QFileInfo(record).size(), 300 * 1024);
    std::vector<QString> standing;
    for (const TStagedEntry &e : StagedLeftOverEntries())
        standing.push_back(e.Path);
    EXPECT_EQ(standing, (std::vector<QString>{older[0], later[0]}));

    ScriptedHost host;
    Scan(AnswerNo(1), host);
    for (const QString &path : {older[0], later[0]}) {
        EXPECT_FALSE(QFileInfo::exists(path)) << qPrintable(path);
        EXPECT_TRUE(host.Logged(318, lekDone, path)) << qPrintable(path);
    }
    EXPECT_EQ(StoredMembers(roms + "s.zip").size(), 1);
    EXPECT_EQ(StoredMembers(roms + "u.zip").size(), 1);
    EXPECT_FALSE(QFileInfo::exists(record));
}

// A removal renames the file aside before it unlinks it; a run killed in between leaves the file
// under its aside name. The next run puts it back under its own name, or, when that name has
// been taken since or the aside name holds another file, leaves both where they are and says so.
TEST_F(StagedLeftoversTest, AFileSetAsideByACutShortRemovalGoesBackUnderItsName)
{
    const QByteArray a = "rom a of set s";
    Import({{"s", "a.bin", a}});
    Zip(roms + "s.zip", {{"a.bin", a}});
    const QString source = dir + QStringLiteral("/source/");
    WriteFile(source + "x.bin", "a loose source file");
    WriteFile(source + "y.bin", "another loose source file");
    ProgramFolder();

    // A run sets each file aside as a removal does, then dies.
    const QStringList names{roms + "s.zip", source + "x.bin", source + "y.bin"};
    const QStringList aside = SetAsideAndDie(names);
    ASSERT_EQ(aside.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(QFileInfo::exists(names[i]));
        EXPECT_TRUE(IsStagedLeftoverName(QFileInfo(aside[i]).fileName())) << qPrintable(aside[i]);
    }
    // Since the kill: x.bin's name holds a new file; y.bin's aside name another file.
    WriteFile(source + "x.bin", "the user's new x.bin");
    QFile::remove(aside[2]);
    WriteFile(aside[2], "not the file that was set aside");

    ScriptedHost host;
    Scan(AnswerNo(1), host);
    EXPECT_EQ(StoredMembers(roms + "s.zip").size(), 1);
    EXPECT_FALSE(QFileInfo::exists(aside[0]));
    EXPECT_TRUE(host.Logged(318, lekWarning, roms + "s.zip"));
    EXPECT_EQ(Counts(), QStringLiteral("1/1/1/1"));
    EXPECT_EQ(ReadFile(source + "x.bin"), "the user's new x.bin");
    EXPECT_EQ(ReadFile(aside[1]), "a loose source file");
    EXPECT_TRUE(host.Logged(318, lekWarning, aside[1]));
    EXPECT_EQ(ReadFile(aside[2]), "not the file that was set aside");
    EXPECT_FALSE(QFileInfo::exists(source + "y.bin"));

    // Said once: the next run leaves them as they are and says nothing more of them.
    ScriptedHost second;
    Scan(AnswerNo(1), second);
    EXPECT_EQ(second.Count(318), 0);
    EXPECT_EQ(ReadFile(aside[1]), "a loose source file");
}

// A tool deleting a member from a source archive rewrites the staged second name: it writes a new
// file and renames it over that name. A run killed before the new file was noted leaves a file
// whose identity the record does not know. It goes when it is plainly that rewrite (every member
// of it is in the archive it was made from, which is unchanged); a file that holds anything else
// stays.
TEST_F(StagedLeftoversTest, AToolsRewriteOfASecondNameGoesWhenItsArchiveHoldsAllOfIt)
{
    Import({{"s", "a.bin", "rom a of set s"}});
    Zip(roms + "s.zip", {{"a.bin", "rom a of set s"}});
    const QString source = dir + QStringLiteral("/source/");
    Zip(source + "pack.zip", {{"x.bin", "a member"}, {"y.bin", "another"}});
    Zip(source + "pack2.zip", {{"p.bin", "a member of pack2"}});
    const bool sevenZip = !SevenZipTool().isEmpty();
    const QString made = NewTempDir(QStringLiteral("made"));
    if (sevenZip) {
        WriteFile(made + "/x.bin", "a member");
        WriteFile(made + "/y.bin", "another");
        ASSERT_TRUE(RunSevenZip(made, {QStringLiteral("a"), QStringLiteral("-bso0"), source + "pack.7z",
                                       QStringLiteral("x.bin"), QStringLiteral("y.bin")}));
    }
    QList<QPair<QString, StagedArchive::Start>> stagings{{source + "pack.zip", StagedArchive::Start::OldContent},
                                                         {source + "pack2.zip", StagedArchive::Start::OldContent}};
    if (sevenZip)
        stagings.append({source + "pack.7z", StagedArchive::Start::OldContent});
    const QStringList staged = StageAndDie(stagings, false);
    ASSERT_EQ(staged.size(), stagings.size());

    // What the tools would have left: pack.zip less y.bin; pack2.zip with a member it never held;
    // pack.7z less y.bin, by 7zz itself. Each written beside and renamed over the staged name.
    Zip(made + "/rewritten.zip", {{"x.bin", "a member"}});
    RenameOver(made + "/rewritten.zip", staged[0]);
    Zip(made + "/foreign.zip", {{"p.bin", "a member of pack2"}, {"q.bin", "bytes found nowhere else"}});
    RenameOver(made + "/foreign.zip", staged[1]);
    if (sevenZip) {
        ASSERT_TRUE(QFile::copy(source + "pack.7z", made + "/rewritten.7z"));
        ASSERT_TRUE(RunSevenZip(made, {QStringLiteral("d"), QStringLiteral("-bso0"), made + "/rewritten.7z",
                                       QStringLiteral("y.bin")}));
        RenameOver(made + "/rewritten.7z", staged[2]);
    }

    ScriptedHost host;
    Scan(AnswerNo(1), host);
    EXPECT_FALSE(QFileInfo::exists(staged[0]));
    EXPECT_TRUE(host.Logged(318, lekDone, staged[0]));
    EXPECT_EQ(StoredMembers(staged[1]).size(), 2);
    EXPECT_TRUE(host.Logged(318, lekWarning, staged[1]));
    if (sevenZip) {
        EXPECT_FALSE(QFileInfo::exists(staged[2]));
        EXPECT_TRUE(host.Logged(318, lekDone, staged[2]));
    }
    EXPECT_EQ(StoredMembers(source + "pack.zip").size(), 2);
    EXPECT_EQ(StoredMembers(source + "pack2.zip").size(), 1);
    if (!sevenZip)
        GTEST_SKIP() << "7zz is missing: the 7z case was not run";
}

// The same beside source archives whose names are not UTF-8: a second name left as it was made,
// the temporary file a tool derived from it, and a second name a tool rewrote all go; the
// archives stay whole.
TEST_F(StagedLeftoversTest, WhatWasStagedBesideAnArchiveWhoseNameIsNotUtf8Goes)
{
    Import({{"s", "a.bin", "rom a of set s"}});
    Zip(roms + "s.zip", {{"a.bin", "rom a of set s"}});
    const QString source = dir + QStringLiteral("/source/");
    const QString kept = source + FileNameFromBytes("k\xE9" "pt.zip"), cut = source + FileNameFromBytes("p\xE9" "ck.zip");
    Zip(source + "plain.zip", {{"x.bin", "a member"}, {"y.bin", "another"}});
    RenameOver(source + "plain.zip", kept);
    Zip(source + "plain.zip", {{"x.bin", "a member"}, {"y.bin", "another"}});
    RenameOver(source + "plain.zip", cut);
    const QStringList staged = StageAndDie({{kept, StagedArchive::Start::OldContent},
                                            {cut, StagedArchive::Start::OldContent}},
                                           true);
    ASSERT_EQ(staged.size(), 2);
    const QString made = NewTempDir(QStringLiteral("made"));
    Zip(made + "/rewritten.zip", {{"x.bin", "a member"}});
    RenameOver(made + "/rewritten.zip", staged[1]);

    ScriptedHost host;
    Scan(AnswerNo(1), host);
    for (const QString &path : {staged[0], staged[0] + ".tmp", staged[1], staged[1] + ".tmp"}) {
        struct stat st {};
        EXPECT_NE(::lstat(FileNameBytes(path).constData(), &st), 0) << "left: " << qPrintable(ReadableFileName(path));
        EXPECT_TRUE(host.Logged(318, lekDone, ReadableFileName(path))) << qPrintable(ReadableFileName(path));
    }
    for (const QString &archive : {kept, cut}) {
        RenameOver(archive, source + "back.zip");
        EXPECT_EQ(StoredMembers(source + "back.zip").size(), 2);
        // Under a plain name: the temporary folder's removal cannot reach the others.
        QFile::remove(source + "back.zip");
    }
}

// A name reserved for 7-Zip to make a new archive under: a run killed while the tool was at work
// leaves the tool's file there, with no identity in the record. It goes at the next run, as the
// tool's temporary file does. A user's older file moved onto such a name since, and a link put
// there, stay.
TEST_F(StagedLeftoversTest, AToolsNewArchiveUnderItsReservedNameGoesAUsersOlderFileStays)
{
    Import({{"s", "a.bin", "rom a of set s"}});
    Zip(roms + "s.zip", {{"a.bin", "rom a of set s"}});
    const QString made = NewTempDir(QStringLiteral("made"));
    WriteFile(made + "/old-notes.txt", "the user's own notes, found nowhere else");
    ::usleep(50000); // older than the record by more than the clock's tick
    const QStringList staged = StageAndDie({{roms + "n.7z", StagedArchive::Start::NoFile},
                                            {roms + "k.7z", StagedArchive::Start::NoFile},
                                            {roms + "l.7z", StagedArchive::Start::NoFile}},
                                           true);
    ASSERT_EQ(staged.size(), 3);
    // What the tool would have left: a new archive under the reserved name.
    if (!SevenZipTool().isEmpty()) {
        WriteFile(made + "/b.bin", "a member the tool was adding");
        ASSERT_TRUE(RunSevenZip(made, {QStringLiteral("a"), QStringLiteral("-bso0"), made + "/new.7z", QStringLiteral("b.bin")}));
    } else {
        Zip(made + "/new.7z", {{"b.bin", "a member the tool was adding"}});
    }
    RenameOver(made + "/new.7z", staged[0]);
    RenameOver(made + "/old-notes.txt", staged[1]);
    ASSERT_EQ(::symlink("s.zip", FileNameBytes(staged[2]).constData()), 0);
    struct statx stx {};
    const bool birthTimes = ::statx(AT_FDCWD, FileNameBytes(staged[1]).constData(), 0, STATX_BTIME, &stx) == 0
                            && (stx.stx_mask & STATX_BTIME);

    ScriptedHost host;
    Scan(AnswerNo(1), host);
    EXPECT_FALSE(QFileInfo::exists(staged[0]));
    EXPECT_FALSE(QFileInfo::exists(staged[0] + ".tmp"));
    EXPECT_TRUE(host.Logged(318, lekDone, staged[0]));
    EXPECT_TRUE(QFileInfo(staged[2]).isSymLink());
    EXPECT_EQ(StoredMembers(roms + "s.zip").size(), 1);
    if (!birthTimes)
        GTEST_SKIP() << "this file system keeps no birth times: a user's older file is not told from a new one";
    EXPECT_EQ(ReadFile(staged[1]), "the user's own notes, found nowhere else");
    EXPECT_TRUE(host.Logged(318, lekWarning, staged[1]));
}

// A record cut short by hand in its last line: that line's last field, the name a set-aside file
// goes back to, may still read as a name, a shorter one. The line is not acted on: the file is
// never put back under a name it did not have.
TEST_F(StagedLeftoversTest, ARecordCutShortInItsLastLinePutsNothingBackUnderAShortenedName)
{
    Import({{"s", "a.bin", "rom a of set s"}});
    Zip(roms + "s.zip", {{"a.bin", "rom a of set s"}});
    const QString source = dir + QStringLiteral("/source/");
    const QString path = source + QStringLiteral("a-loose-source-file.bin");
    WriteFile(path, "a loose source file");
    ProgramFolder();
    const QString record = StagingRecordFile();
    const QStringList asides = SetAsideAndDie({path});
    ASSERT_EQ(asides.size(), 1);
    const QString aside = asides[0];
    ASSERT_EQ(ReadFile(aside), "a loose source file");

    // Cut the line end and the last group of the name it goes back to.
    QByteArray text = ReadFile(record);
    ASSERT_TRUE(text.endsWith('\n'));
    text.chop(5);
    const QByteArray shortened = QByteArray::fromBase64(text.mid(text.lastIndexOf('\t') + 1));
    ASSERT_TRUE(shortened.startsWith(FileNameBytes(source))) << shortened.constData();
    WriteFile(record, text);

    ScriptedHost host;
    Scan(AnswerNo(1), host);
    EXPECT_FALSE(QFileInfo::exists(FileNameFromBytes(shortened))) << "put back as " << shortened.constData();
    EXPECT_EQ(ReadFile(aside), "a loose source file");
}

} // namespace

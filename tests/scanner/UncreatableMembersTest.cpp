// A source archive holding a member whose name no Linux disk can create (100 CJK characters,
// 300 bytes, above the 255 a name may have): the other members are still taken out and used, as
// they are from a zip, and the archive is never deleted whole, since it holds bytes not used.
#include "platform/FileNames.h"
#include "scanner/Rebuild.h"
#include "tests/scanner/ScanRunTestSupport.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

class UncreatableMembersTest : public ScanRunFixture
{
protected:
    void SetUp() override
    {
        ScanRunFixture::SetUp();
        InstallRebuild();
        source = dir + QStringLiteral("/source/");
        QDir().mkpath(source);
    }
    void TearDown() override
    {
        RebuildFileHook = nullptr;
        ScanRunFixture::TearDown();
    }

    // source/pack.7z, made by 7zz (with these options) from files written under these names.
    QString Pack(const QList<QPair<QString, QByteArray>> &files, const QStringList &options = {})
    {
        const QString made = NewTempDir(QStringLiteral("made"));
        QStringList adding = QStringList{QStringLiteral("a"), QStringLiteral("-bso0")} + options;
        adding << QStringLiteral("--") << source + QStringLiteral("pack.7z");
        for (const auto &[name, bytes] : files) {
            QDir().mkpath(QFileInfo(made + QLatin1Char('/') + name).absolutePath());
            WriteFile(made + QLatin1Char('/') + name, bytes);
            adding << name;
        }
        EXPECT_TRUE(RunSevenZip(made, adding));
        return source + QStringLiteral("pack.7z");
    }

    // A rebuild from the source folder into the root, answering the deletion of used sources.
    void Rebuild(int rootKind, int deleteAnswer, ScriptedHost &host)
    {
        TScanRunParams p = Params(rootKind);
        p.RebuildMode = true;
        p.RebuildSources = {source};
        p.DecisionAnswers[dkDeleteUnneeded] = deleteAnswer;
        Scan(p, host);
    }

    QString source;
};

QString LongCjkName()
{
    QString name;
    for (int i = 0; i < 100; ++i)
        name += QChar(char16_t(0x4E00 + i));
    return name + QStringLiteral(".bin");
}

TEST_F(UncreatableMembersTest, OtherMembersOfTheArchiveAreStillUsed)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is missing";
    const QByteArray g = "the ROM of set g, beside a member with a name too long";
    const QByteArray other = "bytes no set wants, under a name no disk takes";
    Import({{QStringLiteral("g"), QStringLiteral("g.bin"), g}});
    ASSERT_GT(LongCjkName().toUtf8().size(), 255);

    // 7zz makes the archive from names a disk holds, then gives the second member its long name.
    const QString archive = Pack({{QStringLiteral("g.bin"), g}, {QStringLiteral("short.bin"), other}});
    ASSERT_TRUE(RunSevenZip(source, {QStringLiteral("rn"), QStringLiteral("-bso0"), archive, QStringLiteral("short.bin"),
                                   LongCjkName()}));

    for (const int rootKind : {0, 1, 3}) {
        SCOPED_TRACE(rootKind);
        roms = dir + QStringLiteral("/roms%1/").arg(rootKind);
        QDir().mkpath(roms);
        ScriptedHost host;
        Rebuild(rootKind, daNoToAll, host);
        EXPECT_TRUE(Have(QStringLiteral("g"), QStringLiteral("g.bin")));
        EXPECT_EQ(Counts(), QStringLiteral("1/1/1/1"));
        int errors = 0;
        for (const TLogged &e : host.log)
            errors += e.kind == lekError ? 1 : 0;
        EXPECT_EQ(errors, 0);
    }

    // With the used member deleted: the archive stays, holding what was not used.
    roms = dir + QStringLiteral("/roms-deleting/");
    QDir().mkpath(roms);
    ScriptedHost host;
    Rebuild(0, daYesToAll, host);
    EXPECT_TRUE(Have(QStringLiteral("g"), QStringLiteral("g.bin")));
    ASSERT_TRUE(QFileInfo::exists(archive));
    const QString out = NewTempDir(QStringLiteral("listed"));
    QProcess list;
    list.start(SevenZipTool(), {QStringLiteral("l"), QStringLiteral("-slt"), archive});
    ASSERT_TRUE(list.waitForFinished(60000));
    const QString listing = QString::fromUtf8(list.readAllStandardOutput());
    EXPECT_TRUE(listing.contains(QStringLiteral("Path = ") + LongCjkName())) << qPrintable(listing);
    EXPECT_FALSE(listing.contains(QStringLiteral("Path = g.bin"))) << qPrintable(listing);
}

// Stands in for 7zz on PATH for the length of a test: every run is written to a log (its
// arguments, then the files of its output folder once it ended) and handed to the real tool.
class SevenZipRunLog
{
public:
    explicit SevenZipRunLog(const QString &folder)
        : log(folder + QStringLiteral("/runs.log")), formerPath(qgetenv("PATH"))
    {
        const QString tool = SevenZipTool();
        const QString script = folder + QStringLiteral("/7zz");
        WriteFile(script, QStringLiteral("#!/bin/sh\n"
                                         "log='%1'\n"
                                         "echo RUN >> \"$log\"\n"
                                         "out=\n"
                                         "for a in \"$@\"; do echo \"ARG $a\" >> \"$log\"; case \"$a\" in -o*) out=\"${a#-o}\";; esac; done\n"
                                         "'%2' \"$@\"\n"
                                         "rc=$?\n"
                                         "if [ -n \"$out\" ] && [ -d \"$out\" ]; then find \"$out\" -type f | sed 's/^/FILE /' >> \"$log\"; fi\n"
                                         "exit $rc\n")
                              .arg(log, tool)
                              .toUtf8());
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("PATH", folder.toUtf8() + ':' + formerPath);
    }
    ~SevenZipRunLog() { qputenv("PATH", formerPath); }

    struct TRun
    {
        QStringList arguments;
        QStringList files; // what its output folder held after it
    };
    // The extraction runs ("x") in order.
    std::vector<TRun> Extractions() const
    {
        std::vector<TRun> runs;
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly))
            return runs;
        std::vector<TRun> all;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QString text = QString::fromUtf8(line);
            if (text == QLatin1String("RUN"))
                all.push_back({});
            else if (!all.empty() && text.startsWith(QLatin1String("ARG ")))
                all.back().arguments << text.mid(4);
            else if (!all.empty() && text.startsWith(QLatin1String("FILE ")))
                all.back().files << text.mid(5);
        }
        for (const TRun &run : all)
            if (!run.arguments.isEmpty() && run.arguments.first() == QLatin1String("x"))
                runs.push_back(run);
        return runs;
    }

private:
    QString log;
    QByteArray formerPath;
};

int ErrorsLogged(const ScriptedHost &host)
{
    int errors = 0;
    for (const TLogged &e : host.log)
        errors += e.kind == lekError ? 1 : 0;
    return errors;
}

bool NamesMember(const SevenZipRunLog::TRun &run, const QString &name)
{
    for (const QString &argument : run.arguments)
        if (argument == name || argument == QLatin1String("-i!") + name || argument == QLatin1String("-i!*"))
            return true;
    for (const QString &file : run.files)
        if (file.endsWith(QLatin1Char('/') + name))
            return true;
    return false;
}

// A solid 7z: the rebuild takes out the members it needs in one run of the tool, which is never
// asked for (and never writes) a member no set needs: neither a big one nor one whose name the
// disk cannot hold.
TEST_F(UncreatableMembersTest, OnlyTheNeededMembersLeaveASolidArchiveInOneRun)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is missing";
    const QByteArray a = "ROM a of its set";
    const QByteArray b = "ROM b of another set";
    const QByteArray c = "ROM c, in a folder of the archive";
    QByteArray big(3 * 1024 * 1024, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char((i * 7919) ^ (i >> 9));
    Import({{QStringLiteral("a"), QStringLiteral("a.bin"), a},
            {QStringLiteral("b"), QStringLiteral("b.bin"), b},
            {QStringLiteral("c"), QStringLiteral("c.bin"), c}});

    const QString archive = Pack({{QStringLiteral("a.bin"), a},
                                  {QStringLiteral("big.bin"), big},
                                  {QStringLiteral("short.bin"), "no set wants these bytes"},
                                  {QStringLiteral("b.bin"), b},
                                  {QStringLiteral("sub/c.bin"), c}},
                                 {QStringLiteral("-ms=on")});
    ASSERT_TRUE(RunSevenZip(source, {QStringLiteral("rn"), QStringLiteral("-bso0"), archive, QStringLiteral("short.bin"),
                                   LongCjkName()}));

    for (const int rootKind : {0, 1}) {
        SCOPED_TRACE(rootKind);
        roms = dir + QStringLiteral("/roms%1/").arg(rootKind);
        QDir().mkpath(roms);
        const SevenZipRunLog tool(NewTempDir(QStringLiteral("tool")));
        ScriptedHost host;
        Rebuild(rootKind, daNoToAll, host);
        EXPECT_EQ(Counts(), QStringLiteral("3/3/3/3"));
        EXPECT_EQ(ErrorsLogged(host), 0);

        const auto runs = tool.Extractions();
        ASSERT_EQ(runs.size(), 1u);
        for (const QString &unneeded : {QStringLiteral("big.bin"), LongCjkName(), QStringLiteral("short.bin")})
            EXPECT_FALSE(NamesMember(runs[0], unneeded)) << qPrintable(unneeded) << "\n"
                                                         << qPrintable(runs[0].arguments.join(QLatin1Char(' ')));
        for (const QString &needed : {QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("sub/c.bin")})
            EXPECT_TRUE(runs[0].arguments.contains(needed)) << qPrintable(needed);
        EXPECT_EQ(runs[0].files.size(), 3) << qPrintable(runs[0].files.join(QLatin1Char('\n')));
    }
}

// A member a set needs whose name the disk cannot hold is passed over with its reason, once; the
// other members the sets need still come out of the same run and are used.
TEST_F(UncreatableMembersTest, ANeededMemberThatCannotBeCreatedIsSkippedAlone)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is missing";
    const QByteArray g = "ROM of set g";
    const QByteArray h = "ROM of set h, stored under a name no disk takes";
    const QByteArray k = "ROM of set k";
    Import({{QStringLiteral("g"), QStringLiteral("g.bin"), g},
            {QStringLiteral("h"), QStringLiteral("h.bin"), h},
            {QStringLiteral("k"), QStringLiteral("k.bin"), k}});
    const QString archive = Pack({{QStringLiteral("g.bin"), g}, {QStringLiteral("short.bin"), h}, {QStringLiteral("k.bin"), k}});
    ASSERT_TRUE(RunSevenZip(source, {QStringLiteral("rn"), QStringLiteral("-bso0"), archive, QStringLiteral("short.bin"),
                                   LongCjkName()}));

    const SevenZipRunLog tool(NewTempDir(QStringLiteral("tool")));
    ScriptedHost host;
    Rebuild(1, daYesToAll, host);
    EXPECT_TRUE(Have(QStringLiteral("g"), QStringLiteral("g.bin")));
    EXPECT_TRUE(Have(QStringLiteral("k"), QStringLiteral("k.bin")));
    EXPECT_FALSE(Have(QStringLiteral("h"), QStringLiteral("h.bin")));
    EXPECT_EQ(ErrorsLogged(host), 1);
    const QString tooLong = QString::fromLocal8Bit(std::strerror(ENAMETOOLONG));
    int reasons = 0;
    for (const TLogged &e : host.log)
        reasons += e.kind == lekError && e.detail.contains(LongCjkName()) && e.detail.contains(tooLong) ? 1 : 0;
    EXPECT_EQ(reasons, 1);

    const auto runs = tool.Extractions();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(NamesMember(runs[0], LongCjkName())) << qPrintable(runs[0].arguments.join(QLatin1Char(' ')));
    EXPECT_TRUE(runs[0].arguments.contains(QStringLiteral("g.bin")));
    EXPECT_TRUE(runs[0].arguments.contains(QStringLiteral("k.bin")));
    // The archive keeps the member that was not used.
    ASSERT_TRUE(QFileInfo::exists(archive));
}

// Names reach the tool as names: characters the tool would read as wildcards or switches, and a
// name stored twice, whose first entry comes out of the run and whose second entry on its own.
// Members that a wildcard would have caught are never written.
TEST_F(UncreatableMembersTest, NeededNamesAreTakenOutExactlyAsStored)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is missing";
    const QStringList neededNames{QStringLiteral("a*b.bin"), QStringLiteral("x?.bin"), QStringLiteral("[br].bin"),
                                  QStringLiteral("-d.bin"),  QStringLiteral("@at.bin"), QStringLiteral("!e.bin"),
                                  QStringLiteral("sp ace.bin")};
    const QStringList strangers{QStringLiteral("ab.bin"), QStringLiteral("axb.bin"), QStringLiteral("xy.bin"),
                                QStringLiteral("b.bin"), QStringLiteral("d.bin"), QStringLiteral("e.bin")};
    QList<TRom> dat;
    QList<QPair<QString, QByteArray>> files;
    for (int i = 0; i < neededNames.size(); ++i) {
        const QByteArray bytes = "needed member " + neededNames[i].toUtf8();
        dat.append({QStringLiteral("s%1").arg(i), QStringLiteral("r.bin"), bytes});
        files.append({neededNames[i], bytes});
    }
    for (const QString &name : strangers)
        files.append({name, "no set wants " + name.toUtf8()});
    const QByteArray first = "first entry named twice.bin", second = "second entry named twice.bin";
    dat.append({QStringLiteral("t1"), QStringLiteral("r.bin"), first});
    dat.append({QStringLiteral("t2"), QStringLiteral("r.bin"), second});
    files.append({QStringLiteral("twice.bin"), first});
    files.append({QStringLiteral("twice2.bin"), second});
    Import(dat);
    const QString archive = Pack(files);
    ASSERT_TRUE(RunSevenZip(source, {QStringLiteral("rn"), QStringLiteral("-bso0"), archive, QStringLiteral("twice2.bin"),
                                   QStringLiteral("twice.bin")}));

    const SevenZipRunLog tool(NewTempDir(QStringLiteral("tool")));
    ScriptedHost host;
    Rebuild(0, daNoToAll, host);
    const int sets = int(neededNames.size()) + 2;
    EXPECT_EQ(Counts(), QStringLiteral("%1/%1/%1/%1").arg(sets));
    EXPECT_EQ(ErrorsLogged(host), 0);
    EXPECT_EQ(ReadFile(roms + QStringLiteral("t1/r.bin")), first);
    EXPECT_EQ(ReadFile(roms + QStringLiteral("t2/r.bin")), second);

    const auto runs = tool.Extractions();
    ASSERT_EQ(runs.size(), 1u);
    for (const QString &name : neededNames + QStringList{QStringLiteral("twice.bin")})
        EXPECT_EQ(runs[0].arguments.count(name), 1) << qPrintable(name);
    for (const QString &name : strangers)
        EXPECT_FALSE(NamesMember(runs[0], name)) << qPrintable(name) << "\n"
                                                 << qPrintable(runs[0].files.join(QLatin1Char('\n')));
}

// An archive that also holds a name leaving its folder still gives only the members needed: the
// escaping name is passed over as ever, and a name the disk cannot create stands in no one's way.
// The one run names the needed members alone.
TEST_F(UncreatableMembersTest, AnEscapingNameBesideAnUncreatableOneDoesNotTakeTheArchiveWhole)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is missing";
    const QByteArray g = "ROM of set g, beside names no folder takes";
    const QByteArray e = "bytes stored under a name that leaves the folder";
    Import({{QStringLiteral("g"), QStringLiteral("g.bin"), g}, {QStringLiteral("e"), QStringLiteral("e.bin"), e}});
    const QString archive = Pack(
        {{QStringLiteral("g.bin"), g}, {QStringLiteral("long.bin"), "no set wants these bytes"}, {QStringLiteral("e.bin"), e}});
    ASSERT_TRUE(RunSevenZip(source, {QStringLiteral("rn"), QStringLiteral("-bso0"), archive, QStringLiteral("long.bin"),
                                   LongCjkName(), QStringLiteral("e.bin"), QStringLiteral("../e.bin")}));

    const SevenZipRunLog tool(NewTempDir(QStringLiteral("tool")));
    ScriptedHost host;
    Rebuild(1, daYesToAll, host);
    EXPECT_TRUE(Have(QStringLiteral("g"), QStringLiteral("g.bin")));
    EXPECT_FALSE(Have(QStringLiteral("e"), QStringLiteral("e.bin")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/e.bin")));
    ASSERT_TRUE(QFileInfo::exists(archive));
    const auto runs = tool.Extractions();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].arguments.contains(QStringLiteral("g.bin")));
    EXPECT_EQ(runs[0].files.size(), 1) << qPrintable(runs[0].files.join(QLatin1Char('\n')));
}

// A needed list longer than one command line may hold goes in parts. The system's limit follows
// the stack size (here 1 MB: 256 KB of arguments), and counts each argument's pointer too.
TEST_F(UncreatableMembersTest, ANeededListPastOneCommandLineGoesInParts)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is missing";
    QList<TRom> dat;
    QList<QPair<QString, QByteArray>> files;
    for (int i = 0; i < 1400; ++i) {
        const QByteArray bytes = "member " + QByteArray::number(i);
        files.append({QStringLiteral("%1.bin").arg(i, 200, 10, QLatin1Char('0')), bytes});
        dat.append({QStringLiteral("s%1").arg(i), QStringLiteral("r.bin"), bytes});
    }
    Import(dat);
    Pack(files);

    const SevenZipRunLog tool(NewTempDir(QStringLiteral("tool")));
    rlimit former {};
    ASSERT_EQ(::getrlimit(RLIMIT_STACK, &former), 0);
    rlimit small = former;
    small.rlim_cur = 1024 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_STACK, &small), 0);
    ScriptedHost host;
    Rebuild(0, daNoToAll, host);
    ::setrlimit(RLIMIT_STACK, &former);
    EXPECT_EQ(Counts(), QStringLiteral("1400/1400/1400/1400"));
    EXPECT_EQ(ErrorsLogged(host), 0);
    const auto runs = tool.Extractions();
    EXPECT_GE(runs.size(), 2u);
    EXPECT_LE(runs.size(), 4u);
}

// A run that fails on one damaged member leaves the others usable, each checked against its
// listed CRC-32 first; what the tool wrote of the damaged one is never taken for its bytes.
TEST_F(UncreatableMembersTest, ADamagedMemberFailsAloneAndIsNeverServed)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is missing";
    const QByteArray g = "ROM of set g, stored as it is";
    const QByteArray bad = "ROM of set b, whose stored bytes get one byte changed";
    const QByteArray k = "ROM of set k, stored after the damaged one";
    Import({{QStringLiteral("g"), QStringLiteral("g.bin"), g},
            {QStringLiteral("b"), QStringLiteral("b.bin"), bad},
            {QStringLiteral("k"), QStringLiteral("k.bin"), k}});
    // Stored, not compressed: the member's bytes stand in the archive as they are.
    const QString archive = Pack({{QStringLiteral("g.bin"), g}, {QStringLiteral("b.bin"), bad}, {QStringLiteral("k.bin"), k}},
                                 {QStringLiteral("-m0=Copy"), QStringLiteral("-ms=off")});
    QByteArray packed = ReadFile(archive);
    const qsizetype at = packed.indexOf(bad);
    ASSERT_GE(at, 0);
    packed[at + 5] = packed[at + 5] ^ 0x20;
    WriteFile(archive, packed);

    const SevenZipRunLog tool(NewTempDir(QStringLiteral("tool")));
    ScriptedHost host;
    Rebuild(0, daYesToAll, host);
    EXPECT_TRUE(Have(QStringLiteral("g"), QStringLiteral("g.bin")));
    EXPECT_TRUE(Have(QStringLiteral("k"), QStringLiteral("k.bin")));
    EXPECT_FALSE(Have(QStringLiteral("b"), QStringLiteral("b.bin")));
    EXPECT_FALSE(QFileInfo::exists(roms + QStringLiteral("b/b.bin")));
    EXPECT_GE(ErrorsLogged(host), 1);
    // The archive holds bytes that were not used: it stays.
    EXPECT_TRUE(QFileInfo::exists(archive));
    const auto runs = tool.Extractions();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].arguments.contains(QStringLiteral("b.bin")));
}

} // namespace

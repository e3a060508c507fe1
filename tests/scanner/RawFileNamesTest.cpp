// Files and members whose names are not UTF-8 (as old zips, other systems and 7zz leave them):
// a fix scan and a rebuild find, hash, rename and move them like any other file, the log names
// them readably, and an extraction folder never stays blocked by such a name. The files are made
// by Python with bytes paths and the 7z by 7zz, as users' tools make them.
#include "platform/FileNames.h"
#include "platform/archive/ArchiveExtractor.h"
#include "platform/archive/TorrentZipWriter.h"
#include "platform/archive/ZipReader.h"
#include "scanner/Rebuild.h"
#include "tests/scanner/ScanRunTestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <dirent.h>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

bool HavePython()
{
    return !QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty();
}

// Writes each file (a name of raw bytes below base, its data) with Python's bytes paths.
bool PythonWrite(const QString &base, const QList<QPair<QByteArray, QByteArray>> &files)
{
    const char *script = "import os, sys\n"
                         "base = os.fsencode(sys.argv[1])\n"
                         "for arg in sys.argv[2:]:\n"
                         "    name, data = (bytes.fromhex(x) for x in arg.split(':'))\n"
                         "    path = os.path.join(base, name)\n"
                         "    os.makedirs(os.path.dirname(path), exist_ok=True)\n"
                         "    with open(path, 'wb') as f:\n"
                         "        f.write(data)\n";
    QStringList arguments{QStringLiteral("-c"), QString::fromLatin1(script), base};
    for (const auto &[name, data] : files)
        arguments << QString::fromLatin1(name.toHex() + ':' + data.toHex());
    QProcess python;
    python.start(QStringLiteral("python3"), arguments);
    return python.waitForFinished(60000) && python.exitCode() == 0;
}

// Every file below folder as raw bytes relative to it (Qt's own walks cannot give them back).
std::set<QByteArray> RawFiles(const QByteArray &folder, const QByteArray &prefix = QByteArray())
{
    std::set<QByteArray> out;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return out;
    while (dirent *item = ::readdir(dir)) {
        const QByteArray name(item->d_name);
        if (name == "." || name == "..")
            continue;
        if (item->d_type == DT_DIR)
            out.merge(RawFiles(folder + '/' + name, prefix + name + '/'));
        else
            out.insert(prefix + name);
    }
    ::closedir(dir);
    return out;
}

class RawFileNamesTest : public ScanRunFixture
{
protected:
    void SetUp() override
    {
        ScanRunFixture::SetUp();
        if (!HavePython())
            GTEST_SKIP() << "python3 is missing";
        InstallRebuild();
        source = dir + QStringLiteral("/source/");
        QDir().mkpath(source);
        Import({{"g", "g.bin", g}, {"h", "h.bin", h}});
    }
    void TearDown() override
    {
        RebuildFileHook = nullptr;
        RemoveTree(dir); // Qt cannot remove what it cannot name
        ScanRunFixture::TearDown();
    }
    // No log line holds a name's raw bytes: each is marked.
    void ExpectLogIsText()
    {
        for (const TLogged &e : host.log) {
            EXPECT_FALSE(HasRawNameBytes(e.message)) << qPrintable(ReadableFileName(e.message));
            EXPECT_FALSE(HasRawNameBytes(e.detail)) << qPrintable(ReadableFileName(e.detail));
        }
    }
    bool LogMentions(const QString &text) const
    {
        for (const TLogged &e : host.log)
            if (e.message.contains(text) || e.detail.contains(text))
                return true;
        return false;
    }

    const QByteArray g = "the ROM of set g, under a name that is not UTF-8";
    const QByteArray h = "the ROM of set h, in a rebuild source";
    ScriptedHost host;
    QString source;
};

TEST_F(RawFileNamesTest, FixScanRenamesAMisnamedFileIntoItsSet)
{
    ASSERT_TRUE(PythonWrite(roms, {{"g/\xFF\xFE.bin", g}}));
    const TScanRunCounters counters = Scan(Params(0), host);
    EXPECT_EQ(counters.FilesHashed, 1);
    EXPECT_TRUE(Have("g", "g.bin"));
    EXPECT_EQ(RawFiles(FileNameBytes(roms)), (std::set<QByteArray>{"g/g.bin"}));
    EXPECT_EQ(ReadFile(roms + QStringLiteral("g/g.bin")), g);
    EXPECT_TRUE(LogMentions(QStringLiteral("\\xFF\\xFE.bin")));
    ExpectLogIsText();
}

TEST_F(RawFileNamesTest, RebuildUsesSourcesWhoseNamesAreNotUtf8)
{
    // A loose file, and a 7z that 7zz made of a file so named (7zz keeps the bytes in the name).
    ASSERT_TRUE(PythonWrite(source, {{"\xFF\xFDh.bin", h}}));
    const bool sevenZip = !SevenZipTool().isEmpty();
    if (sevenZip) {
        const QString made = dir + QStringLiteral("/made/");
        ASSERT_TRUE(PythonWrite(made, {{"\xFF\xFEg.bin", g}}));
        ASSERT_TRUE(RunSevenZip(made, {QStringLiteral("a"), QStringLiteral("-bso0"), QStringLiteral("-mx1"),
                                       source + QStringLiteral("g.7z"), QStringLiteral(".")}));
    }
    TScanRunParams p = Params(0);
    p.RebuildMode = true;
    p.RebuildSources = {source};
    Scan(p, host);
    EXPECT_TRUE(Have("h", "h.bin"));
    EXPECT_EQ(ReadFile(roms + QStringLiteral("h/h.bin")), h);
    EXPECT_EQ(RawFiles(FileNameBytes(source)).count("\xFF\xFDh.bin"), 0u) << "the used source stays";
    if (sevenZip) {
        EXPECT_TRUE(Have("g", "g.bin"));
        EXPECT_EQ(ReadFile(roms + QStringLiteral("g/g.bin")), g);
        // Nothing of the extraction stays behind to block the next one.
        for (const QByteArray &f : RawFiles(FileNameBytes(WorkFolder())))
            EXPECT_FALSE(HasRawNameBytes(FileNameFromBytes(f))) << "left in the work folder: " << f.toHex().toStdString();
    }
    ExpectLogIsText();
}

// A ROMs folder whose own name is not UTF-8 is scanned and rebuilt into like any other.
TEST_F(RawFileNamesTest, RootWhoseNameIsNotUtf8)
{
    ASSERT_TRUE(PythonWrite(dir, {{"r\xE9oms/g/g.bin", g}}));
    ASSERT_TRUE(PythonWrite(source, {{"h.bin", h}}));
    TScanRunParams p = Params(0);
    p.RomsPath = dir + FileNameFromBytes("/r\xE9oms/");
    p.RebuildMode = true;
    p.RebuildSources = {source};
    Scan(p, host);
    EXPECT_TRUE(Have("g", "g.bin"));
    EXPECT_TRUE(Have("h", "h.bin"));
    EXPECT_EQ(RawFiles(FileNameBytes(p.RomsPath)), (std::set<QByteArray>{"g/g.bin", "h/h.bin"}));
    ExpectLogIsText();
}

// The scan cache keeps the bytes of the names it holds: a rescan finds such an archive there.
TEST_F(RawFileNamesTest, ScanCacheFindsArchivesWhoseNamesAreNotUtf8)
{
    const QString made = dir + QStringLiteral("/made/");
    Zip(made + QStringLiteral("g.zip"), {{"g.bin", g}});
    Zip(made + QStringLiteral("x.zip"), {{"h.bin", h}});
    ASSERT_TRUE(PythonWrite(roms, {{"g.zip", ReadFile(made + QStringLiteral("g.zip"))},
                                   {"\xFF\xFEx.zip", ReadFile(made + QStringLiteral("x.zip"))}}));
    TScanRunParams p = Params(1);
    p.DecisionAnswers = {daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll};
    const TScanRunCounters first = Scan(p, host);
    EXPECT_EQ(first.ArchivesOpened, 2);
    host = ScriptedHost();
    const TScanRunCounters again = Scan(p, host);
    EXPECT_EQ(again.ArchivesOpened, 0);
    EXPECT_EQ(again.CacheArchiveHits, 2);
    EXPECT_EQ(RawFiles(FileNameBytes(roms)), (std::set<QByteArray>{"g.zip", "\xFF\xFEx.zip"}));
}

// A member so named left in the extraction folder (by a run that was killed) neither stays nor
// blocks the next extraction.
TEST_F(RawFileNamesTest, LeftoverInTheExtractionFolderDoesNotBlockTheNextRun)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is missing";
    const QString made = dir + QStringLiteral("/made/");
    ASSERT_TRUE(PythonWrite(made, {{"h.bin", h}}));
    ASSERT_TRUE(RunSevenZip(made, {QStringLiteral("a"), QStringLiteral("-bso0"), source + QStringLiteral("h.7z"),
                                   QStringLiteral("h.bin")}));
    const QString extract = TArchiveSlots::TemporaryFolder() + QStringLiteral("1/");
    ASSERT_TRUE(PythonWrite(extract, {{"\xFF.bin", "left by a killed run"}, {"sub\xFE/\xFD", "deeper"}}));
    TScanRunParams p = Params(0);
    p.RebuildMode = true;
    p.RebuildSources = {source};
    Scan(p, host);
    EXPECT_TRUE(Have("h", "h.bin"));
    EXPECT_TRUE(RawFiles(FileNameBytes(extract)).empty());
}

// The bytes of a file, found by the bytes of its name.
QByteArray ReadByName(const QString &path)
{
    QFile file;
    return OpenFileForReading(file, path) ? file.readAll() : QByteArray();
}

// Members of a zip or 7z target, by their stored names, with their bytes.
std::map<QString, QByteArray> TargetMembers(const QString &archive)
{
    std::map<QString, QByteArray> out;
    const QString folder = NewTempDir(QStringLiteral("members"));
    if (archive.endsWith(QLatin1String(".zip"))) {
        ZipReader reader;
        if (!reader.Open(archive) || !ExtractZipEntries(reader.Handle(), folder).ok)
            return out;
    } else if (!RunSevenZip(folder, {QStringLiteral("x"), QStringLiteral("-bso0"), archive})) {
        return out;
    }
    for (const QByteArray &name : RawFiles(FileNameBytes(folder)))
        out[FileNameFromBytes(name)] = ReadByName(folder + u'/' + FileNameFromBytes(name));
    return out;
}

// Sources whose names are not UTF-8 (a loose file, a file in such a folder, a 7z member) are
// written into zip and TorrentZip targets as into any other, and used ones are deleted.
TEST_F(RawFileNamesTest, SourcesWhoseNamesAreNotUtf8GoIntoZipTargets)
{
    const bool sevenZip = !SevenZipTool().isEmpty();
    struct TCase
    {
        const char *name;
        bool torrentZip;
        bool fromSevenZip; // g comes from a 7z member so named, else from a loose file
    };
    const TCase cases[] = {{"zip, loose files", false, false},
                           {"TorrentZip, loose files", true, false},
                           {"zip, 7z member", false, true},
                           {"TorrentZip, 7z member", true, true}};
    int round = 0;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fromSevenZip && !sevenZip) {
            ADD_FAILURE() << "7zz is missing";
            continue;
        }
        roms = dir + QStringLiteral("/roms%1/").arg(++round);
        source = dir + QStringLiteral("/source%1/").arg(round);
        QDir().mkpath(roms);
        QDir().mkpath(source);
        if (c.fromSevenZip) {
            const QString made = dir + QStringLiteral("/made%1/").arg(round);
            ASSERT_TRUE(PythonWrite(made, {{"p\xE9.bin", g}}));
            ASSERT_TRUE(RunSevenZip(made, {QStringLiteral("a"), QStringLiteral("-bso0"), QStringLiteral("-mx1"),
                                           source + QStringLiteral("g.7z"), QStringLiteral(".")}));
        } else {
            ASSERT_TRUE(PythonWrite(source, {{"caf\xE9.bin", g}}));
        }
        ASSERT_TRUE(PythonWrite(source, {{"d\xE9/h.bin", h}}));
        host = ScriptedHost();
        TScanRunParams p = Params(1);
        p.RebuildMode = true;
        p.RebuildSources = {source};
        p.TorrentZip = c.torrentZip;
        p.DecisionAnswers[dkDeleteUnneeded] = daYesToAll;
        Scan(p, host);
        EXPECT_TRUE(Have("g", "g.bin"));
        EXPECT_TRUE(Have("h", "h.bin"));
        EXPECT_EQ(TargetMembers(roms + QStringLiteral("g.zip")), (std::map<QString, QByteArray>{{QStringLiteral("g.bin"), g}}));
        EXPECT_EQ(TargetMembers(roms + QStringLiteral("h.zip")), (std::map<QString, QByteArray>{{QStringLiteral("h.bin"), h}}));
        if (c.torrentZip) {
            EXPECT_TRUE(IsTorrentZipped(roms + QStringLiteral("g.zip")));
            EXPECT_TRUE(IsTorrentZipped(roms + QStringLiteral("h.zip")));
        }
        // Used, so gone; nothing of the run's own stays beside the sources.
        EXPECT_EQ(RawFiles(FileNameBytes(source)), std::set<QByteArray>{}) << "sources left";
        EXPECT_FALSE(LogMentions(QStringLiteral("is missing")));
        ExpectLogIsText();
    }
}

// A used member leaves its source archive also when the archive's name, or the member's, is not
// UTF-8: a 7z named b'v\xe9.7z', and a zip member stored without the UTF-8 flag as b'q\xff.bin'.
TEST_F(RawFileNamesTest, UsedMembersLeaveSourcesWhoseNamesAreNotUtf8)
{
    const QByteArray keep = "a member no set wants";
    struct TCase
    {
        const char *name;
        QByteArray archive; // the source's name
        bool sevenZip;
        QByteArray member;  // the used member's stored name
        quint8 system = 0;  // of a zip's entries: 0 MS-DOS, 3 Unix
    };
    const TCase cases[] = {{"7z named v\\xe9.7z", "v\xE9.7z", true, "g.bin"},
                           {"7z member p\\xe9.bin", "p.7z", true, "p\xE9.bin"},
                           {"zip member q\\xff.bin without the UTF-8 flag", "q.zip", false, "q\xFF.bin"},
                           {"the same from a zip made on Unix", "u.zip", false, "q\xFF.bin", 3},
                           {"zip named v\\xe9.zip", "v\xE9.zip", false, "g.bin"}};
    int round = 0;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sevenZip && SevenZipTool().isEmpty()) {
            ADD_FAILURE() << "7zz is missing";
            continue;
        }
        roms = dir + QStringLiteral("/roms%1/").arg(++round);
        source = dir + QStringLiteral("/source%1/").arg(round);
        QDir().mkpath(roms);
        QDir().mkpath(source);
        QByteArray archiveBytes;
        if (c.sevenZip) {
            const QString made = dir + QStringLiteral("/made%1/").arg(round);
            ASSERT_TRUE(PythonWrite(made, {{c.member, g}, {"keep.txt", keep}}));
            const QString built = dir + QStringLiteral("/built%1.7z").arg(round);
            ASSERT_TRUE(RunSevenZip(made, {QStringLiteral("a"), QStringLiteral("-bso0"), QStringLiteral("-mx1"), built,
                                           QStringLiteral(".")}));
            archiveBytes = ReadFile(built);
        } else {
            archiveBytes = BuildRawZip({{c.member, g, 0, c.system}, {"keep.txt", keep, 0, c.system}});
        }
        // More files than the run reads ahead on one thread: the sources' listings come from the
        // read-ahead, as in a real collection.
        QList<QPair<QByteArray, QByteArray>> files{{c.archive, archiveBytes}};
        std::set<QByteArray> expected{c.archive};
        for (int i = 0; i < 10; ++i) {
            files.append({"filler" + QByteArray::number(i) + ".txt", "no ROM " + QByteArray::number(i)});
            expected.insert(files.last().first);
        }
        ASSERT_TRUE(PythonWrite(source, files));
        host = ScriptedHost();
        TScanRunParams p = Params(0);
        p.RebuildMode = true;
        p.RebuildSources = {source};
        p.DecisionAnswers[dkDeleteUnneeded] = daYesToAll;
        Scan(p, host);
        EXPECT_TRUE(Have("g", "g.bin"));
        EXPECT_EQ(ReadFile(roms + QStringLiteral("g/g.bin")), g);
        // The archive is still there under its own name, without the used member, and nothing
        // was left beside it.
        EXPECT_EQ(RawFiles(FileNameBytes(source)), expected);
        const QString archive = source + FileNameFromBytes(c.archive);
        // Read through a copy with a plain name: the test's own tools take only UTF-8 names.
        const QString copy = dir + QStringLiteral("/copy%1").arg(round) + (c.sevenZip ? QStringLiteral(".7z") : QStringLiteral(".zip"));
        WriteFile(copy, ReadByName(archive));
        const std::map<QString, QByteArray> members = TargetMembers(copy);
        EXPECT_EQ(members, (std::map<QString, QByteArray>{{QStringLiteral("keep.txt"), keep}}));
        ExpectLogIsText();
    }
}

// A zip root's fix scan takes a loose file so named (and one in a folder so named) into its set's
// zip at once, instead of moving it to the backup folder and back.
TEST_F(RawFileNamesTest, ZipRootFixScanTakesLooseFilesSoNamed)
{
    ASSERT_TRUE(PythonWrite(roms, {{"caf\xE9.bin", g}, {"d\xE9/h.bin", h}}));
    Scan(Params(1), host);
    EXPECT_TRUE(Have("g", "g.bin"));
    EXPECT_TRUE(Have("h", "h.bin"));
    EXPECT_EQ(TargetMembers(roms + QStringLiteral("g.zip")), (std::map<QString, QByteArray>{{QStringLiteral("g.bin"), g}}));
    EXPECT_EQ(TargetMembers(roms + QStringLiteral("h.zip")), (std::map<QString, QByteArray>{{QStringLiteral("h.bin"), h}}));
    int errors = 0;
    for (const TLogged &e : host.log)
        errors += e.kind == lekError ? 1 : 0;
    EXPECT_EQ(errors, 0);
    EXPECT_FALSE(LogMentions(QStringLiteral("is missing")));
    // A second scan finds everything in place and moves nothing.
    host = ScriptedHost();
    Scan(Params(1), host);
    EXPECT_EQ(host.Count(172), 0);
    EXPECT_TRUE(Have("g", "g.bin"));
    ExpectLogIsText();
}

} // namespace

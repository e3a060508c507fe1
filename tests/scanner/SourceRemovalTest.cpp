// Whether a file may leave its folder is decided from what is on the disk now, never from a cache
// or from a step that did not happen: a source replaced between two runs with other bytes of the
// same size and date, a file the file system will not let go (immutable), a file in the way of
// an extension fix, an archive with bytes in front of it, a file whose place is lost before it
// can go back.
#include "scanner/HandOverJournal.h"
#include "scanner/Rebuild.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

class SourceRemovalTest : public RebuildFixture
{
protected:
    void TearDown() override
    {
        for (const QString &path : immutable)
            RunTool(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
        RebuildFixture::TearDown();
    }

    // Makes the file immutable (chattr +i); false when this file system or user cannot.
    bool MakeImmutable(const QString &path)
    {
        if (!Installed("chattr") || !RunTool(QStringLiteral("chattr"), {QStringLiteral("+i"), path}))
            return false;
        immutable.append(path);
        return true;
    }

    QStringList immutable;

public:
    // A rebuild into zips whose deletions are declined: the sources stay, their hashes cached.
    void RebuildKeepingSources()
    {
        TScanRunParams keep = RebuildParams(1);
        keep.DecisionAnswers[dkDeleteUnneeded] = daNoToAll;
        ScriptedHost host;
        Scan(keep, host);
    }
};

// ---- A cache never decides alone that a source may go ----

// The first rebuild puts the ROM in its set and keeps the source; then the user puts other bytes
// of the same size and date under the source's name (cp -p, rsync -t). The rebuild cache still
// names the old bytes for that name, size and date: the second rebuild must not delete the file.
TEST_F(SourceRemovalTest, ASourceReplacedWithItsSizeAndDateIsNotDeletedOnTheCachesWord)
{
    if (!Installed("cp") || !Installed("touch"))
        GTEST_SKIP() << "cp and touch are needed";
    const QByteArray rom = "AAAA the rom of set game", other = "BBBB bytes nobody else h";
    ASSERT_EQ(rom.size(), other.size());
    Import({{"game", "a.bin", rom}});
    const QString path = source + "a.bin";
    WriteFile(path, rom);
    ASSERT_TRUE(RunTool("touch", {"-d", "2001-02-03 04:05:06", path}));

    for (const int rootKind : {1, 0}) {
        SCOPED_TRACE(rootKind == 1 ? "zip root" : "folder root");
        TScanRunParams keep = RebuildParams(rootKind);
        keep.DecisionAnswers[dkDeleteUnneeded] = daNoToAll;
        ScriptedHost first;
        Scan(keep, first);
        ASSERT_TRUE(Have("game", "a.bin"));
        ASSERT_EQ(ReadFile(path), rom) << "the first run keeps its source";

        const QString staged = dir + "/elsewhere/a.bin";
        WriteFile(staged, other);
        ASSERT_TRUE(RunTool("touch", {"-d", "2001-02-03 04:05:06", staged}));
        ASSERT_TRUE(RunTool("cp", {"-p", staged, path}));

        ScriptedHost second;
        Scan(RebuildParams(rootKind), second);
        ASSERT_TRUE(QFileInfo::exists(path)) << "deleted on the cache's word";
        EXPECT_EQ(ReadFile(path), other);
        EXPECT_EQ(second.Count(318, lekDone), 0);
        ExpectAllPresent({rom, other});

        // Back to the rom for the other root kind, with a fresh set.
        WriteFile(path, rom);
        ASSERT_TRUE(RunTool("touch", {"-d", "2001-02-03 04:05:06", path}));
        QDir(roms).removeRecursively();
        QDir().mkpath(roms);
    }
}

// The rebuild cache names what a source holds only while it is the same file with the same times:
// a source rewritten with other bytes of the same size and its date put back (cp -p over it) is
// read again, and its bytes go where they belong.
TEST_F(SourceRemovalTest, ASourceRewrittenWithItsSizeAndDatePutBackIsReadAgain)
{
    if (!Installed("cp") || !Installed("touch"))
        GTEST_SKIP() << "cp and touch are needed";
    const QByteArray rom = "AAAA the rom of set game", other = "BBBB the rom of set next";
    ASSERT_EQ(rom.size(), other.size());
    Import({{"game", "a.bin", rom}, {"next", "b.bin", other}});
    const QString path = source + "a.bin";
    WriteFile(path, rom);
    ASSERT_TRUE(RunTool("touch", {"-d", "2001-02-03 04:05:06", path}));
    TScanRunParams keep = RebuildParams(0);
    keep.DecisionAnswers[dkDeleteUnneeded] = daNoToAll;
    ScriptedHost first;
    Scan(keep, first);
    ASSERT_TRUE(Have("game", "a.bin"));
    ASSERT_FALSE(Have("next", "b.bin"));

    const QString staged = dir + "/elsewhere/a.bin";
    WriteFile(staged, other);
    ASSERT_TRUE(RunTool("touch", {"-d", "2001-02-03 04:05:06", staged}));
    ASSERT_TRUE(RunTool("cp", {"-p", staged, path}));
    ScriptedHost second;
    Scan(keep, second);
    EXPECT_TRUE(Have("next", "b.bin")) << "the source was taken for what the cache said it held";
    EXPECT_EQ(ReadFile(roms + "next/b.bin"), other);
    EXPECT_EQ(ReadFile(roms + "game/a.bin"), rom);
    ExpectAllPresent({rom, other});
}

// The cache that is right still lets the source go, once its bytes are read.
TEST_F(SourceRemovalTest, ASourceTheCacheNamesRightlyGoesAfterItsBytesAreRead)
{
    const QByteArray rom = "AAAA the rom of set game";
    Import({{"game", "a.bin", rom}});
    const QString path = source + "a.bin";
    WriteFile(path, rom);
    TScanRunParams keep = RebuildParams(1);
    keep.DecisionAnswers[dkDeleteUnneeded] = daNoToAll;
    ScriptedHost first;
    Scan(keep, first);
    ASSERT_TRUE(QFileInfo::exists(path));

    ScriptedHost second;
    Scan(RebuildParams(1), second);
    EXPECT_TRUE(second.Logged(318, lekDone, path));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(Have("game", "a.bin"));
}

// ---- A refused move leaves the file counted where it is ----

// A complete set whose archive needs a fix (an extra member) but cannot be moved out (immutable):
// the set stays counted as it is, whether the extra member comes after its ROMs or before them
// (they are then checked only after the refused move).
TEST_F(SourceRemovalTest, ARefusedHandOverLeavesTheSetCounted)
{
    if (!Installed("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const QByteArray a = "rom a, the first of set s", b = "rom b, the second of set s";
    const QByteArray c = "rom c of set t";
    Import({{"s", "a.bin", a}, {"s", "b.bin", b}, {"t", "c.bin", c}});
    const QList<QPair<QByteArray, QByteArray>> orders[] = {
        {{"a.bin", a}, {"b.bin", b}, {"zz.txt", "junk"}},
        {{"0junk.bin", "junk"}, {"a.bin", a}, {"b.bin", b}},
    };
    for (const auto &entries : orders) {
        SCOPED_TRACE(entries.first().first.toStdString() + " first");
        for (const QString &path : std::as_const(immutable))
            RunTool(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
        immutable.clear();
        QDir(roms).removeRecursively();
        QDir(cache).removeRecursively();
        ASSERT_TRUE(PythonZip(roms + "s.zip", entries));
        if (!MakeImmutable(roms + "s.zip"))
            GTEST_SKIP() << "chattr +i is not allowed here";

        ScriptedHost host;
        Scan(Params(1), host);
        EXPECT_TRUE(host.Logged(172, lekError, roms + "s.zip")) << "the refused move is logged";
        EXPECT_TRUE(Have("s", "a.bin"));
        EXPECT_TRUE(Have("s", "b.bin"));
        EXPECT_EQ(Counts(), QStringLiteral("1/2/2/3"));
    }
}

// ---- A hand-over that cannot be put back keeps its note ----

// The originals the notes of the program folder's hand-over journal name.
QStringList NotedOriginals()
{
    QFile file(THandOverJournal::DefaultPath());
    QStringList out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            out << QFile::decodeName(QByteArray::fromBase64(line.split('\t').first()));
    return out;
}

class LostPlaceTest;

struct TLostPlace
{
    const char *name;
    const char *what;
    // Takes the zip's place away, or gives it back; false when that cannot be done here.
    std::function<bool(LostPlaceTest &, const QString &zip)> take, giveBack;
};

void PrintTo(const TLostPlace &place, std::ostream *out)
{
    *out << place.what;
}

class LostPlaceTest : public SourceRemovalTest, public ::testing::WithParamInterface<TLostPlace>
{
public:
    using SourceRemovalTest::MakeImmutable;
    using SourceRemovalTest::immutable;
};

// A set zip with a member of nobody's goes to the backup folder for its fix. Between the move out
// and the move back its place is lost: the set cannot be written there, and the zip cannot go
// back. Its note stays in the program folder, and the next run, with the place free again, puts
// it back: the set is not left in the backup folder for good.
TEST_P(LostPlaceTest, TheNoteStaysUntilALaterRunPutsTheZipBack)
{
    if (!Installed("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const QByteArray a = "rom a, the first of set s", b = "rom b, the second of set s", c = "rom c of set t";
    Import({{"s", "a.bin", a}, {"s", "b.bin", b}, {"t", "c.bin", c}});
    const QString zip = roms + "s.zip";
    ASSERT_TRUE(PythonZip(zip, {{"a.bin", a}, {"b.bin", b}, {"zz.txt", "a file of nobody's"}}));
    const QByteArray before = ReadFile(zip);

    const TRebuildFileFn rebuild = RebuildFileHook;
    bool taken = false, takenAway = false;
    RebuildFileHook = [&](TScanRun &run, const QString &path, int kind, bool *complete) {
        // Called with complete for a file of a root that a hand-over has just moved out.
        if (complete && !taken) {
            taken = true;
            takenAway = GetParam().take(*this, zip);
        }
        return rebuild(run, path, kind, complete);
    };
    ScriptedHost first;
    Scan(Params(1), first);
    RebuildFileHook = rebuild;
    ASSERT_TRUE(taken) << "the zip was never handed over";
    if (!takenAway)
        GTEST_SKIP() << GetParam().what << ": cannot be done here";
    EXPECT_TRUE(first.Logged(172, lekError, zip)) << "the failed move back is logged";
    EXPECT_EQ(NotedOriginals(), QStringList{zip}) << "the note is kept";
    EXPECT_TRUE(Contents({backup}).count(before)) << "the zip waits whole in the backup folder";

    // A run while the place is still lost keeps the note and says so.
    TScanRunParams checkOnly = Params(1);
    checkOnly.DecisionAnswers[dkFixFiles] = daNoToAll;
    ScriptedHost meanwhile;
    Scan(checkOnly, meanwhile);
    EXPECT_TRUE(meanwhile.Logged(172, lekError, zip));
    EXPECT_EQ(NotedOriginals(), QStringList{zip}) << "the note is kept while its place is lost";
    EXPECT_TRUE(Contents({backup}).count(before));

    ASSERT_TRUE(GetParam().giveBack(*this, zip));
    ScriptedHost second;
    Scan(checkOnly, second);
    EXPECT_TRUE(second.Logged(172, lekWarning, GetLangText(txKeptInPlaceInterrupted)));
    EXPECT_TRUE(NotedOriginals().isEmpty()) << "the finished note goes";
    EXPECT_EQ(ReadFile(zip), before);
    EXPECT_TRUE(FileNames(backup).isEmpty()) << FileNames(backup).join(u',').toStdString();
    EXPECT_EQ(Counts(), QStringLiteral("1/2/2/3"));
}

INSTANTIATE_TEST_SUITE_P(
    Places, LostPlaceTest,
    ::testing::Values(
        TLostPlace{"FolderTakesItsName", "a folder takes its name",
                   [](LostPlaceTest &, const QString &zip) { return QDir().mkdir(zip); },
                   [](LostPlaceTest &, const QString &zip) { return QDir().rmdir(zip) || !QFileInfo::exists(zip); }},
        // Immutable, as root; without write permission, as a user (root ignores it).
        TLostPlace{"RootNoLongerWritable", "the root can no longer be written",
                   [](LostPlaceTest &test, const QString &zip) {
                       const QString folder = QFileInfo(zip).absolutePath();
                       if (test.MakeImmutable(folder))
                           return true;
                       return ::geteuid() != 0 && QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
                   },
                   [](LostPlaceTest &test, const QString &zip) {
                       const QString folder = QFileInfo(zip).absolutePath();
                       if (test.immutable.removeAll(folder) > 0)
                           return RunTool(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
                       return QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                   }}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- A set archive with bytes in front is never changed ----

enum class TFront { Stub, Concatenated };

class BytesInFrontTest : public SourceRemovalTest, public ::testing::WithParamInterface<TFront>
{
};

// The set's zip has other data in front (a stub, or two archives cat'ed together); the program
// reads it as holding two ROMs of the set. A rebuild that brings the third ROM must not take the
// two away: the archive stays as it is, the two stay counted, and nothing is lost.
TEST_P(BytesInFrontTest, AnAddLeavesTheArchiveAndItsRomsInPlace)
{
    if (!Installed("python3") || !Installed("sh"))
        GTEST_SKIP() << "python3 and sh are needed";
    const QByteArray a = "rom a of set game", b = "rom b of set game", c = "rom c of set game";
    Import({{"game", "a.bin", a}, {"game", "b.bin", b}, {"game", "c.bin", c}});
    const QString zip = dir + "/made/game.zip";
    ASSERT_TRUE(PythonZip(zip, {{"a.bin", a}, {"b.bin", b}}));
    const QString front = GetParam() == TFront::Stub ? WriteFile(dir + "/made/stub", QByteArray(300, 'S'))
                                                      : dir + "/made/other.zip";
    if (GetParam() == TFront::Concatenated)
        ASSERT_TRUE(PythonZip(front, {{"x.txt", "another archive"}}));
    ASSERT_TRUE(RunTool("sh", {"-c", "cat \"$1\" \"$2\" > \"$3\"", "sh", front, zip, roms + "game.zip"}));
    const QByteArray before = ReadFile(roms + "game.zip");
    ScriptedHost check;
    Scan(Params(1), check);
    ASSERT_TRUE(Have("game", "a.bin") && Have("game", "b.bin")) << "the archive is read as holding a and b";

    WriteFile(source + "c.bin", c);
    ScriptedHost host;
    Scan(RebuildParams(1), host);
    EXPECT_TRUE(Have("game", "a.bin"));
    EXPECT_TRUE(Have("game", "b.bin"));
    EXPECT_EQ(ReadFile(roms + "game.zip"), before) << "an archive with bytes in front is never changed";
    EXPECT_TRUE(FileNames(backup).isEmpty()) << FileNames(backup).join(",").toStdString();
    ExpectAllPresent({a, b, c});
}

INSTANTIATE_TEST_SUITE_P(Fronts, BytesInFrontTest, ::testing::Values(TFront::Stub, TFront::Concatenated),
                         [](const auto &info) { return info.param == TFront::Stub ? std::string("Stub") : std::string("CatOfTwoZips"); });

// ---- What the log says of a source that goes or stays ----

// A RAR behind a stub (a program, or other bytes) is not read as a source: it is left as it is
// and the log says it was skipped and why, as a warning.
TEST_F(SourceRemovalTest, ARarBehindAStubIsSkippedAndTheLogSaysSo)
{
    const QByteArray rar = ReadFile(FixturesDir() + "/rar/read_format_rar5_stored.rar");
    ASSERT_FALSE(rar.isEmpty());
    Import({{"game", "a.bin", "the rom of set game"}});
    const QByteArray bytes = QByteArray(300, 'S') + rar;
    const QString stubbed = WriteFile(source + "stubbed.rar", bytes);
    ScriptedHost host;
    Scan(RebuildParams(1), host);
    EXPECT_EQ(ReadFile(stubbed), bytes);
    bool said = false;
    for (const TLogged &e : host.log) {
        EXPECT_NE(e.kind, lekError) << qPrintable(e.message + " | " + e.detail);
        said = said || (e.kind == lekWarning && e.message.startsWith(GetLangText(txSkippedName).arg(stubbed)));
    }
    EXPECT_TRUE(said) << "the log says the archive was not used";
}


struct TSourceLogCase
{
    const char *name;
    // Makes the source (in the folder given) of the ROM; false when it could not.
    bool (*make)(SourceRemovalTest &test, const QString &source, const QByteArray &rom);
    bool goes;         // the source is deleted, else kept
    int keptText;      // the text the kept source's warning names (0: none to check)
};

class SourceLogTest : public SourceRemovalTest, public ::testing::WithParamInterface<TSourceLogCase>
{
};

// The ROM is rebuilt from the source every time. A source that may go goes; one kept on purpose
// (bytes in front that no listing shows, a member that is not what its cached listing said) is
// kept with a warning that says why, and none of it is logged as an error.
TEST_P(SourceLogTest, AKeptSourceIsAWarningWithItsCause)
{
    const TSourceLogCase &c = GetParam();
    if (!Installed("python3") || !Installed("sh") || SevenZipTool().isEmpty())
        GTEST_SKIP() << "python3, sh and 7zz are needed";
    const QByteArray rom = "AAAA the rom of set game";
    Import({{"game", "a.bin", rom}});
    ASSERT_TRUE(c.make(*this, source, rom));
    const QString pack = source + "pack.zip";

    ScriptedHost host;
    Scan(RebuildParams(1), host);

    EXPECT_TRUE(Have("game", "a.bin"));
    EXPECT_EQ(QFileInfo::exists(pack), !c.goes);
    if (c.keptText != 0)
        EXPECT_TRUE(host.Logged(318, lekWarning, GetLangText(c.keptText))) << "the cause is said";
    for (const TLogged &e : host.log)
        EXPECT_NE(e.kind, lekError) << qPrintable(e.message + " | " + e.detail);
    ExpectAllPresent({rom});
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceLogTest,
    ::testing::Values(
        // 7-Zip warns about the extension, but reads the archive whole once told its type.
        TSourceLogCase{"SevenZipNamedZip",
                       [](SourceRemovalTest &, const QString &source, const QByteArray &rom) {
                           WriteFile(source + "in/a.bin", rom);
                           return RunSevenZip(source + "in", {"a", "-t7z", "--", source + "pack.zip", "a.bin"})
                                  && QDir(source + "in").removeRecursively();
                       },
                       true, 0},
        TSourceLogCase{"StubInFrontOfTheZip",
                       [](SourceRemovalTest &, const QString &source, const QByteArray &rom) {
                           const QString made = source + "../made/";
                           return PythonZip(made + "pack.zip", {{"a.bin", rom}})
                                  && !WriteFile(made + "stub", QByteArray(300, 'S')).isEmpty()
                                  && RunTool("sh", {"-c", "cat \"$1\" \"$2\" > \"$3\"", "sh", made + "stub",
                                                    made + "pack.zip", source + "pack.zip"});
                       },
                       false, txDataInFront},
        // The first run (deletion declined) caches the zip's listing; then another zip of the same
        // size and date takes its place, its a.bin holding other bytes. The cached listing no
        // longer stands for the file (its change time moved): the zip is listed again, and its
        // a.bin, not the ROM now, keeps it where it is without a word.
        TSourceLogCase{"MemberNotAsTheCacheSaid",
                       [](SourceRemovalTest &test, const QString &source, const QByteArray &rom) {
                           const QString pack = source + "pack.zip", made = source + "../made/pack.zip";
                           QByteArray other = rom;
                           other[0] = 'B';
                           if (!PythonZip(pack, {{"a.bin", rom}}) || !RunTool("touch", {"-d", "2001-02-03", pack}))
                               return false;
                           test.RebuildKeepingSources();
                           return PythonZip(made, {{"a.bin", other}}) && QFileInfo(made).size() == QFileInfo(pack).size()
                                  && RunTool("touch", {"-d", "2001-02-03", made}) && RunTool("cp", {"-p", made, pack});
                       },
                       false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- The extension fix and the file in its way ----

struct TInTheWayCase
{
    const char *name;
    const char *misnamed; // holds a zip under another extension
};

class FileInTheWayTest : public SourceRemovalTest, public ::testing::WithParamInterface<TInTheWayCase>
{
};

// roms/game.zip holds the whole set; a second zip with one of its ROMs sits beside it under a
// name the extension fix would give game.zip. The complete one stays where it is.
TEST_P(FileInTheWayTest, TheArchiveThatHoldsMoreOfTheSetStays)
{
    if (!Installed("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const QByteArray a = "rom a of set game", b = "rom b of set game";
    Import({{"game", "a.bin", a}, {"game", "b.bin", b}});
    ASSERT_TRUE(PythonZip(roms + "game.zip", {{"a.bin", a}, {"b.bin", b}}));
    ASSERT_TRUE(PythonZip(roms + QString::fromLatin1(GetParam().misnamed), {{"a.bin", a}}));
    const std::multiset<QByteArray> inputs = Contents({roms});

    ScriptedHost host;
    Scan(Params(1), host);
    EXPECT_TRUE(Have("game", "a.bin"));
    EXPECT_TRUE(Have("game", "b.bin"));
    EXPECT_EQ(Counts(), QStringLiteral("1/2/1/2"));
    EXPECT_EQ(StoredMembers(roms + "game.zip").size(), 2);
    ExpectNothingLost(inputs);
}

INSTANTIATE_TEST_SUITE_P(Names, FileInTheWayTest,
                         ::testing::Values(TInTheWayCase{"UpperCaseExtension", "game.ZIP"},
                                           TInTheWayCase{"ZipNamedAs7z", "game.7z"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

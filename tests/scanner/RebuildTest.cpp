// Rebuild runs from a source folder (loose files and zips) into folder, zip and 7z roots under
// the three split modes, with scripted decisions: which files and members land where, which
// rows are present, what the log says, which sources go, and that no content is ever lost.
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/Torrent7zWriter.h"
#include "platform/archive/TorrentZipWriter.h"
#include "platform/archive/ZipReader.h"
#include "scanner/Rebuild.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QDir>
#include <sys/resource.h>
#include <sys/stat.h>
#include <chrono>
#include <thread>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

struct TDatRom
{
    QString set;
    QString name;
    QByteArray data;
    QString cloneOf;
    QString merge;
};

QByteArray DatWithClones(const QList<TDatRom> &roms)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Rebuild test</name>"
                     "<description>Rebuild test</description></header>\n";
    QString current;
    for (const TDatRom &r : roms) {
        if (r.set != current) {
            if (!current.isEmpty())
                xml += "</game>\n";
            current = r.set;
            xml += "<game name=\"" + r.set.toUtf8() + "\"";
            if (!r.cloneOf.isEmpty())
                xml += " cloneof=\"" + r.cloneOf.toUtf8() + "\" romof=\"" + r.cloneOf.toUtf8() + "\"";
            xml += "><description>" + r.set.toUtf8() + "</description>\n";
        }
        xml += "<rom name=\"" + r.name.toUtf8() + "\"";
        if (!r.merge.isEmpty())
            xml += " merge=\"" + r.merge.toUtf8() + "\"";
        xml += " size=\"" + QByteArray::number(r.data.size()) + "\" crc=\""
               + QByteArray::number(Crc(r.data), 16).rightJustified(8, '0') + "\" md5=\""
               + QCryptographicHash::hash(r.data, QCryptographicHash::Md5).toHex() + "\" sha1=\""
               + QCryptographicHash::hash(r.data, QCryptographicHash::Sha1).toHex() + "\"/>\n";
    }
    xml += "</game>\n</datafile>\n";
    return xml;
}

// Member names with their CRC-32 as the archive's directory holds them.
std::map<QString, quint32> Members(const QString &archive)
{
    const ArchiveListing listing =
        archive.endsWith(QLatin1String(".7z")) ? ListSevenZipArchive(archive) : ListZipArchive(archive);
    std::map<QString, quint32> out;
    for (const ArchiveMember &m : listing.members)
        if (!m.isFolder)
            out[m.name] = m.crc;
    return out;
}

// The CRC-32 of every loose file and of every member of every zip and 7z below the folders.
std::multiset<quint32> ContentHashes(const QStringList &folders)
{
    std::multiset<quint32> out;
    for (const QString &folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            out.insert(Crc(ReadFile(path)));
            if (path.endsWith(QLatin1String(".zip")) || path.endsWith(QLatin1String(".7z")))
                for (const auto &[name, crc] : Members(path))
                    out.insert(crc);
        }
    }
    return out;
}

bool SevenZipAvailable()
{
    return !SevenZipTool().isEmpty();
}

class RebuildTest : public RebuildFixture
{
protected:
    void ImportXml(const QByteArray &xml, int splitMode = 1)
    {
        ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("rebuild.xml"), xml), 0), diImported);
        profile = Int("SELECT MAX(ID) FROM Profiles");
        Z = ProfileTableName(QLatin1Char('Z'), profile);
        db.execSql(QStringLiteral("UPDATE Profiles SET Filemode = %1 WHERE ID = %2").arg(splitMode).arg(profile));
    }

    // Every input is still somewhere: in the sources, the roots or the backup folder (here by the
    // CRC-32 the archives' directories give).
    void ExpectAllPresent(const QList<QByteArray> &inputs)
    {
        const std::multiset<quint32> present = ContentHashes({source, roms, backup});
        for (const QByteArray &bytes : inputs)
            EXPECT_TRUE(present.count(Crc(bytes)) > 0) << "lost: " << bytes.left(40).toStdString();
    }

    QString Target(const QString &set, int rootKind) const
    {
        return roms + set + (rootKind == 1 ? ".zip" : rootKind == 3 ? ".7z" : "/");
    }

    // The ROM names the root holds for the set.
    QStringList Held(const QString &set, int rootKind) const
    {
        QStringList names;
        if (rootKind == 0) {
            for (const QString &name : FileNames(Target(set, 0)))
                names.append(name.mid(1));
        } else {
            for (const auto &[name, crc] : Members(Target(set, rootKind)))
                names.append(name);
        }
        names.sort();
        return names;
    }
};

// ---- A small collection into each kind of root under each split mode ----

struct TEndToEndCase
{
    int rootKind;
    int splitMode;
};

std::string EndToEndCaseName(const ::testing::TestParamInfo<TEndToEndCase> &info)
{
    static const char *kinds[4] = {"Folder", "Zip", "Rar", "SevenZip"};
    return std::string(kinds[info.param.rootKind]) + "Mode" + std::to_string(info.param.splitMode);
}

class RebuildEndToEndTest : public RebuildTest, public ::testing::WithParamInterface<TEndToEndCase>
{
};

TEST_P(RebuildEndToEndTest, SourcesBecomeSetsAndUsedSourcesGo)
{
    const auto [rootKind, splitMode] = GetParam();
    if (rootKind == 3 && !SevenZipAvailable())
        GTEST_SKIP() << "7zz is not installed";
    // Staging folders of runs that earlier tests killed on purpose are theirs, not this run's.
    const QStringList stagingBefore = QDir(WorkFolder()).entryList({"rebuild-*"}, QDir::AllEntries | QDir::Hidden);
    const QByteArray p1 = "parent one", p2 = "parent two", c1 = "clone one", s1 = "solo one", s2 = "solo two";
    ImportXml(DatWithClones({{"pa", "p1.bin", p1},
                             {"pa", "p2.bin", p2},
                             {"pc", "p1.bin", p1, "pa", "p1.bin"},
                             {"pc", "c1.bin", c1, "pa"},
                             {"solo", "s1.bin", s1},
                             {"solo", "s2.bin", s2}}),
              splitMode);
    WriteFile(source + "deep/p1 copy.bin", p1);
    WriteFile(source + "c1.bin", c1);
    Zip(source + "pack.zip", {{"p2.bin", p2}, {"s1.bin", s1}, {"junk.txt", "not a rom"}});
    WriteFile(source + "unrelated.txt", "nobody's");
    const QList<QByteArray> inputs{p1, p2, c1, s1, "not a rom", "nobody's"};

    ScriptedHost host;
    Scan(RebuildParams(rootKind), host);

    struct TExpected
    {
        QMap<QString, QStringList> sets;
        QString counts;
        int writes;
    };
    const TExpected expected[3] = {
        {{{"pa", {"c1.bin", "p1.bin", "p2.bin"}}, {"solo", {"s1.bin"}}}, "1/4/2/5", 4},
        {{{"pa", {"p1.bin", "p2.bin"}}, {"pc", {"c1.bin"}}, {"solo", {"s1.bin"}}}, "2/4/3/5", 4},
        {{{"pa", {"p1.bin", "p2.bin"}}, {"pc", {"c1.bin", "p1.bin"}}, {"solo", {"s1.bin"}}}, "2/5/3/6", 5},
    };
    const TExpected &want = expected[splitMode];
    QStringList setsInRoot;
    for (const QString &entry : QDir(roms).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        setsInRoot.append(rootKind == 0 ? entry : QFileInfo(entry).completeBaseName());
    EXPECT_EQ(setsInRoot, QStringList(want.sets.keys()));
    for (auto it = want.sets.cbegin(); it != want.sets.cend(); ++it)
        EXPECT_EQ(Held(it.key(), rootKind), it.value()) << qPrintable(it.key());
    if (rootKind == 0)
        EXPECT_EQ(ReadFile(roms + "solo/s1.bin"), s1);
    else
        EXPECT_EQ(Members(Target("solo", rootKind)).at("s1.bin"), Crc(s1));

    EXPECT_TRUE(Have("pa", "p1.bin"));
    EXPECT_TRUE(Have("solo", "s1.bin"));
    EXPECT_FALSE(Have("solo", "s2.bin"));
    EXPECT_EQ(Counts(), want.counts);

    // One line per ROM written, one per used source deleted; nothing went to the backup folder.
    EXPECT_EQ(host.Count(306, lekDone, 0), want.writes);
    EXPECT_EQ(host.Count(306, lekError), 0);
    EXPECT_TRUE(host.Logged(306, lekDone, source + "pack.zip > s1.bin"));
    EXPECT_EQ(host.Count(318, lekDone, 4), 4);
    EXPECT_TRUE(host.Logged(318, lekDone, source + "deep/p1 copy.bin"));
    EXPECT_EQ(host.Count(195, lekHeader), 1);
    EXPECT_TRUE(FileNames(backup).isEmpty());
    EXPECT_EQ(FileNames(source), (QStringList{"/pack.zip", "/unrelated.txt"}));
    EXPECT_EQ(Members(source + "pack.zip"), (std::map<QString, quint32>{{"junk.txt", Crc("not a rom")}}));
    ExpectAllPresent(inputs);
    // No staging folder is left behind.
    EXPECT_EQ(QDir(WorkFolder()).entryList({"rebuild-*"}, QDir::AllEntries | QDir::Hidden), stagingBefore);

    // A second run finds everything in place: nothing written, nothing lost.
    ScriptedHost again;
    Scan(RebuildParams(rootKind), again);
    EXPECT_EQ(again.Count(306), 0);
    EXPECT_EQ(Counts(), want.counts);
}

INSTANTIATE_TEST_SUITE_P(RootsAndModes, RebuildEndToEndTest,
                         ::testing::Values(TEndToEndCase{0, 0}, TEndToEndCase{0, 1}, TEndToEndCase{0, 2},
                                           TEndToEndCase{1, 0}, TEndToEndCase{1, 1}, TEndToEndCase{1, 2},
                                           TEndToEndCase{3, 0}, TEndToEndCase{3, 1}, TEndToEndCase{3, 2}),
                         EndToEndCaseName);

// ---- Sources ----

TEST_F(RebuildTest, SourceZipWithCaseTwinsIsNeverDeletedWhole)
{
    ImportXml(DatWithClones({{"twin", "rom.bin", "lower twin"}}));
    // Both twins are the ROM's size; only one has its bytes. Whichever the listing keeps, the
    // other one must survive in the source.
    for (const bool lowerFirst : {true, false}) {
        SCOPED_TRACE(lowerFirst ? "lower case first" : "upper case first");
        QDir(roms).removeRecursively();
        QDir().mkpath(roms);
        const QList<QPair<QByteArray, QByteArray>> members =
            lowerFirst ? QList<QPair<QByteArray, QByteArray>>{{"rom.bin", "lower twin"}, {"ROM.BIN", "upper twin"}}
                       : QList<QPair<QByteArray, QByteArray>>{{"ROM.BIN", "upper twin"}, {"rom.bin", "lower twin"}};
        Zip(source + "twins.zip", members);
        ScriptedHost host;
        Scan(RebuildParams(1), host);
        ASSERT_TRUE(QFileInfo::exists(source + "twins.zip"));
        EXPECT_EQ(Members(source + "twins.zip").count("ROM.BIN"), 1u);
        ExpectAllPresent({"lower twin", "upper twin"});
        QFile::remove(source + "twins.zip");
    }
}

// A write that cannot be completed leaves every source as it was and no row present.
TEST_F(RebuildTest, FailingWriteLeavesSourcesWhole)
{
    // Past anything the database and the caches write, below what one ROM needs.
    const int romSize = 6 * 1024 * 1024;
    const rlim_t limit = 3 * 1024 * 1024;
    const QByteArray big = Noise(romSize, 7), other = Noise(romSize, 8);
    ImportXml(DatWithClones({{"big", "big.bin", big}, {"big", "b2.bin", other}}));
    for (const int rootKind : {0, 1, 3}) {
        if (rootKind == 3 && !SevenZipAvailable())
            continue;
        SCOPED_TRACE(rootKind);
        QDir(roms).removeRecursively();
        QDir().mkpath(roms);
        WriteFile(source + "big.bin", big);
        Zip(source + "pack.zip", {{"b2.bin", other}});
        const QByteArray packBefore = ReadFile(source + "pack.zip");
        ScriptedHost host;
        TScanRunParams p = RebuildParams(rootKind);
        p.RootLevel = {0, 0, 0};
        p.ScanAfterRebuild = false;
        {
            TFileSizeLimit limited(limit);
            ASSERT_TRUE(limited.ok);
            TScanRun run(p, host);
            EXPECT_NO_THROW(run.Execute());
        }
        EXPECT_EQ(ReadFile(source + "big.bin"), big);
        EXPECT_EQ(ReadFile(source + "pack.zip"), packBefore);
        EXPECT_FALSE(Have("big", "big.bin"));
        EXPECT_FALSE(Have("big", "b2.bin"));
        EXPECT_GE(host.Count(306, lekError), 1);
        EXPECT_EQ(host.Count(306, lekDone), 0);
        EXPECT_EQ(host.Count(318, lekDone), 0);
        // No half-written file took a ROM's name.
        EXPECT_FALSE(QFileInfo::exists(roms + "big/big.bin"));
        EXPECT_FALSE(QFileInfo::exists(roms + "big/b2.bin"));
        EXPECT_FALSE(QFileInfo::exists(roms + "big.zip"));
        EXPECT_FALSE(QFileInfo::exists(roms + "big.7z"));
    }
}

// ---- Existing targets ----

TEST_F(RebuildTest, WrongMemberOfASetArchiveGoesToBackupAndIsReplaced)
{
    ImportXml(DatWithClones({{"alpha", "a1.bin", "alpha one"},
                             {"alpha", "a2.bin", "alpha two"},
                             {"beta", "b1.bin", "beta one"}}));
    // alpha: a wrong member beside a right one; beta: its only member is wrong.
    Zip(roms + "alpha.zip", {{"a1.bin", "wrong alpha"}, {"a2.bin", "alpha two"}});
    Zip(roms + "beta.zip", {{"b1.bin", "wrong beta"}});
    WriteFile(source + "a1.bin", "alpha one");
    WriteFile(source + "b1.bin", "beta one");

    ScriptedHost host;
    TScanRunParams p = RebuildParams(1);
    p.ScanAfterRebuild = false;
    Scan(p, host);

    EXPECT_EQ(Members(roms + "alpha.zip"),
              (std::map<QString, quint32>{{"a1.bin", Crc("alpha one")}, {"a2.bin", Crc("alpha two")}}));
    EXPECT_EQ(Members(roms + "beta.zip"), (std::map<QString, quint32>{{"b1.bin", Crc("beta one")}}));
    EXPECT_TRUE(Have("alpha", "a1.bin"));
    EXPECT_TRUE(Have("beta", "b1.bin"));
    EXPECT_EQ(host.Count(193, lekWarning, 8), 2);
    EXPECT_TRUE(host.Logged(193, lekWarning, roms + "alpha.zip > a1.bin"));
    // The wrong member's copy and the whole single-member archive are in the backup folder.
    EXPECT_EQ(ReadFile(backup + "a1.bin"), QByteArray("wrong alpha"));
    EXPECT_EQ(Members(backup + "beta.zip"), (std::map<QString, quint32>{{"b1.bin", Crc("wrong beta")}}));
    ExpectAllPresent({"alpha one", "alpha two", "beta one", "wrong alpha", "wrong beta"});
}

// ---- Recognition rules ----

TEST_F(RebuildTest, ComplementedCrcCountsOnlyForTheSameSize)
{
    const QByteArray data = "complement me";
    const quint32 crc = Crc(data);
    struct TRule
    {
        const char *set;
        quint32 crc;
        qint64 size;
        bool recognised;
    };
    const TRule rules[] = {
        {"plain", crc, data.size(), true},
        {"inverted", ~crc, data.size(), true},
        {"invertedbigger", ~crc, data.size() + 5, false},
        {"plainbigger", crc, data.size() + 5, false},
        {"plainnosize", crc, 0, true},
    };
    QByteArray xml = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Rules</name><description>Rules</description>"
                     "</header>\n";
    for (const TRule &r : rules)
        xml += QByteArray("<game name=\"") + r.set + "\"><description>" + r.set + "</description><rom name=\"r.bin\" size=\""
               + QByteArray::number(r.size) + "\" crc=\"" + QByteArray::number(r.crc, 16).rightJustified(8, '0')
               + "\"/></game>\n";
    xml += "</datafile>\n";
    ImportXml(xml);
    WriteFile(source + "candidate.bin", data);

    ScriptedHost host;
    TScanRunParams p = RebuildParams(0);
    p.ScanAfterRebuild = false;
    Scan(p, host);
    for (const TRule &r : rules) {
        EXPECT_EQ(QFileInfo::exists(roms + r.set + "/r.bin"), r.recognised) << r.set;
        EXPECT_EQ(Have(r.set, "r.bin"), r.recognised) << r.set;
    }
    // Recognised: the source was used and went.
    EXPECT_FALSE(QFileInfo::exists(source + "candidate.bin"));
    ExpectAllPresent({data});
}

// No RAR writer exists here: a RAR root gets a clear error per ROM and nothing else happens.
TEST_F(RebuildTest, RarRootWritesNothingAndKeepsTheSource)
{
    ImportXml(DatWithClones({{"rar", "r.bin", "rar data"}}));
    WriteFile(source + "r.bin", "rar data");
    ScriptedHost host;
    TScanRunParams p = RebuildParams(2);
    p.ScanAfterRebuild = false;
    Scan(p, host);
    EXPECT_EQ(host.Count(306), 0);
    EXPECT_TRUE(FileNames(roms).isEmpty());
    EXPECT_EQ(ReadFile(source + "r.bin"), QByteArray("rar data"));
    EXPECT_FALSE(Have("rar", "r.bin"));
    bool explained = false;
    for (const TLogged &e : host.log)
        explained = explained
                    || (e.kind == lekError && e.message == GetLangText(181) && e.detail.startsWith(roms + "rar.rar")
                        && e.detail.contains(QStringLiteral("RAR")));
    EXPECT_TRUE(explained);
}

// Many files whose ROMs share set archives: each archive is written with all its members, and
// the log reads as if the files had been done one after the other (write, then deletion, per
// file, in file order), whatever the commits on other threads did meanwhile.
TEST_F(RebuildTest, ManyFilesIntoSharedArchivesKeepTheirOrder)
{
    QList<TDatRom> dat;
    QStringList files;
    for (int set = 0; set < 24; ++set) {
        for (const char *part : {"a", "b", "c"}) {
            const QString name = QStringLiteral("g%1%2").arg(set, 2, 10, QLatin1Char('0')).arg(QLatin1String(part));
            const QByteArray data = Noise(4096 + set * 17, quint32(set * 3 + part[0]));
            dat.append({QStringLiteral("g%1").arg(set, 2, 10, QLatin1Char('0')), name + ".bin", data});
            files.append(WriteFile(source + name + ".bin", data));
        }
    }
    ImportXml(DatWithClones(dat));
    ScriptedHost host;
    Scan(RebuildParams(1), host);

    for (int set = 0; set < 24; ++set)
        EXPECT_EQ(Members(roms + QStringLiteral("g%1.zip").arg(set, 2, 10, QLatin1Char('0'))).size(), 3u) << set;
    EXPECT_EQ(Counts(), "24/72/24/72");
    QStringList order;
    for (const TLogged &e : host.log) {
        if (e.message == GetLangText(306) && e.kind == lekDone)
            order.append("write " + e.detail.left(e.detail.indexOf(QStringLiteral("\n\r"))));
        else if (e.message == GetLangText(318) && e.kind == lekDone)
            order.append("delete " + e.detail);
    }
    QStringList expected;
    for (const QString &file : files)
        expected << "write " + file << "delete " + file;
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(FileNames(source).isEmpty());
}

// The sources' hashes are read ahead while the run works through them. A source replaced after
// its hashes were read (same name and size, other bytes) is read again at its turn: it goes to
// the set its bytes belong to, never under the name the old bytes had.
TEST_F(RebuildTest, SourceReplacedAfterItsHashesWereReadAheadIsReadAgain)
{
    QList<TDatRom> dat;
    QList<QByteArray> inputs;
    const int sets = 20;
    for (int set = 0; set < sets; ++set) {
        const QByteArray data = Noise(5000, quint32(700 + set));
        dat.append({QStringLiteral("g%1").arg(set, 2, 10, QLatin1Char('0')), QStringLiteral("r%1.bin").arg(set), data});
        WriteFile(source + QStringLiteral("s%1.bin").arg(set, 2, 10, QLatin1Char('0')), data);
        inputs.append(data);
    }
    const QByteArray late = Noise(5000, 999);
    dat.append({QStringLiteral("late"), QStringLiteral("late.bin"), late});
    ImportXml(DatWithClones(dat));

    const QString replaced = source + QStringLiteral("s19.bin");
    const TRebuildFileFn rebuild = RebuildFileHook;
    bool first = true;
    RebuildFileHook = [&](TScanRun &run, const QString &path, int kind, bool *complete) {
        if (first) {
            first = false;
            // The helpers have long read the other small files by now.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            WriteFile(replaced + QStringLiteral(".new"), late);
            EXPECT_TRUE(QFile::remove(replaced));
            EXPECT_TRUE(QFile::rename(replaced + QStringLiteral(".new"), replaced));
        }
        return rebuild(run, path, kind, complete);
    };
    ScriptedHost host;
    Scan(RebuildParams(1), host);
    RebuildFileHook = rebuild;
    // Nothing was written under the old bytes' name (the archive writer would refuse it).
    for (const TLogged &e : host.log)
        EXPECT_TRUE(e.kind == lekDone || e.kind == lekHeader) << e.message.toStdString() << " " << e.detail.toStdString();

    EXPECT_EQ(Members(roms + QStringLiteral("late.zip")), (std::map<QString, quint32>{{"late.bin", Crc(late)}}));
    EXPECT_FALSE(QFileInfo::exists(roms + QStringLiteral("g19.zip")));
    for (int set = 0; set < sets - 1; ++set)
        EXPECT_EQ(Members(roms + QStringLiteral("g%1.zip").arg(set, 2, 10, QLatin1Char('0'))),
                  (std::map<QString, quint32>{{QStringLiteral("r%1.bin").arg(set), Crc(inputs[set])}}))
            << set;
    inputs.removeLast();
    inputs.append(late);
    ExpectAllPresent(inputs);
}

// A set's files lie far apart in the sources (every set's first file, then every set's second):
// each set archive is still written once, holding both, and what the user sees keeps the
// order of the files.
TEST_F(RebuildTest, SetFilesFarApartAreCommittedOnce)
{
    struct TCase
    {
        const char *name;
        int rootKind;
        bool torrent;
    };
    const TCase cases[] = {{"zip", 1, false}, {"TorrentZip", 1, true}, {"7z", 3, false}};
    int round = 0;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootKind == 3 && !SevenZipAvailable())
            continue;
        const QString sub = QStringLiteral("r%1/").arg(++round);
        roms = dir + QStringLiteral("/roms") + sub;
        source = dir + QStringLiteral("/source") + sub;
        QDir().mkpath(roms);
        QDir().mkpath(source);
        QList<TDatRom> dat;
        const int sets = 5;
        for (int set = 0; set < sets; ++set)
            for (const char *part : {"a", "b"}) {
                const QByteArray data = Noise(3000 + set * 101 + part[0], quint32(round * 1000 + set * 7 + part[0]));
                const QString name = QLatin1String(part) + QString::number(set) + QStringLiteral(".bin");
                dat.append({QStringLiteral("g%1").arg(set), name, data});
                WriteFile(source + name, data);
            }
        // The sources in the order the run reads them: a0 a1 ... then b0 b1 ...
        QStringList files;
        for (const char *part : {"a", "b"})
            for (int set = 0; set < sets; ++set)
                files.append(source + QLatin1String(part) + QString::number(set) + QStringLiteral(".bin"));
        ImportXml(DatWithClones(dat));
        ScriptedHost host;
        TScanRunParams p = RebuildParams(c.rootKind);
        p.TorrentZip = c.torrent;
        const TScanRunCounters counters = Scan(p, host);

        EXPECT_EQ(counters.ArchiveCommits, sets);
        EXPECT_EQ(Counts(), QStringLiteral("%1/%2/%1/%2").arg(sets).arg(2 * sets));
        for (int set = 0; set < sets; ++set) {
            const QString name = QStringLiteral("g%1").arg(set);
            EXPECT_EQ(Held(name, c.rootKind),
                      QStringList({QStringLiteral("a%1.bin").arg(set), QStringLiteral("b%1.bin").arg(set)}));
            if (c.torrent)
                EXPECT_TRUE(IsTorrentZipped(Target(name, 1))) << set;
        }
        QStringList order;
        for (const TLogged &e : host.log)
            if (e.message == GetLangText(306) && e.kind == lekDone)
                order.append(e.detail.left(e.detail.indexOf(QStringLiteral("\n\r"))));
        EXPECT_EQ(order, files);
        EXPECT_TRUE(FileNames(source).isEmpty());
    }
}

// ---- TorrentZip and Torrent7z ----

// With the run's TorrentZip (Torrent7z) option, a set archive the rebuild writes is in that form
// from its commit on: the closing step finds it done and writes it no second time. A new archive
// and one that held part of its set already both come out as the writer makes them from the
// set's files.
TEST_F(RebuildTest, NormalisedArchivesAreWrittenOnceAtTheirCommit)
{
    struct TCase
    {
        const char *name;
        int rootKind;
        bool existing; // the set archive holds one ROM before the run, the other comes from a source
    };
    const TCase cases[] = {{"new zip", 1, false}, {"changed zip", 1, true}, {"new 7z", 3, false}};
    int round = 0;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString sub = QStringLiteral("r%1/").arg(++round);
        roms = dir + QStringLiteral("/roms") + sub;
        source = dir + QStringLiteral("/source") + sub;
        QDir().mkpath(roms);
        QDir().mkpath(source);
        const QByteArray a = Noise(5000, 11 + round), b = Noise(7000, 23 + round);
        ImportXml(DatWithClones({{QStringLiteral("g"), QStringLiteral("a.bin"), a}, {QStringLiteral("g"), QStringLiteral("b.bin"), b}}));
        const QString target = Target(QStringLiteral("g"), c.rootKind);
        if (c.existing)
            Zip(target, {{"a.bin", a}});
        else
            WriteFile(source + "a.bin", a);
        WriteFile(source + "b.bin", b);

        // The archive as it stands when the run logs its write (after the commit).
        class Host : public ScriptedHost
        {
        public:
            QString watched;
            ino_t inodeAtWrite = 0;
            void Log(int kind, int icon, const QString &message, const QString &detail) override
            {
                struct stat st;
                if (kind == lekDone && message == GetLangText(306) && inodeAtWrite == 0
                    && ::stat(QFile::encodeName(watched).constData(), &st) == 0)
                    inodeAtWrite = st.st_ino;
                ScriptedHost::Log(kind, icon, message, detail);
            }
        } host;
        host.watched = target;
        TScanRunParams p = RebuildParams(c.rootKind);
        p.TorrentZip = c.rootKind == 1;
        p.Torrent7z = c.rootKind == 3;
        Scan(p, host);

        ASSERT_NE(host.inodeAtWrite, ino_t(0));
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_EQ(st.st_ino, host.inodeAtWrite) << "rewritten after its commit";
        EXPECT_TRUE(c.rootKind == 1 ? IsTorrentZipped(target) : HasValidTorrent7zFooter(target));
        EXPECT_TRUE(Have(QStringLiteral("g"), QStringLiteral("a.bin")));
        EXPECT_TRUE(Have(QStringLiteral("g"), QStringLiteral("b.bin")));

        // The same bytes as the writers make from the set's two files.
        const QString reference = dir + QStringLiteral("/reference") + sub + (c.rootKind == 1 ? "g.zip" : "g.7z");
        QDir().mkpath(QFileInfo(reference).path());
        const QString fa = WriteFile(dir + "/files" + sub + "a.bin", a), fb = WriteFile(dir + "/files" + sub + "b.bin", b);
        if (c.rootKind == 1)
            ASSERT_TRUE(WriteTorrentZipFromFiles(reference, {{"a.bin", fa}, {"b.bin", fb}}));
        else
            ASSERT_TRUE(WriteTorrent7zFromFiles(reference, {{"a.bin", fa}, {"b.bin", fb}}));
        EXPECT_EQ(ReadFile(target), ReadFile(reference));
    }
}

// ---- Header rules ----

// A file recognised by its body behind a header is written as it is, header included, into a
// folder root and into a zip root; loose and zipped sources both go once used.
TEST_F(RebuildTest, HeaderedFilesAreWrittenWhole)
{
    const QByteArray body = "the cartridge body without its header";
    const QByteArray headered = QByteArray("NES\x1A", 4) + QByteArray(12, '\x01') + body;
    ImportXml(DatWithClones({{"cart", "cart.nes", body}, {"other", "other.nes", body + "2"}}));
    WriteFile(dir + "/headers/rules.xml", "<?xml version=\"1.0\"?>\n<detector>\n<name>Test</name>\n"
                                          "<rule start_offset=\"10\">\n<data offset=\"0\" value=\"4E45531A\"/>\n"
                                          "</rule>\n</detector>\n");
    db.execSql(QStringLiteral("UPDATE Profiles SET Header = 'rules.xml' WHERE ID = %1").arg(profile));
    const QByteArray otherHeadered = QByteArray("NES\x1A", 4) + QByteArray(12, '\x02') + body + "2";
    for (const int rootKind : {0, 1}) {
        SCOPED_TRACE(rootKind);
        QDir(roms).removeRecursively();
        QDir().mkpath(roms);
        WriteFile(source + "cart.bin", headered);
        Zip(source + "pack.zip", {{"inner.nes", otherHeadered}, {"keep.txt", "keep me"}});
        ScriptedHost host;
        TScanRunParams p = RebuildParams(rootKind);
        p.HeadersFolder = dir + "/headers/";
        Scan(p, host);
        if (rootKind == 0) {
            EXPECT_EQ(ReadFile(roms + "cart/cart.nes"), headered);
            EXPECT_EQ(ReadFile(roms + "other/other.nes"), otherHeadered);
        } else {
            EXPECT_EQ(Members(roms + "cart.zip"), (std::map<QString, quint32>{{"cart.nes", Crc(headered)}}));
            EXPECT_EQ(Members(roms + "other.zip"), (std::map<QString, quint32>{{"other.nes", Crc(otherHeadered)}}));
        }
        EXPECT_TRUE(Have("cart", "cart.nes"));
        EXPECT_TRUE(Have("other", "other.nes"));
        EXPECT_TRUE(host.Logged(306, lekDone, source + "pack.zip > inner.nes"));
        EXPECT_FALSE(QFileInfo::exists(source + "cart.bin"));
        EXPECT_EQ(Members(source + "pack.zip"), (std::map<QString, quint32>{{"keep.txt", Crc("keep me")}}));
        ExpectAllPresent({headered, otherHeadered, "keep me"});
        QFile::remove(source + "pack.zip");
    }
}

} // namespace

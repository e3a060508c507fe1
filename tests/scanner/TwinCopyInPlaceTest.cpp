// A copy already at a ROM's name counts only as strictly as a new one: where another row of the
// DAT has the ROM's size and CRC-32, the copy there is the ROM only by the stronger hash; a wrong
// one goes to the backup folder and the right dump takes its place. A run's count is what a fresh
// scan of the same files says, and a source goes only when a kept copy holds its own bytes.
// The twins are made here by appending four chosen bytes; set archives come from Python's
// zipfile, Info-ZIP's zip and 7zz.
#include "scanner/Rebuild.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QDir>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

// Which hashes a DAT row gives besides size and CRC-32.
enum THashes
{
    hCrcOnly,
    hMd5,
    hSha1,
};

struct TDatRow
{
    QString set, name;
    QByteArray bytes;
    THashes hashes = hSha1;
};

QByteArray DatOf(const QList<TDatRow> &rows)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Twins</name><description>Twins</description>"
                     "</header>\n";
    QString current;
    for (const TDatRow &r : rows) {
        if (r.set != current) {
            if (!current.isEmpty())
                xml += "</game>\n";
            current = r.set;
            xml += "<game name=\"" + r.set.toUtf8() + "\"><description>" + r.set.toUtf8() + "</description>\n";
        }
        xml += "<rom name=\"" + r.name.toUtf8() + "\" size=\"" + QByteArray::number(r.bytes.size()) + "\" crc=\""
               + QByteArray::number(Crc(r.bytes), 16).rightJustified(8, '0') + "\"";
        if (r.hashes == hMd5)
            xml += " md5=\"" + QCryptographicHash::hash(r.bytes, QCryptographicHash::Md5).toHex() + "\"";
        if (r.hashes == hSha1)
            xml += " sha1=\"" + Sha1(r.bytes) + "\"";
        xml += "/>\n";
    }
    xml += "</game>\n</datafile>\n";
    return xml;
}

// How a set's copies are kept: a set folder, or a set archive written by one of the users' tools.
enum TForm
{
    fFolder,
    fPythonZip,
    fInfoZip,
    f7z,
};

int RootKindOf(TForm form)
{
    return form == fFolder ? 0 : form == f7z ? 3 : 1;
}

std::string FormName(TForm form)
{
    static const char *names[] = {"set folder", "zip by Python", "zip by Info-ZIP", "7z by 7zz"};
    return names[form];
}

bool ToolFor(TForm form)
{
    return form == fFolder || (form == fPythonZip && Installed("python3")) || (form == fInfoZip && Installed("zip"))
           || (form == f7z && Installed("7zz"));
}

using TMembers = QList<QPair<QByteArray, QByteArray>>;

bool InfoZip(const QString &archive, const TMembers &members)
{
    const QString folder = NewTempDir(QStringLiteral("infozip"));
    QStringList names;
    for (const auto &[name, bytes] : members) {
        WriteFile(folder + "/" + QString::fromUtf8(name), bytes);
        names << QString::fromUtf8(name);
    }
    QDir().mkpath(QFileInfo(archive).absolutePath());
    return RunTool(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-X"), archive} + names, folder);
}

class TwinCopyInPlaceTest : public RebuildFixture
{
protected:
    void SetUp() override
    {
        RebuildFixture::SetUp();
        t1 = Noise(4096, 21);
        t2 = WithCrc(Noise(4092, 22), Crc(t1));
        u = WithCrc(Noise(4092, 23), Crc(t1));
        ASSERT_EQ(Crc(t2), Crc(t1));
        ASSERT_EQ(Crc(u), Crc(t1));
        ASSERT_NE(Sha1(t2), Sha1(t1));
    }

    void ImportRows(const QList<TDatRow> &rows)
    {
        ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("twins%1.xml").arg(++dats), DatOf(rows)), 0), diImported);
        profile = Int("SELECT MAX(ID) FROM Profiles");
        Z = ProfileTableName(QLatin1Char('Z'), profile);
    }

    // The set's copies in the ROMs root, kept in the form given.
    bool PutSet(TForm form, const QString &set, const TMembers &members)
    {
        switch (form) {
        case fFolder:
            for (const auto &[name, bytes] : members)
                WriteFile(roms + set + "/" + QString::fromUtf8(name), bytes);
            return true;
        case fPythonZip: return PythonZip(roms + set + ".zip", members);
        case fInfoZip: return InfoZip(roms + set + ".zip", members);
        case f7z: return SevenZip(roms + set + ".7z", members);
        }
        return false;
    }

    QByteArray InSet(TForm form, const QString &set, const QString &member)
    {
        return RebuildFixture::InSet(RootKindOf(form), set, member);
    }

    static TScanRunParams CheckOnly(TScanRunParams p)
    {
        p.RebuildMode = false;
        p.RebuildSources.clear();
        p.DecisionAnswers = {daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll};
        return p;
    }

    // The run's own count is what a later scan says, with the cache the run left and without any.
    void ExpectCountOfAFreshScan(const TScanRunParams &run)
    {
        const QString counted = Counts();
        TScanRunParams check = CheckOnly(run);
        ScriptedHost withCache;
        Scan(check, withCache);
        EXPECT_EQ(Counts(), counted) << "a later scan with the run's scan cache";
        check.CacheFolder = NewTempDir(QStringLiteral("nocache")) + QLatin1Char('/');
        ScriptedHost withoutCache;
        Scan(check, withoutCache);
        EXPECT_EQ(Counts(), counted) << "a scan without a cache";
    }

    QByteArray t1, t2, u;
    int dats = 0;
};

// ---- A twin at the ROM's name is not the ROM ----

// A fix scan meets the right dump before the set holding its twin under the ROM's name.
TEST_F(TwinCopyInPlaceTest, AFixScanPutsTheRightDumpInPlaceOfItsTwin)
{
    for (const THashes hashes : {hSha1, hMd5}) {
        ImportRows({{"twinset", "t1.bin", t1, hashes}, {"twinset", "t2.bin", t2, hashes}});
        for (const TForm form : {fFolder, fPythonZip, f7z}) {
            SCOPED_TRACE(FormName(form) + (hashes == hSha1 ? ", SHA-1 twins" : ", MD5 twins"));
            if (!ToolFor(form)) {
                ADD_FAILURE() << "a tool is missing";
                continue;
            }
            Fresh();
            ASSERT_TRUE(PutSet(form, "twinset", {{"t2.bin", t1}}));
            WriteFile(roms + "a_t2.bin", t2); // listed before the set
            const TScanRunParams fix = Params(RootKindOf(form));
            ScriptedHost host;
            Scan(fix, host);
            EXPECT_EQ(InSet(form, "twinset", "t2.bin"), t2);
            EXPECT_TRUE(Have("twinset", "t2.bin"));
            ExpectAllPresent({t1, t2});
            ExpectCountOfAFreshScan(fix);
        }
    }
}

struct TInPlaceCase
{
    const char *what;
    TMembers inSet;
    TMembers inSource;
    // What the set then holds (a member left out: not checked) and the count.
    TMembers wanted;
    const char *counts;
};

TEST_F(TwinCopyInPlaceTest, ARebuildPutsTheRightDumpInPlaceOfItsTwin)
{
    const TInPlaceCase cases[] = {
        {"t2.bin holds t1, the source holds t2", {{"t2.bin", t1}}, {{"s2.bin", t2}}, {{"t2.bin", t2}}, nullptr},
        {"t2.bin holds t1, the source holds both",
         {{"t2.bin", t1}},
         {{"s1.bin", t1}, {"s2.bin", t2}},
         {{"t1.bin", t1}, {"t2.bin", t2}},
         "1/2/1/2"},
        {"both swapped, the source holds both",
         {{"t1.bin", t2}, {"t2.bin", t1}},
         {{"s1.bin", t1}, {"s2.bin", t2}},
         {{"t1.bin", t1}, {"t2.bin", t2}},
         "1/2/1/2"},
    };
    for (const THashes hashes : {hSha1, hMd5}) {
        ImportRows({{"twinset", "t1.bin", t1, hashes}, {"twinset", "t2.bin", t2, hashes}});
        for (const TForm form : {fFolder, fPythonZip, fInfoZip, f7z}) {
            for (const TInPlaceCase &c : cases) {
                SCOPED_TRACE(std::string(c.what) + ", " + FormName(form)
                             + (hashes == hSha1 ? ", SHA-1 twins" : ", MD5 twins"));
                if (!ToolFor(form)) {
                    ADD_FAILURE() << "a tool is missing";
                    continue;
                }
                Fresh();
                ASSERT_TRUE(PutSet(form, "twinset", c.inSet));
                for (const auto &[name, bytes] : c.inSource)
                    WriteFile(source + QString::fromUtf8(name), bytes);
                const TScanRunParams rebuild = RebuildParams(RootKindOf(form));
                ScriptedHost host;
                Scan(rebuild, host);
                for (const auto &[name, bytes] : c.wanted) {
                    EXPECT_EQ(InSet(form, "twinset", QString::fromUtf8(name)), bytes) << name.constData();
                    EXPECT_TRUE(Have("twinset", QString::fromUtf8(name))) << name.constData();
                }
                if (c.counts)
                    EXPECT_EQ(Counts(), c.counts);
                ExpectAllPresent({t1, t2});
                ExpectCountOfAFreshScan(rebuild);
            }
        }
    }
}

// A wrong twin that cannot be put aside stays where it is, missing: it is never cached as the ROM.
TEST_F(TwinCopyInPlaceTest, AWrongTwinIsNeverCachedAsTheRom)
{
    ImportRows({{"twinset", "t1.bin", t1}, {"twinset", "t2.bin", t2}});
    WriteFile(roms + "twinset/t2.bin", t1);
    WriteFile(source + "s2.bin", t2);
    // No backup folder can be made where a file has its name.
    QDir(backup).removeRecursively();
    WriteFile(QDir::cleanPath(backup), "in the way");
    TScanRunParams rebuild = RebuildParams(0);
    ScriptedHost host;
    Scan(rebuild, host);
    EXPECT_EQ(ReadFile(roms + "twinset/t2.bin"), t1);
    EXPECT_FALSE(Have("twinset", "t2.bin"));
    EXPECT_EQ(ReadFile(source + "s2.bin"), t2);
    ExpectCountOfAFreshScan(rebuild);
}

// ---- The run's count is a fresh scan's ----

// Rows a and b share size and CRC-32; set a holds a third dump U, the source a's ROM.
TEST_F(TwinCopyInPlaceTest, ARebuildsCountIsWhatAFreshScanSays)
{
    const QByteArray r = t1, b = t2;
    ImportRows({{"seta", "a.bin", r}, {"setb", "b.bin", b}});
    for (const TForm form : {fFolder, fPythonZip, f7z}) {
        for (const bool deleteUsed : {true, false}) {
            SCOPED_TRACE(FormName(form) + (deleteUsed ? ", used sources deleted" : ", used sources kept"));
            if (!ToolFor(form)) {
                ADD_FAILURE() << "a tool is missing";
                continue;
            }
            Fresh();
            ASSERT_TRUE(PutSet(form, "seta", {{"a.bin", u}}));
            WriteFile(source + "r.bin", r);
            TScanRunParams rebuild = RebuildParams(RootKindOf(form));
            rebuild.DecisionAnswers[dkDeleteUnneeded] = deleteUsed ? daYesToAll : daNoToAll;
            ScriptedHost host;
            Scan(rebuild, host);
            EXPECT_EQ(InSet(form, "seta", "a.bin"), r);
            EXPECT_EQ(Counts(), "1/1/2/2");
            ExpectAllPresent({r, u});
            ExpectCountOfAFreshScan(rebuild);
        }
    }
}

// ---- A source goes only when a kept copy holds its own bytes ----

struct TSourceLayout
{
    const char *what;
    // Loose files (name, which dump: 'R' or 'T'), or the members of one zip.
    QList<QPair<QByteArray, char>> files;
    bool inZip;
    bool setBHoldsR; // set b is complete before the run
};

// Row a gives a SHA-1 (or an MD5) for R; row b only R's size and CRC-32. The source holds
// another dump T of that size and CRC-32, and R or set b holds R.
TEST_F(TwinCopyInPlaceTest, ASourceGoesOnlyWhenAKeptCopyHoldsItsOwnBytes)
{
    const QByteArray r = t1, t = t2;
    const TSourceLayout layouts[] = {
        {"R then T, loose", {{"1_r.bin", 'R'}, {"2_t.bin", 'T'}}, false, false},
        {"T then R, loose", {{"1_t.bin", 'T'}, {"2_r.bin", 'R'}}, false, false},
        {"R then T in one zip", {{"r.bin", 'R'}, {"t.bin", 'T'}}, true, false},
        {"T then R in one zip", {{"t.bin", 'T'}, {"u.bin", 'R'}}, true, false},
        {"set b holds R, T loose", {{"t.bin", 'T'}}, false, true},
        {"set b holds R, T in a zip", {{"t.bin", 'T'}}, true, true},
    };
    for (const THashes hashes : {hSha1, hMd5}) {
        ImportRows({{"seta", "a.bin", r, hashes}, {"setb", "b.bin", r, hCrcOnly}});
        for (const TForm form : {fFolder, fPythonZip, f7z}) {
            for (const TSourceLayout &layout : layouts) {
                SCOPED_TRACE(std::string(layout.what) + ", " + FormName(form)
                             + (hashes == hSha1 ? ", row a gives a SHA-1" : ", row a gives an MD5"));
                if (!ToolFor(form)) {
                    ADD_FAILURE() << "a tool is missing";
                    continue;
                }
                Fresh();
                if (layout.setBHoldsR)
                    ASSERT_TRUE(PutSet(form, "setb", {{"b.bin", r}}));
                TMembers members;
                bool sourceHoldsR = false;
                for (const auto &[name, which] : layout.files) {
                    members.append({name, which == 'R' ? r : t});
                    sourceHoldsR = sourceHoldsR || which == 'R';
                }
                if (layout.inZip)
                    ASSERT_TRUE(PythonZip(source + "pack.zip", members));
                else
                    for (const auto &[name, bytes] : members)
                        WriteFile(source + QString::fromUtf8(name), bytes);
                const TScanRunParams rebuild = RebuildParams(RootKindOf(form));
                ScriptedHost host;
                Scan(rebuild, host);
                if (sourceHoldsR)
                    EXPECT_EQ(InSet(form, "seta", "a.bin"), r);
                EXPECT_EQ(Counts(), sourceHoldsR ? "2/2/2/2" : "1/1/2/2");
                ExpectAllPresent({r, t});
                ExpectCountOfAFreshScan(rebuild);
            }
        }
    }
}

} // namespace

// Reference resolution at the end of an import, checked row by row on small XML DATs: which rows
// move under a parent, which are Merge or Dupe, which names compare exactly, and the split mode
// and totals that follow from them.
#include "library/DatImport.h"
#include "library/HaveStatistics.h"
#include "tests/library/ImportTestSupport.h"

using namespace pelagor::test;

namespace {

struct ExpectedRow
{
    const char *name;
    int set, master;
    bool merge, dupe;
};

class CloneResolutionTest : public ImportDatabaseTest
{
protected:
    // Imports the datafile made of these games and checks every ROM row of the new profile.
    void ImportAndCheck(const QByteArray &games, std::initializer_list<ExpectedRow> expected)
    {
        const QByteArray dat = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>R</name>"
                               "<description>R</description></header>\n"
                               + games + "</datafile>\n";
        ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("r.xml"), dat), 0), diImported);
        ASSERT_EQ(Int("SELECT COUNT(*) FROM Z0001"), qint64(expected.size()));
        qint64 id = 0;
        for (const ExpectedRow &e : expected) {
            ++id;
            SCOPED_TRACE(id);
            const QVariantMap p{{QStringLiteral("id"), id}};
            const auto v = [&](const char *column) {
                return Value(QStringLiteral("SELECT %1 FROM Z0001 WHERE ID = :id").arg(QLatin1String(column)), p);
            };
            EXPECT_EQ(v("Romname").toString(), QString::fromUtf8(e.name));
            EXPECT_EQ(v("Setname").toLongLong(), e.set);
            EXPECT_EQ(v("Setnamemaster").toLongLong(), e.master);
            EXPECT_EQ(v("Merge").toLongLong() != 0, e.merge);
            EXPECT_EQ(v("Dupe").toLongLong() != 0, e.dupe);
        }
    }
};

} // namespace

TEST_F(CloneResolutionTest, SetNamesOfReferencesAndBiosAndSampleRomNamesCompareExactly)
{
    ImportAndCheck(R"(
<game name="bios"><rom name="Bios.rom" size="16" crc="11111111"/></game>
<game name="samp"><sample name="Bang"/></game>
<game name="parent" romof="bios" sampleof="samp">
<rom name="bios.rom" size="16" crc="11111111"/>
<rom name="p.bin" size="4" crc="aaaa0001"/>
<sample name="bang"/>
</game>
<game name="clone" cloneof="PARENT"><rom name="p.bin" size="4" crc="aaaa0001"/></game>
)",
                   {
                       {"Bios.rom", 1, 1, false, false},
                       {"Bang.wav", 2, 2, false, false},
                       {"bios.rom", 3, 3, false, false}, // the BIOS ROM is "Bios.rom"
                       {"p.bin", 3, 3, false, false},
                       {"bang.wav", 3, 3, false, false}, // the sample set's is "Bang.wav"
                       {"p.bin", 4, 4, false, false},    // "PARENT" names no set
                   });
}

TEST_F(CloneResolutionTest, RowsOfOtherClonesMatchOnlyUnderTheirExactName)
{
    ImportAndCheck(R"(
<game name="p"><rom name="a.bin" size="1" crc="00000001"/></game>
<game name="c1" cloneof="p"><rom name="x.bin" size="2" crc="00000002"/></game>
<game name="c2" cloneof="p"><rom name="X.bin" size="2" crc="00000002"/></game>
<game name="c3" cloneof="p"><rom name="x.bin" size="2" crc="00000002"/></game>
)",
                   {
                       {"a.bin", 1, 1, false, false},
                       {"x.bin", 2, 1, false, false},
                       {"X.bin", 3, 1, false, false}, // no row of exactly this name yet
                       {"x.bin", 4, 1, false, true},
                   });
}

TEST_F(CloneResolutionTest, DetachEndsAtTheNextSetsReferences)
{
    ImportAndCheck(R"(
<game name="p">
<rom name="a.bin" size="1" crc="00000001"/>
<rom name="b.bin" size="1" crc="00000002"/>
</game>
<game name="c1" cloneof="p">
<rom name="a.bin" size="1" crc="00000001"/>
<rom name="own.bin" size="1" crc="00000005"/>
<rom name="b.bin" size="1" crc="0000000f"/>
<rom name="c.bin" size="1" crc="00000003"/>
</game>
<game name="c2" cloneof="p">
<rom name="A.BIN" size="1" crc="00000001"/>
<rom name="own.bin" size="1" crc="00000005"/>
</game>
)",
                   {
                       {"a.bin", 1, 1, false, false},
                       {"b.bin", 1, 1, false, false},
                       {"a.bin", 2, 2, false, false},
                       {"own.bin", 2, 2, false, false},
                       {"b.bin", 2, 2, false, false},
                       {"c.bin", 2, 2, false, false}, // after the detach: left in its set
                       {"A.BIN", 3, 1, true, true},
                       {"own.bin", 3, 1, false, false}, // c1's own.bin went back home
                   });
}

// A set naming itself as its parent or BIOS would have every row marked as held elsewhere, and
// vanish from the split modes that leave those rows out.
TEST_F(CloneResolutionTest, ReferenceToTheOwnSetChangesNothing)
{
    Deffilemode = 1;
    ImportAndCheck(R"(
<game name="self" cloneof="self" romof="self"><rom name="s.bin" size="1" crc="00000001"/></game>
<game name="own" romof="own"><rom name="o.bin" size="1" crc="00000002"/></game>
)",
                   {
                       {"s.bin", 1, 1, false, false},
                       {"o.bin", 2, 2, false, false},
                   });
    EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), 2);
    EXPECT_EQ(Int("SELECT Totalroms FROM Profiles"), 2);
    EXPECT_EQ(ComputeHaveStatistics(db, "Y0001", "Z0001", 1), "0/2/0/2/0");
}

TEST_F(CloneResolutionTest, BiosMergeAloneIsCloneAndMergeData)
{
    Deffilemode = 2;
    ImportAndCheck(R"(
<game name="bios"><rom name="b.rom" size="1" crc="00000001"/></game>
<game name="g" romof="bios">
<rom name="b.rom" size="1" crc="00000001"/>
<rom name="g.bin" size="1" crc="00000002"/>
</game>
)",
                   {
                       {"b.rom", 1, 1, false, false},
                       {"b.rom", 2, 2, true, false},
                       {"g.bin", 2, 2, false, false},
                   });
    EXPECT_EQ(Text("SELECT Filemode FROM Profiles"), "2");
    EXPECT_EQ(Int("SELECT splitmerge FROM Profiles"), 1);
    EXPECT_EQ(Int("SELECT splitnomerge FROM Profiles"), 1);
    // Without clone references the totals are the plain row counts.
    EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), 2);
    EXPECT_EQ(Int("SELECT Totalroms FROM Profiles"), 3);
}

TEST_F(CloneResolutionTest, OtherStoredModeIsKeptAndCountsWithoutMergeAndDupeRows)
{
    Deffilemode = 3;
    ImportAndCheck(R"(
<game name="p"><rom name="a.bin" size="1" crc="00000001"/></game>
<game name="c" cloneof="p">
<rom name="a.bin" size="1" crc="00000001"/>
<rom name="n.bin" size="1" crc="00000002"/>
</game>
<game name="d" cloneof="p"><rom name="n.bin" size="1" crc="00000002"/></game>
)",
                   {
                       {"a.bin", 1, 1, false, false},
                       {"a.bin", 2, 1, true, true},
                       {"n.bin", 2, 1, false, false},
                       {"n.bin", 3, 1, false, true},
                   });
    EXPECT_EQ(Text("SELECT Filemode FROM Profiles"), "3");
    EXPECT_EQ(SplitModeName(3), "Split / Merged");
    EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), 2);
    EXPECT_EQ(Int("SELECT Totalroms FROM Profiles"), 2);
    EXPECT_EQ(ComputeHaveStatistics(db, "Y0001", "Z0001", 0), "0/1/0/2/0");
    EXPECT_EQ(ComputeHaveStatistics(db, "Y0001", "Z0001", 1), "0/3/0/3/0");
    EXPECT_EQ(ComputeHaveStatistics(db, "Y0001", "Z0001", 2), "0/3/0/4/0");
}

TEST_F(CloneResolutionTest, RepeatedRomsInOneSet)
{
    ImportAndCheck(R"(
<game name="s">
<rom name="a.bin" size="1" crc="00000001"/>
<rom name="a.bin" size="1" crc="00000002"/>
<rom name="a.bin" size="1" crc="00000002"/>
<rom name="a.bin" size="1" crc="00000003"/>
<rom name="dir\a.bin" size="1" crc="00000004"/>
<rom name="dir\A.BIN" size="1" crc="00000004"/>
<rom name="noext" size="1" crc="00000005"/>
<rom name="NOEXT" size="1" crc="00000006"/>
</game>
)",
                   {
                       {"a.bin", 1, 1, false, false},
                       {"a_0.bin", 1, 1, false, false},
                       // the repeated a.bin equals a_0.bin: dropped
                       {"a_1.bin", 1, 1, false, false},
                       {"dir\\a.bin", 1, 1, false, false},
                       {"A_2.BIN", 1, 1, false, false}, // compares exactly: not dropped; A_0, A_1 taken
                       {"noext", 1, 1, false, false},
                       {"NOEXT_0", 1, 1, false, false},
                   });
}

// Neo Geo shape: the BIOS rows reach a clone only through its parent (romof names the parent), so
// the only record of them is the clone reference. A clone whose own ROMs all differ from the
// parent's leaves the parent's set, but its BIOS rows are still held by the BIOS set and must stay
// out of its split archive. The first clone comes before its parent in the file.
TEST_F(CloneResolutionTest, DetachedCloneKeepsTheBiosRowsItReachesThroughItsParent)
{
    Deffilemode = 1;
    ImportAndCheck(R"(
<game name="hackb" cloneof="game" romof="game">
<rom name="sp.sp1" merge="sp.sp1" size="4" crc="b1000001"/>
<rom name="sm.sm1" merge="sm.sm1" size="4" crc="b1000002"/>
<rom name="g-p1.p1" size="8" crc="cc000001"/>
<rom name="g-c1.c1" size="8" crc="cc000002"/>
</game>
<game name="bios">
<rom name="sp.sp1" size="4" crc="b1000001"/>
<rom name="sm.sm1" size="4" crc="b1000002"/>
</game>
<game name="game" romof="bios">
<rom name="sp.sp1" merge="sp.sp1" size="4" crc="b1000001"/>
<rom name="sm.sm1" merge="sm.sm1" size="4" crc="b1000002"/>
<rom name="g-p1.p1" size="8" crc="aa000001"/>
<rom name="g-c1.c1" size="8" crc="aa000002"/>
</game>
<game name="hacka" cloneof="game" romof="game">
<rom name="sp.sp1" merge="sp.sp1" size="4" crc="b1000001"/>
<rom name="sm.sm1" merge="sm.sm1" size="4" crc="b1000002"/>
<rom name="g-p1.p1" size="8" crc="dd000001"/>
<rom name="g-c1.c1" merge="g-c1.c1" size="8" crc="aa000002"/>
</game>
)",
                   {
                       {"sp.sp1", 1, 1, true, false},   // held by the BIOS set through "game"
                       {"sm.sm1", 1, 1, true, false},
                       {"g-p1.p1", 1, 1, false, false}, // differs from the parent's: own set
                       {"g-c1.c1", 1, 1, false, false},
                       {"sp.sp1", 2, 2, false, false},
                       {"sm.sm1", 2, 2, false, false},
                       {"sp.sp1", 3, 3, true, false},
                       {"sm.sm1", 3, 3, true, false},
                       {"g-p1.p1", 3, 3, false, false},
                       {"g-c1.c1", 3, 3, false, false},
                       {"sp.sp1", 4, 4, true, false},
                       {"sm.sm1", 4, 4, true, false},
                       // equal to the parent's but the clone left the parent's set
                       {"g-p1.p1", 4, 4, false, false},
                       {"g-c1.c1", 4, 4, false, false},
                   });
    // Split/merged: the clones' archives hold only their own ROMs.
    EXPECT_EQ(ComputeHaveStatistics(db, "Y0001", "Z0001", 1), "0/4/0/8/0");
}

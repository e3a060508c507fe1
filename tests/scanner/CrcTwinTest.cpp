// Two dumps of one size and CRC-32 are two files: where the DAT gives a SHA-1, neither is ever
// taken for the other, counted as the other's ROM, or deleted because the other is in its set.
// The twins are made here by appending four chosen bytes.
#include "scanner/Rebuild.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QDir>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

class CrcTwinTest : public RebuildFixture
{
protected:
    void SetUp() override
    {
        RebuildFixture::SetUp();
        rom = Noise(4096, 1);
        twin = WithCrc(Noise(4092, 2), Crc(rom));
        ASSERT_EQ(twin.size(), rom.size());
        ASSERT_EQ(Crc(twin), Crc(rom));
        ASSERT_NE(Sha1(twin), Sha1(rom));
    }

    // The set "game" holding a.bin with the bytes, in the root's form; false when the tool for
    // that form is missing.
    bool PutInSet(int rootKind, const QByteArray &bytes)
    {
        switch (rootKind) {
        case 0: WriteFile(roms + "game/a.bin", bytes); return true;
        case 1: return PythonZip(roms + "game.zip", {{"a.bin", bytes}});
        default: return Installed("7zz") && SevenZip(roms + "game.7z", {{"a.bin", bytes}});
        }
    }

    QByteArray rom, twin;
};

// ---- A source is redundant only when its SHA-1 and the kept copy's are the ROM's ----

struct TRedundantCase
{
    const char *what;
    bool setHoldsRom; // else the set holds the twin under the ROM's name
    bool sourceInZip; // else a loose file
};

TEST_F(CrcTwinTest, ADumpSharingTheRomsSizeAndCrcIsNeverDeletedAsRedundant)
{
    const TRedundantCase cases[] = {
        {"set holds the ROM, a loose twin in the source", true, false},
        {"set holds the ROM, a twin in a source zip", true, true},
        {"set holds the twin, the ROM loose in the source", false, false},
        {"set holds the twin, the ROM in a source zip", false, true},
    };
    Import({{"game", "a.bin", rom}});
    for (const int rootKind : {0, 1, 3}) {
        for (const TRedundantCase &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", root kind " + std::to_string(rootKind));
            Fresh();
            const QByteArray inSet = c.setHoldsRom ? rom : twin;
            const QByteArray offered = c.setHoldsRom ? twin : rom;
            if (!PutInSet(rootKind, inSet)) {
                ADD_FAILURE() << "7zz or python3 missing";
                continue;
            }
            if (c.sourceInZip)
                ASSERT_TRUE(PythonZip(source + "pack.zip", {{"other.bin", offered}}));
            else
                WriteFile(source + "other.bin", offered);

            ScriptedHost host;
            Scan(RebuildParams(rootKind), host);
            ExpectAllPresent({rom, twin});
            EXPECT_EQ(host.Count(318, lekDone), 0) << "a source went on its CRC-32";
            if (c.setHoldsRom) {
                EXPECT_TRUE(Have("game", "a.bin"));
                EXPECT_EQ(InSet(rootKind, "game", "a.bin"), rom);
            }
        }
    }
}

// ---- Two ROMs of one size and CRC-32 are told apart by their SHA-1 ----

TEST_F(CrcTwinTest, TwoRomsOfOneSizeAndCrcEachGetTheirOwnDump)
{
    Import({{"game1", "a.bin", rom}, {"game2", "b.bin", twin}});
    for (const int rootKind : {1, 0, 3}) {
        for (const bool inZip : {false, true}) {
            SCOPED_TRACE(std::string(inZip ? "both in a source zip" : "loose sources") + ", root kind "
                         + std::to_string(rootKind));
            if (rootKind == 3 && !Installed("7zz"))
                continue;
            Fresh();
            // The twin first: a match on the first CRC-32 found would give it to game1.
            if (inZip) {
                ASSERT_TRUE(PythonZip(source + "both.zip", {{"x.bin", twin}, {"y.bin", rom}}));
            } else {
                WriteFile(source + "x.bin", twin);
                WriteFile(source + "y.bin", rom);
            }
            ScriptedHost host;
            Scan(RebuildParams(rootKind), host);
            EXPECT_EQ(InSet(rootKind, "game1", "a.bin"), rom);
            EXPECT_EQ(InSet(rootKind, "game2", "b.bin"), twin);
            EXPECT_EQ(Counts(), "2/2/2/2");
            ExpectAllPresent({rom, twin});
        }
    }
}

// A scan counts a ROM with a CRC-32 twin only by its SHA-1: the twin under its name is not it.
TEST_F(CrcTwinTest, AScanCountsARomWithATwinOnlyByItsSha1)
{
    Import({{"game1", "a.bin", rom}, {"game2", "b.bin", twin}});
    for (const int rootKind : {1, 0}) {
        SCOPED_TRACE(rootKind == 1 ? "zip root" : "folder root");
        QDir(roms).removeRecursively();
        QDir().mkpath(roms);
        if (rootKind == 1) {
            ASSERT_TRUE(PythonZip(roms + "game1.zip", {{"a.bin", twin}}));
            ASSERT_TRUE(PythonZip(roms + "game2.zip", {{"b.bin", twin}}));
        } else {
            WriteFile(roms + "game1/a.bin", twin);
            WriteFile(roms + "game2/b.bin", twin);
        }
        TScanRunParams check = Params(rootKind);
        check.DecisionAnswers = {daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll};
        ScriptedHost host;
        Scan(check, host);
        EXPECT_FALSE(Have("game1", "a.bin"));
        EXPECT_TRUE(Have("game2", "b.bin"));
    }
}

// A fix scan takes a set zip with an extra member out for its fix: a twin of its ROM in it is
// not deleted with the used ROM.
TEST_F(CrcTwinTest, AFixScanKeepsATwinInASetZip)
{
    Import({{"game", "a.bin", rom}});
    ASSERT_TRUE(PythonZip(roms + "game.zip", {{"a.bin", rom}, {"a (alt).bin", twin}}));
    ScriptedHost host;
    Scan(Params(1), host);
    EXPECT_TRUE(Have("game", "a.bin"));
    EXPECT_EQ(InSet(1, "game", "a.bin"), rom);
    ExpectAllPresent({rom, twin});
}

} // namespace

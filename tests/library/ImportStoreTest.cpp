// Final names of sets and ROMs, and the references the store records for the resolution.
#include "library/ImportStore.h"
#include "tests/library/ImportTestSupport.h"

using namespace pelagor::test;

namespace {

class StoreTest : public ImportDatabaseTest
{
protected:
    void SetUp() override
    {
        ImportDatabaseTest::SetUp();
        store = std::make_unique<TImportStore>(db);
        store->OpenImportTables();
    }
    void Rom(const QString &name, const QString &size = QStringLiteral("1"), const QString &crc = QStringLiteral("00000001"),
             int type = 0)
    {
        store->AddImportRom(store->SetCount(), name, size, crc, {}, {}, type, {}, {}, {}, {});
    }
    QStringList RomNames() const
    {
        QStringList names;
        for (const TImportRomRow &r : store->Roms())
            names << r.Romname;
        return names;
    }
    std::unique_ptr<TImportStore> store;
};

} // namespace

TEST_F(StoreTest, SetNamesAreUniqueWithoutRegardToCase)
{
    EXPECT_EQ(store->AddImportSet({}, QStringLiteral("Game")), "Game");
    EXPECT_EQ(store->AddImportSet({}, QStringLiteral("GAME")), "GAME_0");
    EXPECT_EQ(store->AddImportSet({}, QStringLiteral("game")), "game_1");
    EXPECT_EQ(store->AddImportSet({}, QString()), "Unk");
    EXPECT_EQ(store->AddImportSet({}, QString()), "Unk_0");
    const QString longName(255, u'x');
    EXPECT_EQ(store->AddImportSet({}, longName + QStringLiteral("yyy")), longName); // cut to 255
    // The numbered form would reach 256 characters: the set becomes "Unk", numbered on.
    EXPECT_EQ(store->AddImportSet({}, longName), "Unk_1");
    EXPECT_EQ(store->SetCount(), 7);
}

TEST_F(StoreTest, RomNamesAreUniqueWithinTheirSet)
{
    Rom(QStringLiteral("early.bin")); // before any set: ignored
    store->AddImportSet(QStringLiteral("d"), QStringLiteral("s"));
    Rom(QStringLiteral("a.bin"));
    Rom(QStringLiteral("a.bin"));                                          // same again: dropped
    Rom(QStringLiteral("a.bin"), QStringLiteral("1"), QStringLiteral("00000002")); // a_0.bin
    Rom(QStringLiteral("a.bin"), QStringLiteral("1"), QStringLiteral("00000003")); // a_1.bin
    Rom(QStringLiteral("A.BIN"));                                          // equal but other case
    Rom(QStringLiteral("roms\\b.bin"));
    Rom(QStringLiteral("roms\\B.bin"), QStringLiteral("2"));               // folder part not kept
    EXPECT_EQ(RomNames(), (QStringList{"a.bin", "a_0.bin", "a_1.bin", "A_2.BIN", "roms\\b.bin", "B_0.bin"}));
    // A new set starts a fresh namespace.
    store->AddImportSet(QStringLiteral("d"), QStringLiteral("t"));
    Rom(QStringLiteral("a.bin"));
    EXPECT_EQ(store->Roms().back().Romname, "a.bin");
    EXPECT_EQ(store->Roms().back().Setname, 2);
}

TEST_F(StoreTest, NamesAndValuesByType)
{
    store->AddImportSet(QStringLiteral("d"), QStringLiteral("s"));
    struct Case
    {
        const char *name, *size, *crc;
        int type;
        const char *stored, *storedCrc;
        qint64 space;
    };
    const Case cases[] = {
        {"bang", "0", "", 1, "bang.wav", "", 0},
        {"bang.wave", "0", "", 1, "bang.wave.wav", "", 0},
        {"hdd1", "0", "", 2, "hdd1.chd", "", 0},
        {"hdd1.img", "0", "", 2, "hdd1.img.chd", "", 0},
        {"hdd2.CHD", "0", "", 2, "hdd2.CHD", "", 0},
        {"docs\\", "0", "", 0, "docs\\", "", 0},
        {"more\\", "12", "", 0, "more", "", 12},
        {"short.bin", "1", "1234567", 0, "short.bin", "", 1},
        {"low.bin", "1", "abcd1234", 0, "low.bin", "ABCD1234", 1},
        {"nohex.bin", "1", "abcdxyz1", 0, "nohex.bin", "", 1},
        {"nosize.bin", "", "", 0, "nosize.bin", "", -1},
        {"", "1", "", 0, "Unk", "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rom(QString::fromUtf8(c.name), QString::fromUtf8(c.size), QString::fromUtf8(c.crc), c.type);
        const TImportRomRow &r = store->Roms().back();
        EXPECT_EQ(r.Romname, QString::fromUtf8(c.stored));
        EXPECT_EQ(r.CRC, c.storedCrc);
        EXPECT_EQ(r.Space, c.space);
        EXPECT_EQ(r.Type, c.type);
    }
}

TEST_F(StoreTest, ReferencesRecordedForTheResolution)
{
    store->AddImportSet(QStringLiteral("d"), QStringLiteral("clone"));
    const int set = store->SetCount();
    // Parent and romof naming the same set: a clone reference only.
    store->AddImportRom(set, QStringLiteral("a"), QStringLiteral("1"), {}, {}, {}, 0, {}, QStringLiteral("p"), QStringLiteral("p"), {});
    // A merge name equal to the ROM's own name: one clone reference.
    store->AddImportRom(set, QStringLiteral("b"), QStringLiteral("1"), {}, {}, {}, 0, QStringLiteral("b"), QStringLiteral("p"), {}, {});
    // Another merge name: a second reference under that name; a BIOS reference through romof.
    store->AddImportRom(set, QStringLiteral("c"), QStringLiteral("1"), {}, {}, {}, 0, QStringLiteral("m"), QStringLiteral("p"), QStringLiteral("bios"), {});
    // Sample set naming the own set (any case): no sample reference; another set: one.
    store->AddImportRom(set, QStringLiteral("s1"), QStringLiteral("0"), {}, {}, {}, 1, {}, {}, {}, QStringLiteral("CLONE"));
    store->AddImportRom(set, QStringLiteral("s2"), QStringLiteral("0"), {}, {}, {}, 1, {}, {}, {}, QStringLiteral("other"));
    // A sample-set name on a ROM is ignored.
    store->AddImportRom(set, QStringLiteral("r"), QStringLiteral("0"), {}, {}, {}, 0, {}, {}, {}, QStringLiteral("other"));

    QStringList clones;
    for (const TImportReference &r : store->CloneReferences())
        clones << QStringLiteral("%1:%2>%3@%4").arg(r.Pos).arg(r.Filename, r.Target, r.Setname);
    EXPECT_EQ(clones, (QStringList{"1:a>p@clone", "2:b>p@clone", "3:c>p@clone", "3:m>p@clone"}));
    ASSERT_EQ(store->BiosReferences().size(), 1u);
    EXPECT_EQ(store->BiosReferences()[0].Target, "bios");
    ASSERT_EQ(store->SampleReferences().size(), 1u);
    EXPECT_EQ(store->SampleReferences()[0].Filename, "s2.wav");
    EXPECT_EQ(store->SampleReferences()[0].Target, "other");
}

// Final names of sets and ROMs, and the references the store records for the resolution.
#include "library/ImportStore.h"
#include "tests/library/ImportTestSupport.h"

#include <QHash>
#include <QSet>
#include <algorithm>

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

// Names outside plain ASCII clash as their upper-cased forms do, those of plain ASCII only
// through their letters a to z.
TEST_F(StoreTest, NamesClashAsTheirUpperCasedFormsDo)
{
    struct Case
    {
        const char *first, *second, *stored;
    };
    const Case cases[] = {
        {"Game", "gAME", "gAME_0"},
        {"\u00c9lan", "\u00e9lan", "\u00e9lan_0"},
        {"stra\u00dfe", "STRASSE", "STRASSE_0"},
        {"a-b_c[1]", "A-B_C[1]", "A-B_C[1]_0"},
        {"x@y", "x`y", "x`y"}, // neighbours of the letters are no letters
        {"caf\u00e9", "cafe", "cafe"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        store->OpenImportTables();
        store->AddImportSet({}, QString::fromUtf8(c.first));
        EXPECT_EQ(store->AddImportSet({}, QString::fromUtf8(c.second)), QString::fromUtf8(c.stored));
        // The same names as two ROMs of one set, with other contents.
        Rom(QString::fromUtf8(c.first) + QStringLiteral(".bin"));
        Rom(QString::fromUtf8(c.second) + QStringLiteral(".bin"), QStringLiteral("2"));
        const QString second = QString::fromUtf8(c.second);
        const QString expected = QString::fromUtf8(c.stored) == second ? second + QStringLiteral(".bin")
                                                                      : second + QStringLiteral("_0.bin");
        EXPECT_EQ(store->Roms().back().Romname, expected);
    }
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

namespace {

// The numbering as it was first written: every duplicate walks the numbers from 0 again. The
// store must give the same names, and drop the same ROMs, without that walk.
QString NaiveSetName(QSet<QString> &taken, QString name)
{
    if (name.isEmpty())
        name = QStringLiteral("Unk");
    name.truncate(255);
    QString candidate = name;
    int n = 0;
    while (taken.contains(candidate.toUpper())) {
        candidate = name + u'_' + QString::number(n++);
        if (candidate.size() >= 256) {
            name = QStringLiteral("Unk");
            candidate = name;
            n = 0;
        }
    }
    taken.insert(candidate.toUpper());
    return candidate;
}

QString NaiveNumbered(const QString &name, int n)
{
    const qsizetype cut = std::max(name.lastIndexOf(u'\\'), name.lastIndexOf(u':'));
    const QString filePart = name.mid(cut + 1);
    const qsizetype dot = filePart.lastIndexOf(u'.');
    return (dot >= 0 ? filePart.left(dot) : filePart) + u'_' + QString::number(n) + (dot >= 0 ? filePart.mid(dot) : QString());
}

// One set's ROM names: taken without regard to case, the contents (a CRC) by exact name. An
// empty result: the ROM was dropped as stored already.
struct NaiveRomSet
{
    QSet<QString> taken;
    QHash<QString, QString> stored;
    QString Add(QString name, const QString &crc)
    {
        name.truncate(255);
        QString candidate = name;
        if (taken.contains(name.toUpper())) {
            for (int n = -1;;) {
                candidate = n < 0 ? name : NaiveNumbered(name, n);
                ++n;
                if (candidate.size() >= 256) {
                    name = QStringLiteral("Unk");
                    candidate = name;
                    n = 0;
                }
                if (stored.contains(candidate) && stored.value(candidate) == crc)
                    return {};
                if (!taken.contains(candidate.toUpper()))
                    break;
            }
        }
        taken.insert(candidate.toUpper());
        stored.insert(candidate, crc);
        return candidate;
    }
};

// Names that meet each other's numbered forms, in several cases, with folders, and long enough
// for a numbered form to pass 255 characters and fall back to "Unk".
QStringList CollidingNames()
{
    const QString longName = QString(250, u'L') + QStringLiteral(".bin"); // 254: "_0" makes 256
    const QString nearLong = QString(249, u'N') + QStringLiteral(".b");   // 251: "_9" fits, "_10" does not
    return {QStringLiteral("a.bin"), QStringLiteral("A.BIN"), QStringLiteral("a_0.bin"), QStringLiteral("a_1.bin"),
            QStringLiteral("A_3.bin"), QStringLiteral("a_0_0.bin"), QStringLiteral("dir\\a.bin"),
            QStringLiteral("x:a.bin"), QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("b_0"),
            QStringLiteral("Unk"), QStringLiteral("unk_0"), QStringLiteral("UNK_2"), QString(),
            QStringLiteral("a"), QStringLiteral("a_0"), longName, longName.toLower(), nearLong,
            QString(255, u'S'), QString(254, u'S')};
}

} // namespace

TEST_F(StoreTest, NumberingMatchesTheWalkFromZero)
{
    const QStringList pool = CollidingNames();
    quint32 seed = 12345;
    const auto next = [&seed](quint32 bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    QSet<QString> takenSets;
    for (int set = 0; set < 6; ++set) {
        SCOPED_TRACE(set);
        const QString given = pool[qsizetype(next(quint32(pool.size())))];
        const QString expected = NaiveSetName(takenSets, given);
        ASSERT_EQ(store->AddImportSet(QStringLiteral("d"), given), expected);
        NaiveRomSet naive;
        QStringList expectedRoms;
        const size_t before = store->Roms().size();
        for (int rom = 0; rom < 400; ++rom) {
            QString name = pool[qsizetype(next(quint32(pool.size())))];
            if (name.isEmpty())
                name = QStringLiteral("Unk");
            const QString crc = QStringLiteral("0000000%1").arg(next(3));
            const QString kept = naive.Add(name, crc);
            if (!kept.isEmpty())
                expectedRoms << kept;
            Rom(name, QStringLiteral("1"), crc);
        }
        QStringList got;
        for (size_t i = before; i < store->Roms().size(); ++i)
            got << store->Roms()[i].Romname;
        EXPECT_EQ(got, expectedRoms);
    }
    for (int set = 0; set < 600; ++set) {
        const QString given = pool[qsizetype(next(quint32(pool.size())))];
        ASSERT_EQ(store->AddImportSet({}, given), NaiveSetName(takenSets, given)) << set;
    }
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

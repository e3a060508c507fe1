// Names, sizes and header fields as real DATs write them: set names with "%", sizes in
// hexadecimal, disks named with their ".chd" already, the home page under either keyword; and a
// file that is no DAT at all is refused with what it is.
#include "app/LangTexts.h"
#include "library/ClrMameProReader.h"
#include "library/DatImport.h"
#include "library/LineDatReaders.h"
#include "tests/library/ImportTestSupport.h"

#include <QProcess>

using namespace pelagor::test;

namespace {

// Feeds small hand-written DATs through the importer and checks what reaches the database,
// together with direct checks of the size parser and the ClrMamePro line parser. A fixture test
// builds its text in memory, passes it to Import, then reads the result back with SQL. Import must
// come before Tables, because Tables takes the newest row of Profiles to find which pair of tables
// to query. Every Import clears the previous one away, so a test can loop over several formats and
// hold each to the same expected rows.
class RealDatFormsTest : public ImportDatabaseTest
{
protected:
    void SetUp() override
    {
        ImportDatabaseTest::SetUp();
        InstallLineDatReaders();
    }
    // Returns the importer's result code; a caller that expects a refusal passes why to receive
    // the reason as text. The database holds at most the outcome of this one call afterwards,
    // which lets callers query Profiles without a WHERE clause.
    int Import(const QString &name, const QByteArray &text, QString *why = nullptr)
    {
        // Deleting the rows alone would leave the set and ROM tables of earlier imports behind, so
        // those are dropped by their first letter. A table added to the schema under a name
        // starting with Y or Z would be dropped here too.
        db.execSql(QStringLiteral("DELETE FROM Profiles"));
        for (const QString &t : db.tableNames())
            if (t.startsWith(u'Y') || t.startsWith(u'Z'))
                db.dropTable(t);
        ResetImportChoices();
        return ImportDatFile(db, Dat(name, text), 0, why);
    }
    // The query with Y and Z standing for the set and ROM tables of the profile imported last.
    QString Tables(const char *sql)
    {
        // The table number is the profile ID padded with zeros to four digits: ID 7 turns Y0 into
        // Y0007 and Z0 into Z0007. The replacement is plain text and case-sensitive, so a query
        // must not contain Y0 or Z0 in any other sense.
        const qint64 id = Int("SELECT MAX(ID) FROM Profiles");
        return QString::fromLatin1(sql)
            .replace(QLatin1String("Y0"), QStringLiteral("Y%1").arg(id, 4, 10, QLatin1Char('0')))
            .replace(QLatin1String("Z0"), QStringLiteral("Z%1").arg(id, 4, 10, QLatin1Char('0')));
    }
};

// The clone's name begins with the whole of the parent's name, so a lookup that matched only a
// prefix could confuse the two.
const QByteArray Parent = "100% Star (Europe)";
const QByteArray Clone = "100% Star (Europe) (Beta)";

} // namespace

// A set name keeps its "%" in every format, and the clone's reference to it still finds it;
// sizes written in hexadecimal are read, a size that does not parse stays 0.
TEST_F(RealDatFormsTest, SetNamesAndSizesAsTheDatWritesThem)
{
    // All five texts describe the same two sets: the parent with a.bin and b.bin, then the clone
    // with a.bin and c.bin. Keep them in step when editing, since one list of expected rows serves
    // them all.
    const QByteArray xml = "<?xml version=\"1.0\"?>\n<datafile>\n<header>\n<name>Forms</name>\n</header>\n"
                           "<game name=\"" + Parent + "\">\n<description>" + Parent + "</description>\n"
                           "<rom name=\"a.bin\" size=\"0x80000\" crc=\"12345678\"/>\n"
                           "<rom name=\"b.bin\" size=\"0X1f\" crc=\"00000002\"/>\n</game>\n"
                           "<game name=\"" + Clone + "\" cloneof=\"" + Parent + "\" romof=\"" + Parent + "\">\n"
                           "<rom name=\"a.bin\" merge=\"a.bin\" size=\"0x80000\" crc=\"12345678\"/>\n"
                           "<rom name=\"c.bin\" size=\"junk\" crc=\"00000003\"/>\n</game>\n</datafile>\n";
    // MAME's own software lists write every size in hexadecimal.
    const QByteArray software = "<?xml version=\"1.0\"?>\n<!DOCTYPE softwarelist SYSTEM \"softwarelist.dtd\">\n"
                                "<softwarelist name=\"forms\" description=\"Forms\">\n"
                                "<software name=\"" + Parent + "\">\n<description>" + Parent + "</description>\n"
                                "<part name=\"cart\" interface=\"cart\">\n<dataarea name=\"rom\" size=\"0x80000\">\n"
                                "<rom name=\"a.bin\" size=\"0x80000\" crc=\"12345678\" offset=\"0x000000\"/>\n"
                                "<rom name=\"b.bin\" size=\"0X1f\" crc=\"00000002\" offset=\"0x80000\"/>\n"
                                "</dataarea>\n</part>\n</software>\n"
                                "<software name=\"" + Clone + "\" cloneof=\"" + Parent + "\">\n<description>" + Clone
                                + "</description>\n<part name=\"cart\" interface=\"cart\">\n<dataarea name=\"rom\">\n"
                                "<rom name=\"a.bin\" size=\"0x80000\" crc=\"12345678\"/>\n"
                                "<rom name=\"c.bin\" size=\"junk\" crc=\"00000003\"/>\n</dataarea>\n</part>\n"
                                "</software>\n</softwarelist>\n";
    const QByteArray cmp = "clrmamepro (\n\tname Forms\n)\n\ngame (\n\tname \"" + Parent + "\"\n"
                           "\trom ( name a.bin size 0x80000 crc 12345678 )\n\trom ( name b.bin size 0X1f crc 00000002 )\n)\n\n"
                           "game (\n\tname \"" + Clone + "\"\n\tcloneof \"" + Parent + "\"\n\tromof \"" + Parent + "\"\n"
                           "\trom ( name a.bin merge a.bin size 0x80000 crc 12345678 )\n"
                           "\trom ( name c.bin size junk crc 00000003 )\n)\n";
    const QByteArray rcHead = "[CREDITS]\nauthor=x\n[DAT]\nversion=2.50\n[EMULATOR]\nrefname=Forms\n[GAMES]\n";
    // Builds one ROM line with the byte AC before, between and after the fields. The doubled
    // separators leave a field empty on purpose; dropping one would shift every later field by a
    // place.
    const auto rcLine = [](const QByteArray &parent, const QByteArray &game, const char *rom, const char *crc,
                           const char *size, const char *merge) {
        return "\xAC" + parent + "\xAC\xAC" + game + "\xAC" + game + "\xAC" + rom + "\xAC" + crc + "\xAC" + size + "\xAC\xAC"
               + merge + "\xAC\n";
    };
    // A parent's own lines carry its name as both parent and game; the clone's lines differ in the
    // two, and that is how this format expresses the relation.
    const QByteArray rc = rcHead + rcLine(Parent, Parent, "a.bin", "12345678", "0x80000", "")
                          + rcLine(Parent, Parent, "b.bin", "00000002", "0X1f", "")
                          + rcLine(Parent, Clone, "a.bin", "12345678", "0x80000", "a.bin")
                          + rcLine(Parent, Clone, "c.bin", "00000003", "junk", "");
    // Set names carry .zip here, yet the expected names are the bare ones, so the reader has to
    // take the extension off. No line names a parent, hence the false in this format's case below.
    const QByteArray dos = "DOSCenter (\n\tName: Forms\n)\n\ngame (\n\tname " + Parent + ".zip\n"
                           "\tfile ( name a.bin size 0x80000 crc 12345678 date 1996/01/01 00:00:00 )\n"
                           "\tfile ( name b.bin size 0X1f crc 00000002 date 1996/01/01 00:00:00 )\n)\n\n"
                           "game (\n\tname " + Clone + ".zip\n"
                           "\tfile ( name a.bin size 0x80000 crc 12345678 date 1996/01/01 00:00:00 )\n"
                           "\tfile ( name c.bin size junk crc 00000003 date 1996/01/01 00:00:00 )\n)\n";
    const struct
    {
        const char *file;
        QByteArray text;
        bool clones; // the format says which set is the parent
    } cases[] = {
        {"forms.xml", xml, true},
        {"forms-software.xml", software, true},
        {"forms.dat", cmp, true},
        {"forms-rc.dat", rc, true},
        {"forms-dc.dat", dos, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        QString why;
        // A failed ASSERT leaves the whole test, so the formats after it are not tried; the trace
        // names the file that stopped it.
        ASSERT_EQ(Import(QLatin1String(c.file), c.text, &why), diImported) << why.toStdString();
        EXPECT_EQ(Column(Tables("SELECT Gamename FROM Y0 ORDER BY ID")),
                  (QStringList{QString::fromLatin1(Parent), QString::fromLatin1(Clone)}));
        // 0x80000 is 8 * 65536 = 524288 and 0X1f is 31. The ifnull makes a missing size show as
        // "c.bin=", which differs from the expected "c.bin=0".
        EXPECT_EQ(Column(Tables("SELECT Romname || '=' || ifnull(Space, '') FROM Z0 ORDER BY Setname, Romname")),
                  (QStringList{"a.bin=524288", "b.bin=31", "a.bin=524288", "c.bin=0"}));
        // Sets are numbered in file order, so 2 is the clone and 1 the parent.
        if (c.clones) // the clone's a.bin is its parent's
            EXPECT_EQ(Int(Tables("SELECT Setnamemaster FROM Z0 WHERE Setname = 2 AND Romname = 'a.bin'")), 1);
    }
}

// Every form a size is written in, and what becomes of it.
TEST(DatSizes, DecimalAndHexadecimalFormsAreRead)
{
    // The result is decimal text. The largest accepted value is 2^63 - 1; one more,
    // 0x8000000000000000, gives 0 instead of wrapping to a negative number. A minus sign gives 0
    // on either side of the prefix, while blanks around the number are ignored.
    const struct
    {
        const char *text;
        const char *size;
    } cases[] = {
        {"524288", "524288"}, {"0x80000", "524288"}, {"0X1F", "31"},      {" 0x10 ", "16"},
        {"0x", "0"},          {"0xZZ", "0"},         {"-0x10", "0"},      {"0x-10", "0"},
        {"junk", "0"},        {"-5", "0"},           {"", "0"},           {"0x7fffffffffffffff", "9223372036854775807"},
        {"0x8000000000000000", "0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseDatSize(QLatin1String(c.text)), QLatin1String(c.size)) << c.text;
}

// A disk named with its ".chd" keeps one, in any letter case; so does its merge name, in the
// ClrMamePro and the XML readers.
TEST_F(RealDatFormsTest, DiskNamesGetOneChdExtension)
{
    // Only an ending counts as the extension, so x.chd.img still gains one. DISC.CHD keeps its
    // capitals while its merge name disc gains a lower-case .chd, and an absent merge name stays
    // empty rather than becoming ".chd".
    const struct
    {
        const char *line;
        const char *name, *merge;
    } lines[] = {
        {"disk ( name hdd sha1 89abcdef0123456789abcdef0123456789abcdef )", "hdd.chd", ""},
        {"disk ( name \"gt-disc.chd\" merge \"gt-disc.chd\" sha1 89ab )", "gt-disc.chd", "gt-disc.chd"},
        {"disk ( name DISC.CHD merge disc )", "DISC.CHD", "disc.chd"},
        {"disk ( name x.chd.img )", "x.chd.img.chd", ""},
    };
    for (const auto &l : lines) {
        const TDatRom rom = ParseClrMameProFileLine(QLatin1String(l.line), true);
        EXPECT_EQ(rom.name, QLatin1String(l.name)) << l.line;
        EXPECT_EQ(rom.merge, QLatin1String(l.merge)) << l.line;
    }

    const QByteArray sha1 = "89abcdef0123456789abcdef0123456789abcdef";
    const QByteArray cmp = "clrmamepro (\n\tname Disks\n)\n\ngame (\n\tname p\n\tdisk ( name \"p.chd\" sha1 " + sha1
                           + " )\n)\n\ngame (\n\tname c\n\tcloneof p\n\tdisk ( name \"p.chd\" merge \"p.chd\" sha1 " + sha1
                           + " )\n)\n";
    const QByteArray xml = "<?xml version=\"1.0\"?>\n<datafile>\n<header>\n<name>Disks</name>\n</header>\n"
                           "<game name=\"p\">\n<disk name=\"p.chd\" sha1=\"" + sha1 + "\"/>\n</game>\n"
                           "<game name=\"c\" cloneof=\"p\">\n<disk name=\"p.chd\" merge=\"p.chd\" sha1=\"" + sha1
                           + "\"/>\n</game>\n</datafile>\n";
    for (const auto &[file, text] : {std::pair{"disks.dat", cmp}, std::pair{"disks.xml", xml}}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(Import(QLatin1String(file), text), diImported);
        // An extension added twice would show here as p.chd.chd.
        EXPECT_EQ(Column(Tables("SELECT Romname FROM Z0 ORDER BY ID")), (QStringList{"p.chd", "p.chd"}));
        // The clone's disk is found under its merge name in the parent.
        EXPECT_EQ(Int(Tables("SELECT Setnamemaster FROM Z0 WHERE ID = 2")), 1);
    }
}

// ClrMamePro headers write the home page as "homepage" (as most real DATs do) or "homeweb".
TEST_F(RealDatFormsTest, HomePageFromEitherKeyword)
{
    // The third spelling checks that letter case in the keyword does not matter. Whichever keyword
    // is used, the address lands in the Homeweb column.
    for (const char *keyword : {"homepage", "homeweb", "HomePage"}) {
        SCOPED_TRACE(keyword);
        const QByteArray cmp = "clrmamepro (\n\tname Home\n\t" + QByteArray(keyword)
                               + " \"https://example.org/dats\"\n)\n\ngame (\n\tname g\n\trom ( name r size 1 crc 00000001 )\n)\n";
        ASSERT_EQ(Import(QStringLiteral("home.dat"), cmp), diImported);
        EXPECT_EQ(Text("SELECT Homeweb FROM Profiles"), "https://example.org/dats");
    }
}

// A file refused as no DAT says what it is: empty, a gzip file, or text that is not XML.
TEST_F(RealDatFormsTest, RefusedFilesSayWhatTheyAre)
{
    // This text is a valid DAT before packing, so its refusal below can only come from the
    // compression.
    const QByteArray dat = "clrmamepro (\n\tname Packed\n)\n\ngame (\n\tname g\n\trom ( name r size 1 crc 00000001 )\n)\n";
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-n")});
    ASSERT_TRUE(gzip.waitForStarted()) << "gzip is not installed";
    gzip.write(dat);
    // gzip reads until its input ends; without closing the channel it would keep waiting and
    // waitForFinished would time out.
    gzip.closeWriteChannel();
    ASSERT_TRUE(gzip.waitForFinished());
    const QByteArray packed = gzip.readAllStandardOutput();
    // These two bytes open every gzip stream. Checking them here keeps a failed gzip run, with
    // empty output, from being mistaken for a wrong refusal reason.
    ASSERT_TRUE(packed.startsWith("\x1F\x8B"));
    const struct
    {
        const char *file;
        QByteArray text;
        int reason;
    } cases[] = {
        {"empty.dat", QByteArray(), txFileIsEmpty},
        {"packed.dat", packed, txGzipNotDat},
        {"notes.dat", "just some notes\nabout nothing\n", txNotXml},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        QString why;
        EXPECT_EQ(Import(QLatin1String(c.file), c.text, &why), diFailed);
        // The expected text is looked up by its identifier, so the check does not depend on the
        // wording.
        EXPECT_EQ(why, GetLangText(c.reason));
        // A refused file must not leave a profile row behind.
        EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 0);
    }
}

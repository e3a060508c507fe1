// Importing XML DATs of every kind into a fresh main database, and what lands in Profiles and in
// the profile's set and ROM tables.
#include "library/DatImport.h"
#include "library/HaveStatistics.h"
#include "library/XmlDatReader.h"
#include "app/TextHelpers.h"
#include "tests/library/ImportTestSupport.h"

#include <QCryptographicHash>

using namespace pelagor::test;

namespace {

struct RomRow
{
    QString name;
    int set = 0, master = 0;
    bool merge = false, dupe = false;
    QString type, crc;
    QVariant space;
};

std::vector<RomRow> RomRows(AbsDatabase &db, const QString &table)
{
    std::vector<RomRow> rows;
    const qint64 n = db.queryValue(QStringLiteral("SELECT COUNT(*) FROM ") + table).toLongLong();
    for (qint64 id = 1; id <= n; ++id) {
        const QVariantMap p{{QStringLiteral("id"), id}};
        const auto v = [&](const char *col) {
            return db.queryValue(QStringLiteral("SELECT %1 FROM %2 WHERE ID = :id").arg(QLatin1String(col), table), p);
        };
        rows.push_back({v("Romname").toString(), int(v("Setname").toLongLong()), int(v("Setnamemaster").toLongLong()),
                        v("Merge").toLongLong() != 0, v("Dupe").toLongLong() != 0, v("Type").toString(),
                        v("CRC").toString(), v("Space")});
    }
    return rows;
}

QStringList SetNames(AbsDatabase &db, const QString &table)
{
    QStringList names;
    const qint64 n = db.queryValue(QStringLiteral("SELECT COUNT(*) FROM ") + table).toLongLong();
    for (qint64 id = 1; id <= n; ++id)
        names << db.queryValue(QStringLiteral("SELECT Gamename FROM %1 WHERE ID = %2").arg(table).arg(id)).toString();
    return names;
}

const QByteArray LogiqxDat = R"DAT(<?xml version="1.0"?>
<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" "http://www.logiqx.com/Dats/datafile.dtd">
<datafile>
	<header>
		<name>Nintendo - NES</name>
		<description>Nintendo &amp; NES</description>
		<version>20240101</version>
		<date>2024-01-01</date>
		<author>someone</author>
		<homepage>home</homepage>
		<clrmamepro header="No-Intro_NES.xml"/>
	</header>
	<game name="Game A">
		<description>Game A (Europe)</description>
		<rom name="Game A.nes" size="40976" crc="abcd1234" md5="0123456789abcdef0123456789abcdef" sha1="0123456789abcdef0123456789abcdef01234567" status="verified"/>
	</game>
	<game name="GAME A">
		<rom name="b.nes" size="-5" crc="12345"/>
		<rom name="c.nes" size="big" crc="zzzzzzzz"/>
	</game>
	<game name="No ROMs">
		<description>nothing</description>
	</game>
	<game name="Folder">
		<rom size="1" crc="00000001"/>
		<rom name="docs\" size="0"/>
		<rom name="data/x.bin" size="2" crc="00000002"/>
	</game>
</datafile>
)DAT";

} // namespace

TEST_F(ImportDatabaseTest, LogiqxDatafileBecomesAProfile)
{
    Deffilemode = 1;
    const QString path = Dat(QStringLiteral("nes.dat"), LogiqxDat);
    ASSERT_EQ(ImportDatFile(db, path, 7), diImported);

    EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 1);
    EXPECT_EQ(Text("SELECT Name FROM Profiles"), "Nintendo - NES");
    EXPECT_EQ(Text("SELECT Description FROM Profiles"), "Nintendo & NES");
    EXPECT_EQ(Text("SELECT Version FROM Profiles"), "20240101");
    EXPECT_EQ(Text("SELECT Date FROM Profiles"), "2024-01-01");
    EXPECT_EQ(Text("SELECT Author FROM Profiles"), "someone");
    EXPECT_EQ(Text("SELECT Homeweb FROM Profiles"), "home");
    EXPECT_EQ(Text("SELECT Header FROM Profiles"), "NO-INTRO_NES.XML");
    EXPECT_EQ(Text("SELECT Original FROM Profiles"), "X");
    EXPECT_EQ(Int("SELECT Tree FROM Profiles"), 7);
    // No clone data: the default mode 1 becomes 0.
    EXPECT_EQ(Text("SELECT Filemode FROM Profiles"), "0");
    EXPECT_EQ(Int("SELECT splitmerge FROM Profiles"), 0);
    EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), 3);
    EXPECT_EQ(Int("SELECT Totalroms FROM Profiles"), 5);
    EXPECT_EQ(Int("SELECT Havesets FROM Profiles"), 0);
    EXPECT_FALSE(Value("SELECT Haveroms FROM Profiles").isValid());
    EXPECT_EQ(Int("SELECT IMG FROM Profiles"), 1);
    EXPECT_EQ(Int("SELECT Hasroms FROM Profiles"), 1);
    EXPECT_EQ(Int("SELECT Hassamples FROM Profiles"), 0);
    EXPECT_EQ(Text("SELECT Path FROM Directories WHERE Profile = 1 AND Type = 'B'"), "/backup/");

    // Set names are unique without regard to case; a game without ROMs adds no set.
    EXPECT_EQ(SetNames(db, "Y0001"), (QStringList{"Game A", "GAME A_0", "Folder"}));
    EXPECT_EQ(Text("SELECT Description FROM Y0001 WHERE ID = 2"), "GAME A"); // the name as the DAT gave it
    const auto rows = RomRows(db, "Z0001");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].crc, "ABCD1234");
    EXPECT_EQ(Text("SELECT MD5 FROM Z0001 WHERE ID = 1"), "0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(rows[0].space.toLongLong(), 40976);
    // A negative or unreadable size is 0, a CRC that is not 8 hexadecimal digits is empty.
    EXPECT_EQ(rows[1].space.toLongLong(), 0);
    EXPECT_TRUE(rows[1].crc.isEmpty());
    EXPECT_EQ(rows[2].space.toLongLong(), 0);
    EXPECT_TRUE(rows[2].crc.isEmpty());
    // A nameless ROM is skipped; an empty folder entry keeps its "\"; "/" becomes "\".
    EXPECT_EQ(rows[3].name, "docs\\");
    EXPECT_EQ(rows[4].name, "data\\x.bin");
    for (const RomRow &r : rows) {
        EXPECT_EQ(r.set, r.master);
        EXPECT_FALSE(r.merge || r.dupe);
        EXPECT_EQ(r.type, "0");
    }
    // The user's file is left exactly as it was.
    EXPECT_EQ(ReadFile(path), LogiqxDat);
}

namespace {

// Parents, clones, a BIOS, samples and an orphan: every Merge and Dupe rule.
const QByteArray CloneDat = R"DAT(<?xml version="1.0"?>
<datafile>
<header>
<name>Clones</name>
<description>Clone rules</description>
</header>
<game name="bios">
<rom name="bios.rom" size="16" crc="11111111"/>
</game>
<game name="parent" romof="bios" sampleof="parent">
<rom name="bios.rom" merge="bios.rom" size="16" crc="11111111"/>
<rom name="p1.bin" size="4" crc="aaaa0001"/>
<rom name="P2.bin" size="4" crc="aaaa0002"/>
<sample name="bang"/>
</game>
<game name="clone1" cloneof="parent" romof="parent" sampleof="parent">
<rom name="bios.rom" merge="bios.rom" size="16" crc="11111111"/>
<rom name="p1.bin" merge="p1.bin" size="4" crc="aaaa0001"/>
<rom name="p2.bin" size="4" crc="aaaa0002"/>
<rom name="c1only.bin" size="8" crc="bbbb0001"/>
<rom name="alt.bin" merge="p1.bin" size="4" crc="aaaa0001"/>
<sample name="bang"/>
</game>
<game name="clone2" cloneof="parent">
<rom name="c1only.bin" size="8" crc="bbbb0001"/>
</game>
<game name="clone3" cloneof="parent">
<rom name="p1.bin" size="4" crc="aaaa0001"/>
<rom name="c1only.bin" size="8" crc="cccc0001"/>
<rom name="extra.bin" size="8" crc="dddd0001"/>
</game>
<game name="orphan" cloneof="missing">
<rom name="o.bin" size="1" crc="eeee0001"/>
</game>
</datafile>
)DAT";

} // namespace

TEST_F(ImportDatabaseTest, CloneBiosAndSampleReferencesAreResolved)
{
    Deffilemode = 2;
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("clones.xml"), CloneDat), 0), diImported);
    const auto rows = RomRows(db, "Z0001");
    struct Expect
    {
        const char *name;
        int set, master;
        bool merge, dupe;
    };
    const Expect expected[] = {
        {"bios.rom", 1, 1, false, false},
        {"bios.rom", 2, 2, true, false},   // equal to the BIOS set's ROM: merged, stays
        {"p1.bin", 2, 2, false, false},
        {"P2.bin", 2, 2, false, false},
        {"bang.wav", 2, 2, false, false},  // sample of its own set: no reference
        {"bios.rom", 3, 2, true, true},
        {"p1.bin", 3, 2, true, true},
        {"p2.bin", 3, 2, true, true},      // the parent's P2.bin, other case, equal
        {"c1only.bin", 3, 2, false, false}, // the parent lacks it: moved under the parent
        {"alt.bin", 3, 2, true, false},    // merge name of an equal parent ROM
        {"bang.wav", 3, 2, true, true},    // equal sample of the sample set
        {"c1only.bin", 4, 2, false, true}, // the same ROM in a second clone
        {"p1.bin", 5, 5, false, false},    // clone3 differs somewhere: all back home
        {"c1only.bin", 5, 5, false, false},
        {"extra.bin", 5, 5, false, false},
        {"o.bin", 6, 6, false, false},     // parent not in the DAT
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(rows[i].name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(rows[i].set, expected[i].set);
        EXPECT_EQ(rows[i].master, expected[i].master);
        EXPECT_EQ(rows[i].merge, expected[i].merge);
        EXPECT_EQ(rows[i].dupe, expected[i].dupe);
    }
    EXPECT_EQ(rows[4].type, "1");
    EXPECT_EQ(Text("SELECT Filemode FROM Profiles"), "2");
    EXPECT_EQ(Int("SELECT splitmerge FROM Profiles"), 1);
    EXPECT_EQ(Int("SELECT splitnomerge FROM Profiles"), 1);
    EXPECT_EQ(Int("SELECT Hassamples FROM Profiles"), 1);
    EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), 6);
    EXPECT_EQ(Int("SELECT Totalroms FROM Profiles"), 16);

    // Have statistics under each split mode, first with nothing present.
    EXPECT_EQ(ComputeHaveStatistics(db, "Y0001", "Z0001", 0), "0/4/0/11/0");
    EXPECT_EQ(ComputeHaveStatistics(db, "Y0001", "Z0001", 1), "0/6/0/10/0");
    EXPECT_EQ(ComputeHaveStatistics(db, "Y0001", "Z0001", 2), "0/6/0/16/0");
    EXPECT_EQ(ComputeHaveStatistics(db, "Y0001", "Z0001", 5), "0/5/0/9/0");
    db.execSql(QStringLiteral("UPDATE Z0001 SET Have = 1 WHERE ID IN (1, 3, 4, 5, 9, 13)"));
    EXPECT_EQ(ComputeHaveStatistics(db, "Y0001", "Z0001", 0), "1/4/6/11/2");
    EXPECT_EQ(ComputeHaveStatistics(db, "Y0001", "Z0001", 1), "3/6/6/10/1");
    EXPECT_EQ(ComputeHaveStatistics(db, "Y0001", "Z0001", 2), "1/6/6/16/3");
}

TEST_F(ImportDatabaseTest, SplitModeFallsBackWhenTheDatLacksItsData)
{
    // Clone rows but no merged row: mode 2 becomes 0; totals counted in that mode.
    Deffilemode = 2;
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("c.dat"), R"DAT(<datafile><header><name>C</name></header>
<game name="p"><rom name="a" size="1" crc="00000001"/></game>
<game name="c" cloneof="p"><rom name="b" size="1" crc="00000002"/></game>
</datafile>)DAT"), 0), diImported);
    // The one-line file was re-indented (as a work copy) before it was read.
    EXPECT_EQ(Text("SELECT Filemode FROM Profiles"), "0");
    EXPECT_EQ(Int("SELECT splitmerge FROM Profiles"), 1);
    EXPECT_EQ(Int("SELECT splitnomerge FROM Profiles"), 0);
    EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), 1); // the clone's row lives in the parent's set
    EXPECT_EQ(Int("SELECT Totalroms FROM Profiles"), 2);
}

namespace {

const QByteArray MameList = R"DAT(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE mame [
<!ELEMENT mame (machine+)>
	<!ATTLIST mame build CDATA #IMPLIED>
<!ELEMENT machine (description, rom*, disk*, sample*)>
]>

<mame build="0.250 (mame0250)" debug="no" mameconfig="10">
	<machine name="neogeo" sourcefile="neogeo.cpp" isbios="yes">
		<description>Neo-Geo</description>
		<rom name="sp-s2.sp1" size="131072" crc="9036d879" sha1="4f5ed7105b7128794654ce82b51723e16e389543"/>
		<chip type="cpu" tag="maincpu" name="68000" clock="12000000"/>
		<input players="2" coins="2">
			<control type="joy" ways="8"/>
		</input>
	</machine>
	<machine name="mslug" sourcefile="neogeo.cpp" romof="neogeo">
		<description>Metal Slug - Super Vehicle-001</description>
		<rom name="sp-s2.sp1" merge="sp-s2.sp1" size="131072" crc="9036d879" sha1="4f5ed7105b7128794654ce82b51723e16e389543"/>
		<rom name="201-p1.p1" size="2097152" crc="08d8daa5" sha1="b53d7d1c2a8b76bd2cc4a47dd01cbf66d7eb8fa0"/>
		<device_ref name="ym2610"/>
		<display type="raster" rotate="0" width="320" height="224" refresh="59.185606"/>
	</machine>
	<machine name="ym2610" sourcefile="ym2610.cpp" isdevice="yes" runnable="no">
		<description>YM2610</description>
	</machine>
	<machine name="kinst" sourcefile="kinst.cpp" sampleof="kinst">
		<description>Killer Instinct</description>
		<disk name="kinst" sha1="81d833236e994528d1482979261401b198d1ca53" region="ata:0:hdd:image"/>
		<sample name="hit"/>
	</machine>
	<machine name="kinst2" sourcefile="kinst.cpp" cloneof="kinst" romof="kinst">
		<description>Killer Instinct 2</description>
		<disk name="kinst" merge="kinst" sha1="81d833236e994528d1482979261401b198d1ca53"/>
	</machine>
</mame>
)DAT";

} // namespace

TEST_F(ImportDatabaseTest, MameListWithBuildText)
{
    Deffilemode = 1;
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("mame.xml"), MameList), 0), diImported);
    EXPECT_EQ(Text("SELECT Name FROM Profiles"), "MAME");
    EXPECT_EQ(Text("SELECT Description FROM Profiles"), "MAME 0.250 (mame0250)");
    EXPECT_EQ(Text("SELECT Version FROM Profiles"), "MAME 0.250 (mame0250)");
    EXPECT_EQ(Text("SELECT Original FROM Profiles"), "X");
    EXPECT_EQ(Text("SELECT Filemode FROM Profiles"), "1");
    EXPECT_EQ(Int("SELECT Haschds FROM Profiles"), 1);
    // A device without ROMs adds no set.
    EXPECT_EQ(SetNames(db, "Y0001"), (QStringList{"neogeo", "mslug", "kinst", "kinst2"}));
    EXPECT_EQ(Text("SELECT Description FROM Y0001 WHERE ID = 2"), "Metal Slug - Super Vehicle-001");
    const auto rows = RomRows(db, "Z0001");
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_TRUE(rows[1].merge);  // the BIOS ROM through romof
    EXPECT_EQ(rows[1].master, 2);
    EXPECT_EQ(rows[4].name, "hit.wav");
    EXPECT_EQ(rows[4].type, "1");
    EXPECT_EQ(rows[3].name, "kinst.chd");
    EXPECT_EQ(rows[3].type, "2");
    // A disk with a merge name: hdd.chd merged under the parent.
    EXPECT_EQ(rows[5].name, "kinst.chd");
    EXPECT_EQ(rows[5].master, 3);
    EXPECT_TRUE(rows[5].merge);
    EXPECT_TRUE(rows[5].dupe);
    EXPECT_EQ(rows[5].space.toLongLong(), 0);
}

TEST_F(ImportDatabaseTest, MameListWithExactDeclarationIsNamedAfterTheFile)
{
    QByteArray list = MameList;
    list.replace("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\"?>");
    // Big enough not to be re-indented: the lines are read as they are.
    list += QByteArray(ReformatSizeLimit, ' ');
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("mame0250.xml"), list), 0), diImported);
    EXPECT_EQ(Text("SELECT Name FROM Profiles"), "mame0250");
    EXPECT_EQ(Text("SELECT Description FROM Profiles"), "mame0250");
    EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), 3); // kinst2 lives in kinst in mode 0
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Y0001"), 4);
}

TEST_F(ImportDatabaseTest, SingleSoftwareList)
{
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("nes.xml"), R"DAT(<?xml version="1.0"?>
<!DOCTYPE softwarelist SYSTEM "softwarelist.dtd">
<softwarelist name="nes" description="Nintendo Entertainment System cartridges">
	<software name="smb">
		<description>Super Mario Bros.</description>
		<part name="cart" interface="nes_cart">
			<dataarea name="prg" size="32768">
				<rom name="smb.prg" size="32768" crc="5cf548d3" sha1="fefe07ab0e18fc1b3bca2aa85e1c82f56d11fc0c" offset="00000"/>
			</dataarea>
		</part>
	</software>
	<software name="smbj" cloneof="smb">
		<description>Super Mario Bros. (Japan)</description>
		<rom name="smb.prg" size="32768" crc="5cf548d3" sha1="fefe07ab0e18fc1b3bca2aa85e1c82f56d11fc0c"/>
	</software>
</softwarelist>
)DAT"), 0), diImported);
    EXPECT_EQ(Text("SELECT Name FROM Profiles"), "nes");
    EXPECT_EQ(Text("SELECT Description FROM Profiles"), "Nintendo Entertainment System cartridges");
    EXPECT_EQ(Text("SELECT Original FROM Profiles"), "S");
    // A single list gives no suffix.
    EXPECT_EQ(Text("SELECT Description FROM Y0001 WHERE ID = 1"), "Super Mario Bros.");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Z0001"), 2);
    EXPECT_EQ(Int("SELECT Dupe FROM Z0001 WHERE ID = 2"), 1);
}

TEST_F(ImportDatabaseTest, CombinedSoftwareListsGetListSuffixes)
{
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("lists.xml"), R"DAT(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE softwarelists [
<!ELEMENT softwarelists (softwarelist*)>
]>

<softwarelists>
	<softwarelist name="a2600" description="Atari 2600 cartridges">
		<software name="adv">
			<description>Adventure</description>
			<rom name="adv.bin" size="4096" crc="157bddb7"/>
		</software>
	</softwarelist>
	<softwarelist name="coleco" description="ColecoVision cartridges">
		<software name="dk">
			<description>Donkey Kong</description>
			<rom name="dk.rom" size="8192" crc="1bd4c2e3"/>
		</software>
	</softwarelist>
</softwarelists>
)DAT"), 0), diImported);
    EXPECT_EQ(Text("SELECT Name FROM Profiles"), "Softwarelists MAME based EXE");
    EXPECT_EQ(Text("SELECT Description FROM Profiles"),
              "Softwarelists (2) systems = Atari 2600 cartridges ... ColecoVision cartridges");
    EXPECT_EQ(Text("SELECT Original FROM Profiles"), "S");
    EXPECT_EQ(Text("SELECT Description FROM Y0001 WHERE ID = 1"), "Adventure - Atari 2600 cartridges");
    EXPECT_EQ(Text("SELECT Description FROM Y0001 WHERE ID = 2"), "Donkey Kong - ColecoVision cartridges");
}

TEST_F(ImportDatabaseTest, TruncatedAndMalformedFiles)
{
    struct Case
    {
        const char *what;
        QByteArray text;
        int result;
        qint64 roms; // -1: no profile
    };
    const Case cases[] = {
        {"header never ends", "<datafile>\n<header>\n<name>x</name>\n", diFailed, -1},
        {"no header at all", "<datafile>\n<game name=\"a\"><rom name=\"a\"/></game>", diFailed, -1},
        {"body cut in a comment",
         "<datafile>\n<header>\n<name>T</name>\n</header>\n<game name=\"a\">\n<rom name=\"a\" size=\"1\"/>\n<!-- cut",
         diImported, 1},
        {"body cut in a value",
         "<datafile>\n<header>\n<name>T</name>\n</header>\n<game name=\"a\">\n<rom name=\"a\" size=\"1\"/>\n<description>cut",
         diImported, 1},
        {"unclosed game", "<datafile>\n<header>\n<name>T</name>\n</header>\n<game name=\"a\" cloneof=\"b\">\n"
                          "<rom name=\"a\" size=\"1\"/>\n<game name=\"b\">\n<rom name=\"b\" size=\"1\"/>\n",
         diImported, 2},
        {"binary garbage", QByteArray("\x00\x01\x02<\xff\xfe>", 7), diFailed, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        db.execSql(QStringLiteral("DELETE FROM Profiles"));
        // None of them is well-formed, so none is re-indented: the lines are read as written.
        const QString path = Dat(QStringLiteral("bad.dat"), c.text);
        EXPECT_EQ(ImportDatFile(db, path, 0), c.result);
        if (c.roms < 0) {
            EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 0);
        } else {
            const QString z = QStringLiteral("Z%1").arg(Int("SELECT MAX(ID) FROM Profiles"), 4, 10, QLatin1Char('0'));
            EXPECT_EQ(Int(QStringLiteral("SELECT COUNT(*) FROM ") + z), c.roms);
            // The unclosed game does not carry its reference into the next set.
            if (c.roms == 2)
                EXPECT_EQ(Int(QStringLiteral("SELECT Setnamemaster FROM %1 WHERE ID = 2").arg(z)), 2);
        }
    }
}

TEST_F(ImportDatabaseTest, DatafileWhoseGamesHaveNoRomsIsStoredEmpty)
{
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("e.dat"), "<datafile>\n<header>\n<name>E</name>\n</header>\n"
                                                              "<game name=\"a\">\n</game>\n</datafile>\n"), 0),
              diImported);
    EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Y0001"), 0);
}

namespace {

class ScriptedAnswerer : public TImportAnswerer
{
public:
    int newDat = 1;
    qint64 target = 0;
    bool keepFolder = true;
    int newDatAsked = 0, updateAsked = 0;
    QString lastCaption;
    int AskNewDat(const QString &caption, const QString &, TDatHeader &header) override
    {
        ++newDatAsked;
        lastCaption = caption;
        header.description = QStringLiteral("Edited");
        return newDat;
    }
    qint64 AskUpdateProfile(const QString &, TDatHeader &, const QList<TProfileMatch> &matches,
                            bool &keep) override
    {
        ++updateAsked;
        keep = keepFolder;
        return target == 1 ? matches.first().Id : target;
    }
};

} // namespace

TEST_F(ImportDatabaseTest, AnswersDecideWhetherAndWhereTheDatGoes)
{
    ScriptedAnswerer answers;
    SetImportAnswerer(&answers);
    NewDatChoice = 0;
    const QString path = Dat(QStringLiteral("nes.dat"), LogiqxDat);

    answers.newDat = 0; // "No"
    EXPECT_EQ(ImportDatFile(db, path, 0), diSkipped);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 0);

    NewDatChoice = 0;
    answers.newDat = 1; // "Yes": the edited description is stored
    EXPECT_EQ(ImportDatFile(db, path, 0), diImported);
    EXPECT_EQ(Text("SELECT Description FROM Profiles"), "Edited");
    EXPECT_EQ(answers.updateAsked, 0);

    // Same name again: the update dialog is asked; "Cancel" skips.
    answers.target = -1;
    EXPECT_EQ(ImportDatFile(db, path, 0), diSkipped);
    EXPECT_EQ(answers.updateAsked, 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 1);

    // "Ignore": a second profile in the folder of the first.
    answers.target = 0;
    db.execSql(QStringLiteral("UPDATE Profiles SET Tree = 7"));
    EXPECT_EQ(ImportDatFile(db, path, 0), diImported);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 2);
    EXPECT_EQ(Int("SELECT Tree FROM Profiles WHERE ID = 2"), 0);

    // "No to all" skips every later DAT without asking.
    NewDatChoice = 0;
    answers.newDat = 3;
    const int asked = answers.newDatAsked;
    EXPECT_EQ(ImportDatFile(db, path, 0), diSkipped);
    EXPECT_EQ(ImportDatFile(db, path, 0), diSkipped);
    EXPECT_EQ(answers.newDatAsked, asked + 1);
}

TEST_F(ImportDatabaseTest, UpdatingAProfileKeepsItsIdentityAndOptions)
{
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("c.xml"), CloneDat), 0), diImported);
    db.execSql(QStringLiteral("UPDATE Profiles SET Tree = 7, Shared = 1, MD5 = 1, Header = 'h.xml', "
                              "Havesets = 3, Haveroms = 5, Lastscan = '2024-01-01T00:00:00.000', "
                              "Filemode = '2'"));
    db.execSql(QStringLiteral("CREATE TABLE O0001 (ID INTEGER)")); // a stale table of that profile

    UpdateChoice = 2; // update the first match without asking
    QByteArray newer = CloneDat;
    newer.replace("<game name=\"orphan\"", "<game name=\"newgame\"><rom name=\"n\" size=\"1\"/></game>\n<game name=\"orphan\"");
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("c2.xml"), newer), 0), diImported);

    EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 1);
    EXPECT_EQ(Int("SELECT ID FROM Profiles"), 1);
    EXPECT_EQ(Int("SELECT Tree FROM Profiles"), 7);
    EXPECT_EQ(Int("SELECT Shared FROM Profiles"), 1);
    EXPECT_EQ(Int("SELECT MD5 FROM Profiles"), 1);
    EXPECT_EQ(Text("SELECT Header FROM Profiles"), "h.xml");
    EXPECT_EQ(Text("SELECT Filemode FROM Profiles"), "2");
    EXPECT_EQ(Int("SELECT Havesets FROM Profiles"), 0);
    EXPECT_FALSE(Value("SELECT Haveroms FROM Profiles").isValid());
    EXPECT_FALSE(Value("SELECT Lastscan FROM Profiles").isValid());
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Y0001"), 7);
    EXPECT_FALSE(db.tableExists("O0001"));
    EXPECT_FALSE(db.tableExists("TEMPY"));
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Directories WHERE Type = 'B'"), 1);
}

TEST_F(ImportDatabaseTest, FailedReplacementKeepsTheOldProfileWhole)
{
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("c.xml"), CloneDat), 0), diImported);
    const qint64 totalRoms = Int("SELECT Totalroms FROM Profiles");
    db.execSql(QStringLiteral("CREATE TRIGGER failing BEFORE UPDATE OF Totalsets ON Profiles "
                              "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
    UpdateChoice = 2;
    QByteArray newer = CloneDat;
    newer.replace("<game name=\"orphan\"", "<game name=\"x\"><rom name=\"n\" size=\"1\"/></game>\n<game name=\"orphan\"");
    EXPECT_EQ(ImportDatFile(db, Dat(QStringLiteral("c2.xml"), newer), 0), diFailed);

    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Y0001"), 6);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Z0001"), 16);
    EXPECT_EQ(Int("SELECT Totalroms FROM Profiles"), totalRoms);
    EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), 6);
    EXPECT_EQ(Int("SELECT Merge FROM Z0001 WHERE ID = 7"), 1);
}

TEST_F(ImportDatabaseTest, FailedNewImportLeavesNothing)
{
    db.execSql(QStringLiteral("CREATE TRIGGER failing BEFORE UPDATE OF Totalsets ON Profiles "
                              "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
    EXPECT_EQ(ImportDatFile(db, Dat(QStringLiteral("c.xml"), CloneDat), 0), diFailed);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 0);
    EXPECT_FALSE(db.tableExists("Y0001"));
    EXPECT_FALSE(db.tableExists("Z0001"));
}

TEST_F(ImportDatabaseTest, UnknownFormatAndMissingFile)
{
    EXPECT_EQ(ImportDatFile(db, Dat(QStringLiteral("x.txt"), "hello\nworld\n"), 0), diFailed);
    EXPECT_EQ(ImportDatFile(db, dir + QStringLiteral("/missing.dat"), 0), diFailed);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 0);
}

namespace {

// A list of some thousands of sets, one element per line as MAME writes it: parents, clones with
// shared and merge-named ROMs, BIOS and sample references, disks, repeated set and ROM names,
// escaped names and comments.
QByteArray ManySetsDat()
{
    QByteArray out = "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile>\n<datafile>\n\t<header>\n\t\t<name>Many sets</name>\n"
                     "\t\t<description>Many sets</description>\n\t</header>\n";
    out += "\t<game name=\"bios\">\n\t\t<description>The BIOS</description>\n"
           "\t\t<rom name=\"bios.rom\" size=\"8192\" crc=\"0badf00d\"/>\n\t</game>\n";
    const auto hex = [](quint32 v) { return QByteArray::number(v, 16).rightJustified(8, '0'); };
    for (int i = 0; i < 1500; ++i) {
        const int kind = i % 6;
        const int parent = i - kind;
        QByteArray name = "set" + QByteArray::number(i);
        if (i % 50 == 49)
            name = "SET" + QByteArray::number(i - 1); // the name of the set before, in other case
        QByteArray attrs = " name=\"" + name + "\"";
        if (kind == 1 || kind == 2)
            attrs += " cloneof=\"set" + QByteArray::number(parent) + "\" romof=\"set" + QByteArray::number(parent) + "\"";
        else if (kind == 3)
            attrs += " romof=\"bios\"";
        else if (kind == 4)
            attrs += " sampleof=\"set" + QByteArray::number(parent) + "\"";
        out += "\t<game" + attrs + ">\n";
        if (i % 7 != 0)
            out += "\t\t<description>Set " + QByteArray::number(i) + " &amp; co</description>\n";
        if (i % 40 == 0)
            out += "\t\t<!-- a comment -->\n";
        out += "\t\t<rom name=\"common.bin\" size=\"1024\" crc=\"" + hex(quint32(parent) * 2654435761u) + "\"/>\n";
        out += "\t\t<rom name=\"own" + QByteArray::number(i) + ".bin\" size=\"" + QByteArray::number(i * 3)
               + "\" crc=\"" + hex(quint32(i) * 40503u) + "\" sha1=\"" + hex(quint32(i)) + hex(1) + hex(2) + hex(3)
               + hex(quint32(i) ^ 0x5a5a5a5au) + "\"/>\n";
        if (kind == 1 || kind == 2)
            out += "\t\t<rom name=\"alt.bin\" merge=\"common.bin\" size=\"1024\" crc=\"" + hex(quint32(parent) * 2654435761u)
                   + "\"/>\n";
        if (kind == 3)
            out += "\t\t<rom name=\"bios.rom\" merge=\"bios.rom\" size=\"8192\" crc=\"0badf00d\"/>\n";
        if (i % 5 == 0) {
            out += "\t\t<rom name=\"dup.bin\" size=\"1\" crc=\"00000001\"/>\n";
            out += "\t\t<rom name=\"DUP.bin\" size=\"2\" crc=\"00000002\"/>\n"; // numbered
            out += "\t\t<rom name=\"dup.bin\" size=\"1\" crc=\"00000001\"/>\n"; // the same again: dropped
        }
        if (i % 9 == 0)
            out += "\t\t<rom name=\"a&amp;b.bin\" size=\"5\" md5=\"0123456789abcdef0123456789abcdef\"/>\n";
        if (kind == 4)
            out += "\t\t<sample name=\"boom\"/>\n";
        if (kind == 5)
            out += "\t\t<disk name=\"hdd" + QByteArray::number(i % 4) + "\" sha1=\"" + hex(7) + hex(7) + hex(7) + hex(7)
                   + hex(quint32(i)) + "\"/>\n";
        out += "\t</game>\n";
    }
    out += "</datafile>\n";
    return out;
}

// The sets, the ROM rows (every column) and the profile's totals of a large import as one text,
// in row order.
QString ImportedRowsText(AbsDatabase &db, qint64 profile = 1)
{
    const QString suffix = QString::number(profile).rightJustified(4, u'0');
    const QString sets = db.queryValue(QStringLiteral(
        "SELECT GROUP_CONCAT(ID || '|' || IFNULL(Description, '') || '|' || IFNULL(Gamename, ''), char(10)) "
        "FROM (SELECT * FROM Y0001 ORDER BY ID)").replace(QLatin1String("0001"), suffix)).toString();
    const QString roms = db.queryValue(QStringLiteral(
        "SELECT GROUP_CONCAT(ID || '|' || IFNULL(Romname, '') || '|' || IFNULL(Space, '') || '|' || IFNULL(CRC, '') || '|' || "
        "IFNULL(MD5, '') || '|' || IFNULL(SHA1, '') || '|' || IFNULL(Type, '') || '|' || IFNULL(Setname, '') || '|' || "
        "IFNULL(Setnamemaster, '') || '|' || IFNULL(Have, '') || '|' || IFNULL(Merge, '') || '|' || IFNULL(Dupe, ''), char(10)) "
        "FROM (SELECT * FROM Z0001 ORDER BY ID)").replace(QLatin1String("0001"), suffix)).toString();
    const QString totals = db.queryValue(QStringLiteral(
        "SELECT Totalsets || '|' || Totalroms || '|' || Filemode || '|' || splitmerge || '|' || splitnomerge FROM Profiles "
        "WHERE ID = %1").arg(profile)).toString();
    return sets + QLatin1Char('\n') + roms + QLatin1Char('\n') + totals;
}

} // namespace

// The rows of a list far larger than one hand-over between reading and storing are the rows the
// import has always written: the digest was taken from the import as it was before reading and
// storing ran side by side.
TEST_F(ImportDatabaseTest, LargeListImportsTheSameRowsAsBefore)
{
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("many.xml"), ManySetsDat()), 0), diImported);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Y0001"), 1501);
    const QString rows = ImportedRowsText(db);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Z0001"), 5018);
    EXPECT_EQ(Text("SELECT Totalsets || '|' || Totalroms FROM Profiles"), QStringLiteral("1501|3768"));
    EXPECT_EQ(QCryptographicHash::hash(rows.toUtf8(), QCryptographicHash::Sha1).toHex().toStdString(),
              "dbc371f5894edeee77047154a9e90224aa2351f5");
}

// Rows are written many to a statement: every count around a statement's size keeps each row,
// in order, under its own ID.
TEST_F(ImportDatabaseTest, RowCountsAroundAStatementsSizeAreWrittenWhole)
{
    for (const int count : {1, 63, 64, 65, 128, 130}) {
        SCOPED_TRACE(count);
        QByteArray dat = "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Counts</name>\n\t</header>\n";
        for (int i = 0; i < count; ++i)
            dat += "\t<game name=\"s" + QByteArray::number(i) + "\">\n\t\t<rom name=\"r" + QByteArray::number(i)
                   + ".bin\" size=\"" + QByteArray::number(i + 1) + "\" crc=\"0000abcd\"/>\n\t</game>\n";
        dat += "</datafile>\n";
        const QString file = QStringLiteral("counts%1.xml").arg(count);
        ASSERT_EQ(ImportDatFile(db, Dat(file, dat), 0), diImported);
        const QString suffix = QString::number(Int("SELECT MAX(ID) FROM Profiles")).rightJustified(4, u'0');
        EXPECT_EQ(Int("SELECT COUNT(*) FROM Y" + suffix), count);
        EXPECT_EQ(Int("SELECT COUNT(*) FROM Z" + suffix), count);
        // Each row where its ID puts it: the n-th set's ROM, n bytes long, in set n.
        EXPECT_EQ(Int("SELECT COUNT(*) FROM Z" + suffix + " WHERE Romname = 'r' || (ID - 1) || '.bin' AND Space = ID "
                      "AND Setname = ID AND Setnamemaster = ID"),
                  count);
        EXPECT_EQ(Int("SELECT COUNT(*) FROM Y" + suffix + " WHERE Gamename = 's' || (ID - 1)"), count);
    }
}

// The import enlarges the connection's page cache while it builds the tables; afterwards, also
// after a failure, the connection has its own setting again.
TEST_F(ImportDatabaseTest, ImportGivesTheLargerPageCacheBack)
{
    struct Case
    {
        const char *name;
        bool failing;
        int result;
    };
    const Case cases[] = {{"completed", false, diImported}, {"failed", true, diFailed}};
    db.execSql(QStringLiteral("PRAGMA cache_size = -1234"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failing)
            db.execSql(QStringLiteral("CREATE TRIGGER failing BEFORE UPDATE OF Totalsets ON Profiles "
                                      "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
        EXPECT_EQ(ImportDatFile(db, Dat(QStringLiteral("%1.xml").arg(QLatin1String(c.name)), ManySetsDat()), 0),
                  c.result);
        EXPECT_EQ(Int("PRAGMA cache_size"), -1234);
    }
}

// Element lines written in every case and spacing, with and without other text around them:
// each is taken for the element it is (or passed over) whichever way the reader splits it.
TEST_F(ImportDatabaseTest, ElementLinesInAnyCaseAndSpacing)
{
    const QByteArray dat = "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Spelling</name>\n\t</header>\n"
                           "\t<MACHINE name=\"upper\">\n"
                           "\t\t<ROM name=\"r1\" size=\"1\" crc=\"00000001\"/>\n"
                           "\t\t<Rom\tname=\"r2\" size=\"2\" crc=\"00000002\" />\n"
                           "\t\t<romx name=\"notafile\" size=\"3\"/>\n"
                           "\t\t<dis\xE2\x84\xAA name=\"kelvin\" sha1=\"0123456789012345678901234567890123456789\"/>\n"
                           "\t\t<rom name=\"a>b\" size=\"4\" crc=\"00000004\"/>\n"
                           "\t</MACHINE >\n"
                           "\t<rom name=\"loose\" size=\"5\" crc=\"00000005\"/>\n"
                           "\t< machine name=\"spaced\" >\n"
                           "\t\t<description>Spaced</description>\n"
                           "\t\t< disk name=\"hd\" sha1=\"0123456789012345678901234567890123456789\"/>\n"
                           "\t\t<SAMPLE name=\"shot\"/>\n"
                           "\t\t<sample name=\"\xC3\xA9t\xC3\xA9\"/>\n"
                           "\t\t<rom name=\"c\" size=\"6\" crc=\"00000006\"/> <rom name=\"d\" size=\"7\" crc=\"00000007\"/>\n"
                           "\t</machine>\n"
                           "\t<game name=\"g\"><rom name=\"same-line\" size=\"8\" crc=\"00000008\"/></game>\n"
                           "\t<game name=\"h\">\n\t\t<rom name=\"e\" size=\"9\" crc=\"00000009\"/><!-- a note -->\n"
                           "\t\t<rom NAME=\"up\" SIZE=\"10\" CRC=\"0000000a\"/>\n"
                           "\t\t<rom nam=\"short\" name=\"n2\" sizes=\"99\" size=\"11\" crcs=\"1\"/>\n\t</game>\n"
                           "</datafile>\n";
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("spelling.xml"), dat), 0), diImported);
    // Elements that share a line are read one by one: the game written on one line and both
    // ROMs of the shared line are there.
    EXPECT_EQ(Text("SELECT GROUP_CONCAT(ID || ':' || Gamename || ':' || Description, ',') FROM Y0001").toStdString(),
              "1:upper:upper,2:Unk:Unk,3:spaced:Spaced,4:g:g,5:h:h");
    EXPECT_EQ(Text("SELECT GROUP_CONCAT(Setname || ':' || Romname || ':' || Type || ':' || IFNULL(Space, ''), ',') "
                   "FROM (SELECT * FROM Z0001 ORDER BY ID)").toStdString(),
              "1:r1:0:1,1:r2:0:2,1:a-b:0:4,2:loose:0:5,3:hd.chd:2:0,3:shot.wav:1:0,3:\xC3\xA9t\xC3\xA9.wav:1:0,3:c:0:6,"
              "3:d:0:7,4:same-line:0:8,5:e:0:9,5:up:0:10,5:n2:0:11");
}

namespace {

// Imports a DAT the way a large one is read: as it stands, without a re-indented copy, so that
// its lines reach the reader as written.
int ImportAsWritten(AbsDatabase &db, const QString &path, bool elementLines = false)
{
    TDatImportJob job(db);
    job.Path = job.ReadPath = path;
    if (!job.File.Open(path))
        return diFailed;
    if (job.File.CodePage() == cpWindows1252 && LooksLikeUtf8File(path))
        job.File.SetCodePage(cpUtf8);
    job.File.SetElementLines(elementLines);
    job.Recognition = RecognizeDatFormat(job.File);
    try {
        return ImportXmlDat(job, 0);
    } catch (...) {
        return diFailed;
    }
}

// Lines that open a set where the reader does not take them as such: inside a comment over
// several lines, inside an element text running over lines, inside an attribute; repeated set
// and ROM names in other case, clones and merges, texts outside ASCII, a last line without end.
const QByteArray LinesThatMisleadACut = "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Cuts</name>\n\t</header>\n"
    "\t<game name=\"a\">\n"
    "\t\t<rom name=\"a1\" size=\"1\" crc=\"00000001\"/>\n"
    "\t\t<!-- a comment over lines\n"
    "\t<game name=\"in-comment\">\n"
    "\t\t<rom name=\"c1\" size=\"2\" crc=\"00000002\"/>\n"
    "\t</game>\n"
    "\t<machine name=\"in-comment-too\">\n"
    "\t\t<rom name=\"c2\" size=\"2\" crc=\"00000002\"/>\n"
    "\t\t-->\n"
    "\t\t<rom name=\"a2\" size=\"3\" crc=\"00000003\"/>\n"
    "\t</game>\n"
    "\t<game name=\"b\">\n"
    "\t\t<description>a text running on\n"
    "\t<game name=\"in-text\">\n"
    "\t\t<rom name=\"t1\" size=\"4\" crc=\"00000004\"/>\n"
    "\t\t<rom name=\"b1\" size=\"5\" crc=\"00000005\"/>\n"
    "\t</game>\n"
    "\t<game name=\"c\" cloneof=\"a\" romof=\"a\">\n"
    "\t\t<rom name=\"A1\" size=\"1\" crc=\"00000001\"/>\n"
    "\t\t<rom name=\"x\" merge=\"a2\" size=\"3\" crc=\"00000003\"/>\n"
    "\t\t<rom name=\"x\" size=\"9\" crc=\"00000009\"/>\n"
    "\t\t<rom name=\"x\" size=\"3\" crc=\"00000003\"/>\n"
    "\t</game>\n"
    "\t<GAME name=\"A\">\n"
    "\t\t<rom name=\"&lt;game name=&quot;e&quot;&gt;\" size=\"6\" crc=\"00000006\"/>\n"
    "\t\t<rom name=\"multi\n"
    "\t<game name=\"in-attribute\">\n"
    "\t\t\" size=\"7\" crc=\"00000007\"/>\n"
    "\t\t<rom name=\"after\" size=\"8\" crc=\"00000008\"/>\n"
    "\t</GAME>\n"
    "\t< machine name=\"spaced\" >\n"
    "\t\t<sample name=\"boom\"/>\n"
    "\t\t<disk name=\"hd\" merge=\"hd\" sha1=\"0123456789012345678901234567890123456789\"/>\n"
    "\t</machine>\n"
    "\t<software name=\"caf\xC3\xA9\" sampleof=\"spaced\">\n"
    "\t\t<sample name=\"boom\"/>\n"
    "\t\t<rom name=\"\xC3\xA9t\xC3\xA9\" size=\"10\" crc=\"0000000a\"/>\n"
    "\t</software>\n"
    "\t<game name=\"a\"><rom name=\"same-line\" size=\"11\" crc=\"0000000b\"/></game>\n"
    "\t<rom name=\"loose\" size=\"12\" crc=\"0000000c\"/>\n"
    "\t<game name=\"last\">\n"
    "\t\t<rom name=\"l\" size=\"13\" crc=\"0000000d\"/>\n"
    "\t</game>\n"
    "</datafile>";

// A comment opened in the middle and never closed takes the rest of the file with it.
const QByteArray CommentNeverClosed = "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Open</name>\n\t</header>\n"
    "\t<game name=\"before\">\n\t\t<rom name=\"b\" size=\"1\" crc=\"00000001\"/>\n\t</game>\n"
    "\t<!-- never closed\n"
    "\t<game name=\"after\">\n\t\t<rom name=\"a\" size=\"2\" crc=\"00000002\"/>\n\t</game>\n"
    "\t<game name=\"later\">\n\t\t<rom name=\"l\" size=\"3\" crc=\"00000003\"/>\n\t</game>\n"
    "</datafile>\n";

// Broken elements in the middle of a list: an unclosed quote, a tag without its end, a stray
// closing bracket, an element text without its closing tag.
const QByteArray BrokenElements = "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Broken</name>\n\t</header>\n"
    "\t<game name=\"one\">\n\t\t<rom name=\"r1 size=\"1\" crc=\"00000001\"/>\n\t\t<rom name=\"r2\" size=\"2\"\n\t</game>\n"
    "\t<game name=\"two\"\n\t\t<rom name=\"r3\" size=\"3\" crc=\"00000003\"/>\n\t\t>\n\t</game>\n"
    "\t<game name=\"three\">\n\t\t<description>never closed\n\t\t<rom name=\"r4\" size=\"4\" crc=\"00000004\"/>\n"
    "\t\t<rom name=\"r5\" size=\"5\" crc=\"00000005\"/>\n\t</game>\n"
    "\t<game name=\"four\">\n\t\t<rom name=\"r6\" size=\"6\" crc=\"00000006\"/>\n\t</game>\n"
    "</datafile>\n";

QByteArray WithCrLf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

} // namespace

// A list's body is cut into pieces read on several threads. Wherever the cuts fall (pieces of a
// byte, inside lines, sets, comments and texts running over lines, or one piece for all), every
// set, row, reference and total is what reading the list in one go gives.
TEST_F(ImportDatabaseTest, ListsReadInPiecesGiveTheRowsOfOneReading)
{
    struct Case
    {
        const char *name;
        QByteArray text;
    };
    const Case cases[] = {
        {"many sets", ManySetsDat()},
        {"misleading lines", LinesThatMisleadACut},
        {"misleading lines, CR LF", WithCrLf(LinesThatMisleadACut)},
        {"comment never closed", CommentNeverClosed},
        {"broken elements", BrokenElements},
        {"one set", "<?xml version=\"1.0\"?>\n<datafile>\n<header>\n<name>One</name>\n</header>\n<game name=\"g\">\n"
                    "<rom name=\"r\" size=\"1\" crc=\"00000001\"/>\n</game>\n</datafile>\n"},
        {"no sets", "<?xml version=\"1.0\"?>\n<datafile>\n<header>\n<name>None</name>\n</header>\n</datafile>\n"},
    };
    const qint64 pieceSizes[] = {1, 5, 40, 150, 1000, 1 << 16};
    const qint64 before = SetXmlBodyPieceBytes(0);
    UpdateChoice = 1; // each import a profile of its own
    qint64 profile = 0;
    for (const Case &c : cases) {
        // Lines as written, and lines cut at element borders (tags and comments over several
        // lines are then one line, which a cut may fall into).
        for (const bool elementLines : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (elementLines ? ", element lines" : ""));
            const QString path = Dat(QStringLiteral("cut.xml"), c.text);
            SetXmlBodyPieceBytes(0);
            ASSERT_EQ(ImportAsWritten(db, path, elementLines), diImported);
            const QString inOneGo = ImportedRowsText(db, ++profile);
            for (const qint64 size : pieceSizes) {
                SCOPED_TRACE(size);
                SetXmlBodyPieceBytes(size);
                ASSERT_EQ(ImportAsWritten(db, path, elementLines), diImported);
                EXPECT_EQ(ImportedRowsText(db, ++profile), inOneGo);
            }
        }
    }
    SetXmlBodyPieceBytes(before);
}

namespace {

enum class TLayout { ElementPerLine, HeaderOnOneLine, OneLine };

// A datafile of the given number of sets (about 850 bytes each) with clones, merges and two
// ROMs to some sets, laid out as asked; header false leaves the header out.
QByteArray GeneratedDat(int sets, TLayout layout, bool header = true)
{
    const bool perLine = layout != TLayout::OneLine;
    const QByteArray nl = perLine ? "\n" : "", tab = perLine ? "\t" : "";
    QByteArray out;
    out.reserve(qsizetype(sets) * 900 + 1000);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + nl + "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management "
           "Datafile//EN\" \"http://www.logiqx.com/Dats/datafile.dtd\">" + nl + "<datafile>" + nl;
    if (header) {
        const QByteArray hnl = layout == TLayout::ElementPerLine ? nl : QByteArray();
        out += tab + "<header>" + hnl + "<name>Generated</name>" + hnl + "<description>Generated &amp; large</description>"
               + hnl + "<version>7</version>" + hnl + "<clrmamepro header=\"rule.xml\"/>" + hnl + "</header>" + nl;
    }
    char line[256];
    for (int i = 0; i < sets; ++i) {
        const bool clone = i % 10 != 0;
        const int parent = i - i % 10;
        out += tab;
        out += clone ? QByteArray(line, std::snprintf(line, sizeof line, "<game name=\"g%06d\" cloneof=\"g%06d\" romof=\"g%06d\">", i,
                                                      parent, parent))
                     : QByteArray(line, std::snprintf(line, sizeof line, "<game name=\"g%06d\">", i));
        out += nl + tab + tab;
        // Long descriptions: the size a test needs with few sets.
        out += QByteArray(line, std::snprintf(line, sizeof line, "<description>Game %d</description>", i))
                   .replace("</", " - " + QByteArray("a long story ").repeated(i % 97) + "</")
               + nl;
        out += tab + tab;
        out += QByteArray(line, std::snprintf(line, sizeof line,
                                              "<rom name=\"r%d.bin\" size=\"%d\" crc=\"%08x\" sha1=\"%08x%032d\"/>", i,
                                              i % 4096, unsigned(i) * 2654435761u, unsigned(i), i));
        out += nl;
        if (clone) {
            out += tab + tab;
            out += QByteArray(line, std::snprintf(line, sizeof line,
                                                  "<rom name=\"p.bin\" merge=\"p.bin\" size=\"1\" crc=\"%08x\"/>", parent));
            out += nl;
        } else {
            out += tab + tab;
            out += QByteArray(line, std::snprintf(line, sizeof line, "<rom name=\"p.bin\" size=\"1\" crc=\"%08x\"/>", i));
            out += nl;
        }
        out += tab + "</game>" + nl;
    }
    out += "</datafile>" + nl;
    return out;
}

QByteArray Utf16WithMark(const QByteArray &utf8)
{
    const QString text = QString::fromUtf8(utf8);
    QByteArray out("\xFF\xFE", 2);
    out.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return out;
}

} // namespace

// DATs too large for a re-indented copy are read as they stand: whatever their layout (the
// header on one line, the whole list on one line, in UTF-16 too), they give the sets and rows
// the same list laid out one element per line gives.
TEST_F(ImportDatabaseTest, LargeDatImportsWhateverItsLayout)
{
    const int sets = 12500;
    struct Case
    {
        const char *what;
        QByteArray text;
    };
    const Case cases[] = {
        {"header on one line", GeneratedDat(sets, TLayout::HeaderOnOneLine)},
        {"all on one line", GeneratedDat(sets, TLayout::OneLine)},
        {"all on one line, UTF-16", Utf16WithMark(GeneratedDat(sets, TLayout::OneLine))},
    };
    UpdateChoice = 1; // each import a profile of its own
    const QByteArray reference = GeneratedDat(sets, TLayout::ElementPerLine);
    ASSERT_GE(reference.size(), ReformatSizeLimit);
    QString why;
    ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("lines.xml"), reference), 0, &why), diImported);
    const QString expected = ImportedRowsText(db, 1);
    EXPECT_EQ(Int("SELECT Totalsets FROM Profiles WHERE ID = 1"), sets);
    EXPECT_EQ(Text("SELECT Name || '|' || Description || '|' || Version || '|' || Header FROM Profiles WHERE ID = 1"),
              QStringLiteral("Generated|Generated & large|7|RULE.XML"));
    qint64 profile = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.text.size(), ReformatSizeLimit);
        ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("large.xml"), c.text), 0, &why), diImported) << qPrintable(why);
        EXPECT_TRUE(why.isEmpty());
        ++profile;
        EXPECT_EQ(ImportedRowsText(db, profile), expected);
        EXPECT_EQ(Text(QStringLiteral("SELECT Name || '|' || Description || '|' || Version || '|' || Header FROM Profiles "
                                      "WHERE ID = %1").arg(profile)),
                  QStringLiteral("Generated|Generated & large|7|RULE.XML"));
    }
}

// A DAT that gives no profile says why: not XML at all, XML without a header, or the line
// where the XML breaks off and what it lacks there; large lists on one line included.
TEST_F(ImportDatabaseTest, FailedImportSaysWhy)
{
    QByteArray unclosed = GeneratedDat(12500, TLayout::OneLine);
    unclosed.replace("</header>", "</headr>");
    struct Case
    {
        const char *what;
        QByteArray text;
        QString why; // a reason ending in ": " is a prefix; something must follow it
    };
    const Case cases[] = {
        {"plain text", "hello\nworld\n", QStringLiteral("not XML")},
        {"XML without a header", "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"a\"><rom name=\"r\"/></game>\n</datafile>\n",
         QStringLiteral("no header found")},
        {"large list on one line without a header", GeneratedDat(12500, TLayout::OneLine, false),
         QStringLiteral("no header found")},
        {"element broken off", "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"a\">\n<rom name=\"r\"\n</datafile>\n",
         QStringLiteral("line 5: ")},
        {"tags that do not match", "<datafile>\n<head>\n<name>x</name>\n</header>\n</datafile>\n", QStringLiteral("line 4: ")},
        {"large list on one line, its header never closed", unclosed, QStringLiteral("line 1: ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString why;
        EXPECT_EQ(ImportDatFile(db, Dat(QStringLiteral("bad.xml"), c.text), 0, &why), diFailed);
        if (c.why.endsWith(QLatin1String(": "))) {
            EXPECT_TRUE(why.startsWith(c.why)) << qPrintable(why);
            EXPECT_GT(why.size(), c.why.size() + 3) << qPrintable(why);
        } else {
            EXPECT_EQ(why, c.why);
        }
    }
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 0);
}

// Index builds sort with temporary storage switched for the while; a connection with temporary
// tables of its own open cannot switch inside the transaction. Either way the rows are the same,
// and the connection ends with its own setting and its temporary tables.
TEST_F(ImportDatabaseTest, TemporaryTablesOpenLeaveTheImportAsItIs)
{
    UpdateChoice = 1; // each import a profile of its own
    const QString path = Dat(QStringLiteral("many.xml"), ManySetsDat());
    ASSERT_EQ(ImportAsWritten(db, path), diImported);
    const QString plain = ImportedRowsText(db, 1);
    EXPECT_EQ(Int(QStringLiteral("PRAGMA temp_store")), 2);
    db.execSql(QStringLiteral("CREATE TEMP TABLE kept (x); INSERT INTO kept VALUES (7)"));
    ASSERT_EQ(ImportAsWritten(db, path), diImported);
    EXPECT_EQ(ImportedRowsText(db, 2), plain);
    EXPECT_EQ(Int(QStringLiteral("PRAGMA temp_store")), 2);
    EXPECT_EQ(Int(QStringLiteral("SELECT x FROM temp.kept")), 7);
}

// What the tricky lines give, read in one go: the sets and rows the cuts must keep.
TEST_F(ImportDatabaseTest, LinesThatOpenSetsInsideCommentsAndTextsAreNotSets)
{
    const qint64 before = SetXmlBodyPieceBytes(7);
    ASSERT_EQ(ImportAsWritten(db, Dat(QStringLiteral("cut.xml"), LinesThatMisleadACut)), diImported);
    SetXmlBodyPieceBytes(before);
    EXPECT_EQ(Text("SELECT GROUP_CONCAT(Gamename, ',') FROM (SELECT * FROM Y0001 ORDER BY ID)").toStdString(),
              "a,b,c,A_0,in-attribute,spaced,caf\xC3\xA9,Unk,last");
    EXPECT_EQ(Text("SELECT GROUP_CONCAT(Setname || ':' || Romname, ',') FROM (SELECT * FROM Z0001 ORDER BY ID)").toStdString(),
              "1:a1,1:a2,2:t1,2:b1,3:A1,3:x,3:x_0,4:-game name=-e--,5:after,6:boom.wav,6:hd.chd,"
              "7:boom.wav,7:\xC3\xA9t\xC3\xA9,8:loose,9:l");
}

// A failure after a list was read in pieces fails the import as it does after a reading in one
// go: nothing of the DAT stays, and the helpers are gone.
TEST_F(ImportDatabaseTest, FailureAfterReadingInPiecesLeavesNothing)
{
    const qint64 before = SetXmlBodyPieceBytes(100);
    db.execSql(QStringLiteral("CREATE TRIGGER failing BEFORE UPDATE OF Totalsets ON Profiles "
                              "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
    EXPECT_EQ(ImportAsWritten(db, Dat(QStringLiteral("many.xml"), ManySetsDat())), diFailed);
    SetXmlBodyPieceBytes(before);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 0);
    EXPECT_FALSE(db.tableExists(QStringLiteral("Y0001")));
    EXPECT_FALSE(db.tableExists(QStringLiteral("Z0001")));
}

// A DAT that declares a single-byte code page is read in it: its names are those the files on
// disk carry, whatever the bytes happen to look like. Without a declaration the byte guess stays.
TEST_F(ImportDatabaseTest, DeclaredCodePageIsHonoured)
{
    const auto dat = [](const QByteArray &declaration, const QByteArray &set, const QByteArray &rom) {
        return declaration + "\n<datafile>\n<header>\n<name>E</name>\n</header>\n<game name=\"" + set
            + "\">\n<rom name=\"" + rom + "\" size=\"1\" crc=\"00000001\"/>\n</game>\n"
              "<game name=\"plain\">\n<rom name=\"p.bin\" size=\"1\" crc=\"00000002\"/>\n</game>\n</datafile>\n";
    };
    const struct
    {
        const char *what;
        QByteArray text;
        QString set, rom;
    } cases[] = {
        {"ISO-8859-1", dat("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "caf\xE9", "\xE9t\xE9.bin"),
         QStringLiteral("café"), QStringLiteral("été.bin")},
        {"latin1 in single quotes", dat("<?xml version='1.0' encoding = 'latin1'?>", "caf\xE9", "\xE9t\xE9.bin"),
         QStringLiteral("café"), QStringLiteral("été.bin")},
        {"windows-1252", dat("<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "\x80 caf\xE9", "\x93\xE9t\xE9\x94.bin"),
         QStringLiteral("€ café"), QStringLiteral("“été”.bin")},
        // Bytes that would also read as UTF-8 are taken as declared.
        {"ISO-8859-1 that looks like UTF-8", dat("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "\xC3\xA9", "a.bin"),
         QStringLiteral("Ã©"), QStringLiteral("a.bin")},
        {"UTF-8 without a declared code page", dat("<?xml version=\"1.0\"?>", "caf\xC3\xA9", "\xC3\xA9t\xC3\xA9.bin"),
         QStringLiteral("café"), QStringLiteral("été.bin")},
    };
    for (const qint64 pieceBytes : {qint64(0), qint64(64)}) {
        const qint64 before = SetXmlBodyPieceBytes(pieceBytes);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " pieces " + std::to_string(pieceBytes));
            db.execSql(QStringLiteral("DELETE FROM Profiles"));
            ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("enc.xml"), c.text), 0), diImported);
            const QString id = QStringLiteral("%1").arg(Int("SELECT MAX(ID) FROM Profiles"), 4, 10, QLatin1Char('0'));
            EXPECT_EQ(Text(QStringLiteral("SELECT Gamename FROM Y%1 WHERE ID = 1").arg(id)), c.set);
            EXPECT_EQ(Text(QStringLiteral("SELECT Romname FROM Z%1 WHERE ID = 1").arg(id)), c.rom);
        }
        SetXmlBodyPieceBytes(before);
    }
}

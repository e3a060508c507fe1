// What an import stores must be what the DAT's bytes say: a DAT that ends early never replaces a
// complete profile, names keep their letters whatever the file's encoding, a comment left open is
// reported, valid XML is recognised by its root, multi-line ROM entries are read whole, and the
// counts hold only what was stored.
#include "app/LangTexts.h"
#include "library/DatImport.h"
#include "library/ImportAnswers.h"
#include "library/LineDatReaders.h"
#include "library/XmlDatReader.h"
#include "tests/library/ImportTestSupport.h"

using namespace pelagor::test;

namespace {

class DatImportTrustTest : public ImportDatabaseTest
{
protected:
    void SetUp() override
    {
        ImportDatabaseTest::SetUp();
        InstallLineDatReaders();
    }
    // The online updaters' answers: every DAT imported, a profile of the same name replaced.
    static void AsTheUpdaterDoes()
    {
        NewDatChoice = 2;
        UpdateChoice = 2;
    }
    int Import(const QString &name, const QByteArray &text, QString *why = nullptr, QStringList *warnings = nullptr)
    {
        return ImportDatFile(db, Dat(name, text), 0, why, warnings);
    }
    // Every profile and its tables gone, the answers reset: a case of a table starts afresh.
    void ForgetProfiles()
    {
        db.execSql(QStringLiteral("DELETE FROM Profiles"));
        for (const QString &t : db.tableNames())
            if (t.startsWith(u'Y') || t.startsWith(u'Z'))
                db.dropTable(t);
        ResetImportChoices();
    }
};

// head, then the set text once for every set (%1 its number, %2 its CRC), then tail.
QByteArray NumberedSets(const QByteArray &head, const char *set, const QByteArray &tail, int sets)
{
    QByteArray dat = head;
    for (int i = 1; i <= sets; ++i)
        dat += QString::fromUtf8(set).arg(i).arg(i, 8, 16, QLatin1Char('0')).toUtf8();
    return dat + tail;
}

QByteArray XmlDat(const char *name, int sets)
{
    return NumberedSets("<?xml version=\"1.0\"?>\n<datafile>\n<header>\n<name>" + QByteArray(name)
                            + "</name>\n<description>" + QByteArray(name) + "</description>\n</header>\n",
                        "<game name=\"g%1\">\n<description>g%1</description>\n"
                        "<rom name=\"r%1.bin\" size=\"1\" crc=\"%2\"/>\n</game>\n",
                        "</datafile>\n", sets);
}

QByteArray ClrMameProDat(const char *name, int sets)
{
    return NumberedSets("clrmamepro (\n\tname \"" + QByteArray(name) + "\"\n)\n\n",
                        "game (\n\tname g%1\n\trom ( name r%1.bin size 1 crc %2 )\n)\n\n", {}, sets);
}

QByteArray DosCenterDat(const char *name, int sets)
{
    return NumberedSets("DOSCenter (\n\tName: " + QByteArray(name) + "\n)\n\n",
                        "game (\n\tname g%1.zip\n\tfile ( name r%1.bin size 1 crc %2 date 1996/01/01 00:00:00 )\n)\n\n",
                        {}, sets);
}

// In UTF-8: the field separator "\u00AC" is two bytes.
QByteArray RomCenterDat(const char *name, int sets)
{
    return NumberedSets("[CREDITS]\nauthor=x\n[DAT]\nversion=2.50\n[EMULATOR]\nrefname=" + QByteArray(name) + "\n[GAMES]\n",
                        "\u00AC\u00AC\u00ACg%1\u00ACGame %1\u00ACr%1.bin\u00AC%2\u00AC1\u00AC\u00AC\u00AC\n", {}, sets);
}

QByteArray OfflineListDat(const char *name, int sets)
{
    return NumberedSets("<?xml version=\"1.0\"?>\n<dat>\n<configuration>\n<datName>" + QByteArray(name)
                            + "</datName>\n</configuration>\n<games>\n",
                        "<game>\n<imageNumber>%1</imageNumber>\n<releaseNumber>%1</releaseNumber>\n"
                        "<title>Game %1</title>\n<romSize>1</romSize>\n<location>1</location>\n"
                        "<language>2</language>\n<files>\n<romCRC extension=\".nes\">%2</romCRC>\n</files>\n</game>\n",
                        "</games>\n</dat>\n", sets);
}

QByteArray SoftwareListDat(const char *name, int sets)
{
    return NumberedSets("<?xml version=\"1.0\"?>\n<!DOCTYPE softwarelist SYSTEM \"softwarelist.dtd\">\n"
                        "<softwarelist name=\"" + QByteArray(name) + "\" description=\"" + QByteArray(name) + "\">\n",
                        "<software name=\"s%1\">\n<description>Soft %1</description>\n"
                        "<part name=\"cart\" interface=\"cart\">\n<dataarea name=\"rom\" size=\"0x1\">\n"
                        "<rom name=\"r%1.bin\" size=\"0x1\" crc=\"%2\"/>\n</dataarea>\n</part>\n</software>\n",
                        "</softwarelist>\n", sets);
}

// The text without the first occurrence of what, which the marker follows.
QByteArray Without(const QByteArray &text, const QByteArray &what, const QByteArray &marker)
{
    const qsizetype at = text.indexOf(what + marker);
    return at < 0 ? QByteArray() : QByteArray(text).remove(at, what.size());
}

// The number of the line of the text where marker first stands.
qint64 LineOf(const QByteArray &text, const QByteArray &marker)
{
    return text.left(text.indexOf(marker)).count('\n') + 1;
}

} // namespace

// A DAT that ends early (a download cut short) or that leaves a comment or character section
// open never replaces the profile of its name: the old tables stay, the result says the update
// failed and why. As a new profile it is imported as far as it goes, with its warning.
TEST_F(DatImportTrustTest, ADatThatEndsEarlyNeverReplacesAProfile)
{
    const QByteArray xml = XmlDat("Hundred", 100);
    const QByteArray cmp = ClrMameProDat("Hundred", 100);
    const auto before = [](const QByteArray &text, const char *marker) { return text.left(text.indexOf(marker)); };
    const QByteArray comment = QByteArray(xml).insert(xml.indexOf("<game name=\"g2\""), "<!-- g2 to g100 are hidden\n");
    const QByteArray cdata = QByteArray(xml).insert(xml.indexOf("<game name=\"g2\""), "<![CDATA[ unclosed\n");
    const struct
    {
        const char *file;
        QByteArray whole, cut;
        qint64 cutSets;
        const char *open; // what the warning says is never closed
    } cases[] = {
        {"Hundred.xml", xml, before(xml, "<rom name=\"r50.bin\""), 49, "<datafile>"},
        {"Hundred.dat", cmp, before(cmp, "\tname g50\n"), 49, "game ("},
        {"Hundred-comment.xml", xml, comment, 1, "<!--"},
        {"Hundred-cdata.xml", xml, cdata, 1, "<![CDATA["},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ForgetProfiles();
        ASSERT_EQ(Import(QStringLiteral("whole-") + QLatin1String(c.file), c.whole), diImported);
        const qint64 id = Int("SELECT ID FROM Profiles");
        const QString sets = QStringLiteral("SELECT COUNT(*) FROM Y%1").arg(id, 4, 10, QLatin1Char('0'));
        ASSERT_EQ(Int(sets), 100);

        AsTheUpdaterDoes();
        QString why;
        QStringList warnings;
        EXPECT_EQ(Import(QLatin1String(c.file), c.cut, &why, &warnings), diFailed);
        EXPECT_TRUE(why.contains(GetLangText(txFileEndsBeforeClosed).arg(QLatin1String(c.open)))) << why.toStdString();
        EXPECT_TRUE(why.contains(QStringLiteral("\"Hundred\""))) << why.toStdString();
        EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 1);
        EXPECT_EQ(Int(sets), 100);
        EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), 100);
        EXPECT_FALSE(db.tableExists(QStringLiteral("TEMPY")));

        // Imported beside it as a new profile, it is read as far as it goes and says so.
        UpdateChoice = 1;
        warnings.clear();
        EXPECT_EQ(Import(QLatin1String(c.file), c.cut, &why, &warnings), diImported);
        EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 2);
        EXPECT_EQ(Int("SELECT Totalsets FROM Profiles WHERE ID <> " + QString::number(id)), c.cutSets);
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings[0].contains(GetLangText(txFileEndsBeforeClosed).arg(QLatin1String(c.open))))
            << warnings[0].toStdString();
    }
}

// A DAT damaged on the way, a stretch of it missing while its end is intact, never replaces the
// profile of its name either: the warning names the line where the damage shows. As a new
// profile it is imported as far as it can be read, with that warning. A RomCenter DAT cut
// short in the middle of a game line is the same.
TEST_F(DatImportTrustTest, ADatDamagedOnTheWayNeverReplacesAProfile)
{
    const QByteArray xml = XmlDat("Hundred", 100);
    const QByteArray cmp = ClrMameProDat("Hundred", 100);
    const QByteArray dos = DosCenterDat("Hundred", 100);
    const QByteArray offline = OfflineListDat("Hundred", 100);
    const QByteArray soft = SoftwareListDat("Hundred", 100);
    const QByteArray rc = RomCenterDat("Hundred", 100);
    const auto opens = [](const QByteArray &text, const QByteArray &marker, const char *opened, const char *open) {
        return AtLine(LineOf(text, marker),
                      GetLangText(txDatDamagedOpensInside).arg(QLatin1String(opened), QLatin1String(open)));
    };
    const auto closes = [](const QByteArray &text, const QByteArray &marker, const char *closer, const char *open) {
        return AtLine(LineOf(text, marker), GetLangText(txDatDamagedCloses).arg(QLatin1String(closer), QLatin1String(open)));
    };
    // A game's end lost, or written with another element's name.
    const QByteArray xmlNested = Without(xml, "</game>\n", "<game name=\"g41\"");
    const QByteArray xmlMachine = QByteArray(xml).replace(xml.indexOf("</game>\n<game name=\"g41\""), 7, "</machine>");
    const QByteArray xmlLastOpen = Without(xml, "</game>\n", "</datafile>");
    const QByteArray xmlNoOpen = Without(xml, "<game name=\"g41\">\n", "<description>g41<");
    // From inside g40's set line to inside g60's description: what stays of g40 ends in g60's
    // end tag.
    const QByteArray xmlStretch = xml.left(xml.indexOf("<game name=\"g40\"") + 13)
                                  + xml.mid(xml.indexOf("<description>g60<") + 14);
    const QByteArray cmpNested = Without(cmp, ")\n\n", "game (\n\tname g41\n");
    const QByteArray dosNested = Without(dos, ")\n\n", "game (\n\tname g41.zip\n");
    const QByteArray offlineNested = Without(offline, "</game>\n", "<game>\n<imageNumber>41<");
    const QByteArray offlineGamesClose = Without(offline, "</game>\n", "</games>");
    const QByteArray softNested = Without(soft, "</software>\n", "<software name=\"s41\"");
    // Cut in the middle of the 51st game's line.
    const QByteArray rcCut = rc.left(rc.indexOf("g51\xC2\xAC") + 7);
    const struct
    {
        const char *file;
        QByteArray whole, damaged;
        qint64 damagedSets; // as a new profile; -1: not looked at
        QString warning;
    } cases[] = {
        {"Hundred.xml", xml, xmlNested, 100, opens(xmlNested, "<game name=\"g41\"", "<game>", "<game>")},
        {"Hundred-machine.xml", xml, xmlMachine, 100, closes(xmlMachine, "</machine>", "</machine>", "<game>")},
        {"Hundred-last.xml", xml, xmlLastOpen, 100, closes(xmlLastOpen, "</datafile>", "</datafile>", "<game>")},
        {"Hundred-no-open.xml", xml, xmlNoOpen, -1,
         AtLine(LineOf(xmlNoOpen, "<description>g41<") + 2,
                GetLangText(txDatDamagedClosesNothing).arg(QLatin1String("</game>")))},
        {"Hundred-stretch.xml", xml, xmlStretch, 80,
         AtLine(LineOf(xmlStretch, "<game name=\"g60<"), GetLangText(txDatDamagedCutOff).arg(QLatin1String("<game>")))},
        {"Hundred.dat", cmp, cmpNested, 100, opens(cmpNested, "game (\n\tname g41\n", "game (", "game (")},
        {"Hundred-dc.dat", dos, dosNested, 100, opens(dosNested, "game (\n\tname g41.zip\n", "game (", "game (")},
        {"Hundred-ol.xml", offline, offlineNested, 99, opens(offlineNested, "<game>\n<imageNumber>41<", "<game>", "<game>")},
        {"Hundred-ol-end.xml", offline, offlineGamesClose, 99, closes(offlineGamesClose, "</games>", "</games>", "<game>")},
        {"Hundred-sl.xml", soft, softNested, 100, opens(softNested, "<software name=\"s41\"", "<software>", "<software>")},
        {"Hundred-rc.dat", rc, rcCut, 50,
         AtLine(rcCut.count('\n') + 1, GetLangText(txFileEndsInLine))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_FALSE(c.damaged.isEmpty());
        ForgetProfiles();
        ASSERT_EQ(Import(QStringLiteral("whole-") + QLatin1String(c.file), c.whole), diImported);
        const qint64 id = Int("SELECT ID FROM Profiles");
        ASSERT_EQ(Int("SELECT Totalsets FROM Profiles"), 100);

        AsTheUpdaterDoes();
        QString why;
        QStringList warnings;
        EXPECT_EQ(Import(QLatin1String(c.file), c.damaged, &why, &warnings), diFailed);
        EXPECT_TRUE(why.contains(c.warning)) << why.toStdString() << "\nexpected: " << c.warning.toStdString();
        EXPECT_TRUE(why.contains(QStringLiteral("\"Hundred\""))) << why.toStdString();
        EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 1);
        EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), 100);
        EXPECT_EQ(Int(QStringLiteral("SELECT COUNT(*) FROM Y%1").arg(id, 4, 10, QLatin1Char('0'))), 100);

        UpdateChoice = 1;
        warnings.clear();
        EXPECT_EQ(Import(QLatin1String(c.file), c.damaged, &why, &warnings), diImported) << why.toStdString();
        EXPECT_EQ(Int("SELECT COUNT(*) FROM Profiles"), 2);
        if (c.damagedSets >= 0)
            EXPECT_EQ(Int("SELECT Totalsets FROM Profiles WHERE ID <> " + QString::number(id)), c.damagedSets);
        EXPECT_EQ(warnings, QStringList{c.warning});
    }
}

// Read in pieces on several threads, a large DAT shows its damage on the line one reading finds
// it on, also where the set left open ends one piece and the set opened inside it starts the next.
TEST_F(DatImportTrustTest, DamageInALargeDatIsFoundWhereOneReadingFindsIt)
{
    const QByteArray xml = XmlDat("Pieces", 60);
    const qint64 before = SetXmlBodyPieceBytes(0);
    UpdateChoice = 1; // each import a profile of its own
    for (int set = 1; set < 60; set += 7) {
        for (const bool renamed : {false, true}) {
            const QByteArray next = "<game name=\"g" + QByteArray::number(set + 1) + "\"";
            const QByteArray damaged = renamed ? QByteArray(xml).replace(xml.indexOf("</game>\n" + next), 7, "</machine>")
                                               : Without(xml, "</game>\n", next);
            const QString warning =
                renamed ? AtLine(LineOf(damaged, "</machine>"),
                                 GetLangText(txDatDamagedCloses).arg(QLatin1String("</machine>"), QLatin1String("<game>")))
                        : AtLine(LineOf(damaged, next),
                                 GetLangText(txDatDamagedOpensInside).arg(QLatin1String("<game>"), QLatin1String("<game>")));
            for (const qint64 pieceBytes : {qint64(0), qint64(20), qint64(150), qint64(1000)}) {
                SCOPED_TRACE(std::to_string(set) + (renamed ? " renamed" : " missing") + ", pieces of "
                             + std::to_string(pieceBytes));
                SetXmlBodyPieceBytes(pieceBytes);
                QStringList warnings;
                ASSERT_EQ(Import(QStringLiteral("pieces.xml"), damaged, nullptr, &warnings), diImported);
                EXPECT_EQ(warnings, QStringList{warning});
                EXPECT_EQ(Int("SELECT Totalsets FROM Profiles WHERE ID = (SELECT MAX(ID) FROM Profiles)"), 60);
            }
        }
    }
    SetXmlBodyPieceBytes(before);
}

// Where the comment opens is the line the warning names, in a small DAT and in a large one read
// in pieces on several threads.
TEST_F(DatImportTrustTest, AnOpenCommentIsReportedAtItsLine)
{
    for (const int sets : {3, 40000}) {
        SCOPED_TRACE(sets);
        ResetImportChoices();
        QByteArray xml = XmlDat("Open", sets);
        xml.insert(xml.indexOf("<game name=\"g3\""), "<!-- never closed\n");
        const qsizetype at = xml.indexOf("<!--");
        if (sets > 3)
            xml += QByteArray(ReformatSizeLimit, ' ');
        QStringList warnings;
        ASSERT_EQ(Import(QStringLiteral("open%1.xml").arg(sets), xml, nullptr, &warnings), diImported);
        EXPECT_EQ(Int("SELECT Totalsets FROM Profiles WHERE ID = (SELECT MAX(ID) FROM Profiles)"), 2);
        EXPECT_EQ(warnings, QStringList{AtLine(xml.left(at).count('\n') + 1,
                                               GetLangText(txFileEndsBeforeClosed).arg(QLatin1String("<!--")))});
        if (sets > 3)
            continue;
        // The same in UTF-16, whose line is counted in characters.
        const QString text = QString::fromUtf8(xml);
        const QByteArray wide = QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        ResetImportChoices();
        warnings.clear();
        ASSERT_EQ(Import(QStringLiteral("open16.xml"), wide, nullptr, &warnings), diImported);
        EXPECT_EQ(warnings, QStringList{AtLine(xml.left(at).count('\n') + 1,
                                               GetLangText(txFileEndsBeforeClosed).arg(QLatin1String("<!--")))});
    }

    // Closed comments and character sections, even ones that hold what looks like an opening,
    // say nothing.
    QByteArray fine = XmlDat("Fine", 3);
    fine.insert(fine.indexOf("<game name=\"g2\""), "<!-- a <![CDATA[ inside -->\n<!-- -- -->\n");
    fine.insert(fine.indexOf("</description>", fine.indexOf("<game")), "<![CDATA[ text ]]>");
    ResetImportChoices();
    QStringList warnings;
    ASSERT_EQ(Import(QStringLiteral("fine.xml"), fine, nullptr, &warnings), diImported);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

// A DAT in Latin-1 that cannot say so (ClrMamePro, RomCenter, DOSCenter), or that says it is
// UTF-8 when it is not, keeps its letters; UTF-8 stays UTF-8.
TEST_F(DatImportTrustTest, NamesKeepTheirLettersWhateverTheEncoding)
{
    const QString pokemon = QStringLiteral("Pok\u00e9mon");
    const QByteArray latin = "Pok\xE9mon";
    const QByteArray utf8 = pokemon.toUtf8();
    const auto cmp = [](const QByteArray &n) {
        return "clrmamepro (\n\tname Enc\n)\ngame (\n\tname \"" + n + "\"\n\trom ( name \"" + n
               + ".gb\" size 1 crc 00000001 )\n)\n";
    };
    const auto rc = [](const QByteArray &n) {
        return "[CREDITS]\nauthor=x\n[DAT]\nversion=2.50\n[EMULATOR]\nrefname=Enc\nversion=1\n[GAMES]\n\xAC\xAC\xAC" + n
               + "\xAC" + n + "\xAC" + n + ".gb\xAC" "00000001\xAC" "1\xAC\xAC\xAC\n";
    };
    const auto dos = [](const QByteArray &n) {
        return "DOSCenter (\n\tName: Enc\n)\ngame (\n\tname " + n + ".zip\n\tfile ( name " + n
               + ".gb size 1 crc 00000001 date 1996/01/01 00:00:00 )\n)\n";
    };
    const auto xml = [](const QByteArray &declaration, const QByteArray &n) {
        return declaration + "<datafile>\n<header>\n<name>Enc</name>\n</header>\n<game name=\"" + n
               + "\">\n<rom name=\"" + n + ".gb\" size=\"1\" crc=\"00000001\"/>\n</game>\n</datafile>\n";
    };
    const QByteArray declaresUtf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const QByteArray bom = "\xEF\xBB\xBF";
    // Much UTF-8 elsewhere in the file must not make the Latin-1 name UTF-8.
    QByteArray mixed = cmp(latin);
    mixed.replace("clrmamepro (\n\tname Enc\n", "clrmamepro (\n\tname Enc\n\tauthor \"" + utf8 + " " + utf8 + "\"\n");
    const struct
    {
        const char *file;
        QByteArray text;
        const char *rom; // the ROM's name after the set's
    } cases[] = {
        {"latin.dat", cmp(latin), ".gb"},
        {"latin-bom.dat", bom + cmp(latin), ".gb"},
        {"mixed.dat", mixed, ".gb"},
        {"utf8.dat", cmp(utf8), ".gb"},
        {"latin-rc.dat", rc(latin), ".gb"},
        {"latin-dc.dat", dos(latin), ".gb"},
        {"latin-declared-utf8.xml", xml(declaresUtf8, latin), ".gb"},
        {"latin-bom.xml", bom + xml(declaresUtf8, latin), ".gb"},
        {"utf8.xml", xml(declaresUtf8, utf8), ".gb"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ForgetProfiles();
        QString why;
        ASSERT_EQ(Import(QLatin1String(c.file), c.text, &why), diImported) << why.toStdString();
        const qint64 id = Int("SELECT ID FROM Profiles");
        const QString suffix = QStringLiteral("%1").arg(id, 4, 10, QLatin1Char('0'));
        EXPECT_EQ(Text("SELECT Gamename FROM Y" + suffix), pokemon);
        EXPECT_EQ(Text("SELECT Romname FROM Z" + suffix), pokemon + QLatin1String(c.rom));
    }
}

// Valid XML DATs whose root stands after a declaration with an encoding and an internal DTD, a
// MAME list without a DTD, and a hashfile root with a namespace are read by their root element.
TEST_F(DatImportTrustTest, XmlDatsAreKnownByTheirRootElement)
{
    const QByteArray dtd = "<!DOCTYPE datafile [\n<!ELEMENT datafile (header?, game*)>\n"
                           "<!ELEMENT header (name, description)>\n<!ELEMENT name (#PCDATA)>\n]>\n";
    const QByteArray body = "<game name=\"a\">\n<description>A</description>\n"
                            "<rom name=\"a.bin\" size=\"1\" crc=\"00000001\"/>\n</game>\n";
    const struct
    {
        const char *file;
        QByteArray text;
        const char *name; // the profile's
        qint64 sets;
    } cases[] = {
        {"logiqx-dtd.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + dtd
             + "<datafile>\n<header>\n<name>Logiqx</name>\n<description>Logiqx D</description>\n</header>\n" + body
             + "</datafile>\n",
         "Logiqx", 1},
        {"logiqx-dtd-one-line.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE datafile [<!ELEMENT datafile (game*)>]><datafile>"
         "<header><name>OneLine</name></header><game name=\"a\"><rom name=\"a.bin\" size=\"1\" crc=\"00000001\"/>"
         "</game></datafile>",
         "OneLine", 1},
        {"mame-no-dtd.xml",
         "<?xml version=\"1.0\"?>\n<mame build=\"0.250 (mame0250)\" debug=\"no\" mameconfig=\"10\">\n"
         "<machine name=\"m\">\n<description>M</description>\n<rom name=\"m.bin\" size=\"1\" crc=\"00000001\"/>\n"
         "</machine>\n</mame>\n",
         "0.250", 1},
        {"mame-utf8-no-dtd.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mame build=\"0.251\">\n<machine name=\"m\">\n"
         "<rom name=\"m.bin\" size=\"1\" crc=\"00000001\"/>\n</machine>\n</mame>\n",
         "0.251", 1},
        {"hashfile-ns.hsi",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<hashfile xmlns=\"http://www.example.com/hashfile\">\n"
         "<hash name=\"h.bin\" size=\"1\" crc32=\"00000001\"/>\n</hashfile>\n",
         "hashfile-ns", 1},
        {"hashfile-ns-plain-declaration.hsi",
         "<?xml version=\"1.0\"?>\n<hashfile xmlns=\"http://www.example.com/hashfile\">\n"
         "<hash name=\"h.bin\" size=\"1\" crc32=\"00000001\"/>\n</hashfile>\n",
         "hashfile-ns-plain-declaration", 1},
    };
    // Small files are read from a re-indented copy, large ones as they stand.
    for (const bool large : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.file) + (large ? " (large)" : ""));
            ForgetProfiles();
            QString why;
            const QByteArray text = large ? c.text + QByteArray(ReformatSizeLimit, ' ') : c.text;
            const int result = Import(QLatin1String(c.file), text, &why);
            EXPECT_EQ(result, diImported) << why.toStdString();
            if (result != diImported)
                continue;
            const QString profile = Text("SELECT Name || ' ' || ifnull(Version, '') FROM Profiles");
            EXPECT_TRUE(profile.contains(QLatin1String(c.name))) << profile.toStdString();
            EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), c.sets);
        }
    }
}

// A ROM entry spread over several lines is read whole, as its one-line form.
TEST_F(DatImportTrustTest, ClrMameProRomEntriesOverSeveralLinesAreReadWhole)
{
    const QByteArray dat = "clrmamepro (\n\tname Multi\n)\n\n"
                           "game (\n\tname \"Game (USA)\"\n\tdescription \"Game (USA)\"\n"
                           "\trom (\n\t\tname \"Game (USA).gb\"\n\t\tsize 32768\n\t\tcrc 1234ABCD\n"
                           "\t\tmd5 0123456789abcdef0123456789abcdef\n"
                           "\t\tsha1 0123456789abcdef0123456789abcdef01234567\n\t)\n"
                           "\trom ( name second.bin size 2 crc 00000002 )\n"
                           "\tdisk (\n\t\tname hdd\n\t\tsha1 89abcdef0123456789abcdef0123456789abcdef\n\t)\n)\n\n"
                           "game (\n\tname after\n\trom (\n\t\tname after.bin\n\t\tsize 3 crc 00000003\n\t)\n)\n";
    QStringList warnings;
    ASSERT_EQ(Import(QStringLiteral("multi.dat"), dat, nullptr, &warnings), diImported);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
    EXPECT_EQ(Column("SELECT Gamename FROM Y0001 ORDER BY ID"), (QStringList{"Game (USA)", "after"}));
    EXPECT_EQ(Column("SELECT Romname || '|' || ifnull(Space, '') || '|' || ifnull(CRC, '') || '|' || "
                     "ifnull(MD5, '') || '|' || ifnull(SHA1, '') || '|' || Type || '|' || Setname FROM Z0001 "
                     "ORDER BY ID"),
              (QStringList{"Game (USA).gb|32768|1234ABCD|0123456789ABCDEF0123456789ABCDEF|"
                           "0123456789ABCDEF0123456789ABCDEF01234567|0|1",
                           "second.bin|2|00000002|||0|1",
                           "hdd.chd|0|||89ABCDEF0123456789ABCDEF0123456789ABCDEF|2|1",
                           "after.bin|3|00000003|||0|2"}));
}

// A header name that can never be a profile's folder name is not stored; the profile takes the
// DAT's file name. A set left without ROMs by skipped names does not count.
TEST_F(DatImportTrustTest, CountsHoldOnlyWhatWasStored)
{
    QByteArray dat = "clrmamepro (\n\tname \"Bad";
    dat += '\0';
    dat += "Name\"\n\tdescription \"Desc";
    dat += '\0';
    dat += "x\"\n)\ngame (\n\tname lonely\n\trom ( name \"bad";
    dat += '\0';
    dat += ".bin\" size 1 crc 00000002 )\n)\ngame (\n\tname good\n\trom ( name g.bin size 1 crc 00000001 )\n)\n";
    QStringList warnings;
    ASSERT_EQ(Import(QStringLiteral("nul-header.dat"), dat, nullptr, &warnings), diImported);
    EXPECT_EQ(Text("SELECT Name FROM Profiles"), "nul-header");
    EXPECT_FALSE(Text("SELECT Description FROM Profiles").contains(QChar(0)));
    EXPECT_EQ(Int("SELECT Totalsets FROM Profiles"), 1);
    EXPECT_EQ(Int("SELECT Totalroms FROM Profiles"), 1);
    EXPECT_EQ(warnings.size(), 2) << warnings.join(u'\n').toStdString();

    // The same with parents: the walk of the resolution counts the same way.
    ResetImportChoices();
    const QByteArray xml = QByteArray("<?xml version=\"1.0\"?>\n<datafile>\n<header>\n<name>Clones</name>\n</header>\n"
                                      "<game name=\"p\">\n<rom name=\"p.bin\" size=\"1\" crc=\"00000001\"/>\n</game>\n"
                                      "<game name=\"c\" cloneof=\"p\">\n<rom name=\"c")
                           + QByteArray(1, '\0') + ".bin\" size=\"1\" crc=\"00000002\"/>\n</game>\n</datafile>\n";
    ASSERT_EQ(Import(QStringLiteral("clones.xml"), xml), diImported);
    EXPECT_EQ(Int("SELECT Totalsets FROM Profiles WHERE Name = 'Clones'"), 1);
}

// Deleting profiles, their options, and applying edited properties: the reset that a new split
// mode or OfflineList naming mask brings, each change as one transaction.
#include <QDir>

#include "library/DatImport.h"
#include "library/HaveStatistics.h"
#include "library/LineDatReaders.h"
#include "library/ProfileMaintenance.h"
#include "tests/library/ImportTestSupport.h"

using namespace pelagor::test;

namespace {

// Imports small DATs through the real import, then deletes or edits the resulting profile and
// reads the tables back with SQL. Each profile owns tables whose names ProfileTableName derives
// from a letter and the profile id, so the tests check these together with the shared Profiles and
// Directories tables. Failures are provoked by a trigger from FailOn. It stays in the database, so
// a test drops it before repeating the same call to see it succeed.
const QByteArray CloneDat = R"DAT(<?xml version="1.0"?>
<datafile>
	<header><name>Clones</name><description>Clones</description></header>
	<game name="parent"><description>Parent</description>
		<rom name="a.bin" size="4" crc="11111111"/>
		<rom name="b.bin" size="4" crc="22222222"/></game>
	<game name="clone" cloneof="parent"><description>Clone</description>
		<rom name="a.bin" size="4" crc="11111111"/>
		<rom name="c.bin" size="4" crc="33333333"/></game>
	<game name="solo"><description>Solo</description>
		<rom name="s.bin" size="4" crc="44444444"/></game>
</datafile>
)DAT";

// The three texts go in with one arg call, and the number then fills both %4 places. A title with
// a percent sign followed by a digit would be taken for a place marker by that second call.
QByteArray OfflineGame(const char *title, const char *crc, const char *ext, int number)
{
    return QStringLiteral("\t\t<game>\n\t\t\t<imageNumber>%4</imageNumber>\n\t\t\t<releaseNumber>%4</releaseNumber>\n"
                          "\t\t\t<title>%1</title>\n\t\t\t<romSize>1024</romSize>\n\t\t\t<location>1</location>\n"
                          "\t\t\t<language>1</language>\n\t\t\t<files>\n\t\t\t\t<romCRC extension=\"%3\">%2</romCRC>\n"
                          "\t\t\t</files>\n\t\t\t<im1CRC>1</im1CRC>\n\t\t\t<im2CRC>2</im2CRC>\n\t\t</game>\n")
        .arg(QLatin1String(title), QLatin1String(crc), QLatin1String(ext))
        .arg(number)
        .toUtf8();
}

// Three titles differ only in case, which makes them collide as file names, and each has its own
// extension. The mask "%u - %n" survives because this text is joined with + and never passed
// through arg.
QByteArray OfflineDat()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dat>\n\t<configuration>\n\t\t<datName>OL</datName>\n"
           "\t\t<datVersion>1</datVersion>\n\t\t<system>NES</system>\n\t\t<romTitle>%u - %n</romTitle>\n"
           "\t</configuration>\n\t<games>\n"
           + OfflineGame("Game", "0000AAAA", ".nes", 1) + OfflineGame("GAME", "0000BBBB", ".fds", 2)
           + OfflineGame("game", "0000CCCC", ".unf", 3) + OfflineGame("Other", "0000DDDD", ".nes", 4)
           + "\t</games>\n</dat>\n";
}

class ProfileMaintenanceTest : public ImportDatabaseTest
{
protected:
    // EXPECT is used because ASSERT can't leave a function that returns a value. After a failed
    // import the id returned is therefore that of an older profile, or 0.
    qint64 Import(const QString &file, const QByteArray &text)
    {
        InstallLineDatReaders();
        EXPECT_EQ(ImportDatFile(db, Dat(file, text), 0), diImported);
        return Int(QStringLiteral("SELECT MAX(ID) FROM Profiles"));
    }
    // Every row is fetched by its own run of the query, so the statement needs an ORDER BY where
    // order matters and must not bring its own LIMIT or a closing semicolon.
    QStringList Column(const QString &sql)
    {
        QStringList out;
        const qint64 n = Int(QStringLiteral("SELECT COUNT(*) FROM (") + sql + u')');
        for (qint64 i = 0; i < n; ++i)
            out << db.queryValue(sql + QStringLiteral(" LIMIT 1 OFFSET %1").arg(i)).toString();
        return out;
    }
    // A trigger that makes the next statement of that kind fail, as a crash or full disk would.
    void FailOn(const QString &event, const QString &table)
    {
        // ABORT undoes only the failing statement and leaves earlier changes of the transaction
        // standing, so a full restore proves that the tested function rolls back itself. The
        // trigger fires per row: a statement that touches no row doesn't fail.
        db.execSql(QStringLiteral("CREATE TRIGGER fail_%1 BEFORE %1 ON %2 BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                       .arg(event, table));
    }
};

TEST_F(ProfileMaintenanceTest, DeleteDropsEverythingOrNothing)
{
    // The same DAT is imported twice so that a second profile with tables of its own can show that
    // the delete stays within one id.
    const qint64 keep = Import(QStringLiteral("a.xml"), CloneDat);
    const qint64 id = Import(QStringLiteral("b.xml"), CloneDat);
    // Guarantees a row to delete, without which the trigger would not fire.
    db.execSql(QStringLiteral("INSERT INTO Directories (Path, Profile, Type, Compression) VALUES ('/roms/', :id, '0', 0)"),
               {{QStringLiteral("id"), id}});

    FailOn(QStringLiteral("DELETE"), QStringLiteral("Directories"));
    EXPECT_THROW(DeleteProfile(db, id), DbError);
    // SQLite includes DROP TABLE in a transaction, so tables dropped before the failure come back
    // with the rollback.
    EXPECT_TRUE(db.tableExists(ProfileTableName(u'Y', id))) << "the failed delete took nothing away";
    EXPECT_TRUE(db.tableExists(ProfileTableName(u'Z', id)));
    EXPECT_EQ(Int(QStringLiteral("SELECT COUNT(*) FROM Profiles WHERE ID = %1").arg(id)), 1);
    db.execSql(QStringLiteral("DROP TRIGGER fail_DELETE"));

    EXPECT_TRUE(DeleteProfile(db, id));
    for (QChar letter : {u'Y', u'Z', u'O'})
        EXPECT_FALSE(db.tableExists(ProfileTableName(letter, id)));
    EXPECT_EQ(Int(QStringLiteral("SELECT COUNT(*) FROM Profiles WHERE ID = %1").arg(id)), 0);
    EXPECT_EQ(Int(QStringLiteral("SELECT COUNT(*) FROM Directories WHERE Profile = %1").arg(id)), 0);
    EXPECT_TRUE(db.tableExists(ProfileTableName(u'Z', keep)));
    EXPECT_FALSE(DeleteProfile(db, id)) << "a second delete finds nothing";
    // The id is written as eight upper-case hex digits: 0x2f becomes 0000002F.
    EXPECT_EQ(ProfileScanCacheFile(QStringLiteral("/c/"), QStringLiteral("5A2B0000"), 0x2f),
              QStringLiteral("/c/5A2B0000-0000002F"));
}

TEST_F(ProfileMaintenanceTest, OptionsAndBackupFolderCountOnlyChanges)
{
    const qint64 id = Import(QStringLiteral("a.xml"), CloneDat);
    // Sets a known start value, so the first call is a real change and the second is not.
    db.execSql(QStringLiteral("UPDATE Profiles SET TZ = 0"));
    EXPECT_TRUE(SetProfileFlag(db, id, QStringLiteral("TZ"), true));
    EXPECT_FALSE(SetProfileFlag(db, id, QStringLiteral("TZ"), true));
    // "Name" is an existing column but not an option, so the call must refuse it instead of
    // overwriting the profile's name.
    EXPECT_THROW(SetProfileFlag(db, id, QStringLiteral("Name"), true), DbError);
    db.execSql(QStringLiteral("DELETE FROM Directories WHERE Type = 'B'"));
    EXPECT_TRUE(SetProfileBackupFolder(db, id, QStringLiteral("/b/")));
    EXPECT_FALSE(SetProfileBackupFolder(db, id, QStringLiteral("/b/")));
    EXPECT_TRUE(SetProfileBackupFolder(db, id, QStringLiteral("/c/")));
    // One row remains after two different folders: the second replaced the first and was not added
    // beside it.
    EXPECT_EQ(Column(QStringLiteral("SELECT Path FROM Directories WHERE Type = 'B' AND Profile = %1").arg(id)),
              QStringList{QStringLiteral("/c/")});
}

TEST_F(ProfileMaintenanceTest, SplitModeChangeClearsHaveAndCountsAgainInOneTransaction)
{
    const qint64 id = Import(QStringLiteral("a.xml"), CloneDat);
    ASSERT_EQ(Text(QStringLiteral("SELECT Filemode FROM Profiles")), QStringLiteral("1"));
    const QString z = ProfileTableName(u'Z', id);
    // Marks everything as found: 2 ROMs of the parent, 2 of the clone and 1 of solo make 5, in 3
    // sets.
    db.execSql(QStringLiteral("UPDATE %1 SET Have = 1; UPDATE Profiles SET Haveroms = 5, Havesets = 3").arg(z));

    TProfileEdit edit;
    edit.Id = id;
    edit.Description = QStringLiteral("New");
    edit.Category = QStringLiteral("Cat");
    edit.Date = QStringLiteral("2025");
    edit.Reset = true;
    edit.SplitMode = 0;

    // Makes the write to the Profiles row fail, so any clearing already done in the ROM table has
    // to be undone with it.
    FailOn(QStringLiteral("UPDATE"), QStringLiteral("Profiles"));
    EXPECT_THROW(ApplyProfileEdit(db, edit), DbError);
    EXPECT_EQ(Int(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE Have = 1").arg(z)), 5) << "rolled back";
    EXPECT_EQ(Text(QStringLiteral("SELECT Description FROM Profiles")), QStringLiteral("Clones"));
    db.execSql(QStringLiteral("DROP TRIGGER fail_UPDATE"));

    const TProfileEditResult result = ApplyProfileEdit(db, edit);
    EXPECT_TRUE(result.Reset);
    EXPECT_EQ(Int(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE Have <> 0").arg(z)), 0);
    EXPECT_EQ(Text(QStringLiteral("SELECT Filemode FROM Profiles")), QStringLiteral("0"));
    // NULL reads as empty text. A 0 here would mean scanned with nothing found, which is a
    // different status in the list.
    EXPECT_EQ(Text(QStringLiteral("SELECT Haveroms FROM Profiles")), QString()) << "never scanned";
    EXPECT_EQ(Int(QStringLiteral("SELECT Havesets FROM Profiles")), 0);
    // Mode 0: the clone's a.bin is a Dupe under the parent; the clone's c.bin joins the parent.
    EXPECT_EQ(result.Totalsets, 2);
    // a.bin, b.bin, c.bin and s.bin count once each: 5 ROMs less the one Dupe. The 2 sets are
    // parent and solo.
    EXPECT_EQ(result.Totalroms, 4);
    EXPECT_EQ(Int(QStringLiteral("SELECT Totalroms FROM Profiles")), 4);
    EXPECT_EQ(Text(QStringLiteral("SELECT Description FROM Profiles")), QStringLiteral("New"));
    EXPECT_EQ(Text(QStringLiteral("SELECT Date FROM Profiles")), QStringLiteral("2025"));

    // Without a reset only the fields change.
    db.execSql(QStringLiteral("UPDATE %1 SET Have = 1 WHERE ID = 1; UPDATE Profiles SET Haveroms = 1").arg(z));
    // SplitMode is still filled in, but with Reset off the have counts must survive.
    edit.Reset = false;
    edit.Category = QStringLiteral("Other");
    EXPECT_FALSE(ApplyProfileEdit(db, edit).Reset);
    EXPECT_EQ(Int(QStringLiteral("SELECT Haveroms FROM Profiles")), 1);
    EXPECT_EQ(Text(QStringLiteral("SELECT Category FROM Profiles")), QStringLiteral("Other"));
}

TEST_F(ProfileMaintenanceTest, OfflineMaskRenamesUniquelyAndKeepsEachExtension)
{
    const qint64 id = Import(QStringLiteral("ol.xml"), OfflineDat());
    ASSERT_EQ(Text(QStringLiteral("SELECT Original FROM Profiles")), QStringLiteral("O"));
    const QString y = ProfileTableName(u'Y', id);
    const QString z = ProfileTableName(u'Z', id);
    db.execSql(QStringLiteral("UPDATE %1 SET Have = 1").arg(z));

    TProfileEdit edit;
    edit.Id = id;
    edit.Offline = true;
    edit.Description = QStringLiteral("OL");
    edit.Reset = true;
    edit.RomNamingMask = QStringLiteral("%n");
    edit.DescriptionMask = QStringLiteral("%n %o");
    edit.StoreDescriptionMask = true;
    edit.RebuildDescriptions = true;
    ApplyProfileEdit(db, edit);
    // Names are compared without regard to case but keep their own spelling. The first keeps its
    // name and later ones get "_0" and "_1", so the numbering starts at the second occurrence.
    EXPECT_EQ(Column(QStringLiteral("SELECT Gamename FROM %1 ORDER BY ID").arg(y)),
              (QStringList{QStringLiteral("Game"), QStringLiteral("GAME_0"), QStringLiteral("game_1"), QStringLiteral("Other")}));
    // The new ROM name is the unique set name plus the extension the ROM had before.
    EXPECT_EQ(Column(QStringLiteral("SELECT Romname FROM %1 ORDER BY ID").arg(z)),
              (QStringList{QStringLiteral("Game.nes"), QStringLiteral("GAME_0.fds"), QStringLiteral("game_1.unf"),
                           QStringLiteral("Other.nes")}));
    // value(3) gives an empty string when there are too few rows, so a short result fails the
    // check without an index error.
    EXPECT_EQ(Column(QStringLiteral("SELECT Description FROM %1 ORDER BY ID").arg(y)).value(3), QStringLiteral("Other (US)"));
    EXPECT_EQ(Int(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE Have <> 0").arg(z)), 0);
    // For an OfflineList profile the Date column holds the ROM naming mask, not a date.
    EXPECT_EQ(Text(QStringLiteral("SELECT Date FROM Profiles")), QStringLiteral("%n"));
    EXPECT_EQ(Text(QStringLiteral("SELECT Descmask FROM Profiles")), QStringLiteral("%n %o"));
    EXPECT_EQ(Text(QStringLiteral("SELECT Haveroms FROM Profiles")), QString());

    // A mask that gives nothing names every set "Unk", "Unk_0", ...
    edit.RomNamingMask = QStringLiteral("%e");
    // With both switches off, only set and ROM names are rebuilt.
    edit.RebuildDescriptions = edit.StoreDescriptionMask = false;
    ApplyProfileEdit(db, edit);
    EXPECT_EQ(Column(QStringLiteral("SELECT Gamename FROM %1 ORDER BY ID").arg(y)),
              (QStringList{QStringLiteral("Unk"), QStringLiteral("Unk_0"), QStringLiteral("Unk_1"), QStringLiteral("Unk_2")}));
    // The extension survives a second rename, although the name before it was already a generated
    // one.
    EXPECT_EQ(Column(QStringLiteral("SELECT Romname FROM %1 ORDER BY ID").arg(z)).value(1), QStringLiteral("Unk_0.fds"));
}

} // namespace

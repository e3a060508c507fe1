/*
 * Runs the request lookups against real database files built from scratch, to pin down which ROMs
 * are listed as missing and which local file, if any, may answer a queued request. Library
 * supplies the main database. For each profile AddProfile must run before AddSet and AddRom,
 * because it creates the two per-profile tables they write to. The results of the missing-ROM
 * calls are reduced to "set/file" strings by Names, so membership and order are checked together.
 * The tab test builds its own small database with hand-written rows instead of using Library.
 */
#include "online/RequestSources.h"

#include "library/MainDatabase.h"
#include "platform/db/AbsDatabase.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

using pelagor::test::NewTempDir;
using pelagor::test::WriteFile;

// One row of a profile's ROM table, kept as an aggregate so that tests can write it as a braced
// list. The values are matched by position, so moving a field silently changes the existing rows.
// Only md5 has a default and may be left off the end.
struct Rom
{
    qint64 id;
    const char *name;
    qint64 size;
    const char *crc;
    // For a clone's ROM the two differ: {3, "shared.bin", ..., 2, 1, ...} belongs to set 2 and has
    // set 1 as its master.
    qint64 set, master;
    bool have, merge, dupe;
    const char *md5 = "";
};

// A main database with one profile: its sets, ROMs and folders.
struct Library
{
    QString folder = NewTempDir(QStringLiteral("lib"));
    AbsDatabase db;

    // The order matters: the file name must be set before the database is created, and the
    // database must be open before its tables can be made. CreateMainDatabaseTables has to supply
    // Profiles and Directories, since the Add methods insert into them without creating them.
    Library()
    {
        db.setDatabaseFileName(folder + QStringLiteral("/main.pgx"));
        db.createDatabase();
        db.open();
        CreateMainDatabaseTables(db);
    }

    // Inserts the profile row and creates its set and ROM tables, so an id can be used once per
    // Library; a second call would try to create the same tables again. The name is bound once as
    // :n and fills both Description and Name.
    void AddProfile(qint64 id, const QString &name, const QString &filemode, bool shared, const QString &original = QStringLiteral("X"))
    {
        db.execSql(QStringLiteral("INSERT INTO Profiles (ID, Description, Name, Filemode, Original, Tree, Shared, splitmerge, "
                                  "splitnomerge, MD5, SHA1, TZ, IMG) VALUES (:id, :n, :n, :f, :o, 0, :s, 0, 0, 0, 0, 0, 0)"),
                   {{QStringLiteral("id"), id}, {QStringLiteral("n"), name}, {QStringLiteral("f"), filemode},
                    {QStringLiteral("o"), original}, {QStringLiteral("s"), shared}});
        // A table name cannot be a bound parameter, so it is put into the text with arg().
        // ProfileTableName yields it from the letter and the id, here and in the two insert
        // methods alike.
        db.execSql(QStringLiteral("CREATE TABLE %1 (ID INTEGER PRIMARY KEY, Description TEXT, Gamename TEXT)")
                       .arg(ProfileTableName(u'Y', id)));
        db.execSql(QStringLiteral("CREATE TABLE %1 (ID INTEGER PRIMARY KEY, Romname TEXT, Space INTEGER, CRC TEXT, MD5 TEXT, "
                                  "SHA1 TEXT, Type TEXT, Setname INTEGER, Setnamemaster INTEGER, Have BOOLEAN, Merge BOOLEAN, "
                                  "Dupe BOOLEAN)")
                       .arg(ProfileTableName(u'Z', id)));
    }
    // The INSERT names no columns, so its values must stay in the column order of the CREATE TABLE
    // in AddProfile.
    void AddSet(qint64 profile, qint64 id, const QString &name)
    {
        db.execSql(QStringLiteral("INSERT INTO %1 VALUES (:id, :n, :n)").arg(ProfileTableName(u'Y', profile)),
                   {{QStringLiteral("id"), id}, {QStringLiteral("n"), name}});
    }
    // An empty md5 is stored as NULL, not as empty text. The check reads the first character, so
    // md5 must never be a null pointer.
    void AddRom(qint64 profile, const Rom &r)
    {
        // Twelve values for twelve columns, by position: SHA1 is NULL and Type is '0' for each ROM
        // added this way.
        db.execSql(QStringLiteral("INSERT INTO %1 VALUES (:id, :n, :z, :c, :m, NULL, '0', :s, :sm, :h, :mg, :d)")
                       .arg(ProfileTableName(u'Z', profile)),
                   {{QStringLiteral("id"), r.id}, {QStringLiteral("n"), QString::fromUtf8(r.name)},
                    {QStringLiteral("z"), r.size}, {QStringLiteral("c"), QString::fromLatin1(r.crc)},
                    {QStringLiteral("m"), *r.md5 ? QVariant(QString::fromLatin1(r.md5)) : QVariant()},
                    {QStringLiteral("s"), r.set}, {QStringLiteral("sm"), r.master}, {QStringLiteral("h"), r.have},
                    {QStringLiteral("mg"), r.merge}, {QStringLiteral("d"), r.dupe}});
    }
    void AddFolder(qint64 profile, const QString &path, int compression)
    {
        db.execSql(QStringLiteral("INSERT INTO Directories (Path, Profile, Type, Compression) VALUES (:p, :id, '0', :c)"),
                   {{QStringLiteral("p"), path}, {QStringLiteral("id"), profile}, {QStringLiteral("c"), compression}});
    }
};

// Keeps the order of the rows, so comparing with an expected list also checks sorting.
QStringList Names(const QList<RequestRow> &rows)
{
    QStringList names;
    for (const RequestRow &r : rows)
        names << r.setname + QLatin1Char('/') + r.filename;
    return names;
}

// Builds a queued request in which only profile, size and CRC vary. The file name "x" matches no
// ROM in the tests, so a hit shows that the lookup does not depend on the requested name.
QueuedRequest Asked(const QString &profile, qint64 size, const QString &crc)
{
    QueuedRequest q;
    q.id = 1;
    q.filename = QStringLiteral("x");
    q.size = size;
    q.crc = crc;
    q.profilename = profile;
    q.address = QStringLiteral("127.0.0.2");
    return q;
}

} // namespace

// Runs the same four ROMs through each file mode. With "0" the merged ROM is listed under its
// master, parent/shared.bin, and the duplicate is dropped; with "1" the merged ROM is dropped and
// the duplicate stays under clone; with "2" both stay under clone. have.bin is present and so
// appears in none of the lists.
TEST(RequestSources, MissingRomsFollowTheSplitMode)
{
    struct Case
    {
        const char *filemode;
        QStringList expected;
    };
    // Set 1 is the parent, set 2 its clone; "shared.bin" is a merged ROM of the clone, "dupe.bin" a duplicate.
    const QList<Case> cases = {
        {"0", {QStringLiteral("parent/p.bin"), QStringLiteral("parent/shared.bin")}},
        {"1", {QStringLiteral("parent/p.bin"), QStringLiteral("clone/dupe.bin")}},
        {"2", {QStringLiteral("parent/p.bin"), QStringLiteral("clone/shared.bin"), QStringLiteral("clone/dupe.bin")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filemode);
        // A new Library per mode allows profile 7 to be created again; its tables would already
        // exist in a reused one.
        Library lib;
        lib.AddProfile(7, QStringLiteral("Arcade"), QLatin1String(c.filemode), false);
        lib.AddSet(7, 1, QStringLiteral("parent"));
        lib.AddSet(7, 2, QStringLiteral("clone"));
        // The only ROM here with an MD5, and the first in each expected list, which is what the
        // checks on rows[0] rely on.
        lib.AddRom(7, {1, "p.bin", 5, "00000001", 1, 1, false, false, false, "0123456789ABCDEF0123456789ABCDEF"});
        lib.AddRom(7, {2, "have.bin", 5, "00000002", 1, 1, true, false, false});
        lib.AddRom(7, {3, "shared.bin", 5, "00000003", 2, 1, false, true, false});
        lib.AddRom(7, {4, "dupe.bin", 5, "00000004", 2, 1, false, false, true});
        const QList<RequestRow> rows = MissingRomsOfProfile(lib.db, 7);
        EXPECT_EQ(Names(rows), c.expected);
        // Stops before rows[0] is read, since indexing an empty list is not allowed.
        ASSERT_FALSE(rows.isEmpty());
        EXPECT_EQ(rows[0].profilename, QStringLiteral("Arcade"));
        EXPECT_EQ(rows[0].md5, QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
    }
    Library lib;
    // Original is "O" here instead of the default "X". The ROM below has an MD5 in its table, yet
    // the request row must come back without one.
    lib.AddProfile(8, QStringLiteral("Offline"), QStringLiteral("2"), false, QStringLiteral("O"));
    lib.AddSet(8, 1, QStringLiteral("game"));
    lib.AddRom(8, {1, "g.bin", 5, "00000001", 1, 1, false, false, false, "0123456789ABCDEF0123456789ABCDEF"});
    const QList<RequestRow> rows = MissingRomsOfProfile(lib.db, 8);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].md5.isEmpty()) << "OfflineList profiles keep other data there";
    // No profile 99 was added, so neither its row nor its tables exist; the result is an empty
    // list.
    EXPECT_TRUE(MissingRomsOfProfile(lib.db, 99).isEmpty());
}

// Uploads come only from a shared profile's own folder, and only regular files inside it.
TEST(RequestSources, SharedFilesStayInsideTheSharedFolders)
{
    Library lib;
    const QString roms = NewTempDir(QStringLiteral("roms"));
    const QString zips = NewTempDir(QStringLiteral("zips"));
    const QString outside = NewTempDir(QStringLiteral("outside"));
    WriteFile(outside + QStringLiteral("/secret.bin"), "0123456789");
    WriteFile(roms + QStringLiteral("/good/a.bin"), "0123456789");
    WriteFile(roms + QStringLiteral("/sub/dir/n.bin"), "0123456789");
    // The folder must exist first, because QFile::link does not create the parents of the link.
    QDir().mkpath(roms + QStringLiteral("/linked"));
    // The first argument is the target, the second the link. Here the set folder is real and the
    // file in it is a link; in the next line the set folder itself is the link. Both paths look as
    // if they lie inside roms, but resolve to outside.
    QFile::link(outside + QStringLiteral("/secret.bin"), roms + QStringLiteral("/linked/l.bin"));
    QFile::link(outside, roms + QStringLiteral("/escape"));
    // A directory with a ROM's name: the path exists, but it is not a regular file.
    QDir().mkpath(roms + QStringLiteral("/folder/d.bin"));
    // The content is no real archive and its 19 bytes differ from the ROM's size of 10, so the
    // zipped case passes only if neither is checked against the archive.
    WriteFile(zips + QStringLiteral("/zset.zip"), "PK-not-checked-here");

    struct Setup
    {
        qint64 profile;
        const char *name;
        bool shared;
        QString folder;
        int compression;
    };
    // Profiles 1 and 2 use the same folder and both list a.bin, so only the shared flag can
    // explain their different results. Compression 0 goes with loose files in a set folder, 10
    // with one zip per set.
    for (const Setup &s : {Setup{1, "Plain", true, roms, 0}, Setup{2, "Hidden", false, roms, 0},
                           Setup{3, "Zipped", true, zips, 10}}) {
        lib.AddProfile(s.profile, QLatin1String(s.name), QStringLiteral("2"), s.shared);
        lib.AddFolder(s.profile, s.folder, s.compression);
    }
    lib.AddSet(1, 1, QStringLiteral("good"));
    lib.AddSet(1, 2, QStringLiteral("linked"));
    // Joined to the folder, this set name would point at the parent of roms.
    lib.AddSet(1, 3, QStringLiteral(".."));
    lib.AddSet(1, 4, QStringLiteral("escape"));
    lib.AddSet(1, 5, QStringLiteral("folder"));
    lib.AddSet(1, 6, QStringLiteral("sub"));
    // Each ROM of this profile has its own CRC, so a request selects exactly one row and each case
    // tests one obstacle.
    lib.AddRom(1, {1, "a.bin", 10, "AAAAAAAA", 1, 1, true, false, false});
    lib.AddRom(1, {2, "l.bin", 10, "BBBBBBBB", 2, 2, true, false, false});
    lib.AddRom(1, {3, "secret.bin", 10, "CCCCCCCC", 3, 3, true, false, false});
    lib.AddRom(1, {4, "secret.bin", 10, "DDDDDDDD", 4, 4, true, false, false});
    lib.AddRom(1, {5, "d.bin", 10, "EEEEEEEE", 5, 5, true, false, false});
    // ROM names may hold backslashes as folder separators. This one uses them to climb out and
    // must be refused, while the next, dir\n.bin in set "sub", must resolve to sub/dir/n.bin.
    lib.AddRom(1, {6, "..\\..\\outside\\secret.bin", 10, "FFFFFFFF", 6, 6, true, false, false});
    lib.AddRom(1, {7, "dir\\n.bin", 10, "12121212", 6, 6, true, false, false});
    lib.AddRom(1, {8, "missing.bin", 10, "13131313", 1, 1, false, false, false});
    lib.AddRom(2, {1, "a.bin", 10, "AAAAAAAA", 1, 1, true, false, false});
    lib.AddSet(2, 1, QStringLiteral("good"));
    lib.AddSet(3, 1, QStringLiteral("zset"));
    lib.AddRom(3, {1, "inside.bin", 10, "ABABABAB", 1, 1, true, false, false});

    // An empty expected path means that no file may be sent. The text in what is both the trace
    // label and, for one case, a switch in the loop below.
    struct Case
    {
        const char *what;
        QString profile, crc, expected;
    };
    const QList<Case> cases = {
        {"a plain file", QStringLiteral("Plain"), QStringLiteral("AAAAAAAA"), roms + QStringLiteral("/good/a.bin")},
        {"a file in a subfolder of the set", QStringLiteral("Plain"), QStringLiteral("12121212"),
         roms + QStringLiteral("/sub/dir/n.bin")},
        {"the set's archive", QStringLiteral("Zipped"), QStringLiteral("ABABABAB"), zips + QStringLiteral("/zset.zip")},
        {"an unshared profile", QStringLiteral("Hidden"), QStringLiteral("AAAAAAAA"), QString()},
        {"a link leading out", QStringLiteral("Plain"), QStringLiteral("BBBBBBBB"), QString()},
        {"a set named ..", QStringLiteral("Plain"), QStringLiteral("CCCCCCCC"), QString()},
        {"a set that is a link out", QStringLiteral("Plain"), QStringLiteral("DDDDDDDD"), QString()},
        {"a folder, not a file", QStringLiteral("Plain"), QStringLiteral("EEEEEEEE"), QString()},
        {"a ROM name that climbs out", QStringLiteral("Plain"), QStringLiteral("FFFFFFFF"), QString()},
        {"a ROM not present", QStringLiteral("Plain"), QStringLiteral("13131313"), QString()},
        {"another size", QStringLiteral("Plain"), QStringLiteral("AAAAAAAA"), QString()},
        {"a profile name that is SQL", QStringLiteral("Plain' OR '1'='1"), QStringLiteral("AAAAAAAA"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The label "another size" selects 11 bytes against the stored 10. If the label is
        // reworded here or in the table alone, that case asks for 10 and finds a.bin.
        const qint64 size = QLatin1String(c.what) == QLatin1String("another size") ? 11 : 10;
        EXPECT_EQ(FindSharedFile(lib.db, Asked(c.profile, size, c.crc)), c.expected);
    }
}

// The sets and ROMs selected in a profile tab: rows of its TM and TD tables.
TEST(RequestSources, MissingRomsOfTabSelections)
{
    const QString folder = NewTempDir(QStringLiteral("tab"));
    AbsDatabase tab;
    tab.setDatabaseFileName(folder + QStringLiteral("/0007.pgt"));
    tab.createDatabase();
    tab.open();
    tab.execSql(QStringLiteral("CREATE TABLE TM (CONT INTEGER, ID INTEGER, Description TEXT, Gamename TEXT)"));
    tab.execSql(QStringLiteral("CREATE TABLE TD (CONT INTEGER, Romname TEXT, Space INTEGER, CRC TEXT, MD5 TEXT, SHA1 TEXT, "
                               "Type TEXT, Setname INTEGER, Have BOOLEAN)"));
    // CONT is the row's position, counted from 1, and ID is the set. Set 40 is thus at position 1
    // and set 30 at position 2, so mixing up position and id would show.
    tab.execSql(QStringLiteral("INSERT INTO TM VALUES (1, 40, 'B', 'second'), (2, 30, 'A', 'first')"));
    // Set 30: rows 1..3 and a stray row 5 after a gap; set 40: one missing ROM.
    tab.execSql(QStringLiteral("INSERT INTO TD VALUES (1, 'a.bin', 1, '00000001', NULL, NULL, '0', 30, 0), "
                               "(2, 'b.bin', 2, '00000002', NULL, NULL, '0', 30, 1), "
                               "(3, 'c.wav', 3, '00000003', NULL, NULL, '1', 30, 0), "
                               "(5, 'stray.bin', 5, '00000005', NULL, NULL, '0', 30, 0), "
                               "(1, 'x.bin', 9, '00000009', NULL, NULL, '0', 40, 0)"));
    ProfileBasics profile{QStringLiteral("Tabbed"), QStringLiteral("2"), QStringLiteral("X")};

    // Selections count from 0: index 1 is CONT 2, which is set 30. Its b.bin is present and left
    // out, and the stray row 5 is not reached because position 4 is missing.
    EXPECT_EQ(Names(MissingRomsOfTabSets(tab, profile, {1})),
              (QStringList{QStringLiteral("first/a.bin"), QStringLiteral("first/c.wav")}));
    // Index 7 would be CONT 8, which does not exist, and is skipped without spoiling the other
    // two. The second set comes first because it is at index 0.
    EXPECT_EQ(Names(MissingRomsOfTabSets(tab, profile, {0, 1, 7})),
              (QStringList{QStringLiteral("second/x.bin"), QStringLiteral("first/a.bin"), QStringLiteral("first/c.wav")}));
    // Here the set is given by its id, 30, and the indexes are ROM positions: 0, 1, 2 stand for
    // CONT 1, 2, 3.
    const QList<RequestRow> roms = MissingRomsOfTabRoms(tab, profile, 30, {0, 1, 2});
    EXPECT_EQ(Names(roms), (QStringList{QStringLiteral("first/a.bin"), QStringLiteral("first/c.wav")}))
        << "the present ROM is left out";
    ASSERT_EQ(roms.size(), 2);
    // Type is stored as the text '1' and arrives as a number.
    EXPECT_EQ(roms[1].type, 1);
    EXPECT_EQ(roms[1].size, 3);
    EXPECT_TRUE(MissingRomsOfTabRoms(tab, profile, 99, {0}).isEmpty());
}

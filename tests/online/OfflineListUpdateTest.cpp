// The OfflineList updater's two steps against a server started by the test.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/CauseTexts.h"
#include "app/Settings.h"
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/WorkFolders.h"
#include "library/DatImportFrontEnd.h"
#include "online/OfflineListUpdate.h"
#include "online/UpdaterSearch.h"
#include "tests/online/LoopbackHttp.h"
#include "tests/online/UpdaterTestSupport.h"

using namespace pelagor::test;

namespace {

// The table names Y0007 and Z0007 and the "ID = 7" in the statements below are written out for
// this number and must change with it.
constexpr qint64 kProfile = 7;

// Gives each test its own server, database and picture folder: three sets with two pictures each,
// all six on the server and none on disk yet.
class OfflineListUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UpdaterLimits() = TUpdaterLimits{};
        // The limits are shared by the whole process. One second keeps a stalled download from
        // holding up the tests, and TearDown puts the defaults back.
        UpdaterLimits().stallSeconds = 1;
        dir = NewTempDir(QStringLiteral("offline"));
        images = dir + QStringLiteral("/images/");
        QDir().mkpath(images);
        CreateTestMainDatabase(db, dir + QStringLiteral("/main.pgx"));
        AddTestProfile(db, {kProfile, QStringLiteral("Handheld"), QStringLiteral("1.0"), {},
                            server.Url(QStringLiteral("/version.txt")), QStringLiteral("Handheld (OfflineList)"),
                            QStringLiteral("O"), server.Url(QStringLiteral("/dat.zip")), server.Url(QStringLiteral("/img"))});
        db.execSql(QStringLiteral("CREATE TABLE Y0007 (ID INTEGER PRIMARY KEY, Description TEXT, Gamename TEXT)"));
        db.execSql(QStringLiteral("CREATE TABLE Z0007 (ID INTEGER PRIMARY KEY, Romname TEXT, Space TEXT, CRC TEXT, "
                                  "MD5 TEXT, SHA1 TEXT, Type TEXT, Setname INTEGER, Setnamemaster INTEGER, "
                                  "Have INTEGER, Merge TEXT, Dupe TEXT)"));
        // Image numbers 1, 501 and 1000; the last set gives no CRC for its picture b.
        const struct
        {
            int set, number;
        } sets[] = {{1, 1}, {2, 501}, {3, 1000}};
        // Runs on across the sets, so the six rows get the IDs 1 to 6.
        int rom = 1;
        for (const auto &s : sets) {
            // Each picture is made from a number of its own (set 1 uses 2 and 3, set 2 uses 1002
            // and 1003), so that a mix-up of a and b or of two sets shows in the bytes.
            const QByteArray a = MakePng(s.number * 2), b = MakePng(s.number * 2 + 1);
            pictures[QString::number(s.number) + u'a'] = a;
            pictures[QString::number(s.number) + u'b'] = b;
            // Both checksums go into one text, joined by a hyphen. For number 1000 the text ends
            // with the hyphen, which leaves picture b without an expected value.
            const QString crcs = Crc32Text(a) + u'-' + (s.number == 1000 ? QString() : Crc32Text(b));
            db.execSql(QStringLiteral("INSERT INTO Y0007 (ID, Description, Gamename) VALUES (:i, 'x', 'x')"),
                       {{QStringLiteral("i"), s.set}});
            db.execSql(QStringLiteral("INSERT INTO Z0007 (ID, Romname, MD5, SHA1, Setname) VALUES (:r, 'g.gb', :n, :c, :s)"),
                       {{QStringLiteral("r"), rom++}, {QStringLiteral("n"), QString::number(s.number)},
                        {QStringLiteral("c"), crcs}, {QStringLiteral("s"), s.set}});
            // A second row of the same set without image number or checksums: it must not add
            // pictures to the run, or the counts in the tests would be off.
            db.execSql(QStringLiteral("INSERT INTO Z0007 (ID, Romname, MD5, SHA1, Setname) VALUES (:r, 'h.gb', '', '', :s)"),
                       {{QStringLiteral("r"), rom++}, {QStringLiteral("s"), s.set}});
            const QByteArray folder = "/img/" + ImageRangeFolder(s.number).toLatin1() + "/";
            server.Set(folder + QByteArray::number(s.number) + "a.png", a);
            server.Set(folder + QByteArray::number(s.number) + "b.png", b);
        }
        run.profileId = kProfile;
        run.imagesFolder = images;
        // Together with the profile number this names the cache archive, so runs within one test
        // find the same cache.
        run.databaseStamp = QStringLiteral("0ABC1234");
        run.preview = false;
        // Throws away what earlier tests left in the queue; UpdateCheck counts its log entries
        // exactly.
        TakeQueuedLogEntries();
    }
    void TearDown() override
    {
        db.close();
        UpdaterLimits() = TUpdaterLimits{};
        // Each test uses the same stamp and profile, so a cache left here would be found by the
        // next one and change its counts.
        QFile::remove(ImageCacheArchive(run.databaseStamp, kProfile));
    }

    // "501a" becomes number 501 and thus the file 501-1000/501a.png below the images folder.
    QString Picture(const QString &name) const
    {
        const qint64 number = name.left(name.size() - 1).toLongLong();
        return images + ImageRangeFolder(number) + u'/' + name + QStringLiteral(".png");
    }
    // Adds up the requests for the six pictures since the server started, whatever answer they
    // got. Tests compare the sum before and after a run.
    int Downloads() const
    {
        int total = 0;
        for (const QString &key : pictures.keys()) {
            const qint64 number = key.left(key.size() - 1).toLongLong();
            total += server.Requests("/img/" + ImageRangeFolder(number).toLatin1() + "/" + key.toLatin1() + ".png");
        }
        return total;
    }
    // The run object is used again and again, so errors and counters are reset first and then
    // describe the latest run alone.
    void RunImages()
    {
        run.checkUpdates = false;
        run.checkImages = true;
        run.errors.clear();
        run.imagesHashed = run.imagesDownloaded = run.imagesCached = 0;
        RunOfflineListUpdate(db, run);
    }
    // Takes the entries out of the queue: a second call returns just what was logged since the
    // first.
    QStringList LoggedMessages()
    {
        QStringList messages;
        for (const TLogEntry &entry : TakeQueuedLogEntries())
            messages << entry.message;
        return messages;
    }

    LoopbackHttp server;
    QString dir, images;
    AbsDatabase db;
    TOfflineListRun run;
    // The right bytes of each picture by number and letter, such as "501a".
    QHash<QString, QByteArray> pictures;
};

TEST(OfflineListImages, RangeFolders)
{
    // Folders span 500 numbers, so 500 is the last of one and 501 the first of the next. Number 0
    // lies below the first range and still goes into it.
    EXPECT_EQ(ImageRangeFolder(1), QStringLiteral("1-500"));
    EXPECT_EQ(ImageRangeFolder(500), QStringLiteral("1-500"));
    EXPECT_EQ(ImageRangeFolder(501), QStringLiteral("501-1000"));
    EXPECT_EQ(ImageRangeFolder(1000), QStringLiteral("501-1000"));
    EXPECT_EQ(ImageRangeFolder(1001), QStringLiteral("1001-1500"));
    EXPECT_EQ(ImageRangeFolder(0), QStringLiteral("1-500"));
}

// Four runs over the same folder show when a picture is fetched, when it is hashed and when the
// cache spares both.
TEST_F(OfflineListUpdateTest, MissingPicturesAreDownloadedAndCachedPicturesAreNotHashedAgain)
{
    RunImages();
    // This includes 1000b, which is saved although nothing is known to check it against.
    for (const QString &key : pictures.keys())
        EXPECT_EQ(ReadFile(Picture(key)), pictures[key]) << key.toStdString();
    EXPECT_EQ(run.imagesDownloaded, 5) << "1000b has no CRC to match";
    EXPECT_EQ(run.imagesCached, 5) << "1000b is kept but not cached";
    EXPECT_TRUE(QFileInfo(ImageCacheArchive(run.databaseStamp, kProfile)).isFile());
    EXPECT_EQ(ReadImageCache(ImageCacheArchive(run.databaseStamp, kProfile)).size(), 5);
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.join(u'\n').toStdString();
    // Six requests but five counted downloads: 1000b was fetched and kept, yet not counted. The
    // number is also the mark that the later runs must not pass.
    const int requests = Downloads();
    EXPECT_EQ(requests, 6);

    // Second run: only the picture without a cache key is hashed, nothing is downloaded.
    RunImages();
    EXPECT_EQ(Downloads(), requests);
    // The five pictures cached by the first run are skipped; 1000b is hashed now that it exists on
    // disk.
    EXPECT_EQ(run.imagesHashed, 1);
    EXPECT_EQ(run.imagesCached, 6) << "an existing picture without an expected CRC stays and is cached";
    RunImages();
    EXPECT_EQ(run.imagesHashed, 0) << "every key is in the cache now";

    // A new modification time makes a picture be hashed again, but not downloaded.
    QFile file(Picture(QStringLiteral("1a")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // One hour back is enough to differ from the time in the cache. The bytes stay the same, so
    // the new hash still matches and no download follows.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    file.close();
    RunImages();
    EXPECT_EQ(run.imagesHashed, 1);
    EXPECT_EQ(Downloads(), requests);
    // The log is first read here, so it holds the entries of all four runs.
    const QStringList logged = LoggedMessages();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const QString &m) { return m.startsWith(GetLangText(263)); }));
}

TEST_F(OfflineListUpdateTest, DamagedPicturesAreReplacedOnlyByGoodDownloads)
{
    RunImages();
    // 1b damaged and the server has the right picture: replaced.
    WriteFile(Picture(QStringLiteral("1b")), "damaged 1b");
    // 501a damaged, the server sends a wrong picture; 501b damaged and the server fails.
    WriteFile(Picture(QStringLiteral("501a")), "damaged 501a");
    WriteFile(Picture(QStringLiteral("501b")), "damaged 501b");
    // A sound picture, but with other bytes than the expected checksum was made from, so the
    // mismatch has to be found after the download.
    server.Set("/img/501-1000/501a.png", MakePng(99));
    server.Set("/img/501-1000/501b.png", HttpAnswer{404, "gone", HttpAnswer::Whole});
    // 1a damaged, the answer is cut short.
    WriteFile(Picture(QStringLiteral("1a")), "damaged 1a");
    // The right picture, but half of it arrives; the connection closes before the announced
    // length.
    server.Set("/img/1-500/1a.png", HttpAnswer{200, pictures[QStringLiteral("1a")], HttpAnswer::CutShort});
    RunImages();
    EXPECT_EQ(ReadFile(Picture(QStringLiteral("1b"))), pictures[QStringLiteral("1b")]);
    // A damaged file stays as it was when its download fails. Deleting it first would leave the
    // user with nothing.
    EXPECT_EQ(ReadFile(Picture(QStringLiteral("501a"))), "damaged 501a");
    EXPECT_EQ(ReadFile(Picture(QStringLiteral("501b"))), "damaged 501b");
    EXPECT_EQ(ReadFile(Picture(QStringLiteral("1a"))), "damaged 1a");
    // One error each for 501a, 501b and 1a. The repaired 1b adds none.
    EXPECT_EQ(run.errors.size(), 3) << run.errors.join(u'\n').toStdString();
    // The folder of the broken-off 1a: a partly written download under another name would show up
    // here.
    const QStringList leftovers = QDir(images + QStringLiteral("1-500")).entryList(QDir::Files);
    for (const QString &name : leftovers)
        EXPECT_TRUE(name.endsWith(QStringLiteral(".png"))) << name.toStdString();
    // Only the good pictures are in the new cache, so the damaged ones are checked again next time.
    const QSet<QString> keys = ReadImageCache(ImageCacheArchive(run.databaseStamp, kProfile));
    // A cache key starts with the file name, so the beginning is enough to find a picture whatever
    // follows it.
    for (const QString &key : keys)
        EXPECT_FALSE(key.startsWith(QStringLiteral("501a.png")) || key.startsWith(QStringLiteral("1a.png")))
            << key.toStdString();
}

TEST_F(OfflineListUpdateTest, StopDuringTheImageCheck)
{
    run.preview = true;
    // Called while the pictures are checked; the first call asks for the stop, so the run ends
    // after one of the six pictures.
    run.showPreview = [this](const QString &) {
        run.stop = true;
        return true;
    };
    RunImages();
    EXPECT_EQ(run.imagesCached, 1);
    const QStringList logged = LoggedMessages();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const QString &m) { return m.startsWith(GetLangText(265)); }));
    // A stopped run still writes its cache, so the work done so far is not repeated next time.
    EXPECT_EQ(ReadImageCache(ImageCacheArchive(run.databaseStamp, kProfile)).size(), 1);
}

// Plays a series of version checks on one profile. The stages build on each other: each starts
// from the version the one before left in the database.
TEST_F(OfflineListUpdateTest, UpdateCheck)
{
    run.checkImages = false;
    run.checkUpdates = true;
    const QByteArray dat = MakeZip({{QStringLiteral("handheld.xml"), "<dat/>"}});
    // The archive is on offer from the start, so a count of zero below means that the updater did
    // not ask for it.
    server.Set("/dat.zip", dat);

    // The same version: nothing is downloaded.
    server.Set("/version.txt", "1.0\r\n");
    RunOfflineListUpdate(db, run);
    QStringList logged = LoggedMessages();
    EXPECT_EQ(server.Requests("/dat.zip"), 0);
    // Start, result and end. The stored version is "1.0" and the file holds "1.0" with a line end,
    // which does not count as a difference.
    ASSERT_EQ(logged.size(), 3);
    EXPECT_TRUE(logged[0].startsWith(GetLangText(260)));
    EXPECT_EQ(logged[1], GetLangText(266));
    EXPECT_TRUE(logged[2].startsWith(GetLangText(261)));

    // A new version: the DAT is downloaded and imported, the profile takes the new version.
    server.Set("/version.txt", "1.1\r\n");
    QByteArray imported;
    QString marked;
    // Takes the place of the real import and notes the bytes at once, because the work file is
    // gone when the run returns.
    run.importDat = [&](const QString &file) {
        imported = ReadFile(file);
        // Leaves the traces of a successful import: one DAT counted and a changed Added value in
        // the profile.
        ImportedDatCount = 1;
        db.execSql(QStringLiteral("UPDATE Profiles SET Added = '2026-01-01T00:00:00.000' WHERE ID = 7"));
    };
    run.markUpdaterRow = [&](const QString &version) { marked = version; };
    RunOfflineListUpdate(db, run);
    EXPECT_EQ(imported, dat);
    EXPECT_EQ(marked, QStringLiteral("1.1"));
    EXPECT_EQ(db.queryValue(QStringLiteral("SELECT Version FROM Profiles WHERE ID = 7")).toString(), QStringLiteral("1.1"));
    logged = LoggedMessages();
    EXPECT_TRUE(logged.contains(GetLangText(267)));
    // The downloaded archive is removed from the work folder after the import.
    EXPECT_FALSE(QFile::exists(WorkFile(QStringLiteral("offlinelist.zip"))));

    // The versions are compared as they stand: a blank or another letter case makes another
    // version, and the DAT is fetched again; only the very same text is the same version. The
    // rows that differ by blanks alone tell an exact comparison from one of trimmed texts.
    const struct
    {
        // The profile's version, the line the server sends and whether the DAT must be fetched.
        // Stored "1.1A" against "1.1a" is a fetch; stored "1.1 " against "1.1 " is none.
        const char *stored;
        const char *line;
        bool fetched;
    } versions[] = {
        {"1.1A", "1.1A\r\n", false}, {"1.1A", "1.1a\r\n", true}, {"1.1A", "1.1 \r\n", true},
        {"1.1", "1.1 \r\n", true},   {"1.1", " 1.1\r\n", true},  {"1.1", "1.1\t\r\n", true},
        {" 1.1", "1.1\r\n", true},   {"1.1 ", "1.1\r\n", true},  {"1.1 ", "1.1 \r\n", false},
        {"1.1  A", "1.1 A\r\n", true},
    };
    for (const auto &v : versions) {
        const std::string line(v.line);
        // The two characters cut off are the line end; the quotes make blanks at either end
        // visible in a failure message.
        SCOPED_TRACE("stored '" + std::string(v.stored) + "', announced '" + line.substr(0, line.size() - 2) + "'");
        // Set anew for each row, because a fetch in the row before has given the profile another
        // version.
        db.execSql(QStringLiteral("UPDATE Profiles SET Version = :v WHERE ID = 7"), {{QStringLiteral("v"), QString::fromLatin1(v.stored)}});
        // The server counts over its whole life, so each row looks at the increase: one for a
        // fetch, zero for none.
        const int before = server.Requests("/dat.zip");
        server.Set("/version.txt", v.line);
        RunOfflineListUpdate(db, run);
        EXPECT_EQ(server.Requests("/dat.zip"), before + (v.fetched ? 1 : 0));
    }
    // The rows leave another version behind, and the checks below expect "1.1".
    db.execSql(QStringLiteral("UPDATE Profiles SET Version = '1.1' WHERE ID = 7"));

    // A DAT that cannot be downloaded: the profile keeps its version and the log says why.
    server.Set("/version.txt", "1.2\r\n");
    server.Set("/dat.zip", HttpAnswer{200, dat, HttpAnswer::CutShort});
    // Still holds the archive of the earlier import; emptied so that any import by the next run
    // would show.
    imported.clear();
    RunOfflineListUpdate(db, run);
    EXPECT_TRUE(imported.isEmpty());
    EXPECT_EQ(db.queryValue(QStringLiteral("SELECT Version FROM Profiles WHERE ID = 7")).toString(), QStringLiteral("1.1"));
    logged = LoggedMessages();
    EXPECT_TRUE(logged.contains(GetLangText(268)));
    EXPECT_FALSE(run.errors.isEmpty());

    // A version file that is too large or missing is a clear failure, nothing else happens.
    server.Set("/version.txt", QByteArray(10000, '1'));
    RunOfflineListUpdate(db, run);
    logged = LoggedMessages();
    // The same text as for an unchanged version: the oversized file is not taken as a new version,
    // and the profile keeps its own.
    EXPECT_TRUE(logged.contains(GetLangText(266)));
    EXPECT_EQ(db.queryValue(QStringLiteral("SELECT Version FROM Profiles WHERE ID = 7")).toString(), QStringLiteral("1.1"));
}

} // namespace

namespace {

// A German user reads the updater's log lines in German: the failure and its cause (a server's
// answer, a damaged picture) are no English built by the program.
TEST_F(OfflineListUpdateTest, FailuresReadInTheUsersLanguage)
{
    // The language is global to the process and has to be put back for the tests that follow.
    const int savedLang = Lang;
    Lang = 2;
    // Fetches good copies first, so that the two files damaged next are the only failures of the
    // second run.
    RunImages();
    WriteFile(Picture(QStringLiteral("501a")), "damaged 501a");
    WriteFile(Picture(QStringLiteral("501b")), "damaged 501b");
    server.Set("/img/501-1000/501a.png", MakePng(99));
    server.Set("/img/501-1000/501b.png", HttpAnswer{404, "gone", HttpAnswer::Whole});
    RunImages();
    // Copied now, because the update check below uses the same run object and its error list.
    QStringList failures = run.errors;
    // Without this value the updater has no address to ask for the version, which gives the third
    // failure.
    db.execSql(QStringLiteral("UPDATE Profiles SET Author = '' WHERE ID = 7"));
    run.checkUpdates = true;
    run.checkImages = false;
    RunOfflineListUpdate(db, run);
    failures += run.errors;
    // Put back before the assertion, which leaves the function at once when it fails.
    Lang = savedLang;
    const QString errors = failures.join(u'\n');
    // Two from the pictures and one from the version check; the positions used below depend on
    // this count and order.
    ASSERT_EQ(failures.size(), 3) << errors.toStdString();
    // The expected texts must come from the same language as the failures. Nothing between here
    // and the reset can leave the function early.
    Lang = 2;
    // Takes the part before the first placeholder: "Bad %1 here" would give "Bad ". The file name
    // or address filled in there is thus left out of the comparison.
    const QString wrongPicture = GetLangText(txcPictureCrcKept).section(QStringLiteral("%1"), 0, 0);
    const QString download = GetLangText(txcDownloadError).section(QStringLiteral("%1"), 0, 0);
    const QString noAddress = GetLangText(txcNoVersionAddress);
    // Filled in with the status the server gives for 501b, to be found inside the download error
    // as its cause.
    const QString status = GetLangText(txcHttpStatus).arg(404);
    Lang = savedLang;
    EXPECT_TRUE(failures.at(0).startsWith(wrongPicture)) << errors.toStdString();
    EXPECT_TRUE(failures.at(1).startsWith(download)) << errors.toStdString();
    EXPECT_TRUE(failures.at(1).contains(status)) << errors.toStdString();
    EXPECT_EQ(failures.at(2), noAddress) << errors.toStdString();
    // Pieces of English wording: none may turn up in the three German messages, not even inside a
    // cause added to one.
    for (const char *english : {"expected CRC", "Error downloading", "HTTP status", "web address"})
        EXPECT_FALSE(errors.contains(QLatin1String(english))) << errors.toStdString();
}

} // namespace

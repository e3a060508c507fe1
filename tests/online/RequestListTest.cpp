/*
 * Checks how requests for wanted files are stored, matched against offers and received files,
 * queued from peers and sent to them. Rows built by Wanted go through AddRequests into a database
 * that EnsureRequestDatabase has opened, and come back from LoadRequests with the IDs the later
 * calls need. The receiving tests write plain files and zips to a temporary folder and compare
 * what was hashed with what was asked for. On the network side, text lines from peers wait in a
 * RequestQueue, while RequestSenderCursor picks the peer and the rows, and SendRequestList writes
 * rows to a socket. Tests that touch the disk each use a new folder, so none depends on another's
 * files.
 */
#include "online/RequestExchange.h"
#include "online/RequestList.h"
#include "online/RequestSources.h"

#include "library/MainDatabase.h"
#include "online/LineScrambler.h"
#include "platform/db/AbsDatabase.h"
#include "scanner/FileHashing.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <future>
#include <gtest/gtest.h>
#include <zip.h>

#include "PeerTestSupport.h"
#include "WaitFor.h"

namespace {

using pelagor::test::NewTempDir;
using pelagor::test::ReadFile;
using pelagor::test::WriteFile;

// UpdateCrc32 works on the running value only: the caller starts it with all bits set and inverts
// the result, as CRC-32 in zip files does. Leaving out either step would give a value that no
// archive directory agrees with.
QString CrcOf(const QByteArray &bytes)
{
    return IntToHex8(~UpdateCrc32(bytes.constData(), bytes.size(), 0xFFFFFFFFu));
}

// Size and CRC have defaults so that rows in one test can differ in names alone. ID, MD5 and SHA-1
// are not set here; tests that need them fill them in afterwards.
RequestRow Wanted(const QString &file, const QString &set, const QString &profile, qint64 size = 10,
                  const QString &crc = QStringLiteral("0A0B0C0D"))
{
    RequestRow r;
    r.filename = file;
    r.setname = set;
    r.profilename = profile;
    r.size = size;
    r.crc = crc;
    return r;
}

// A fresh request list in its own folder.
struct RequestListFixture
{
    // Members are initialised in the order they are declared, so folder has to stay above file,
    // which is built from it.
    QString folder = NewTempDir(QStringLiteral("req"));
    QString file = folder + QStringLiteral("/Requests.lst");
    AbsDatabase db;
    RequestListFixture() { EXPECT_TRUE(EnsureRequestDatabase(db, file)); }
};

// An ASSERT in this helper ends only the helper; the calling test records the failure but goes on.
void WriteZip(const QString &path, const QString &member, const QByteArray &bytes)
{
    int error = 0;
    // ZIP_EXCL makes the open fail if the path exists, so a test cannot add to an archive by
    // accident.
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_EXCL, &error);
    ASSERT_NE(zip, nullptr);
    // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it. The data
    // is read only in zip_close, so bytes must stay alive until then.
    zip_source_t *source = zip_source_buffer(zip, bytes.constData(), zip_uint64_t(bytes.size()), 0);
    ASSERT_GE(zip_file_add(zip, member.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(zip), 0);
}

// A stored zip whose directory names the CRC of `claimed` over the bytes of `actual` (of the
// same length), as a sharer could write one.
void WriteLyingZip(const QString &path, const QString &member, const QByteArray &claimed, const QByteArray &actual)
{
    // Equal lengths keep every offset and size in the archive valid once the data is swapped,
    // leaving the CRC as the one thing that does not fit.
    ASSERT_EQ(claimed.size(), actual.size());
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_EXCL, &error);
    ASSERT_NE(zip, nullptr);
    zip_source_t *source = zip_source_buffer(zip, claimed.constData(), zip_uint64_t(claimed.size()), 0);
    const zip_int64_t index = zip_file_add(zip, member.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    // Without compression the member's bytes stand in the file exactly as given, which is what
    // lets the search below find them.
    ASSERT_EQ(zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0), 0);
    ASSERT_EQ(zip_close(zip), 0);
    // The archive is patched after zip_close, when libzip has already written the CRC of claimed.
    // Only the member's data is overwritten, so the recorded CRC keeps describing bytes that are
    // no longer there.
    QByteArray bytes = pelagor::test::ReadFile(path);
    const qsizetype at = bytes.indexOf(claimed);
    ASSERT_GE(at, 0);
    bytes.replace(at, actual.size(), actual);
    pelagor::test::WriteFile(path, bytes);
}

} // namespace

// A file at the list's place that is not our list is kept, renamed beside it, byte for byte.
TEST(RequestList, ForeignFileIsMovedAsideNeverReplaced)
{
    struct Case
    {
        const char *what;
        std::function<void(const QString &)> make;
    };
    // The cases come closer to a real list step by step: no database at all, a database without
    // the expected table, and one with a table named Querys but only two fields. The last shows
    // that the table's name alone is not enough to be accepted.
    const QList<Case> cases = {
        {"text file", [](const QString &f) { WriteFile(f, "my own notes\nkeep me\n"); }},
        {"database of another program",
         [](const QString &f) {
             AbsDatabase other;
             other.setDatabaseFileName(f);
             other.createDatabase();
             other.open();
             other.execSql(QStringLiteral("CREATE TABLE Things (a TEXT)"));
             other.execSql(QStringLiteral("INSERT INTO Things VALUES ('precious')"));
             other.close();
         }},
        {"Querys with another number of fields",
         [](const QString &f) {
             AbsDatabase other;
             other.setDatabaseFileName(f);
             other.createDatabase();
             other.open();
             other.execSql(QStringLiteral("CREATE TABLE Querys (ID INTEGER PRIMARY KEY, Filename TEXT)"));
             other.close();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = NewTempDir(QStringLiteral("foreign"));
        const QString file = folder + QStringLiteral("/Requests.lst");
        c.make(file);
        // Taken once the maker has closed its database, so these are the finished bytes that both
        // the failed open and the move have to preserve.
        const QByteArray before = ReadFile(file);
        // A name the move must not take.
        WriteFile(file + QStringLiteral(".foreign"), "an earlier one");

        AbsDatabase db;
        EXPECT_FALSE(OpenRequestDatabase(db, file));
        EXPECT_EQ(ReadFile(file), before) << "looking must not change it";

        // Receives the path the foreign file was moved to. As the plain ".foreign" name is already
        // occupied, the move has to choose another one.
        QString aside;
        ASSERT_TRUE(EnsureRequestDatabase(db, file, &aside));
        EXPECT_FALSE(aside.isEmpty());
        EXPECT_NE(aside, file + QStringLiteral(".foreign"));
        EXPECT_EQ(ReadFile(aside), before);
        EXPECT_EQ(ReadFile(file + QStringLiteral(".foreign")), QByteArray("an earlier one"));
        EXPECT_TRUE(IsRequestDatabase(db));
        EXPECT_EQ(AddRequests(db, {Wanted(QStringLiteral("a.bin"), QStringLiteral("s"), QStringLiteral("p"))}).added, 1);
        // Closing and opening again shows that the new list and its row reached the disk, and that
        // OpenRequestDatabase accepts the same path it turned down before.
        db.close();
        EXPECT_TRUE(OpenRequestDatabase(db, file));
        EXPECT_EQ(LoadRequests(db).size(), 1);
    }
}

// Covers duplicates and quoting together: the profile text holds a quote and an SQL statement, and
// has to come back unchanged with the table still there.
TEST(RequestList, AddsOnceIgnoringCaseAndKeepsTextsLiterally)
{
    RequestListFixture f;
    const QString hostile = QStringLiteral("x'); DROP TABLE Querys; --");
    const AddResult first = AddRequests(f.db, {Wanted(QStringLiteral("Rom.BIN"), QStringLiteral("set"), hostile),
                                                Wanted(QStringLiteral("other.bin"), QStringLiteral("set"), hostile)});
    EXPECT_EQ(first.added, 2);
    // The first row differs from a stored one only in letter case and is skipped; the second has
    // another set, which is enough to make it a new request. That gives 2 + 1 = 3 rows in the end.
    const AddResult again = AddRequests(f.db, {Wanted(QStringLiteral("rom.bin"), QStringLiteral("SET"), hostile.toUpper()),
                                                Wanted(QStringLiteral("rom.bin"), QStringLiteral("set2"), hostile)});
    EXPECT_EQ(again.added, 1);
    ASSERT_EQ(again.skipped.size(), 1);
    // A skipped entry is reported as "profile > file" in the spelling of the new attempt, not that
    // of the stored row.
    EXPECT_EQ(again.skipped.first(), hostile.toUpper() + QStringLiteral(" > rom.bin"));
    const QList<RequestRow> rows = LoadRequests(f.db);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].profilename, hostile);
    // A new row starts with priority "1", an empty status, which means waiting, and a valid time
    // of adding.
    EXPECT_EQ(rows[0].priority, QStringLiteral("1"));
    EXPECT_TRUE(rows[0].status.isEmpty());
    EXPECT_TRUE(rows[0].added.isValid());
}

// Walks four rows through their states. Each step relies on the one before, and the expected
// numbers count rows really changed, not rows named in the call.
TEST(RequestList, StatusPriorityDeleteAndSenderOrder)
{
    RequestListFixture f;
    QList<RequestRow> wanted;
    for (int i = 0; i < 4; ++i)
        wanted << Wanted(QStringLiteral("r%1.bin").arg(i), QStringLiteral("s"), QStringLiteral("p"));
    ASSERT_EQ(AddRequests(f.db, wanted).added, 4);
    const QList<RequestRow> rows = LoadRequests(f.db);
    const qint64 a = rows[0].id, b = rows[1].id, c = rows[2].id, d = rows[3].id;
    EXPECT_EQ(SetRequestsField(f.db, {b}, QStringLiteral("Priority"), QStringLiteral("2")), 1);
    EXPECT_EQ(SetRequestsField(f.db, {b}, QStringLiteral("Priority"), QStringLiteral("2")), 0) << "unchanged";
    EXPECT_EQ(SetRequestsField(f.db, {c}, QStringLiteral("Status"), RequestStatus::Stopped), 1);
    EXPECT_EQ(SetRequestsField(f.db, {d}, QStringLiteral("Priority"), QStringLiteral("0")), 1);
    // A field name that is not known changes nothing and returns 0, so the name cannot carry SQL
    // into the statement.
    EXPECT_EQ(SetRequestsField(f.db, {a}, QStringLiteral("Name; DROP"), QStringLiteral("x")), 0);
    // Priorities are now b = 2, a = 1 and d = 0, while c is stopped, which gives the order b, a,
    // d.
    QList<qint64> order;
    for (const RequestRow &r : WaitingRequests(f.db))
        order << r.id;
    EXPECT_EQ(order, (QList<qint64>{b, a, d})) << "high first, the stopped one left out";
    // A stopped row resumes; a completed one pauses and resumes.
    ASSERT_TRUE(FinishRequestDownload(f.db, a, QStringLiteral("/x"), true));
    EXPECT_EQ(SetRequestsField(f.db, {a, c}, QStringLiteral("Status"), RequestStatus::Stopped), 1);
    // Row c was stopped already, so the call before this one counted only a. Both are stopped now,
    // so clearing the status counts 2.
    EXPECT_EQ(SetRequestsField(f.db, {a, c}, QStringLiteral("Status"), QString()), 2);
    ASSERT_TRUE(FinishRequestDownload(f.db, a, QStringLiteral("/x"), true));
    // From here b is downloading and a is completed: the reset returns b to waiting, the clearing
    // removes a, and the deletion removes d while the unknown ID 999 counts for nothing. Rows b
    // and c remain.
    ASSERT_TRUE(MarkRequestDownloading(f.db, b));
    EXPECT_EQ(ResetDownloadingRequests(f.db), 1);
    EXPECT_EQ(ClearCompletedRequests(f.db), 1);
    EXPECT_EQ(DeleteRequests(f.db, {d, 999}), 1);
    EXPECT_EQ(LoadRequests(f.db).size(), 2);
}

// An offer is compared with the stored row of the ID it names. Every value must agree, and the row
// must still be waiting.
TEST(RequestList, OfferedFilesAnswerOnlyAWaitingRequestExactly)
{
    RequestListFixture f;
    RequestRow row = Wanted(QStringLiteral("a.bin"), QStringLiteral("s"), QStringLiteral("Profile/One"), 1234,
                            QStringLiteral("89ABCDEF"));
    row.md5 = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    ASSERT_EQ(AddRequests(f.db, {row, Wanted(QStringLiteral("b.bin"), QStringLiteral("s"), QStringLiteral("p"))}).added, 2);
    const qint64 id = LoadRequests(f.db)[0].id;
    const qint64 other = LoadRequests(f.db)[1].id;
    // The second row is completed so that its own correct size and CRC can be offered below; only
    // its state can then be the reason for refusing.
    ASSERT_TRUE(FinishRequestDownload(f.db, other, QStringLiteral("/done"), true));
    const QString ids = QString::number(id), md5 = row.md5;

    // One row per offer: the receiver's state, the texts as the peer sent them, and the answer
    // expected.
    struct Case
    {
        const char *what;
        OfferCheck state;
        QString id, size, crc, md5;
        OfferAnswer answer;
    };
    // Each case after the first departs from the matching offer in one respect. A well-formed
    // offer that does not fit is refused, whereas an ID that is not a number closes the
    // connection. The CRC must match in letter case too, unlike in the check of received files
    // below.
    const QList<Case> cases = {
        {"matching", {}, ids, QStringLiteral("1234"), QStringLiteral("89ABCDEF"), md5, OfferAnswer::Accept},
        {"paused", {true, false}, ids, QStringLiteral("1234"), QStringLiteral("89ABCDEF"), md5, OfferAnswer::Refuse},
        {"all slots busy", {false, true}, ids, QStringLiteral("1234"), QStringLiteral("89ABCDEF"), md5, OfferAnswer::Refuse},
        {"unknown ID", {}, QStringLiteral("99999"), QStringLiteral("1234"), QStringLiteral("89ABCDEF"), md5, OfferAnswer::Refuse},
        {"completed request", {}, QString::number(other), QStringLiteral("10"), QStringLiteral("0A0B0C0D"), QString(),
         OfferAnswer::Refuse},
        {"CRC in another case", {}, ids, QStringLiteral("1234"), QStringLiteral("89abcdef"), md5, OfferAnswer::Refuse},
        {"size off", {}, ids, QStringLiteral("1235"), QStringLiteral("89ABCDEF"), md5, OfferAnswer::Refuse},
        {"MD5 missing", {}, ids, QStringLiteral("1234"), QStringLiteral("89ABCDEF"), QString(), OfferAnswer::Refuse},
        {"ID not a number", {}, QStringLiteral("1 OR 1=1"), QStringLiteral("1234"), QStringLiteral("89ABCDEF"), md5,
         OfferAnswer::Close},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString profile;
        // Starts as true so that the call has to write false itself in every case but the
        // completed one; an output left untouched would fail.
        bool completed = true;
        EXPECT_EQ(CheckRequestOffer(f.db, c.state, c.id, c.size, c.crc, c.md5, QString(), &profile, &completed), c.answer);
        // The expectation depends on the text of what, so renaming that case means changing this
        // line as well.
        EXPECT_EQ(completed, qstrcmp(c.what, "completed request") == 0); // the sender is told so
        if (c.answer == OfferAnswer::Accept)
            EXPECT_EQ(profile, QStringLiteral("Profile/One"));
    }
}

// A request counts as answered only by a file (or archive member) whose bytes have its size and
// hashes: what an archive's directory claims counts for nothing.
TEST(RequestList, ReceivedFileMustMatchSizeAndCrc)
{
    const QString folder = NewTempDir(QStringLiteral("recv"));
    // One byte more than 65536, so short.bin lacks just its last byte.
    const QByteArray rom(65537, 'r');
    const QString crc = CrcOf(rom);
    QByteArray sameSize = rom;
    // QByteArray shares its data until written to; this write makes a separate copy, and rom stays
    // as it was.
    sameSize[100] = 'x';
    WriteFile(folder + QStringLiteral("/good.bin"), rom);
    WriteFile(folder + QStringLiteral("/short.bin"), rom.left(65536));
    WriteFile(folder + QStringLiteral("/changed.bin"), sameSize);
    WriteZip(folder + QStringLiteral("/set.zip"), QStringLiteral("rom.bin"), rom);
    WriteZip(folder + QStringLiteral("/wrong.zip"), QStringLiteral("rom.bin"), sameSize);
    QFile::link(folder + QStringLiteral("/good.bin"), folder + QStringLiteral("/link.bin"));
    // The directory says the wanted CRC; the member's bytes are others.
    WriteLyingZip(folder + QStringLiteral("/lying.zip"), QStringLiteral("rom.bin"), rom, sameSize);
    // Hashes of both contents are needed: the right ones for matches, and those of the changed
    // file as well-formed values that must not match.
    THasher hasher(false);
    const TFileHashes romHashes = hasher.HashFile(folder + QStringLiteral("/good.bin"), hkAll);
    const TFileHashes otherHashes = hasher.HashFile(folder + QStringLiteral("/changed.bin"), hkAll);

    struct Case
    {
        const char *file;
        QString crc, md5, sha1;
        bool answers;
    };
    // CRC and MD5 compare without regard to letter case here. A symbolic link is turned down
    // although its target would match, and a CRC that is not hexadecimal fails the check instead
    // of being skipped. In the last two cases size and CRC are right, so a single wrong MD5 or
    // SHA-1 has to decide.
    const QList<Case> cases = {
        {"good.bin", crc, {}, {}, true},
        {"good.bin", crc.toLower(), {}, {}, true},
        {"short.bin", crc, {}, {}, false},
        {"changed.bin", crc, {}, {}, false},
        {"set.zip", crc, {}, {}, true},
        {"wrong.zip", crc, {}, {}, false},
        {"lying.zip", crc, {}, {}, false},
        {"link.bin", crc, {}, {}, false},
        {"missing.bin", crc, {}, {}, false},
        {"good.bin", QStringLiteral("zz"), {}, {}, false},
        // Where the request has MD5 or SHA-1, they are computed and must match too.
        {"good.bin", crc, romHashes.Md5, romHashes.Sha1, true},
        {"set.zip", crc, romHashes.Md5.toLower(), romHashes.Sha1, true},
        {"good.bin", crc, otherHashes.Md5, {}, false},
        {"set.zip", crc, {}, otherHashes.Sha1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // The size passed is always that of rom, so for a zip it is compared with the member and
        // not with the archive file.
        EXPECT_EQ(ReceivedFileAnswers(folder + QLatin1Char('/') + QLatin1String(c.file), rom.size(), c.crc, c.md5, c.sha1),
                  c.answers);
    }
}

// A received archive is judged before a byte of it is hashed: a zip whose directory entries
// point at one run of data fails its consistency check, and an archive whose members hold more
// than the request's set asks for is refused without reading; a sound one within the bound is
// read whole, and the check stops when asked.
TEST(RequestList, ReceivedArchivesAreBoundedBeforeTheyAreRead)
{
    const QString folder = NewTempDir(QStringLiteral("bounded"));
    // 4 << 20 is 4194304 bytes, the size of each member in the generated zips.
    const qint64 member = 4 << 20;
    ASSERT_FALSE(WriteOverlappingZip(folder + QStringLiteral("/spread.zip"), member, 10, false).isEmpty());
    ASSERT_FALSE(WriteOverlappingZip(folder + QStringLiteral("/samename.zip"), member, 10, true).isEmpty());
    ASSERT_FALSE(WriteOverlappingZip(folder + QStringLiteral("/single.zip"), member, 1, false).isEmpty());
    const QByteArray rom("the wanted rom");
    WriteZip(folder + QStringLiteral("/set.zip"), QStringLiteral("rom.bin"), rom);

    struct Case
    {
        const char *file;
        qint64 budget;
        ReceivedRefusal refusal;
        int members; // read and hashed
    };
    // The budget is inclusive: single.zip passes with exactly 4194304 bytes and fails with one
    // fewer, and the 14 bytes in set.zip pass with 14 but not with 13. The overlapping zips get
    // room for 100 members while listing 10, so their refusal can only come from the consistency
    // check.
    const Case cases[] = {
        {"spread.zip", -1, ReceivedRefusal::Damaged, 0},
        {"spread.zip", 100 * member, ReceivedRefusal::Damaged, 0},
        {"samename.zip", 100 * member, ReceivedRefusal::Damaged, 0},
        {"single.zip", member - 1, ReceivedRefusal::TooLarge, 0},
        {"single.zip", member, ReceivedRefusal::None, 1},
        {"set.zip", rom.size(), ReceivedRefusal::None, 1},
        {"set.zip", rom.size() - 1, ReceivedRefusal::TooLarge, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " within " + std::to_string(c.budget));
        qint64 read = 0;
        ReceivedCheck check;
        check.memberBudget = c.budget;
        // Progress runs while members are read. Returning true lets the check continue, and a read
        // still at 0 proves that nothing was hashed.
        check.progress = [&read](qint64 done, qint64) {
            read = done;
            return true;
        };
        // Starts with a value that no case expects, so the call must set it even when nothing is
        // refused.
        ReceivedRefusal refusal = ReceivedRefusal::Stopped;
        const QList<ReceivedContent> contents =
            ReceivedFileContents(folder + QLatin1Char('/') + QLatin1String(c.file), hkCrc, {}, check, &refusal);
        EXPECT_EQ(int(refusal), int(c.refusal));
        EXPECT_EQ(contents.size(), c.members);
        if (c.members == 0)
            EXPECT_EQ(read, 0) << "nothing is read of a refused archive";
    }
    // Without a bound the overlapping entries are still refused, by the consistency check.
    EXPECT_TRUE(ReceivedFileContents(folder + QStringLiteral("/spread.zip"), hkCrc, {}).isEmpty());

    // A check asked to stop ends at its next read and gives nothing.
    ReceivedCheck stopping;
    // Uses single.zip, which passed above, so only the false returned here can be the cause of the
    // empty result.
    stopping.progress = [](qint64, qint64) { return false; };
    ReceivedRefusal refusal = ReceivedRefusal::None;
    EXPECT_TRUE(ReceivedFileContents(folder + QStringLiteral("/single.zip"), hkCrc, {}, stopping, &refusal).isEmpty());
    EXPECT_EQ(int(refusal), int(ReceivedRefusal::Stopped));
}

// What a peer queued is read field by field before anything is looked up for it.
TEST(RequestList, QueuedRequestLinesAreCheckedFieldByField)
{
    QueuedRequest q;
    // Eight fields separated by tabs: the seven that a sender writes for a request, with the
    // address of the peer added at the end. The two hash fields after the CRC may be empty.
    ASSERT_TRUE(ParseQueuedRequest(QStringLiteral("7\tRom.bin\t10\t0A0B0C0D\t\t\tProfile\t127.0.0.2"), q));
    EXPECT_EQ(q.id, 7);
    EXPECT_EQ(q.size, 10);
    EXPECT_EQ(q.crc, QStringLiteral("0A0B0C0D"));
    EXPECT_EQ(q.profilename, QStringLiteral("Profile"));
    EXPECT_EQ(q.address, QStringLiteral("127.0.0.2"));
    // In order: too few fields, an ID that is no number, a negative size, a CRC that is not
    // hexadecimal, no file name, no profile, a size beyond 64 bits, a CRC of ten digits, and a
    // ninth field.
    for (const char *bad : {"7\tRom.bin\t10", "x\ta\t10\t\t\t\tp\t1.2.3.4", "7\ta\t-5\t\t\t\tp\t1.2.3.4",
                            "7\ta\t5\tNOTHEX\t\t\tp\t1.2.3.4", "7\t\t5\t\t\t\tp\t1.2.3.4",
                            "7\ta\t5\t\t\t\t\t1.2.3.4", "7\ta\t99999999999999999999\t\t\t\tp\t1.2.3.4",
                            "7\ta\t5\t0123456789\t\t\tp\t1.2.3.4", "7\ta\t5\t\t\t\tp\t1.2.3.4\textra"})
        EXPECT_FALSE(ParseQueuedRequest(QString::fromUtf8(bad), q)) << bad;
}

// The result of Add tells the caller whether to go on reading that peer's list, not whether the
// line was stored: a repeated line gives true without raising the count.
TEST(RequestQueue, TakesDistinctLinesUpToItsLimitAndStopsAtJunk)
{
    RequestQueue queue;
    const QString line = QStringLiteral("7\tRom.bin\t10\t0A0B0C0D\t\t\tProfile\t127.0.0.2");
    EXPECT_TRUE(queue.Add(line));
    EXPECT_TRUE(queue.Add(line.toLower())) << "the same line in another case is taken once";
    EXPECT_TRUE(queue.Add(QStringLiteral("7\tRom.bin\t10\t0A0B0C0D\t\t\tProfile\t127.0.0.3"))) << "another peer";
    EXPECT_FALSE(queue.Add(QStringLiteral("junk from a peer"))) << "the rest of that list is not read";
    EXPECT_EQ(queue.Count(), 2);

    // One peer's list stops at its share of the queue.
    int stoppedAt = -1;
    // The 1500 merely ends the loop should Add keep returning true.
    for (int i = 0; i < 1500 && stoppedAt < 0; ++i)
        if (!queue.Add(QStringLiteral("%1\tr%1.bin\t10\t\t\t\tp\t127.0.0.2").arg(i + 100)))
            stoppedAt = i;
    EXPECT_EQ(stoppedAt, RequestQueue::PerAddress - 2) << "one line of that peer was queued already";
    EXPECT_EQ(queue.Count(), RequestQueue::PerAddress + 1);
}

// Many peers fill the queue to its limit and one more; a peer holding fewer lines than the
// largest holder still gets in, in place of that holder's newest line; lines are taken by
// address in turn, so one flooding peer cannot keep the others waiting.
TEST(RequestQueue, NoAddressHoldsTheQueue)
{
    RequestQueue queue;
    auto line = [](int id, const char *ip) {
        return QStringLiteral("%1\tr%1.bin\t10\t\t\t\tp\t").arg(id) + QLatin1String(ip);
    };
    const char *flooders[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"};
    // IDs run on across all peers, so no line is dropped as a repeat. The first five peers stop
    // when their share is full, and the sixth stops after one line, when the count passes Limit.
    int id = 1;
    for (const char *ip : flooders)
        while (queue.Add(line(id++, ip)) && queue.Count() <= RequestQueue::Limit) {
        }
    ASSERT_EQ(queue.Count(), RequestQueue::Limit + 1);
    // The last flooder (one line) and a newcomer get in; the largest holder's newest line goes.
    const QString newest = queue.Lines().at(RequestQueue::PerAddress - 1);
    ASSERT_TRUE(newest.endsWith(QLatin1String("\t10.0.0.1")));
    EXPECT_FALSE(queue.Add(line(9000, "10.0.0.9"))) << "full: the list stops after this line";
    // One line came in and one went out, so the count is unchanged.
    EXPECT_EQ(queue.Count(), RequestQueue::Limit + 1);
    EXPECT_TRUE(queue.Lines().contains(line(9000, "10.0.0.9")));
    EXPECT_FALSE(queue.Lines().contains(newest));
    // A flooder at its share does not push anyone out.
    EXPECT_FALSE(queue.Add(line(9001, "10.0.0.2")));
    // Add returns false for this line as it did for the newcomer's, so only the contents show that
    // this one was not taken.
    EXPECT_FALSE(queue.Lines().contains(line(9001, "10.0.0.2")));

    // Taken in turn: each address's oldest line, addresses in order.
    QStringList taken;
    QString next;
    // Seven addresses hold lines now, hence seven turns; the address is the last field of each
    // line.
    for (int i = 0; i < 7 && queue.TakeNext(next); ++i)
        taken << next.section(QLatin1Char('\t'), -1);
    EXPECT_EQ(taken, (QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6",
                                  "10.0.0.9"}));
    ASSERT_TRUE(queue.TakeNext(next));
    EXPECT_EQ(next, line(2, "10.0.0.1")) << "each turn takes that address's oldest line";
    // Draining a flooder's lines one turn at a time leaves the others' order alone.
    queue.Clear();
    for (int i = 0; i < 50; ++i)
        queue.Add(line(100 + i, "10.0.0.1"));
    queue.Add(line(500, "10.0.0.7"));
    ASSERT_TRUE(queue.TakeNext(next));
    ASSERT_TRUE(queue.TakeNext(next));
    EXPECT_EQ(next, line(500, "10.0.0.7")) << "a single request waits one turn, not fifty";
}

// Prepare gives the plan for one peer, and Advance is called after each plan to move on. The
// cursor keeps its loaded rows until requestsTag is set, so whoever changes the list has to set
// the tag.
TEST(RequestSender, OffersTheSameHundredToEachUserInTurn)
{
    QList<RequestRow> requests;
    for (int i = 1; i <= 150; ++i) {
        RequestRow r;
        r.id = i;
        requests << r;
    }
    QList<PeerRow> peers;
    for (int i = 1; i <= 3; ++i) {
        PeerRow p;
        p.id = i * 10;
        p.ip = QStringLiteral("127.0.0.%1").arg(i + 1);
        peers << p;
    }
    int loads = 0;
    // Counts how often the cursor asks for the rows, and returns them as they are at that moment,
    // so later changes to requests are seen only on a reload.
    auto loadRequests = [&] {
        ++loads;
        return requests;
    };
    RequestSenderCursor cursor;
    QList<qint64> peersSeen;
    // Four runs over three peers show the wrap back to the first. Of the 150 rows, each run offers
    // IDs 1 to 100.
    for (int run = 0; run < 4; ++run) {
        const RequestSenderCursor::Plan plan = cursor.Prepare(loadRequests, [&] { return peers; });
        ASSERT_TRUE(plan.send);
        peersSeen << plan.peer.id;
        ASSERT_EQ(plan.rows.size(), 100);
        EXPECT_EQ(plan.rows.first().id, 1);
        EXPECT_EQ(plan.rows.last().id, 100);
        cursor.Advance();
    }
    EXPECT_EQ(peersSeen, (QList<qint64>{10, 20, 30, 10}));
    EXPECT_EQ(loads, 1);
    // A reorder (flag 2) starts from the new top; flag 1 keeps the current row.
    std::reverse(requests.begin(), requests.end());
    cursor.requestsTag = 2;
    EXPECT_EQ(cursor.Prepare(loadRequests, [&] { return peers; }).rows.first().id, 150);
    cursor.Advance();
    // The list now starts at 149, as row 150, which headed the last batch, is gone; the cursor has
    // to settle on a row that still exists.
    requests.removeFirst();
    cursor.requestsTag = 1;
    EXPECT_EQ(cursor.Prepare(loadRequests, [&] { return peers; }).rows.first().id, 149);
    // Nobody online: nothing to send.
    peers.clear();
    cursor.peersTag = 1;
    EXPECT_FALSE(cursor.Prepare(loadRequests, [&] { return peers; }).send);
}

// The "R" list as a peer reads it: the command, one scrambled UTF-8 line per request, an empty line.
TEST(RequestSender, WritesTheRequestListOnTheWire)
{
    // The key must be set before the send begins, because the sender scrambles with it and the
    // test unscrambles with it below.
    SetSessionKey("k3y!");
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    // The file name holds a tab, which separates fields on the wire, and a letter outside ASCII.
    RequestRow row = Wanted(QStringLiteral("Rom\tname \u00fc.bin"), QStringLiteral("s"), QStringLiteral("Prof"), 42);
    row.id = 5;
    PeerRow peer;
    peer.ip = QStringLiteral("127.0.0.2");
    peer.port = server.serverPort();
    // SendRequestList runs on its own thread while this one accepts and reads. The launch policy
    // matters: a deferred call would not start before sent.get(), after the wait for a connection
    // had failed. The lambda refers to peer and row, so neither may change until then.
    auto sent = std::async(std::launch::async,
                           [&] { return SendRequestList(peer, {row, row}, QHostAddress(QStringLiteral("127.0.0.3"))); });
    ASSERT_TRUE(server.waitForNewConnection(60000));
    QTcpSocket *from = server.nextPendingConnection();
    // The server sees the local address given as the last argument, which shows that the sender
    // bound its socket to it.
    EXPECT_EQ(from->peerAddress().toString(), QStringLiteral("127.0.0.3"));
    QByteArray received;
    // Four line ends are due: the command, two requests and the empty line. A closed connection
    // ends the wait as well, and the read after it collects whatever arrived in between.
    ASSERT_TRUE(WaitFor(
        [&] {
            if (from->bytesAvailable())
                received += from->readAll();
            return received.count("\r\n") >= 4 || from->state() != QAbstractSocket::ConnectedState;
        },
        5000));
    received += from->readAll();
    EXPECT_TRUE(sent.get());
    const QList<QByteArray> lines = received.split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], QByteArray("R\r"));
    // Splitting at the line feed leaves a carriage return at the end, which has to go before
    // unscrambling.
    const auto plain = UnscrambleWithSessionKey(lines[1].chopped(1));
    ASSERT_TRUE(plain.has_value());
    // The tab in the name has become a space, so the field count stays right. The set name is not
    // sent, and the two empty fields stand for hashes the row does not have.
    EXPECT_EQ(QString::fromUtf8(*plain), QStringLiteral("5\tRom name \u00fc.bin\t42\t0A0B0C0D\t\t\tProf"));
    EXPECT_EQ(lines[3], QByteArray("\r"));
    // Nobody listening: the send fails.
    peer.port = server.serverPort();
    // The port is read before closing, as a server that no longer listens reports port 0.
    server.close();
    EXPECT_FALSE(SendRequestList(peer, {row}, QHostAddress()));
}

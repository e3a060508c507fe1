// The end of a scan that fills missing ROMs from copies the profile already holds (duplicates)
// and writes placeholders for ROMs no file can match (bad dumps): which rows count, what is
// asked, what is logged, what lands in the target, and that the source stays where it was.
#include "app/LogEntries.h"
#include "app/WorkFolders.h"
#include "library/DatImport.h"
#include "platform/archive/ZipReader.h"
#include "platform/archive/ArchiveExtractor.h"
#include "scanner/ArchiveSlots.h"
#include "scanner/ScanRun.h"
#include "tests/common/TestSupport.h"
#include "tests/library/ImportTestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"
#include "tests/scanner/RunTestHost.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pelagor::test;

namespace {

// A text of the right length that is not accepted as a digest: one case stores it on both rows,
// and equal texts alone must not make them a match.
const char *kZeroMd5 = "00000000000000000000000000000000";
// The digests of zero bytes. Lower case is fine here, because Import upper-cases every hash text
// before it stores it.
const char *kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
const char *kEmptySha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// One ROM row of a case. Hashes are those of the data unless given ("-" leaves one out).
struct TRowSpec
{
    // Rows of one set must stand next to each other. Import opens a new game element whenever this
    // name differs from that of the row before, so a set that came back later would be written as
    // a second game of the same name.
    const char *set;
    const char *name;
    // Its length becomes the size in the DAT even when the hashes are given or left out, so for a
    // row that is not on disk the bytes may matter only through their number.
    QByteArray data;
    bool onDisk;              // the file is in the target before the scan
    const char *crc = nullptr;
    const char *md5 = nullptr;
    const char *sha1 = nullptr;
    int type = 0;             // 2: a disk row
};

struct TExpectedLog
{
    int textId;
    int kind;
    int icon;
    int count;
};

struct TDupCase
{
    const char *name;
    // The first row has an extra role: its file, or its set zip, is the one whose inode and link
    // count are compared before and after the scan.
    QList<TRowSpec> rows;
    int rootKind = 0;          // 0 folder, 1 zip
    bool offlineList = false;
    // What the profile already decided about the two kinds of question. With daAsk the host is
    // asked; with daNoToAll the cases expect a log entry and no question.
    unsigned char badDumpStored = daAsk, duplicateStored = daAsk;
    int answer = 1;            // to every question asked
    std::vector<int> questionKinds;
    // An empty list is a check too: the case then expects no warning with text 420 or 423 at all.
    std::vector<TExpectedLog> logs;
    // "set/name" of rows that must be in the target afterwards, with the bytes they must hold.
    QList<QPair<QString, QByteArray>> created;
    // "set/name" of rows that must still be missing afterwards.
    QStringList stillMissing;
};

// Chooses the text to store for one hash: nullptr gives the computed value, "-" gives an empty
// text, and anything else is taken as it stands. That lets a row carry a hash that contradicts its
// data.
QString HashText(const char *given, const QByteArray &computed)
{
    if (!given)
        return QString::fromLatin1(computed);
    return QString::fromLatin1(given) == QLatin1String("-") ? QString() : QString::fromLatin1(given);
}

// A test sets roms and calls Import before it uses the other helpers: Params, Have and InTarget
// read roms, profile and Z, which have no useful values until then. A test may import more than
// once; the helpers then refer to the latest profile.
class DuplicatesPhaseTest : public ImportDatabaseTest
{
protected:
    void SetUp() override
    {
        ImportDatabaseTest::SetUp();
        // Cleared before each test, so that a hook left set by an earlier one cannot act here.
        RebuildFileHook = nullptr;
    }

    // Works in two steps: the DAT gives only names and sizes, then an UPDATE for each row writes
    // the hash texts and the type. This way a case can store missing, zero or contradicting hashes
    // without depending on how the importer treats them.
    void Import(const QList<TRowSpec> &rows, bool offlineList)
    {
        QByteArray xml = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Dupes</name><description>Dupes</description></header>\n";
        QString current;
        for (const TRowSpec &r : rows) {
            if (r.set != current) {
                // There is no game to close before the first row, and the last game is closed
                // after the loop.
                if (!current.isEmpty())
                    xml += "</game>\n";
                current = QString::fromLatin1(r.set);
                xml += QByteArray("<game name=\"") + r.set + "\"><description>" + r.set + "</description>\n";
            }
            // Names go in unescaped, so a case must not use characters that mean something in XML,
            // such as & or a double quote.
            xml += QByteArray("<rom name=\"") + r.name + "\" size=\"" + QByteArray::number(r.data.size()) + "\"/>\n";
        }
        xml += "</game>\n</datafile>\n";
        // The counter gives each import of a test its own file name, dupes1.xml, then dupes2.xml.
        // A failed assertion leaves only this function, not the test that called it.
        ASSERT_EQ(ImportDatFile(db, Dat(QStringLiteral("dupes%1.xml").arg(++imports), xml), 0), diImported);
        // Takes the highest ID for the profile just imported, so it has to run right after the
        // import.
        profile = Int("SELECT MAX(ID) FROM Profiles");
        Z = ProfileTableName(QLatin1Char('Z'), profile);
        // The hash texts exactly as each case wants them stored.
        for (const TRowSpec &r : rows) {
            // Padding keeps the leading zeros: a CRC of 0x1A is stored as 0000001A, and the CRC of
            // empty data, which is 0, as 00000000.
            const QString crc = HashText(r.crc, QByteArray::number(Crc(r.data), 16).rightJustified(8, '0').toUpper());
            const QString md5 = HashText(r.md5, QCryptographicHash::hash(r.data, QCryptographicHash::Md5).toHex().toUpper());
            const QString sha1 = HashText(r.sha1, QCryptographicHash::hash(r.data, QCryptographicHash::Sha1).toHex().toUpper());
            // Setname in the ROM table holds the ID of a row in the set table, not the name, hence
            // the inner SELECT. Set and ROM name together pick the row, so a name must not occur
            // twice within one set of a case.
            db.execSql(QStringLiteral("UPDATE %1 SET CRC = :c, MD5 = :m, SHA1 = :s, Type = :t WHERE Romname = :r AND "
                                      "Setname = (SELECT ID FROM %2 WHERE Gamename = :g)")
                           .arg(Z, ProfileTableName(QLatin1Char('Y'), profile)),
                       {{QStringLiteral("c"), crc.toUpper()}, {QStringLiteral("m"), md5.toUpper()},
                        {QStringLiteral("s"), sha1.toUpper()}, {QStringLiteral("t"), QString::number(r.type)},
                        {QStringLiteral("r"), QString::fromLatin1(r.name)}, {QStringLiteral("g"), QString::fromLatin1(r.set)}});
        }
        // The DAT written above is the same plain kind for every case; this mark alone turns the
        // profile into an OfflineList one.
        if (offlineList)
            db.execSql(QStringLiteral("UPDATE Profiles SET Original = 'O' WHERE ID = %1").arg(profile));
    }

    TScanRunParams Params(int rootKind)
    {
        TScanRunParams p;
        p.Db = &db;
        p.ProfileId = profile;
        p.RomsPath = roms;
        p.BackupPath = dir + QStringLiteral("/backup/");
        p.RootKind = {rootKind, rootKind, rootKind};
        p.CacheFolder = dir + QStringLiteral("/cache/");
        p.DatabaseStamp = QStringLiteral("0DEADBED");
        p.ProtectedFolders = {ProgramFolder(), WorkFolder(), p.CacheFolder};
        // Indexed by decision kind. Tests that leave this list alone still expect to be asked
        // about dkBadDump and dkDuplicate, so those two must stay daAsk. The others are settled in
        // advance or the exact lists of question kinds would no longer hold.
        p.DecisionAnswers = {daYesToAll, daYesToAll, daAsk, daNoToAll, daYesToAll, daYesToAll, daAsk};
        return p;
    }

    // Reads what the scan stored in the database, not the disk. The tests check both, since a file
    // could be written without its row being marked, or the other way round.
    bool Have(const QString &set, const QString &rom)
    {
        return Value(QStringLiteral("SELECT Z.Have FROM %1 Z JOIN %2 Y ON Y.ID = Z.Setname WHERE Y.Gamename = :s AND Z.Romname = :r")
                         .arg(Z, ProfileTableName(QLatin1Char('Y'), profile)),
                     {{QStringLiteral("s"), set}, {QStringLiteral("r"), rom}})
                   .toLongLong()
               != 0;
    }

    // The bytes of a ROM in the target: a file of its set folder, or a member of its set zip.
    QByteArray InTarget(const QString &setAndName, int rootKind, bool *found)
    {
        // Only the first slash separates the set from the name: "beta/sub/b.bin" would give the
        // set beta and the name sub/b.bin.
        const QString set = setAndName.section(u'/', 0, 0), name = setAndName.section(u'/', 1);
        *found = false;
        if (rootKind == 0) {
            *found = QFileInfo(roms + setAndName).isFile();
            // A missing file and an empty one both return no bytes. Only found tells them apart,
            // which the case of the zero-length ROM depends on.
            return *found ? ReadFile(roms + setAndName) : QByteArray();
        }
        const QString zip = roms + set + QStringLiteral(".zip");
        const ArchiveListing listing = ListZipArchive(zip);
        for (const ArchiveMember &m : listing.members)
            if (m.name == name) {
                *found = true;
                // The whole zip is unpacked into a fresh folder and the one file read back. If
                // unpacking fails, found stays true but the result is empty, so a comparison with
                // a ROM that has contents still fails.
                const QString out = NewTempDir(QStringLiteral("member"));
                if (RunZipExtract(zip, out))
                    return ReadFile(out + u'/' + name);
            }
        return QByteArray();
    }

    // Staging folders of the phase still on disk.
    static QStringList StagingLeftovers()
    {
        // Staging folders are looked for beside the temporary folder, not inside it. Appending
        // ".." works only if that path ends in a slash: "/tmp/x/" becomes "/tmp/x/..", which
        // cleanPath shortens to "/tmp".
        const QString parent = QDir::cleanPath(TArchiveSlots::TemporaryFolder() + QStringLiteral(".."));
        return QDir(parent).entryList({QStringLiteral("pelagor-dupe-*")}, QDir::AllEntries | QDir::Hidden);
    }

    // Returns false both when the zip cannot be opened and when its entries cannot be unpacked;
    // InTarget treats the two alike.
    static bool RunZipExtract(const QString &zip, const QString &folder)
    {
        ZipReader reader;
        if (!reader.Open(zip))
            return false;
        return ExtractZipEntries(reader.Handle(), folder).ok;
    }

    // The path in roms must end in a slash, because set and file names are appended to it
    // directly.
    QString roms, Z;
    qint64 profile = 0;
    int imports = 0;
};

} // namespace

// Each case gets its own target folder and profile, is scanned once, and is then compared in four
// places: the questions the host received, the log, the files in the target and the Have marks in
// the database.
TEST_F(DuplicatesPhaseTest, RowsTheProfileCanFillFromItself)
{
    const QByteArray x = "the shared contents of two ROMs";
    // Also the data of the bad dump rows. Those are never put on disk and have all their hashes
    // given, so there it supplies only the size.
    const QByteArray y = "contents nobody else has";
    // After the rows the values follow the order of TDupCase: root kind, OfflineList, stored
    // answer for bad dumps, stored answer for duplicates, scripted answer, questions, logs,
    // created, still missing. In the case with the disk row, bad1.bin and bad2.bin make up the two
    // entries with icon 19, and disk.chd, of type 2, the one with icon 20.
    const TDupCase cases[] = {
        {"a present ROM fills the same ROM of another set",
         {{"alpha", "a.bin", x, true}, {"beta", "b.bin", x, false}},
         0, false, daAsk, daAsk, 1, {dkDuplicate}, {}, {{"beta/b.bin", x}}, {}},
        {"the same from a set zip into another set zip",
         {{"alpha", "a.bin", x, true}, {"alpha", "other.bin", y, true}, {"beta", "b.bin", x, false}},
         1, false, daAsk, daAsk, 2, {dkDuplicate}, {}, {{"beta/b.bin", x}}, {}},
        {"a declined duplicate is logged and left missing",
         {{"alpha", "a.bin", x, true}, {"beta", "b.bin", x, false}},
         0, false, daAsk, daAsk, 0, {dkDuplicate}, {{423, lekWarning, 18, 1}}, {}, {"beta/b.bin"}},
        {"no to all: logged without a question",
         {{"alpha", "a.bin", x, true}, {"beta", "b.bin", x, false}, {"gamma", "c.bin", x, false}},
         0, false, daAsk, daNoToAll, 1, {}, {{423, lekWarning, 18, 2}}, {}, {"beta/b.bin", "gamma/c.bin"}},
        {"two missing copies and no present one: nothing to fill from",
         {{"alpha", "a.bin", x, false}, {"beta", "b.bin", x, false}},
         0, false, daAsk, daAsk, 1, {}, {}, {}, {"alpha/a.bin", "beta/b.bin"}},
        {"an MD5 of 32 zeros on both rows does not make a duplicate",
         {{"alpha", "a.bin", x, true, nullptr, kZeroMd5}, {"beta", "b.bin", x, false, nullptr, kZeroMd5}},
         0, false, daAsk, daAsk, 1, {}, {}, {}, {"beta/b.bin"}},
        {"different MD5 texts: no duplicate in a profile that has them",
         {{"alpha", "a.bin", x, true}, {"beta", "b.bin", x, false, nullptr, "0123456789ABCDEF0123456789ABCDEF"}},
         0, false, daAsk, daAsk, 1, {}, {}, {}, {"beta/b.bin"}},
        {"an OfflineList profile matches by size and CRC only",
         {{"alpha", "a.bin", x, true}, {"beta", "b.bin", x, false, nullptr, "0123456789ABCDEF0123456789ABCDEF", "-"}},
         0, true, daAsk, daAsk, 1, {dkDuplicate}, {}, {{"beta/b.bin", x}}, {}},
        {"a missing zero-length ROM is a bad dump and becomes an empty file",
         {{"alpha", "a.bin", x, true}, {"alpha", "empty.bin", QByteArray(), false, "00000000", kEmptyMd5, kEmptySha1}},
         0, false, daAsk, daAsk, 1, {dkBadDump}, {}, {{"alpha/empty.bin", QByteArray()}}, {}},
        {"a ROM without any hash becomes as many '0' as its size",
         {{"alpha", "a.bin", x, true}, {"alpha", "nohash.bin", QByteArray(12, 'q'), false, "-", "-", "-"}},
         0, false, daAsk, daAsk, 2, {dkBadDump}, {}, {{"alpha/nohash.bin", QByteArray(12, '0')}}, {}},
        {"bad dumps under no to all are logged, a disk with its own picture",
         {{"alpha", "a.bin", x, true}, {"alpha", "bad1.bin", y, false, "FFFFFFFF", "-", "-"},
          {"alpha", "bad2.bin", y, false, "-", "-", "-"}, {"alpha", "disk.chd", y, false, "00000000", "-", "-", 2}},
         0, false, daNoToAll, daAsk, 1, {}, {{420, lekWarning, 19, 2}, {420, lekWarning, 20, 1}}, {},
         {"alpha/bad1.bin", "alpha/bad2.bin", "alpha/disk.chd"}},
        {"two rows without hashes and of equal size are bad dumps, never duplicates",
         {{"alpha", "a.bin", QByteArray(7, 'w'), true, "-", "-", "-"},
          {"beta", "b.bin", QByteArray(7, 'u'), false, "-", "-", "-"},
          {"gamma", "c.bin", QByteArray(7, 'v'), false, "-", "-", "-"}},
         0, false, daAsk, daAsk, 0, {dkBadDump, dkBadDump}, {{420, lekWarning, 19, 2}}, {{"alpha/a.bin", QByteArray(7, 'w')}},
         {"beta/b.bin", "gamma/c.bin"}},
    };
    int round = 0;
    for (const TDupCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each round keeps files left by one case from filling or blocking rows
        // of the next.
        roms = dir + QStringLiteral("/roms%1/").arg(++round);
        QDir().mkpath(roms);
        Import(c.rows, c.offlineList);
        // The target as the case wants it before the scan.
        QMap<QString, QList<RawZipEntry>> zips;
        for (const TRowSpec &r : c.rows) {
            if (!r.onDisk)
                continue;
            // Files of a folder target can be written at once. Zip members are collected by set
            // first, because a set zip is built in one go: alpha.zip of the second case needs both
            // a.bin and other.bin.
            if (c.rootKind == 0)
                WriteFile(roms + r.set + u'/' + r.name, r.data);
            else
                zips[QString::fromLatin1(r.set)].append({QByteArray(r.name), r.data});
        }
        for (auto it = zips.cbegin(); it != zips.cend(); ++it)
            WriteFile(roms + it.key() + QStringLiteral(".zip"), BuildRawZip(it.value()));
        struct stat sourceBefore{};
        // The file on disk that holds the first row: alpha/a.bin in a folder target, alpha.zip in
        // a zip target.
        const QString firstSource = roms + QString::fromLatin1(c.rows[0].set) + (c.rootKind == 0 ? u'/' + QString::fromLatin1(c.rows[0].name) : QStringLiteral(".zip"));
        // False for the case in which both copies are missing; the comparison with the source is
        // then left out at the end.
        const bool sourceExisted = ::stat(QFile::encodeName(firstSource).constData(), &sourceBefore) == 0;

        TScriptedRunHost host;
        // Both kinds get the same answer. A question of the wrong kind is still noticed, because
        // the list of kinds is compared below.
        for (int kind : {dkBadDump, dkDuplicate})
            host.answers[kind] = c.answer;
        TScanRunParams p = Params(c.rootKind);
        p.DecisionAnswers[dkBadDump] = c.badDumpStored;
        p.DecisionAnswers[dkDuplicate] = c.duplicateStored;
        TScanRun run(p, host);
        ASSERT_TRUE(run.Execute());

        // Compares number and order as well as kind. The last case declines and expects dkBadDump
        // twice, so a plain no to one row must not settle the next.
        EXPECT_EQ(host.QuestionKinds(), c.questionKinds);
        for (const TExpectedLog &e : c.logs)
            EXPECT_EQ(host.Count(e.textId, e.kind, e.icon), e.count) << "text " << e.textId << " icon " << e.icon;
        // With no expected entries the loop above checks nothing, so a stray warning would go
        // unnoticed without this.
        if (c.logs.empty()) {
            EXPECT_EQ(host.Count(420, lekWarning), 0);
            EXPECT_EQ(host.Count(423, lekWarning), 0);
        }
        // Holds for every case: a declined row is a warning, and an error entry would mean that
        // writing a file had failed.
        EXPECT_EQ(host.Count(420, lekError) + host.Count(423, lekError), 0);
        // The list may also name a row that was there from the start: the last case has
        // alpha/a.bin in it, to show that a present ROM without hashes keeps its bytes and its
        // mark.
        for (const auto &[setAndName, bytes] : c.created) {
            bool found = false;
            EXPECT_EQ(InTarget(setAndName, c.rootKind, &found), bytes) << qPrintable(setAndName);
            EXPECT_TRUE(found) << qPrintable(setAndName);
            EXPECT_TRUE(Have(setAndName.section(u'/', 0, 0), setAndName.section(u'/', 1))) << qPrintable(setAndName);
        }
        for (const QString &setAndName : c.stillMissing) {
            bool found = false;
            InTarget(setAndName, c.rootKind, &found);
            EXPECT_FALSE(found) << qPrintable(setAndName);
            EXPECT_FALSE(Have(setAndName.section(u'/', 0, 0), setAndName.section(u'/', 1))) << qPrintable(setAndName);
        }
        // The present copy stayed where it was, as its own file (not linked to the new one).
        if (sourceExisted) {
            struct stat after{};
            ASSERT_EQ(::stat(QFile::encodeName(firstSource).constData(), &after), 0);
            // A source rewritten through a new file would normally show another inode. A hard link
            // would leave the inode alone but raise the link count to 2, which the next line
            // catches.
            EXPECT_EQ(after.st_ino, sourceBefore.st_ino);
            EXPECT_EQ(after.st_nlink, 1u);
        }
        // Nothing went to the backup folder on the way, and no staging folder is left.
        EXPECT_FALSE(QFileInfo::exists(p.BackupPath)) << "backup folder used";
        EXPECT_EQ(StagingLeftovers(), QStringList());
    }
}

// The row has no hashes, so it counts as a bad dump and the question is answered with yes. The
// placeholder must still not appear, and the outcome is an error entry, not the warning that a
// declined row gets.
TEST_F(DuplicatesPhaseTest, PlaceholderLargerThanTheFreeSpaceIsNotWritten)
{
    roms = dir + QStringLiteral("/roms/");
    Import({{"alpha", "a.bin", "here", true}, {"alpha", "huge.bin", "x", false, "-", "-", "-"}}, false);
    // A size no disk here has room for.
    db.execSql(QStringLiteral("UPDATE %1 SET Space = %2 WHERE Romname = 'huge.bin'").arg(Z).arg(qint64(1) << 56));
    WriteFile(roms + "alpha/a.bin", "here");
    TScriptedRunHost host;
    host.answers[dkBadDump] = 1;
    TScanRun run(Params(0), host);
    ASSERT_TRUE(run.Execute());
    EXPECT_EQ(host.QuestionKinds(), std::vector<int>{dkBadDump});
    EXPECT_EQ(host.Count(420, lekError, 19), 1);
    EXPECT_FALSE(QFileInfo::exists(roms + "alpha/huge.bin"));
    EXPECT_FALSE(Have("alpha", "huge.bin"));
    EXPECT_EQ(StagingLeftovers(), QStringList());
}

// Scans the same profile twice, first complete and then with one file removed. Language text 419
// among the statuses shows whether the phase ran.
TEST_F(DuplicatesPhaseTest, NoMissingRowSkipsThePhase)
{
    const QByteArray x = "every ROM is here";
    roms = dir + QStringLiteral("/roms/");
    Import({{"alpha", "a.bin", x, true}, {"beta", "b.bin", x, true}}, false);
    WriteFile(roms + "alpha/a.bin", x);
    WriteFile(roms + "beta/b.bin", x);
    TScriptedRunHost host;
    TScanRun run(Params(0), host);
    ASSERT_TRUE(run.Execute());
    EXPECT_TRUE(Have("alpha", "a.bin"));
    EXPECT_TRUE(Have("beta", "b.bin"));
    EXPECT_TRUE(host.questions.empty());
    for (const QString &status : host.statuses)
        EXPECT_FALSE(status.contains(GetLangText(419))) << qPrintable(status);

    // One row missing: the phase runs and says so.
    QFile::remove(roms + "beta/b.bin");
    // A new host keeps the questions and statuses of the first scan out of the second check. No
    // answer is scripted, so only the asking is tested, not whether b.bin gets filled.
    TScriptedRunHost second;
    TScanRun again(Params(0), second);
    ASSERT_TRUE(again.Execute());
    EXPECT_EQ(second.QuestionKinds(), std::vector<int>{dkDuplicate});
    EXPECT_TRUE(second.statuses.filter(GetLangText(419)).size() >= 1);
}

// The profile has a row that could be filled in both scans, so an empty list of questions means
// that the phase was skipped, not that it found nothing to do.
TEST_F(DuplicatesPhaseTest, StoppedScanSkipsThePhaseAndSkippedScanToo)
{
    const QByteArray x = "shared";
    roms = dir + QStringLiteral("/roms/");
    Import({{"alpha", "a.bin", x, true}, {"beta", "b.bin", x, false}}, false);
    WriteFile(roms + "alpha/a.bin", x);

    class StoppingHost : public TScriptedRunHost
    {
    public:
        // Asks for a stop from the first time it is called. Execute is still expected to return
        // true: a stopped scan is not a failed one.
        bool CheckStopRequested() override { return true; }
    } stopping;
    TScanRun stopped(Params(0), stopping);
    ASSERT_TRUE(stopped.Execute());
    EXPECT_TRUE(stopping.questions.empty());

    // A rebuild that skips its scan keeps the table as it is and does not look for duplicates.
    TScriptedRunHost host;
    TScanRunParams p = Params(0);
    p.RebuildMode = true;
    p.ScanAfterRebuild = false;
    TScanRun rebuild(p, host);
    ASSERT_TRUE(rebuild.Execute());
    EXPECT_TRUE(host.questions.empty());
}

// The reference ROM's archive holds other entries under the same name in another case, or under
// exactly the same name: the copy is made from the entry that holds the reference ROM's bytes.
TEST_F(DuplicatesPhaseTest, CopyIsReadFromTheReferenceEntryNotItsTwin)
{
    const QByteArray right = "the bytes of r.bin";
    // As long as the right bytes, 18 each, so the size cannot tell the two entries apart; only the
    // contents can.
    const QByteArray wrong = "NOT THE BYTES OF R";
    struct TTwinCase
    {
        const char *name;
        bool sevenZip;
        QList<QPair<QByteArray, QByteArray>> members; // in the archive's order
    };
    const TTwinCase cases[] = {
        {"zip: a case twin stored first", false, {{"R.BIN", wrong}, {"r.bin", right}}},
        {"zip: a case twin stored after", false, {{"r.bin", right}, {"R.BIN", wrong}}},
        {"zip: the same name twice, the wrong bytes first", false, {{"r.bin", wrong}, {"r.bin", right}}},
        {"7z: a case twin beside it", true, {{"R.BIN", wrong}, {"r.bin", right}}},
    };
    int round = 0;
    for (const TTwinCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A missing tool counts as a failure, so the case cannot drop out unnoticed; the remaining
        // cases still run.
        if (c.sevenZip && SevenZipTool().isEmpty()) {
            ADD_FAILURE() << "7zz is needed for this case";
            continue;
        }
        roms = dir + QStringLiteral("/twins%1/").arg(++round);
        QDir().mkpath(roms);
        // Only r.bin is in the DAT. The twin is therefore a file the profile does not know, and
        // beta/b.bin can be filled only from the entry with the right bytes.
        Import({{"alpha", "r.bin", right, true}, {"beta", "b.bin", right, false}}, false);
        if (c.sevenZip) {
            // The tool packs real files, so the same name twice cannot be built this way, and the
            // two spellings need a file system that keeps them apart by case.
            const QString content = NewTempDir(QStringLiteral("twin7z"));
            QStringList names;
            for (const auto &[name, data] : c.members) {
                WriteFile(content + u'/' + QString::fromLatin1(name), data);
                names << QString::fromLatin1(name);
            }
            ASSERT_TRUE(RunSevenZip(content, QStringList{QStringLiteral("a"), roms + QStringLiteral("alpha.7z")} + names));
        } else {
            // Built entry by entry in the order given, which allows the same name twice and
            // decides which twin comes first.
            QList<RawZipEntry> entries;
            for (const auto &[name, data] : c.members)
                entries.append({name, data});
            WriteFile(roms + QStringLiteral("alpha.zip"), BuildRawZip(entries));
        }
        TScriptedRunHost host;
        host.answers[dkDuplicate] = 1;
        TScanRunParams p = Params(c.sevenZip ? 3 : 1);
        // The twin stays where it is: nothing but the duplicate is decided here.
        p.DecisionAnswers[dkDeleteUnneeded] = daNoToAll;
        // Removing or renaming the twin would take away the very ambiguity this test is about.
        p.DecisionAnswers[dkFixFiles] = daNoToAll;
        p.DecisionAnswers[dkFixCase] = daNoToAll;
        TScanRun run(p, host);
        ASSERT_TRUE(run.Execute());
        EXPECT_EQ(host.QuestionKinds(), std::vector<int>{dkDuplicate});
        ASSERT_TRUE(Have("beta", "b.bin"));
        // The new member holds the reference ROM's bytes.
        const QString out = NewTempDir(QStringLiteral("twinout"));
        // InTarget knows only folders and zips, so a 7z target is unpacked here with the tool.
        if (c.sevenZip) {
            ASSERT_TRUE(RunSevenZip(out, {QStringLiteral("x"), roms + QStringLiteral("beta.7z")}));
            EXPECT_EQ(ReadFile(out + QStringLiteral("/b.bin")), right);
        } else {
            bool found = false;
            EXPECT_EQ(InTarget(QStringLiteral("beta/b.bin"), 1, &found), right);
            EXPECT_TRUE(found);
        }
    }
}

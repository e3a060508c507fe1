// What a run must not take on trust: a header rule file named in another letter case than the
// file on disk, a fix scan whose header rules did not load, a scan cache entry for a file that is
// no longer the one it recorded, and a used source zip that holds bytes (comments, extra fields
// someone wrote) that no copy of its members keeps.
#include "scanner/RemovalGate.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QDir>
#include <QStandardPaths>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

// A zip written by Python's zipfile from a small script: sys.argv[1] is the archive, the other
// arguments follow. False when Python did not write it.
bool PythonWrites(const QString &script, const QStringList &arguments)
{
    return RunTool(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + arguments);
}

const QString kStoredZip = QStringLiteral("import sys, zipfile\n"
                                          "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                                          "    z.writestr(zipfile.ZipInfo(sys.argv[2], (2001, 2, 3, 4, 5, 6)), "
                                          "open(sys.argv[3], 'rb').read())\n");

// ---- Header rules ----

class HeaderRulesRunTest : public ScanRunFixture
{
protected:
    const QByteArray body = "the cartridge body behind its header";
    const QByteArray headered = QByteArray("NES\x1A", 4) + QByteArray(12, '\x01') + body;

    void SetUp() override
    {
        ScanRunFixture::SetUp();
        Import({{QStringLiteral("cart"), QStringLiteral("cart.nes"), body}});
        headers = dir + QStringLiteral("/headers/");
        WriteFile(headers + QStringLiteral("nes.xml"),
                  "<?xml version=\"1.0\"?>\n<detector>\n<name>Test</name>\n<rule start_offset=\"10\">\n"
                  "<data offset=\"0\" value=\"4E45531A\"/>\n</rule>\n</detector>\n");
    }
    void NameRules(const QString &name)
    {
        db.execSql(QStringLiteral("UPDATE Profiles SET Header = '%1' WHERE ID = %2").arg(name).arg(profile));
    }
    QString headers;
};

// The DAT's reader keeps the rule file's name upper-cased; on a disk that tells case apart the
// file is still found, in whatever case it is written, and the headered ROM counts where it is.
TEST_F(HeaderRulesRunTest, TheRuleFileIsFoundWhateverItsCase)
{
    for (const char *named : {"NES.XML", "nes.xml", "Nes.Xml"}) {
        SCOPED_TRACE(named);
        QDir(roms).removeRecursively();
        const QString file = WriteFile(roms + QStringLiteral("cart/cart.nes"), headered);
        NameRules(QString::fromLatin1(named));
        ScriptedHost host;
        TScanRunParams p = Params(0);
        p.HeadersFolder = headers;
        Scan(p, host);
        EXPECT_TRUE(host.Logged(368, lekDone, headers + QStringLiteral("nes.xml")));
        EXPECT_EQ(host.Count(368, lekError), 0);
        EXPECT_TRUE(Have(QStringLiteral("cart"), QStringLiteral("cart.nes")));
        EXPECT_EQ(ReadFile(file), headered);
        EXPECT_TRUE(host.questions.empty());
        EXPECT_TRUE(FileNames(backup).isEmpty());
    }
}

// The DAT names the rule file: a path in the name never leads out of the headers folder. A rule
// file beside the folder is not read; the name's last part is looked for in the folder.
TEST_F(HeaderRulesRunTest, ARuleFileIsReadOnlyFromTheHeadersFolder)
{
    WriteFile(dir + QStringLiteral("/outside.xml"), ReadFile(headers + QStringLiteral("nes.xml")));
    const struct
    {
        const char *named;
        bool loads;
    } cases[] = {{"../outside.xml", false}, {"..\\OUTSIDE.XML", false}, {"../headers/nes.xml", true},
                 {"elsewhere/NES.XML", true}, {"..", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.named);
        NameRules(QString::fromLatin1(c.named));
        ScriptedHost host;
        TScanRunParams p = Params(0);
        p.HeadersFolder = headers;
        Scan(p, host);
        EXPECT_EQ(host.Count(368, lekDone), c.loads ? 1 : 0);
        EXPECT_TRUE(c.loads ? host.Logged(368, lekDone, headers + QStringLiteral("nes.xml")) : host.Count(368, lekError) == 1);
        for (const TLogged &e : host.log)
            EXPECT_FALSE(e.detail.contains(QStringLiteral("outside"), Qt::CaseInsensitive) && e.kind == lekDone);
    }
}

// Rules that do not load (no such file, a broken one) make a headered ROM read as a wrong file:
// before the run fixes anything the user is asked, and unless they still want fixes the file
// stays in its set. A run that fixes nothing anyway asks nothing.
TEST_F(HeaderRulesRunTest, AFixScanWithoutItsRulesAsksFirst)
{
    WriteFile(headers + QStringLiteral("broken.xml"), "<detector><rule start_offset=\"zz\"/></detector>");
    struct TCase
    {
        const char *name;
        const char *rules;
        int answer;              // to the question
        unsigned char fixFiles;  // the run's standing answer to fixes
        bool asked;
        bool fileStays;
    };
    for (const TCase &c : {TCase{"missing, declined", "MISSING.XML", 0, daYesToAll, true, true},
                           TCase{"broken, declined", "BROKEN.XML", -1, daAsk, true, true},
                           TCase{"missing, fixes wanted all the same", "MISSING.XML", 1, daYesToAll, true, false},
                           TCase{"missing, no fixes anyway", "MISSING.XML", 0, daNoToAll, false, true}}) {
        SCOPED_TRACE(c.name);
        QDir(roms).removeRecursively();
        QDir(backup).removeRecursively();
        const QString file = WriteFile(roms + QStringLiteral("cart/cart.nes"), headered);
        NameRules(QString::fromLatin1(c.rules));
        ScriptedHost host;
        host.answers[dkFixFiles] = c.answer;
        TScanRunParams p = Params(0);
        p.HeadersFolder = headers;
        p.DecisionAnswers[dkFixFiles] = c.fixFiles;
        Scan(p, host);
        EXPECT_EQ(host.Count(368, lekError), 1);
        const QString asked = GetLangText(txHeaderRulesNotLoadedAsk)
                                  .arg(headers + (QString::fromLatin1(c.rules) == QStringLiteral("BROKEN.XML")
                                                      ? QStringLiteral("broken.xml")
                                                      : QString::fromLatin1(c.rules)));
        ASSERT_FALSE(host.questions.empty() && c.asked);
        if (c.asked) {
            EXPECT_EQ(host.questions.front().first, int(dkFixFiles));
            EXPECT_EQ(host.questions.front().second, asked);
        }
        else
            EXPECT_TRUE(host.questions.empty());
        EXPECT_EQ(host.Count(txHeaderRulesNotLoadedNoFix, lekWarning) == 1, c.asked && c.answer <= 0);
        EXPECT_EQ(QFileInfo::exists(file), c.fileStays);
        if (!c.fileStays)
            EXPECT_EQ(Contents({backup}).count(headered), 1u);
        EXPECT_FALSE(Have(QStringLiteral("cart"), QStringLiteral("cart.nes")));
    }
}

// ---- Scan cache ----

class ScanCacheIdentityTest : public ScanRunFixture
{
protected:
    void SetUp() override
    {
        ScanRunFixture::SetUp();
        if (!Installed("python3") || !Installed("dd") || !Installed("touch"))
            GTEST_SKIP() << "python3, dd and touch are needed";
        Import({{QStringLiteral("g"), QStringLiteral("a.bin"), right}});
    }
    const QByteArray right = "RRRR the ROM's own bytes, as the DAT has them";
    const QByteArray other = "OOOO" + right.mid(4); // the same size
};

// A set zip rewritten in place with other bytes of the same size and its date put back is read
// again, not counted from the cache; untouched, it is counted from the cache without a read.
TEST_F(ScanCacheIdentityTest, ARewriteWithItsDatePutBackIsReadAgain)
{
    ASSERT_EQ(right.size(), other.size());
    const QString member = WriteFile(dir + QStringLiteral("/right.bin"), right);
    const QString otherMember = WriteFile(dir + QStringLiteral("/other.bin"), other);
    const QString zip = roms + QStringLiteral("g.zip"), otherZip = dir + QStringLiteral("/other.zip");
    ASSERT_TRUE(PythonWrites(kStoredZip, {zip, QStringLiteral("a.bin"), member}));
    ASSERT_TRUE(PythonWrites(kStoredZip, {otherZip, QStringLiteral("a.bin"), otherMember}));
    ASSERT_EQ(QFileInfo(zip).size(), QFileInfo(otherZip).size());
    TScanRunParams p = Params(1);
    p.DecisionAnswers[dkFixFiles] = daNoToAll; // counting only
    {
        ScriptedHost host;
        Scan(p, host);
        ASSERT_TRUE(Have(QStringLiteral("g"), QStringLiteral("a.bin")));
    }
    {
        ScriptedHost host;
        const TScanRunCounters counted = Scan(p, host);
        EXPECT_TRUE(Have(QStringLiteral("g"), QStringLiteral("a.bin")));
        EXPECT_EQ(counted.CacheArchiveHits, 1) << "an unchanged archive comes from the cache";
        EXPECT_EQ(counted.ArchivesOpened, 0);
    }
    ASSERT_TRUE(RewriteInPlaceWithDatePutBack(zip, otherZip));
    ScriptedHost host;
    const TScanRunCounters counted = Scan(p, host);
    EXPECT_EQ(counted.CacheArchiveHits, 0);
    EXPECT_FALSE(Have(QStringLiteral("g"), QStringLiteral("a.bin")));
    EXPECT_EQ(Counts(), QStringLiteral("0/0/1/1"));
}

// The collection copied with its dates (cp -p, rsync -t) into another root, where g.zip holds
// other bytes of the same size: the entry the first root left in the cache is not its.
TEST_F(ScanCacheIdentityTest, AFileOfTheSameNameSizeAndDateInAnotherRootIsRead)
{
    const QString member = WriteFile(dir + QStringLiteral("/right.bin"), right);
    const QString otherMember = WriteFile(dir + QStringLiteral("/other.bin"), other);
    const QString first = roms + QStringLiteral("g.zip");
    const QString secondRoot = dir + QStringLiteral("/copied/");
    QDir().mkpath(secondRoot);
    ASSERT_TRUE(PythonWrites(kStoredZip, {first, QStringLiteral("a.bin"), member}));
    ASSERT_TRUE(PythonWrites(kStoredZip, {secondRoot + QStringLiteral("g.zip"), QStringLiteral("a.bin"), otherMember}));
    ASSERT_TRUE(RunTool(QStringLiteral("touch"), {QStringLiteral("-r"), first, secondRoot + QStringLiteral("g.zip")}));
    TScanRunParams p = Params(1);
    p.DecisionAnswers[dkFixFiles] = daNoToAll;
    {
        ScriptedHost host;
        Scan(p, host);
        ASSERT_TRUE(Have(QStringLiteral("g"), QStringLiteral("a.bin")));
    }
    p.RomsPath = secondRoot;
    ScriptedHost host;
    const TScanRunCounters counted = Scan(p, host);
    EXPECT_EQ(counted.CacheArchiveHits, 0);
    EXPECT_FALSE(Have(QStringLiteral("g"), QStringLiteral("a.bin")));
}

// A cache written in the older form (a date in whole seconds where the identity now stands) is
// never taken for the file: the file is read again and counted from its bytes.
TEST_F(ScanCacheIdentityTest, ACacheOfTheOlderFormIsReadAgain)
{
    const QString otherMember = WriteFile(dir + QStringLiteral("/other.bin"), other);
    const QString zip = roms + QStringLiteral("g.zip");
    ASSERT_TRUE(PythonWrites(kStoredZip, {zip, QStringLiteral("a.bin"), otherMember}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(zip).constData(), &st), 0);
    // What an earlier version wrote for g.zip when it still held the right bytes.
    const QString key = QStringLiteral("g.zip*%1*%2").arg(CacheHex(st.st_size), CacheHex(st.st_mtim.tv_sec));
    const QString archive = TScanCache::ArchivePath(cache, QStringLiteral("0BADF00D"), profile);
    const QString crc = QStringLiteral("%1").arg(Crc(right), 8, 16, QLatin1Char('0')).toUpper();
    const QStringList lines{key, key + QStringLiteral("*a.bin*%1*%2*1*1").arg(CacheHex(right.size()), crc),
                            CacheHashFlags(false, false)};
    WriteFile(archive, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    TScanRunParams p = Params(1);
    p.DecisionAnswers[dkFixFiles] = daNoToAll;
    ScriptedHost host;
    const TScanRunCounters counted = Scan(p, host);
    EXPECT_EQ(counted.CacheArchiveHits, 0);
    EXPECT_FALSE(Have(QStringLiteral("g"), QStringLiteral("a.bin")));
}

// ---- Used source zips with bytes of their own ----

class SourceOwnBytesTest : public RebuildFixture
{
protected:
    void SetUp() override
    {
        RebuildFixture::SetUp();
        if (!Installed("python3"))
            GTEST_SKIP() << "python3 is not installed";
        Import({{QStringLiteral("game"), QStringLiteral("a.bin"), rom}});
    }
    const QByteArray rom = "the ROM in a source zip that goes whole once used";
    // Writes a zip of a.bin (argv 2) made in one of the ways of argv 3; with a fourth argument
    // it also holds other.bin, no ROM of the profile.
    const QString python = QStringLiteral(
        "import sys, struct, zipfile\n"
        "i = zipfile.ZipInfo('a.bin', (2001, 2, 3, 4, 5, 6))\n"
        "i.compress_type = zipfile.ZIP_DEFLATED\n"
        "how = sys.argv[3]\n"
        "if how == 'cafe': i.extra = struct.pack('<HH', 0xCAFE, 4) + b'mine'\n"
        "if how == 'timestamp': i.extra = struct.pack('<HHBI', 0x5455, 5, 1, 981173106)\n"
        "if how == 'entrycomment': i.comment = b'dumped by me'\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr(i, open(sys.argv[2], 'rb').read())\n"
        "    if len(sys.argv) > 4: z.writestr('other.bin', b'no ROM of the profile')\n"
        "    if how == 'comment': z.comment = b'my notes on this dump'\n"
        "    if how == 'torrentzip': z.comment = b'TORRENTZIPPED-1A2B3C4D'\n");
};

// Every member of the zip went into the set: a zip whose comments or unknown extra fields no copy
// keeps goes to the backup folder whole, and the run says why; time stamps, owner ids and the
// TorrentZip comment (which the program writes again) do not count, and such a zip is deleted.
TEST_F(SourceOwnBytesTest, AZipWithBytesOfItsOwnGoesToTheBackupFolder)
{
    const QString member = WriteFile(dir + QStringLiteral("/a.bin"), rom);
    struct TCase
    {
        const char *name;
        const char *how; // a way of Python's zipfile, or "zip" / "zip -z" / "7zz"
        bool keptInBackup;
    };
    for (const TCase &c : {TCase{"unknown extra field 0xCAFE", "cafe", true},
                           TCase{"archive comment", "comment", true},
                           TCase{"entry comment", "entrycomment", true},
                           TCase{"comment by zip -z", "zip -z", true},
                           TCase{"nothing of its own", "plain", false},
                           TCase{"extended time stamp", "timestamp", false},
                           TCase{"TorrentZip comment", "torrentzip", false},
                           TCase{"time stamps and owner ids of zip", "zip", false},
                           TCase{"NTFS times of 7zz", "7zz", false}}) {
        SCOPED_TRACE(c.name);
        const QString how = QString::fromLatin1(c.how);
        QDir(roms).removeRecursively();
        QDir(backup).removeRecursively();
        QDir().mkpath(roms);
        const QString zip = source + QStringLiteral("pack.zip");
        if (how.startsWith(QStringLiteral("zip"))) {
            if (!Installed("zip")) {
                std::printf("[ SKIPPED  ] %s: zip is not installed\n", c.name);
                continue;
            }
            const QString folder = NewTempDir(QStringLiteral("zipped"));
            WriteFile(folder + QStringLiteral("/a.bin"), rom);
            ASSERT_TRUE(RunTool(QStringLiteral("sh"),
                                {QStringLiteral("-c"),
                                 how == QStringLiteral("zip") ? QStringLiteral("zip -q \"$0\" a.bin")
                                                              : QStringLiteral("echo 'my notes' | zip -q -z \"$0\" a.bin"),
                                 zip},
                                folder));
        } else if (how == QStringLiteral("7zz")) {
            if (!Installed("7zz")) {
                std::printf("[ SKIPPED  ] %s: 7zz is not installed\n", c.name);
                continue;
            }
            const QString folder = NewTempDir(QStringLiteral("zipped"));
            WriteFile(folder + QStringLiteral("/a.bin"), rom);
            ASSERT_TRUE(RunTool(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bd"),
                                                        zip, QStringLiteral("a.bin")},
                                folder));
        } else {
            ASSERT_TRUE(PythonWrites(python, {zip, member, how}));
        }
        const QByteArray zipBytes = ReadFile(zip);
        QString what;
        EXPECT_EQ(RemovalGate::ZipHoldsOwnBytes(zip, &what), c.keptInBackup) << what.toStdString();
        ScriptedHost host;
        Scan(RebuildParams(0), host);
        EXPECT_EQ(ReadFile(roms + QStringLiteral("game/a.bin")), rom);
        EXPECT_TRUE(Have(QStringLiteral("game"), QStringLiteral("a.bin")));
        EXPECT_FALSE(QFileInfo::exists(zip)) << "the source is used whole";
        const std::multiset<QByteArray> backedUp = Contents({backup});
        EXPECT_EQ(backedUp.count(zipBytes), c.keptInBackup ? 1u : 0u);
        bool said = false;
        for (const TLogged &e : host.log)
            said = said || e.detail.contains(GetLangText(txKeptOwnBytesInZip));
        EXPECT_EQ(said, c.keptInBackup);
    }
}

// Only a.bin of the zip is used (other.bin is no ROM). Deleting it means rewriting the zip, which
// would lose its comment or extra field, or the archive's comment: such a zip keeps its members,
// its bytes as they were, whether it is a rebuild's source or a root's zip set aside for a fix.
// A plain zip loses a.bin.
TEST_F(SourceOwnBytesTest, AZipWithBytesOfItsOwnUsedInPartIsNotRewritten)
{
    const QString member = WriteFile(dir + QStringLiteral("/a.bin"), rom);
    struct TCase
    {
        const char *name;
        const char *how;
        bool fix; // the zip is in the root and the scan fixes it; else a rebuild's source
        bool kept;
    };
    for (const TCase &c : {TCase{"unknown extra field of the used entry", "cafe", false, true},
                           TCase{"comment of the used entry", "entrycomment", false, true},
                           TCase{"archive comment", "comment", false, true},
                           TCase{"fix: unknown extra field of the used entry", "cafe", true, true},
                           TCase{"fix: archive comment", "comment", true, true},
                           TCase{"nothing of its own", "plain", false, false},
                           TCase{"fix: nothing of its own", "plain", true, false}}) {
        SCOPED_TRACE(c.name);
        for (const QString &folder : {roms, backup, source})
            QDir(folder).removeRecursively();
        QDir().mkpath(roms);
        QDir().mkpath(source);
        const QString zip = (c.fix ? roms : source) + QStringLiteral("pack.zip");
        ASSERT_TRUE(PythonWrites(python, {zip, member, QString::fromLatin1(c.how), QStringLiteral("other")}));
        const QByteArray zipBytes = ReadFile(zip);
        ScriptedHost host;
        Scan(c.fix ? Params(0) : RebuildParams(0), host);
        EXPECT_EQ(ReadFile(roms + QStringLiteral("game/a.bin")), rom);
        const std::multiset<QByteArray> all = Contents({roms, backup, source});
        EXPECT_EQ(all.count(zipBytes), c.kept ? 1u : 0u);
        bool said = false;
        for (const TLogged &e : host.log)
            said = said || e.detail.contains(GetLangText(txKeptOwnBytesRewrite));
        EXPECT_EQ(said, c.kept);
        if (!c.kept) {
            const QString left = c.fix ? backup + QStringLiteral("pack.zip") : zip;
            QStringList names;
            for (const auto &[name, bytes] : StoredMembers(left))
                names << name;
            EXPECT_EQ(names, QStringList{QStringLiteral("other.bin")});
        }
    }
}

} // namespace

// The log says what really happened: a keep the program chose is a warning with its cause, and
// the program's own doings (a staging link that moves a change time) are never taken for another
// program's change.
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "scanner/Rebuild.h"
#include "scanner/TorrentPass.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QDir>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

using TrueCausesTest = RebuildFixture;

// A 7z target is written from a link to its source: an empty source moves its change time like
// any other and still goes, not "changed since it was read".
TEST_F(TrueCausesTest, AnEmptySourceWrittenIntoASevenZipGoesWithoutAChangeSaid)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QByteArray rom = "the bytes of a.bin";
    Import({{"game", "a.bin", rom}, {"game", "e.bin", ""}});
    WriteFile(source + "a.bin", rom);
    WriteFile(source + "e.bin", "");
    ScriptedHost host;
    Scan(RebuildParams(3), host);
    EXPECT_TRUE(Have("game", "a.bin"));
    EXPECT_TRUE(Have("game", "e.bin"));
    for (const TLogged &e : host.log) {
        EXPECT_FALSE(e.detail.contains(GetLangText(txChangedSinceReadKept))) << qPrintable(e.message + " | " + e.detail);
        EXPECT_NE(e.kind, lekError) << qPrintable(e.message + " | " + e.detail);
    }
    EXPECT_TRUE(host.Logged(318, lekDone, source + "e.bin"));
    EXPECT_FALSE(QFileInfo::exists(source + "e.bin"));
    EXPECT_FALSE(QFileInfo::exists(source + "a.bin"));
}

// The TorrentZip and Torrent7z passes keep an archive whose rewrite would lose bytes: that is a
// warning naming the archive and why, and the pass counts it kept, not failed. A file that is no
// archive at all is still an error.
TEST(TorrentPassKeeps, ADeliberateKeepIsAWarningWithItsCause)
{
    const QString root = NewTempDir("keeps");
    const QByteArray zip = BuildRawZip({{"a.bin", "aaaa", 0, 0, 0}});
    struct TKept
    {
        QString name;
        QByteArray bytes;
    };
    QList<TKept> kept = {
        {"front.zip", "a stub in front " + zip},
        {"behind.zip", zip + "bytes another program appended"},
    };
    if (!SevenZipTool().isEmpty()) {
        const QString in = NewTempDir("in");
        WriteFile(in + "/a.bin", "aaaa");
        ASSERT_TRUE(RunSevenZip(in, {"a", "-t7z", "--", in + "/plain.7z", "a.bin"}));
        kept.append({"behind.7z", ReadFile(in + "/plain.7z") + "bytes another program appended"});
    }
    for (const TKept &k : kept)
        WriteFile(root + "/" + k.name, k.bytes);
    const QByteArray broken = "PK but broken";
    WriteFile(root + "/broken.zip", broken);
    TakeQueuedLogEntries();

    TorrentPassOptions options;
    options.torrentZip = true;
    options.torrent7z = true;
    options.threads = 2;
    const TorrentPassSummary summary = RunTorrentPass({root}, options);
    EXPECT_EQ(summary.kept, kept.size());
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(summary.rewritten, 0);
    const std::vector<TLogEntry> log = TakeQueuedLogEntries();
    for (const TKept &k : kept) {
        SCOPED_TRACE(k.name.toStdString());
        EXPECT_EQ(ReadFile(root + "/" + k.name), k.bytes);
        bool warned = false;
        for (const TLogEntry &e : log) {
            if (!e.message.endsWith(root + "/" + k.name))
                continue;
            EXPECT_EQ(e.kind, lekWarning) << qPrintable(e.message + " | " + e.detail);
            EXPECT_FALSE(e.detail.isEmpty()) << "the cause is said";
            warned = true;
        }
        EXPECT_TRUE(warned);
    }
    bool brokenError = false;
    for (const TLogEntry &e : log)
        brokenError = brokenError || (e.kind == lekError && e.message.endsWith(root + "/broken.zip"));
    EXPECT_TRUE(brokenError);
    EXPECT_EQ(ReadFile(root + "/broken.zip"), broken);
}

} // namespace

// What a German user reads in the scan log about archives that cannot be used or that are kept:
// the causes the readers and tools give are in German too, not appended in English.
#include "app/CauseTexts.h"
#include "app/Settings.h"
#include "platform/archive/ArchiveEvents.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QRegularExpression>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

class GermanCausesTest : public RebuildFixture
{
protected:
    void SetUp() override
    {
        RebuildFixture::SetUp();
        savedLang = Lang;
        Lang = 2;
        InstallArchiveEventTexts();
        InstallCauseTexts();
    }
    void TearDown() override
    {
        Lang = savedLang;
        ArchiveEventWording = nullptr;
        ArchiveCauseWording = nullptr;
        RebuildFixture::TearDown();
    }

    // Every log line (message and detail) that names the file.
    static QString LinesAbout(const ScriptedHost &host, const QString &path)
    {
        QStringList lines;
        for (const TLogged &e : host.log)
            if (e.message.contains(path) || e.detail.contains(path))
                lines.append(e.message + QStringLiteral(" | ") + e.detail);
        return lines.join(QLatin1Char('\n'));
    }

    int savedLang = 0;
};

struct TForeignCase
{
    const char *name;
    int cause;            // the text the line gives as cause
    const char *english;  // what the reader says in English
};

// Empty, foreign and damaged archives in a ROM folder: each is named in the log with its cause,
// and the cause reads in German.
TEST_F(GermanCausesTest, DamagedEmptyAndForeignArchivesGiveTheirCauseInGerman)
{
    Import({{"game", "a.bin", "the rom of set game"}});
    ASSERT_TRUE(PythonZip(roms + "empty.zip", {}));
    WriteFile(roms + "text.7z", "these are not the bytes of any archive at all");
    WriteFile(roms + "text.zip", "these are not the bytes of any archive at all");
    const QByteArray rar = ReadFile(RarFixture("read_format_rar5_stored.rar"));
    ASSERT_GT(rar.size(), 40);
    WriteFile(roms + "cut.rar", rar.left(24));
    const TForeignCase cases[] = {
        {"empty.zip", txcEmptyArchive, "empty archive"},
        {"text.7z", txcNotA7z, "not a 7z archive"},
        {"text.zip", txcNotAZip, "Not a zip archive"},
        {"cut.rar", txcHeaderCutShort, "truncated header"},
    };
    ScriptedHost host;
    Scan(Params(1), host);
    for (const TForeignCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString lines = LinesAbout(host, roms + QLatin1String(c.name));
        EXPECT_TRUE(lines.contains(GetLangText(c.cause))) << lines.toStdString();
        EXPECT_FALSE(lines.contains(QLatin1String(c.english), Qt::CaseInsensitive)) << lines.toStdString();
    }
}

// A 7z whose header lies past the end of the file (a volume left behind): the cause names the
// missing volume in German.
TEST_F(GermanCausesTest, ASevenZipCutBeforeItsHeaderSaysSoInGerman)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    Import({{"game", "a.bin", "the rom of set game"}});
    const QString folder = NewTempDir("src");
    WriteFile(folder + "/x.bin", Noise(4000, 7));
    ASSERT_TRUE(RunSevenZip(folder, {"a", "-t7z", "-mx1", "whole.7z", "x.bin"}));
    const QByteArray whole = ReadFile(folder + "/whole.7z");
    WriteFile(roms + "cut.7z", whole.left(whole.size() - 60));
    ScriptedHost host;
    Scan(Params(1), host);
    const QString lines = LinesAbout(host, roms + "cut.7z");
    EXPECT_TRUE(lines.contains(GetLangText(txcHeaderBeyondEnd))) << lines.toStdString();
    EXPECT_FALSE(lines.contains(QLatin1String("missing volume"))) << lines.toStdString();
}

// A source zip whose every file was rebuilt, but which holds bytes behind its end record: it is
// kept, and the log says why in German.
TEST_F(GermanCausesTest, AKeptSourceArchiveSaysWhyInGerman)
{
    const QByteArray a = "rom a of set game";
    Import({{"game", "a.bin", a}});
    const QString zip = source + "kept.zip";
    ASSERT_TRUE(PythonZip(zip, {{"a.bin", a}}));
    WriteFile(zip, ReadFile(zip) + "bytes another program appended");
    const QByteArray before = ReadFile(zip);
    ScriptedHost host;
    Scan(RebuildParams(1), host);
    EXPECT_EQ(ReadFile(zip), before);
    const QString lines = LinesAbout(host, zip);
    const QString why = GetLangText(txcUnlistedBytesKept).arg(zip, GetLangText(txcDataBehindEndRecord));
    EXPECT_TRUE(lines.contains(why)) << lines.toStdString();
    EXPECT_FALSE(lines.contains(QLatin1String("it is kept"))) << lines.toStdString();
}

// A ROM folder that holds the program's own folders is refused, in German.
TEST_F(GermanCausesTest, TheRefusalOfARootHoldingTheProgramsFolderIsInGerman)
{
    Import({{"game", "a.bin", "the rom of set game"}});
    TScanRunParams p = Params(1);
    p.ProtectedFolders = {roms + "pelagor"};
    QDir().mkpath(roms + "pelagor");
    ScriptedHost host;
    TScanRun run(p, host);
    EXPECT_FALSE(run.Execute());
    // The text with its two folders, whatever form the run gives them.
    QStringList parts = GetLangText(txcRootHoldsProgramFolder).split(QRegularExpression(QStringLiteral("%[12]")));
    for (QString &part : parts)
        part = QRegularExpression::escape(part);
    const QString pattern = parts.join(QStringLiteral(".*"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$")).match(run.Refusal()).hasMatch())
        << run.Refusal().toStdString();
    EXPECT_TRUE(run.Refusal().contains(QDir::cleanPath(roms + "pelagor"))) << run.Refusal().toStdString();
    EXPECT_FALSE(run.Refusal().contains(QLatin1String("holds the program's own folder"))) << run.Refusal().toStdString();
}

} // namespace

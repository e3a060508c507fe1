// DATs inside zip, 7z and rar archives imported through the Profiles page the way a person does
// it (the Add DATs file dialog or a drop), with the archive slots of the scanner: what lands in
// the database, what the summary says, and that no extracted file stays behind.
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <zip.h>

#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/WorkFolders.h"
#include "library/DatImportFrontEnd.h"
#include "library/ImportAnswers.h"
#include "library/LibraryHooks.h"
#include "library/LineDatReaders.h"
#include "library/MainDatabase.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "library/ScriptedDialogs.h"
#include "platform/KeepAwake.h"
#include "scanner/ArchiveSlots.h"
#include "scanner/DatArchiveAccess.h"
#include "tests/common/TestSupport.h"
#include "tests/library/MainWindowFixture.h"
#include "tests/platform/ArchiveTestSupport.h"

using namespace pelagor::test;

namespace {

const QByteArray XmlDat = R"(<?xml version="1.0"?>
<datafile>
	<header>
		<name>XmlSet</name>
		<description>Xml set</description>
		<version>1</version>
	</header>
	<game name="g1">
		<description>Game 1</description>
		<rom name="a.bin" size="4" crc="11111111"/>
	</game>
	<game name="g2">
		<description>Game 2</description>
		<rom name="b.bin" size="4" crc="22222222"/>
		<rom name="c.bin" size="4" crc="33333333"/>
	</game>
</datafile>
)";

const QByteArray CmpDat = "clrmamepro (\n\tname \"CmpSet\"\n\tdescription \"Cmp set\"\n\tversion 1\n)\n\n"
                          "game (\n\tname g1\n\tdescription \"Game 1\"\n\trom ( name g1.bin size 4 crc 12345678 )\n)\n";

const QByteArray Readme = "not a catalogue\n";

// The member file names the archives use: none of them may be found anywhere after a run.
const QStringList MemberNames{"xmlset.xml", "cmp.dat", "readme.txt", "evil.dat", "cebula.txt"};

struct Member
{
    QString name;
    QByteArray data;
};

// A zip written with libzip; a password encrypts every member with AES-256.
QString MakeZip(const QString &path, const QList<Member> &members, const char *password = nullptr)
{
    int error = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za)
        return {};
    for (const Member &m : members) {
        if (m.name.endsWith(u'/')) {
            zip_dir_add(za, m.name.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        zip_source_t *src = zip_source_buffer(za, m.data.constData(), zip_uint64_t(m.data.size()), 0);
        const zip_int64_t index = zip_file_add(za, m.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            zip_discard(za);
            return {};
        }
        if (password)
            zip_file_set_encryption(za, zip_uint64_t(index), ZIP_EM_AES_256, password);
    }
    return zip_close(za) == 0 ? path : QString();
}

class DatArchiveImportTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        InstallDatArchiveAccess();
        StartMainWindow(QStringLiteral("datarc"));
        if (HasFatalFailure())
            return;
        page = ProfileListPage();
        ASSERT_NE(page, nullptr);
        foundAtStart = Leftovers();
    }
    void TearDown() override
    {
        ChooseDatFilesHook = nullptr;
        MainWindowFixture::TearDown();
    }

    // The Add DATs button with the file dialog answered by files; every new DAT accepted.
    QList<ShownMessage> AddDats(const QStringList &files)
    {
        ChooseDatFilesHook = [files] { return files; };
        ScriptedDialogs dialogs;
        dialogs.PushClick(QStringLiteral("BitBtn1")); // yes to all
        ScriptedMessages messages;
        page->SpeedButton2Click();
        return messages.Shown();
    }
    // AddDats with no file of the process allowed to grow past limit bytes (a write past it fails
    // as on a full disk): how much a run can write at most. False when the limit cannot be set.
    bool AddDatsUnderFileSizeLimit(const QStringList &files, unsigned long long limit, QList<ShownMessage> &shown)
    {
        const FileSizeLimit small(limit);
        if (small.set)
            shown = AddDats(files);
        return small.set;
    }
    // The folder with the archive's members on disk (the 7z tests pack it with 7zz).
    QString Sources()
    {
        const QString src = dir + QStringLiteral("/src");
        WriteFile(src + QStringLiteral("/xmlset.xml"), XmlDat);
        WriteFile(src + QStringLiteral("/cmp.dat"), CmpDat);
        WriteFile(src + QStringLiteral("/docs/readme.txt"), Readme);
        return src;
    }
    QString MakeSevenZip(const QString &name, const QStringList &extra = {})
    {
        const QString src = Sources();
        const QString path = dir + u'/' + name;
        QStringList args{QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-y")};
        args << extra << path << QStringLiteral("xmlset.xml") << QStringLiteral("cmp.dat") << QStringLiteral("docs");
        return RunSevenZip(src, args) ? path : QString();
    }

    QStringList ProfileDescriptions()
    {
        QStringList out;
        const qint64 n = Db().queryValue(QStringLiteral("SELECT COUNT(*) FROM Profiles")).toLongLong();
        for (qint64 i = 0; i < n; ++i)
            out << Db().queryValue(QStringLiteral("SELECT Description FROM Profiles ORDER BY Description LIMIT 1 OFFSET %1").arg(i))
                       .toString();
        return out;
    }
    qint64 Count(const QString &sql) { return Db().queryValue(sql).toLongLong(); }
    // Checks the sets and ROMs stored for the two DATs.
    void ExpectTwoProfiles()
    {
        EXPECT_EQ(ProfileDescriptions(), (QStringList{QStringLiteral("Cmp set"), QStringLiteral("Xml set")}));
        for (const auto &[description, sets, roms] :
             {std::tuple{"Xml set", 2, 3}, std::tuple{"Cmp set", 1, 1}}) {
            const qint64 id = Db().queryValue(QStringLiteral("SELECT ID FROM Profiles WHERE Description = '%1'")
                                                  .arg(QLatin1String(description)))
                                  .toLongLong();
            const QString suffix = QString::number(id).rightJustified(4, u'0');
            EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM Y") + suffix), sets) << description;
            EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM Z") + suffix), roms) << description;
        }
        EXPECT_EQ(page->Model->rowCount(), 2) << "the profile list was rebuilt";
    }
    // Files named like archive members anywhere in the work folder (which holds the extraction
    // folders) or the extraction root, and extraction folders that still hold files.
    QStringList Leftovers()
    {
        QStringList found;
        // This test's own folder, not its neighbours' (other tests of the process extract the
        // same sample members into theirs).
        for (const QString &root : {WorkFolder(), TArchiveSlots::TemporaryFolder(), dir}) {
            QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                const QString name = it.fileName().toLower();
                if (name == QLatin1String(".pelagor-extract"))
                    continue; // the mark of the program's own extraction folder, not a leftover
                const bool inExtraction = file.contains(QStringLiteral("/EXT/")) ||
                                          file.startsWith(TArchiveSlots::TemporaryFolder() + QStringLiteral("1/")) ||
                                          file.startsWith(TArchiveSlots::TemporaryFolder() + QStringLiteral("2/"));
                if ((MemberNames.contains(name) && !file.contains(QStringLiteral("/src/"))) || inExtraction)
                    found << file;
            }
        }
        found.removeDuplicates();
        // Files that earlier tests of this process left in their own folders are not ours.
        for (const QString &earlier : std::as_const(foundAtStart))
            found.removeAll(earlier);
        return found;
    }
    QString ErrorLine(int text, const QString &where) { return GetLangText(text) + u' ' + where; }
    QString Summary(int count) { return QString::number(count) + u' ' + GetLangText(50); }
    AbsDatabase &Db() { return DataModule1->DBDatabase; }

    TProfileListPage *page = nullptr;
    QStringList foundAtStart;
};

TEST_F(DatArchiveImportTest, ZipFromTheFileDialogImportsItsDatsAndReportsTheRest)
{
    const QString zip = MakeZip(dir + QStringLiteral("/dats.zip"), {{"xmlset.xml", XmlDat},
                                                                    {"docs/", {}},
                                                                    {"docs/readme.txt", Readme},
                                                                    {"sub/cmp.dat", CmpDat}});
    ASSERT_FALSE(zip.isEmpty());
    const QList<ShownMessage> shown = AddDats({zip});
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].kind, mkWarning);
    EXPECT_EQ(shown[0].text, ErrorLine(54, zip + QStringLiteral(" > docs\\readme.txt")) + QStringLiteral("\n\n") + Summary(2));
    ExpectTwoProfiles();
    EXPECT_EQ(Leftovers().join(u'\n').toStdString(), "");
    EXPECT_TRUE(ImportErrorLines().isEmpty());
    EXPECT_EQ(ImportedDatCount, 0);
}

TEST_F(DatArchiveImportTest, SevenZipFromADropImportsItsDats)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QString archive = MakeSevenZip(QStringLiteral("dats.7z"));
    ASSERT_FALSE(archive.isEmpty());
    ScriptedDialogs dialogs;
    dialogs.PushClick(QStringLiteral("BitBtn1"));
    ScriptedMessages messages;
    messages.PushAnswer(paYes); // search the dropped files for DATs
    page->DropImport({archive}, {});
    ASSERT_EQ(messages.Shown().size(), 2);
    EXPECT_EQ(messages.Shown()[0].text, GetLangText(105));
    EXPECT_EQ(messages.Shown()[1].text,
              ErrorLine(54, archive + QStringLiteral(" > docs\\readme.txt")) + QStringLiteral("\n\n") + Summary(2));
    ExpectTwoProfiles();
    EXPECT_EQ(Leftovers().join(u'\n').toStdString(), "");
}

TEST_F(DatArchiveImportTest, ZipNamedRarIsOpenedAsZip)
{
    const QString archive = MakeZip(dir + QStringLiteral("/really-a-zip.rar"), {{"cmp.dat", CmpDat}});
    const QList<ShownMessage> shown = AddDats({archive});
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].kind, mkInformation);
    EXPECT_EQ(shown[0].text, Summary(1));
    EXPECT_EQ(ProfileDescriptions(), QStringList{QStringLiteral("Cmp set")});
    EXPECT_EQ(Leftovers().join(u'\n').toStdString(), "");
}

// Archives that must fail without a profile and without leaving or writing a file anywhere.
TEST_F(DatArchiveImportTest, HostileAndUnusableArchivesFailCleanly)
{
    struct Case
    {
        const char *label;
        std::function<QString()> make;
        QStringList errors; // the expected error lines, "%1" standing for the archive path
        bool needsSevenZip = false;
    };
    const QString notValid = GetLangText(55) + QStringLiteral(" %1");
    const QString cantExtract = GetLangText(53) + QStringLiteral(" %1 > ");
    const QList<Case> cases{
        {"encrypted zip",
         [&] { return MakeZip(dir + QStringLiteral("/enc.zip"), {{"xmlset.xml", XmlDat}, {"cmp.dat", CmpDat}}, "secret"); },
         {notValid}},
        {"zip with a member leaving the folder",
         [&] { return MakeZip(dir + QStringLiteral("/up.zip"), {{"../evil.dat", CmpDat}}); },
         {cantExtract + QStringLiteral("..\\evil.dat (unsafe name)")}},
        {"encrypted 7z", [&] { return MakeSevenZip(QStringLiteral("enc.7z"), {QStringLiteral("-psecret")}); }, {notValid}, true},
        {"7z with encrypted names",
         [&] { return MakeSevenZip(QStringLiteral("names.7z"), {QStringLiteral("-psecret"), QStringLiteral("-mhe=on")}); },
         {notValid},
         true},
        {"encrypted rar",
         [&] {
             const QString path = dir + QStringLiteral("/enc.rar");
             QFile::copy(RarFixture("read_format_rar5_encrypted.rar"), path);
             return path;
         },
         {notValid}},
        {"rar without a DAT",
         [&] {
             const QString path = dir + QStringLiteral("/text.rar");
             QFile::copy(RarFixture("read_format_rar5_blake2.rar"), path);
             return path;
         },
         {GetLangText(54) + QStringLiteral(" %1 > cebula.txt")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needsSevenZip && SevenZipTool().isEmpty())
            continue;
        const QString archive = c.make();
        ASSERT_FALSE(archive.isEmpty());
        const QList<ShownMessage> shown = AddDats({archive});
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].kind, mkWarning);
        QStringList lines = shown[0].text.split(u'\n');
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines.takeLast(), Summary(0));
        EXPECT_EQ(lines.takeLast(), QString());
        QStringList expected;
        for (const QString &e : c.errors)
            expected << e.arg(archive);
        lines.sort();
        expected.sort();
        EXPECT_EQ(lines.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
        EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM Profiles")), 0);
        EXPECT_EQ(Leftovers().join(u'\n').toStdString(), "");
        EXPECT_FALSE(QFileInfo::exists(TArchiveSlots::TemporaryFolder() + QStringLiteral("evil.dat")));
        EXPECT_FALSE(QFileInfo::exists(WorkFolder() + QStringLiteral("evil.dat")));
    }
}

// One member whose name climbs out of the folder, beside a good DAT, in archives as Python's
// zipfile, Info-ZIP's zip, libzip and 7-Zip write them: the good DAT is imported, the unsafe
// member alone is reported with its reason, and nothing is written outside.
TEST_F(DatArchiveImportTest, UnsafeMemberIsSkippedAloneAndTheOtherDatsImport)
{
    const QString evil = QStringLiteral("a/../../evil.dat");
    // Info-ZIP's zip cleans "..": the member is stored under a name of the same length, which is
    // then changed in the local and the central header.
    const auto patched = [&](const QString &zip) {
        QFile f(zip);
        if (!f.open(QIODevice::ReadWrite))
            return QString();
        QByteArray bytes = f.readAll();
        if (bytes.count("a/xx/yy/evil.dat") != 2)
            return QString();
        bytes.replace("a/xx/yy/evil.dat", evil.toLatin1());
        f.seek(0);
        f.write(bytes);
        return zip;
    };
    struct Case
    {
        const char *label;
        const char *tool; // needed on the PATH, or nullptr
        std::function<QString()> make;
        QString imported; // the profile the good DAT gives
        QStringList otherErrors;
    };
    const QList<Case> cases{
        {"python zipfile", "python3",
         [&] {
             const QString zip = dir + QStringLiteral("/py.zip");
             WriteFile(dir + QStringLiteral("/mk.py"),
                       "import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                       "    z.writestr('a/../../evil.dat', open(sys.argv[2], 'rb').read())\n"
                       "    z.writestr('cmp.dat', open(sys.argv[2], 'rb').read())\n");
             WriteFile(dir + QStringLiteral("/cmp-src.dat"), CmpDat);
             QProcess p;
             p.start(QStringLiteral("python3"), {dir + QStringLiteral("/mk.py"), zip, dir + QStringLiteral("/cmp-src.dat")});
             return p.waitForFinished(30000) && p.exitCode() == 0 ? zip : QString();
         },
         QStringLiteral("Cmp set"), {}},
        {"info-zip", "zip",
         [&] {
             const QString zip = dir + QStringLiteral("/iz.zip");
             WriteFile(dir + QStringLiteral("/src/iz/a/xx/yy/evil.dat"), CmpDat);
             WriteFile(dir + QStringLiteral("/src/iz/cmp.dat"), CmpDat);
             QProcess p;
             p.setWorkingDirectory(dir + QStringLiteral("/src/iz"));
             p.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-D"), zip,
                                             QStringLiteral("a/xx/yy/evil.dat"), QStringLiteral("cmp.dat")});
             return p.waitForFinished(30000) && p.exitCode() == 0 ? patched(zip) : QString();
         },
         QStringLiteral("Cmp set"), {}},
        {"libzip", nullptr,
         [&] { return MakeZip(dir + QStringLiteral("/lz.zip"), {{"cmp.dat", CmpDat}, {evil, CmpDat}}); },
         QStringLiteral("Cmp set"), {}},
        {"7-zip", "7zz",
         [&] {
             const QString path = MakeSevenZip(QStringLiteral("up.7z"));
             const bool renamed = !path.isEmpty()
                                  && RunSevenZip(dir, {QStringLiteral("rn"), QStringLiteral("-bd"), path,
                                                       QStringLiteral("cmp.dat"), evil});
             return renamed ? path : QString();
         },
         QStringLiteral("Xml set"), {GetLangText(54) + QStringLiteral(" %1 > docs\\readme.txt")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString tool = c.tool ? QString::fromLatin1(c.tool) : QString();
        if (tool == QLatin1String("7zz") ? SevenZipTool().isEmpty()
                                         : !tool.isEmpty() && QStandardPaths::findExecutable(tool).isEmpty())
            continue;
        Db().execSql(QStringLiteral("DELETE FROM Profiles"));
        const QString archive = c.make();
        ASSERT_FALSE(archive.isEmpty());
        const QList<ShownMessage> shown = AddDats({archive});
        ASSERT_EQ(shown.size(), 1);
        QStringList lines = shown[0].text.split(u'\n');
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines.takeLast(), Summary(1));
        EXPECT_EQ(lines.takeLast(), QString());
        QStringList expected{ErrorLine(53, archive + QStringLiteral(" > a\\..\\..\\evil.dat")) + QStringLiteral(" (unsafe name)")};
        for (const QString &e : c.otherErrors)
            expected << e.arg(archive);
        lines.sort();
        expected.sort();
        EXPECT_EQ(lines.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
        EXPECT_EQ(ProfileDescriptions(), QStringList{c.imported});
        EXPECT_EQ(Leftovers().join(u'\n').toStdString(), "");
        for (const QString &outside : {TArchiveSlots::TemporaryFolder(), WorkFolder(), dir + u'/', QDir::tempPath() + u'/'}) {
            EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("evil.dat"))) << qPrintable(outside);
            EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("../evil.dat"))) << qPrintable(outside);
        }
    }
}

} // namespace

// A DAT member whose bytes no reader would take (a line longer than the import's limit) is
// written out only as far as the reader would read it, with the reader's message; the archive's
// other DATs still import. The process may not write a file larger than a few lines' limits, as
// a small disk would not let it: a member written out whole fails to extract.
TEST_F(DatArchiveImportTest, ADatMemberNoReaderTakesIsNotWrittenOutWhole)
{
    const QString zip = dir + QStringLiteral("/bomb.zip");
    WriteFile(dir + QStringLiteral("/cmp-src.dat"), CmpDat);
    WriteFile(dir + QStringLiteral("/mkbomb.py"),
              "import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
              "    z.writestr('big.dat', b'<?xml version=\"1.0\"?>\\n<datafile>\\n' + b'A' * (96 << 20))\n"
              "    z.writestr('cmp.dat', open(sys.argv[2], 'rb').read())\n");
    QProcess python;
    python.start(QStringLiteral("python3"), {dir + QStringLiteral("/mkbomb.py"), zip, dir + QStringLiteral("/cmp-src.dat")});
    if (!python.waitForStarted(30000))
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(python.waitForFinished(60000) && python.exitCode() == 0);
    ASSERT_LT(QFileInfo(zip).size(), 1024 * 1024);

    QList<ShownMessage> shown;
    ASSERT_TRUE(AddDatsUnderFileSizeLimit({zip}, 48ull << 20, shown));

    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text.toStdString(),
              (ErrorLine(51, zip + QStringLiteral(" > big.dat")) + QStringLiteral(" (")
               + AtLine(3, GetLangText(txLineTooLong).arg(16)) + QStringLiteral(")\n\n") + Summary(1))
                  .toStdString());
    EXPECT_EQ(ProfileDescriptions(), QStringList{QStringLiteral("Cmp set")});
    EXPECT_EQ(Leftovers().join(u'\n').toStdString(), "");
}

// A DAT member whose deflate stream inflates to megabytes behind a header that declares 1,000
// bytes is never written past that size, by the import's own reading or by the extraction it falls
// back on, and the summary says why it was not imported.
TEST_F(DatArchiveImportTest, ADatMemberThatInflatesPastItsDeclaredSizeIsStoppedThere)
{
    if (!Installed("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const QString zip = WriteLyingZip(dir + QStringLiteral("/lying.zip"), QStringLiteral("cmp.dat"),
                                      CmpDat + "game ( name more )\n", 8 << 20, 1000, 0x12345678);
    ASSERT_FALSE(zip.isEmpty());

    QList<ShownMessage> shown;
    ASSERT_TRUE(AddDatsUnderFileSizeLimit({zip}, 2ull << 20, shown));

    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].text.toStdString(),
              (ErrorLine(53, zip + QStringLiteral(" > cmp.dat"))
               + QStringLiteral(" (cmp.dat holds more data than its header declares (1000 bytes))\n\n") + Summary(0))
                  .toStdString());
    EXPECT_EQ(ProfileDescriptions(), QStringList());
    EXPECT_EQ(Leftovers().join(u'\n').toStdString(), "");
}

// Sources whose entries cannot all be read or taken out, as users' tools write them (Python's
// zipfile, zip, 7zz): a member counts as used only when its bytes were read, an archive with an
// entry that could not be read never goes whole, and one entry the disk cannot create spoils
// only itself. A set archive taken out of a root for its fix stays out only once its own set's
// ROMs are in place.
#include "scanner/Rebuild.h"
#include "scanner/SevenZipUpdate.h"
#include "platform/archive/Torrent7zWriter.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QDir>
#include <QProcess>
#include <zip.h>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

bool RunTool(const QString &folder, const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A zip written by Python's zipfile: entries (name, bytes), a name ending in "/" a folder entry.
bool PythonZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries)
{
    QByteArray script = "import sys, zipfile, base64\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
    for (const auto &[name, data] : entries)
        script += "z.writestr(base64.b64decode('" + name.toUtf8().toBase64() + "').decode('utf-8'), base64.b64decode('"
                  + data.toBase64() + "'))\n";
    script += "z.close()\n";
    return RunTool(QFileInfo(path).absolutePath(), QStringLiteral("python3"), {QStringLiteral("-"), path}, script);
}

// The entry names of a zip, as stored.
QStringList ZipEntryNames(const QString &path)
{
    QStringList out;
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!zip)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i)
        out.append(QString::fromUtf8(zip_get_name(zip, zip_uint64_t(i), 0)));
    zip_close(zip);
    return out;
}

class SourceEntriesTest : public RebuildFixture
{
};

// A set zip that needs a fix shares its ROM with a complete set; its own set cannot be written
// (the file-size limit): it goes back in place whole, and the other set's copy does not count.
TEST_F(SourceEntriesTest, SetZipWhoseRomAnotherSetHoldsStaysWhenItsSetCannotBeWritten)
{
    const QByteArray big = Noise(3 * 1024 * 1024, 5), junk = "a file of nobody's";
    Import({{"s", "big.bin", big}, {"t", "big.bin", big}});
    WriteFile(dir + "/made/big.bin", big);
    WriteFile(dir + "/made/zz.txt", junk);
    ASSERT_TRUE(RunTool(dir + "/made", QStringLiteral("zip"), {QStringLiteral("-q"), roms + "s.zip", "big.bin", "zz.txt"}));
    ASSERT_TRUE(RunTool(dir + "/made", QStringLiteral("zip"), {QStringLiteral("-q"), roms + "t.zip", "big.bin"}));
    const QByteArray before = ReadFile(roms + "s.zip");
    ScriptedHost host;
    {
        TFileSizeLimit limited(1024 * 1024);
        ASSERT_TRUE(limited.ok);
        Scan(Params(1), host);
    }
    EXPECT_EQ(Counts(), QStringLiteral("2/2/2/2"));
    EXPECT_EQ(FileNames(roms), (QStringList{QStringLiteral("/s.zip"), QStringLiteral("/t.zip")}));
    EXPECT_EQ(ReadFile(roms + "s.zip"), before);
    EXPECT_TRUE(FileNames(backup).isEmpty());
}

// A 7z of an empty file and a ROM whose header was then cut down to the empty file alone (both
// header CRCs made to fit): 7zz cannot open it, our own reader lists one empty member, and the
// ROM's packed data is still in it.
QByteArray SevenZipHidingARom(const QString &made, const QByteArray &rom)
{
    WriteFile(made + "empty.bin", QByteArray());
    WriteFile(made + "rom.bin", rom);
    QFile::remove(made + "t.7z");
    EXPECT_TRUE(RunSevenZip(made, {QStringLiteral("a"), QStringLiteral("-mhc=off"), QStringLiteral("-bd"),
                                   made + "t.7z", QStringLiteral("empty.bin"), QStringLiteral("rom.bin")}));
    QByteArray bytes = ReadFile(made + "t.7z");
    auto le = [&](int at, int size) {
        quint64 v = 0;
        for (int i = size - 1; i >= 0; --i)
            v = (v << 8) | quint8(bytes[at + i]);
        return v;
    };
    auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((v >> (8 * i)) & 0xff);
    };
    const int header = int(32 + le(12, 8)), headerSize = int(le(20, 8));
    const int files = bytes.indexOf(QByteArray("\x05\x02\x0e", 3), header);
    EXPECT_GT(files, header);
    if (files <= header)
        return QByteArray();
    bytes[files + 1] = 1;
    put32(28, Crc(bytes.mid(header, headerSize)));
    put32(8, Crc(bytes.mid(12, 20)));
    return bytes;
}

// The damaged 7z beside the present ROM of another set (its one listed member, empty): the
// packed data holds a ROM, so the 7z is kept.
TEST_F(SourceEntriesTest, DamagedSevenZipListedAsOneEmptyMemberIsKept)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QByteArray rom = Noise(5001, 9);
    Import({{"s", "rom.bin", rom}, {"t", "z.bin", QByteArray()}});
    Zip(roms + "t.zip", {{"z.bin", QByteArray()}});
    const QByteArray bytes = SevenZipHidingARom(dir + QStringLiteral("/made/"), rom);
    ASSERT_FALSE(bytes.isEmpty());
    const QString damaged = WriteFile(source + "damaged.7z", bytes);
    ASSERT_FALSE(RunSevenZip(dir + QStringLiteral("/made/"), {QStringLiteral("t"), damaged}));

    ScriptedHost host;
    Scan(RebuildParams(1), host);
    EXPECT_EQ(ReadFile(damaged), bytes);
    EXPECT_TRUE(Have("t", "z.bin"));
    EXPECT_FALSE(Have("s", "rom.bin"));
}

// Some damaged headers of that kind are read far enough by the fallback reader to take the empty
// member out; the deletion of that member must still not take the archive whole. 7-Zip's own
// word decides whether nothing else is in it.
TEST_F(SourceEntriesTest, TheOnlyListedMemberOfADamagedSevenZipDoesNotTakeTheArchiveWithIt)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QByteArray bytes = SevenZipHidingARom(dir + QStringLiteral("/made/"), Noise(5001, 9));
    ASSERT_FALSE(bytes.isEmpty());
    const QString damaged = WriteFile(source + "damaged.7z", bytes);
    SevenZipArchiveUpdate update(damaged);
    update.DeleteMember(QStringLiteral("empty.bin"));
    EXPECT_EQ(update.Commit(), SevenZipArchiveUpdate::Result::Failed);
    EXPECT_TRUE(update.Error().contains(damaged)) << qPrintable(update.Error());
    EXPECT_EQ(ReadFile(damaged), bytes);

    // A sound archive whose every file goes is still emptied.
    const QString made = dir + QStringLiteral("/made/");
    ASSERT_TRUE(RunSevenZip(made, {QStringLiteral("a"), QStringLiteral("-bso0"), source + "sound.7z",
                                   QStringLiteral("empty.bin"), QStringLiteral("rom.bin")}));
    SevenZipArchiveUpdate sound(source + "sound.7z");
    sound.DeleteMember(QStringLiteral("empty.bin"));
    sound.DeleteMember(QStringLiteral("rom.bin"));
    EXPECT_EQ(sound.Commit(), SevenZipArchiveUpdate::Result::Emptied) << qPrintable(sound.Error());
}

// A 7z with another file's bytes behind it (`cat a.7z b.zip`): 7-Zip tests it as sound and lists
// only its members, but the bytes behind are the user's too. Every member used, the file stays;
// the member deletion that would empty it stays undone.
TEST_F(SourceEntriesTest, SevenZipWithBytesBehindItNeverGoesWhole)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QByteArray a = Noise(3001, 4), b = Noise(2002, 5);
    const QByteArray secret = "the user's own file, held only in the zip behind the 7z";
    Import({{"sa", "a.bin", a}, {"sb", "b.bin", b}});
    const QString made = dir + QStringLiteral("/made/");
    WriteFile(made + "a.bin", a);
    WriteFile(made + "b.bin", b);
    ASSERT_TRUE(RunSevenZip(made, {QStringLiteral("a"), QStringLiteral("-bso0"), made + "p.7z", QStringLiteral("a.bin"),
                                   QStringLiteral("b.bin")}));
    ASSERT_TRUE(PythonZip(made + "other.zip", {{QStringLiteral("secret.txt"), secret}}));
    const QByteArray bytes = ReadFile(made + "p.7z") + ReadFile(made + "other.zip");
    const QString packed = WriteFile(source + "pack.7z", bytes);
    ASSERT_TRUE(RunSevenZip(made, {QStringLiteral("t"), packed}));

    ScriptedHost host;
    Scan(RebuildParams(1), host);
    EXPECT_TRUE(Have("sa", "a.bin"));
    EXPECT_TRUE(Have("sb", "b.bin"));
    ASSERT_TRUE(QFileInfo::exists(packed));
    EXPECT_TRUE(ReadFile(packed).contains(ReadFile(made + "other.zip")));

    const QString copy = WriteFile(made + "copy.7z", bytes);
    SevenZipArchiveUpdate update(copy);
    update.DeleteMember(QStringLiteral("a.bin"));
    update.DeleteMember(QStringLiteral("b.bin"));
    EXPECT_EQ(update.Commit(), SevenZipArchiveUpdate::Result::Failed);
    EXPECT_EQ(ReadFile(copy), bytes);

    // The footer of a Torrent7z is no one's bytes: such an archive is still emptied.
    const QString torrent = made + "t.7z";
    ASSERT_TRUE(WriteTorrent7zFromFiles(torrent, {{"a.bin", made + "a.bin"}, {"b.bin", made + "b.bin"}}));
    ASSERT_TRUE(HasValidTorrent7zFooter(torrent));
    SevenZipArchiveUpdate emptied(torrent);
    emptied.DeleteMember(QStringLiteral("a.bin"));
    emptied.DeleteMember(QStringLiteral("b.bin"));
    EXPECT_EQ(emptied.Commit(), SevenZipArchiveUpdate::Result::Emptied) << qPrintable(emptied.Error());
}

// A file member and a folder of the same name (`7zz rn`): 7-Zip deletes the name with all that is
// stored below it. Deleting the used file must not take the folder's files, which no set wants.
TEST_F(SourceEntriesTest, DeletingAMemberNeverTakesTheFilesOfAFolderOfItsName)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QByteArray x = Noise(3003, 6);
    const QByteArray z = "the user's file below a folder named like the ROM";
    Import({{"sx", "x.bin", x}});
    const QString made = dir + QStringLiteral("/made/");
    WriteFile(made + "x.bin", x);
    WriteFile(made + "sub/z.bin", z);
    const QString packed = source + "pack.7z";
    ASSERT_TRUE(RunSevenZip(made, {QStringLiteral("a"), QStringLiteral("-bso0"), packed, QStringLiteral("x.bin"),
                                   QStringLiteral("sub")}));
    ASSERT_TRUE(RunSevenZip(made, {QStringLiteral("rn"), QStringLiteral("-bso0"), packed, QStringLiteral("sub/z.bin"),
                                   QStringLiteral("x.bin/z.bin"), QStringLiteral("sub"), QStringLiteral("x.bin")}));
    const QByteArray bytes = ReadFile(packed);

    const QString copy = WriteFile(made + "copy.7z", bytes);
    SevenZipArchiveUpdate update(copy);
    update.DeleteMember(QStringLiteral("x.bin"));
    EXPECT_EQ(update.Commit(), SevenZipArchiveUpdate::Result::Failed);
    EXPECT_EQ(ReadFile(copy), bytes);

    ScriptedHost host;
    Scan(RebuildParams(1), host);
    EXPECT_TRUE(Have("sx", "x.bin"));
    ExpectAllPresent({x, z});
}

// ---- One entry the disk cannot create ----

struct TEntryCase
{
    const char *what;
    QString odd;     // the entry that cannot be created where the whole zip is taken out
    bool oddIsRomB;  // it holds b.bin's bytes (else junk)
    QStringList kept; // what the source zip holds afterwards (a zip of folders only goes)
};

TEST_F(SourceEntriesTest, AnEntryTheDiskCannotCreateSpoilsOnlyItself)
{
    const QByteArray a = "rom a of set s", b = "rom b of set s", junk = "nobody's file";
    const QString longName = QString(100, QChar(0x4E2D)) + QStringLiteral(".bin"); // 304 bytes
    const TEntryCase cases[] = {
        {"a name over 255 bytes", longName, false, {longName}},
        {"a path over the system's limit", QStringLiteral("d/").repeated(2100) + QStringLiteral("x.txt"), false,
         {QStringLiteral("d/").repeated(2100) + QStringLiteral("x.txt")}},
        {"a folder entry named like the ROM", QStringLiteral("a.bin/"), false, {}},
        {"a ROM under a name over 255 bytes", longName, true, {longName}},
    };
    Import({{"s", "a.bin", a}, {"s", "b.bin", b}});
    for (const TEntryCase &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &folder : {roms, backup, source, cache})
            QDir(folder).removeRecursively();
        QDir().mkpath(roms);
        QDir().mkpath(source);
        const QString pack = source + "pack.zip";
        // The odd entry first: a whole extraction meets it before the ROM.
        ASSERT_TRUE(PythonZip(pack, {{c.odd, c.oddIsRomB ? b : (c.odd.endsWith(u'/') ? QByteArray() : junk)},
                                     {QStringLiteral("a.bin"), a}}));
        ScriptedHost host;
        Scan(RebuildParams(1), host);
        EXPECT_TRUE(Have("s", "a.bin"));
        EXPECT_FALSE(Have("s", "b.bin"));
        EXPECT_EQ(FileNames(roms), QStringList{QStringLiteral("/s.zip")});
        // The used member left the source; the odd entry stays in it.
        EXPECT_EQ(ZipEntryNames(pack), c.kept);
        if (c.oddIsRomB)
            EXPECT_TRUE(host.Logged(181, lekError, longName)) << "the entry that could not be taken out is named";
    }
}

} // namespace

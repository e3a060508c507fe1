// Scans that fix a collection with the rebuild installed (as the scan window runs them): a file
// taken out of a root for its fix stays out only once its ROMs are in their sets; rar roots are
// scanned like any other and never written; the backup folder can be rebuilt from. After each
// run every input file and every member is, by SHA-1, still in a source, a root or the backup
// folder.
#include "scanner/Rebuild.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

using namespace pelagor::test;
using namespace scanrun_test;

namespace {

// The bytes of every member of a zip, read straight from the archive (stored members as they
// are stored, so that a member whose bytes do not match its CRC still counts).
QList<QByteArray> ZipMembers(const QString &path)
{
    QList<QByteArray> out;
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!zip)
        return out;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0 || QByteArray(st.name).endsWith('/'))
            continue;
        const zip_flags_t flags = st.comp_method == ZIP_CM_STORE ? ZIP_FL_COMPRESSED : 0;
        zip_file_t *file = zip_fopen_index(zip, zip_uint64_t(i), flags);
        if (!file)
            continue;
        QByteArray data;
        char buffer[65536];
        zip_int64_t got = 0;
        while ((got = zip_fread(file, buffer, sizeof buffer)) > 0)
            data.append(buffer, qsizetype(got));
        zip_fclose(file);
        out.append(data);
    }
    zip_close(zip);
    return out;
}

// The bytes of every file member of a rar or 7z.
QList<QByteArray> OtherMembers(const QString &path)
{
    QList<QByteArray> out;
    archive *a = archive_read_new();
    archive_read_support_format_all(a);
    archive_read_support_filter_all(a);
    if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 65536) == ARCHIVE_OK) {
        archive_entry *entry = nullptr;
        while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
            if (archive_entry_filetype(entry) != AE_IFREG)
                continue;
            QByteArray data;
            char buffer[65536];
            la_ssize_t got = 0;
            while ((got = archive_read_data(a, buffer, sizeof buffer)) > 0)
                data.append(buffer, qsizetype(got));
            out.append(data);
        }
    }
    archive_read_free(a);
    return out;
}

// The SHA-1 of every member of every archive below the folders, and of every other file (an
// archive is rewritten when members leave it: what counts is its members).
std::multiset<QByteArray> Inventory(const QStringList &folders)
{
    std::multiset<QByteArray> out;
    for (const QString &folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString lower = path.toLower();
            const QList<QByteArray> members = lower.endsWith(QLatin1String(".zip")) ? ZipMembers(path)
                                              : lower.endsWith(QLatin1String(".rar")) || lower.endsWith(QLatin1String(".7z"))
                                                  ? OtherMembers(path)
                                                  : QList<QByteArray>{};
            if (members.isEmpty())
                out.insert(Sha1(ReadFile(path)));
            for (const QByteArray &m : members)
                out.insert(Sha1(m));
        }
    }
    return out;
}

// A zip whose member "name" holds bytes other than the ones its headers' CRC stands for: it is
// listed as the ROM of that CRC, but cannot be read back.
QString ZipWithDamagedMember(const QString &path, const QList<QPair<QByteArray, QByteArray>> &members,
                             const QByteArray &name, const QByteArray &claimed, const QByteArray &stored)
{
    QList<RawZipEntry> entries;
    for (const auto &[n, d] : members)
        entries.append({n, n == name ? stored : d});
    QByteArray zip = BuildRawZip(entries);
    QByteArray storedCrc, claimedCrc;
    PutLe(storedCrc, Crc(stored), 4);
    PutLe(claimedCrc, Crc(claimed), 4);
    EXPECT_EQ(zip.count(storedCrc), 2); // local and central header
    zip.replace(storedCrc, claimedCrc);
    return WriteFile(path, zip);
}

class ScanFixTest : public RebuildFixture
{
protected:
    // A scan that changes nothing on disk: what the collection holds.
    TScanRunParams CheckOnly(int rootKind)
    {
        TScanRunParams p = Params(rootKind);
        p.DecisionAnswers = {daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll, daNoToAll};
        return p;
    }
    qint64 PresentRoms()
    {
        return Int(QStringLiteral("SELECT Haveroms FROM Profiles WHERE ID = %1").arg(profile));
    }
    void ExpectEveryInputKept(const std::multiset<QByteArray> &before)
    {
        const std::multiset<QByteArray> after = Inventory({source, roms, backup});
        for (const QByteArray &sha1 : before)
            EXPECT_TRUE(after.count(sha1) > 0) << "lost: " << sha1.toStdString();
    }
    int Logged(int textId, int kind, const QString &detailPart)
    {
        int n = 0;
        for (const TLogged &e : host.log)
            n += e.message == GetLangText(textId) && e.kind == kind && e.detail.contains(detailPart) ? 1 : 0;
        return n;
    }

    ScriptedHost host;
};

// ---- A fix scan never leaves fewer ROMs present ----

struct TFixCase
{
    const char *what;
    // The collection, written into the ROMs root; the DAT is always sets "s" (a.bin, b.bin) and
    // "t" (c.bin).
    std::function<void(const QString &roms)> make;
    QStringList presentAfter; // "set/rom" present after the fix scan
    QStringList inRoot;       // files the root holds afterwards
};

TEST_F(ScanFixTest, FixScanNeverLeavesFewerRomsPresent)
{
    const QByteArray a = "rom a, the first of set s", b = "rom b, the second of set s", c = "rom c of set t";
    const QByteArray junk = "nobody's member", wrongB = "not the b the DAT means";
    const TFixCase cases[] = {
        {"set zip with an unneeded member",
         [&](const QString &r) { Zip(r + "s.zip", {{"a.bin", a}, {"b.bin", b}, {"zz.txt", junk}}); },
         {"s/a.bin", "s/b.bin"},
         {"/s.zip"}},
        {"set zip with one wrong member",
         [&](const QString &r) { Zip(r + "s.zip", {{"a.bin", a}, {"b.bin", wrongB}}); },
         {"s/a.bin"},
         {"/s.zip"}},
        {"misnamed set zip",
         [&](const QString &r) { Zip(r + "s_x.zip", {{"a.bin", a}, {"b.bin", b}}); },
         {"s/a.bin", "s/b.bin"},
         {"/s.zip"}},
        {"set zip holding another set's ROM",
         [&](const QString &r) { Zip(r + "s.zip", {{"a.bin", a}, {"b.bin", b}, {"c.bin", c}}); },
         {"s/a.bin", "s/b.bin", "t/c.bin"},
         {"/s.zip", "/t.zip"}},
        // As Python's zipfile writes them: Unix modes without file-type bits.
        {"set zip of mode-0600 members with an unneeded member",
         [&](const QString &r) {
             QList<RawZipEntry> entries;
             for (const auto &[n, d] : QList<QPair<QByteArray, QByteArray>>{{"a.bin", a}, {"b.bin", b}, {"zz.txt", junk}})
                 entries.append({n, d, 0, 3, 0600u << 16});
             WriteFile(r + "s.zip", BuildRawZip(entries));
         },
         {"s/a.bin", "s/b.bin"},
         {"/s.zip"}},
        {"set zip with a member named to leave its folder",
         [&](const QString &r) { Zip(r + "s.zip", {{"a.bin", a}, {"b.bin", b}, {"../escape.txt", junk}}); },
         {"s/a.bin", "s/b.bin"},
         {"/s.zip"}},
        // Its damaged member is listed as b.bin but cannot be read: the zip stays whole.
        {"set zip with a damaged ROM and an unneeded member",
         [&](const QString &r) {
             ZipWithDamagedMember(r + "s.zip", {{"a.bin", a}, {"b.bin", b}, {"zz.txt", junk}}, "b.bin", b,
                                  "damaged bytes of b");
         },
         {"s/a.bin", "s/b.bin"},
         {"/s.zip"}},
        // Its ROM of another set cannot be read: the zip stays whole, its good ROMs present.
        {"set zip holding a damaged ROM of another set",
         [&](const QString &r) {
             ZipWithDamagedMember(r + "s.zip", {{"a.bin", a}, {"b.bin", b}, {"c.bin", c}}, "c.bin", c,
                                  "damaged bytes of c");
         },
         {"s/a.bin", "s/b.bin"},
         {"/s.zip"}},
    };
    Import({{"s", "a.bin", a}, {"s", "b.bin", b}, {"t", "c.bin", c}});
    for (const TFixCase &fix : cases) {
        SCOPED_TRACE(fix.what);
        QDir(roms).removeRecursively();
        QDir(backup).removeRecursively();
        QDir(cache).removeRecursively();
        QDir().mkpath(roms);
        fix.make(roms);
        const std::multiset<QByteArray> inputs = Inventory({roms});
        host = ScriptedHost();
        Scan(CheckOnly(1), host);
        const qint64 before = PresentRoms();
        host = ScriptedHost();
        Scan(Params(1), host);
        EXPECT_GE(PresentRoms(), before);
        EXPECT_EQ(PresentRoms(), fix.presentAfter.size());
        for (const QString &rom : fix.presentAfter)
            EXPECT_TRUE(Have(rom.section(u'/', 0, 0), rom.section(u'/', 1))) << rom.toStdString();
        EXPECT_EQ(FileNames(roms), fix.inRoot);
        ExpectEveryInputKept(inputs);
        // The rescan finds what the fix scan counted.
        const qint64 counted = PresentRoms();
        host = ScriptedHost();
        Scan(CheckOnly(1), host);
        EXPECT_EQ(PresentRoms(), counted);
    }
}

// The file put back is said so, and its damaged member is named.
TEST_F(ScanFixTest, ZipPutBackIsLogged)
{
    const QByteArray a = "rom a, the first of set s", b = "rom b, the second of set s";
    Import({{"s", "a.bin", a}, {"s", "b.bin", b}});
    ZipWithDamagedMember(roms + "s.zip", {{"a.bin", a}, {"b.bin", b}, {"zz.txt", "junk"}}, "b.bin", b, "damaged");
    Scan(Params(1), host);
    EXPECT_EQ(Logged(172, lekDone, QStringLiteral("s.zip")), 1) << "first out for its fix";
    EXPECT_EQ(Logged(172, lekWarning, roms + QStringLiteral("s.zip")), 1) << "then back in place";
    EXPECT_EQ(Counts(), QStringLiteral("1/2/1/2"));
    EXPECT_EQ(ZipMembers(roms + QStringLiteral("s.zip")).size(), 3);
}

// ---- Rar roots ----

class RarRootTest : public ScanFixTest
{
protected:
    // The solid rar sample as set "solid": its members, by name.
    QList<TRom> SolidRoms()
    {
        const QString extracted = dir + QStringLiteral("/extracted/");
        QDir().mkpath(extracted);
        archive *ar = archive_read_new();
        archive_read_support_format_all(ar);
        EXPECT_EQ(archive_read_open_filename(ar, QFile::encodeName(RarFixture("read_format_rar5_solid.rar")).constData(),
                                             65536),
                  ARCHIVE_OK);
        QList<TRom> out;
        archive_entry *entry = nullptr;
        while (archive_read_next_header(ar, &entry) == ARCHIVE_OK) {
            QByteArray data;
            char buffer[65536];
            la_ssize_t got = 0;
            while ((got = archive_read_data(ar, buffer, sizeof buffer)) > 0)
                data.append(buffer, qsizetype(got));
            out.append({QStringLiteral("solid"), QString::fromUtf8(archive_entry_pathname(entry)), data});
        }
        archive_read_free(ar);
        std::sort(out.begin(), out.end(), [](const TRom &x, const TRom &y) { return x.name < y.name; });
        return out;
    }
};

TEST_F(RarRootTest, RarCollectionIsListedVerifiedAndMarkedPresent)
{
    const QList<TRom> solid = SolidRoms();
    ASSERT_EQ(solid.size(), 7);
    Import(solid);
    ASSERT_TRUE(QFile::copy(RarFixture("read_format_rar5_solid.rar"), roms + QStringLiteral("solid.rar")));
    Scan(Params(2), host);
    EXPECT_EQ(Counts(), QStringLiteral("1/7/1/7"));
    EXPECT_EQ(host.Count(181), 0);
}

// A member the DAT does not know sends the rar to be fixed; its ROMs cannot be written into a new
// rar here, so the write is refused with the reason and the rar stays whole where it was.
TEST_F(RarRootTest, RarThatNeedsAFixStaysWhole)
{
    QList<TRom> solid = SolidRoms();
    ASSERT_EQ(solid.size(), 7);
    solid.removeLast(); // test6.bin is unknown to the DAT
    Import(solid);
    ASSERT_TRUE(QFile::copy(RarFixture("read_format_rar5_solid.rar"), roms + QStringLiteral("solid.rar")));
    const std::multiset<QByteArray> inputs = Inventory({roms});
    Scan(Params(2), host);
    EXPECT_EQ(Counts(), QStringLiteral("1/6/1/6"));
    EXPECT_EQ(FileNames(roms), QStringList{QStringLiteral("/solid.rar")});
    EXPECT_EQ(Logged(181, lekError, QStringLiteral("RAR")), 1) << "once per archive";
    ExpectEveryInputKept(inputs);
}

// A rar that needs a fix, whose ROMs a second, complete set holds too: its own set cannot be
// written here, so the rar goes back in place whole, although every ROM of it is present elsewhere.
TEST_F(RarRootTest, RarWhoseRomsAnotherSetHoldsStaysWhenItsSetCannotBeWritten)
{
    QList<TRom> solid = SolidRoms();
    ASSERT_EQ(solid.size(), 7);
    QList<TRom> dat;
    for (TRom rom : solid) {
        rom.set = QStringLiteral("other");
        dat.append(rom);
    }
    solid.removeLast(); // test6.bin is only the other set's: "solid" must be fixed
    dat = solid + dat;
    Import(dat);
    ASSERT_TRUE(QFile::copy(RarFixture("read_format_rar5_solid.rar"), roms + QStringLiteral("solid.rar")));
    ASSERT_TRUE(QFile::copy(RarFixture("read_format_rar5_solid.rar"), roms + QStringLiteral("other.rar")));
    const std::multiset<QByteArray> inputs = Inventory({roms});
    Scan(Params(2), host);
    EXPECT_EQ(Counts(), QStringLiteral("2/13/2/13"));
    EXPECT_EQ(FileNames(roms), (QStringList{QStringLiteral("/other.rar"), QStringLiteral("/solid.rar")}));
    EXPECT_TRUE(FileNames(backup).isEmpty());
    ExpectEveryInputKept(inputs);
}

// A rebuild into a rar root refuses the write of each set archive once, with the reason, and
// keeps the source.
TEST_F(RarRootTest, RebuildIntoARarRootKeepsTheSource)
{
    const QByteArray a = "rom a of set s", b = "rom b of set s";
    Import({{"s", "a.bin", a}, {"s", "b.bin", b}});
    WriteFile(source + "a.bin", a);
    Zip(source + "pack.zip", {{"b.bin", b}});
    const std::multiset<QByteArray> inputs = Inventory({source});
    TScanRunParams p = Params(2);
    p.RebuildMode = true;
    p.RebuildSources = {source};
    Scan(p, host);
    EXPECT_EQ(Logged(181, lekError, roms + QStringLiteral("s.rar")), 2) << "one refusal per call and archive";
    for (const TLogged &e : host.log)
        if (e.message == GetLangText(181))
            EXPECT_TRUE(e.detail.contains(QStringLiteral("RAR"))) << e.detail.toStdString();
    EXPECT_TRUE(QFileInfo::exists(source + QStringLiteral("a.bin")));
    EXPECT_TRUE(QFileInfo::exists(source + QStringLiteral("pack.zip")));
    EXPECT_TRUE(FileNames(roms).isEmpty());
    ExpectEveryInputKept(inputs);
}

// ---- The backup folder as a rebuild source ----

TEST_F(ScanFixTest, RebuildFromTheBackupFolderOrAFolderHoldingIt)
{
    const QByteArray a = "rom a of set s", b = "rom b of set s", junk = "kept in the backup";
    Import({{"s", "a.bin", a}, {"s", "b.bin", b}});
    for (const bool holding : {false, true}) {
        SCOPED_TRACE(holding ? "source holds the backup folder" : "source is the backup folder");
        QDir(roms).removeRecursively();
        QDir(backup).removeRecursively();
        QDir(source).removeRecursively();
        QDir(cache).removeRecursively();
        QDir().mkpath(roms);
        TScanRunParams p = Params(1);
        if (holding)
            p.BackupPath = source + QStringLiteral("backup/");
        const QString kept = p.BackupPath;
        WriteFile(kept + "old/a.bin", a);
        Zip(kept + "s.zip", {{"b.bin", b}, {"zz.txt", junk}});
        WriteFile(kept + "junk.txt", junk);
        const std::multiset<QByteArray> inputs = Inventory({kept});
        p.RebuildMode = true;
        p.RebuildSources = {holding ? source : kept};
        host = ScriptedHost();
        Scan(p, host);
        EXPECT_TRUE(Have("s", "a.bin"));
        EXPECT_TRUE(Have("s", "b.bin"));
        EXPECT_EQ(FileNames(roms), QStringList{QStringLiteral("/s.zip")});
        // Used files left the backup folder into the set; nothing else moved.
        EXPECT_FALSE(QFileInfo::exists(kept + QStringLiteral("old/a.bin")));
        EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral("junk.txt")));
        EXPECT_EQ(ZipMembers(kept + QStringLiteral("s.zip")), QList<QByteArray>{junk});
        const std::multiset<QByteArray> after = Inventory({source, roms, kept});
        for (const QByteArray &sha1 : inputs)
            EXPECT_TRUE(after.count(sha1) > 0) << "lost: " << sha1.toStdString();
    }
}

} // namespace

#include "scanner/ArchiveHashing.h"

#include "platform/archive/ArchiveExtractor.h"
#include "platform/archive/MemberNames.h"
#include "platform/archive/RarHeaderReader.h"
#include "platform/archive/ZipReader.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"

#include <QDirIterator>
#include <QMap>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace pelagor::test;

namespace {

QByteArray RandomBytes(qint64 size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(generator.generate() & 0x3f); // compressible, so the members are deflated
    return data;
}

// Hashes of every file below folder by relative path, through the file path of the hasher.
QMap<QString, TFileHashes> HashTree(const QString &folder)
{
    QMap<QString, TFileHashes> out;
    THasher hasher;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(path.mid(folder.size() + 1), hasher.HashFile(path, hkAll));
    }
    return out;
}

struct TStreamed
{
    QMap<QString, TMemberHashes> members;
    QStringList errors;
    bool ok = false;
    QString error;
};

TStreamed Stream(const QString &archive, unsigned kinds, bool useStoredCrc, bool split = true)
{
    TStreamed out;
    THasher hasher(split);
    out.ok = HashArchiveMembers(archive, kinds, useStoredCrc, hasher, [&](const TMemberHashes &m) {
        if (!m.Error.isEmpty())
            out.errors << m.Name + ": " + m.Error;
        else if (!out.members.contains(m.Name))
            out.members.insert(m.Name, m);
    }, out.error);
    return out;
}

// Streamed hashes must equal those of the extracted files, member for member; the stored CRCs
// (where the headers have them) must agree with both.
void ExpectStreamingMatchesExtraction(const QString &archive, const QString &extracted)
{
    const QMap<QString, TFileHashes> files = HashTree(extracted);
    ASSERT_FALSE(files.isEmpty());
    for (const bool split : {true, false}) {
        const TStreamed streamed = Stream(archive, hkAll, false, split);
        ASSERT_TRUE(streamed.ok) << qPrintable(streamed.error);
        EXPECT_TRUE(streamed.errors.isEmpty()) << qPrintable(streamed.errors.join('\n'));
        EXPECT_EQ(streamed.members.keys(), files.keys());
        for (auto it = files.begin(); it != files.end(); ++it) {
            const TMemberHashes m = streamed.members.value(it.key());
            EXPECT_EQ(m.Hashes.Crc, it->Crc) << qPrintable(it.key());
            EXPECT_EQ(m.Hashes.Md5, it->Md5) << qPrintable(it.key());
            EXPECT_EQ(m.Hashes.Sha1, it->Sha1) << qPrintable(it.key());
            EXPECT_EQ(m.Hashes.Size, it->Size) << qPrintable(it.key());
            EXPECT_FALSE(m.StoredCrc);
        }
    }
    const TStreamed stored = Stream(archive, hkCrc, true);
    ASSERT_TRUE(stored.ok) << qPrintable(stored.error);
    for (auto it = files.begin(); it != files.end(); ++it)
        EXPECT_EQ(stored.members.value(it.key()).Hashes.Crc, it->Crc) << qPrintable(it.key());
}

// A folder of files of several sizes, among them one larger than the hasher's buffer.
QString MakeSourceFolder()
{
    const QString dir = NewTempDir(QStringLiteral("src"));
    WriteFile(dir + "/in/empty.bin", {});
    WriteFile(dir + "/in/small.txt", "The quick brown fox jumps over the lazy dog");
    WriteFile(dir + "/in/sub/big.bin", RandomBytes(3 * 1024 * 1024 + 11, 5));
    WriteFile(dir + "/in/sub/mid.bin", RandomBytes(300000, 6));
    return dir;
}

} // namespace

TEST(ArchiveHashingTest, ZipMembersStreamedEqualTheExtractedFiles)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QString dir = MakeSourceFolder();
    ASSERT_TRUE(RunSevenZip(dir + "/in", {"a", "-tzip", "-mx=5", "../t.zip", "."}));
    ZipReader reader;
    ASSERT_TRUE(reader.Open(dir + "/t.zip"));
    ASSERT_TRUE(ExtractZipEntries(reader.Handle(), dir + "/out").ok);
    ExpectStreamingMatchesExtraction(dir + "/t.zip", dir + "/out");
    const TStreamed stored = Stream(dir + "/t.zip", hkCrc, true);
    for (const TMemberHashes &m : stored.members)
        EXPECT_TRUE(m.StoredCrc) << qPrintable(m.Name);
}

TEST(ArchiveHashingTest, SevenZipMembersStreamedEqualTheExtractedFiles)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QString dir = MakeSourceFolder();
    // Solid and not solid: a solid block is one stream that every member is cut from.
    for (const QString &solid : {QStringLiteral("-ms=on"), QStringLiteral("-ms=off")}) {
        QFile::remove(dir + "/t.7z");
        ASSERT_TRUE(RunSevenZip(dir + "/in", {"a", "-t7z", "-mx=5", solid, "../t.7z", "."}));
        const QString out = dir + "/out" + solid;
        ASSERT_TRUE(RunSevenZip(dir, {"x", "-o" + out, "t.7z"}));
        ExpectStreamingMatchesExtraction(dir + "/t.7z", out);
        const TStreamed stored = Stream(dir + "/t.7z", hkCrc | hkMd5, true);
        EXPECT_TRUE(stored.members.value("sub/big.bin").StoredCrc);
        EXPECT_FALSE(stored.members.value("sub/big.bin").Hashes.Md5.isEmpty());
    }
}

TEST(ArchiveHashingTest, RarMembersStreamedEqualTheExtractedFiles)
{
    for (const char *name : {"read_format_rar.rar", "read_format_rar5_stored.rar", "read_format_rar5_solid.rar",
                             "read_format_rar5_compressed.rar", "read_format_rar5_multiple_files_solid.rar",
                             "read_format_rar_unicode.rar", "read_format_rar5_blake2.rar",
                             "rar_multivolume_single_file.part1.rar"}) {
        SCOPED_TRACE(name);
        const QString archive = RarFixture(name);
        const ArchiveListing listing = ListRarArchive(archive);
        ASSERT_TRUE(listing.ok);
        const QString out = NewTempDir() + "/out";
        const ExtractResult extracted = ExtractWithLibarchive(listing.volumePaths, out);
        ASSERT_TRUE(extracted.ok) << qPrintable(extracted.error);
        ExpectStreamingMatchesExtraction(archive, out);
    }
    // BLAKE2 archives store no CRC: it is computed even when stored ones are preferred.
    const TStreamed blake = Stream(RarFixture("read_format_rar5_blake2.rar"), hkCrc, true);
    ASSERT_FALSE(blake.members.isEmpty());
    for (const TMemberHashes &m : blake.members)
        EXPECT_FALSE(m.StoredCrc);
}

TEST(ArchiveHashingTest, UnreadableMembersAreReportedNeverHashed)
{
    const QString dir = NewTempDir();
    // A stored zip member whose data no longer matches its CRC: damaged, not another file.
    QByteArray zip = BuildRawZip({{"good.bin", "good data", 0, 0, 0}, {"bad.bin", "original data", 0, 0, 0},
                                  {"after.bin", "more", 0, 0, 0}});
    zip[zip.indexOf("original data")] = 'O';
    WriteFile(dir + "/damaged.zip", zip);
    const TStreamed damaged = Stream(dir + "/damaged.zip", hkAll, false);
    EXPECT_TRUE(damaged.ok);
    EXPECT_EQ(damaged.members.keys(), (QList<QString>{"after.bin", "good.bin"}));
    ASSERT_EQ(damaged.errors.size(), 1);
    EXPECT_TRUE(damaged.errors[0].startsWith("bad.bin")) << qPrintable(damaged.errors[0]);

    // Encrypted members: reported, nothing asked, no hash.
    WriteFile(dir + "/enc.zip", BuildRawZip({{"a.bin", "abc", 0, 0, 0}, {"b.bin", "secret", 1, 0, 0}}));
    const TStreamed encZip = Stream(dir + "/enc.zip", hkAll, false);
    EXPECT_EQ(encZip.members.keys(), QList<QString>{"a.bin"});
    EXPECT_EQ(encZip.errors.size(), 1);
    // Both sample sets hold plain a.txt, c.txt and encrypted b.txt, d.txt.
    for (const char *name : {"read_format_rar4_encrypted.rar", "read_format_rar5_encrypted.rar"}) {
        SCOPED_TRACE(name);
        const TStreamed enc = Stream(RarFixture(name), hkAll, false);
        EXPECT_TRUE(enc.ok) << qPrintable(enc.error);
        EXPECT_EQ(enc.members.keys(), (QList<QString>{"a.txt", "c.txt"}));
        EXPECT_EQ(enc.errors.size(), 2) << qPrintable(enc.errors.join('\n'));
        EXPECT_EQ(enc.members.value("a.txt").Hashes.Crc, "EE5A6E55");
    }
    // Two of eight volumes: the data ends early and no member gets a hash from half its data.
    QFile::copy(RarFixture("read_format_rar5_multiarchive.part01.rar"), dir + "/m.part01.rar");
    QFile::copy(RarFixture("read_format_rar5_multiarchive.part02.rar"), dir + "/m.part02.rar");
    const TStreamed partial = Stream(dir + "/m.part01.rar", hkAll, false);
    EXPECT_FALSE(partial.ok);
    EXPECT_TRUE(partial.members.isEmpty());

    // Not an archive at all, and a missing one.
    WriteFile(dir + "/fake.7z", "not an archive");
    EXPECT_FALSE(Stream(dir + "/fake.7z", hkAll, false).ok);
    EXPECT_FALSE(Stream(dir + "/missing.zip", hkAll, false).ok);
    EXPECT_FALSE(Stream(dir + "/plain.bin", hkAll, false).ok);
}

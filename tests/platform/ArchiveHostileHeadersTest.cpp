// Damaged and hostile archive headers: sizes that wrap the read position back, name and record
// lengths beyond their header, counts that would make the reader allocate far more than the
// archive holds. Each must fail cleanly, quickly and without large allocations.
#include "platform/archive/ArchiveLimits.h"
#include "platform/archive/RarHeaderReader.h"
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/ZipReader.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace pelagor::test;

namespace {

const QByteArray kRar4Signature("Rar!\x1a\x07\x00", 7);
const QByteArray kRar5Signature("Rar!\x1a\x07\x01\x00", 8);

QByteArray Vint(quint64 value)
{
    QByteArray out;
    do {
        quint8 byte = value & 0x7f;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.append(char(byte));
    } while (value);
    return out;
}

// A RAR 5 header block around body (type, flags, sizes and type-specific fields).
QByteArray Rar5Block(const QByteArray &body)
{
    const QByteArray sized = Vint(quint64(body.size())) + body;
    QByteArray block;
    PutLe(block, Crc(sized), 4);
    return block + sized;
}

QByteArray Rar5MainBlock()
{
    return Rar5Block(Vint(1) + Vint(0) + Vint(0));
}

// type 2, fileFlags 0, unpacked 0, attributes 0, compression 0, host 0, then the name.
QByteArray Rar5FileFields(quint64 nameLength, const QByteArray &name)
{
    return Vint(0) + Vint(0) + Vint(0) + Vint(0) + Vint(0) + Vint(nameLength) + name;
}

QByteArray Rar4MainBlock()
{
    QByteArray rest;
    rest.append(char(0x73));
    PutLe(rest, 0, 2);  // flags
    PutLe(rest, 13, 2); // size
    rest.append(QByteArray(6, '\0'));
    QByteArray block;
    PutLe(block, Crc(rest) & 0xffff, 2);
    return block + rest;
}

long PeakKilobytes()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// Each archive would keep the reader at the same header for ever (or read past its buffer) when
// a size from the file is trusted.
TEST(RarHostileHeaders, SizesThatWrapOrOverrunFailTheListing)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
        bool ok; // a damaged extra record is skipped; the other damage fails the listing
    };
    QList<Case> cases;
    {
        // RAR 4 service block whose 64-bit data size is minus its own header size.
        QByteArray block(36, '\0');
        block[2] = char(0x7a);
        block[3] = char(0x00);
        block[4] = char(0x81); // long block, large sizes
        block[5] = char(36);
        for (int i = 7; i < 11; ++i)
            block[i] = char(i == 7 ? 0xdc : 0xff);
        for (int i = 32; i < 36; ++i)
            block[i] = char(0xff);
        cases.append({"rar4 data size wraps", kRar4Signature + Rar4MainBlock() + block + QByteArray(64, '\0'), false});
    }
    {
        // RAR 5 file header whose data size is minus the header's own length.
        const QByteArray fields = Rar5FileFields(1, "a");
        const qsizetype bodySize = 1 + 1 + 10 + fields.size(); // type, flags, 10-byte size, fields
        const qsizetype blockSize = 4 + Vint(quint64(bodySize)).size() + bodySize;
        const QByteArray body = Vint(2) + Vint(0x02) + Vint(0 - quint64(blockSize)) + fields;
        ASSERT_EQ(body.size(), bodySize);
        cases.append({"rar5 data size wraps", kRar5Signature + Rar5MainBlock() + Rar5Block(body) + QByteArray(64, '\0'), false});
    }
    {
        // RAR 5 extra record whose size leads back to its own start.
        const QByteArray extra = Vint(0 - quint64(10)) + Vint(7);
        ASSERT_EQ(extra.size(), 11);
        const QByteArray body = Vint(2) + Vint(0x01) + Vint(quint64(extra.size())) + Rar5FileFields(1, "a") + extra;
        cases.append({"rar5 extra record loops", kRar5Signature + Rar5MainBlock() + Rar5Block(body), true});
    }
    {
        // RAR 5 name length that only fits when it is read as a negative number.
        const QByteArray body = Vint(2) + Vint(0) + Rar5FileFields(quint64(1) << 63, "abc");
        cases.append({"rar5 name length", kRar5Signature + Rar5MainBlock() + Rar5Block(body), false});
    }
    const QString dir = NewTempDir();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ArchiveListing listing = ListRarArchive(WriteFile(dir + "/hostile.rar", c.bytes));
        EXPECT_EQ(listing.ok, c.ok) << qPrintable(listing.error);
        EXPECT_LE(listing.members.size(), 1);
        for (const ArchiveMember &member : listing.members)
            EXPECT_EQ(member.name, QStringLiteral("a"));
    }
}

TEST(SevenZipHostileHeaders, HugeCountInATinyHeaderAllocatesNothingLarge)
{
    // Header: main streams info, pack info at 0 with 2^26 streams, then sizes that never come.
    const QByteArray header("\x01\x04\x06\x00\xe4\x00\x00\x00\x09", 9);
    QByteArray tail;
    PutLe(tail, 0, 8);
    PutLe(tail, quint64(header.size()), 8);
    PutLe(tail, Crc(header), 4);
    QByteArray archive("7z\xbc\xaf\x27\x1c\x00\x04", 8);
    PutLe(archive, Crc(tail), 4);
    archive += tail + header;

    const QString path = WriteFile(NewTempDir() + "/hostile.7z", archive);
    const long before = PeakKilobytes();
    const ArchiveListing listing = ListSevenZipArchive(path);
    EXPECT_FALSE(listing.ok);
    EXPECT_TRUE(listing.members.isEmpty());
    EXPECT_LT(PeakKilobytes() - before, 64 * 1024) << "kilobytes of peak memory for a 41-byte archive";
}

// An item that carries data is a file, whatever its attributes say: a stray folder bit must not
// hide its data from the listing.
TEST(SevenZipHostileHeaders, ItemWithDataAndAFolderAttributeIsAFile)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QString dir = NewTempDir();
    WriteFile(dir + "/src/a.bin", "payload");
    QFile::setPermissions(dir + "/src/a.bin", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    ASSERT_TRUE(RunSevenZip(dir + "/src", {"a", "-mhc=off", "-m0=Copy", "--", dir + "/t.7z", "a.bin"}));
    QByteArray archive = ReadFile(dir + "/t.7z");
    const quint64 offset = quint64(quint8(archive[12])) | (quint64(quint8(archive[13])) << 8)
                           | (quint64(quint8(archive[14])) << 16) | (quint64(quint8(archive[15])) << 24);
    QByteArray header = archive.mid(32 + qsizetype(offset));
    QByteArray attribute;
    PutLe(attribute, 0x8000u | (0100644u << 16) | 0x20u, 4);
    const qsizetype at = header.indexOf(attribute);
    ASSERT_GE(at, 0) << "attribute not found in the plain header";
    header[at] = char(0x30); // archive + directory
    archive.replace(32 + qsizetype(offset), header.size(), header);
    QByteArray crc;
    PutLe(crc, Crc(header), 4);
    archive.replace(28, 4, crc);
    crc.clear();
    PutLe(crc, Crc(archive.mid(12, 20)), 4);
    archive.replace(8, 4, crc);

    const ArchiveListing listing = ListSevenZipArchive(WriteFile(dir + "/patched.7z", archive));
    ASSERT_TRUE(listing.ok) << qPrintable(listing.error);
    ASSERT_EQ(listing.members.size(), 1);
    EXPECT_FALSE(listing.members[0].isFolder);
    EXPECT_TRUE(listing.members[0].hasCrc);
    EXPECT_EQ(listing.members[0].crc, Crc("payload"));
    EXPECT_EQ(listing.members[0].size, 7u);
}

// ---- Zip end records ----

namespace {

// A zip of `count` one-byte members.
QByteArray ZipOf(int count)
{
    QList<RawZipEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.append({"m" + QByteArray::number(i) + ".bin", QByteArray(1, char('a' + i % 26))});
    return BuildRawZip(entries);
}

// The same archive with its end record rewritten for zip64: the zip64 end record and its locator
// before it, and the classic record's fields all "see zip64".
QByteArray AsZip64(const QByteArray &zip, int count)
{
    const QByteArray end = zip.right(22);
    const auto le32 = [&](int at) {
        return quint32(quint8(end[at])) | quint32(quint8(end[at + 1])) << 8 | quint32(quint8(end[at + 2])) << 16
            | quint32(quint8(end[at + 3])) << 24;
    };
    const quint64 directorySize = le32(12), directoryOffset = le32(16);
    QByteArray out = zip.left(zip.size() - 22);
    const quint64 record64At = quint64(out.size());
    PutLe(out, 0x06064b50, 4);
    PutLe(out, 44, 8);
    PutLe(out, 45, 2);
    PutLe(out, 45, 2);
    PutLe(out, 0, 4);
    PutLe(out, 0, 4);
    PutLe(out, quint64(count), 8);
    PutLe(out, quint64(count), 8);
    PutLe(out, directorySize, 8);
    PutLe(out, directoryOffset, 8);
    PutLe(out, 0x07064b50, 4);
    PutLe(out, 0, 4);
    PutLe(out, record64At, 8);
    PutLe(out, 1, 4);
    PutLe(out, 0x06054b50, 4);
    PutLe(out, 0xFFFF, 2);
    PutLe(out, 0xFFFF, 2);
    PutLe(out, 0xFFFF, 2);
    PutLe(out, 0xFFFF, 2);
    PutLe(out, 0xFFFFFFFF, 4);
    PutLe(out, 0xFFFFFFFF, 4);
    PutLe(out, 0, 2);
    return out;
}

// The archive with a comment: the end record's comment length set and the text appended.
QByteArray WithComment(const QByteArray &zip, const QByteArray &comment)
{
    QByteArray out = zip.left(zip.size() - 2);
    PutLe(out, quint64(comment.size()), 2);
    return out + comment;
}

} // namespace

// Thousands of end records, each pointing at a central directory of thousands of entries, would
// have libzip read that directory once per record: the file is refused before that. Real zips
// with zip64 records, comments (even ones holding the record's signature), a stored zip as last
// member, or a few records from appended updates still open.
TEST(ZipHostileHeaders, ThousandsOfEndRecordsAreRefusedRealZipsStillOpen)
{
    const QString dir = NewTempDir(QStringLiteral("zipend"));
    const QByteArray base = ZipOf(3000);
    QByteArray flooded = base;
    for (int i = 0; i < 2900; ++i)
        flooded += base.right(22);
    QElapsedTimer timer;
    timer.start();
    const ArchiveListing refused = ListZipArchive(WriteFile(dir + "/flooded.zip", flooded));
    EXPECT_LT(timer.elapsed(), 60000); // a hang guard only, out of reach of a loaded machine
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.error.isEmpty());

    const QByteArray small = ZipOf(3);
    const QByteArray inner = BuildRawZip({{"inner.bin", "x"}});
    QByteArray appended = base;
    for (int i = 0; i < 3; ++i)
        appended += base.right(22);
    struct Case
    {
        const char *what;
        QByteArray zip;
        qsizetype members;
    };
    const Case cases[] = {
        {"plain", small, 3},
        {"zip64", AsZip64(small, 3), 3},
        {"comment", WithComment(small, "made by hand"), 3},
        {"comment holding signatures", WithComment(small, QByteArray("PK\x05\x06 fake ").repeated(500)), 3},
        {"stored zip last", BuildRawZip({{"a.bin", "a"}, {"inner.zip", inner}}), 2},
        {"a few appended updates", appended, 3000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ArchiveListing listing = ListZipArchive(WriteFile(dir + "/valid.zip", c.zip));
        EXPECT_TRUE(listing.ok) << listing.error.toStdString();
        EXPECT_EQ(listing.members.size(), c.members);
    }
}

// A caller's bounds hold at their edge: an LZMA window counts only as far as its folder's data
// reaches, and items, streams and header size are each refused one past the bound.
TEST(SevenZipHostileHeaders, LimitsRefuseOnePastTheirBound)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QString dir = NewTempDir();
    QByteArray data(65536, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 7919) >> 3);
    WriteFile(dir + "/src/a.bin", data);
    WriteFile(dir + "/src/b.bin", "b");
    ASSERT_TRUE(RunSevenZip(dir + "/src", {"a", "-mhc=off", "-ms=on", "-m0=LZMA:d=1m", "--", dir + "/t.7z", "a.bin", "b.bin"}));
    const QString path = dir + "/t.7z";
    const qint64 headerSize = [&] {
        const QByteArray bytes = ReadFile(path);
        qint64 size = 0;
        for (int i = 0; i < 8; ++i)
            size |= qint64(quint8(bytes[20 + i])) << (8 * i);
        return size;
    }();
    struct Case
    {
        quint64 maxCount, maxHeaderSize, maxDecoderMemory;
        bool ok;
    };
    const quint64 unbounded = ~0ull;
    const Case cases[] = {
        {2, quint64(headerSize), 65537, true}, // one solid folder of both files: 65537 bytes
        {2, quint64(headerSize), 65536, false},
        {1, unbounded, unbounded, false},
        {2, quint64(headerSize) - 1, unbounded, false},
    };
    for (const Case &c : cases) {
        SevenZipLimits limits;
        limits.maxCount = c.maxCount;
        limits.maxHeaderSize = c.maxHeaderSize;
        limits.maxDecoderMemory = c.maxDecoderMemory;
        bool overLimit = false;
        const ArchiveListing listing = ListSevenZipArchive(path, limits, &overLimit);
        EXPECT_EQ(listing.ok, c.ok) << c.maxCount << " " << c.maxHeaderSize << " " << c.maxDecoderMemory << ": "
                                    << qPrintable(listing.error);
        EXPECT_EQ(overLimit, !c.ok);
        EXPECT_EQ(listing.members.size(), c.ok ? 2 : 0);
    }
}

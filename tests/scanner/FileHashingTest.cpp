/*
 * Checks the hashing code against published digests, against values from other libraries, and on
 * inputs that fail or cannot be read. Data reaches it either as a file on disk or through
 * TPieceSource, which hands out short pieces and can break off with an error. The same input goes
 * through THasher, with its split argument both on and off, and through the free functions, and
 * all must give the same upper-case texts. A hasher is reused on purpose, also after a failure,
 * since no state may carry over from one run to the next.
 */
#include "scanner/FileHashing.h"

#include "tests/common/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <unistd.h>

using namespace pelagor::test;

namespace {

// Reference values from libraries other than the ones the hasher uses (Qt's own MD5/SHA-1 and
// the zip CRC of libdeflate), so a mistake in the pipeline cannot hide behind itself.
TFileHashes Reference(const QByteArray &data)
{
    TFileHashes h;
    // Eight digits with leading zeros, so 0x1A becomes 0000001A.
    h.Crc = QStringLiteral("%1").arg(libdeflate_crc32(0, data.constData(), size_t(data.size())), 8, 16, QLatin1Char('0')).toUpper();
    h.Md5 = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toUpper());
    h.Sha1 = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex().toUpper());
    h.Size = data.size();
    return h;
}

// The same size and seed give the same bytes on every run, so a failure can be repeated.
QByteArray RandomBytes(qint64 size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(generator.generate() & 0xff);
    return data;
}

// Delivers its bytes in pieces of odd sizes, then fails or ends.
class TPieceSource : public TByteSource
{
public:
    // A negative failAfter means that the source never fails, and 0 that the first Read already
    // does. The value for expected is only reported, with -1 for an unknown size; it does not
    // limit what is delivered.
    TPieceSource(const QByteArray &data, qint64 failAfter, qint64 expected)
        : data(data), failAfter(failAfter), expected(expected) {}
    qint64 Read(char *out, qint64 size) override
    {
        // Tested before the end of the data: with failAfter equal to the data size all bytes are
        // delivered, and then comes -1 where a normal end would give 0.
        if (failAfter >= 0 && position >= failAfter) {
            error = QStringLiteral("device gone");
            return -1;
        }
        // At most 77777 bytes for each call, however many are asked for, so the reader has to cope
        // with short reads. At the end of the data this becomes 0.
        qint64 n = std::min<qint64>({size, 77777, data.size() - position});
        // Stops exactly at the failure point: with failAfter 100 the first call delivers 100 bytes
        // and the next one fails.
        if (failAfter >= 0)
            n = std::min(n, failAfter - position);
        memcpy(out, data.constData() + position, size_t(n));
        position += n;
        return n;
    }
    qint64 ExpectedSize() const override { return expected; }

private:
    QByteArray data;
    qint64 failAfter;
    qint64 expected;
    qint64 position = 0;
};

} // namespace

TEST(FileHashingTest, EmptyInputAndPublishedVectors)
{
    const QString dir = NewTempDir();
    const QString empty = WriteFile(dir + "/empty.bin", {});
    // Empty input has a proper hash of its own; an empty text would mean that nothing was
    // computed.
    EXPECT_EQ(FileCrc32(empty), "00000000");
    // The second argument selects the digest: 0 for MD5, 1 for SHA-1.
    EXPECT_EQ(FileHashHex(empty, 0), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(FileHashHex(empty, 1), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");

    // CRC-32 check value; RFC 1321 and FIPS 180 examples.
    const QString digits = WriteFile(dir + "/digits.txt", "123456789");
    EXPECT_EQ(FileCrc32(digits), "CBF43926");
    const QString abc = WriteFile(dir + "/abc.txt", "abc");
    EXPECT_EQ(FileHashHex(abc, 0), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(FileHashHex(abc, 1), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    const QString fox = WriteFile(dir + "/fox.txt", "The quick brown fox jumps over the lazy dog");
    EXPECT_EQ(FileCrc32(fox), "414FA339");
    EXPECT_EQ(FileHashHex(fox, 0), "9E107D9D372BB6826BD81D3542A419D6");
    EXPECT_EQ(FileHashHex(fox, 1), "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12");

    THasher hasher;
    const TFileHashes all = hasher.HashFile(fox, hkAll);
    EXPECT_EQ(all.Crc, "414FA339");
    EXPECT_EQ(all.Md5, "9E107D9D372BB6826BD81D3542A419D6");
    EXPECT_EQ(all.Sha1, "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12");
    EXPECT_EQ(all.Size, 43);
}

TEST(FileHashingTest, SizesAroundTheBufferEdgesOnBothPaths)
{
    const QString dir = NewTempDir();
    const qint64 MiB = 1024 * 1024;
    // One byte below, at and above 1 MiB, the same at and above 4 MiB, and 9 MiB + 7, which runs
    // through several megabytes and ends in a partial one.
    for (const qint64 size : {qint64(0), qint64(1), MiB - 1, MiB, MiB + 1, 4 * MiB, 4 * MiB + 1, 9 * MiB + 7}) {
        const QByteArray data = RandomBytes(size, quint32(size) + 1);
        const QString path = WriteFile(dir + QStringLiteral("/f%1.bin").arg(size), data);
        const TFileHashes want = Reference(data);
        for (const bool split : {true, false}) {
            SCOPED_TRACE(QStringLiteral("size %1 split %2").arg(size).arg(split).toStdString());
            THasher hasher(split);
            // The same hasher twice: its buffers and digests must start clean each time.
            for (int round = 0; round < 2; ++round) {
                const TFileHashes got = hasher.HashFile(path, hkAll);
                EXPECT_EQ(got.Crc, want.Crc);
                EXPECT_EQ(got.Md5, want.Md5);
                EXPECT_EQ(got.Sha1, want.Sha1);
                EXPECT_EQ(got.Size, size);
            }
            // Each hash alone and in pairs gives the same texts; the others stay empty.
            const TFileHashes crc = hasher.HashFile(path, hkCrc);
            EXPECT_EQ(crc.Crc, want.Crc);
            EXPECT_TRUE(crc.Md5.isEmpty() && crc.Sha1.isEmpty());
            const TFileHashes md5 = hasher.HashFile(path, hkMd5 | hkCrc);
            EXPECT_EQ(md5.Md5, want.Md5);
            EXPECT_EQ(md5.Crc, want.Crc);
            const TFileHashes sha = hasher.HashFile(path, hkSha1);
            EXPECT_EQ(sha.Sha1, want.Sha1);
        }
        EXPECT_EQ(FileCrc32(path), want.Crc);
        EXPECT_EQ(FileHashHex(path, 0), want.Md5);
        EXPECT_EQ(FileHashHex(path, 1), want.Sha1);
    }
}

TEST(FileHashingTest, SourcesOfUnknownSizeAndOddPieces)
{
    const QByteArray data = RandomBytes(3 * 1024 * 1024 + 5, 7);
    const TFileHashes want = Reference(data);
    // Once without a known size and once with the right one. Read in full pieces, the 3145733
    // bytes come as 40 times 77777 and a last piece of 34653.
    for (const qint64 expected : {qint64(-1), qint64(data.size())}) {
        TPieceSource source(data, -1, expected);
        THasher hasher;
        const TFileHashes got = hasher.Hash(source, hkAll);
        EXPECT_EQ(got.Crc, want.Crc);
        EXPECT_EQ(got.Md5, want.Md5);
        EXPECT_EQ(got.Sha1, want.Sha1);
    }
}

TEST(FileHashingTest, ReadErrorsRaiseAndNeverGiveAHash)
{
    const QByteArray data = RandomBytes(6 * 1024 * 1024, 3);
    // Failing early, mid-way and right at the end; on both paths, and the hasher still works.
    for (const qint64 failAfter : {qint64(0), qint64(1024 * 1024 + 3), qint64(data.size())}) {
        for (const bool split : {true, false}) {
            THasher hasher(split);
            TPieceSource source(data, failAfter, data.size());
            EXPECT_THROW(hasher.Hash(source, hkAll), FileError);
            // A new source is needed, as the first one would go on failing, but the hasher is the
            // same: what it took in before the error must not leak into this result.
            TPieceSource good(data, -1, data.size());
            EXPECT_EQ(hasher.Hash(good, hkAll).Md5, Reference(data).Md5);
        }
    }
    // The first 100 bytes arrive before the error, so a hash of just those would be the wrong
    // outcome. Each call gets its own source, because a source cannot be rewound.
    TPieceSource stream(data, 100, -1);
    EXPECT_THROW(StreamHashHex(stream, false), FileError);
    TPieceSource crcStream(data, 100, -1);
    EXPECT_THROW(StreamCrc32(crcStream, 0xFFFFFFFF), FileError);
}

TEST(FileHashingTest, MissingFoldersAndUnreadableFiles)
{
    const QString dir = NewTempDir();
    // Missing paths and folders: CRC raises, MD5/SHA-1 give "" (nothing there to hash).
    for (const QString &path : {dir + "/missing.bin", dir}) {
        EXPECT_THROW(FileCrc32(path), FileError);
        EXPECT_EQ(FileHashHex(path, 0), "");
        EXPECT_EQ(FileHashHex(path, 1), "");
        THasher hasher;
        EXPECT_THROW(hasher.HashFile(path, hkAll), FileError);
    }
    // A file that exists but cannot be read is never "not computed": it raises.
    const QString locked = WriteFile(dir + "/locked.bin", "data");
    QFile::setPermissions(locked, QFileDevice::Permissions());
    // An account such as root can read files whatever their permission bits say, and the checks
    // below would then prove nothing. The checks above have already run when the test is skipped
    // here.
    PermissionsBind bind;
    if (!bind.ready)
        GTEST_SKIP() << "permissions cannot be made to bind here (" << qPrintable(bind.why) << ")";
    // Makes sure of the premise: the file really cannot be opened by this process.
    ASSERT_FALSE(QFile(locked).open(QIODevice::ReadOnly));
    EXPECT_THROW(FileCrc32(locked), FileError);
    EXPECT_THROW(FileHashHex(locked, 0), FileError);
    EXPECT_THROW(FileHashHex(locked, 1), FileError);
}

TEST(FileHashingTest, NumberFormattingAndRunningCrc)
{
    EXPECT_EQ(IntToHex8(0), "00000000");
    EXPECT_EQ(IntToHex8(0xFFFFFFFF), "FFFFFFFF");
    EXPECT_EQ(IntToHex8(255), "000000FF");
    EXPECT_EQ(IntToHex8(0x1234ABCD), "1234ABCD");
    EXPECT_EQ(WordToHex(0x0A0B), "0A0B");

    // The bare running value: start 0xFFFFFFFF, complement at the end, in any number of pieces.
    const QByteArray data = "123456789";
    quint32 crc = 0xFFFFFFFF;
    crc = UpdateCrc32(data.constData(), 4, crc);
    // A length of zero or below must leave the running value as it is. The real pieces are "1234"
    // and "56789", which together make up the check string.
    crc = UpdateCrc32(data.constData() + 4, 0, crc);
    crc = UpdateCrc32(data.constData() + 4, -3, crc);
    crc = UpdateCrc32(data.constData() + 4, 5, crc);
    EXPECT_EQ(~crc, 0xCBF43926u);
    TPieceSource stream(data, -1, -1);
    // The stream function also returns the bare running value, so the caller has to complement it.
    EXPECT_EQ(~StreamCrc32(stream, 0xFFFFFFFF), 0xCBF43926u);
}

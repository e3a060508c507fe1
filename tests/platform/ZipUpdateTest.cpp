// Members added through a zip update, small ones deflated in one piece, large ones streamed,
// and stored ones: whatever the level and whether the archive is new or already holds an entry
// of that name, another zip reader (Python's zipfile) finds the bytes, the CRC, the method and
// the file's date as they should be.
#include "platform/archive/ZipUpdate.h"
#include "tests/common/TestSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

using namespace pelagor::test;

namespace {

// Compressible bytes (six random bits in each), so that deflate has work to do.
QByteArray Bytes(qint64 size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = char(0x30 + ((x >> 24) & 0x3f));
    }
    return data;
}

// name|method|crc|size|date|sha-of-content per member, then "test=<first bad member or None>".
QStringList PythonReading(const QString &zip)
{
    const char *script = "import sys, zipfile, hashlib\n"
                         "z = zipfile.ZipFile(sys.argv[1])\n"
                         "for i in z.infolist():\n"
                         "    d = z.read(i)\n"
                         "    print('%s|%d|%08x|%d|%04d%02d%02d%02d%02d%02d|%s' % ((i.filename, i.compress_type, i.CRC, i.file_size) + i.date_time + (hashlib.sha1(d).hexdigest(),)))\n"
                         "print('test=%s' % z.testzip())\n";
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), zip});
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString Expected(const QString &name, int method, const QByteArray &data, const QString &file)
{
    // A zip's date has two-second steps, in local time.
    QDateTime when = QFileInfo(file).lastModified();
    const QTime t = when.time();
    when.setTime(QTime(t.hour(), t.minute(), t.second() - t.second() % 2));
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(name)
        .arg(method)
        .arg(crc, 8, 16, QLatin1Char('0'))
        .arg(data.size())
        .arg(when.toString(QStringLiteral("yyyyMMddhhmmss")))
        .arg(QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex()));
}

} // namespace

TEST(ZipUpdateTest, AddedMembersReadBackEverywhere)
{
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    struct TCase
    {
        const char *name;
        int level;
        qint64 size;
        bool replaces; // the archive exists and holds a stored entry of the same name
    };
    const TCase cases[] = {
        {"empty file", 6, 0, false},
        {"one byte, fastest", 1, 1, false},
        {"small, normal", 6, 300 * 1024, false},
        {"small, maximum", 9, 70 * 1024, false},
        {"stored", 0, 50 * 1024, false},
        {"replaces a stored entry", 6, 90 * 1024, true},
        {"large, streamed", 6, (qint64(8) << 20) + 12345, false},
    };
    QTemporaryDir dir;
    int round = 0;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        const QString zip = dir.filePath(QStringLiteral("set%1.zip").arg(round));
        const QByteArray data = Bytes(c.size, quint32(round));
        const QString file = WriteFile(dir.filePath(QStringLiteral("rom%1.bin").arg(round)), data);
        const QByteArray other = Bytes(4000, 99);
        const QString otherFile = WriteFile(dir.filePath(QStringLiteral("other%1.bin").arg(round)), other);
        if (c.replaces) {
            ZipArchiveUpdate first(zip);
            ASSERT_TRUE(first.Open());
            ASSERT_TRUE(first.AddFile(otherFile, QStringLiteral("rom.bin"), 0));
            ASSERT_TRUE(first.AddFile(otherFile, QStringLiteral("keep.bin"), 6));
            ASSERT_EQ(first.Commit(), ZipArchiveUpdate::Result::Written) << qPrintable(first.Error());
        }
        ZipArchiveUpdate update(zip);
        ASSERT_TRUE(update.Open()) << qPrintable(update.Error());
        ASSERT_TRUE(update.AddFile(file, QStringLiteral("rom.bin"), c.level)) << qPrintable(update.Error());
        ASSERT_EQ(update.Commit(), ZipArchiveUpdate::Result::Written) << qPrintable(update.Error());

        QStringList expected;
        if (c.replaces)
            expected << Expected(QStringLiteral("keep.bin"), 8, other, otherFile);
        expected << Expected(QStringLiteral("rom.bin"), c.level == 0 ? 0 : 8, data, file);
        expected.sort();
        QStringList read = PythonReading(zip);
        ASSERT_FALSE(read.isEmpty());
        EXPECT_EQ(read.takeLast(), QStringLiteral("test=None"));
        read.sort();
        EXPECT_EQ(read, expected);
        if (c.level > 0 && c.size > 1000)
            EXPECT_LT(QFileInfo(zip).size(), c.size) << "not compressed";
    }
}

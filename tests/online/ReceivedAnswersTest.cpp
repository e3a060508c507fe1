// Answers from peers whose headers ask for far more than the requested set can need: many
// items without data, a header that unpacks to hundreds of megabytes, a zip of thousands of
// empty members. Each is refused before it is listed, with the memory the check takes bounded,
// while real answers at the bounds are still read.
#include "online/RequestList.h"

#include "scanner/FileHashing.h"
#include "tests/common/PeakMemory.h"
#include "tests/common/TestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

using pelagor::test::NewTempDir;
using pelagor::test::PeakMemoryGrowthKb;
using pelagor::test::WriteFile;

// Writes the crafted answers into the folder with Python's zipfile and lzma (raw LZMA streams,
// 7z records written field by field).
constexpr char kCraft[] = R"PY(
import lzma, struct, sys, zipfile, zlib
folder = sys.argv[1]

def number(n):
    # 7z's variable-length number: the first byte's high bits say how many bytes follow.
    for extra in range(8):
        if n < (1 << (7 * (extra + 1))):
            high = n >> (8 * extra)
            first = (0xFF00 >> extra) & 0xFF
            return bytes([first | high]) + n.to_bytes(8, 'little')[:extra]
    return b'\xff' + n.to_bytes(8, 'little')

def archive(packed, header):
    start = struct.pack('<QQI', len(packed), len(header), zlib.crc32(header))
    return b'7z\xbc\xaf\x27\x1c\x00\x04' + struct.pack('<I', zlib.crc32(start)) + start + packed + header

def items_header(count):
    names = b'\x00\x00' * count
    bits = b'\xff' * ((count + 7) // 8)
    return (b'\x01\x05' + number(count) + b'\x0e' + number(len(bits)) + bits
            + b'\x11' + number(len(names) + 1) + b'\x00' + names + b'\x00\x00')

def encoded(plain, dictionary):
    packed = lzma.compress(plain, format=lzma.FORMAT_RAW,
                           filters=[{'id': lzma.FILTER_LZMA1, 'dict_size': 1 << 20, 'mode': lzma.MODE_FAST,
                                     'nice_len': 273, 'mf': lzma.MF_HC3, 'depth': 1}])
    props = bytes([93]) + struct.pack('<I', dictionary)
    header = (b'\x17\x06' + number(0) + number(1) + b'\x09' + number(len(packed)) + b'\x00'
              + b'\x07\x0b' + number(1) + b'\x00' + b'\x01\x23\x03\x01\x01\x05' + props
              + b'\x0c' + number(len(plain)) + b'\x00\x00')
    return archive(packed, header)

open(folder + '/items.7z', 'wb').write(encoded(items_header(2000000), 1 << 20))
open(folder + '/zeros.7z', 'wb').write(encoded(bytes(24 << 20), 0xFFFFFFFF))
open(folder + '/plainitems.7z', 'wb').write(archive(b'', items_header(100000)))
for count in (4096, 4097):
    with zipfile.ZipFile('%s/empty%d.zip' % (folder, count), 'w') as z:
        for i in range(count):
            z.writestr('m%06d' % i, b'')
with zipfile.ZipFile(folder + '/set.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(3):
        z.writestr('rom%d.bin' % i, bytes([i]) * 1000)
)PY";

} // namespace

TEST(ReceivedAnswers, HeadersAskingForMoreThanTheSetAreRefusedBeforeTheyAreListed)
{
    const QString folder = NewTempDir(QStringLiteral("answers"));
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kCraft), folder});
    ASSERT_TRUE(python.waitForFinished(120000)) << "python3";
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

    struct Case
    {
        const char *file;
        qint64 memberLimit;
        ReceivedRefusal refusal;
        int members; // read and hashed
    };
    const Case cases[] = {
        // 2,000,000 items without data packed into about a kilobyte: listed whole they take
        // hundreds of megabytes, whatever the set.
        {"items.7z", ReceivedMemberLimit(3), ReceivedRefusal::TooLarge, 0},
        {"items.7z", -1, ReceivedRefusal::TooLarge, 0},
        // A header of 24 MiB of zeros behind a 4 GiB window, from a file of a few kilobytes.
        {"zeros.7z", -1, ReceivedRefusal::TooLarge, 0},
        // Items counted before one is built, in a plain header as well.
        {"plainitems.7z", ReceivedMemberLimit(3), ReceivedRefusal::TooLarge, 0},
        {"plainitems.7z", 100000, ReceivedRefusal::None, 0},
        // A zip's end record gives its count before libzip reads a directory entry.
        {"empty4097.zip", 4096, ReceivedRefusal::TooLarge, 0},
        {"empty4096.zip", 4096, ReceivedRefusal::None, 4096},
        {"set.zip", ReceivedMemberLimit(3), ReceivedRefusal::None, 3},
        {"set.zip", 2, ReceivedRefusal::TooLarge, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " within " + std::to_string(c.memberLimit) + " members");
        ReceivedCheck check;
        check.memberBudget = 1 << 20;
        check.memberLimit = c.memberLimit;
        ReceivedRefusal refusal = ReceivedRefusal::Stopped;
        QList<ReceivedContent> contents;
        const qint64 grewKb = PeakMemoryGrowthKb([&] {
            contents = ReceivedFileContents(folder + QLatin1Char('/') + QLatin1String(c.file), hkCrc, {}, check, &refusal);
        });
        EXPECT_EQ(int(refusal), int(c.refusal));
        EXPECT_EQ(contents.size(), c.members);
        // The bound a check may take above the program's own, whatever the header declares; an
        // accepted listing of 100,000 items alone takes 12-18 MiB depending on the allocator's state.
        EXPECT_LT(grewKb, 64 * 1024) << "KiB of peak memory for the check";
    }
}

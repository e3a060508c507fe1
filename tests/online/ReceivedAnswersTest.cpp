// Answers from peers whose headers ask for far more than the requested set can need: many
// items without data, a header that unpacks to hundreds of megabytes, a zip of thousands of
// empty members. Each is refused before it is listed, with the memory the check takes bounded,
// while real answers at the bounds are still read.
#include "online/RequestList.h"

#include "scanner/FileHashing.h"
#include "tests/common/PeakMemory.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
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

// Zips whose end records and directories are written around Python's zipfile: one-member
// archives closed by zip64 records as tools that always mark zip64 write them, one whose zip64
// locator points past the end, and directories whose entries carry long comments.
constexpr char kCraftZips[] = R"PY(
import struct, sys, zipfile
folder = sys.argv[1]

def zip64_end(path, locator_at=None):
    data = open(path, 'rb').read()
    end = data.rfind(b'PK\x05\x06')
    count, size, offset = struct.unpack('<HII', data[end + 10:end + 20])
    body = data[:end]
    record = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, size, offset)
    locator = struct.pack('<IIQI', 0x07064b50, 0, len(body) if locator_at is None else locator_at, 1)
    short = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return body + record + locator + short

with zipfile.ZipFile(folder + '/one.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('rom.bin', bytes(range(256)) * 40)
with zipfile.ZipFile(folder + '/many.zip', 'w') as z:
    for i in range(4097):
        z.writestr('m%06d' % i, b'')
open(folder + '/zip64one.zip', 'wb').write(zip64_end(folder + '/one.zip'))
open(folder + '/zip64pastend.zip', 'wb').write(zip64_end(folder + '/one.zip', 1 << 40))
open(folder + '/zip64many.zip', 'wb').write(zip64_end(folder + '/many.zip'))

# Empty members whose directory entries each carry a 1,000-byte name and a 65,000-byte comment:
# 30 MB of directory for members that hold nothing.
with zipfile.ZipFile(folder + '/comments.zip', 'w') as z:
    for i in range(460):
        info = zipfile.ZipInfo(('c%04d' % i).ljust(1000, 'x'))
        info.comment = b'#' * 65000
        z.writestr(info, b'')
# The same few members with names as long as a file name may be and short comments.
with zipfile.ZipFile(folder + '/longnames.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(3):
        info = zipfile.ZipInfo(('r%d' % i).ljust(250, 'n') + '.bin')
        info.comment = b'made for the set'
        z.writestr(info, bytes([i]) * 1000)
)PY";

bool RunPython(const char *script, const QString &folder)
{
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), folder});
    if (!python.waitForFinished(300000) || python.exitCode() != 0) {
        ADD_FAILURE() << "python3: " << python.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

bool HaveTool(const char *program)
{
    return !QStandardPaths::findExecutable(QLatin1String(program)).isEmpty();
}

bool RunTool(const QString &program, const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << ": " << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// One check of a received file as the community window runs it, with the peak memory it took.
struct CheckOutcome
{
    ReceivedRefusal refusal = ReceivedRefusal::Stopped;
    QList<ReceivedContent> contents;
    qint64 grewKb = 0;
};
CheckOutcome CheckAnswer(const QString &path, qint64 memberBudget, qint64 memberLimit)
{
    ReceivedCheck check;
    check.memberBudget = memberBudget;
    check.memberLimit = memberLimit;
    CheckOutcome outcome;
    outcome.grewKb = PeakMemoryGrowthKb(
        [&] { outcome.contents = ReceivedFileContents(path, hkCrc, {}, check, &outcome.refusal); });
    return outcome;
}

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
        const CheckOutcome got = CheckAnswer(folder + QLatin1Char('/') + QLatin1String(c.file), 1 << 20, c.memberLimit);
        EXPECT_EQ(int(got.refusal), int(c.refusal));
        EXPECT_EQ(got.contents.size(), c.members);
        // The bound a check may take above the program's own, whatever the header declares; an
        // accepted listing of 100,000 items alone takes 12-18 MiB depending on the allocator's state.
        EXPECT_LT(got.grewKb, 64 * 1024) << "KiB of peak memory for the check";
    }
}

// A zip's directory costs what its entries' names, extra fields and comments take, whatever the
// members hold: it is bounded by what the allowed members can need, read from the end record.
// Zip64 markers send the count and size to the zip64 record; a zip64 locator pointing past the
// end makes the zip damaged, not large.
TEST(ReceivedAnswers, ZipDirectoriesAreBoundedByTheirEndRecords)
{
    const QString folder = NewTempDir(QStringLiteral("zipends"));
    ASSERT_TRUE(RunPython(kCraftZips, folder));
    // The same set made by the zip tool, with its extra fields, and by 7-Zip.
    ASSERT_TRUE(RunTool(QStringLiteral("python3"),
                    {QStringLiteral("-c"), QStringLiteral("import zipfile\nwith zipfile.ZipFile('longnames.zip') as z: z.extractall('x')")},
                    folder));
    if (HaveTool("zip"))
        ASSERT_TRUE(RunTool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("../zipped.zip"), QStringLiteral(".")},
                            folder + QStringLiteral("/x")));
    if (HaveTool("7zz"))
        ASSERT_TRUE(RunTool(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-bd"),
                                                    QStringLiteral("../sevenzipped.zip"), QStringLiteral(".")},
                            folder + QStringLiteral("/x")));

    struct Case
    {
        const char *file;
        qint64 memberLimit;
        ReceivedRefusal refusal;
        int members; // read and hashed
    };
    const qint64 setOfThree = ReceivedMemberLimit(3);
    const Case cases[] = {
        {"zip64one.zip", setOfThree, ReceivedRefusal::None, 1},
        {"zip64one.zip", 1, ReceivedRefusal::None, 1},
        {"zip64pastend.zip", setOfThree, ReceivedRefusal::Damaged, 0},
        {"zip64pastend.zip", -1, ReceivedRefusal::Damaged, 0},
        {"zip64many.zip", 4096, ReceivedRefusal::TooLarge, 0},
        {"zip64many.zip", 4097, ReceivedRefusal::None, 4097},
        {"comments.zip", setOfThree, ReceivedRefusal::TooLarge, 0},
        {"comments.zip", ReceivedMemberLimit(700), ReceivedRefusal::None, 460},
        {"longnames.zip", setOfThree, ReceivedRefusal::None, 3},
        {"zipped.zip", setOfThree, ReceivedRefusal::None, 3},
        {"sevenzipped.zip", setOfThree, ReceivedRefusal::None, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " within " + std::to_string(c.memberLimit) + " members");
        const QString path = folder + QLatin1Char('/') + QLatin1String(c.file);
        if (!QFile::exists(path))
            continue; // a tool that is not installed
        const CheckOutcome got = CheckAnswer(path, 1 << 20, c.memberLimit);
        EXPECT_EQ(int(got.refusal), int(c.refusal));
        EXPECT_EQ(got.contents.size(), c.members);
        if (c.refusal != ReceivedRefusal::None)
            EXPECT_LT(got.grewKb, 8 * 1024) << "KiB of peak memory for a refused zip";
    }
}

// What a received zip's directory and a requested file may weigh follows the set: every real
// archive of the set's ROMs fits, stored or packed, while the bound stays near the set's size.
TEST(ReceivedAnswers, RealSetArchivesFitTheirBounds)
{
    const QString folder = NewTempDir(QStringLiteral("setbounds"));
    // Incompressible ROMs: archives of them come out larger than the ROMs.
    constexpr char kRoms[] = R"PY(
import os, sys
folder = sys.argv[1]
os.makedirs(folder + '/set')
for i, size in enumerate((3000000, 1000, 0, 2500000)):
    open('%s/set/rom%d.bin' % (folder, i), 'wb').write(os.urandom(size))
)PY";
    ASSERT_TRUE(RunPython(kRoms, folder));
    const SetExtent set{3000000 + 1000 + 0 + 2500000, 4};
    const QString roms = folder + QStringLiteral("/set");
    if (HaveTool("zip")) {
        ASSERT_TRUE(RunTool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-0"), QStringLiteral("../stored.zip"), QStringLiteral("-r"), QStringLiteral(".")}, roms));
        ASSERT_TRUE(RunTool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-9"), QStringLiteral("../packed.zip"), QStringLiteral("-r"), QStringLiteral(".")}, roms));
    }
    if (HaveTool("7zz")) {
        ASSERT_TRUE(RunTool(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-mx9"), QStringLiteral("../set.7z"), QStringLiteral(".")}, roms));
        ASSERT_TRUE(RunTool(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-tzip"), QStringLiteral("-mx9"), QStringLiteral("../set7.zip"), QStringLiteral(".")}, roms));
    }
    constexpr char kPython[] = R"PY(
import os, sys, zipfile
folder = sys.argv[1]
with zipfile.ZipFile(folder + '/python.zip', 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for name in sorted(os.listdir(folder + '/set')):
        z.write(folder + '/set/' + name, name)
)PY";
    ASSERT_TRUE(RunPython(kPython, folder));
    const qint64 limit = ReceivedAnswerSizeLimit(set);
    for (const char *file : {"python.zip", "stored.zip", "packed.zip", "set.7z", "set7.zip", "set/rom0.bin"}) {
        SCOPED_TRACE(file);
        const QFileInfo made(folder + QLatin1Char('/') + QLatin1String(file));
        if (!made.exists())
            continue; // a tool that is not installed
        EXPECT_GT(made.size(), 0);
        EXPECT_LE(made.size(), limit);
    }
    EXPECT_LT(limit, set.bytes + set.bytes / 8 + (qint64(64) << 20)) << "the bound follows the set";
    EXPECT_GT(ReceivedAnswerSizeLimit(SetExtent{qint64(4) << 30, 20}), qint64(4) << 30);
    EXPECT_LT(ReceivedAnswerSizeLimit(SetExtent{qint64(4) << 30, 20}), qint64(5) << 30);
    EXPECT_GT(ReceivedDirectoryLimit(ReceivedMemberLimit(45000)), quint64(45000) * (46 + 255 + 64) * 8);
}

// A 7z made at 7-Zip's strongest level picks a window larger than 64 MiB for a set larger than
// that: the window may reach what the set's ROMs take, and no further.
TEST(ReceivedAnswers, SevenZipWindowsFollowTheSetsSize)
{
    if (!HaveTool("7zz"))
        GTEST_SKIP() << "7zz is not installed";
    const QString folder = NewTempDir(QStringLiteral("window"));
    // 70 MiB of ROMs that pack fast: a random mebibyte over and over, each copy marked.
    constexpr char kRoms[] = R"PY(
import os, sys
folder = sys.argv[1]
block = os.urandom(1 << 20)
for name, mib in (('a.bin', 40), ('b.bin', 30)):
    with open(folder + '/' + name, 'wb') as f:
        for i in range(mib):
            f.write(block[:-8] + i.to_bytes(8, 'little'))
)PY";
    ASSERT_TRUE(RunPython(kRoms, folder));
    ASSERT_TRUE(RunTool(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-mx9"), QStringLiteral("set.7z"),
                                            QStringLiteral("a.bin"), QStringLiteral("b.bin")},
                    folder));
    QFile::remove(folder + QStringLiteral("/a.bin"));
    QFile::remove(folder + QStringLiteral("/b.bin"));
    const qint64 setBytes = qint64(70) << 20;
    struct Case
    {
        const char *what;
        qint64 budget;
        ReceivedRefusal refusal;
        int members;
    };
    const Case cases[] = {
        {"the set it holds", setBytes, ReceivedRefusal::None, 2},
        {"a set of 1 MiB", 1 << 20, ReceivedRefusal::TooLarge, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const CheckOutcome got = CheckAnswer(folder + QStringLiteral("/set.7z"), c.budget, ReceivedMemberLimit(2));
        EXPECT_EQ(int(got.refusal), int(c.refusal));
        ASSERT_EQ(got.contents.size(), c.members);
        if (c.members == 2)
            EXPECT_EQ(got.contents[0].size + got.contents[1].size, setBytes);
        else
            EXPECT_LT(got.grewKb, 16 * 1024) << "KiB of peak memory: the window is never allocated";
    }
}

// A zip may be rewritten or go whole only when its listing accounts for every byte of the file.
// Zips as users' tools write them (Python's zipfile, Info-ZIP's zip, 7-Zip) span their files;
// the same zips with bytes behind them, or with a local entry their directory leaves out, do not.
#include "platform/archive/ZipReader.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace pelagor::test;

namespace {

// Python writes the zip at argv[1]; the script's body sees "z" (an open ZipFile) where it needs one.
bool Python(const QString &zip, const QString &body)
{
    const QString script = QStringLiteral("import sys, io, struct, zipfile\npath = sys.argv[1]\n") + body;
    return RunTool(QStringLiteral("python3"), {QStringLiteral("-c"), script, zip});
}

struct TSpanCase
{
    const char *name;
    const char *tool; // needed on the PATH
    // Makes the zip at path (folder: a scratch folder beside it).
    bool (*make)(const QString &path, const QString &folder);
    bool spans;
    const char *because; // part of the reason when it does not span
};

bool PythonPlain(const QString &path, const QString &)
{
    return Python(path, QStringLiteral("with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                       "    z.writestr('a.bin', b'a' * 3000)\n"
                                       "    z.writestr('dir/', b'')\n"
                                       "    z.writestr('dir/b.bin', b'rom b')\n"
                                       "    z.comment = b'a comment is part of the listing'\n"));
}

bool PythonStreamed(const QString &path, const QString &)
{
    // Written to a stream that cannot seek: every entry gets a data descriptor.
    return Python(path, QStringLiteral("class W(io.RawIOBase):\n"
                                       "    def __init__(s, f): s.f = f\n"
                                       "    def writable(s): return True\n"
                                       "    def write(s, b): return s.f.write(b)\n"
                                       "with open(path, 'wb') as f:\n"
                                       "    with zipfile.ZipFile(W(f), 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                       "        z.writestr('a.bin', b'a' * 3000)\n"
                                       "        with z.open('b.bin', 'w', force_zip64=True) as m: m.write(b'rom b')\n"));
}

bool PythonZip64(const QString &path, const QString &)
{
    // More entries than the short end record can count: Zip64 end record and locator.
    return Python(path, QStringLiteral("with zipfile.ZipFile(path, 'w') as z:\n"
                                       "    for i in range(65540): z.writestr('%05d' % i, b'')\n"));
}

bool InfoZip(const QString &path, const QString &folder)
{
    WriteFile(folder + "/a.bin", QByteArray(3000, 'a'));
    WriteFile(folder + "/b.bin", "rom b");
    return RunTool(QStringLiteral("zip"), {QStringLiteral("-q"), path, QStringLiteral("a.bin"), QStringLiteral("b.bin")}, folder);
}

bool SevenZipZip(const QString &path, const QString &folder)
{
    WriteFile(folder + "/a.bin", QByteArray(3000, 'a'));
    WriteFile(folder + "/b.bin", "rom b");
    return RunTool(QStringLiteral("7zz"), {QStringLiteral("a"), QStringLiteral("-tzip"), path, QStringLiteral("a.bin"),
                                       QStringLiteral("b.bin")},
               folder);
}

bool BytesBehind(const QString &path, const QString &folder)
{
    if (!PythonPlain(path, folder))
        return false;
    QFile file(path);
    return file.open(QIODevice::Append) && file.write("bytes someone appended") > 0;
}

bool UnlistedLocalEntry(const QString &path, const QString &)
{
    // Three local entries; the central directory lists the first and the last.
    return Python(path, QStringLiteral("buf = io.BytesIO()\n"
                                       "with zipfile.ZipFile(buf, 'w') as z:\n"
                                       "    for n in ('a.bin', 'hidden.bin', 'c.bin'): z.writestr(n, n.encode() * 10)\n"
                                       "data = buf.getvalue()\n"
                                       "infos = zipfile.ZipFile(io.BytesIO(data)).infolist()\n"
                                       "cd = data.index(b'PK\\x01\\x02')\n"
                                       "entries, at = [], cd\n"
                                       "for i in infos:\n"
                                       "    n, e, c = struct.unpack('<HHH', data[at + 28:at + 34])\n"
                                       "    entries.append(data[at:at + 46 + n + e + c]); at += 46 + n + e + c\n"
                                       "listed = entries[0] + entries[2]\n"
                                       "end = struct.pack('<4s4H2LH', b'PK\\x05\\x06', 0, 0, 2, 2, len(listed), cd, 0)\n"
                                       "open(path, 'wb').write(data[:cd] + listed + end)\n"));
}

bool GapBeforeDirectory(const QString &path, const QString &)
{
    // Bytes between the last entry and the directory, the offsets moved to match.
    return Python(path, QStringLiteral("buf = io.BytesIO()\n"
                                       "with zipfile.ZipFile(buf, 'w') as z: z.writestr('a.bin', b'rom a')\n"
                                       "data = buf.getvalue()\n"
                                       "cd = data.index(b'PK\\x01\\x02'); end = data.index(b'PK\\x05\\x06')\n"
                                       "pad = b'unlisted bytes'\n"
                                       "tail = data[end:16 + end] + struct.pack('<L', cd + len(pad)) + data[end + 20:]\n"
                                       "open(path, 'wb').write(data[:cd] + pad + data[cd:end] + tail)\n"));
}

class ZipListingSpan : public ::testing::TestWithParam<TSpanCase>
{
};

TEST_P(ZipListingSpan, EveryByteIsListedOrTheZipSaysWhatIsNot)
{
    const TSpanCase &c = GetParam();
    if (!Installed(c.tool) || !Installed("python3"))
        GTEST_SKIP() << c.tool << " and python3 are needed";
    const QString dir = NewTempDir();
    const QString path = dir + "/game.zip";
    QDir().mkpath(dir + "/files");
    ASSERT_TRUE(c.make(path, dir + "/files"));
    ASSERT_TRUE(ListZipArchive(path).ok) << "every case is a zip other readers list";
    QString why;
    EXPECT_EQ(ZipListingSpansFile(path, &why), c.spans) << why.toStdString();
    if (!c.spans) {
        EXPECT_TRUE(why.contains(QString::fromLatin1(c.because))) << why.toStdString();
        EXPECT_TRUE(why.contains(path)) << why.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Zips, ZipListingSpan,
    ::testing::Values(TSpanCase{"PythonWithFolderAndComment", "python3", PythonPlain, true, ""},
                      TSpanCase{"PythonStreamedWithDescriptors", "python3", PythonStreamed, true, ""},
                      TSpanCase{"PythonZip64EndRecord", "python3", PythonZip64, true, ""},
                      TSpanCase{"InfoZip", "zip", InfoZip, true, ""},
                      TSpanCase{"SevenZip", "7zz", SevenZipZip, true, ""},
                      TSpanCase{"BytesBehindTheEndRecord", "python3", BytesBehind, false, "behind its end record"},
                      TSpanCase{"LocalEntryTheDirectoryLeavesOut", "python3", UnlistedLocalEntry, false, "no entry lists"},
                      TSpanCase{"BytesBetweenEntriesAndDirectory", "python3", GapBeforeDirectory, false, "no entry lists"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

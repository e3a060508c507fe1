// A zip is listed from its end record and central directory alone; whatever that reading gives
// must be what libzip makes of the same file, for zips written by Python's zipfile and by zip
// (comments, Zip64, folders, links, UTF-8 names, encryption) and for damaged ones.
#include "platform/archive/ZipReader.h"
#include "platform/archive/ZipUpdate.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

using namespace pelagor::test;

namespace {

// Reduces an archive to text lines, one per member, once through libzip and once through
// ZipReader, so comparing two string lists checks names, kinds, CRCs, sizes and encryption
// together. A refused file becomes the single line "failed" on either side, which makes refusals
// comparable too. The tests build zips in a temporary folder, derive damaged or prefixed ones from
// their bytes, and then read members through the reader's libzip handle. Those reads use a
// member's place in the listing as its libzip index, so both orders have to agree.
QString Line(const ArchiveMember &m)
{
    return QStringLiteral("%1 folder=%2 link=%3 crc=%4:%5 size=%6 enc=%7")
        .arg(m.name)
        .arg(m.isFolder)
        .arg(m.isLink)
        .arg(m.hasCrc)
        .arg(m.crc, 8, 16, QLatin1Char('0'))
        .arg(m.size)
        .arg(m.encrypted);
}

// libzip's own reading of the archive, entry for entry: "failed" when it refuses the file.
QStringList LibzipReading(const QString &path)
{
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!za)
        return {QStringLiteral("failed")};
    QStringList out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry that cannot be read still takes up a line, so the entries after it keep their
        // positions in the comparison.
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0) {
            out << QStringLiteral("unreadable entry");
            continue;
        }
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(za, zip_uint64_t(i), 0, &system, &attributes);
        ArchiveMember m;
        m.name = QString::fromUtf8(st.name);
        // Unix writers keep the file mode in the upper 16 bits: the link made below with 0o120777
        // << 16 shifts back to 0o120777, which S_ISLNK accepts.
        if (system == ZIP_OPSYS_UNIX) {
            m.isLink = S_ISLNK(mode_t(attributes >> 16));
            m.isFolder = S_ISDIR(mode_t(attributes >> 16));
        }
        // A trailing slash makes a folder whatever system wrote the entry. Bit 0x10 is the DOS
        // directory attribute, so it counts only for the DOS and Windows systems; elsewhere that
        // bit has no such meaning.
        m.isFolder = m.isFolder || m.name.endsWith(QLatin1Char('/'))
                     || ((system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS || system == ZIP_OPSYS_VFAT)
                         && (attributes & 0x10));
        m.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        // Folders keep the size and CRC of a fresh ArchiveMember, so ZipReader has to leave them
        // alone as well for the lines to match.
        if (!m.isFolder) {
            m.size = st.size;
            m.hasCrc = st.valid & ZIP_STAT_CRC;
            m.crc = st.crc;
        }
        out << Line(m);
    }
    zip_discard(za);
    return out;
}

QStringList OurReading(const QString &path)
{
    ZipReader reader;
    // A refusal by Open() and a listing that is not ok give the same line, because the comparison
    // asks whether the file is refused, not at which step.
    if (!reader.Open(path))
        return {QStringLiteral("failed")};
    const ArchiveListing listing = reader.List();
    if (!listing.ok)
        return {QStringLiteral("failed")};
    QStringList out;
    for (const ArchiveMember &m : listing.members)
        out << Line(m);
    return out;
}

// Writes the zips of the table with Python's zipfile and zip; false when a tool is missing.
bool MakeToolZips(const QString &dir)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString zipTool = QStandardPaths::findExecutable(QStringLiteral("zip"));
    if (python.isEmpty() || zipTool.isEmpty())
        return false;
    const QString script = QStringLiteral(R"(
import os, sys, zipfile, io
d = sys.argv[1]
def w(name, **kw):
    return zipfile.ZipFile(os.path.join(d, name), 'w', **kw)
with w('py_plain.zip', compression=zipfile.ZIP_DEFLATED) as z:
    z.writestr('a.bin', b'abc' * 1000)
    z.writestr(zipfile.ZipInfo('b/'), b'')
    z.writestr(zipfile.ZipInfo('b/c.bin'), b'stored bytes')
    i = zipfile.ZipInfo('link'); i.create_system = 3; i.external_attr = 0o120777 << 16
    z.writestr(i, b'a.bin')
with w('py_utf8.zip') as z:
    z.writestr('Pok\u00e9mon \u00df.gb', b'gb')
    z.writestr('\u65e5\u672c/\u30c6\u30b9\u30c8.bin', b'jp')
with w('py_long_comment.zip') as z:
    z.writestr('a.bin', b'a'); z.comment = b'c' * 65535
with w('py_comment_with_record.zip') as z:
    z.writestr('a.bin', b'a'); z.comment = b'x' + b'PK\x05\x06' + bytes(18) + b'y'
# Zip64 records as a huge archive has them, at small sizes: the limits are lowered.
limits = (zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT)
zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 100, 2
with w('py_zip64_records.zip', compression=zipfile.ZIP_DEFLATED) as z:
    for n in range(5):
        z.writestr('f%d.bin' % n, bytes([n]) * (60 * n))
zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limits
with w('py_zip64_forced.zip') as z:
    with z.open('forced.bin', 'w', force_zip64=True) as f:
        f.write(b'forced')
inner = io.BytesIO()
with zipfile.ZipFile(inner, 'w') as z:
    z.writestr('inner.bin', b'inner')
with w('py_zip_inside.zip') as z:
    z.writestr('first.bin', b'first')
    z.writestr('inner.zip', inner.getvalue())
)");
    QProcess py;
    py.start(python, {QStringLiteral("-c"), script, dir});
    // A script that fails or runs past two minutes also gives false, so the callers skip instead
    // of failing.
    if (!py.waitForFinished(120000) || py.exitCode() != 0)
        return false;
    WriteFile(dir + "/in/a.bin", QByteArray(3000, 'a'));
    WriteFile(dir + "/in/sub/b.bin", "bee");
    ::symlink("a.bin", QFile::encodeName(dir + "/in/ln").constData());
    // Runs zip inside the "in" folder, so members get relative names while the archives land one
    // level up, outside the tree being packed. Closing the write channel gives zip an end of input
    // even when there is nothing to send.
    const auto zip = [&](const QStringList &args, const QByteArray &input = {}) {
        QProcess p;
        p.setWorkingDirectory(dir + "/in");
        p.start(zipTool, args);
        p.write(input);
        p.closeWriteChannel();
        return p.waitForFinished(60000) && p.exitCode() == 0;
    };
    // The -y option stores "ln" as a link instead of the file it points to, and -fz forces Zip64
    // records on small files. With -z the archive comment is read from standard input up to a line
    // holding a single dot, hence the "\n.\n" after the 3000 bytes.
    return zip({"-q", "-r", "-y", "../zip_plain.zip", "a.bin", "sub", "ln"})
           && zip({"-q", "-fz", "../zip_zip64.zip", "a.bin", "sub/b.bin"})
           && zip({"-q", "-P", "secret", "../zip_encrypted.zip", "a.bin"})
           && zip({"-q", "-z", "../zip_comment.zip", "a.bin"}, QByteArray(3000, 'k') + "\n.\n");
}

} // namespace

TEST(ZipDirectory, ListsWhatLibzipReadsForToolZipsAndDamagedOnes)
{
    const QString dir = NewTempDir();
    if (!MakeToolZips(dir))
        GTEST_SKIP() << "python3 or zip is missing";
    const QByteArray plain = ReadFile(dir + "/py_plain.zip");
    // The end record is searched from the back and the directory from the front, which gives the
    // last record and the first directory entry. The explicit length of 4 keeps the signatures to
    // exactly their bytes.
    const qsizetype end = plain.lastIndexOf(QByteArray("PK\x05\x06", 4));
    const qsizetype central = plain.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(end, 0);
    ASSERT_GT(central, 0);
    // Works on a copy and overwrites as many bytes as it is given, so the file keeps its length
    // and everything else stays at its offset.
    auto patched = [&](qsizetype at, const QByteArray &bytes) {
        QByteArray out = plain;
        out.replace(at, bytes.size(), bytes);
        return out;
    };
    struct TDamaged
    {
        const char *name;
        QByteArray bytes;
    };
    // In the end record, byte 10 starts the total entry count and byte 16 the directory offset;
    // adding one to the low byte turns the four entries into five. In a directory entry, byte 30
    // starts the length of the extra field, and ff 00 is 255 in little-endian order.
    const TDamaged damaged[] = {
        {"cut short", plain.left(plain.size() - 1)},
        {"data after the end record", plain + "trailing"},
        {"directory offset one too far", patched(end + 16, QByteArray(1, char(plain[end + 16] + 1)))},
        {"one entry too many", patched(end + 10, QByteArray(1, char(plain[end + 10] + 1)))},
        {"broken directory entry", patched(central, "XX")},
        {"extra field running past its entry", patched(central + 30, QByteArray("\xff\x00", 2))},
        {"only an end record", plain.mid(end)},
        {"empty file", QByteArray()},
        {"a bare end-record signature", QByteArray("PK\x05\x06", 4)},
    };
    QStringList files = QDir(dir).entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::Name);
    // Seven zips come from Python and four from zip. The damaged ones are written later and into a
    // subfolder, so they do not enter this count.
    ASSERT_EQ(files.size(), 11);
    for (QString &f : files)
        f = dir + "/" + f;
    for (const TDamaged &d : damaged)
        files << WriteFile(dir + "/damaged/" + QString::fromLatin1(d.name) + ".zip", d.bytes);

    for (const QString &path : files) {
        SCOPED_TRACE(path.toStdString());
        const QStringList expected = LibzipReading(path);
        // What a damaged file should give is not written down in the table: libzip's verdict on
        // the same bytes decides, be it a refusal or a listing.
        EXPECT_EQ(OurReading(path), expected);
        if (expected.value(0) == QLatin1String("failed"))
            continue;
        // Members read through the handle match the listing.
        ZipReader reader;
        ASSERT_TRUE(reader.Open(path));
        const ArchiveListing listing = reader.List();
        zip_t *handle = reader.Handle();
        ASSERT_NE(handle, nullptr);
        for (int i = 0; i < listing.members.size() && i < 50; ++i) {
            const ArchiveMember &m = listing.members[i];
            // Encrypted members would need a password. Links stay in, as their data is the target
            // path and has a CRC like any other.
            if (m.isFolder || m.encrypted)
                continue;
            zip_file_t *f = zip_fopen_index(handle, zip_uint64_t(i), 0);
            ASSERT_NE(f, nullptr) << qPrintable(m.name);
            QByteArray data(qsizetype(m.size), Qt::Uninitialized);
            // The buffer has the listed size, so a member that ends early returns a smaller count
            // and fails here.
            EXPECT_EQ(zip_fread(f, data.data(), m.size), zip_int64_t(m.size));
            zip_fclose(f);
            EXPECT_EQ(Crc(data), m.crc) << qPrintable(m.name);
        }
    }
}

// Members are read later from the very file that was listed, even when another file has taken
// its name meanwhile (a set archive rewritten beside it and renamed into place).
TEST(ZipDirectory, MembersComeFromTheFileThatWasListed)
{
    const QString dir = NewTempDir();
    const QString path = WriteFile(dir + "/set.zip", BuildRawZip({{"a.bin", "first", 0, 0, 0}}));
    ZipReader reader;
    ASSERT_TRUE(reader.Open(path));
    const QString other = WriteFile(dir + "/other.zip", BuildRawZip({{"b.bin", "x", 0, 0, 0}, {"c.bin", "y", 0, 0, 0}}));
    // The rename moves the name to the other file, while the one already open lives on without a
    // name. Handle() is first asked for after this, so reopening by path would find two entries,
    // not the single a.bin.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    zip_t *handle = reader.Handle();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(zip_get_num_entries(handle, 0), 1);
    EXPECT_STREQ(zip_get_name(handle, 0, 0), "a.bin");
    reader.Close();
    // A fresh Open() follows the name again and so finds the two members of the new file.
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(reader.List().members.size(), 2);
}

// Bytes put in front of a zip without moving its offsets (a self-extractor stub glued on, or
// "cat first.zip second.zip"): the archive the file ends with is listed and its members read, as
// other readers do; libzip alone reads nothing or the first archive. Such a file is never changed.
TEST(ZipDirectory, ArchiveWithBytesInFrontIsReadAndNeverChanged)
{
    const QString dir = NewTempDir();
    if (!MakeToolZips(dir))
        GTEST_SKIP() << "python3 or zip is missing";
    const QByteArray python = ReadFile(dir + "/py_plain.zip");
    const QByteArray zipTool = ReadFile(dir + "/zip_plain.zip");
    const QByteArray small = ReadFile(dir + "/py_utf8.zip");
    // The offsets inside the last zip still count from its own start, so each is short by the
    // length of what precedes it: 5002 bytes in the stub case. The 70000 filler bytes put the
    // first zip's end record farther from the file's end than the 65557 bytes an end record with
    // the longest comment can take.
    const struct
    {
        const char *name;
        QByteArray bytes;
        QString endsWith; // the zip whose members are expected
    } cases[] = {
        {"stub before a Python zip", QByteArray("MZ") + QByteArray(5000, '\x90') + python, dir + "/py_plain.zip"},
        {"zip after zip", small + zipTool, dir + "/zip_plain.zip"},
        {"zip after a large zip", python + QByteArray(70000, 'p') + small, dir + "/py_utf8.zip"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = WriteFile(dir + "/front/" + QString::fromLatin1(c.name) + ".zip", c.bytes);
        // The expected lines come from the intact zip on its own, since libzip would not read the
        // joined file the same way.
        EXPECT_EQ(OurReading(path), LibzipReading(c.endsWith));
        ZipReader reader;
        ASSERT_TRUE(reader.Open(path));
        // True for two joined zips as well, so the answer does not depend on the stub's MZ.
        EXPECT_TRUE(reader.SelfExtracting());
        const ArchiveListing listing = reader.List();
        zip_t *handle = reader.Handle();
        ASSERT_NE(handle, nullptr);
        int read = 0;
        for (int i = 0; i < listing.members.size(); ++i) {
            const ArchiveMember &m = listing.members[i];
            if (m.isFolder || m.isLink)
                continue;
            zip_file_t *f = zip_fopen_index(handle, zip_uint64_t(i), 0);
            ASSERT_NE(f, nullptr) << qPrintable(m.name);
            QByteArray data(qsizetype(m.size), Qt::Uninitialized);
            EXPECT_EQ(zip_fread(f, data.data(), m.size), zip_int64_t(m.size));
            zip_fclose(f);
            EXPECT_EQ(Crc(data), m.crc) << qPrintable(m.name);
            ++read;
        }
        // Keeps the case from passing when the listing is empty or has only folders and links.
        EXPECT_GT(read, 0);
        reader.Close();

        EXPECT_TRUE(ZipHasBytesInFront(path));
        ZipArchiveUpdate update(path);
        EXPECT_FALSE(update.Open()) << "a rewrite would keep only what libzip takes for the archive";
        // The refused update must also leave the file as it was, byte for byte.
        EXPECT_EQ(ReadFile(path), c.bytes);
    }
    // The counterpart: a zip that begins at the first byte of its file must not be reported, or
    // ordinary archives would count as prefixed.
    EXPECT_FALSE(ZipHasBytesInFront(dir + "/py_plain.zip"));
}

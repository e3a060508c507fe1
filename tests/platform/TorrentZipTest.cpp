// The TorrentZip writer against the reference output in ../shared/fixtures/torrentzip.
#include "platform/archive/TorrentZipWriter.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>
#include <zip.h>

using namespace pelagor::test;

namespace {

QString TzFixtures()
{
    return FixturesDir() + "/torrentzip";
}

// Member contents of a zip by raw name.
QMap<QByteArray, QByteArray> ZipContents(const QString &path)
{
    QMap<QByteArray, QByteArray> out;
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!za)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        QByteArray data(qsizetype(st.size), Qt::Uninitialized);
        if (zip_file_t *f = zip_fopen_index(za, zip_uint64_t(i), 0)) {
            zip_fread(f, data.data(), st.size);
            zip_fclose(f);
        }
        out.insert(QByteArray(zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW)), data);
    }
    zip_discard(za);
    return out;
}

struct Case
{
    QString name;
    QList<RawZipEntry> entries;    // the plain source zip, in written order
    QList<TorrentZipSource> files; // the same members as files
};

QList<Case> LoadCases()
{
    QList<Case> cases;
    QFile json(TzFixtures() + "/cases.json");
    if (!json.open(QIODevice::ReadOnly))
        return cases;
    const QJsonObject all = QJsonDocument::fromJson(json.readAll()).object();
    const QString scratch = NewTempDir("tzin");
    for (const QString &caseName : all.keys()) {
        Case c{caseName, {}, {}};
        // The generated inputs are not checked in: their content is taken from the expected zip.
        const QMap<QByteArray, QByteArray> expected = ZipContents(TzFixtures() + "/expected/" + caseName + ".zip");
        for (const QJsonValue &v : all.value(caseName).toArray()) {
            const QString name = v.toObject().value("name").toString();
            const QString kind = v.toObject().value("kind").toString();
            const QByteArray raw = name.toUtf8();
            if (kind == "folder") {
                c.entries << RawZipEntry{raw, {}, 0, 0, 0x10};
                c.files << TorrentZipSource{raw, {}};
                continue;
            }
            const QByteArray data = kind == "generated" ? expected.value(raw)
                                                        : ReadFile(TzFixtures() + "/inputs/" + caseName + "/" + name);
            c.entries << RawZipEntry{raw, data, 0, 0, 0};
            c.files << TorrentZipSource{raw, WriteFile(scratch + "/" + caseName + "/" + name, data)};
        }
        cases << c;
    }
    return cases;
}

} // namespace

TEST(TorrentZip, RewritingEachPlainZipGivesTheReferenceBytesAndASecondRunLeavesItAlone)
{
    const QList<Case> cases = LoadCases();
    ASSERT_EQ(cases.size(), 13);
    const QString dir = NewTempDir();
    QStringList written;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString path = WriteFile(dir + "/" + c.name + ".zip", BuildRawZip(c.entries));
        EXPECT_FALSE(IsTorrentZipped(path));
        QString error;
        ASSERT_EQ(TorrentZipArchive(path, &error), TorrentZipOutcome::Rewritten) << error.toStdString();
        const QByteArray expected = ReadFile(TzFixtures() + "/expected/" + c.name + ".zip");
        EXPECT_EQ(ReadFile(path), expected);
        EXPECT_TRUE(IsTorrentZipped(path));
        EXPECT_EQ(TorrentZipArchive(path), TorrentZipOutcome::AlreadyDone);
        EXPECT_EQ(ReadFile(path), expected);
        written << path;
    }
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), cases.size()); // no leftovers

    // The fixtures' own checker accepts our output as well.
    const QString python = QStandardPaths::findExecutable("python3");
    if (!python.isEmpty()) {
        QProcess check;
        check.start(python, QStringList{TzFixtures() + "/check_fixtures.py"} + written);
        ASSERT_TRUE(check.waitForFinished(120000));
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString()
                                       << check.readAllStandardError().toStdString();
    }
}

TEST(TorrentZip, WritingFromFilesGivesTheReferenceBytes)
{
    const QString dir = NewTempDir();
    for (const Case &c : LoadCases()) {
        SCOPED_TRACE(c.name.toStdString());
        const QString target = dir + "/" + c.name + ".zip";
        QString error;
        ASSERT_TRUE(WriteTorrentZipFromFiles(target, c.files, &error)) << error.toStdString();
        EXPECT_EQ(ReadFile(target), ReadFile(TzFixtures() + "/expected/" + c.name + ".zip"));
    }
}

TEST(TorrentZip, OrderFoldsOnlyAsciiLettersToLowerCaseAndBreaksTiesByBytes)
{
    const QList<QByteArray> sorted{"_x", "A.bin", "a.BIN", "b.bin", "Z/1.bin"};
    QList<QByteArray> names{"b.bin", "Z/1.bin", "a.BIN", "_x", "A.bin"};
    std::sort(names.begin(), names.end(), TorrentZipNameLess);
    EXPECT_EQ(names, sorted);
    EXPECT_TRUE(TorrentZipNameLess("f.bin", "\xc3\x80.bin"));
    EXPECT_TRUE(TorrentZipNameLess("\xce\xa9.bin", "\xce\xac.bin"));
    EXPECT_FALSE(TorrentZipNameLess("a", "a"));
}

TEST(TorrentZip, AForgedCommentOrABadMemberIsNeverTakenForDoneAndNothingIsLost)
{
    const QString dir = NewTempDir();
    // A valid TorrentZip whose central directory was changed afterwards: the comment no longer fits.
    const QString forged = dir + "/forged.zip";
    QByteArray bytes = ReadFile(TzFixtures() + "/expected/01_single_text.zip");
    const qsizetype central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(central, 0);
    bytes[central + 38] = 0x20; // external attributes
    WriteFile(forged, bytes);
    EXPECT_FALSE(IsTorrentZipped(forged));
    EXPECT_EQ(TorrentZipArchive(forged), TorrentZipOutcome::Rewritten);
    EXPECT_EQ(ReadFile(forged), ReadFile(TzFixtures() + "/expected/01_single_text.zip"));

    // A member whose data does not match its stored CRC: the archive stays as it was.
    QByteArray broken = BuildRawZip({{"good.bin", "good data", 0, 0, 0}, {"bad.bin", "bad data!", 0, 0, 0}});
    broken[broken.indexOf("bad data!")] = 'B';
    const QString path = WriteFile(dir + "/broken.zip", broken);
    QString error;
    EXPECT_EQ(TorrentZipArchive(path, &error), TorrentZipOutcome::Failed);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(ReadFile(path), broken);

    // Not a zip at all.
    const QString text = WriteFile(dir + "/text.zip", "plain text");
    EXPECT_EQ(TorrentZipArchive(text), TorrentZipOutcome::Failed);
    EXPECT_EQ(ReadFile(text), QByteArray("plain text"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 3);
}

// Adding files to a zip in TorrentZip form at once gives the bytes that adding them and then
// TorrentZipping the result would give; an added file replaces the stored entry of its name.
TEST(TorrentZip, UpdatingAZipWithFilesGivesTheReferenceBytesInOneWrite)
{
    const QString dir = NewTempDir();
    int split = 0;
    const QString stale = WriteFile(dir + "/parts/stale.bin", "stale bytes");
    for (const Case &c : LoadCases()) {
        if (c.entries.size() < 2)
            continue;
        SCOPED_TRACE(c.name.toStdString());
        ++split;
        // The first half is in the zip already, with a stale copy of the first added member.
        const qsizetype half = c.entries.size() / 2;
        QList<RawZipEntry> stored = c.entries.mid(0, half);
        stored << RawZipEntry{c.files[half].name, "stale bytes", 0, 0, 0};
        const QString path = WriteFile(dir + "/" + c.name + ".zip", BuildRawZip(stored));
        QString error;
        ASSERT_TRUE(WriteTorrentZipUpdate(path, c.files.mid(half), &error)) << error.toStdString();
        EXPECT_EQ(ReadFile(path), ReadFile(TzFixtures() + "/expected/" + c.name + ".zip"));

        // The same when the zip is a TorrentZip already (its members' streams are taken over).
        const QString tz = dir + "/" + c.name + ".tz.zip";
        ASSERT_TRUE(WriteTorrentZipFromFiles(tz, c.files.mid(0, half) << TorrentZipSource{c.files[half].name, stale}));
        ASSERT_TRUE(WriteTorrentZipUpdate(tz, c.files.mid(half), &error)) << error.toStdString();
        EXPECT_EQ(ReadFile(tz), ReadFile(TzFixtures() + "/expected/" + c.name + ".zip"));
    }
    EXPECT_GE(split, 5);

    // A TorrentZip whose member data no longer matches its CRC is not taken over: nothing changes.
    {
        const QString member = WriteFile(dir + "/parts/good.bin", QByteArray(5000, 'g'));
        const QString broken = dir + "/broken.tz.zip";
        ASSERT_TRUE(WriteTorrentZipFromFiles(broken, {{"good.bin", member}}));
        QByteArray bytes = ReadFile(broken);
        bytes[40] = char(bytes[40] ^ 0x55); // inside the deflate stream; the directory is untouched
        WriteFile(broken, bytes);
        ASSERT_TRUE(IsTorrentZipped(broken));
        QString error;
        EXPECT_FALSE(WriteTorrentZipUpdate(broken, {{"other.bin", member}}, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(ReadFile(broken), bytes);
        QFile::remove(broken);
    }

    // No archive yet: the same as writing it from the files.
    const QList<Case> cases = LoadCases();
    ASSERT_FALSE(cases.isEmpty());
    ASSERT_TRUE(WriteTorrentZipUpdate(dir + "/new.zip", cases.first().files));
    EXPECT_EQ(ReadFile(dir + "/new.zip"), ReadFile(TzFixtures() + "/expected/" + cases.first().name + ".zip"));

    // What is there but is no zip with entries stays as it was.
    const QString text = WriteFile(dir + "/text.zip", "plain text");
    const QByteArray emptyZip = BuildRawZip({});
    const QString empty = WriteFile(dir + "/empty.zip", emptyZip);
    for (const QString &target : {text, empty}) {
        const QByteArray before = ReadFile(target);
        QString error;
        EXPECT_FALSE(WriteTorrentZipUpdate(target, cases.first().files, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(ReadFile(target), before);
    }
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 2 * split + 3); // no leftovers
}

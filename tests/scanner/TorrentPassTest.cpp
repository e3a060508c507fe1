// The Torrent7z writer (checked by 7zz and by the footer rule) and the closing TorrentZip /
// Torrent7z pass over a profile's roots.
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "platform/FileNames.h"
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/Torrent7zWriter.h"
#include "platform/archive/TorrentZipWriter.h"
#include "scanner/SevenZipUpdate.h"
#include "scanner/TorrentPass.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"

#include <QCryptographicHash>
#include <QDirIterator>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

using namespace pelagor::test;

namespace {

// relative path -> content of every file below folder; empty folders as "name/" -> "".
QMap<QString, QByteArray> Tree(const QString &folder)
{
    // The map sorts its keys, so the order in which the disk hands out the entries has no effect
    // on a comparison with the map the files were made from.
    QMap<QString, QByteArray> out;
    // Hidden entries are asked for too, so an extra dot file would make the comparison fail.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(folder).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            // A folder that holds something gets no entry of its own, since the paths below it
            // imply it: "dir/Pokémon ß.gb" stands without a "dir/", as in Sample().
            if (QDir(path).isEmpty())
                out.insert(name + "/", {});
        } else {
            out.insert(name, ReadFile(path));
        }
    }
    return out;
}

// A xorshift generator started from the given seed: the same seed and size give the same bytes in
// every run, which the tests comparing whole files need. The seed must not be 0, because shifts
// and xors of 0 stay 0 and the result would be all zero bytes.
QByteArray Noise(int size, quint64 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out) {
        // The three steps run left to right, each on the result of the one before; only the lowest
        // eight bits of the state go into the output.
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        c = char(seed);
    }
    return out;
}

// A small collection: text, noise, an empty file, an empty folder, a file in a folder, a
// non-ASCII name.
QMap<QString, QByteArray> Sample()
{
    // QMap orders these keys by character code, capitals first: "B.bin", "Game (USA).bin",
    // "dir/...", "empty.bin" and so on. That is not the order expected inside an archive, so a
    // writer that kept the order it was given would be noticed.
    return {{"readme.txt", QByteArray("some text that repeats, ").repeated(300)},
            {"Game (USA).bin", Noise(70000, 7)},
            {"empty.bin", {}},
            {"nothing/", {}},
            {"dir/Pokémon ß.gb", Noise(3000, 9) + QByteArray(5000, 'z')},
            {"B.bin", "upper"}};
}

// Turns such a map into real files below a new folder, the reverse of Tree(). A key ending in "/"
// becomes an empty folder. The parent folder of a file such as "dir/Pokémon ß.gb" is not made here
// but left to WriteFile.
QString MakeFolder(const QMap<QString, QByteArray> &files)
{
    const QString folder = NewTempDir("src");
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key().endsWith('/'))
            QDir().mkpath(folder + "/" + it.key());
        else
            WriteFile(folder + "/" + it.key(), it.value());
    }
    return folder;
}

// Pairs each archive name, as UTF-8, with the file MakeFolder wrote for it. The paths are only put
// together, not looked up, so folder must be the one made from the same map. An entry with an
// empty path stands for a folder: "nothing/" has no content to read.
QList<Torrent7zSource> Sources(const QString &folder, const QMap<QString, QByteArray> &files)
{
    QList<Torrent7zSource> out;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        out << Torrent7zSource{it.key().toUtf8(), it.key().endsWith('/') ? QString() : folder + "/" + it.key()};
    return out;
}

} // namespace

// Two writes are compared byte for byte, then the first archive is checked three ways: by the
// tool's test, by extracting it, and by the listings of both readers.
TEST(Torrent7z, TheToolListsTestsAndExtractsWhatWeWriteAndTwoWritesGiveTheSameBytes)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QMap<QString, QByteArray> files = Sample();
    const QString src = MakeFolder(files);
    const QString dir = NewTempDir();
    QString error;
    ASSERT_TRUE(WriteTorrent7zFromFiles(dir + "/one.7z", Sources(src, files), &error)) << error.toStdString();
    // The same members handed over in another order, from another folder.
    const QString src2 = MakeFolder(files);
    // The six members now run from last to first and their files come from a second folder made
    // later. Equal bytes therefore show that neither the order, nor the source path, nor the
    // files' own times reach the archive.
    QList<Torrent7zSource> reversed = Sources(src2, files);
    std::reverse(reversed.begin(), reversed.end());
    ASSERT_TRUE(WriteTorrent7zFromFiles(dir + "/two.7z", reversed, &error)) << error.toStdString();
    EXPECT_EQ(ReadFile(dir + "/one.7z"), ReadFile(dir + "/two.7z"));

    // The "--" ends the switches, so that what follows is taken as a file name whatever it starts
    // with.
    const SevenZipRun test = RunSevenZipTool({"t", "--", dir + "/one.7z"});
    EXPECT_TRUE(test.ok) << test.output.toStdString() << test.error.toStdString();
    const SevenZipRun extract = RunSevenZipTool({"x", "-y", "-o" + dir + "/x", "--", dir + "/one.7z"});
    ASSERT_TRUE(extract.ok) << extract.output.toStdString();
    // This also covers the empty file and the empty folder, which carry no data and exist only as
    // entries in the archive's header.
    EXPECT_EQ(Tree(dir + "/x"), files);

    // Our reader and the tool's listing see the members in name order, without times.
    const ArchiveListing listing = ListSevenZipArchive(dir + "/one.7z");
    ASSERT_TRUE(listing.ok) << listing.error.toStdString();
    // The slash is added only to a folder's name that lacks one, so the check holds whichever way
    // the reader reports folders.
    QStringList names;
    for (const ArchiveMember &m : listing.members)
        names << m.name + (m.isFolder && !m.name.endsWith('/') ? "/" : "");
    // Letter case does not count in this order: "dir/" and "empty.bin" stand between "B.bin" and
    // "Game (USA).bin", where a plain comparison of character codes would put both capitals first.
    EXPECT_EQ(names, (QStringList{"B.bin", "dir/Pokémon ß.gb", "empty.bin", "Game (USA).bin", "nothing/", "readme.txt"}));
    const SevenZipRun slt = RunSevenZipTool({"l", "-slt", "--", dir + "/one.7z"});
    // The technical listing prints a time as "Modified = " and the year, so any year from 2000 on
    // would match; an entry without a time leaves the value blank.
    EXPECT_FALSE(slt.output.contains("Modified = 2")) << slt.output.toStdString();
}

TEST(Torrent7z, EveryWrittenArchiveCarriesAValidFooterAndADamagedOneIsNotTakenForDone)
{
    const QString dir = NewTempDir();
    struct Case
    {
        const char *name;
        QMap<QString, QByteArray> files;
    };
    // The cases go to the edges of the format: "only-empty" and "only-folder" have no content to
    // pack at all, so the archive is little more than its headers, while "big" holds 600000 bytes
    // that hardly compress.
    const QList<Case> cases{{"sample", Sample()},
                            {"tiny", {{"a", "x"}}},
                            {"only-empty", {{"e.bin", {}}}},
                            {"only-folder", {{"f/", {}}}},
                            {"big", {{"big.bin", Noise(600000, 3)}}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + "/" + c.name + ".7z";
        QString error;
        ASSERT_TRUE(WriteTorrent7zFromFiles(path, Sources(MakeFolder(c.files), c.files), &error)) << error.toStdString();
        // The size check that follows uses 32 for the 7z start header and 38 for the footer, 4 +
        // 34. It also keeps the offsets used further down inside the file: with at least 71 bytes,
        // size - 44 is 27 or more.
        const QByteArray bytes = ReadFile(path);
        // The footer as the format describes it: 4 bytes of CRC, then the 34-byte signature.
        ASSERT_GT(bytes.size(), 32 + 38);
        EXPECT_TRUE(bytes.startsWith(QByteArray("7z\xBC\xAF\x27\x1C", 6)));
        EXPECT_TRUE(bytes.endsWith("torrent7z_0.9beta"));
        EXPECT_TRUE(HasValidTorrent7zFooter(path));
        // The writer and the footer check do not need the tool, so without it only this step is
        // left out and the rest of the test still runs.
        if (!SevenZipTool().isEmpty()) {
            const SevenZipRun test = RunSevenZipTool({"t", "--", path});
            EXPECT_TRUE(test.ok) << test.output.toStdString();
        }
        // One changed byte anywhere the footer covers makes it invalid.
        for (const qsizetype at : {qsizetype(10), bytes.size() - 39 - 5, bytes.size() - 20}) {
            // The three places are different parts of the file. Byte 10 lies in the start header,
            // in its checksum at 8 to 11. The footer begins at size - 38, so size - 44 is in the
            // archive's last bytes before it. Size - 20 is inside the signature, three bytes ahead
            // of the 17 letters of its name.
            QByteArray damaged = bytes;
            // Flipping one bit makes sure the byte differs, whatever value it had.
            damaged[at] = char(damaged[at] ^ 0x40);
            EXPECT_FALSE(HasValidTorrent7zFooter(WriteFile(dir + "/damaged.7z", damaged))) << at;
        }
    }
    // A file shorter than the footer itself must give a plain no.
    EXPECT_FALSE(HasValidTorrent7zFooter(WriteFile(dir + "/short.7z", "7z")));
}

// The first call rewrites the archive and the second must recognise its own result, so running the
// pass again costs no further rewrite.
TEST(Torrent7z, AnArchiveMadeByTheToolIsRewrittenOnceWithItsContentKept)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QMap<QString, QByteArray> files = Sample();
    const QString src = MakeFolder(files);
    const QString dir = NewTempDir();
    const QString path = dir + "/set.7z";
    // The tool runs inside src and packs ".", so the names are stored relative to that folder and
    // the extracted tree can be compared with the map directly.
    ASSERT_TRUE(RunSevenZipTool({"a", "-t7z", "-mx1", "--", path, "."}, src).ok);
    QString error;
    ASSERT_EQ(Torrent7zArchive(path, &error), TorrentZipOutcome::Rewritten) << error.toStdString();
    EXPECT_TRUE(HasValidTorrent7zFooter(path));
    const QByteArray once = ReadFile(path);
    EXPECT_EQ(Torrent7zArchive(path), TorrentZipOutcome::AlreadyDone);
    EXPECT_EQ(ReadFile(path), once);
    ASSERT_TRUE(RunSevenZipTool({"x", "-y", "-o" + dir + "/x", "--", path}).ok);
    EXPECT_EQ(Tree(dir + "/x"), files);
    // A temporary file left by the rewrite would show up here, even a hidden one. The folder "x"
    // does not, as only files are listed.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"set.7z"});

    // Not a 7z: failure, file untouched.
    const QString bad = WriteFile(dir + "/bad.7z", "7z but not really");
    // The text shares only its first two letters with the six-byte 7z signature.
    EXPECT_EQ(Torrent7zArchive(bad, &error), TorrentZipOutcome::Failed);
    EXPECT_EQ(ReadFile(bad), QByteArray("7z but not really"));
}

// The first root holds three zips to rewrite; the second holds one that is broken and one already
// in the wanted form. The counts, the files and the log must all agree on that.
TEST(TorrentPass, ConvertsEveryArchiveBelowEachRootAndLogsThoseThatFail)
{
    const QString root1 = NewTempDir("r1"), root2 = NewTempDir("r2");
    // "b.bin" is stored ahead of "A.bin", which is not the order TorrentZip asks for.
    WriteFile(root1 + "/a.zip", BuildRawZip({{"b.bin", "b", 0, 0, 0}, {"A.bin", "a", 0, 0, 0}}));
    // Two folders down and with its extension in capitals, so the search has to go deep and ignore
    // case.
    WriteFile(root1 + "/sub/deeper/C.ZIP", BuildRawZip({{"c.bin", "c", 0, 0, 0}}));
    // A name that is not UTF-8 (Latin-1 "été.zip") is found and rewritten like the others.
    const QString latin1 = root1 + FileNameFromBytes("/\xE9t\xE9.zip");
    const QByteArray latin1Zip = BuildRawZip({{"e.bin", "e", 0, 0, 0}});
    // The file is made with open() and the name's raw bytes, because the byte E9 here is not valid
    // UTF-8. O_EXCL makes the call fail if the name already exists.
    const int fd = ::open(FileNameBytes(latin1).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, latin1Zip.constData(), size_t(latin1Zip.size())), latin1Zip.size());
    ::close(fd);
    const QByteArray bad = "PK but broken";
    WriteFile(root2 + "/bad.zip", bad);
    QString error;
    // The source "x.bin" stays in the root beside the zip. It is no archive, so it appears in none
    // of the counts.
    ASSERT_TRUE(WriteTorrentZipFromFiles(root2 + "/done.zip", {{"x.bin", WriteFile(root2 + "/x.bin", "x")}}, &error));
    const QByteArray done = ReadFile(root2 + "/done.zip");
    // Empties the queue, so that the entries read after the pass come from the pass alone.
    TakeQueuedLogEntries();

    TorrentPassOptions options;
    options.torrentZip = true;
    options.threads = 3;
    // One root ends in a slash and one does not exist. The missing folder adds nothing to the
    // counts, not even a failure, and leaves no log entry: 3 rewritten are a.zip, C.ZIP and the
    // Latin-1 name, 1 done is done.zip, 1 failed is bad.zip.
    const TorrentPassSummary summary = RunTorrentPass({root1 + "/", root2, root2 + "/missing"}, options);
    EXPECT_EQ(summary.rewritten, 3);
    EXPECT_EQ(summary.alreadyDone, 1);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_TRUE(IsTorrentZipped(root1 + "/a.zip"));
    EXPECT_TRUE(IsTorrentZipped(root1 + "/sub/deeper/C.ZIP"));
    EXPECT_TRUE(IsTorrentZipped(latin1));
    ::unlink(FileNameBytes(latin1).constData());
    EXPECT_EQ(ReadFile(root2 + "/bad.zip"), bad);
    EXPECT_EQ(ReadFile(root2 + "/done.zip"), done);
    const std::vector<TLogEntry> log = TakeQueuedLogEntries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, lekError);
    EXPECT_TRUE(log[0].message.endsWith(root2 + "/bad.zip"));
}

TEST(TorrentPass, AProfileOfArchivesIsRefusedAndAStopEndsThePass)
{
    const QString root = NewTempDir("r");
    const QByteArray plain = BuildRawZip({{"b.bin", "b", 0, 0, 0}});
    WriteFile(root + "/a.zip", plain);
    TakeQueuedLogEntries();
    TorrentPassOptions options;
    options.torrentZip = true;
    options.torrent7z = true;
    options.archivesAsRoms = true;
    // Both formats are switched on, yet archivesAsRoms wins: the pass changes nothing and leaves a
    // single warning in the log.
    const TorrentPassSummary refused = RunTorrentPass({root}, options);
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(ReadFile(root + "/a.zip"), plain);
    const std::vector<TLogEntry> log = TakeQueuedLogEntries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, lekWarning);
    EXPECT_EQ(log[0].icon, -1);
    EXPECT_EQ(log[0].message, GetLangText(374));
    EXPECT_TRUE(log[0].detail.isEmpty());

    // With the refusal out of the way, the stop request is what ends the pass. It answers yes from
    // the first call, so no archive may be rewritten.
    options.archivesAsRoms = false;
    options.stopRequested = [] { return true; };
    const TorrentPassSummary stopped = RunTorrentPass({root}, options);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(stopped.rewritten, 0);
    EXPECT_EQ(ReadFile(root + "/a.zip"), plain);
}

// The member is deleted and then added again from the same source, so the content must end up as
// it began, while the footer is gone.
TEST(Torrent7z, ATorrent7zArchiveStillTakesAddsAndDeletes)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    // 7zz itself refuses to change an archive with data after its end, as the footer is.
    const QMap<QString, QByteArray> files{{"a.bin", "aaaa"}, {"b.bin", "bbbb"}};
    const QString src = MakeFolder(files);
    const QString dir = NewTempDir();
    const QString path = dir + "/set.7z";
    ASSERT_TRUE(WriteTorrent7zFromFiles(path, Sources(src, files)));
    const QString witness = dir + "/witness";
    // The copy stays in the folder, which is why the file list at the end names two files.
    ASSERT_TRUE(QFile::copy(path, witness));

    SevenZipArchiveUpdate del(path);
    del.DeleteMember("a.bin");
    ASSERT_EQ(del.Commit(), SevenZipArchiveUpdate::Result::Written) << del.Error().toStdString();
    // The second update is created only after the first has been committed, so it works on the
    // file the first one wrote.
    SevenZipArchiveUpdate add(path);
    add.AddFile(src, "a.bin");
    ASSERT_EQ(add.Commit(), SevenZipArchiveUpdate::Result::Written) << add.Error().toStdString();
    ASSERT_TRUE(RunSevenZipTool({"x", "-y", "-o" + dir + "/x", "--", path}).ok);
    EXPECT_EQ(Tree(dir + "/x"), files);
    EXPECT_FALSE(HasValidTorrent7zFooter(path)); // a plain 7z until the next pass
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), (QStringList{"set.7z", "witness"}));
}

// The 7z with bytes put between its packed streams and its last header, the start header
// pointing past them: 7-Zip still tests it as sound.
QByteArray WithBytesBeforeItsHeader(QByteArray archive, const QByteArray &bytes)
{
    // Bytes 12 to 19 of the start header hold the last header's offset, lowest byte first and
    // counted from the end of the 32-byte start header. Reading from the highest byte down builds
    // the number: 05 01 00 00 00 00 00 00 gives 261, so that header starts at byte 293.
    quint64 offset = 0;
    for (int i = 7; i >= 0; --i)
        offset = (offset << 8) | quint8(archive[12 + i]);
    // The new bytes go exactly where the last header began and push it back by their length, so
    // the offset grows by the same amount.
    archive.insert(qsizetype(32 + offset), bytes);
    offset += quint64(bytes.size());
    for (int i = 0; i < 8; ++i)
        archive[12 + i] = char((offset >> (8 * i)) & 0xff);
    // This checksum covers the 20 bytes from 12 to 31, the changed offset among them, so it can be
    // computed only after the offset is stored. The header's own size and checksum in that range
    // stay right, since the header was moved but not altered.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(archive.constData() + 12), 20);
    for (int i = 0; i < 4; ++i)
        archive[8 + i] = char((crc >> (8 * i)) & 0xff);
    return archive;
}

// Archives 7-Zip and the program write hold nothing between their streams: solid or not, with
// the header packed or plain, empty files only, a Torrent7z.
TEST(SevenZipStreams, ArchivesAsWrittenHoldNothingOutsideTheirStreams)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QMap<QString, QByteArray> files = Sample();
    const QString src = MakeFolder(files);
    // Files without content have no packed stream, so the check must also cope with an archive
    // that has none.
    const QString empty = MakeFolder({{"e1.bin", {}}, {"e2.bin", {}}});
    const QString dir = NewTempDir();
    struct Case
    {
        const char *name;
        QStringList options;
        QString folder;
    };
    // The switches vary what the reader has to add up: one stream for many files or one for each,
    // a packed or a plain last header, stored data, and another method.
    const Case cases[] = {{"solid", {"-ms=on"}, src},
                          {"not-solid", {"-ms=off"}, src},
                          {"plain-header", {"-mhc=off"}, src},
                          {"stored", {"-mx0"}, src},
                          {"ppmd", {"-m0=PPMd"}, src},
                          {"empty-files-only", {}, empty}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir + "/" + c.name + ".7z";
        // The case's own switches must come before "--", or the tool would take them for file
        // names.
        ASSERT_TRUE(RunSevenZipTool(QStringList{"a", "-t7z"} + c.options + QStringList{"--", path, "."}, c.folder).ok);
        const ArchiveListing listing = ListSevenZipArchive(path);
        ASSERT_TRUE(listing.ok) << listing.error.toStdString();
        EXPECT_EQ(listing.bytesOutsideStreams, 0);
        // The same archive with three bytes put in must be counted as 3. Without this, a reader
        // that always answered 0 would pass the check above.
        const ArchiveListing gap = ListSevenZipArchive(WriteFile(path + ".gap", WithBytesBeforeItsHeader(ReadFile(path), "xyz")));
        ASSERT_TRUE(gap.ok) << gap.error.toStdString();
        EXPECT_EQ(gap.bytesOutsideStreams, 3);
    }
    const QString written = dir + "/written.7z";
    ASSERT_TRUE(WriteTorrent7zFromFiles(written, Sources(src, files)));
    EXPECT_EQ(ListSevenZipArchive(written).bytesOutsideStreams, 0);
}

// A member is neither deleted from, nor added to, nor the whole archive removed of a 7z holding
// bytes between its streams: 7-Zip's rewrite would not carry them over.
TEST(SevenZipStreams, BytesBetweenTheStreamsKeepTheArchiveAsItIs)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QString src = MakeFolder({{"a.bin", "aaaa"}, {"b.bin", "bbbbbbbb"}});
    const QString dir = NewTempDir();
    const QString made = dir + "/made.7z";
    ASSERT_TRUE(RunSevenZipTool({"a", "-t7z", "--", made, "."}, src).ok);
    // The result is still an archive the reader can list, so the refusals below come from the
    // added bytes and not from a broken file.
    const QByteArray bytes = WithBytesBeforeItsHeader(ReadFile(made), "the user's hidden bytes");
    const QString path = WriteFile(dir + "/pack.7z", bytes);
    // Both rounds use the same file. The first must leave it unchanged, which is checked at the
    // end of each round, so the second starts from the same bytes.
    for (const bool add : {false, true}) {
        SevenZipArchiveUpdate update(path);
        if (add)
            update.AddFile(src, "a.bin");
        else
            update.DeleteMember("b.bin");
        EXPECT_EQ(update.Commit(), SevenZipArchiveUpdate::Result::Failed);
        EXPECT_TRUE(update.Error().contains("between its packed streams")) << update.Error().toStdString();
        EXPECT_EQ(ReadFile(path), bytes);
    }
    QString why;
    // The two names are exactly the members the archive has, so only the bytes between the streams
    // can make the answer no.
    EXPECT_FALSE(SevenZipHoldsOnly(path, {"a.bin", "b.bin"}, why));
    EXPECT_EQ(ReadFile(path), bytes);
}

// Comments and extra fields someone wrote into a zip are bytes a TorrentZip does not carry: the
// pass keeps such a zip as it is and says why. Extended time stamps are made again by any writer.
TEST(TorrentPass, AZipWithBytesOfItsOwnIsKeptAsItIs)
{
    if (QStandardPaths::findExecutable("python3").isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    // The script takes the zip's path and the case's name. "cafe" adds an extra field with an
    // unregistered-looking id and 4 bytes of content; "timestamp" adds the extended time stamp,
    // whose length 5 is one flag byte plus a four-byte time. "plain" matches no branch and gets a
    // bare zip. The archive comment is set before the with block ends, because closing the file
    // writes it.
    const QString python = "import sys, struct, zipfile\n"
                           "i = zipfile.ZipInfo('a.bin', (2001, 2, 3, 4, 5, 6))\n"
                           "how = sys.argv[2]\n"
                           "if how == 'cafe': i.extra = struct.pack('<HH', 0xCAFE, 4) + b'mine'\n"
                           "if how == 'timestamp': i.extra = struct.pack('<HHBI', 0x5455, 5, 1, 981173106)\n"
                           "if how == 'entrycomment': i.comment = b'dumped by me'\n"
                           "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                           "    z.writestr(i, b'the bytes of a.bin')\n"
                           "    if how == 'comment': z.comment = b'my notes on this dump'\n";
    const QString dir = NewTempDir();
    struct Case
    {
        const char *how;
        bool kept;
    };
    for (const Case &c : {Case{"cafe", true}, Case{"entrycomment", true}, Case{"comment", true},
                          Case{"timestamp", false}, Case{"plain", false}}) {
        SCOPED_TRACE(c.how);
        const QString path = dir + "/" + c.how + ".zip";
        ASSERT_EQ(QProcess::execute("python3", {"-c", python, path, c.how}), 0);
        const QByteArray bytes = ReadFile(path);
        QString error;
        const TorrentZipOutcome outcome = TorrentZipRootArchive(path, &error);
        if (c.kept) {
            // Kept is an outcome of its own, neither Failed nor AlreadyDone, and the reason still
            // arrives through the error text.
            EXPECT_EQ(outcome, TorrentZipOutcome::Kept);
            EXPECT_TRUE(error.contains(GetLangText(txKeptOwnBytesRewrite))) << error.toStdString();
            EXPECT_EQ(ReadFile(path), bytes);
        } else {
            EXPECT_EQ(outcome, TorrentZipOutcome::Rewritten) << error.toStdString();
            EXPECT_TRUE(IsTorrentZipped(path));
        }
    }
}

// Bytes in a 7z's file that are not the archive (appended behind it, or in front of it) are no
// member: the pass keeps such an archive as it is and says why. A stale Torrent7z footer is the
// format's own mark and is made anew.
TEST(Torrent7z, BytesOutsideTheArchiveKeepItAsItIs)
{
    if (SevenZipTool().isEmpty())
        GTEST_SKIP() << "7zz is not installed";
    const QMap<QString, QByteArray> files = Sample();
    const QString src = MakeFolder(files);
    const QString dir = NewTempDir();
    const QString plain = dir + "/plain.7z";
    ASSERT_TRUE(RunSevenZipTool({"a", "-t7z", "-mx1", "--", plain, "."}, src).ok);
    const QByteArray archive = ReadFile(plain);
    const QString other = dir + "/other.7z";
    ASSERT_TRUE(WriteTorrent7zFromFiles(other, Sources(MakeFolder({{"z.bin", "zz"}}), {{"z.bin", "zz"}})));
    // A genuine footer, but made for another archive: its signature is right while its checksum
    // does not fit the bytes it is put behind.
    const QByteArray staleFooter = ReadFile(other).right(kTorrent7zFooterSize);
    struct Case
    {
        const char *name;
        QByteArray bytes;
        bool kept;
        const char *why;
    };
    // The tails come ever closer to a real footer: 30 bytes of text, then the footer's length
    // without its signature, then that length ending in the 17 letters of its name. Only the last
    // case carries the whole signature, and only that one is rewritten although its checksum does
    // not match.
    const Case cases[] = {
        {"appended", archive + "bytes another program appended", true, "30 bytes behind its end"},
        {"footer-sized-tail", archive + QByteArray(kTorrent7zFooterSize, 'u'), true, "behind its end"},
        {"tail-ending-in-the-footers-name", archive + QByteArray(kTorrent7zFooterSize - 17, 'u') + "torrent7z_0.9beta", true,
         "behind its end"},
        {"in-front", "a stub in front" + archive, true, "in front"},
        {"between-its-streams-and-its-header", WithBytesBeforeItsHeader(archive, "bytes no stream holds"), true,
         "between its packed streams"},
        {"stale-footer", archive + staleFooter, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = WriteFile(dir + "/" + c.name + ".7z", c.bytes);
        QString error;
        const TorrentZipOutcome outcome = Torrent7zArchive(path, &error);
        if (c.kept) {
            EXPECT_EQ(outcome, TorrentZipOutcome::Kept);
            EXPECT_TRUE(error.contains(c.why)) << error.toStdString();
            EXPECT_EQ(ReadFile(path), c.bytes);
        } else {
            ASSERT_EQ(outcome, TorrentZipOutcome::Rewritten) << error.toStdString();
            EXPECT_TRUE(HasValidTorrent7zFooter(path));
            // Extraction and comparison show that the stale footer was replaced without any loss
            // to the members.
            ASSERT_TRUE(RunSevenZipTool({"x", "-y", "-o" + dir + "/x-" + c.name, "--", path}).ok);
            EXPECT_EQ(Tree(dir + "/x-" + c.name), files);
        }
    }
}

// Extraction and copy of sets out of a profile's folders and archives: where files land, that
// nothing is overwritten, and that names from a DAT never lead outside the destination.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/LangTexts.h"
#include "app/WorkFolders.h"
#include "scanner/ArchiveSlots.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/ArchiveTestSupport.h"
#include "views/SetExtraction.h"
#include "views/SetPaths.h"

using namespace pelagor::test;

namespace {

// Every file and folder below root, relative, sorted ("sub/" for a folder).
QStringList Tree(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QString rel = QDir(root).relativeFilePath(it.filePath());
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink())
            rel += QLatin1Char('/');
        entries << rel;
    }
    entries.sort();
    return entries;
}

class SetExtractionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        base = NewTempDir(QStringLiteral("extract"));
        roms = base + QStringLiteral("/roms/");
        dest = base + QStringLiteral("/out/");
        QDir().mkpath(roms);
        QDir().mkpath(dest);
        // A zip set with an inner folder and a folder set.
        WriteFile(roms + QStringLiteral("zipset.zip"),
                  BuildRawZip({{"a.bin", "AAAA"}, {"inner/b.bin", "BBBB"}, {"c.bin", "CCCC"}}));
        WriteFile(roms + QStringLiteral("dirset/d.bin"), "DDDD");
    }

    TExtractionSet Set(const QString &name, int compression, const QStringList &romNames) const
    {
        TExtractionSet set;
        set.SetName = name;
        for (int type = 0; type < 3; ++type) {
            set.Folders[type] = roms;
            set.SetPaths[type] = SetPathInFolder(roms, name, compression);
        }
        for (const QString &rom : romNames)
            set.Roms << TExtractionRom{rom, 0};
        return set;
    }

    // One run over the sets; returns the number of files written.
    int Run(const QList<TExtractionSet> &sets, bool copyWhole, bool subfolders, QStringList *errors = nullptr,
            const QString &to = QString())
    {
        TArchiveSlots archives;
        TSetExtraction run(archives, to.isEmpty() ? dest : to, copyWhole, subfolders);
        run.Begin();
        for (const TExtractionSet &set : sets)
            run.ExtractSet(set);
        run.End();
        if (errors)
            *errors = run.Errors;
        return run.Count;
    }

    QList<TExtractionSet> BothSets() const
    {
        return {Set(QStringLiteral("zipset"), 10, {QStringLiteral("a.bin"), QStringLiteral("inner\\b.bin"), QStringLiteral("missing.bin")}),
                Set(QStringLiteral("dirset"), 0, {QStringLiteral("d.bin")})};
    }

    QString base, roms, dest;
};

TEST_F(SetExtractionTest, FilesLandPerSetOrFlatAndASecondRunNeverOverwrites)
{
    struct Case
    {
        bool subfolders;
        QStringList first, second;
    };
    const Case cases[] = {
        {true,
         {"dirset/", "dirset/d.bin", "zipset/", "zipset/a.bin", "zipset/inner/", "zipset/inner/b.bin"},
         {"dirset/", "dirset/d(1).bin", "dirset/d.bin", "zipset/", "zipset/a(1).bin", "zipset/a.bin", "zipset/inner/",
          "zipset/inner/b(1).bin", "zipset/inner/b.bin"}},
        {false,
         {"a.bin", "d.bin", "inner/", "inner/b.bin"},
         {"a(1).bin", "a.bin", "d(1).bin", "d.bin", "inner/", "inner/b(1).bin", "inner/b.bin"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.subfolders ? "one folder per set" : "flat");
        QDir(dest).removeRecursively();
        QDir().mkpath(dest);
        QStringList errors;
        // An absent ROM is passed over without a message.
        EXPECT_EQ(Run(BothSets(), false, c.subfolders, &errors), 3);
        EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(Tree(dest), c.first);
        // The first files are changed by hand: the second run must leave them as they are.
        const QString first = dest + (c.subfolders ? QStringLiteral("zipset/a.bin") : QStringLiteral("a.bin"));
        WriteFile(first, "mine");
        EXPECT_EQ(Run(BothSets(), false, c.subfolders, &errors), 3);
        EXPECT_EQ(Tree(dest), c.second);
        EXPECT_EQ(ReadFile(first), QByteArray("mine"));
        const QString copy = dest + (c.subfolders ? QStringLiteral("zipset/a(1).bin") : QStringLiteral("a(1).bin"));
        EXPECT_EQ(ReadFile(copy), QByteArray("AAAA"));
    }
    // The sources are untouched.
    EXPECT_EQ(Tree(roms), QStringList({"dirset/", "dirset/d.bin", "zipset.zip"}));
}

// An archive that stores a ROM under another letter case than the DAT names it: the presence
// check finds it without regard to case, so the entry it found is the one taken out, and it
// lands under the DAT's name.
TEST_F(SetExtractionTest, MembersStoredInAnotherCaseAreExtracted)
{
    const QString packed = base + QStringLiteral("/packed/");
    WriteFile(packed + QStringLiteral("R.BIN"), "RRRR");
    WriteFile(packed + QStringLiteral("Inner/X.Bin"), "XXXX");
    WriteFile(roms + QStringLiteral("zipcase.zip"), BuildRawZip({{"R.BIN", "RRRR"}, {"Inner/X.Bin", "XXXX"}}));
    const bool have7z = !SevenZipTool().isEmpty()
                        && RunSevenZip(packed, {QStringLiteral("a"), roms + QStringLiteral("szcase.7z"), QStringLiteral("R.BIN"),
                                                QStringLiteral("Inner/X.Bin")});
    struct Case
    {
        const char *set;
        int compression;
    };
    for (const Case &c : {Case{"zipcase", 10}, Case{"szcase", 30}}) {
        if (c.compression == 30 && !have7z) {
            ADD_FAILURE() << "7zz is needed for the 7z case";
            continue;
        }
        SCOPED_TRACE(c.set);
        QDir(dest).removeRecursively();
        QDir().mkpath(dest);
        QStringList errors;
        EXPECT_EQ(Run({Set(QString::fromLatin1(c.set), c.compression, {QStringLiteral("r.bin"), QStringLiteral("inner\\x.bin")})},
                      false, true, &errors),
                  2);
        EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        const QString setFolder = dest + QString::fromLatin1(c.set) + QLatin1Char('/');
        EXPECT_EQ(ReadFile(setFolder + QStringLiteral("r.bin")), QByteArray("RRRR"));
        EXPECT_EQ(ReadFile(setFolder + QStringLiteral("inner/x.bin")), QByteArray("XXXX"));
    }
}

// A zip written by Python's zipfile, its entries in the order given.
bool PythonZip(const QString &archive, const QList<QPair<QString, QByteArray>> &entries)
{
    QStringList arguments{QStringLiteral("-c"),
                          QStringLiteral("import sys, zipfile\n"
                                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                         "    for i in range(2, len(sys.argv), 2):\n"
                                         "        z.writestr(sys.argv[i], sys.argv[i + 1].encode())\n"),
                          archive};
    for (const auto &[name, bytes] : entries)
        arguments << name << QString::fromLatin1(bytes);
    QProcess python;
    python.setStandardInputFile(QProcess::nullDevice());
    python.start(QStringLiteral("python3"), arguments);
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// A 7z written by 7zz from files made in a folder of their own.
bool SevenZip(const QString &archive, const QList<QPair<QString, QByteArray>> &entries)
{
    if (SevenZipTool().isEmpty())
        return false;
    const QString work = NewTempDir(QStringLiteral("pack"));
    QStringList names;
    for (const auto &[name, bytes] : entries) {
        WriteFile(work + QLatin1Char('/') + name, bytes);
        names << name;
    }
    return RunSevenZip(work, QStringList{QStringLiteral("a"), QStringLiteral("-bd"), archive} + names);
}

// An archive holding both R.BIN and r.bin: each ROM gets the bytes of the entry stored under
// exactly its name, whichever of the two the archive lists first; a ROM named in a third case
// still finds one of them.
TEST_F(SetExtractionTest, TheEntryOfExactlyTheRomsNameWinsOverItsCaseTwin)
{
    const QList<QPair<QString, QByteArray>> upperFirst{{"R.BIN", "upper"}, {"r.bin", "lower"}};
    const QList<QPair<QString, QByteArray>> lowerFirst{{"r.bin", "lower"}, {"R.BIN", "upper"}};
    ASSERT_TRUE(PythonZip(roms + QStringLiteral("upperfirst.zip"), upperFirst));
    ASSERT_TRUE(PythonZip(roms + QStringLiteral("lowerfirst.zip"), lowerFirst));
    ASSERT_TRUE(SevenZip(roms + QStringLiteral("both.7z"), upperFirst)) << "7zz is needed";
    const QStringList romNames{QStringLiteral("r.bin"), QStringLiteral("R.BIN"), QStringLiteral("R.bin")};
    QStringList errors;
    EXPECT_EQ(Run({Set(QStringLiteral("upperfirst"), 10, romNames), Set(QStringLiteral("lowerfirst"), 10, romNames),
                   Set(QStringLiteral("both"), 30, romNames)},
                  false, true, &errors),
              9);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    for (const char *set : {"upperfirst", "lowerfirst", "both"}) {
        SCOPED_TRACE(set);
        const QString folder = dest + QString::fromLatin1(set) + QLatin1Char('/');
        EXPECT_EQ(ReadFile(folder + QStringLiteral("r.bin")), QByteArray("lower"));
        EXPECT_EQ(ReadFile(folder + QStringLiteral("R.BIN")), QByteArray("upper"));
        const QByteArray third = ReadFile(folder + QStringLiteral("R.bin"));
        EXPECT_TRUE(third == "lower" || third == "upper") << third.constData();
    }
}

// ROMs named "1" and "2" (the names of the archive slots' own folders) come out of a 7z and a
// zip like any other, in one run: the members are handed out apart from the slots' folders.
TEST_F(SetExtractionTest, RomsNamedLikeTheExtractionSlotsComeOut)
{
    const QList<QPair<QString, QByteArray>> entries{{"1", "one"}, {"2", "two"}, {"x.bin", "ex"}};
    ASSERT_TRUE(SevenZip(roms + QStringLiteral("slots.7z"), entries)) << "7zz is needed";
    ASSERT_TRUE(PythonZip(roms + QStringLiteral("slotz.zip"), entries));
    const QStringList romNames{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("x.bin")};
    for (bool subfolders : {true, false}) {
        SCOPED_TRACE(subfolders ? "one folder per set" : "flat");
        QDir(dest).removeRecursively();
        QDir().mkpath(dest);
        QStringList errors;
        EXPECT_EQ(Run({Set(QStringLiteral("slots"), 30, romNames), Set(QStringLiteral("slotz"), 10, romNames)}, false,
                      subfolders, &errors),
                  6);
        EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        if (subfolders) {
            EXPECT_EQ(Tree(dest), (QStringList{"slots/", "slots/1", "slots/2", "slots/x.bin", "slotz/", "slotz/1",
                                               "slotz/2", "slotz/x.bin"}));
            EXPECT_EQ(ReadFile(dest + QStringLiteral("slots/1")), QByteArray("one"));
            EXPECT_EQ(ReadFile(dest + QStringLiteral("slotz/2")), QByteArray("two"));
        } else {
            EXPECT_EQ(Tree(dest), (QStringList{"1", "1(1)", "2", "2(1)", "x(1).bin", "x.bin"}));
            EXPECT_EQ(ReadFile(dest + QStringLiteral("1")), QByteArray("one"));
        }
    }
}

// A set stored as a plain folder is read as its archive would be: the file of exactly the
// ROM's name, else the one whose name differs only in letter case (inner folders too); two
// files whose names differ only in case are two files, each given for its own ROM.
TEST_F(SetExtractionTest, PlainFolderSetsFindFilesStoredInAnotherCase)
{
    struct Case
    {
        const char *name;
        QList<QPair<QString, QByteArray>> files;
        QStringList roms;
        QList<QPair<QString, QByteArray>> expected;
    };
    const Case cases[] = {
        {"another case", {{"r.bin", "lower"}}, {"R.BIN"}, {{"R.BIN", "lower"}}},
        {"inner folder in another case", {{"Inner/X.Bin", "ex"}}, {"inner\\x.bin"}, {{"inner/x.bin", "ex"}}},
        {"both cases stored",
         {{"R.BIN", "upper"}, {"r.bin", "lower"}},
         {"r.bin", "R.BIN"},
         {{"R.BIN", "upper"}, {"r.bin", "lower"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(roms + QStringLiteral("caseset")).removeRecursively();
        QDir(dest).removeRecursively();
        QDir().mkpath(dest);
        for (const auto &[name, bytes] : c.files)
            WriteFile(roms + QStringLiteral("caseset/") + name, bytes);
        QStringList errors;
        EXPECT_EQ(Run({Set(QStringLiteral("caseset"), 0, c.roms)}, false, false, &errors), c.expected.size());
        EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        for (const auto &[name, bytes] : c.expected)
            EXPECT_EQ(ReadFile(dest + name), bytes) << name.toStdString();
    }
}

TEST_F(SetExtractionTest, CopyModeCopiesEachArchiveOnceAndNoFolderSet)
{
    QStringList errors;
    EXPECT_EQ(Run(BothSets(), true, true, &errors), 1);
    EXPECT_EQ(Tree(dest), QStringList({"zipset.zip"}));
    EXPECT_EQ(ReadFile(dest + "zipset.zip"), ReadFile(roms + "zipset.zip"));
    EXPECT_EQ(Run(BothSets(), true, true, &errors), 1);
    EXPECT_EQ(Tree(dest), QStringList({"zipset(1).zip", "zipset.zip"}));
}

TEST_F(SetExtractionTest, MissingFoldersAreReportedOncePerType)
{
    TExtractionSet set = Set(QStringLiteral("dirset"), 0, {});
    set.Folders[1] = QString();
    set.Roms = {{QStringLiteral("s1.wav"), 1}, {QStringLiteral("s2.wav"), 1}, {QStringLiteral("d.bin"), 0}};
    QStringList errors;
    EXPECT_EQ(Run({set, set}, false, false, &errors), 2);
    EXPECT_EQ(errors, QStringList{GetLangText(158)});
}

TEST_F(SetExtractionTest, NamesThatLeaveTheDestinationWriteNothingOutside)
{
    // Files a hostile name could reach or overwrite, next to the destination.
    WriteFile(base + QStringLiteral("/outside.bin"), "precious");
    WriteFile(roms + QStringLiteral("escape.bin"), "EEEE");
    WriteFile(roms + QStringLiteral("dirset/x.bin"), "XXXX");
    WriteFile(roms + QStringLiteral("evil.zip"), BuildRawZip({{"../outside.bin", "evil"}, {"ok.bin", "OK"}}));
    const QStringList hostile = {QStringLiteral("..\\outside.bin"), QStringLiteral("..\\..\\outside.bin"),
                                 QStringLiteral("\\tmp\\abs.bin"),   QStringLiteral("/tmp/abs.bin"),
                                 QStringLiteral("C:evil.bin"),      QStringLiteral("C:\\evil.bin"),
                                 QStringLiteral("a\\..\\..\\x.bin"), QStringLiteral(".\\x.bin"),
                                 QStringLiteral("a\\\\x.bin"),      QStringLiteral("")};
    QList<TExtractionSet> sets = {Set(QStringLiteral("dirset"), 0, hostile), Set(QStringLiteral("evil"), 10, hostile)};
    sets[0].Roms << TExtractionRom{QStringLiteral("..\\escape.bin"), 0};
    // A set name that is no single folder entry.
    sets << Set(QStringLiteral(".."), 0, {QStringLiteral("escape.bin")});
    // A link inside the destination that points outside: the set folder would resolve there.
    const QString elsewhere = base + QStringLiteral("/elsewhere/");
    QDir().mkpath(elsewhere);
    ASSERT_EQ(symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(dest + "dirset").constData()), 0);
    sets << Set(QStringLiteral("dirset"), 0, {QStringLiteral("x.bin")});

    const QStringList outsideBefore = Tree(base + QStringLiteral("/roms"));
    for (bool subfolders : {true, false}) {
        SCOPED_TRACE(subfolders ? "one folder per set" : "flat");
        QStringList errors;
        const int written = Run(sets, false, subfolders, &errors);
        // Every hostile name of both sets, the escaping ROM and the bad set name give a line.
        EXPECT_GE(errors.size(), 2 * hostile.size() + 2);
        EXPECT_EQ(ReadFile(base + QStringLiteral("/outside.bin")), QByteArray("precious"));
        EXPECT_TRUE(Tree(elsewhere).isEmpty()) << Tree(elsewhere).join(' ').toStdString();
        EXPECT_EQ(Tree(base + QStringLiteral("/roms")), outsideBefore);
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/abs.bin")));
        EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/escape.bin")));
        const QStringList top = Tree(base);
        for (const QString &entry : top)
            EXPECT_TRUE(entry.startsWith("out/") || entry.startsWith("roms/") || entry.startsWith("elsewhere/") ||
                        entry == "out/" || entry == "roms/" || entry == "elsewhere/" || entry == "outside.bin")
                << entry.toStdString();
        // Through the link only the flat run can write (x.bin straight into the destination).
        EXPECT_EQ(written, subfolders ? 0 : 1);
    }
}

TEST_F(SetExtractionTest, AnotherFileSystemAsDestinationWorks)
{
    const QString shm = QStringLiteral("/dev/shm");
    struct stat a {}, b {};
    QString extract;
    try {
        extract = ExtractFolder();
    } catch (...) {
        GTEST_SKIP() << "no extraction folder";
    }
    if (stat("/dev/shm", &a) != 0 || stat(QFile::encodeName(extract).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system for the destination";
    QTemporaryDir other(shm + QStringLiteral("/pelagor-test-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    QStringList errors;
    EXPECT_EQ(Run(BothSets(), false, true, &errors, other.path()), 3);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(ReadFile(other.path() + "/zipset/inner/b.bin"), QByteArray("BBBB"));
    EXPECT_EQ(ReadFile(other.path() + "/dirset/d.bin"), QByteArray("DDDD"));
}

} // namespace

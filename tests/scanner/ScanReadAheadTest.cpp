// What the scan run reads ahead on helper threads (zip directories, cache look-ups, set look-ups)
// must give the run exactly what it would have read itself: in list order, never stale after the
// run changed a file, with the same counts as a walk of the tables.
#include "library/HaveStatistics.h"
#include "scanner/Rebuild.h"
#include "scanner/ZipPrefetch.h"
#include "tests/scanner/RebuildTestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace scanrun_test;

namespace {

// ---- The order of a listed root ----

bool ReferenceBefore(const QString &a, const QString &b)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

TEST(ListedOrder, SameOrderAsQtsCaseInsensitiveCompare)
{
    const QStringList names = {
        QStringLiteral("/r/a.zip"),          QStringLiteral("/r/A.zip"),       QStringLiteral("/r/b.zip"),
        QStringLiteral("/r/B.ZIP"),          QStringLiteral("/r/a"),           QStringLiteral("/r/a/"),
        QStringLiteral("/r/a_b.zip"),        QStringLiteral("/r/a[b].zip"),    QStringLiteral("/r/a^b.zip"),
        QStringLiteral("/r/a`b.zip"),        QStringLiteral("/r/a{b}.zip"),    QStringLiteral("/r/a~b.zip"),
        QStringLiteral("/r/Z.zip"),          QStringLiteral("/r/z.zip"),       QStringLiteral("/r/@.zip"),
        QString::fromUtf8("/r/\xc3\xa9t\xc3\xa9.zip"),                          // été
        QString::fromUtf8("/r/\xc3\x89T\xc3\x89.zip"),                          // ÉTÉ
        QString::fromUtf8("/r/ete.zip"),     QString::fromUtf8("/r/Ez.zip"),
        QString::fromUtf8("/r/\xe2\x84\xaa.zip"),                               // Kelvin sign, folds to k
        QStringLiteral("/r/k.zip"),          QStringLiteral("/r/K.zip"),       QStringLiteral("/r/l.zip"),
        QString::fromUtf8("/r/\xf0\x9d\x90\x80.zip"),                           // a letter outside the BMP
        QString::fromUtf8("/r/\xf0\x9d\x90\x81.zip"),
        QString::fromUtf8("/r/\xef\xbf\xbd.zip"),                               // U+FFFD, above the surrogates
        QStringLiteral("/r/"),               QStringLiteral("/r"),             QString(),
    };
    for (const QString &a : names) {
        for (const QString &b : names) {
            EXPECT_EQ(ListedBefore(a, b), ReferenceBefore(a, b)) << qPrintable(a) << " vs " << qPrintable(b);
        }
    }
    QStringList sorted = names, reference = names;
    std::sort(sorted.begin(), sorted.end(), ListedBefore);
    std::sort(reference.begin(), reference.end(), ReferenceBefore);
    EXPECT_EQ(sorted, reference);
}

// ---- The helpers' hand-over ----

// count zips named by their index, each to be read ahead except every index i % every == skipped.
void ListOfZips(int count, int every, int skipped, QStringList &files, std::vector<char> &wanted)
{
    for (int i = 0; i < count; ++i) {
        files.append(QStringLiteral("/r/file%1.zip").arg(i));
        wanted.push_back(i % every == skipped ? raNone : raArchive);
    }
}

struct TPrefetchCase
{
    int threads;
    int window;
    int files;
    int takeUpTo; // the run stops taking here (the rest is dropped with the object)
};

class PrefetchOrder : public ::testing::TestWithParam<TPrefetchCase>
{
};

TEST_P(PrefetchOrder, EveryResultArrivesOnceAtItsIndex)
{
    const TPrefetchCase c = GetParam();
    QStringList files;
    std::vector<char> wanted;
    ListOfZips(c.files, 7, 3, files, wanted);
    std::atomic<int> worked{0};
    {
        TZipPrefetch prefetch(files, wanted, c.threads, c.window, [&](const QString &path) {
            TPrefetchedZip out;
            out.Path = path;
            out.Size = path.mid(7, path.size() - 11).toLongLong();
            ++worked;
            return out;
        });
        for (int i = 0; i < c.takeUpTo; ++i) {
            const std::unique_ptr<TPrefetchedZip> result = prefetch.Take(i);
            if (wanted[size_t(i)] == raNone) {
                EXPECT_EQ(result, nullptr) << i;
                continue;
            }
            ASSERT_NE(result, nullptr) << i;
            EXPECT_EQ(result->Path, files[i]);
            EXPECT_EQ(result->Size, i);
        }
    } // stops and joins the helpers, also with results left untaken
    // Never more than the window beyond the last index taken.
    EXPECT_LE(worked.load(), std::min(c.files, c.takeUpTo + c.window + c.threads));
}

INSTANTIATE_TEST_SUITE_P(Cases, PrefetchOrder,
                         ::testing::Values(TPrefetchCase{1, 1, 50, 50}, TPrefetchCase{3, 4, 500, 500},
                                           TPrefetchCase{7, 64, 3000, 3000}, TPrefetchCase{7, 1024, 3000, 3000},
                                           TPrefetchCase{4, 16, 2000, 100}, TPrefetchCase{4, 16, 2000, 0}));

// Read-ahead started before the run's lists exist: the second step of every result runs once,
// never before Release, and every result is handed over with it done, whoever took it (a
// sweeping helper, the helper of the first step, or the run itself).
struct TTwoStepCase
{
    int threads;
    int window;
    int files;
    int takeUpTo;
    int releaseAfterMs; // -1: no Release of its own, the first Take gives it
};

class PrefetchTwoSteps : public ::testing::TestWithParam<TTwoStepCase>
{
};

TEST_P(PrefetchTwoSteps, SecondStepRunsOnceAfterReleaseForEveryResult)
{
    const TTwoStepCase c = GetParam();
    QStringList files;
    std::vector<char> wanted;
    ListOfZips(c.files, 5, 2, files, wanted);
    std::atomic<bool> ready{false};
    std::atomic<int> finishedTooEarly{0};
    std::unique_ptr<std::atomic<int>[]> finished(new std::atomic<int>[size_t(c.files)]);
    for (int i = 0; i < c.files; ++i)
        finished[size_t(i)] = 0;
    {
        TZipPrefetch prefetch(
            files, wanted, c.threads, c.window,
            [&](const QString &path) {
                TPrefetchedZip out;
                out.Path = path;
                out.Size = path.mid(7, path.size() - 11).toLongLong();
                return out;
            },
            [&](TPrefetchedZip &out) {
                if (!ready.load())
                    ++finishedTooEarly;
                ++finished[size_t(out.Size)];
                out.SetAt = int(out.Size) + 1;
            });
        if (c.releaseAfterMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.releaseAfterMs));
            ready = true;
            prefetch.Release();
        } else {
            ready = true;
        }
        for (int i = 0; i < c.takeUpTo; ++i) {
            const std::unique_ptr<TPrefetchedZip> result = prefetch.Take(i);
            if (wanted[size_t(i)] == raNone) {
                EXPECT_EQ(result, nullptr) << i;
                continue;
            }
            ASSERT_NE(result, nullptr) << i;
            EXPECT_EQ(result->Path, files[i]);
            EXPECT_EQ(result->SetAt, i + 1) << "handed over before its second step";
        }
    }
    EXPECT_EQ(finishedTooEarly.load(), 0);
    for (int i = 0; i < c.files; ++i) {
        EXPECT_LE(finished[size_t(i)].load(), 1) << i;
        if (i < c.takeUpTo && wanted[size_t(i)] != raNone)
            EXPECT_EQ(finished[size_t(i)].load(), 1) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PrefetchTwoSteps,
                         ::testing::Values(TTwoStepCase{1, 1, 50, 50, 5}, TTwoStepCase{3, 4, 500, 500, 0},
                                           TTwoStepCase{7, 3000, 3000, 3000, 20}, TTwoStepCase{7, 3000, 3000, 3000, -1},
                                           TTwoStepCase{4, 16, 2000, 100, 10}, TTwoStepCase{4, 2000, 2000, 0, 10},
                                           TTwoStepCase{2, 2000, 2000, 2000, 0}));

// ---- Runs ----

class ScanReadAheadTest : public RebuildInstalledFixture
{
protected:
    // Enough set zips that the run reads ahead, each of two ROMs.
    QList<TRom> Sets(int count)
    {
        QList<TRom> list;
        for (int s = 0; s < count; ++s) {
            const QString set = QStringLiteral("set%1").arg(s, 3, 10, QLatin1Char('0'));
            for (int r = 0; r < 2; ++r)
                list.append({set, QStringLiteral("rom%1.bin").arg(r), QByteArray(300 + s * 7 + r, char('a' + (s + r) % 26))});
        }
        return list;
    }
};

// A set archive rewritten by the run itself (the rebuild adds a member to it while it fixes an
// earlier file) is checked as it is now, not as it was read ahead.
TEST_F(ScanReadAheadTest, ArchiveTheRunRewroteIsCheckedAsItIsNow)
{
    const QList<TRom> list = Sets(40);
    Import(list);
    for (int s = 0; s < 40; ++s) {
        const QString set = list[s * 2].set;
        QList<QPair<QByteArray, QByteArray>> members = {{"rom0.bin", list[s * 2].data}};
        if (s != 39)
            members.append({"rom1.bin", list[s * 2 + 1].data});
        Zip(roms + set + QStringLiteral(".zip"), members);
    }
    // Sorted first, it holds the ROM the last set lacks.
    Zip(roms + QStringLiteral("aaa.zip"), {{"rom1.bin", list[79].data}});
    ScriptedHost host;
    TScanRun run(Params(1), host);
    ASSERT_TRUE(run.Execute());
    EXPECT_TRUE(Have(QStringLiteral("set039"), QStringLiteral("rom1.bin")));
    EXPECT_EQ(Counts(), QStringLiteral("40/80/40/80"));

    // The cache now describes the archive as it is: a rescan opens nothing and finds the same.
    ScriptedHost again;
    TScanRun rescan(Params(1), again);
    ASSERT_TRUE(rescan.Execute());
    EXPECT_EQ(rescan.Counters().ArchivesOpened, 0);
    EXPECT_EQ(rescan.Counters().CacheArchiveHits, 40);
    EXPECT_EQ(Counts(), QStringLiteral("40/80/40/80"));
}

// The counts at the end of a run come from the rows in memory: they must equal a walk of the
// tables in every split mode, with rows whose set is missing or empty, merged and duplicate rows.
TEST_F(ScanReadAheadTest, FinalCountsEqualAWalkOfTheTables)
{
    const QList<TRom> list = Sets(12);
    Import(list);
    const QString Y = ProfileTableName(QLatin1Char('Y'), profile);
    for (int s = 0; s < 12; s += 2)
        Zip(roms + list[s * 2].set + QStringLiteral(".zip"), {{"rom0.bin", list[s * 2].data}, {"rom1.bin", list[s * 2 + 1].data}});
    Zip(roms + list[2].set + QStringLiteral(".zip"), {{"rom0.bin", list[2].data}});
    // Odd rows: no set, a set that is not in the set table, merged and duplicate flags.
    db.execSql(QStringLiteral("UPDATE %1 SET Setname = NULL WHERE ID = 3").arg(Z));
    db.execSql(QStringLiteral("UPDATE %1 SET Setnamemaster = NULL WHERE ID = 5").arg(Z));
    db.execSql(QStringLiteral("UPDATE %1 SET Setname = 9999, Setnamemaster = 9999 WHERE ID = 7").arg(Z));
    db.execSql(QStringLiteral("UPDATE %1 SET Merge = 1 WHERE ID IN (9, 10, 13)").arg(Z));
    db.execSql(QStringLiteral("UPDATE %1 SET Dupe = 1 WHERE ID IN (10, 14, 17)").arg(Z));
    db.execSql(QStringLiteral("UPDATE %1 SET Setnamemaster = (SELECT MIN(ID) FROM %2) WHERE ID IN (15, 16)").arg(Z, Y));
    for (const int mode : {smNotSplit, smSplitMerged, smSplitNotMerged}) {
        db.execSql(QStringLiteral("UPDATE Profiles SET Filemode = '%1' WHERE ID = %2").arg(mode).arg(profile));
        ScriptedHost host;
        TScanRun run(Params(1), host);
        ASSERT_TRUE(run.Execute());
        EXPECT_EQ(run.FinalStatistics(), ComputeHaveStatistics(db, Y, Z, mode)) << "split mode " << mode;
    }
}

// A profile large enough that the run makes the ROM keys on several threads and sorts its
// lists in pieces: every row of the archives present is found and nothing else, with the sets
// on both sides of the pieces' borders, hash texts stored in lower case, a ROM name that is not
// plain ASCII, and again once rows are gone from the table (gaps in the IDs).
TEST_F(ScanReadAheadTest, LargeProfilesFindEveryRowOfTheArchivesPresent)
{
    constexpr int setCount = 4200;
    const QString odd = QStringLiteral("r\u00f6m\u0131.bin");
    QList<TRom> list;
    for (int s = 0; s < setCount; ++s) {
        const QString set = QStringLiteral("set%1").arg(s, 4, 10, QLatin1Char('0'));
        for (int r = 0; r < 4; ++r) {
            const QString name = s == 2100 && r == 3 ? odd : QStringLiteral("rom%1.bin").arg(r);
            list.append({set, name, QByteArray::number(s * 4 + r) + QByteArray(16 + r, char('a' + s % 26))});
        }
    }
    Import(list);
    const QString Y = ProfileTableName(QLatin1Char('Y'), profile);
    ASSERT_EQ(Int(QStringLiteral("SELECT MAX(ID) - MIN(ID) + 1 FROM %1").arg(Z)), setCount * 4);
    db.execSql(QStringLiteral("UPDATE %1 SET CRC = lower(CRC), MD5 = lower(MD5), SHA1 = lower(SHA1) WHERE ID % 3 = 0").arg(Z));

    std::set<int> present = {0, 1, 2098, 2099, 2100, 2101, 4198, 4199};
    for (int s = 7; s < setCount; s += 301)
        present.insert(s);
    QStringList expected;
    for (const int s : present) {
        QList<RawZipEntry> entries;
        for (int r = 0; r < 4; ++r) {
            const TRom &rom = list[s * 4 + r];
            entries.append({rom.name.toUtf8(), rom.data, quint16(rom.name == odd ? 0x0800 : 0)});
            expected << rom.set + u'/' + rom.name;
        }
        WriteFile(roms + list[s * 4].set + QStringLiteral(".zip"), BuildRawZip(entries));
    }
    expected.sort();

    const auto presentRows = [&] {
        QStringList rows = Text(QStringLiteral("SELECT group_concat(Y.Gamename || '/' || Z.Romname, '|') FROM %1 Z "
                                               "JOIN %2 Y ON Y.ID = Z.Setname WHERE Z.Have <> 0")
                                    .arg(Z, Y))
                               .split(u'|');
        rows.sort();
        return rows.join(u'\n').toStdString();
    };
    for (const bool gaps : {false, true}) {
        if (gaps) // rows of sets no archive holds, here and there
            db.execSql(QStringLiteral("DELETE FROM %1 WHERE Setname IN (SELECT ID FROM %2 WHERE Gamename IN "
                                      "('set0002', 'set1000', 'set2097', 'set2102', 'set3000', 'set4197'))")
                           .arg(Z, Y));
        ScriptedHost host;
        TScanRun run(Params(1), host);
        ASSERT_TRUE(run.Execute());
        EXPECT_EQ(presentRows(), expected.join(u'\n').toStdString()) << "gaps " << gaps;
        EXPECT_EQ(run.Counters().HaveWrites, qint64(expected.size())) << "gaps " << gaps;
        EXPECT_EQ(run.FinalStatistics(), ComputeHaveStatistics(db, Y, Z, smNotSplit)) << "gaps " << gaps;
    }
}

} // namespace

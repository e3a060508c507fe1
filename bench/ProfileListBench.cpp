// How long the profile list takes to refresh after a filter or sort change, with N profiles
// (default 5,000) spread over 50 folders: the four status counts, the list query, the copy into
// the work table and the first screen of rows read by the model.
//   profile_list_bench [profiles] [folder]
#include "app/ProgramStart.h"
#include "platform/SingleInstance.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "library/MainDatabase.h"
#include "library/ProfileListData.h"
#include "library/ProfileListModel.h"
#include "platform/db/AbsDatabase.h"

namespace {

// Fills the tables inside one transaction, which spares a commit for each insert. The data depends
// on the row number alone, so equal counts give equal databases.
void Populate(AbsDatabase &db, int profiles)
{
    CreateMainDatabaseTables(db);
    db.startTransaction();
    // The root gets ID 0 explicitly. Profiles refer to folders by i % 51, which relies on the
    // fifty rows after it receiving the IDs 1 to 50.
    db.execSql(QStringLiteral("INSERT INTO Tree (ID, Path, Expanded) VALUES (0, :p, 0)"), {{QStringLiteral("p"), QStringLiteral("\\")}});
    // f % 10 makes ten groups of five folders: 3, 13, 23, 33 and 43 lie under Group 3. With 5000
    // profiles those five hold 490 of them.
    for (int f = 1; f <= 50; ++f)
        db.execSql(QStringLiteral("INSERT INTO Tree (Path, Expanded) VALUES (:p, 0)"),
                   {{QStringLiteral("p"), QStringLiteral("Group %1\\Sub_%2\\").arg(f % 10).arg(f)}});
    for (int i = 0; i < profiles; ++i) {
        const int total = 100 + i % 900;
        // Cycles through four states: all ROMs, half, none, and NULL for no value at all. For i =
        // 5 the total is 105 and have is 52.
        const QVariant have = i % 4 == 3 ? QVariant() : QVariant(i % 4 == 0 ? total : i % 4 == 1 ? total / 2 : 0);
        db.execSql(QStringLiteral("INSERT INTO Profiles (Description, Name, Havesets, Haveroms, Version, Filemode, Totalsets, "
                                  "Totalroms, Added, Original, Tree, Shared, splitmerge, splitnomerge, MD5, SHA1, TZ, IMG) "
                                  "VALUES (:d, :n, 3, :h, '2024', '1', 50, :t, '2024-01-01T10:00:00.000', 'X', :f, :s, "
                                  "0, 0, 0, 0, 0, 1)"),
                   {{QStringLiteral("d"), QStringLiteral("Profile %1 - description").arg((i * 7919) % profiles)},
                    {QStringLiteral("n"), QStringLiteral("Name %1").arg(i)},
                    {QStringLiteral("h"), have},
                    {QStringLiteral("t"), total},
                    {QStringLiteral("f"), i % 51},
                    {QStringLiteral("s"), i % 10 == 0}});
    }
    db.commit();
}

// Measures one complete refresh in milliseconds and returns the row count through rows. The counts
// come first because FillProfilesView takes them as input. Closing, creating and opening the work
// database is repeated on each call and is part of the time.
double Refresh(AbsDatabase &db, AbsDatabase &view, const TProfileListRequest &request, qint64 &rows)
{
    QElapsedTimer t;
    t.start();
    TProfileListCounts counts;
    CountProfiles(db, request.folder, counts);
    view.close();
    view.createDatabase();
    view.open();
    rows = FillProfilesView(db, view, request, counts);
    // A new model per call, so no rows held by an earlier model can shorten the reading below.
    TProfileListModel model;
    model.SetDatabase(&view);
    model.Reset(int(rows));
    // Asks for the cells as a view showing 40 rows would and drops the values; the second
    // condition covers lists shorter than that.
    for (int r = 0; r < 40 && r < rows; ++r)
        for (int c = 0; c < TProfileListModel::ColumnCount; ++c)
            model.data(model.index(r, c), Qt::DisplayRole);
    return t.nsecsElapsed() / 1e6;
}

} // namespace

// Kept apart from main so that the application object, the databases and the instance are
// destroyed before RunToolProgram gets the result back.
static int BenchMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::unique_ptr<SingleInstance> instance;
    if (const int status = StartToolProgram(instance))
        return status;
    const int profiles = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5000;
    QTemporaryDir temp;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();
    QDir().mkpath(folder);
    AbsDatabase db;
    db.setDatabaseFileName(folder + QStringLiteral("/bench.pgx"));
    db.createDatabase();
    db.open();
    Populate(db, profiles);
    AbsDatabase view;
    view.setDurability(AbsDatabase::Durability::Scratch);
    view.setDatabaseFileName(folder + QStringLiteral("/profiles.pgt"));

    struct Step
    {
        const char *what;
        TProfileListRequest request;
    };
    std::vector<Step> steps;
    // Each later request is a copy of this default with one aspect changed, so a slow step points
    // at that aspect.
    TProfileListRequest all;
    steps.push_back({"all profiles, by description", all});
    TProfileListRequest incomplete = all;
    // Selects the two middle states, which Populate gives to i % 4 == 1 and 2, half of the
    // profiles.
    incomplete.statuses = {false, true, true, false};
    steps.push_back({"filter: incomplete + empty", incomplete});
    TProfileListRequest byRoms = all;
    byRoms.sortColumn = 3;
    byRoms.descending = true;
    steps.push_back({"sort: have ROMs, descending", byRoms});
    TProfileListRequest byPath = all;
    byPath.sortColumn = 9;
    steps.push_back({"sort: path", byPath});
    TProfileListRequest recursive = all;
    recursive.folder.kind = TProfileFolderFilter::Folder;
    recursive.folder.path = QStringLiteral("Group 3\\");
    recursive.folder.recursive = true;
    steps.push_back({"folder Group 3, recursive", recursive});

    std::printf("%d profiles\n", profiles);
    double worst = 0;
    for (const Step &s : steps) {
        qint64 rows = 0;
        Refresh(db, view, s.request, rows); // warm the page cache once
        // Keeps the fastest of five runs, as other load on the machine can only add time. The
        // final verdict is the largest of these: steps at 12, 30 and 18 ms report 30.
        double best = 1e9;
        for (int i = 0; i < 5; ++i)
            best = std::min(best, Refresh(db, view, s.request, rows));
        worst = std::max(worst, best);
        std::printf("%-32s %6lld rows %8.1f ms\n", s.what, static_cast<long long>(rows), best);
    }
    std::printf("slowest refresh: %.1f ms (goal: under 500 ms)\n", worst);
    return 0;
}

int main(int argc, char **argv)
{
    return RunToolProgram([&] { return BenchMain(argc, argv); });
}

#include "library/HaveStatistics.h"

#include "app/EventPump.h"
#include "library/ImportSupport.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/PooledStatement.h"

#include <sqlite3.h>

QString SplitModeName(int splitMode)
{
    switch (splitMode) {
    case smNotSplit: return QStringLiteral("Not split");
    case smSplitNotMerged: return QStringLiteral("Split / Not merged");
    default: return QStringLiteral("Split / Merged");
    }
}

bool RowCountsInMode(int splitMode, bool merge, bool dupe)
{
    switch (splitMode) {
    case smNotSplit: return !dupe;
    case smSplitMerged: return !merge;
    case smSplitNotMerged: return true;
    default: return !merge && !dupe;
    }
}

QString THaveCounts::Text() const
{
    return QStringLiteral("%1/%2/%3/%4/%5")
        .arg(CompleteSets)
        .arg(Sets)
        .arg(PresentRoms)
        .arg(Roms)
        .arg(PartialSets);
}

namespace {
unsigned pumpCounter = 0;

// The running state of one walk: the current set's counted and present ROMs.
struct TWalk
{
    THaveCounts counts;
    qint64 k = 0;
    qint64 h = 0;

    // Closes the current set; true when it had counted ROMs.
    bool CloseSet()
    {
        const bool counted = k > 0;
        if (counted) {
            ++counts.Sets;
            counts.Roms += k;
            counts.PresentRoms += h;
            if (h == k)
                ++counts.CompleteSets;
            else if (h > 0)
                ++counts.PartialSets;
        }
        k = h = 0;
        return counted;
    }
};

} // namespace

THaveCounts WalkHaveStatistics(const std::vector<qint64> &setIds,
                               const std::vector<THaveRow> &rowsBySet, int splitMode)
{
    TWalk walk;
    size_t set = 0;
    for (const THaveRow &row : rowsBySet) {
        while (set < setIds.size() && setIds[set] < row.SetId) {
            walk.CloseSet();
            ++set;
        }
        // A row of a set the table does not hold is passed over; the walk goes on.
        if (set >= setIds.size() || setIds[set] != row.SetId)
            continue;
        if (RowCountsInMode(splitMode, row.Merge, row.Dupe)) {
            ++walk.k;
            if (row.Have)
                ++walk.h;
        }
    }
    walk.CloseSet();
    return walk.counts;
}

QString ComputeHaveStatistics(AbsDatabase &db, const QString &setTable, const QString &romTable,
                              int splitMode, THaveStatisticsSink *sink)
{
    const QString setColumn =
        ModeUsesMasterSet(splitMode) ? QStringLiteral("Setnamemaster") : QStringLiteral("Setname");
    db.requireOpen();
    if (!db.tableExists(setTable) || !db.tableExists(romTable))
        throw DbError(QStringLiteral("no such table: %1").arg(db.tableExists(setTable) ? romTable : setTable));
    TPooledStatement sets(db, QStringLiteral("SELECT ID, Gamename FROM %1 ORDER BY ID").arg(QuoteIdentifier(setTable)));
    TPooledStatement roms(db, QStringLiteral("SELECT ID, Romname, Have, Merge, Dupe, %2 FROM %1 ORDER BY %2")
                            .arg(QuoteIdentifier(romTable), setColumn));
    sqlite3_stmt *s = sets.get();
    sqlite3_stmt *r = roms.get();

    TWalk walk;
    bool setRow = sqlite3_step(s) == SQLITE_ROW;
    const auto closeSet = [&] {
        if (walk.CloseSet() && sink)
            sink->AddSet(ColumnText(s, 1), sqlite3_column_int64(s, 0));
    };
    while (sqlite3_step(r) == SQLITE_ROW) {
        PumpEventsSometimes(pumpCounter);
        // Both cursors ascend, so a row whose set is not in the set table (or that names none)
        // is passed over and the walk goes on: ending it there would leave every later set
        // uncounted, and the scan would take their archives for unknown files.
        if (sqlite3_column_type(r, 5) == SQLITE_NULL)
            continue;
        const qint64 rowSet = sqlite3_column_int64(r, 5);
        while (setRow && sqlite3_column_int64(s, 0) < rowSet) {
            closeSet();
            setRow = sqlite3_step(s) == SQLITE_ROW;
        }
        if (!setRow || sqlite3_column_int64(s, 0) != rowSet)
            continue;
        const bool merge = sqlite3_column_int(r, 3) != 0;
        const bool dupe = sqlite3_column_int(r, 4) != 0;
        if (RowCountsInMode(splitMode, merge, dupe)) {
            ++walk.k;
            if (sqlite3_column_int(r, 2) != 0)
                ++walk.h;
            if (sink) {
                const QString name = ColumnText(r, 1);
                sink->AddRom(sqlite3_column_int64(r, 0), name,
                             QString::number(rowSet) + u'*' + name.toUpper());
            }
        }
    }
    if (setRow)
        closeSet();
    else
        walk.CloseSet();
    sqlite3_reset(s);
    sqlite3_reset(r);
    if (sink)
        sink->Finish();
    return walk.counts.Text();
}

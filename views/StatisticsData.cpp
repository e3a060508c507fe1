/*
 * Computes the completion figures in two steps: SQL aggregates over Profiles fill the sums and
 * counts, then the bars are derived from them. Heights are whole numbers cut down, while labels
 * come from the unrounded percentage, so the two can differ slightly.
 */
#include "views/StatisticsData.h"

#include "app/TextHelpers.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"

namespace {

QString PercentText(qint64 count, qint64 total)
{
    const double percent = total == 0 ? 0.0 : double(count) * 100.0 / double(total);
    return UserPercentNumber(percent) + QLatin1Char('%');
}

qint64 CountWhere(AbsDatabase &db, const QString &condition)
{
    // The condition is pasted into the SQL as it stands, so pass only fixed text; an empty one
    // counts every profile.
    return db.queryValue(QStringLiteral("SELECT COUNT(ID) FROM Profiles ") + condition).toLongLong();
}

} // namespace

QString FormatCount(qint64 n)
{
    const QString text = FormatThousands(double(n));
    return text.isEmpty() ? QStringLiteral("0") : text;
}

TChartBar ChartBar(qint64 count, qint64 total)
{
    TChartBar bar;
    if (total != 0) {
        // Integer division drops the fraction: 2 of 3 gives 66.
        bar.height = int(std::clamp<qint64>(count * 100 / total, 0, 100));
    }
    bar.label = PercentText(count, total);
    return bar;
}

std::array<TChartBar, 2> PresentMissingBars(qint64 present, qint64 total)
{
    std::array<TChartBar, 2> bars;
    bars[0] = ChartBar(present, total);
    // With no total both bars stay at 0%; subtracting from 100 would show everything as missing.
    if (total == 0) {
        bars[1] = bars[0];
        return bars;
    }
    const double percent = double(present) * 100.0 / double(total);
    // For 1 of 3 the present bar is 33 high, so this one is 67 and the two fill the chart exactly.
    bars[1].height = 100 - bars[0].height;
    bars[1].label = UserPercentNumber(100.0 - percent) + QLatin1Char('%');
    return bars;
}

TStatistics ComputeStatistics(AbsDatabase &db)
{
    TStatistics s;
    AbsQuery q;
    q.setDatabase(&db);
    q.setSql(QStringLiteral("SELECT SUM(Haveroms) AS HROMS, SUM(Havesets) AS HSETS, SUM(Totalroms) AS TROMS, "
                            "SUM(Totalsets) AS TSETS FROM Profiles"));
    q.open();
    if (!q.eof()) {
        // SUM gives NULL when no row has a value, which these flags keep apart from a real 0.
        s.havePresentRoms = !q.fields(0).isNull();
        s.havePresentSets = !q.fields(1).isNull();
        s.haveRoms = q.fields(0).asLargeInt();
        s.haveSets = q.fields(1).asLargeInt();
        s.totalRoms = q.fields(2).asLargeInt();
        s.totalSets = q.fields(3).asLargeInt();
    }
    q.close();

    s.profiles = CountWhere(db, QString());
    // A NULL Haveroms fails each of the next three comparisons, so unscanned profiles are counted
    // only by the IS NULL query.
    s.complete = CountWhere(db, QStringLiteral("WHERE Haveroms = Totalroms"));
    s.partial = CountWhere(db, QStringLiteral("WHERE Haveroms > 0 AND Haveroms < Totalroms"));
    s.empty = CountWhere(db, QStringLiteral("WHERE Haveroms = 0"));
    s.neverScanned = CountWhere(db, QStringLiteral("WHERE Haveroms IS NULL"));

    s.setBars = PresentMissingBars(s.haveSets, s.totalSets);
    s.romBars = PresentMissingBars(s.haveRoms, s.totalRoms);
    const qint64 counts[4] = {s.complete, s.partial, s.empty, s.neverScanned};
    for (int i = 0; i < 4; ++i)
        s.profileBars[i] = ChartBar(counts[i], s.profiles);
    return s;
}

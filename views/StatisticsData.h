#pragma once
// The completion statistics over every profile of the main database: sums of sets and ROMs
// present and in total, the number of complete, partial, empty and never scanned profiles, and
// the bar heights (0..100) and percentage texts of the three charts. Sums are 64-bit.
#include <QString>
#include <array>

class AbsDatabase;

struct TChartBar
{
    int height = 0;   // 0..100 pixels
    QString label;    // "33.33%"
};

struct TStatistics
{
    bool havePresentSets = false, havePresentRoms = false; // the sums had a value
    qint64 haveSets = 0, totalSets = 0, haveRoms = 0, totalRoms = 0;
    qint64 profiles = 0, complete = 0, partial = 0, empty = 0, neverScanned = 0;

    std::array<TChartBar, 2> setBars;     // present, missing
    std::array<TChartBar, 2> romBars;     // present, missing
    std::array<TChartBar, 4> profileBars; // complete, partial, empty, never scanned
};

// Runs the queries on the main database and computes the bars.
TStatistics ComputeStatistics(AbsDatabase &db);

// The bar of count against total; a total of 0 gives a 0% bar.
TChartBar ChartBar(qint64 count, qint64 total);
// The present bar and the missing bar (100 minus the present height).
std::array<TChartBar, 2> PresentMissingBars(qint64 present, qint64 total);

// "1.234.567"; "0" for zero.
QString FormatCount(qint64 n);

#pragma once
// The have statistics of a profile under its split mode: complete sets, sets, ROMs present,
// ROMs and partial sets, and the split-mode rule of which ROM rows count.
#include <QString>
#include <QtGlobal>
#include <vector>

class AbsDatabase;

// Split modes (Profiles.Filemode).
enum TSplitMode : int { smNotSplit = 0, smSplitMerged = 1, smSplitNotMerged = 2 };

// "Not split" for 0, "Split / Not merged" for 2, "Split / Merged" for anything else.
QString SplitModeName(int splitMode);

// Whether a ROM row with these flags counts under the split mode.
bool RowCountsInMode(int splitMode, bool merge, bool dupe);
// Whether the mode groups rows by Setnamemaster (mode 0) rather than Setname.
inline bool ModeUsesMasterSet(int splitMode) { return splitMode == smNotSplit; }

struct THaveCounts
{
    qint64 CompleteSets = 0;
    qint64 Sets = 0;
    qint64 PresentRoms = 0;
    qint64 Roms = 0;
    qint64 PartialSets = 0;
    // The five counts joined by "/" in that order.
    QString Text() const;
};

// Receives the counted sets and ROM rows (the scanner's match lists fill themselves from it).
class THaveStatisticsSink
{
public:
    virtual ~THaveStatisticsSink() = default;
    virtual void AddSet(const QString &gamename, qint64 setId) = 0;
    // key: the set column's value in decimal, "*", the upper-cased Romname.
    virtual void AddRom(qint64 romId, const QString &romname, const QString &key) = 0;
    // Called once at the end of the walk (sort there).
    virtual void Finish() {}
};

// Counts the profile's tables under the split mode and returns the five counts joined by "/".
// The walk goes over the sets by ID and the ROM rows by their set column in step; a ROM row whose
// set is not in the set table (or whose set column is empty) is passed over. With a sink, every counted set and ROM is handed to it.
// Throws DbError when a table does not exist.
QString ComputeHaveStatistics(AbsDatabase &db, const QString &setTable, const QString &romTable,
                              int splitMode, THaveStatisticsSink *sink = nullptr);

// The same walk over rows already in memory: set IDs ascending, and per ROM row its set column
// value and flags, ordered by the set column.
struct THaveRow
{
    qint64 SetId = 0;
    bool Have = false;
    bool Merge = false;
    bool Dupe = false;
};
THaveCounts WalkHaveStatistics(const std::vector<qint64> &setIds,
                               const std::vector<THaveRow> &rowsBySet, int splitMode);

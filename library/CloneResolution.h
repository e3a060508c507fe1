#pragma once
// Resolves the parent (clone), sample-set and BIOS references of an import into the ROM rows'
// Setnamemaster, Merge and Dupe columns. Works on the rows in memory, without searching: rows
// are grouped by set once, small sets are scanned and large ones get a name index on first use.
#include "library/ImportStore.h"

#include <QHash>
#include <QVarLengthArray>
#include <unordered_map>
#include <vector>

class TCloneResolver
{
public:
    TCloneResolver(TImportRomRows &roms, const std::vector<QString> &setNames);

    // Clone references in their recorded order; rows move under their parent, and a clone
    // that differs from its parent anywhere is put back into its own set whole.
    void ResolveClones(const TImportReferences &clones);
    // Samples equal to those of the referenced sample set are marked Merge.
    void ResolveSamples(const TImportReferences &samples);
    // ROMs equal to a ROM of the referenced (BIOS) set are marked Merge.
    void ResolveBios(const TImportReferences &romsof);
    // After the three above: a clone put back into its own set still reaches the BIOS (or
    // sample set) of its parent through the parent. Its rows that the parent holds as such
    // rows, equal and under the same name, are marked Merge as well.
    void ResolveInheritedMerges(const TImportReferences &clones);

private:
    struct TNameKey
    {
        int Set;
        QString Name;
        bool operator==(const TNameKey &o) const { return Set == o.Set && Name == o.Name; }
    };
    friend size_t qHash(const TNameKey &key, size_t seed) { return qHashMulti(seed, key.Set, key.Name); }

    static bool SameContents(const TImportRomRow &a, const TImportRomRow &b);
    int FindSet(const QString &name) const;
    // The row read in set `set` whose name equals `name` without regard to case (-1 when none).
    int FindRowOfSet(int set, const QString &name);
    // The same, when the row still stands in its own set (Setnamemaster = Setname).
    int FindOwnRowAnyCase(int set, const QString &name);
    // The first row (in row order) of another set moved under `master` with exactly this name.
    int FindMovedRow(int master, const QString &name) const;
    void MoveToMaster(int row, int master);
    // Puts the clone's rows moved under the parent back into the clone's own set, then skips
    // the clone's following references; returns the index of the first reference of another set.
    size_t DetachFromParentSet(int parent, const TImportReferences &clones, size_t at);

    TImportRomRows &roms;
    QHash<QString, int> setIds;                // exact set name -> set ID
    std::vector<int> setStart;                 // set ID - 1 -> first index into setRows
    std::vector<int> setRows;                  // row indexes grouped by Setname, in row order
    std::unordered_map<int, QHash<QString, int>> nameIndexes; // large sets: upper name -> row
    // (Setnamemaster, Romname) of rows moved away; mostly one or two rows each, kept in place.
    QHash<TNameKey, QVarLengthArray<int, 2>> moved;
    struct TDetached
    {
        int Parent;
        size_t First, End; // the clone's references
    };
    std::vector<TDetached> detached;
};

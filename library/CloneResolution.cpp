#include "library/CloneResolution.h"

#include "app/EventPump.h"
#include "library/ImportSupport.h"

namespace {
unsigned pumpCounter = 0;
// Sets with more rows than this get a hashed name index instead of a scan.
constexpr int ScanLimit = 24;
}

TCloneResolver::TCloneResolver(TImportRomRows &rows, const std::vector<QString> &setNames)
    : roms(rows), setStart(setNames.size() + 1, 0), setRows(rows.size())
{
    setIds.reserve(qsizetype(setNames.size()));
    for (size_t i = 0; i < setNames.size(); ++i)
        setIds.insert(setNames[i], int(i) + 1);
    // Rows grouped by set (a counting sort keeps the row order within each set).
    for (const TImportRomRow &r : roms)
        ++setStart[size_t(r.Setname - 1)];
    int sum = 0;
    for (int &s : setStart) {
        const int count = s;
        s = sum;
        sum += count;
    }
    std::vector<int> fill(setStart.begin(), setStart.end() - 1);
    for (size_t i = 0; i < roms.size(); ++i)
        setRows[size_t(fill[size_t(roms[i].Setname - 1)]++)] = int(i);
}

bool TCloneResolver::SameContents(const TImportRomRow &a, const TImportRomRow &b)
{
    return a.Space == b.Space && a.CRC == b.CRC && a.MD5 == b.MD5 && a.SHA1 == b.SHA1;
}

int TCloneResolver::FindSet(const QString &name) const
{
    return setIds.value(name, 0);
}

int TCloneResolver::FindRowOfSet(int set, const QString &name)
{
    const int begin = setStart[size_t(set - 1)];
    const int end = setStart[size_t(set)];
    if (end - begin <= ScanLimit) {
        for (int i = begin; i < end; ++i) {
            const int row = setRows[size_t(i)];
            if (QString::compare(roms[size_t(row)].Romname, name, Qt::CaseInsensitive) == 0)
                return row;
        }
        return -1;
    }
    auto it = nameIndexes.find(set);
    if (it == nameIndexes.end()) {
        QHash<QString, int> index;
        index.reserve(end - begin);
        for (int i = begin; i < end; ++i) {
            const int row = setRows[size_t(i)];
            index.insert(roms[size_t(row)].Romname.toUpper(), row);
        }
        it = nameIndexes.emplace(set, std::move(index)).first;
    }
    return it->second.value(name.toUpper(), -1);
}

int TCloneResolver::FindOwnRowAnyCase(int set, const QString &name)
{
    const int row = FindRowOfSet(set, name);
    return row >= 0 && roms[size_t(row)].Setnamemaster == set ? row : -1;
}

int TCloneResolver::FindMovedRow(int master, const QString &name) const
{
    const auto it = moved.constFind({master, name});
    return it == moved.constEnd() || it->empty() ? -1 : it->front();
}

void TCloneResolver::MoveToMaster(int row, int master)
{
    TImportRomRow &r = roms[size_t(row)];
    if (r.Setnamemaster == master)
        return;
    if (r.Setnamemaster != r.Setname) {
        auto &from = moved[{r.Setnamemaster, r.Romname}];
        from.erase(std::remove(from.begin(), from.end(), row), from.end());
    }
    if (master != r.Setname) {
        auto &to = moved[{master, r.Romname}];
        to.insert(std::lower_bound(to.begin(), to.end(), row), row);
    }
    r.Setnamemaster = master;
}

size_t TCloneResolver::DetachFromParentSet(int parent, const TImportReferences &clones,
                                           size_t at)
{
    const QString &cloneName = clones[at].Setname;
    const int clone = FindSet(cloneName);
    if (clone > 0) {
        for (int i = setStart[size_t(clone - 1)]; i < setStart[size_t(clone)]; ++i) {
            const int row = setRows[size_t(i)];
            TImportRomRow &r = roms[size_t(row)];
            if (r.Setnamemaster != parent)
                continue;
            MoveToMaster(row, clone);
            r.Merge = false;
            r.Dupe = false;
        }
    }
    size_t first = at;
    while (first > 0 && clones[first - 1].Setname == cloneName)
        --first;
    while (at < clones.size() && clones[at].Setname == cloneName)
        ++at;
    detached.push_back({parent, first, at});
    return at;
}

void TCloneResolver::ResolveClones(const TImportReferences &clones)
{
    // At most one entry per reference: room for all of them spares growing the table step by step.
    moved.reserve(qsizetype(clones.size()));
    size_t i = 0;
    while (i < clones.size()) {
        ImportCounter = int(i);
        PumpEventsSometimes(pumpCounter);
        const TImportReference &ref = clones[i];
        const int parent = FindSet(ref.Target);
        const int referring = ref.Pos - 1;
        TImportRomRow &row = roms[size_t(referring)];
        // A set naming itself as its parent would find every row "held by the parent" and
        // vanish from the modes that leave such rows out.
        if (parent == 0 || parent == row.Setname) {
            ++i;
            continue;
        }
        // The parent's own ROM of that name, without regard to case.
        const int parentRow = FindOwnRowAnyCase(parent, ref.Filename);
        if (parentRow >= 0) {
            if (!SameContents(row, roms[size_t(parentRow)])) {
                i = DetachFromParentSet(parent, clones, i);
                continue;
            }
            MoveToMaster(referring, parent);
            row.Merge = true;
            row.Dupe = QString::compare(row.Romname, ref.Filename, Qt::CaseInsensitive) == 0;
            ++i;
            continue;
        }
        // Else another clone's ROM of exactly that name already moved under the parent. (The
        // parent's own rows are found above, so only moved rows can match here.)
        bool dupe = false;
        const int otherClone = FindMovedRow(parent, ref.Filename);
        if (otherClone >= 0) {
            if (!SameContents(row, roms[size_t(otherClone)])) {
                i = DetachFromParentSet(parent, clones, i);
                continue;
            }
            dupe = QString::compare(row.Romname, ref.Filename, Qt::CaseInsensitive) == 0;
        }
        MoveToMaster(referring, parent);
        row.Dupe = dupe;
        ++i;
    }
    ImportCounter = int(clones.size());
}

void TCloneResolver::ResolveSamples(const TImportReferences &samples)
{
    for (size_t i = 0; i < samples.size(); ++i) {
        ImportCounter = int(i);
        PumpEventsSometimes(pumpCounter);
        const TImportReference &ref = samples[i];
        const int set = FindSet(ref.Target);
        if (set == 0)
            continue;
        const int row = FindRowOfSet(set, ref.Filename);
        if (row < 0 || roms[size_t(row)].Romname != ref.Filename)
            continue;
        TImportRomRow &referring = roms[size_t(ref.Pos - 1)];
        if (SameContents(roms[size_t(row)], referring))
            referring.Merge = true;
    }
    ImportCounter = int(samples.size());
}

void TCloneResolver::ResolveBios(const TImportReferences &romsof)
{
    for (size_t i = 0; i < romsof.size(); ++i) {
        ImportCounter = int(i);
        PumpEventsSometimes(pumpCounter);
        const TImportReference &ref = romsof[i];
        const int set = FindSet(ref.Target);
        TImportRomRow &referring = roms[size_t(ref.Pos - 1)];
        // A romof naming the own set would match each row with itself.
        if (set == 0 || set == referring.Setname)
            continue;
        const int row = FindOwnRowAnyCase(set, ref.Filename);
        if (row < 0 || roms[size_t(row)].Romname != ref.Filename)
            continue;
        if (SameContents(roms[size_t(row)], referring))
            referring.Merge = true;
    }
    ImportCounter = int(romsof.size());
}

void TCloneResolver::ResolveInheritedMerges(const TImportReferences &clones)
{
    // A clone's romof names its parent, so its BIOS rows are recorded only as clone references
    // and get their Merge through the parent's equal rows. Putting the clone back into its own
    // set took that away, though the BIOS set still holds them.
    for (const TDetached &d : detached) {
        for (size_t i = d.First; i < d.End && i < clones.size(); ++i) {
            PumpEventsSometimes(pumpCounter);
            const TImportReference &ref = clones[i];
            TImportRomRow &row = roms[size_t(ref.Pos - 1)];
            if (row.Merge || row.Setnamemaster != row.Setname)
                continue;
            const int held = FindOwnRowAnyCase(d.Parent, ref.Filename);
            if (held < 0)
                continue;
            const TImportRomRow &parentRow = roms[size_t(held)];
            if (parentRow.Merge && parentRow.Romname == ref.Filename && SameContents(row, parentRow))
                row.Merge = true;
        }
    }
}

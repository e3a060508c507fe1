/*
 * Keeps a fixed table of DAT groups and answers lookups by position in a sorted copy of it. The
 * copy is built on the first lookup and holds the same entries, so DatSourceCount can take its
 * answer from the unsorted table. DefaultDatGroupSelection walks the positions through the two
 * other public functions, which keeps its order equal to theirs.
 */
#include "app/DatSources.h"

#include <algorithm>
#include <array>

namespace {

struct DatSource
{
    const char *name;
    int number;
};

// Listed by number; the personal collections (5, 9, 10, 16-20, 23, 24, 28, 29, 34) carry names
// of our own choosing.
constexpr std::array<DatSource, 35> kDatSources{{
    {"Tosec - ROMs", 0},
    {"No-Intro - Public", 1},
    {"Redump.org - Public", 2},
    {"Pocket heaven", 3},
    {"Arcade - MAME", 4},
    {"Contrib - Handhelds", 5},
    {"Gambling - Fruit Machines", 6},
    {"Tosec - ISO", 7},
    {"Tosec - PIX", 8},
    {"Contrib - Computers", 9},
    {"Contrib - Consoles", 10},
    {"Offlinelist (DB DATs)", 11},
    {"Trurip - Normal DATs", 12},
    {"Trurip - Super DATs", 13},
    {"Rawdump", 14},
    {"DOS - TotalDosCollection", 15},
    {"Contrib - Magazines", 16},
    {"Contrib - Manuals", 17},
    {"Contrib - Music", 18},
    {"Contrib - Pinball", 19},
    {"Contrib - Videos", 20},
    {"DatsSite - Scene", 21},
    {"DatsSite - Custom", 22},
    {"Contrib - Scans", 23},
    {"Contrib - Demoscene", 24},
    {"Arcade - EMMA", 25},
    {"DOS - GoodOldDays", 26},
    {"Arcade - MAME - Softwarelists", 27},
    {"DatPack - DATs - Misc", 28},
    {"DatPack - DATs", 29},
    {"Super Mario World Hacks - All", 30},
    {"Retroplay - English Translations", 31},
    {"Retroplay - MSU", 32},
    {"Retroplay - Amiga", 33},
    {"Contrib - Homebrew", 34},
}};

// Positions are those of the catalogue sorted by "name|number", ignoring case.
const std::vector<DatSource> &SortedSources()
{
    // Initialised once, on the first call, and handed out by reference, so later lookups don't
    // sort again.
    static const std::vector<DatSource> sorted = [] {
        std::vector<DatSource> list(kDatSources.begin(), kDatSources.end());
        std::stable_sort(list.begin(), list.end(), [](const DatSource &a, const DatSource &b) {
            // The separator takes part in the order. "Arcade - MAME - Softwarelists|27" comes
            // before "Arcade - MAME|4", because after the shared "Arcade - MAME" a space sorts
            // below '|'. Comparing names alone would swap the two and shift positions.
            const QString ka = QString::fromUtf8(a.name) + u'|' + QString::number(a.number);
            const QString kb = QString::fromUtf8(b.name) + u'|' + QString::number(b.number);
            return ka.compare(kb, Qt::CaseInsensitive) < 0;
        });
        return list;
    }();
    return sorted;
}

} // namespace

int DatSourceCount()
{
    return static_cast<int>(kDatSources.size());
}

QString DatSourceName(int index, int part)
{
    const std::vector<DatSource> &sorted = SortedSources();
    if (index < 0 || index >= static_cast<int>(sorted.size()))
        return {};
    if (part == 0)
        return QString::number(sorted[index].number);
    if (part == 1)
        return QString::fromUtf8(sorted[index].name);
    return {};
}

QStringList DefaultDatGroupSelection()
{
    QStringList selection;
    // The first position holds "Arcade - EMMA", so the list begins "25|1", "27|1", "4|1".
    for (int i = 0; i < DatSourceCount(); ++i) {
        const QString number = DatSourceName(i, 0);
        if (!number.isEmpty())
            selection.append(number + QStringLiteral("|1"));
    }
    return selection;
}

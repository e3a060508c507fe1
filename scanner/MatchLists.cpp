#include "scanner/MatchLists.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <system_error>
#include <thread>

namespace {

int Sign(int value)
{
    return (value > 0) - (value < 0);
}

int CompareHash(const TrecHash &a, const TrecHash &b)
{
    return Sign(a.Hash.compare(b.Hash));
}

// The search of every list: low/high halving until equal.
template <typename Record, typename Text, typename Compare>
int BinarySearch(const std::vector<Record> &list, const Text &wanted, Compare compare)
{
    qsizetype low = 0;
    qsizetype high = qsizetype(list.size()) - 1;
    while (low <= high) {
        const qsizetype middle = (low + high) / 2;
        const int order = compare(list[size_t(middle)], wanted);
        if (order == 0)
            return int(middle);
        if (order > 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return -1;
}

template <typename Record>
int FindHash(const std::vector<Record> &list, const QByteArray &hash)
{
    return BinarySearch(list, hash, [](const Record &r, const QByteArray &h) { return Sign(r.Hash.compare(h)); });
}

} // namespace

int CompareSetsByKey(const Trecsets &a, const Trecsets &b)
{
    return Sign(a.Key.compare(b.Key, Qt::CaseSensitive));
}

int CompareRomsByKey(const Trecroms &a, const Trecroms &b)
{
    return Sign(a.Key.compare(b.Key, Qt::CaseSensitive));
}

int CompareHashRecords(const Treccrcs &a, const Treccrcs &b)
{
    return CompareHash(a, b);
}

int CompareMd5Records(const Trecmd5s &a, const Trecmd5s &b)
{
    return CompareHash(a, b);
}

int CompareSha1Records(const Trecsha1s &a, const Trecsha1s &b)
{
    return CompareHash(a, b);
}

int FindSetByKey(const std::vector<Trecsets> &list, const QString &key)
{
    return BinarySearch(list, key, [](const Trecsets &r, const QString &k) {
        return Sign(r.Key.compare(k, Qt::CaseSensitive));
    });
}

int FindRomByKey(const std::vector<Trecroms> &list, const QString &key)
{
    return BinarySearch(list, key, [](const Trecroms &r, const QString &k) {
        return Sign(r.Key.compare(k, Qt::CaseSensitive));
    });
}

void TMatchLists::AddSet(const QString &gamename, qint64 setId)
{
    Sets.emplace_back(gamename, gamename.toUpper(), setId);
}

void TMatchLists::AddRom(qint64 romId, const QString &romname, const QString &key)
{
    Roms.emplace_back(romId, romname, key);
}

void TMatchLists::Finish()
{
    const auto sortSets = [this] {
        std::sort(Sets.begin(), Sets.end(),
                  [](const Trecsets &a, const Trecsets &b) { return CompareSetsByKey(a, b) < 0; });
    };
    // Large lists: the sets are sorted on a second thread while this one sorts the ROMs.
    std::thread sets;
    if (Sets.size() >= 4096 && Roms.size() >= 4096) {
        try {
            sets = std::thread(sortSets);
        } catch (const std::system_error &) {
        }
    }
    if (!sets.joinable())
        sortSets();
    SortRoms();
    if (sets.joinable())
        sets.join();
}

// With no two keys equal there is only one sorted order: a large list is then sorted in four
// pieces at once and merged. Equal keys keep the order the one sort gives them. The pieces sort
// positions, not records, so that the list is left as it was for that sort, without a copy.
void TMatchLists::SortRoms()
{
    const auto less = [](const Trecroms &a, const Trecroms &b) { return CompareRomsByKey(a, b) < 0; };
    if (Roms.size() < 16384) {
        std::sort(Roms.begin(), Roms.end(), less);
        return;
    }
    std::vector<int> order(Roms.size());
    std::iota(order.begin(), order.end(), 0);
    const auto before = [this](int a, int b) { return CompareRomsByKey(Roms[size_t(a)], Roms[size_t(b)]) < 0; };
    constexpr size_t pieces = 4;
    std::array<std::vector<int>::iterator, pieces + 1> at;
    for (size_t i = 0; i <= pieces; ++i)
        at[i] = order.begin() + std::ptrdiff_t(order.size() * i / pieces);
    std::vector<std::thread> helpers;
    try {
        for (size_t i = 1; i < pieces; ++i)
            helpers.emplace_back([&at, &before, i] { std::sort(at[i], at[i + 1], before); });
    } catch (const std::system_error &) {
        for (std::thread &t : helpers)
            t.join();
        std::sort(Roms.begin(), Roms.end(), less);
        return;
    }
    std::sort(at[0], at[1], before);
    for (std::thread &t : helpers)
        t.join();
    std::inplace_merge(at[0], at[1], at[2], before);
    std::inplace_merge(at[2], at[3], at[4], before);
    std::inplace_merge(at[0], at[2], at[4], before);
    for (size_t i = 1; i < order.size(); ++i) {
        if (CompareRomsByKey(Roms[size_t(order[i - 1])], Roms[size_t(order[i])]) == 0) {
            std::sort(Roms.begin(), Roms.end(), less);
            return;
        }
    }
    std::vector<Trecroms> sorted;
    sorted.reserve(Roms.size());
    for (const int i : order)
        sorted.push_back(std::move(Roms[size_t(i)]));
    Roms.swap(sorted);
}

void TMatchLists::AddRomHashes(qint64 romId, const QByteArray &crc, const QByteArray &md5, const QByteArray &sha1)
{
    Crcs.emplace_back(romId, crc);
    Md5s.emplace_back(romId, md5);
    Sha1s.emplace_back(romId, sha1);
    hashListsSorted = false;
}

void TMatchLists::SortHashLists()
{
    if (hashListsSorted)
        return;
    std::sort(Crcs.begin(), Crcs.end(), [](const Treccrcs &a, const Treccrcs &b) { return CompareHashRecords(a, b) < 0; });
    std::sort(Md5s.begin(), Md5s.end(), [](const Trecmd5s &a, const Trecmd5s &b) { return CompareMd5Records(a, b) < 0; });
    std::sort(Sha1s.begin(), Sha1s.end(), [](const Trecsha1s &a, const Trecsha1s &b) { return CompareSha1Records(a, b) < 0; });
    hashListsSorted = true;
}

int TMatchLists::FindCrcRecord(const QByteArray &hash) const
{
    return FindHash(Crcs, hash);
}

int TMatchLists::FindMd5Record(const QByteArray &hash) const
{
    return FindHash(Md5s, hash);
}

int TMatchLists::FindSha1Record(const QByteArray &hash) const
{
    return FindHash(Sha1s, hash);
}

void TMatchLists::ClearMatchLists()
{
    // Swapping with empty vectors gives the memory back, not just the records.
    std::vector<Trecsets>().swap(Sets);
    std::vector<Trecroms>().swap(Roms);
    std::vector<Treccrcs>().swap(Crcs);
    std::vector<Trecmd5s>().swap(Md5s);
    std::vector<Trecsha1s>().swap(Sha1s);
    hashListsSorted = false;
}

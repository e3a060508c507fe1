#pragma once
// The records a scan run matches files against: the profile's counted sets and ROM rows (keyed
// by name) and every ROM row's CRC-32, MD5 and SHA-1. The five lists belong to one run object,
// so two runs (a scan and the directories maker, or two tests) never share them. They are
// touched by the run's own thread only.
#include "library/HaveStatistics.h"

#include <QByteArray>
#include <QString>
#include <vector>

class Trecsets
{
public:
    Trecsets(const QString &setName, const QString &key, qint64 setId)
        : SetName(setName), Key(key), SetId(setId) {}
    QString SetName; // Gamename
    QString Key;     // the set name upper-cased
    qint64 SetId;
};

class Trecroms
{
public:
    Trecroms(qint64 romId, const QString &romName, const QString &key)
        : RomId(romId), RomName(romName), Key(key) {}
    qint64 RomId;
    QString RomName;
    QString Key; // the set ID in decimal, "*", the ROM name upper-cased
};

// One ROM row's hash text as stored (possibly empty).
class TrecHash
{
public:
    TrecHash(qint64 romId, const QByteArray &hash) : RomId(romId), Hash(hash) {}
    qint64 RomId;
    QByteArray Hash;
};
class Treccrcs : public TrecHash { public: using TrecHash::TrecHash; };
class Trecmd5s : public TrecHash { public: using TrecHash::TrecHash; };
class Trecsha1s : public TrecHash { public: using TrecHash::TrecHash; };

// The sort orders: <0, 0 or >0. Sets and ROMs by key in UTF-16 code-unit order; hash records by
// hash text in byte order. Equal texts compare equal.
int CompareSetsByKey(const Trecsets &a, const Trecsets &b);
int CompareRomsByKey(const Trecroms &a, const Trecroms &b);
int CompareHashRecords(const Treccrcs &a, const Treccrcs &b);
int CompareMd5Records(const Trecmd5s &a, const Trecmd5s &b);
int CompareSha1Records(const Trecsha1s &a, const Trecsha1s &b);

// Binary search of a list sorted by key for a record whose key equals the text exactly: its
// index, or -1. Among equal keys, whichever the search meets first.
int FindSetByKey(const std::vector<Trecsets> &list, const QString &key);
int FindRomByKey(const std::vector<Trecroms> &list, const QString &key);

class TMatchLists : public THaveStatisticsSink
{
public:
    std::vector<Trecsets> Sets;
    std::vector<Trecroms> Roms;
    std::vector<Treccrcs> Crcs;
    std::vector<Trecmd5s> Md5s;
    std::vector<Trecsha1s> Sha1s;

    // Filled by ComputeHaveStatistics(..., this): one record per counted set and ROM row, both
    // lists sorted by key when the walk ends. Nothing is cleared first.
    void AddSet(const QString &gamename, qint64 setId) override;
    void AddRom(qint64 romId, const QString &romname, const QString &key) override;
    void Finish() override;

    // One record in each hash list for a ROM row (every row, whatever its flags or hashes).
    void AddRomHashes(qint64 romId, const QByteArray &crc, const QByteArray &md5, const QByteArray &sha1);
    // Sorts the three hash lists, once per filling: a later call does nothing until the lists
    // change again.
    void SortHashLists();
    bool HashListsSorted() const { return hashListsSorted; }

    // Index of some record of the run of records whose hash equals the text (byte for byte), or
    // -1. The hash lists must be sorted. The run's other records are its neighbours.
    int FindCrcRecord(const QByteArray &hash) const;
    int FindMd5Record(const QByteArray &hash) const;
    int FindSha1Record(const QByteArray &hash) const;

    // Frees every record of the set, ROM, CRC, MD5 and SHA-1 lists, in that order.
    void ClearMatchLists();

private:
    void SortRoms();
    bool hashListsSorted = false;
};

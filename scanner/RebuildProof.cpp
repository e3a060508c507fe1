// Bytes stand for a ROM, and a source is redundant, only by the strongest hash the DAT gives
// for it: a CRC-32 match is enough to find candidates and to write a copy, but two dumps of one
// size and CRC-32 are told apart by their SHA-1 (or MD5), and nothing goes on a CRC-32 alone.
#include "app/PathHelpers.h"
#include "scanner/FileHashing.h"
#include "scanner/RebuildCall.h"

#include <QFileInfo>
#include <algorithm>

bool TRebuildCall::StrongHashAgrees(const TScanRomRow &row, const TRebuildItem &item)
{
    switch (StrongHashKind(row)) {
    case 2: return item.Sha1.compare(row.Sha1, Qt::CaseInsensitive) == 0;
    case 1: return item.Md5.compare(row.Md5, Qt::CaseInsensitive) == 0;
    default: return true;
    }
}

bool TRebuildCall::RemovalMayFollow()
{
    return !dupMode && run.Answers()[dkDeleteUnneeded] != daNoToAll;
}

bool TRebuildCall::StrongProofBeforeWrite(const TScanRomRow &row, TRebuildItem &item)
{
    if (!RemovalMayFollow() || StrongHashKind(row) == 0 || item.Crc.compare(row.Crc, Qt::CaseInsensitive) != 0)
        return true;
    if (!item.StrongRead && (item.StrongFailed || !EnsureStrongHashes(item))) {
        item.StrongFailed = true;
        return true;
    }
    if (StrongHashAgrees(row, item))
        return true;
    std::erase(item.Recognised, row.Id);
    return false;
}

bool TRebuildCall::EnsureStrongHashes(TRebuildItem &item, bool reopen)
{
    if (item.StrongRead)
        return true;
    static thread_local THasher hasher(false);
    TFileHashes h;
    qint64 size = -1;
    QString copy; // a member taken out for this
    if (item.Member) {
        if (!item.Prepared.isEmpty() && FileExistsW(item.Prepared)) {
            h = hasher.HashFile(item.Prepared, hkCrc | run.StrongHashKinds());
            size = FileSize64(item.Prepared);
        } else {
            // Later files may have used the source slot since the call's own look.
            if (reopen && !ReopenSource())
                return false;
            if (!ExtractMemberTo(item.Name, NewStagingFolder(), copy, item.Occurrence))
                return false;
            try {
                h = hasher.HashFile(copy, hkCrc | run.StrongHashKinds());
            } catch (...) {
                DeleteFileForced(copy);
                throw;
            }
            size = FileSize64(copy);
        }
    } else {
        h = hasher.HashFile(file, hkCrc | run.StrongHashKinds());
        size = FileSize64(file);
        // Written since the call read it: these are not the bytes recognised.
        if (!StampOfFile(file).SameAs(sourceRead))
            return false;
    }
    ++run.MutableCounters().StrongHashReads;
    if (size != item.Size || (CrcUsable(item.Crc) && h.Crc.compare(item.Crc, Qt::CaseInsensitive) != 0)) {
        if (!copy.isEmpty())
            DeleteFileForced(copy);
        return false;
    }
    // A write of the item takes the copy (it lives in the call's staging folder).
    if (!copy.isEmpty())
        item.Prepared = copy;
    item.BytesRead = item.BytesRead || item.Member;
    if (!h.Md5.isEmpty())
        item.Md5 = h.Md5.toUpper();
    if (!h.Sha1.isEmpty())
        item.Sha1 = h.Sha1.toUpper();
    item.StrongRead = true;
    return true;
}

// The copy of the row in its set (a file, or the member of its set archive stored under the
// ROM's name once) hashed now: its SHA-1 (strong 2) or MD5 (strong 1), upper case; "" when there
// is no such copy or it cannot be read.
QString TRebuildCall::CopyHash(const TScanRomRow &row, int strong)
{
    const qint64 key = row.Id * 4 + strong;
    const auto known = copyHashes.constFind(key);
    if (known != copyHashes.constEnd())
        return known.value();
    const int hashKind = strong == 2 ? 1 : 0;
    bool archive = false;
    const QString place = run.PlaceOfRow(row, &archive);
    QString hash;
    try {
        if (place.isEmpty()) {
            hash.clear();
        } else if (!archive) {
            ++run.MutableCounters().StrongHashReads;
            hash = FileHashHex(place, hashKind).toUpper();
        } else {
            const QString ext = QFileInfo(place).suffix().toLower();
            const int format = ext == QLatin1String("zip") ? 1 : ext == QLatin1String("rar") ? 2 : 3;
            const bool opened = format == 1   ? shelf.OpenZipArchive(place, shelf.Zip2)
                                : format == 2 ? shelf.OpenRarArchive(place, shelf.RAR2)
                                              : shelf.OpenSevenZipArchive(place, shelf.SevenZip2);
            const int at = opened ? shelf.DestListing.IndexOfEntry(row.Romname, 0) : -1;
            // A name held twice is not one known copy.
            if (at >= 0 && shelf.DestListing.IndexOfEntry(row.Romname, 1) < 0) {
                const QString listed = shelf.DestListing.Names[at];
                const QString folder = NewStagingFolder();
                const bool ok = format == 1   ? shelf.ExtractFromZip(shelf.Zip2, listed, 1, folder)
                                : format == 2 ? shelf.ExtractFromRar(shelf.RAR2, listed, 1, folder)
                                              : shelf.ExtractFromSevenZip(shelf.SevenZip2, listed, 1, folder);
                const qsizetype slash = listed.lastIndexOf(QLatin1Char('\\'));
                const QString copy = folder + (slash < 0 ? listed : listed.mid(slash + 1));
                if (ok) {
                    ++run.MutableCounters().StrongHashReads;
                    try {
                        hash = FileHashHex(copy, hashKind).toUpper();
                    } catch (...) {
                        hash.clear();
                    }
                }
                DeleteFileForced(copy);
            }
        }
    } catch (const std::exception &) {
        hash.clear(); // unreadable: never a proof
    }
    copyHashes.insert(key, hash);
    return hash;
}

bool TRebuildCall::CopyHoldsStrongHash(const TScanRomRow &row)
{
    const int strong = StrongHashKind(row);
    const QString hash = CopyHash(row, strong);
    return !hash.isEmpty() && hash.compare(strong == 2 ? row.Sha1 : row.Md5, Qt::CaseInsensitive) == 0;
}

bool TRebuildCall::RedundancyProven(TRebuildItem &item)
{
    std::vector<qint64> strongRows, sharedRows;
    for (qint64 id : item.RowsDone) {
        const TScanRomRow *row = run.Row(id);
        // (A complemented CRC-32 stands for a bad dump, whose bytes are no row's by any hash.)
        if (!row || !row->Have || item.Crc.compare(row->Crc, Qt::CaseInsensitive) != 0)
            continue;
        if (StrongHashKind(*row) != 0)
            strongRows.push_back(id);
        else if (row->CrcShared)
            sharedRows.push_back(id);
    }
    if (strongRows.empty() && sharedRows.empty())
        return true;
    if (!EnsureStrongHashes(item, true))
        return false;
    bool proven = true;
    // The DAT says nothing stronger than size and CRC-32 of these rows, but another dump of them
    // is known: the copy there holds this item's bytes only when its stronger hash is the item's.
    // One that holds the other dump is no copy of this item (it may still be the row's ROM).
    const int strong = (run.StrongHashKinds() & hkSha1) != 0 ? 2 : 1;
    const QString own = strong == 2 ? item.Sha1 : item.Md5;
    for (qint64 id : sharedRows) {
        const bool written = std::find(item.RowsWritten.begin(), item.RowsWritten.end(), id) != item.RowsWritten.end();
        if (!written && !run.HeaderRules().Loaded()
            && (own.isEmpty() || CopyHash(*run.Row(id), strong).compare(own, Qt::CaseInsensitive) != 0))
            std::erase(item.RowsDone, id);
    }
    if (item.RowsDone.empty())
        return false;
    for (qint64 id : strongRows) {
        const TScanRomRow *row = run.Row(id);
        if (!StrongHashAgrees(*row, item)) {
            // Not this ROM after all: a dump that only shares its size and CRC-32.
            std::erase(item.Recognised, id);
            std::erase(item.RowsDone, id);
            proven = false;
            continue;
        }
        const bool written = std::find(item.RowsWritten.begin(), item.RowsWritten.end(), id) != item.RowsWritten.end();
        // With header rules the copy in place keeps its header: its bytes are not the row's.
        if (!written && !run.HeaderRules().Loaded() && !CopyHoldsStrongHash(*row))
            proven = false;
    }
    return proven;
}

void TRebuildCall::WholeFileProof(const TRebuildItem &item, QString &sha1, QString &md5) const
{
    sha1.clear();
    md5.clear();
    // Rows that give other hashes for the same bytes: no file is both, the comparison fails.
    const auto take = [](QString &into, const QString &hash) {
        if (into.isEmpty())
            into = hash.toUpper();
        else if (into.compare(hash, Qt::CaseInsensitive) != 0)
            into = QStringLiteral("-");
    };
    for (qint64 id : item.RowsDone) {
        const TScanRomRow *row = run.Row(id);
        // (A complemented CRC-32 stands for a bad dump, whose bytes are no row's by any hash.)
        if (!row || item.Crc.compare(row->Crc, Qt::CaseInsensitive) != 0)
            continue;
        const int kind = StrongHashKind(*row);
        if (kind == 2)
            take(sha1, row->Sha1);
        else if (kind == 1)
            take(md5, row->Md5);
    }
    if (sha1.isEmpty() && md5.isEmpty() && item.StrongRead && !item.Sha1.isEmpty())
        sha1 = item.Sha1.toUpper();
    if (!sha1.isEmpty())
        md5.clear();
}

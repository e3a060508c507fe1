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
// ROM's name once) hashed now.
bool TRebuildCall::CopyHoldsStrongHash(const TScanRomRow &row)
{
    const auto known = copyProven.constFind(row.Id);
    if (known != copyProven.constEnd())
        return known.value();
    const int strong = StrongHashKind(row);
    bool archive = false;
    const QString place = run.PlaceOfRow(row, &archive);
    bool proven = false;
    try {
        if (place.isEmpty()) {
            proven = false;
        } else if (!archive) {
            ++run.MutableCounters().StrongHashReads;
            proven = FileHashHex(place, strong == 2 ? 1 : 0).compare(strong == 2 ? row.Sha1 : row.Md5,
                                                                     Qt::CaseInsensitive) == 0;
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
                        proven = FileHashHex(copy, strong == 2 ? 1 : 0)
                                     .compare(strong == 2 ? row.Sha1 : row.Md5, Qt::CaseInsensitive) == 0;
                    } catch (...) {
                        proven = false;
                    }
                }
                DeleteFileForced(copy);
            }
        }
    } catch (const std::exception &) {
        proven = false; // unreadable: never a proof
    }
    copyProven.insert(row.Id, proven);
    return proven;
}

bool TRebuildCall::RedundancyProven(TRebuildItem &item)
{
    std::vector<qint64> strongRows;
    for (qint64 id : item.RowsDone) {
        const TScanRomRow *row = run.Row(id);
        // (A complemented CRC-32 stands for a bad dump, whose bytes are no row's by any hash.)
        if (row && row->Have && StrongHashKind(*row) != 0 && item.Crc.compare(row->Crc, Qt::CaseInsensitive) == 0)
            strongRows.push_back(id);
    }
    if (strongRows.empty())
        return true;
    if (!EnsureStrongHashes(item, true))
        return false;
    bool proven = true;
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

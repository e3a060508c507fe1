/*
 * Picks a route by the archive's extension and passes the caller one result per streamed member.
 * Both routes meet in HashMember, which joins the member's data with its record from the archive's
 * headers: zips pair the two by index, 7z and rar by name. A FileError raised while hashing a
 * member becomes that member's error text, and the walk callback's return value then says whether
 * to go on. Header records are passed as pointers into the listing, so the listing has to outlive
 * the walk.
 */
#include "scanner/ArchiveHashing.h"

#include "platform/archive/MemberNames.h"
#include "platform/archive/MemberStreams.h"
#include "platform/archive/RarHeaderReader.h"
#include "platform/archive/SevenZipReader.h"
#include "platform/archive/ZipReader.h"

#include <QHash>

namespace {

// The stored CRC and size of each member by name (the first of two equal names).
QHash<QString, const ArchiveMember *> MembersByName(const ArchiveListing &listing)
{
    // The values point into listing.members, so the map is valid only while the caller's listing
    // lives and stays unchanged.
    QHash<QString, const ArchiveMember *> byName;
    for (const ArchiveMember &member : listing.members) {
        if (member.isFolder)
            continue;
        QString name = member.name;
        // Keys use "/" so that a lookup by streamed name matches: a listed "a\b.bin" is found as
        // "a/b.bin".
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!byName.contains(name))
            byName.insert(name, &member);
    }
    return byName;
}

// Hashes one streamed member, taking the stored CRC when allowed.
TMemberHashes HashMember(const TStreamedMember &member, TByteSource &data, const ArchiveMember *stored,
                         unsigned kinds, bool useStoredCrc, THasher &hasher)
{
    TMemberHashes out;
    out.Name = member.name;
    const bool takeStored = useStoredCrc && (kinds & hkCrc) && stored && stored->hasCrc;
    // Clearing the CRC bit leaves the hasher only the rest: with kinds equal to hkCrc, compute is
    // 0 and the data is not read.
    const unsigned compute = takeStored ? (kinds & ~unsigned(hkCrc)) : kinds;
    try {
        // The headers may know better than the decoder that a member is encrypted; its data is
        // then never fed to the decoder, which keeps the walk going past it.
        if (!member.encrypted && stored && stored->encrypted)
            throw FileError(QStringLiteral("%1: encrypted member").arg(member.name).toStdString());
        if (takeStored && compute == 0) {
            // The hasher is not called here, so the size has to come from the headers.
            out.Hashes.Size = qint64(stored->size);
        } else {
            out.Hashes = hasher.Hash(data, compute);
        }
        // This must follow the hashing, whose assignment replaces the whole of out.Hashes.
        if (takeStored) {
            out.Hashes.Crc = CrcText(stored->crc);
            out.StoredCrc = true;
        }
    } catch (const FileError &e) {
        // Clears whatever was filled in before the failure, so an error never comes with partial
        // hashes.
        out.Hashes = TFileHashes();
        out.StoredCrc = false;
        out.Error = QString::fromStdString(e.what());
    }
    return out;
}

bool HashZip(const QString &path, unsigned kinds, bool useStoredCrc, THasher &hasher,
             const std::function<void(const TMemberHashes &)> &onMember, QString &error)
{
    ZipReader zip;
    if (!zip.Open(path)) {
        error = zip.Error();
        return false;
    }
    const ArchiveListing listing = zip.List();
    if (!listing.ok) {
        error = listing.error;
        return false;
    }
    return StreamZipMembers(zip, listing, [&](const TStreamedMember &member, TByteSource &data) {
        onMember(HashMember(member, data, &listing.members[member.index], kinds, useStoredCrc, hasher));
        // Going on regardless of the member's error lets one bad zip member leave the others
        // readable.
        return true;
    }, error);
}

bool HashWithLibarchive(const ArchiveListing &listing, const QStringList &volumes, unsigned kinds,
                        bool useStoredCrc, THasher &hasher,
                        const std::function<void(const TMemberHashes &)> &onMember, QString &error)
{
    const QHash<QString, const ArchiveMember *> byName = MembersByName(listing);
    return StreamLibarchiveMembers(volumes, [&](const TStreamedMember &member, TByteSource &data) {
        // A name absent from the headers gives null, and HashMember then computes the CRC from the
        // data.
        const ArchiveMember *stored = byName.value(member.name, nullptr);
        const TMemberHashes hashes = HashMember(member, data, stored, kinds, useStoredCrc, hasher);
        onMember(hashes);
        // After damaged data libarchive cannot find the next member; an encrypted one is skipped.
        return hashes.Error.isEmpty() || member.encrypted || (stored && stored->encrypted);
    }, error);
}

} // namespace

TArchiveKind ArchiveKindOfName(const QString &path)
{
    // Lower-casing makes "SET.7Z.001" match; a later part such as "set.7z.002" matches no suffix
    // and gives None.
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".zip")))
        return TArchiveKind::Zip;
    if (lower.endsWith(QLatin1String(".7z")) || lower.endsWith(QLatin1String(".7z.001")))
        return TArchiveKind::SevenZip;
    if (lower.endsWith(QLatin1String(".rar")))
        return TArchiveKind::Rar;
    return TArchiveKind::None;
}

bool HashArchiveMembers(const QString &path, unsigned kinds, bool useStoredCrc, THasher &hasher,
                        const std::function<void(const TMemberHashes &)> &onMember, QString &error)
{
    switch (ArchiveKindOfName(path)) {
    case TArchiveKind::Zip:
        return HashZip(path, kinds, useStoredCrc, hasher, onMember, error);
    case TArchiveKind::SevenZip: {
        // Our header reader gives the stored CRCs; archives it cannot decode are still streamed.
        const ArchiveListing listing = ListSevenZipArchive(path);
        QStringList volumes = listing.ok && !listing.volumePaths.isEmpty() ? listing.volumePaths
                                                                             : SevenZipVolumePaths(path);
        if (volumes.isEmpty()) {
            error = QStringLiteral("not the first part of a split archive: %1").arg(path);
            return false;
        }
        // An unreadable listing is replaced by an empty one, so every CRC asked for is computed.
        // The temporary lives until the call returns, which keeps the pointers into it valid.
        return HashWithLibarchive(listing.ok ? listing : ArchiveListing(), volumes, kinds, useStoredCrc,
                                  hasher, onMember, error);
    }
    case TArchiveKind::Rar: {
        const ArchiveListing listing = ListRarArchive(path);
        // Unlike 7z, rar has no fallback here: the volume paths come only from the listing.
        if (!listing.ok) {
            error = listing.error.isEmpty() ? QStringLiteral("cannot read %1").arg(path) : listing.error;
            return false;
        }
        if (listing.multiVolume && !listing.firstVolume) {
            error = QStringLiteral("not the first volume of a set: %1").arg(path);
            return false;
        }
        return HashWithLibarchive(listing, listing.volumePaths, kinds, useStoredCrc, hasher, onMember, error);
    }
    case TArchiveKind::None:
        break;
    }
    // Only the None kind gets here, as the other cases all return.
    error = QStringLiteral("not an archive: %1").arg(path);
    return false;
}

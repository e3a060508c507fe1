#pragma once
// Hashes of the members of a zip, 7z or rar archive, read by streaming each member through the
// archive library: nothing is extracted to disk. The CRC-32 the archive's headers store for a
// member can stand in for computing it.
#include "scanner/FileHashing.h"

#include <QString>
#include <functional>

enum class TArchiveKind { None, Zip, SevenZip, Rar };

// The kind by the name's extension (".zip", ".7z" or the first part ".7z.001", ".rar"), else
// None. The scan tells archives from plain files the same way.
TArchiveKind ArchiveKindOfName(const QString &path);

struct TMemberHashes
{
    QString Name;        // as stored, "/" separators
    TFileHashes Hashes;  // empty texts when Error is set
    bool StoredCrc = false; // Hashes.Crc was taken from the archive's headers
    QString Error;       // why the member could not be read (encrypted, damaged, cut short)
};

// Calls onMember for every file member in stored order. With useStoredCrc, a member whose
// headers give a CRC-32 has it taken from there (and is not read at all when nothing else is
// asked for); members without one are computed. A member that cannot be read is reported with
// its Error and the walk goes on where the format allows. False with error set when the archive
// cannot be opened or read to its end.
bool HashArchiveMembers(const QString &path, unsigned kinds, bool useStoredCrc, THasher &hasher,
                        const std::function<void(const TMemberHashes &)> &onMember, QString &error);

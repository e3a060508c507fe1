#pragma once
// Lists rar archives from their headers alone: RAR 1.5 to 4.x headers (RAR 2.x archives use
// them too) and RAR 5 headers. Follows the volumes of a multi-volume set from its first volume,
// finds archives behind a self-extracting stub, and reports encrypted members and encrypted
// headers. Nothing is decompressed.
#include "platform/archive/ArchiveListing.h"

// Reads the archive at path. A volume other than the first is only identified (multiVolume set,
// firstVolume false, no members). A set whose next volume is missing gives ok = false.
ArchiveListing ListRarArchive(const QString &path);

// Whether the blocks of the single-volume RAR at path tile the whole file, from its signature at
// the first byte to the end of its last block: bytes in front (a stub, anything prepended) or
// behind it (another file appended) are no member, and go with the archive if it goes whole.
// False (why set) otherwise.
bool RarListingSpansFile(const QString &path, QString *why = nullptr);

// The name of the volume that follows path: "x.part1.rar" -> "x.part2.rar" (keeping the digit
// count: "x.part09.rar" -> "x.part10.rar"), or in the old style "x.rar" -> "x.r00",
// "x.r99" -> "x.s00".
QString NextRarVolumeName(const QString &path, bool newNumbering);

// Where a rar signature starts within the first MiB of the file (a RAR 4 or RAR 5 marker
// followed by a valid main header), or -1.
qint64 FindRarSignature(const QString &path, int *format = nullptr);

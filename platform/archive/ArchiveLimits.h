#pragma once
// Listing archives that come from outside (a peer's answer) within bounds that the caller
// derives from what the archive can hold: each reader refuses, before it builds anything of
// that size, a header that asks for more. The user's own archives are listed without them.
#include "platform/archive/ArchiveListing.h"

// What a 7z header may ask of the reader. The defaults are the reader's own bounds for the
// user's archives.
struct SevenZipLimits
{
    quint64 maxCount = 1ull << 26;                // items, and streams and folders alike
    quint64 maxHeaderSize = 512ull * 1024 * 1024; // the header, packed and unpacked
    // What a folder's decoders may take (an LZMA window as far as the folder's data reaches, a
    // PPMd model whole).
    quint64 maxDecoderMemory = ~0ull;
};
// Over a bound the listing fails and *overLimit is set.
ArchiveListing ListSevenZipArchive(const QString &path, const SevenZipLimits &limits, bool *overLimit);

// A RAR listing that fails, with *overLimit set, at its (maxMembers + 1)th member.
ArchiveListing ListRarArchive(const QString &path, qint64 maxMembers, bool *overLimit);

// What the end records near the end of a zip claim, read before a directory is: what listing it
// would cost. Each record's counts are its own, or its zip64 record's where it marks them with
// 0xFFFF and 0xFFFFFFFF; records whose directory cannot lie before them are left out, as libzip
// leaves them.
struct ZipDirectoryClaim
{
    bool found = false;          // an end record that a reader can take
    bool damaged = false;        // the record closing the file defers to a zip64 record that is not there
    quint64 entries = 0;         // the most entries a record claims
    quint64 directoryBytes = 0;  // the largest directory a record claims
};
ZipDirectoryClaim ZipDirectoryClaimed(const QString &path);

#pragma once
// Lists 7z archives from their headers: the signature header, then the header itself, which is
// usually stored compressed (LZMA or LZMA2) and is decoded in memory. Split archives
// ("x.7z.001", "x.7z.002", ...) are read as one. Archives this reader cannot handle (other
// header coders, damaged headers) come back with `unsupported` set so that the caller can ask
// the 7-Zip tool instead.
#include "platform/archive/ArchiveListing.h"

#include <QByteArray>

ArchiveListing ListSevenZipArchive(const QString &path);

// The volumes of a split archive in order when path names its first part ("x.7z.001"); just
// path otherwise. A later part ("x.7z.002") gives an empty list.
QStringList SevenZipVolumePaths(const QString &path);

// Parses the text of "7zz l -slt <archive>" into a listing (members, encryption, volumes).
ArchiveListing ParseSevenZipToolListing(const QByteArray &output);

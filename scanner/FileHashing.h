#pragma once
// The hash texts by which the program identifies ROMs: CRC-32 as 8, MD5 as 32 and SHA-1 as 40
// upper-case hexadecimal digits, full width. One read pass feeds every hash asked for; the
// buffers are kept from call to call.
//
// A file or member that cannot be read raises FileError (app/PathHelpers.h): an empty or partial
// hash would later read as a mismatch or as "not computed", and either would mislead the scan.
#include "app/PathHelpers.h"
#include "platform/ByteSource.h"

#include <QString>
#include <QtGlobal>
#include <memory>

// Which hashes a pass computes; any combination.
enum THashKind : unsigned { hkCrc = 1, hkMd5 = 2, hkSha1 = 4, hkAll = hkCrc | hkMd5 | hkSha1 };

struct TFileHashes
{
    QString Crc;  // "" when not asked for
    QString Md5;
    QString Sha1;
    qint64 Size = 0; // bytes read
};

// Hashes sources in one read pass. With splitDigests, a source larger than one buffer has MD5
// computed on a second thread over the same buffers while the calling thread reads ahead and
// computes SHA-1 and CRC-32 (CRC-32 alone is always computed by the reading thread);
// without, everything runs on the calling thread (the choice when many files are hashed on all
// cores at once). An object serves one thread at a time; make one per worker.
class THasher
{
public:
    explicit THasher(bool splitDigests = true);
    ~THasher();
    THasher(const THasher &) = delete;
    THasher &operator=(const THasher &) = delete;

    // Throws FileError (with the source's reason) when the source fails.
    TFileHashes Hash(TByteSource &source, unsigned kinds);
    // Throws FileError when the file cannot be opened or read (a missing file too).
    TFileHashes HashFile(const QString &path, unsigned kinds);

    static constexpr qint64 BufferSize = 1024 * 1024;
    static constexpr int BufferCount = 4;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// 4 hexadecimal digits, most significant nibble first.
QString WordToHex(quint16 value);
// 8 hexadecimal digits (leading zeros kept): how a CRC-32 reported as a number is written.
QString IntToHex8(quint32 value);

// The running CRC-32 (reflected polynomial 0xEDB88320, as in zip) after the bytes, neither
// pre- nor post-complemented; a length of 0 or less returns it unchanged.
quint32 UpdateCrc32(const void *buffer, qint64 length, quint32 crc);
// The running CRC over the whole rest of the stream from start, not complemented. Throws
// FileError on a read failure.
quint32 StreamCrc32(TByteSource &stream, quint32 start);
// The CRC-32 of the file as 8 digits ("00000000" for an empty file). Throws FileError when the
// file cannot be opened or read.
QString FileCrc32(const QString &path);

// MD5 (sha1 false) or SHA-1 (sha1 true) of the rest of the stream as 32 or 40 digits. Throws
// FileError on a read failure.
QString StreamHashHex(TByteSource &stream, bool sha1);
// MD5 (kind 0) or SHA-1 (kind 1) of the file. "" when no file of that path exists (a folder
// counts as missing); throws FileError when an existing file cannot be opened or read.
QString FileHashHex(const QString &path, int kind);

// The digest bytes as upper-case hexadecimal text.
QString DigestToHex(const unsigned char *digest, int length);

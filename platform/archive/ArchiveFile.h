#pragma once
// Random-access reading of an archive file by offset, without a shared file position, so that
// header readers can jump over member data without reading it.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

class ArchiveFile
{
public:
    ArchiveFile() = default;
    ~ArchiveFile();
    ArchiveFile(const ArchiveFile &) = delete;
    ArchiveFile &operator=(const ArchiveFile &) = delete;

    bool Open(const QString &path); // regular files only; symbolic links are followed
    void Close();
    bool IsOpen() const { return fd >= 0; }
    qint64 Size() const { return size; }
    // Up to count bytes at offset; fewer at the end of the file, empty on error.
    QByteArray Read(qint64 offset, qint64 count) const;
    // Exactly count bytes or false.
    bool ReadExact(qint64 offset, qint64 count, QByteArray &out) const;

private:
    int fd = -1;
    qint64 size = 0;
};

// The offset of the first occurrence of signature within the first `limit` bytes, or -1.
// `accept` may reject a candidate (a stub that merely contains the bytes) to look further.
qint64 FindSignature(const ArchiveFile &file, const QByteArray &signature, qint64 limit,
                     bool (*accept)(const ArchiveFile &, qint64) = nullptr);

#pragma once
// A zip archive: listing of the stored names, CRCs and sizes (Zip64, UTF-8 and CP437 names),
// and the libzip handle for extraction and, later, changes. An archive in the usual form is
// listed from its central directory alone; libzip reads the rest.
#include "platform/archive/ArchiveListing.h"

typedef struct zip zip_t;

class ZipReader
{
public:
    ZipReader() = default;
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    // Opens the archive read-only. False with Error() set when it cannot be read as a zip;
    // MultiVolume() tells a spanned archive (which libzip cannot read) apart.
    bool Open(const QString &path);
    // The same for a regular file the caller opened read-only (fd, its size from fstat); the
    // reader owns fd from here on.
    bool Open(const QString &path, int fd, qint64 size);
    void Close();
    bool IsOpen() const { return handle != nullptr || directoryRead; }
    // libzip's handle of the archive, opened on first use; null when libzip cannot read it.
    zip_t *Handle() const;
    QString Path() const { return path; }
    QString Error() const { return error; }
    bool MultiVolume() const { return multiVolume; }
    // The file starts with something other than a zip record (an executable stub, another
    // archive): what the archive holds is listed all the same.
    bool SelfExtracting() const { return selfExtracting; }

    // Every entry in stored order.
    ArchiveListing List() const;

private:
    bool OpenHandle() const;

    mutable zip_t *handle = nullptr;
    QString path;
    mutable QString error;
    mutable bool multiVolume = false;
    // Listed from its end record and central directory alone (the usual case).
    bool directoryRead = false;
    int listedFile = -1;
    QList<ArchiveMember> plainMembers;
    bool selfExtracting = false;
    // Where the archive starts in the file when bytes were put in front of it without moving its
    // offsets; libzip then reads the file from there.
    qint64 archiveStart = 0;
};

// True when the file starts with something other than a zip record: such an archive is read, but
// never changed (a rewrite would keep only what libzip takes for the archive).
bool ZipHasBytesInFront(const QString &path);

// Whether the zip's listing spans the whole file: its local entries (header, data, descriptor),
// central directory and end records (Zip64 ones and the comment included) follow each other from
// the first byte to the last, with no gap, no overlap and nothing behind. Only such a zip may be
// rewritten or go whole: bytes no listing shows (appended data, an entry the directory leaves
// out) would be lost. why says what else is there when it does not.
bool ZipListingSpansFile(const QString &path, QString *why = nullptr);

// Opens, lists and closes in one step.
ArchiveListing ListZipArchive(const QString &path);

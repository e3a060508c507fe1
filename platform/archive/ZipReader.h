#pragma once
// A zip archive held open through libzip: listing of the stored names, CRCs and sizes (Zip64,
// UTF-8 and CP437 names), and the handle for extraction and, later, changes.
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
    void Close();
    bool IsOpen() const { return handle != nullptr; }
    zip_t *Handle() const { return handle; }
    QString Path() const { return path; }
    QString Error() const { return error; }
    bool MultiVolume() const { return multiVolume; }
    // The file starts with something other than a zip record (an executable stub).
    bool SelfExtracting() const { return selfExtracting; }

    // Every entry in stored order.
    ArchiveListing List() const;

private:
    zip_t *handle = nullptr;
    QString path;
    QString error;
    bool multiVolume = false;
    bool selfExtracting = false;
};

// Opens, lists and closes in one step.
ArchiveListing ListZipArchive(const QString &path);

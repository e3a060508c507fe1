#pragma once
// The first progress bar of a run counts the members of the archive being handled; a file that is
// no archive has none, and hashing and packing one large file would leave the bar standing still.
// While the run handles such a file, the bar follows its bytes instead: those read for its hashes
// and those written into the zip archive it goes into.
#include "platform/ByteSource.h"

#include <QString>

class TScanRunHost;

class TFileBytesFollower : public TFileBytesSink
{
public:
    // Follows path while the object lives, when path names no archive (empty: only the zip
    // archives written meanwhile); reports to the sink it replaces as well.
    TFileBytesFollower(TScanRunHost &host, const QString &path);
    ~TFileBytesFollower() override;
    TFileBytesFollower(const TFileBytesFollower &) = delete;
    TFileBytesFollower &operator=(const TFileBytesFollower &) = delete;

    void FileBytes(const QString &path, qint64 done, qint64 total) override;

    // The steps of the bar while it follows bytes.
    static constexpr int Steps = 10000;

private:
    TScanRunHost &host;
    QString file;
    bool following = false;
    TFileBytesSink *previous = nullptr;
};

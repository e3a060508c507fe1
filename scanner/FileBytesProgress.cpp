#include "scanner/FileBytesProgress.h"

#include "scanner/ScanRun.h"

#include <algorithm>

TFileBytesFollower::TFileBytesFollower(TScanRunHost &host, const QString &path) : host(host), file(path)
{
    // Made for every file of a run: the archive names are told apart without building a text.
    const auto ends = [&path](const char *ext) { return path.endsWith(QLatin1String(ext), Qt::CaseInsensitive); };
    following = !path.endsWith(QLatin1Char('/')) && !ends(".zip") && !ends(".7z") && !ends(".rar");
    if (following)
        previous = SetFileBytesSink(this);
}

TFileBytesFollower::~TFileBytesFollower()
{
    if (following) {
        SetFileBytesSink(previous);
        host.SetFileProgress(0, 0);
    }
}

void TFileBytesFollower::FileBytes(const QString &path, qint64 done, qint64 total)
{
    // The file's own reads, and the zip commits made while it is handled (where it goes); other
    // files read meanwhile (the next ones, read ahead on other threads) are not this one.
    if (total > 0 && (path == file || path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)))
        host.SetFileProgress(int(std::clamp<qint64>(done, 0, total) * Steps / total), Steps);
    if (previous)
        previous->FileBytes(path, done, total);
}

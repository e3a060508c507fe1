#include "scanner/FileBytesProgress.h"

#include "app/PathHelpers.h"
#include "scanner/ScanRun.h"

#include <algorithm>

TFileBytesFollower::TFileBytesFollower(TScanRunHost &host, const QString &path) : host(host), file(path)
{
    const QString ext = LowerExtension(path);
    following = !path.endsWith(QLatin1Char('/')) && ext != QLatin1String(".zip") && ext != QLatin1String(".7z")
                && ext != QLatin1String(".rar");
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
    if (total > 0 && (path == file || LowerExtension(path) == QLatin1String(".zip")))
        host.SetFileProgress(int(std::clamp<qint64>(done, 0, total) * Steps / total), Steps);
    if (previous)
        previous->FileBytes(path, done, total);
}

#pragma once
// Downloading a file from an address: the updaters, the version check, the community window and
// the database worker's DOWNLOAD command. Callable from any thread.
#include <QString>
#include <atomic>
#include <stdexcept>

// Progress of the download that asked for it (only one does at a time): bytes received so far
// and the total announced by the server (0 while unknown).
extern std::atomic<quint32> DownloadPosition;
extern std::atomic<quint32> DownloadSize;

// A transfer that failed: "Error downloading URL: <address>".
class DownloadError : public std::runtime_error
{
public:
    explicit DownloadError(const QString &url);
    QString detail; // why it failed, for logs
};

// Fetches an http(s) address into target. The body goes to a temporary file beside the target
// and replaces it only after a 2xx answer with a complete body: a failed or cut-short transfer
// leaves the old file as it was, and throws DownloadError. With progress, DownloadPosition and
// DownloadSize follow the transfer. timeoutSeconds 0 sets no overall limit (a stalled transfer
// still ends after a minute). Returns true when the file is in place.
bool DownloadFile(const QString &url, const QString &target, bool progress, int timeoutSeconds = 0);

// Downloads here bypass every cache, so there is nothing to remove.
void PurgeUrlCache(const QString &url);

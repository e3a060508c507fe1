#pragma once
// A blocking download: the online version file, and the database worker's DOWNLOAD command.
// It blocks its caller until done: call it from a worker thread or with a short timeout.
#include <QString>
#include <atomic>
#include <functional>

struct HttpFetchResult
{
    bool ok = false;       // a 2xx answer whose whole body is in the target file
    long status = 0;       // HTTP status, 0 when no answer came
    QString error;         // why it failed, for logs
    bool cancelled = false;  // ended by the caller's cancel flag
    bool tooLarge = false;   // the body passed the size limit
};

// Fetches an http(s) address into a file. The body goes to a temporary file beside the target
// that is renamed into place only after a 2xx answer with a complete body; otherwise the target
// is left as it was. Only http and https are followed, redirects included. A timeout of 0 sets
// no overall limit (a transfer stalled for 60 s still ends); a maxBytes of 0 or less sets no
// size limit.
// progress, when given, receives the bytes received so far and the total the server announced
// (0 while unknown), on the calling thread.
using FetchProgress = std::function<void(qint64 received, qint64 total)>;
HttpFetchResult FetchUrlToFile(const QString &url, const QString &target, int timeoutSeconds,
                               qint64 maxBytes = 1 << 20, const FetchProgress &progress = {});

// Everything a caller may set for one fetch.
struct FetchOptions
{
    int timeoutSeconds = 0;   // overall limit; 0 none
    qint64 maxBytes = 0;      // body size limit; 0 or less none
    int stallSeconds = 60;    // a transfer that moves no byte for this long ends
    FetchProgress progress;   // as above
    // Polled while the transfer runs (several times a second): once true the transfer ends at
    // once, the target stays as it was and the result tells "cancelled".
    const std::atomic<bool> *cancel = nullptr;
};
HttpFetchResult FetchUrlToFile(const QString &url, const QString &target, const FetchOptions &options);

// The fixed user agent of the program's downloads.
QString DownloadUserAgent();

/*
 * Fetches an address into a file, turning a failed transfer into an exception and publishing
 * progress through two atomics that other threads can read.
 */
#include "app/Downloads.h"

#include <algorithm>

#include "platform/HttpFetch.h"

std::atomic<quint32> DownloadPosition{0};
std::atomic<quint32> DownloadSize{0};

namespace {

quint32 Clamp32(qint64 value)
{
    // Negative sizes become 0 and large ones stop at the 32-bit maximum: 5,000,000,000 is reported
    // as 4,294,967,295 instead of wrapping round.
    return static_cast<quint32>(std::clamp<qint64>(value, 0, 0xFFFFFFFFLL));
}

} // namespace

DownloadError::DownloadError(const QString &url)
    : std::runtime_error(QStringLiteral("Error downloading URL: %1").arg(url).toStdString())
{
}

bool DownloadFile(const QString &url, const QString &target, bool progress, int timeoutSeconds)
{
    PurgeUrlCache(url);
    FetchProgress report;
    if (progress) {
        // Cleared first so that readers don't see the previous download's figures.
        DownloadPosition = 0;
        DownloadSize = 0;
        report = [](qint64 received, qint64 total) {
            DownloadPosition = Clamp32(received);
            DownloadSize = Clamp32(total);
        };
    }
    const HttpFetchResult result = FetchUrlToFile(url, target, timeoutSeconds, 0, report);
    if (!result.ok) {
        DownloadError error(url);
        error.detail = result.error;
        throw error;
    }
    return true;
}

void PurgeUrlCache(const QString &)
{
}

#include "platform/HttpFetch.h"

#include <QFile>
#include "platform/AtomicFile.h"
#include <curl/curl.h>
#include <algorithm>
#include <mutex>

namespace {

struct Sink
{
    AtomicFileWriter *file;
    qint64 written = 0;
    qint64 limit;
    bool failed = false;
};

size_t WriteBody(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    const qint64 bytes = static_cast<qint64>(size * count);
    if ((sink->limit > 0 && sink->written + bytes > sink->limit) || !sink->file->write(data, bytes)) {
        sink->failed = true;
        return 0; // makes curl stop with a write error
    }
    sink->written += bytes;
    return size * count;
}

int ReportProgress(void *user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    (*static_cast<const FetchProgress *>(user))(static_cast<qint64>(received), static_cast<qint64>(total));
    return 0;
}

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

QString DownloadUserAgent()
{
    return QStringLiteral("Mozilla/5.0 (X11; Linux x86_64; rv:82.0) Gecko/20100101 Firefox/82.0");
}

HttpFetchResult FetchUrlToFile(const QString &url, const QString &target, int timeoutSeconds, qint64 maxBytes,
                               const FetchProgress &progress)
{
    HttpFetchResult result;
    const QByteArray address = url.toUtf8();
    if (!address.startsWith("http://") && !address.startsWith("https://")) {
        result.error = QStringLiteral("not an http(s) address");
        return result;
    }
    InitCurlOnce();
    CURL *curl = curl_easy_init();
    if (!curl) {
        result.error = QStringLiteral("curl unavailable");
        return result;
    }
    AtomicFileWriter file(target);
    if (!file.open()) {
        curl_easy_cleanup(curl);
        result.error = file.errorString();
        return result;
    }
    Sink sink{&file, 0, maxBytes};
    const QByteArray agent = DownloadUserAgent().toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    if (timeoutSeconds > 0) {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(std::min(timeoutSeconds, 30)));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(timeoutSeconds));
    } else {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    }
    // A stalled transfer ends instead of holding its thread for ever.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (progress) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ReportProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_cleanup(curl);

    if (code != CURLE_OK || sink.failed) {
        result.error = QString::fromUtf8(curl_easy_strerror(code));
        file.cancel();
        return result;
    }
    if (result.status < 200 || result.status > 299) {
        result.error = QStringLiteral("HTTP status %1").arg(result.status);
        file.cancel();
        return result;
    }
    result.ok = file.commit();
    if (!result.ok)
        result.error = file.errorString();
    return result;
}

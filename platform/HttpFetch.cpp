/*
 * Streams an http(s) body through curl into an AtomicFileWriter and commits it only once the
 * transfer and the status both pass. The transfer blocks in curl_easy_perform, which calls back
 * into WriteBody for data and ReportProgress for progress and cancelling. Both callbacks leave
 * their verdict in structs on the caller's stack, because curl's own code tells only that a
 * callback stopped it. After the transfer those flags decide which error the result carries.
 */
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
    // Zero or less switches the check in WriteBody off.
    qint64 limit;
    bool failed = false;
    bool overLimit = false;
};

size_t WriteBody(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    const qint64 bytes = static_cast<qint64>(size * count);
    // Checked before writing, so the file never grows past the limit: with limit 100 and 90
    // written, 10 more bytes pass and 11 are refused whole. This also covers bodies whose size the
    // server did not announce.
    const bool overLimit = sink->limit > 0 && sink->written + bytes > sink->limit;
    if (overLimit || !sink->file->write(data, bytes)) {
        sink->failed = true;
        sink->overLimit = overLimit;
        return 0; // makes curl stop with a write error
    }
    sink->written += bytes;
    return size * count;
}

struct ProgressState
{
    const FetchProgress *progress;
    const std::atomic<bool> *cancel;
    bool cancelled = false;
};

// Cancelling is looked at before progress is reported, so the progress function is not called once
// the flag is seen set.
int ReportProgress(void *user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    auto *state = static_cast<ProgressState *>(user);
    if (state->cancel && state->cancel->load()) {
        state->cancelled = true;
        return 1; // aborts the transfer
    }
    if (state->progress && *state->progress)
        (*state->progress)(static_cast<qint64>(received), static_cast<qint64>(total));
    return 0;
}

// Fetches may start on several worker threads at once; call_once makes the later ones wait until
// the global set-up is finished.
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

// Leaves cancel and stallSeconds at their defaults: no cancel flag, and a 60 s stall limit.
HttpFetchResult FetchUrlToFile(const QString &url, const QString &target, int timeoutSeconds, qint64 maxBytes,
                               const FetchProgress &progress)
{
    FetchOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.maxBytes = maxBytes;
    options.progress = progress;
    return FetchUrlToFile(url, target, options);
}

HttpFetchResult FetchUrlToFile(const QString &url, const QString &target, const FetchOptions &options)
{
    const int timeoutSeconds = options.timeoutSeconds;
    HttpFetchResult result;
    // A flag already set ends the fetch before the writer is opened or the network used.
    if (options.cancel && options.cancel->load()) {
        result.cancelled = true;
        result.error = QStringLiteral("cancelled");
        return result;
    }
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
    Sink sink{&file, 0, options.maxBytes};
    const QByteArray agent = DownloadUserAgent().toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
#if LIBCURL_VERSION_NUM >= 0x075500
    // Without the redirect setting, a server could send the fetch on to another protocol that the
    // prefix test above never sees.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    if (options.maxBytes > 0) // refused before the body when the server announces more
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.maxBytes));
    if (timeoutSeconds > 0) {
        // Connecting gets at most 30 s of the overall limit: 10 gives 10, 120 gives 30.
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(std::min(timeoutSeconds, 30)));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(timeoutSeconds));
    } else {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    }
    // A stalled transfer ends instead of holding its thread for ever.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // At least 1, since curl takes 0 as no stall check.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(std::max(1, options.stallSeconds)));
    // Keeps curl from using signals for timeouts, which is needed when fetches run on worker
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    ProgressState state{&options.progress, options.cancel};
    if (options.progress || options.cancel) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ReportProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode code = curl_easy_perform(curl);
    // Must be read before the cleanup, which frees the handle.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_cleanup(curl);

    if (code != CURLE_OK || sink.failed) {
        result.error = QString::fromUtf8(curl_easy_strerror(code));
        result.cancelled = state.cancelled;
        if (state.cancelled)
            result.error = QStringLiteral("cancelled");
        else if (sink.overLimit || code == CURLE_FILESIZE_EXCEEDED) {
            result.tooLarge = true;
            result.error = QStringLiteral("the file is larger than %1 bytes").arg(sink.limit);
        }
        file.cancel();
        return result;
    }
    // curl counts a 404 as a successful transfer, so its error page is already in the writer and
    // is dropped here.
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

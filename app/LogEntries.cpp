#include "app/LogEntries.h"
#include "platform/FileNames.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <memory>
#include <mutex>

#include "app/TextHelpers.h"

namespace {

const QString kDetailBreak = QStringLiteral("\n\r");

// A ring of fixed size, allocated once: queuing allocates nothing beyond the entry's own texts,
// and a full ring overwrites its oldest entry on the writing thread.
struct LogQueue
{
    std::mutex lock;
    std::vector<TLogEntry> ring = std::vector<TLogEntry>(size_t(kLogQueueLimit));
    size_t head = 0;
    size_t count = 0;
    size_t limit = size_t(kLogQueueLimit);
    bool drainScheduled = false;
    qint64 dropped = 0;
    std::function<void()> wake;
    std::function<void()> flushNow;
};

LogQueue &Queue()
{
    static LogQueue queue;
    return queue;
}

thread_local TLogEntry pendingEntry;

bool OnUserInterfaceThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

TLogEntry MakeLogEntry(int kind, int icon, const QString &message, const QString &detail)
{
    TLogEntry entry;
    entry.kind = kind;
    entry.icon = icon;
    // Names whose bytes are not UTF-8 are shown marked, so the log (and its saved file) stays text.
    entry.message = ReadableFileName(message);
    const QString readable = ReadableFileName(detail);
    if (FieldCount(readable, kDetailBreak) > 1) {
        entry.extra = NthField(readable, kDetailBreak, 3);
        entry.detail = NthField(readable, kDetailBreak, 1);
    } else {
        entry.detail = readable;
    }
    return entry;
}

void SetLogEntry(int kind, int icon, const QString &message, const QString &detail)
{
    pendingEntry.kind = kind;
    pendingEntry.icon = icon;
    pendingEntry.message = message;
    pendingEntry.detail = detail;
}

void AppendLogEntry()
{
    TLogEntry entry = MakeLogEntry(pendingEntry.kind, pendingEntry.icon, pendingEntry.message, pendingEntry.detail);
    const bool onUi = OnUserInterfaceThread();
    std::function<void()> flush;
    {
        LogQueue &queue = Queue();
        std::lock_guard<std::mutex> guard(queue.lock);
        // The oldest entries go here, on the writing thread, which allocated them.
        while (queue.count >= queue.limit) {
            queue.ring[queue.head] = TLogEntry();
            queue.head = (queue.head + 1) % queue.ring.size();
            --queue.count;
            ++queue.dropped;
        }
        queue.ring[(queue.head + queue.count) % queue.ring.size()] = std::move(entry);
        ++queue.count;
        if (onUi) {
            flush = queue.flushNow;
        } else if (!queue.drainScheduled && queue.wake) {
            // Called under the lock so that a window being destroyed cannot be woken after it
            // uninstalled itself; the wake-up only posts an event.
            queue.drainScheduled = true;
            queue.wake();
        }
    }
    if (flush)
        flush();
}

void AddLogEntry(int kind, int icon, const QString &message, const QString &detail)
{
    SetLogEntry(kind, icon, message, detail);
    AppendLogEntry();
}

void TakeQueuedLogEntries(std::vector<TLogEntry> &into)
{
    into.clear();
    LogQueue &queue = Queue();
    std::lock_guard<std::mutex> guard(queue.lock);
    into.reserve(queue.count);
    for (size_t i = 0; i < queue.count; ++i)
        into.push_back(std::move(queue.ring[(queue.head + i) % queue.ring.size()]));
    queue.head = 0;
    queue.count = 0;
    queue.drainScheduled = false;
}

std::vector<TLogEntry> TakeQueuedLogEntries()
{
    std::vector<TLogEntry> taken;
    TakeQueuedLogEntries(taken);
    return taken;
}

void SetLogQueueLimit(int limit)
{
    LogQueue &queue = Queue();
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.limit = size_t(std::clamp(limit, 1, kLogQueueLimit));
}

qint64 DroppedQueuedLogEntries()
{
    LogQueue &queue = Queue();
    std::lock_guard<std::mutex> guard(queue.lock);
    return queue.dropped;
}

void SetLogEntryReceiver(std::function<void()> wake, std::function<void()> flushNow)
{
    LogQueue &queue = Queue();
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.wake = std::move(wake);
    queue.flushNow = std::move(flushNow);
    // Entries queued while nobody listened are taken by the receiver's first drain.
    queue.drainScheduled = false;
}

namespace {

template <typename List>
void DisposeOnPool(List &&entries)
{
    if (entries.empty())
        return;
    auto garbage = std::make_shared<List>(std::move(entries));
    QThreadPool::globalInstance()->start([garbage] { List().swap(*garbage); });
}

} // namespace

void DisposeLogEntries(std::vector<TLogEntry> &&entries)
{
    DisposeOnPool(std::move(entries));
}

void DisposeLogEntries(std::deque<TLogEntry> &&entries)
{
    DisposeOnPool(std::move(entries));
}

QByteArray SavedLogLine(const TLogEntry &entry)
{
    static const char *const tags[] = {"[INFO]", "[OK]", "[WARNING]", "[ERROR]"};
    QByteArray line;
    if (entry.icon != -1) {
        line += "    ";
        if (entry.kind >= 0 && entry.kind <= 3) {
            line += tags[entry.kind];
            line += ' ';
        }
    }
    line += entry.message.toUtf8();
    line += "   ";
    line += entry.detail.toUtf8();
    line += "   ";
    line += entry.extra.toUtf8();
    line += "\r\n";
    return line;
}

QString ExtractLogPath(const QString &text)
{
    // A detail may name more than one path ("... from /a/x.zip to /b/x.zip"): the last one is the
    // file the entry ends with. A path starts at a "/" that begins the text or follows a blank;
    // when the last such start names nothing, an earlier one is tried.
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (text.at(i) != QLatin1Char('/') || (i > 0 && !text.at(i - 1).isSpace()))
            continue;
        QString candidate = text.mid(i);
        const qsizetype member = candidate.indexOf(QLatin1String(" > "));
        if (member >= 0)
            candidate.truncate(member);
        if (!candidate.isEmpty() && QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

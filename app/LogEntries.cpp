#include "app/LogEntries.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <deque>
#include <mutex>

#include "app/TextHelpers.h"

namespace {

const QString kDetailBreak = QStringLiteral("\n\r");

struct LogQueue
{
    std::mutex lock;
    std::deque<TLogEntry> entries;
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
    entry.message = message;
    if (FieldCount(detail, kDetailBreak) > 1) {
        entry.extra = NthField(detail, kDetailBreak, 3);
        entry.detail = NthField(detail, kDetailBreak, 1);
    } else {
        entry.detail = detail;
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
        if (queue.entries.size() >= size_t(kLogQueueLimit)) {
            queue.entries.pop_front();
            ++queue.dropped;
        }
        queue.entries.push_back(std::move(entry));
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

std::vector<TLogEntry> TakeQueuedLogEntries()
{
    LogQueue &queue = Queue();
    std::lock_guard<std::mutex> guard(queue.lock);
    std::vector<TLogEntry> taken(std::make_move_iterator(queue.entries.begin()),
                                 std::make_move_iterator(queue.entries.end()));
    queue.entries.clear();
    queue.drainScheduled = false;
    return taken;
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
    QString candidate;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('/') && (i == 0 || text.at(i - 1).isSpace())) {
            candidate = text.mid(i);
            break;
        }
    }
    const qsizetype member = candidate.indexOf(QLatin1String(" > "));
    if (member >= 0)
        candidate.truncate(member);
    if (candidate.isEmpty() || !QFileInfo::exists(candidate))
        return QString();
    return candidate;
}

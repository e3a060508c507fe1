#pragma once
// Log entries on their way to the log window. Any thread writes an entry with SetLogEntry and
// hands it over with AppendLogEntry (or both at once with AddLogEntry); a worker never waits for
// the window: its entries go into a bounded queue that the log window empties at most every
// 50 ms. Entries written on the user-interface thread reach the window at once, after the ones
// already queued, so that every thread's entries keep their order.
//
// The saved-log format and the path look-up of the window's "jump to file" menu live here too,
// apart from any widget.
#include <QByteArray>
#include <QString>
#include <deque>
#include <functional>
#include <vector>

// 0 header or note, 1 done, 2 warning or declined, 3 error.
enum TLogEntryKind : int { lekHeader = 0, lekDone = 1, lekWarning = 2, lekError = 3 };

struct TLogEntry
{
    int kind = lekHeader;
    int icon = -1; // picture number in the log's picture list; -1 for none
    QString message;
    QString detail;
    QString extra; // third column
};

// The entry the calling thread hands over next (one per thread).
void SetLogEntry(int kind, int icon, const QString &message, const QString &detail);
// Hands the calling thread's entry to the log window. A detail holding "\n\r" is split: its
// first "\n\r"-field stays the detail, its third (the last when there are fewer) becomes the
// extra text.
void AppendLogEntry();
// SetLogEntry followed by AppendLogEntry.
void AddLogEntry(int kind, int icon, const QString &message, const QString &detail);

// The largest number of entries waiting in the queue: the top of the Maxloglines range, so that
// dropping older ones here never loses an entry the log would still have held.
constexpr int kLogQueueLimit = 9999;

// ---- The log window's side (user-interface thread) ----

// Takes every queued entry, oldest first, into the list (emptied first; its memory is reused),
// and clears the "drain scheduled" state.
void TakeQueuedLogEntries(std::vector<TLogEntry> &into);
std::vector<TLogEntry> TakeQueuedLogEntries();
// The number of entries the queue keeps (the log's Maxloglines: older ones would be dropped at
// once); at most kLogQueueLimit.
void SetLogQueueLimit(int limit);
// The number of queued entries that were dropped because the queue was full (for the benchmark).
qint64 DroppedQueuedLogEntries();
// Installed by the log window. wake runs on the thread that queues the first entry after the
// queue was emptied (it must only post to the window); flushNow runs on the user-interface
// thread when that thread appends an entry itself. Empty functions uninstall.
void SetLogEntryReceiver(std::function<void()> wake, std::function<void()> flushNow);

// Frees entries away from the calling thread. Entries come from the workers' memory: freeing
// them on the user-interface thread while a worker keeps writing makes the two fight over the
// allocator's locks, which held the window for a tenth of a second at a time.
void DisposeLogEntries(std::vector<TLogEntry> &&entries);
void DisposeLogEntries(std::deque<TLogEntry> &&entries);

// The detail split of AppendLogEntry, applied to a written entry.
TLogEntry MakeLogEntry(int kind, int icon, const QString &message, const QString &detail);

// ---- Saved logs ----

// One saved line, UTF-8 with a final carriage return and line feed: with a picture, four blanks,
// the kind's tag ("[INFO]", "[OK]", "[WARNING]", "[ERROR]"; none for another kind) and a blank;
// then message, three blanks, detail, three blanks, extra text.
QByteArray SavedLogLine(const TLogEntry &entry);

// ---- Jump to file ----

// The last absolute path in the text (a "/" at its start or after a blank, to the end of the
// text), cut before the first " > " (an archive member names its archive), that names an
// existing file or folder; empty when none does.
QString ExtractLogPath(const QString &text);

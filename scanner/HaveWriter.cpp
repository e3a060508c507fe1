/*
 * Batches of row IDs pass through a mutex-guarded queue to one worker thread, which runs the
 * updates with the mutex released. An error there is kept as text and thrown as DbError by the
 * caller's next Write or Settle. Destruction discards queued batches, so Settle must come first
 * when they matter.
 */
#include "scanner/HaveWriter.h"

#include "platform/db/AbsDatabase.h"
#include "platform/db/DbTypes.h"
#include "platform/db/PooledStatement.h"

#include <sqlite3.h>

THaveWriter::THaveWriter(AbsDatabase &database, const QString &romTable)
    : db(database), sql(QStringLiteral("UPDATE %1 SET Have = 1 WHERE ID = ?1").arg(romTable))
{
    worker = std::thread([this] { Work(); });
}

THaveWriter::~THaveWriter()
{
    {
        std::lock_guard guard(lock);
        stopping = true;
        queue.clear();
    }
    wake.notify_all();
    worker.join();
}

void THaveWriter::Write(std::vector<qint64> ids)
{
    if (ids.empty())
        return;
    std::unique_lock guard(lock);
    // Thrown before queueing, so the batch passed in this call is not written.
    if (!failure.isEmpty())
        ThrowFailure(guard);
    queue.push_back(std::move(ids));
    guard.unlock();
    wake.notify_one();
}

void THaveWriter::Settle()
{
    std::unique_lock guard(lock);
    settled.wait(guard, [this] { return queue.empty() && !busy; });
    if (!failure.isEmpty())
        ThrowFailure(guard);
}

void THaveWriter::ThrowFailure(std::unique_lock<std::mutex> &guard)
{
    // Taking the text also clears it, so one failure is thrown once.
    const QString message = std::exchange(failure, QString());
    guard.unlock();
    throw DbError(message);
}

void THaveWriter::Work()
{
    std::unique_lock guard(lock);
    for (;;) {
        wake.wait(guard, [this] { return stopping || !queue.empty(); });
        if (stopping)
            return;
        std::vector<qint64> ids = std::move(queue.front());
        queue.pop_front();
        // Set before unlocking: the batch has left the queue, and Settle would otherwise return
        // while it is still being written.
        busy = true;
        guard.unlock();
        QString error;
        {
            try {
                // One prepared statement stepped per row: a statement text with thousands of IDs
                // costs more to compile than the updates themselves.
                TPooledStatement update(db, sql);
                sqlite3_stmt *stmt = update.get();
                for (const qint64 id : ids) {
                    sqlite3_bind_int64(stmt, 1, id);
                    const int rc = sqlite3_step(stmt);
                    // Resetting before the check leaves the statement reusable even if the check
                    // throws.
                    sqlite3_reset(stmt);
                    db.check(rc, QStringLiteral("Execute"));
                }
            } catch (const std::exception &e) {
                error = QString::fromStdString(e.what());
            }
            db.noteChange();
        }
        guard.lock();
        busy = false;
        // Later errors don't replace one not yet thrown.
        if (!error.isEmpty() && failure.isEmpty())
            failure = error;
        if (queue.empty())
            settled.notify_all();
    }
}

/*
 * Queues request lines received from peers so that sender addresses share it fairly, and offers
 * the user's own waiting requests to one peer per run. Received lines go in through Take, which
 * parses, checks and stores them, and come out through TakeNext, which rotates between addresses.
 * For sending, a cursor shared by successive threads picks a peer and a block of rows in Prepare,
 * the thread sends them, and Advance moves to the next peer. Advance must follow Prepare, because
 * it looks up the request ID stored there. The queue locks itself, but the cursor's lists have no
 * lock, so two runs must not overlap.
 */
#include "online/RequestExchange.h"

#include "online/PeerEngine.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"

#include <QHash>
#include <QMutexLocker>


// ---- RequestQueue ----

bool RequestQueue::Add(const QString &entry)
{
    // A duplicate counts as success, so a reader that meets a known line goes on to the rest of
    // the list.
    return Take(entry) != RequestTaken::Stop;
}

// Stop does not mean that the entry was dropped: the entry that fills the queue or the sender's
// share is stored and still answers Stop. With 199 entries held, the 200th is appended and ends
// the reading.
RequestTaken RequestQueue::Take(const QString &entry)
{
    QueuedRequest parsed;
    if (!ParseQueuedRequest(entry, parsed))
        return RequestTaken::Stop;
    // Parsing needs no shared state, so malformed lines are turned away before the lock is taken.
    QMutexLocker guard(&lock);
    int mine = 0;
    QHash<QString, int> held;
    for (const Entry &e : entries) {
        // The compared text includes the sender's address, so the same request from two addresses
        // makes two entries.
        if (e.line.compare(entry, Qt::CaseInsensitive) == 0)
            return RequestTaken::Known;
        ++held[e.address];
        if (e.address == parsed.address)
            ++mine;
    }
    if (mine >= PerAddress)
        return RequestTaken::Stop;
    if (entries.size() > Limit) {
        // Full: the address holding most gives up its newest entry to one holding fewer.
        QString largest;
        int most = 0;
        // Equal counts are settled by the smaller address, so the choice does not depend on the
        // hash's iteration order.
        for (auto it = held.cbegin(); it != held.cend(); ++it)
            if (it.value() > most || (it.value() == most && it.key() < largest)) {
                largest = it.key();
                most = it.value();
            }
        // Evicting must leave the largest holder with no fewer entries than the newcomer. If it
        // holds 150, a sender with 149 is refused, while one with 148 gets in and both end at 149.
        if (most <= mine + 1)
            return RequestTaken::Stop;
        // Entries are appended on arrival, so the search from the back finds the newest one and
        // the holder's older entries keep their turn.
        for (qsizetype i = entries.size() - 1; i >= 0; --i)
            if (entries.at(i).address == largest) {
                entries.removeAt(i);
                break;
            }
    }
    entries.append({entry, parsed.address});
    if (entries.size() > Limit || mine + 1 >= PerAddress)
        return RequestTaken::Stop;
    return RequestTaken::New;
}

bool RequestQueue::Full() const
{
    QMutexLocker guard(&lock);
    return entries.size() > Limit;
}

// With entries from A, B and C and B served last, C comes next and then A.
bool RequestQueue::TakeNext(QString &entry)
{
    QMutexLocker guard(&lock);
    if (entries.isEmpty())
        return false;
    // The next address after the last one served, in the addresses' sorted order.
    QString next, first;
    for (const Entry &e : entries) {
        // An empty string can mean "none yet" here because the parser refuses entries without an
        // address.
        if (first.isEmpty() || e.address < first)
            first = e.address;
        // Comparing instead of looking up lastServed keeps the rotation going when that address
        // has no entries left.
        if (e.address > lastServed && (next.isEmpty() || e.address < next))
            next = e.address;
    }
    if (next.isEmpty())
        next = first;
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (entries.at(i).address == next) {
            entry = entries.takeAt(i).line;
            lastServed = next;
            return true;
        }
    return false;
}

QStringList RequestQueue::Lines() const
{
    QMutexLocker guard(&lock);
    QStringList lines;
    lines.reserve(entries.size());
    for (const Entry &e : entries)
        lines << e.line;
    return lines;
}

int RequestQueue::Count() const
{
    QMutexLocker guard(&lock);
    return int(entries.size());
}

void RequestQueue::Clear()
{
    QMutexLocker guard(&lock);
    entries.clear();
    // The rotation starts again at the smallest address.
    lastServed.clear();
}

// ---- RequestSenderCursor ----

RequestSenderCursor::Plan RequestSenderCursor::Prepare(const std::function<QList<RequestRow>()> &loadRequests,
                                                       const std::function<QList<PeerRow>()> &loadPeers)
{
    Plan plan;
    // The flag is cleared before loading, so a reload asked for while the loader runs is kept for
    // the next run.
    const int rTag = requestsTag.exchange(0);
    if (rTag > 0) {
        // The ID has to be read before the list is replaced, since the position refers to the old
        // list. If that row is gone, the position stays at the top.
        const qint64 keep = rTag == 1 ? CurrentRequestId() : 0;
        requests = loadRequests();
        requestPos = 0;
        if (keep != 0)
            for (int i = 0; i < requests.size(); ++i)
                if (requests[i].id == keep)
                    requestPos = i;
    }
    if (peersTag.exchange(0) == 1) {
        const qint64 keep = CurrentPeerId();
        peers = loadPeers();
        peerPos = 0;
        if (keep != 0)
            for (int i = 0; i < peers.size(); ++i)
                if (peers[i].id == keep)
                    peerPos = i;
    }
    if (requests.isEmpty() || peers.isEmpty())
        return plan;
    if (requestPos >= requests.size())
        requestPos = 0;
    // Advance may have stepped past the last peer. With 3 peers, position 3 becomes 0.
    if (peerPos >= peers.size()) {
        peerPos = 0;
        requestPos = 0;
    }
    startRequestId = requests[requestPos].id;
    plan.peer = peers[peerPos];
    for (int i = requestPos; i < requests.size() && plan.rows.size() < LinesPerRun; ++i)
        plan.rows.append(requests[i]);
    plan.send = true;
    return plan;
}

void RequestSenderCursor::Advance()
{
    ++peerPos;
    for (int i = 0; i < requests.size(); ++i)
        if (requests[i].id == startRequestId)
            requestPos = i;
}

qint64 RequestSenderCursor::CurrentRequestId() const
{
    return requestPos >= 0 && requestPos < requests.size() ? requests[requestPos].id : 0;
}

qint64 RequestSenderCursor::CurrentPeerId() const
{
    return peerPos >= 0 && peerPos < peers.size() ? peers[peerPos].id : 0;
}

// ---- Sending ----

bool SendRequestList(const PeerRow &peer, const QList<RequestRow> &rows, const QHostAddress &local)
{
    QStringList lines;
    for (const RequestRow &row : rows)
        lines << RequestLine(row);
    return !lines.isEmpty() && PeerEngine::SendRequestLinesNow({peer.ip, peer.port, peer.nickname}, lines, local);
}

RequestSenderThread::RequestSenderThread(std::shared_ptr<RequestSenderCursor> cursor_, const QString &requestsFile_,
                                         const QString &peersFile_, std::shared_ptr<std::atomic<bool>> paused_,
                                         const QHostAddress &local_)
    : cursor(std::move(cursor_)), requestsFile(requestsFile_), peersFile(peersFile_), paused(std::move(paused_)), local(local_)
{
    // The object goes away after run() returns, so whoever started it must not keep a plain
    // pointer beyond finished.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void RequestSenderThread::run()
{
    // Connections of its own: the window's stay with the window's thread.
    AbsDatabase requestsDb;
    AbsDatabase peersDb;
    requestsDb.setDurability(AbsDatabase::Durability::Probe);
    peersDb.setDurability(AbsDatabase::Durability::Probe);
    RequestSenderCursor::Plan plan;
    try {
        plan = cursor->Prepare(
            [&] {
                // The loaders run only when a flag asks for them, so other runs open no database.
                requestsDb.setDatabaseFileName(requestsFile);
                requestsDb.open();
                return WaitingRequests(requestsDb);
            },
            [&] {
                QList<PeerRow> rows;
                peersDb.setDatabaseFileName(peersFile);
                peersDb.open();
                AbsQuery q;
                q.setDatabase(&peersDb);
                q.setSql(QStringLiteral("SELECT * FROM Peers WHERE NOT IFNULL(Yourself, 0) ORDER BY ID"));
                q.open();
                for (; !q.eof(); q.next()) {
                    PeerRow row;
                    row.id = q.fieldByName(QStringLiteral("ID")).asLargeInt();
                    row.nickname = q.fieldByName(QStringLiteral("Description")).asString();
                    row.ip = q.fieldByName(QStringLiteral("IP")).asString();
                    row.port = q.fieldByName(QStringLiteral("PORT")).asInteger();
                    rows.append(row);
                }
                return rows;
            });
    } catch (...) {
        // A database error ends the run; the next run reads both lists again.
        cursor->requestsTag = 2;
        cursor->peersTag = 1;
        return;
    }
    // Both databases are closed before the network is used, so a slow peer does not keep them
    // open.
    requestsDb.close();
    peersDb.close();
    // A paused run returns without Advance, so the same peer is offered the rows later.
    if (!plan.send || (paused && paused->load()))
        return;
    sent = SendRequestList(plan.peer, plan.rows, local) ? int(plan.rows.size()) : 0;
    // The cursor moves on after a failed send too, so an unreachable peer does not hold up the
    // others.
    cursor->Advance();
}

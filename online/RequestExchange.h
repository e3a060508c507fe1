#pragma once
// Request lists travelling between users: the queue of requests received from peers (the peer
// engine hands each received line to it), and the request sender that offers the user's waiting
// requests to one online user per run.
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

#include "online/PeerEngine.h"
#include "online/PeersTable.h"
#include "online/RequestList.h"

// Received request lines, each followed by TAB and the sender's address. Peer connections add,
// the window's refresh takes; the lock is the queue's own and is never held while waiting for
// anything else, so the refresh never waits for a connection that waits for the window.
// No address can hold the queue: each holds at most PerAddress entries, an address holding
// fewer than the largest holder pushes that holder's newest entry out of a full queue, and
// entries are taken by address in turn.
class RequestQueue
{
public:
    static constexpr int Limit = 1000;     // a reader stops once the queue holds more than this
    static constexpr int PerAddress = 200; // two full request lists of one sender

    // Adds the entry unless an equal one (letter case ignored) is queued or there is no room
    // for it. Returns false when the reader should read that list no further: the queue (or
    // the sender's share of it) is full, or the entry is not a well-formed request line.
    bool Add(const QString &entry);
    // The same, telling a new entry from one the queue already held (the peer engine's sink).
    RequestTaken Take(const QString &entry);
    bool Full() const;
    // The oldest entry of the address after the one served last (addresses in turn); false
    // when there is none.
    bool TakeNext(QString &entry);
    QStringList Lines() const;
    int Count() const;
    void Clear();

private:
    struct Entry
    {
        QString line, address;
    };
    mutable QMutex lock;
    QList<Entry> entries;
    QString lastServed;
};

// The request sender's place in the waiting requests and in the online users, kept between runs.
// Each run offers one user at most 100 requests starting at the current request; the next run
// offers the same requests to the next user; after the last user both start again at the top.
class RequestSenderCursor
{
public:
    static constexpr int LinesPerRun = 100;

    // Reopen flags: 1 keeps the current row, 2 starts from the first (requests only).
    std::atomic<int> requestsTag{2};
    std::atomic<int> peersTag{1};

    struct Plan
    {
        bool send = false;
        PeerRow peer;
        QList<RequestRow> rows;
    };
    // Steps 1 to 6 of a run: reloads what the flags ask with the loaders, then picks the user and
    // the rows. Nothing is sent when either list is empty.
    Plan Prepare(const std::function<QList<RequestRow>()> &loadRequests, const std::function<QList<PeerRow>()> &loadPeers);
    // After the run: the next user, the same first request.
    void Advance();

    qint64 CurrentRequestId() const;
    qint64 CurrentPeerId() const;

private:
    QList<RequestRow> requests;
    QList<PeerRow> peers;
    int requestPos = 0, peerPos = 0;
    qint64 startRequestId = 0;
};

// Sends one "R" list (the rows' request lines) to the peer, from the local address when one is
// given. False when the connection or a write failed.
bool SendRequestList(const PeerRow &peer, const QList<RequestRow> &rows, const QHostAddress &local);

// One run of the request sender on its own thread.
class RequestSenderThread : public QThread
{
    Q_OBJECT
public:
    // Holds the cursor and the pause flag for as long as it runs, so that it may outlive the
    // window that started it (it deletes itself when done).
    RequestSenderThread(std::shared_ptr<RequestSenderCursor> cursor, const QString &requestsFile, const QString &peersFile,
                        std::shared_ptr<std::atomic<bool>> paused, const QHostAddress &local);
    int LinesSent() const { return sent.load(); }

protected:
    void run() override;

private:
    std::shared_ptr<RequestSenderCursor> cursor;
    QString requestsFile, peersFile;
    std::shared_ptr<std::atomic<bool>> paused;
    QHostAddress local;
    std::atomic<int> sent{0};
};

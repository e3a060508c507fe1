/*
 * Owns the engine's threads and carries calls between them. Incoming connections belong to a
 * worker on one network thread, reached through invokeMethod: blocking where the caller must have
 * the outcome, queued elsewhere. Each file goes out on its own thread, listed in uploadThreads
 * until it finishes, and messages go through a small pool. The blocking calls must not come from
 * the network thread, which would then wait for itself.
 */
#include "online/PeerEngine.h"

#include "online/LineScrambler.h"
#include "online/PeerServer.h"
#include "online/PeerUpload.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>

namespace {

// The answers to an "S" offer that refuse it, each with its reason on both sides. "1" is the
// refusal every copy knows: no free slot.
const struct
{
    const char *answer;
    PeerRefusal receiving, sending;
} kOfferRefusals[] = {
    {"1", PeerRefusal::NoDownloadSlot, PeerRefusal::Refused},
    {"2", PeerRefusal::RequestCompleted, PeerRefusal::RefusedCompleted},
    {"3", PeerRefusal::RequestFailedBefore, PeerRefusal::RefusedFailedBefore},
    {"4", PeerRefusal::RequestNotWaiting, PeerRefusal::RefusedNotWaiting},
};

} // namespace

QByteArray OfferRefusalAnswer(PeerRefusal reason)
{
    for (const auto &refusal : kOfferRefusals)
        if (refusal.receiving == reason)
            return refusal.answer;
    // Reasons without a row, such as NoDownloadSlot's neighbour NoFileSlot, also travel as "1".
    return "1";
}

// Reads the table the other way: RequestCompleted travels as "2" and becomes RefusedCompleted
// here. An empty or unknown answer ends as Refused.
PeerRefusal OfferRefusalOf(const QByteArray &answer)
{
    for (const auto &refusal : kOfferRefusals)
        if (answer == refusal.answer)
            return refusal.sending;
    return PeerRefusal::Refused;
}

PeerEngine::PeerEngine(const PeerEngineOptions &options, QObject *parent)
    : QObject(parent), opts(options), messagePool(std::make_unique<QThreadPool>())
{
    messagePool->setMaxThreadCount(4);
    paceClock.start();
    network = new QThread;
    network->setObjectName(QStringLiteral("PeerServer"));
    worker = new PeerServerWorker(this);
    worker->moveToThread(network);
    connect(network, &QThread::finished, worker, &QObject::deleteLater);
    network->start();
}

PeerEngine::~PeerEngine()
{
    closing.store(true);
    // Blocks until both steps have run, because after quit() the network thread takes no more
    // queued calls.
    QMetaObject::invokeMethod(worker, [this] {
        worker->stopListening();
        worker->abortAll();
    }, Qt::BlockingQueuedConnection);
    network->quit(); // the worker goes with the thread's end
    network->wait();
    delete network;
    // An upload may have finished while its queued removal has not run yet; it is then still
    // listed and is deleted here, and the removal is dropped with the engine.
    for (QThread *thread : std::as_const(uploadThreads)) {
        static_cast<PeerUpload *>(thread)->cancel();
        thread->wait();
        delete thread;
    }
    // Pool jobs use this engine to report back, so they must end before it is gone.
    messagePool->waitForDone();
}

bool PeerEngine::paceUpload(qint64 bytes, const std::function<bool()> &stop)
{
    const int speed = upSpeed.load();
    if (speed <= 0 || bytes <= 0)
        return true;
    const qint64 limit = qint64(speed) * 1024;
    qint64 due = 0;
    {
        // A turn is booked at once: the uploads leave in the order they asked, and time the
        // limit went unused is not saved up for a burst.
        QMutexLocker locker(&paceLock);
        const qint64 now = paceClock.nsecsElapsed() / 1000;
        due = std::max(now, paceNextUs);
        // At 100 KB/s the limit is 102400 bytes a second, so 51200 bytes book 500000 microseconds:
        // on an idle line they leave at once and the next caller waits half a second. A turn given
        // up through stop stays booked.
        paceNextUs = due + bytes * 1000000 / limit;
    }
    for (;;) {
        if (stop())
            return false;
        const qint64 left = due - paceClock.nsecsElapsed() / 1000;
        if (left <= 0)
            return true;
        // Sleeps outside the lock, so others can book meanwhile, and for 100 ms at most, so stop
        // is asked again soon even in a long wait.
        QThread::usleep(quint64(std::min<qint64>(left, 100000)));
    }
}

QString PeerEngine::downloadsFolder() const
{
    QMutexLocker locker(&optionLock);
    return opts.downloadsFolder;
}

QString PeerEngine::peersFile() const
{
    QMutexLocker locker(&optionLock);
    return opts.peersFile;
}

void PeerEngine::setDownloadsFolder(const QString &folder)
{
    QMutexLocker locker(&optionLock);
    opts.downloadsFolder = folder;
}

void PeerEngine::setPeersFile(const QString &file)
{
    QMutexLocker locker(&optionLock);
    opts.peersFile = file;
}

void PeerEngine::setRequestOfferCheck(RequestOfferCheck check)
{
    QMutexLocker locker(&optionLock);
    offerCheck = std::move(check);
}

void PeerEngine::setRequestSink(RequestSink requests)
{
    QMutexLocker locker(&optionLock);
    sink = std::move(requests);
}

RequestSink PeerEngine::requestSink() const
{
    QMutexLocker locker(&optionLock);
    // Hands out a copy, so the caller runs the sink without holding optionLock; a sink replaced
    // meanwhile can still be called through such a copy.
    return sink;
}

RequestOfferCheck PeerEngine::requestOfferCheck() const
{
    QMutexLocker locker(&optionLock);
    return offerCheck;
}

bool PeerEngine::listen(quint16 wanted)
{
    quint16 got = 0;
    const QHostAddress address = opts.listenAddress;
    // The lambda may take locals by reference only because this call waits for it. A failed listen
    // leaves got at 0, which clears both the flag and the port below.
    QMetaObject::invokeMethod(worker, [&] { got = worker->listen(address, wanted); }, Qt::BlockingQueuedConnection);
    listening.store(got != 0);
    port.store(got);
    return got != 0;
}

void PeerEngine::stopListening()
{
    QMetaObject::invokeMethod(worker, [this] { worker->stopListening(); }, Qt::BlockingQueuedConnection);
    listening.store(false);
    port.store(0);
}

void PeerEngine::abortTransfers()
{
    // Queued, so incoming transfers may still be running when this returns. Cancelled uploads
    // leave the list later, through their finished signal.
    QMetaObject::invokeMethod(worker, [this] { worker->abortAll(); }, Qt::QueuedConnection);
    for (QThread *thread : std::as_const(uploadThreads))
        static_cast<PeerUpload *>(thread)->cancel();
}

void PeerEngine::settleRequestedFile(const QByteArray &key, bool kept)
{
    QMetaObject::invokeMethod(worker, [this, key, kept] { worker->settle(key, kept); }, Qt::QueuedConnection);
}

bool PeerEngine::claimRequestedFile(const QByteArray &key)
{
    bool held = false;
    // Blocks for the answer. Calls queued to the worker earlier by the same thread, such as
    // checkStarted, run before it.
    QMetaObject::invokeMethod(worker, [&] { held = worker->claim(key); }, Qt::BlockingQueuedConnection);
    return held;
}

void PeerEngine::requestedFileCheckStarted(const QByteArray &key)
{
    QMetaObject::invokeMethod(worker, [this, key] { worker->checkStarted(key); }, Qt::QueuedConnection);
}

QByteArray PeerEngine::nextUploadKey()
{
    // "UP" + the millisecond tick, moved on when two uploads start within one tick.
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 last = lastUploadKey.load();
    while (true) {
        // With 1000 as the last key, a tick of 1000 gives 1001 and a tick of 1005 gives 1005. Keys
        // keep rising even if the clock is set back; a failed exchange reloads last and tries
        // again.
        const qint64 next = std::max(now, last + 1);
        if (lastUploadKey.compare_exchange_weak(last, next))
            return "UP" + QByteArray::number(next);
    }
}

QByteArray PeerEngine::sendFile(const QString &path, const PeerTarget &peer, const RequestAnswer *answer)
{
    const QByteArray key = nextUploadKey();
    std::optional<RequestAnswer> copy;
    // Copied, since the upload outlives this call and the caller's answer may not.
    if (answer)
        copy = *answer;
    auto *upload = new PeerUpload(this, key, path, peer, copy);
    uploadThreads.append(upload);
    // Connected before start(), so a quick end is not missed. With the engine as context the
    // removal runs on its thread, the only one that may touch uploadThreads.
    connect(upload, &QThread::finished, this, [this, upload] {
        uploadThreads.removeOne(upload);
        upload->deleteLater();
    });
    upload->start(QThread::LowestPriority);
    return key;
}

void PeerEngine::sendMessage(const PeerTarget &peer, const QString &text, quint64 tag)
{
    const QHostAddress local = opts.localAddress;
    const int timeout = opts.timeoutMs;
    messagePool->start([this, peer, text, tag, local, timeout] {
        const bool ok = SendMessageNow(peer, text, local, timeout);
        // Goes back through the engine's thread, so messageSent is emitted there and not on the
        // pool thread.
        QMetaObject::invokeMethod(this, [this, tag, ok] { emit messageSent(tag, ok); }, Qt::QueuedConnection);
    });
}

namespace {

bool ConnectAndWrite(const PeerTarget &peer, const QList<QByteArray> &lines, const QHostAddress &local, int timeoutMs)
{
    QTcpSocket socket;
    if (!local.isNull() && !socket.bind(local))
        return false;
    socket.connectToHost(peer.ip, quint16(peer.port));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    for (const QByteArray &line : lines)
        socket.write(line + "\r\n");
    // One deadline covers all the writing, but connecting had its own full time: with 5000 ms the
    // two together can take about 10000.
    QDeadlineTimer deadline(timeoutMs);
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    socket.disconnectFromHost();
    // By now every byte has been handed to the system, so a slow close is waited for but does not
    // turn the result into a failure.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(int(std::max<qint64>(1, deadline.remainingTime())));
    return true;
}

} // namespace

bool PeerEngine::SendMessageNow(const PeerTarget &peer, const QString &text, const QHostAddress &local, int timeoutMs)
{
    const auto line = ScramblePeerText(text);
    if (!line)
        return false;
    return ConnectAndWrite(peer, {QByteArrayLiteral("M"), *line}, local, timeoutMs);
}

bool PeerEngine::SendRequestLinesNow(const PeerTarget &peer, const QStringList &lines, const QHostAddress &local,
                                     int timeoutMs)
{
    QList<QByteArray> out{QByteArrayLiteral("R")};
    for (const QString &text : lines) {
        const auto line = ScramblePeerText(text);
        // Every line is scrambled before connecting, so one that cannot be sends nothing at all
        // instead of half a list.
        if (!line)
            return false;
        out.append(*line);
    }
    // Goes out as a bare line end and closes the list: three requests make five lines, and an
    // empty list still sends "R" and this one.
    out.append(QByteArray());
    return ConnectAndWrite(peer, out, local, timeoutMs);
}

#include "online/PeerServer.h"

#include "app/PathHelpers.h"
#include "online/LineScrambler.h"
#include "online/PeerEngine.h"
#include "online/PeersTable.h"
#include "online/ReceivedFile.h"
#include "platform/db/AbsDatabase.h"

#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <climits>
#include <limits>
#include <sys/socket.h>

namespace {

constexpr qint64 kReadBuffer = 256 * 1024; // what a connection may hold unread before TCP holds back
constexpr int kChunk = 64 * 1024;
// Our own lowest upload limit (1 KB/s): a smaller announcement keeps nothing.
constexpr qint64 kLowestAnnouncedLimit = 1024;
// A body's first seconds say little about its pace.
constexpr qint64 kSettleMs = 3000;

// The Peers row of another user at the address (the own row lets nobody in), read through a
// connection of this thread's own (the table is recreated at every login, so a connection kept
// open would read an old file).
bool LookupPeer(const QString &peersFile, const QString &ip, qint64 &id, QString &nickname)
{
    if (peersFile.isEmpty() || ip.isEmpty())
        return false;
    try {
        AbsDatabase db;
        db.setDatabaseFileName(peersFile);
        db.setDurability(AbsDatabase::Durability::Probe);
        db.open();
        PeerRow row;
        const bool found = FindListedPeerByIP(db, ip, row);
        db.close();
        if (!found || row.id == 0)
            return false;
        id = row.id;
        nickname = row.nickname;
        return true;
    } catch (...) {
        return false;
    }
}

QStringList SplitTabs(const QString &text) { return text.split(QLatin1Char('\t')); }

// The close that follows becomes a reset: the sender of a body we drop learns that it was not
// kept (a file that was kept ends with an orderly close).
void ResetOnClose(QTcpSocket *socket)
{
    const qintptr fd = socket ? socket->socketDescriptor() : -1;
    if (fd < 0)
        return;
    const linger reset{1, 0};
    ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

} // namespace

// ---------------------------------------------------------------------------------------------

PeerServerWorker::PeerServerWorker(PeerEngine *engine) : engine(engine) {}

PeerServerWorker::~PeerServerWorker()
{
    // The connections report to this object as they go: they go first.
    qDeleteAll(findChildren<PeerConnection *>(QString(), Qt::FindDirectChildrenOnly));
}

quint16 PeerServerWorker::listen(const QHostAddress &address, quint16 port)
{
    stopListening();
    server = new QTcpServer(this);
    server->setMaxPendingConnections(64);
    server->setListenBacklogSize(64);
    if (!server->listen(address, port)) {
        delete server;
        server = nullptr;
        return 0;
    }
    connect(server, &QTcpServer::newConnection, this, &PeerServerWorker::onNewConnection);
    return server->serverPort();
}

void PeerServerWorker::stopListening()
{
    if (!server)
        return;
    server->close();
    server->deleteLater();
    server = nullptr;
}

void PeerServerWorker::abortAll()
{
    for (PeerConnection *connection : findChildren<PeerConnection *>(QString(), Qt::FindDirectChildrenOnly))
        connection->abort();
}

QList<PeerConnection *> PeerServerWorker::connections() const
{
    return findChildren<PeerConnection *>(QString(), Qt::FindDirectChildrenOnly);
}

void PeerServerWorker::settle(const QByteArray &key, bool kept)
{
    for (PeerConnection *connection : connections())
        connection->settle(key, kept);
}

void PeerServerWorker::checkStarted(const QByteArray &key)
{
    for (PeerConnection *connection : connections())
        connection->checkStarted(key);
}

bool PeerServerWorker::claim(const QByteArray &key)
{
    if (notKept.contains(key))
        return false;
    for (PeerConnection *connection : connections())
        if (connection->claim(key))
            break;
    return true; // held, or its sender went before the verdict
}

void PeerServerWorker::toldNotKept(const QByteArray &key)
{
    if (notKept.size() > 1024) // keys are never used twice; a check waits far less than this many
        notKept.clear();
    notKept.insert(key);
}

qint64 PeerServerWorker::verdictQueueMs(qint64 ownHoldMs) const
{
    // Twice that: the checkers also read files offered that stood in their folders already.
    qint64 total = ownHoldMs;
    for (PeerConnection *connection : connections())
        if (connection->waitingForVerdict())
            total += connection->verdictHoldMs();
    return 2 * total;
}

void PeerServerWorker::onNewConnection()
{
    while (server && server->hasPendingConnections()) {
        QTcpSocket *socket = server->nextPendingConnection();
        const QString ip = PeerIPv4Text(socket->peerAddress());
        const PeerEngineOptions &opts = engine->options();
        // Over a cap, an IPv6 peer, or an address the server did not list: closed before any
        // byte is read or written, and not logged. With every connection taken, an address
        // holding more than its share makes room for one holding less.
        const bool overCap = !ip.isEmpty() && perAddress.value(ip) >= opts.maxConnectionsPerAddress;
        bool keep = !ip.isEmpty() && !overCap && (open < opts.maxConnections || makeRoomForConnection(ip, false));
        qint64 id = 0;
        QString nickname;
        if (keep)
            keep = LookupPeer(engine->peersFile(), ip, id, nickname);
        else if (overCap && refusalDue(ip, PeerRefusal::ConnectionCap) && LookupPeer(engine->peersFile(), ip, id, nickname))
            emit engine->peerRefused(ip, nickname, QString(), PeerRefusal::ConnectionCap);
        if (keep && open >= opts.maxConnections)
            keep = makeRoomForConnection(ip, true) && open < opts.maxConnections;
        if (!keep || engine->stopping()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++open;
        ++perAddress[ip];
        new PeerConnection(engine, this, socket, ip, id, nickname);
    }
}

bool PeerServerWorker::makeRoomForConnection(const QString &ip, bool act)
{
    const int maxConnections = engine->options().maxConnections;
    const int addresses = int(perAddress.size()) + (perAddress.contains(ip) ? 0 : 1);
    const int share = std::max(1, maxConnections / std::max(1, addresses));
    if (perAddress.value(ip) >= share)
        return false;
    // Of the addresses above their share, the one holding most gives up the connection that has
    // waited longest for something other than a body (bodies have their own slots and shares).
    PeerConnection *victim = nullptr;
    int victimHeld = 0;
    for (PeerConnection *connection : connections()) {
        const int held = perAddress.value(connection->address());
        if (held <= share || !connection->idleHolder())
            continue;
        if (!victim || held > victimHeld || (held == victimHeld && connection->age() > victim->age())) {
            victim = connection;
            victimHeld = held;
        }
    }
    if (!victim)
        return false;
    if (act)
        victim->abort();
    return true;
}

void PeerServerWorker::connectionEnded(const QString &ip)
{
    --open;
    if (--perAddress[ip] <= 0)
        perAddress.remove(ip);
}

PeerConnection *PeerServerWorker::bodyGivingWay(const Pool &pool, const QString &ip, int capacity, bool newcomers,
                                               PeerRefusal &reason) const
{
    const int addresses = int(pool.perAddress.size()) + (pool.perAddress.contains(ip) ? 0 : 1);
    const int share = std::max(1, capacity / std::max(1, addresses));
    const int mine = pool.perAddress.value(ip);
    const int grace = engine->options().bodyGraceMs;
    // An address that was given a slot this way waits its grace time before it is given
    // another: one that drops each slot it gets and offers again would otherwise empty them all.
    if (newcomers) {
        const auto last = lastNewcomerSlot.constFind(ip);
        if (last != lastNewcomerSlot.constEnd() && clock.isValid() && clock.elapsed() - *last < grace)
            newcomers = false;
    }
    // Tiers, the first that has a body wins: an address above its share gives way to one below
    // it (the address holding most, its slowest body); a body of an address above its share
    // that trickles below the floor gives way to anyone; an address holding nothing at all is
    // given the slot held longest (a trickling one first, one of a sender moving at its
    // announced limit last). A body of an address within its
    // share is never cut for another one that already holds its share.
    PeerConnection *victim = nullptr;
    int victimTier = 0, victimHeld = 0;
    bool victimSlow = false, victimKeeps = false;
    QHash<QString, bool> atLimit;
    for (PeerConnection *connection : connections()) {
        if (!connection->receivingBody() || connection->answersRequest() != pool.answers || connection->address() == ip)
            continue;
        const int held = pool.perAddress.value(connection->address());
        const bool slow = connection->bodyBelowFloor();
        // A sender moving at the limit it announced keeps its slots above its share: our own
        // sender at a low limit runs many uploads far below any floor.
        // A body too young to be judged by its pace keeps its slot when its sender announced a
        // limit.
        bool keeps = false;
        if (held > share || (newcomers && mine == 0)) {
            auto known = atLimit.constFind(connection->address());
            if (known == atLimit.constEnd())
                known = atLimit.insert(connection->address(), movesAtItsLimit(pool, connection->address()));
            keeps = *known
                || (connection->announcedLimit() >= kLowestAnnouncedLimit && connection->bodyAge() < kSettleMs);
        }
        int tier = 0;
        // The download slots are few: an answer of an address below its share always gets one
        // from an address above it, whatever that sender's pace.
        if (held > share && mine < share && (!keeps || pool.answers))
            tier = 3;
        else if (held > share && slow && !keeps)
            tier = 2;
        else if (newcomers && mine == 0 && connection->bodyAge() >= grace)
            tier = 1;
        if (tier == 0 || tier < victimTier)
            continue;
        bool better = !victim || tier > victimTier;
        if (!better && tier == 3)
            better = held > victimHeld || (held == victimHeld && connection->bodyRate() < victim->bodyRate());
        else if (!better && tier == 2)
            better = connection->bodyRate() < victim->bodyRate();
        else if (!better && tier == 1)
            better = (!keeps && victimKeeps) || (keeps == victimKeeps && slow && !victimSlow)
                || (keeps == victimKeeps && slow == victimSlow && connection->bodyAge() > victim->bodyAge());
        if (better) {
            victim = connection;
            victimTier = tier;
            victimHeld = held;
            victimSlow = slow;
            victimKeeps = keeps;
        }
    }
    reason = victimTier == 3 ? PeerRefusal::GaveWayToShare
        : victimTier == 2    ? PeerRefusal::GaveWayToTrickle
                             : PeerRefusal::GaveWayToNewcomer;
    return victim;
}

bool PeerServerWorker::movesAtItsLimit(const Pool &pool, const QString &ip) const
{
    // Judged by its bodies old enough to have a pace: together at least half the limit, in the
    // part of it their number would take.
    qint64 announced = 0;
    double rate = 0;
    int all = 0, judged = 0;
    for (PeerConnection *connection : connections())
        if (connection->receivingBody() && connection->answersRequest() == pool.answers && connection->address() == ip) {
            announced = std::max(announced, connection->announcedLimit());
            ++all;
            if (connection->bodyAge() < kSettleMs)
                continue;
            ++judged;
            rate += connection->recentRate();
        }
    return announced >= kLowestAnnouncedLimit && judged > 0 && rate * 2 * all >= double(announced) * judged;
}

void PeerServerWorker::take(Pool &pool, const QString &ip)
{
    ++pool.used;
    ++pool.perAddress[ip];
    engine->downloadCount().fetch_add(1);
}

void PeerServerWorker::release(Pool &pool, const QString &ip)
{
    --pool.used;
    if (--pool.perAddress[ip] <= 0)
        pool.perAddress.remove(ip);
    engine->downloadCount().fetch_sub(1);
}

bool PeerServerWorker::takeFileSlot(const QString &ip)
{
    // However many slots are free, one address sends no more private files at once than one
    // user's uploads can be.
    if (files.perAddress.value(ip) >= engine->options().maxPrivateFilesPerAddress)
        return false;
    const int maxFiles = engine->options().maxIncomingFiles;
    if (files.used >= maxFiles) {
        PeerRefusal reason;
        PeerConnection *victim = bodyGivingWay(files, ip, maxFiles, true, reason);
        if (!victim)
            return false;
        if (reason == PeerRefusal::GaveWayToNewcomer) {
            if (!clock.isValid())
                clock.start();
            if (lastNewcomerSlot.size() > 1024)
                lastNewcomerSlot.clear();
            lastNewcomerSlot.insert(ip, clock.elapsed());
        }
        victim->giveWay(reason); // gives its slot back at once
        if (files.used >= maxFiles)
            return false;
    }
    take(files, ip);
    return true;
}

void PeerServerWorker::releaseFileSlot(const QString &ip) { release(files, ip); }

void PeerServerWorker::expireWaitingAnswers()
{
    if (!clock.isValid())
        clock.start();
    const qint64 now = clock.elapsed();
    for (auto it = answerWaiting.begin(); it != answerWaiting.end();)
        it = now - it->last >= engine->options().answerWaitMs ? answerWaiting.erase(it) : std::next(it);
}

bool PeerServerWorker::answerSlotFree(const QString &ip)
{
    const int free = engine->downloadSlots() - answers.used;
    if (free <= 0)
        return false;
    // A slot that frees goes to the addresses refused for want of one, the one holding fewest
    // first and of those the one refused first: each of them that would come before this one
    // has a free slot kept for it.
    expireWaitingAnswers();
    const int mine = answers.perAddress.value(ip);
    const auto own = answerWaiting.constFind(ip);
    const qint64 since = own != answerWaiting.constEnd() ? own->first : std::numeric_limits<qint64>::max();
    int before = 0;
    for (auto it = answerWaiting.cbegin(); it != answerWaiting.cend(); ++it) {
        if (it.key() == ip)
            continue;
        const int held = answers.perAddress.value(it.key());
        if (held < mine || (held == mine && it->first < since))
            ++before;
    }
    return free > before;
}

bool PeerServerWorker::makeRoomForOffer(const QString &ip, bool act)
{
    if (answerSlotFree(ip))
        return true;
    const int downloadSlots = engine->downloadSlots();
    // One body gives way, and only when that brings the offer its slot: with the slots lowered
    // below the bodies running, cutting one would cost a transfer while the offer is still
    // refused.
    if (downloadSlots <= 0 || answers.used > downloadSlots)
        return false;
    // A newcomer does not push out the longest-held download here: the download slots are few,
    // and every sharer we asked would then push out the one before it.
    PeerRefusal reason;
    PeerConnection *victim = bodyGivingWay(answers, ip, downloadSlots, false, reason);
    if (!victim || !act)
        return victim != nullptr;
    victim->giveWay(reason);
    return answers.used < downloadSlots;
}

void PeerServerWorker::takeAnswerSlot(const QString &ip)
{
    answerWaiting.remove(ip);
    take(answers, ip);
}

void PeerServerWorker::releaseAnswerSlot(const QString &ip) { release(answers, ip); }

void PeerServerWorker::answerWaits(const QString &ip)
{
    expireWaitingAnswers();
    if (answerWaiting.size() > 1024) // bounded whatever addresses knock
        answerWaiting.clear();
    const qint64 now = clock.elapsed();
    auto it = answerWaiting.find(ip);
    if (it == answerWaiting.end())
        answerWaiting.insert(ip, {now, now});
    else
        it->last = now;
}

bool PeerServerWorker::refusalDue(const QString &ip, PeerRefusal reason)
{
    if (!clock.isValid())
        clock.start();
    const QString key = ip + QLatin1Char('\t') + QString::number(int(reason));
    const auto last = lastRefusal.constFind(key);
    const qint64 now = clock.elapsed();
    if (last != lastRefusal.constEnd() && now - *last < engine->options().refusalLogMs)
        return false;
    if (lastRefusal.size() > 1024) // bounded whatever addresses knock
        lastRefusal.clear();
    lastRefusal.insert(key, now);
    return true;
}

void PeerServerWorker::reportRefusal(const QString &ip, const QString &nickname, const QString &name,
                                     PeerRefusal reason)
{
    if (refusalDue(ip, reason))
        emit engine->peerRefused(ip, nickname, name, reason);
}

// ---------------------------------------------------------------------------------------------

PeerConnection::PeerConnection(PeerEngine *engine, PeerServerWorker *worker, QTcpSocket *socket, const QString &ip,
                               qint64 peerId, const QString &nickname)
    : QObject(worker), engine(engine), worker(worker), socket(socket), ip(ip), peerId(peerId), nickname(nickname)
{
    since.start();
    socket->setParent(this);
    socket->setReadBufferSize(kReadBuffer);
    deadline.setSingleShot(true);
    deadline.setInterval(engine->options().timeoutMs);
    connect(&deadline, &QTimer::timeout, this, &PeerConnection::onTimeout);
    stillWaiting.setInterval(std::max(1, engine->options().timeoutMs / 2));
    connect(&stillWaiting, &QTimer::timeout, this, [this] { writeLine(PeerVerdictWaiting); });
    resume.setSingleShot(true);
    connect(&resume, &QTimer::timeout, this, [this] {
        paused = false;
        restartDeadline();
        process();
    });
    connect(socket, &QTcpSocket::readyRead, this, &PeerConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &PeerConnection::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            onDisconnected();
    });
    restartDeadline();
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &PeerConnection::process, Qt::QueuedConnection);
}

PeerConnection::~PeerConnection()
{
    if (file)
        file->discard();
    releaseSlots();
    leaveSlots();
}

void PeerConnection::releaseSlots()
{
    if (hasFileSlot)
        worker->releaseFileSlot(ip);
    if (hasAnswerSlot)
        worker->releaseAnswerSlot(ip);
    hasFileSlot = hasAnswerSlot = false;
}

void PeerConnection::leaveSlots()
{
    // An ended connection may linger a little while its last answer leaves; its place goes now.
    if (!counted)
        return;
    counted = false;
    worker->connectionEnded(ip);
}

double PeerConnection::recentRate() const
{
    const qint64 ms = std::max<qint64>(1, previousMs + (bucketClock.isValid() ? bucketClock.elapsed() : 0));
    return double(previousBytes + bucketBytes) * 1000.0 / double(ms);
}

double PeerConnection::bodyRate() const
{
    const qint64 elapsed = std::max<qint64>(1, bodyClock.elapsed() - pausedMs);
    return double(received) * 1000.0 / double(elapsed);
}

bool PeerConnection::bodyBelowFloor() const
{
    const PeerEngineOptions &opts = engine->options();
    const qint64 elapsed = bodyClock.elapsed() - pausedMs;
    if (opts.minBodyRate <= 0 || elapsed < opts.bodyGraceMs)
        return false;
    // A body that came fast and then trickles is judged by what it does now.
    return received * 1000 < opts.minBodyRate * elapsed || recentRate() < double(opts.minBodyRate);
}

void PeerConnection::restartDeadline()
{
    deadline.start();
}

void PeerConnection::writeLine(const QByteArray &line)
{
    if (socket)
        socket->write(line + "\r\n");
}

void PeerConnection::onReadyRead()
{
    if (!paused)
        process();
}

void PeerConnection::onDisconnected()
{
    if (ended)
        return;
    // What arrived before the close still counts, also in the middle of a throttle pause.
    paused = false;
    resume.stop();
    process();
    if (ended)
        return;
    if (stage == Stage::Requests || stage == Stage::Verdict)
        finish(); // a closed list ends the list; a sender may go before the verdict
    else
        fail();
}

void PeerConnection::settle(const QByteArray &held, bool kept)
{
    if (ended || stage != Stage::Verdict || held != heldKey)
        return;
    if (kept) {
        // Only this word says kept: a close alone never does.
        writeLine(PeerVerdictKept);
        finish();
    } else {
        fail(); // a reset: the sender learns the file was dropped
    }
}

qint64 PeerConnection::verdictHoldMs() const { return PeerVerdictHoldMs(size, engine->options().timeoutMs); }

void PeerConnection::holdFromNow()
{
    checking = true;
    stillWaiting.stop();
    deadline.setInterval(int(std::min<qint64>(verdictHoldMs(), INT_MAX)));
    restartDeadline();
}

void PeerConnection::checkStarted(const QByteArray &held)
{
    // The hold is the check's time: it starts now, however long the file waited for a checker.
    if (!ended && stage == Stage::Verdict && held == heldKey && !checking)
        holdFromNow();
}

bool PeerConnection::claim(const QByteArray &held)
{
    if (ended || stage != Stage::Verdict || held != heldKey)
        return false;
    holdFromNow(); // the settling follows at once; the hold stays only as a guard
    return true;
}

void PeerConnection::onTimeout()
{
    if (ended)
        return;
    // No verdict in time: the sender must not take the file for kept (a reset says it was not),
    // and the check still reading it must not keep it either.
    if (stage == Stage::Verdict) {
        worker->toldNotKept(heldKey);
        emit engine->requestedFileHoldPassed(heldKey);
    }
    if (stage == Stage::Requests)
        finish();
    else
        fail();
}

void PeerConnection::abort()
{
    if (!ended)
        fail();
}

void PeerConnection::giveWay(PeerRefusal reason)
{
    if (ended)
        return;
    if (!key.isEmpty())
        emit engine->downloadGaveWay(key, reason);
    fail();
}

PeerConnection::Line PeerConnection::readLine(QByteArray &line)
{
    if (!socket)
        return Line::Bad;
    if (!socket->canReadLine())
        return socket->bytesAvailable() > PeerMaxLineLength + 2 ? Line::Bad : Line::Waiting;
    line = socket->readLine(PeerMaxLineLength + 3);
    if (!line.endsWith('\n'))
        return Line::Bad;
    line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.size() > PeerMaxLineLength)
        return Line::Bad;
    // A request list keeps its time only with lines that bring something new.
    if (stage != Stage::Requests)
        restartDeadline();
    return Line::Got;
}

void PeerConnection::process()
{
    while (!ended && !paused && socket && stage != Stage::Verdict) {
        if (stage == Stage::Body) {
            if (!readBody())
                return;
            continue;
        }
        QByteArray line;
        const Line got = readLine(line);
        if (got == Line::Waiting)
            return;
        if (got == Line::Bad) {
            fail();
            return;
        }
        if (!handleLine(line))
            return;
    }
}

bool PeerConnection::handleLine(const QByteArray &line)
{
    switch (stage) {
    case Stage::Command:
        if (line == "R")
            stage = Stage::Requests;
        else if (line == "M")
            stage = Stage::Message;
        else if (line == "F")
            stage = Stage::FileLine;
        else if (line == "S")
            stage = Stage::Offer;
        else {
            fail();
            return false;
        }
        return true;

    case Stage::Requests: {
        if (line.isEmpty()) {
            finish();
            return false;
        }
        const auto text = UnscramblePeerText(line);
        if (!text || text->isEmpty()) {
            fail();
            return false;
        }
        // A full queue ends the list: the next line is not read. A line the queue already held
        // does not keep the list open: a list that repeats itself ends at the time-out.
        const RequestSink sink = engine->requestSink();
        const RequestTaken taken = sink ? sink(*text + QLatin1Char('\t') + ip) : RequestTaken::Stop;
        if (taken == RequestTaken::Stop) {
            finish();
            return false;
        }
        if (taken == RequestTaken::New)
            restartDeadline();
        return true;
    }

    case Stage::Message: {
        const auto text = UnscramblePeerText(line);
        if (text && !text->isEmpty())
            emit engine->privateMessage(peerId, ip, *text);
        finish();
        return false;
    }

    case Stage::FileLine: {
        const auto text = UnscramblePeerText(line);
        if (!text) {
            fail();
            return false;
        }
        const QStringList fields = SplitTabs(*text);
        const auto parsed = fields.size() >= 2 ? ParsePeerSize(fields.at(1).toLatin1()) : std::nullopt;
        if (!parsed) {
            fail();
            return false;
        }
        announced = ParsePeerSize(fields.value(2).toLatin1()).value_or(0);
        QString folderName = ReceivedFileName(nickname);
        if (folderName.isEmpty())
            folderName = ip;
        return startFile(fields.at(0), *parsed, QStringLiteral("Users"), folderName, true);
    }

    case Stage::Offer: {
        const auto plain = UnscrambleWithSessionKey(line);
        if (!plain) {
            fail();
            return false;
        }
        const QStringList fields = QString::fromLatin1(*plain).split(QLatin1Char('\t'));
        RequestOffer offer;
        offer.requestId = fields.value(0);
        offer.size = fields.value(1);
        offer.crc = fields.value(2);
        offer.md5 = fields.value(3);
        offer.sha1 = fields.value(4);
        announced = ParsePeerSize(fields.value(5).toLatin1()).value_or(0);
        offer.peerIp = ip;
        RequestVerdict verdict;
        const RequestOfferCheck check = engine->requestOfferCheck();
        // Requested bodies share the download slots by address (private files have slots of
        // their own). Without a slot the offer is refused before its check, unless a body would
        // give way to it; that body is cut only when the file's own body begins (startFile).
        requested = true;
        if (!worker->makeRoomForOffer(ip, false)) {
            worker->answerWaits(ip);
            verdict.kind = RequestVerdict::Refuse;
            verdict.refusal = PeerRefusal::NoDownloadSlot;
        } else if (check) {
            verdict = check(offer);
        }
        if (verdict.kind == RequestVerdict::Drop) {
            fail();
            return false;
        }
        if (verdict.kind == RequestVerdict::Refuse) {
            // Both sides learn why: the sender from the answer.
            worker->reportRefusal(ip, nickname, QString(), verdict.refusal);
            writeLine(OfferRefusalAnswer(verdict.refusal));
            finish();
            return false;
        }
        requestId = offer.requestId;
        profile = verdict.profile;
        offerSizeLimit = verdict.sizeLimit;
        // A free slot is this answer's from its "0" on: another offer cannot take it meanwhile.
        if (worker->answerSlotFree(ip)) {
            worker->takeAnswerSlot(ip);
            hasAnswerSlot = true;
        }
        writeLine("0");
        stage = Stage::OfferName;
        return true;
    }

    case Stage::OfferName: {
        const auto text = UnscramblePeerText(line);
        if (!text) {
            fail();
            return false;
        }
        fileName = *text;
        stage = Stage::OfferSize;
        return true;
    }

    case Stage::OfferSize: {
        // The size of what is sent, which is the set's whole archive when the sharer keeps its
        // sets archived: no more than that set's archive can weigh. Whether it answers the
        // request is decided once it is in (the file or one of its members must have the
        // request's size and CRC).
        const auto parsed = ParsePeerSize(line);
        if (!parsed || (offerSizeLimit >= 0 && *parsed > offerSizeLimit)) {
            fail();
            return false;
        }
        QString folderName = ReceivedFileName(SanitizePath(profile, false));
        if (folderName.isEmpty())
            folderName = QStringLiteral("-");
        return startFile(fileName, *parsed, QStringLiteral("Requests"), folderName, false);
    }

    case Stage::Body:
    case Stage::Verdict:
    case Stage::Done:
        break;
    }
    fail();
    return false;
}

bool PeerConnection::startFile(const QString &name, qint64 fileSize, const QString &subfolder,
                               const QString &folderName, bool numberedName)
{
    const QString mapped = ReceivedFileName(name);
    if (mapped.isEmpty() || fileSize < 0) {
        fail();
        return false;
    }
    // A private file hears at once when no slot is free. A requested one was answered "0" at
    // its offer already: it takes its slot, and a body gives way to it, only once nothing else
    // can stop it.
    if (numberedName && !takeSlots(mapped))
        return false;
    file = std::make_unique<ReceivedFile>();
    const QString downloads = engine->downloadsFolder();
    if (!file->openFolder(downloads, {subfolder, folderName})) {
        fail();
        return false;
    }
    // A requested file that is already there is left alone: nothing is written. It may answer
    // the request itself (a set's archive that came for another of its ROMs).
    if (!numberedName && file->nameTaken(mapped)) {
        emit engine->requestedFilePresent(requestId, ip, file->folderPath() + mapped);
        fail();
        return false;
    }
    qint64 keepFree = 0;
    if (!roomFor(fileSize, keepFree)) {
        emit engine->downloadRefused(ip, nickname, mapped, fileSize, profile, keepFree);
        fail();
        return false;
    }
    if (!numberedName && !takeSlots(mapped))
        return false;
    if (!file->create()) {
        fail();
        return false;
    }
    const QString name0 = numberedName ? file->freeName(mapped) : mapped;
    if (name0.isEmpty()) {
        fail();
        return false;
    }
    fileName = mapped;
    numbered = numberedName;
    plannedPath = file->folderPath() + name0;
    size = fileSize;
    received = 0;
    inBlock = false;
    key = "DOWN" + QByteArray::number(worker->nextDownloadNumber());
    emit engine->downloadStarted(key, size, plannedPath, ip, nickname, requestId, profile);
    // A private file is answered once it can be taken; a requested one was answered at its offer.
    if (numberedName)
        writeLine("0");
    stage = Stage::Body;
    tick.start();
    bodyClock.start();
    bucketClock.start();
    bucketBytes = previousBytes = previousMs = 0;
    pausedMs = 0;
    pauseMs = 100;
    if (size == 0)
        finishBody();
    return true;
}

bool PeerConnection::takeSlots(const QString &mapped)
{
    if (requested) {
        // Without the slot it was promised at its "0", one of the bodies that may give way to
        // it is cut now, when this body takes its place.
        if (hasAnswerSlot)
            return true;
        if (!worker->makeRoomForOffer(ip, true)) {
            worker->answerWaits(ip);
            worker->reportRefusal(ip, nickname, mapped, PeerRefusal::NoDownloadSlot);
            fail(); // answered "0" already: only a reset tells it was dropped
            return false;
        }
        worker->takeAnswerSlot(ip);
        hasAnswerSlot = true;
        return true;
    }
    if (!worker->takeFileSlot(ip)) {
        // The sender hears why (a sender sends a body only after "0") and may offer it later.
        worker->reportRefusal(ip, nickname, mapped, PeerRefusal::NoFileSlot);
        if (stage == Stage::FileLine) {
            writeLine("1");
            finish();
        } else {
            fail(); // a requested file was answered "0" already: only a reset tells it was dropped
        }
        return false;
    }
    hasFileSlot = true;
    return true;
}

bool PeerConnection::diskReserve(qint64 &freeBytes, qint64 &keepFree) const
{
    const PeerEngineOptions &opts = engine->options();
    qint64 totalBytes = 0;
    freeBytes = -1;
    const bool known = opts.diskSpace ? opts.diskSpace(file->folderPath(), freeBytes, totalBytes)
                                      : file->diskSpace(freeBytes, totalBytes);
    if (!known || freeBytes < 0)
        return false; // unknown: a full disk still fails the writes, and the partial file goes
    keepFree = std::max(opts.reserveBytes, std::max<qint64>(totalBytes, 0) * opts.reservePercent / 100);
    return true;
}

bool PeerConnection::roomFor(qint64 fileSize, qint64 &keepFree) const
{
    // Only the file's own size counts: what other downloads announce may never come, and what
    // they really write is already gone from the free space.
    qint64 freeBytes = 0;
    return !diskReserve(freeBytes, keepFree) || fileSize <= freeBytes - keepFree;
}

bool PeerConnection::roomForWrite(qint64 bytes)
{
    qint64 freeBytes = 0, keepFree = 0;
    if (!diskReserve(freeBytes, keepFree) || bytes <= freeBytes - keepFree)
        return true;
    emit engine->downloadOutOfSpace(key, keepFree);
    return false;
}

bool PeerConnection::readBody()
{
    if (!socket)
        return false;
    if (!inBlock) {
        if (socket->bytesAvailable() < 4)
            return false;
        char header[4];
        socket->read(header, 4);
        const quint32 length = ReadPeerBlockHeader(header);
        // A block of nothing, longer than a block, or past the announced size: hostile.
        if (length == 0 || length > quint32(PeerBlockSize) || qint64(length) > size - received) {
            fail();
            return false;
        }
        blockLeft = length;
        inBlock = true;
    }
    if (chunk.size() != kChunk)
        chunk.resize(kChunk);
    while (blockLeft > 0) {
        const qint64 available = socket->bytesAvailable();
        if (available <= 0)
            return false;
        const qint64 n = socket->read(chunk.data(), std::min<qint64>({available, qint64(blockLeft), kChunk}));
        if (n <= 0)
            return false;
        // The buffer goes to the disk before it takes these bytes: that write must keep the
        // disk's reserve, whatever the other downloads do meanwhile.
        const qint64 toDisk = file->pending() + n;
        if (toDisk > ReceivedFile::BufferSize && !roomForWrite(toDisk)) {
            fail();
            return false;
        }
        if (!file->write(chunk.constData(), n)) {
            fail();
            return false;
        }
        blockLeft -= quint32(n);
        received += n;
        bucketBytes += n;
        if (bucketClock.elapsed() >= 10000) {
            previousBytes = bucketBytes;
            previousMs = bucketClock.restart();
            bucketBytes = 0;
        }
        // A body counts as waiting only while nothing at all arrives (a throttled sender
        // may take longer than the time-out for one block).
        restartDeadline();
    }
    inBlock = false;
    if (received >= size) {
        finishBody();
        return false;
    }
    if (tick.elapsed() >= 1000)
        reportProgress(false);
    return !paused;
}

void PeerConnection::reportProgress(bool force)
{
    emit engine->downloadProgress(key, std::min(received, size));
    if (force)
        return;
    const int limit = engine->downloadSpeed();
    if (limit > 0) {
        if (limit < engine->downloadRate())
            ++pauseMs;
        else if (pauseMs > 0)
            --pauseMs;
        if (pauseMs > 0) {
            pausedMs += pauseMs;
            paused = true;
            deadline.stop();
            resume.start(pauseMs);
        }
    }
    tick.restart();
}

void PeerConnection::finishBody()
{
    reportProgress(true);
    if (!roomForWrite(file->pending())) {
        fail();
        return;
    }
    QString path = file->commit(fileName, numbered);
    // The name was given inside the folder opened below the downloads folder; check the result
    // once more on its canonical form.
    if (!path.isEmpty()) {
        const QString root = QFileInfo(engine->downloadsFolder()).canonicalFilePath();
        const QString real = QFileInfo(path).canonicalFilePath();
        if (root.isEmpty() || !real.startsWith(root + QLatin1Char('/'))) {
            QFile::remove(path);
            path.clear();
        }
    }
    const bool ok = !path.isEmpty();
    file.reset();
    releaseSlots();
    emit engine->downloadFinished(key, requestId, profile, ok ? path : plannedPath, ok);
    const QByteArray arrived = key;
    key.clear();
    if (!ok) {
        fail();
        return;
    }
    if (requested && engine->holdsRequestedFiles()) {
        // Whether it answers the request is judged by its bytes, elsewhere; the connection
        // stays until then, reading nothing more. Until a check begins the file waits for a
        // checker, as long as the checks of every file held before it may take, and the sender
        // hears that it waits.
        heldKey = arrived;
        const qint64 queue = worker->verdictQueueMs(verdictHoldMs());
        stage = Stage::Verdict;
        checking = false;
        deadline.setInterval(int(std::min<qint64>(queue, INT_MAX)));
        restartDeadline();
        writeLine(PeerVerdictWaiting);
        stillWaiting.start();
        return;
    }
    if (requested)
        writeLine(PeerVerdictKept);
    finish();
}

void PeerConnection::fail()
{
    if (ended)
        return;
    if (file) {
        file->discard();
        file.reset();
    }
    releaseSlots();
    // Once a file was accepted its sender may be sending the body: it must learn it was dropped.
    const bool dropped = !key.isEmpty() || stage == Stage::OfferName || stage == Stage::OfferSize || stage == Stage::Body
        || stage == Stage::Verdict;
    if (!key.isEmpty()) {
        emit engine->downloadFinished(key, requestId, profile, plannedPath, false);
        key.clear();
    }
    ended = true;
    stage = Stage::Done;
    deadline.stop();
    resume.stop();
    stillWaiting.stop();
    leaveSlots();
    if (socket) {
        socket->flush(); // an answer already written still leaves
        if (dropped)
            ResetOnClose(socket);
        socket->abort();
    }
    deleteLater();
}

void PeerConnection::finish()
{
    if (ended)
        return;
    releaseSlots();
    ended = true;
    stage = Stage::Done;
    deadline.stop();
    resume.stop();
    stillWaiting.stop();
    leaveSlots();
    if (socket) {
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            // Written answers leave first; a peer that never reads is cut after the time-out.
            connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
            QTimer::singleShot(engine->options().timeoutMs, this, &QObject::deleteLater);
            return;
        }
    }
    deleteLater();
}

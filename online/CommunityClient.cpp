/*
 * Holds the whole dialogue with the community server on one worker thread: run() loops until a
 * stop is asked for and lets the state choose between a login (handshake) and one poll (cycle). A
 * poll compares the server's stamp to decide whether refreshUsers must fetch the users list, then
 * fetches new public lines and last sends the outbox. The login has to come first, because it sets
 * the session key that scrambles and unscrambles later lines. The socket, stamp and message index
 * belong to the worker thread, while the outbox and own address are shared under the lock. Results
 * reach the window as signals.
 */
#include "online/CommunityClient.h"

#include "app/LangTexts.h"
#include "online/CommunityProtocol.h"
#include "online/LineScrambler.h"
#include "online/PeersTable.h"
#include "online/PublicAddress.h"
#include "platform/db/AbsDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QMutexLocker>
#include <QTcpSocket>

namespace {

const QColor kRed(255, 0, 0);

// Empty fields keep their place: "a", tab, tab, "c" gives "c" for field 3 and an empty string for
// field 2, which a caller cannot tell from a missing field.
QString Field(const QString &line, int n) // 1-based, empty when missing
{
    const QStringList fields = line.split(QLatin1Char('\t'));
    return n >= 1 && n <= fields.size() ? fields.at(n - 1) : QString();
}

// A scrambled UTF-8 line in plain text; false when it does not unscramble.
bool Unscramble(const QByteArray &line, QString &text)
{
    const auto plain = UnscrambleWithSessionKey(line);
    if (!plain)
        return false;
    // Bytes that are not valid UTF-8 become replacement characters here, so a false result means
    // only that the unscrambling failed.
    text = QString::fromUtf8(*plain);
    return true;
}

} // namespace

// The options are copied, so the worker reads them without the lock. The thread does not run until
// start() is called.
CommunityClient::CommunityClient(const CommunityClientOptions &options, QObject *parent)
    : QThread(parent), opts(options)
{
}

CommunityClient::~CommunityClient()
{
    // The wait has to happen here: run() uses the lock, the wait condition and the strings of this
    // class, which are destroyed before the base class destructor runs.
    requestStop();
    wait();
}

void CommunityClient::requestStop()
{
    // The flag is set before the lock is taken. pause() tests it under the same lock, so it either
    // sees the flag or is already waiting when wakeAll() comes, and the wake-up cannot be lost.
    stopping.store(true);
    QMutexLocker locker(&lock);
    wake.wakeAll();
}

void CommunityClient::setOutbox(const QString &text)
{
    // Replaces the waiting text instead of queueing behind it, and does not wake the loop: the
    // text goes out with the next successful poll.
    QMutexLocker locker(&lock);
    pendingOutbox = text;
}

QString CommunityClient::outbox() const
{
    QMutexLocker locker(&lock);
    return pendingOutbox;
}

QString CommunityClient::ownAddress() const
{
    QMutexLocker locker(&lock);
    return ownIp;
}

QString CommunityClient::serverSuffix() const
{
    // With the description "Main", host "chat" and port 4000 this gives " - [Main] - chat:4000".
    return QStringLiteral(" - [") + opts.serverDescription + QStringLiteral("] - ") + opts.host
        + QLatin1Char(':') + QString::number(opts.port);
}

void CommunityClient::setState(int state)
{
    // exchange() hands back the old state, so setting the same state twice sends one signal.
    if (currentState.exchange(state) != state)
        emit stateChanged(state);
}

void CommunityClient::pause(int ms)
{
    // Waiting releases the lock, so the window can reach the outbox meanwhile. An early wake-up
    // does no harm: the loop tests the stop flag again and goes on.
    QMutexLocker locker(&lock);
    if (!stopping.load())
        wake.wait(&lock, ms);
}

void CommunityClient::run()
{
    // The socket and the database are made inside run() so that they belong to the worker thread.
    // The members only point at these locals and are cleared before they go.
    QTcpSocket tcp;
    // Limits what Qt holds in memory when the server sends faster than the lines are read.
    tcp.setReadBufferSize(CommunityReadBufferSize);
    socket = &tcp;
    AbsDatabase peerDb;
    peers = &peerDb;
    try {
        peerDb.setDatabaseFileName(opts.peersFile);
        peerDb.setDurability(AbsDatabase::Durability::Scratch);
        peerDb.open();
    } catch (...) {
        peers = nullptr; // users cannot be kept; the chat still works
    }
    // The state starts as connecting, so the first setState() in handshake() changes nothing and
    // would send no signal; this line reports the starting state.
    emit stateChanged(currentState.load());

    QElapsedTimer sinceAttempt;
    sinceAttempt.start();
    lastStamp.clear();
    messageIndex = -1;
    polarity = false;
    QString found = opts.ownAddress;
    if (found.isEmpty() && !stopping.load())
        found = GetPublicIP(opts.ipLookupJson, opts.ipLookupPage);
    // True fixes the own address for the whole run. Otherwise each login clears it and
    // refreshUsers() learns it from the users list.
    ownFromLookup = !found.isEmpty();
    {
        QMutexLocker locker(&lock);
        ownIp = found;
    }

    while (!stopping.load()) {
        const int state = currentState.load();
        if (state == CommunityConnected) {
            // Restarted before each poll, so after a loss the retry interval counts from the start
            // of the last poll: with 60000 ms and a poll that took 10 seconds to fail, about 50
            // seconds remain.
            sinceAttempt.restart();
            cycle();
        } else if (state == CommunityConnecting) {
            messageIndex = -1;
            handshake();
            sinceAttempt.restart();
        } else {
            // -1 makes the first poll after the next login ask for the message count and the
            // welcome text again.
            messageIndex = -1;
            if (sinceAttempt.elapsed() >= opts.retryIntervalMs) {
                handshake();
                sinceAttempt.restart();
            }
        }
        pause(opts.aggressive ? 250 : 1000);
    }
    tcp.abort();
    peerDb.close();
    peers = nullptr;
    socket = nullptr;
    setState(CommunityDisconnected);
}

void CommunityClient::connectionFailed(CommunityLineChannel *)
{
    socket->abort();
    setState(CommunityDisconnected);
}

void CommunityClient::handshake()
{
    // Leaves the state at connected or disconnected, except when a stop came in between: then it
    // returns early and the end of run() sets the state.
    setState(CommunityConnecting);
    if (!opts.downloadsFolder.isEmpty())
        QDir().mkpath(opts.downloadsFolder);
    if (opts.downloadsFolder.isEmpty() || !QFileInfo(opts.downloadsFolder).isDir())
        emit logEvent(GetLangText(546), kRed);

    // Drops what is left of an earlier connection, so that connectToHost() starts from an
    // unconnected socket.
    socket->abort();
    CommunityLineChannel channel = channelFor(*socket);
    bool accepted = false;
    socket->connectToHost(opts.host, opts.port);
    QElapsedTimer connecting;
    connecting.start();
    // Waits in slices of 100 ms so that a stop request is noticed soon. The unconnected state ends
    // the loop early when the host cannot be reached.
    while (!stopping.load() && socket->state() != QAbstractSocket::ConnectedState
           && socket->state() != QAbstractSocket::UnconnectedState
           && connecting.elapsed() < CommunityTimeoutMs)
        socket->waitForConnected(100);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        QByteArray answer;
        // True says that the line went out and some answer came; the caller still has to compare
        // the answer.
        auto ask = [&](const QByteArray &line) {
            return channel.writeLine(line) && channel.readLine(answer) == CommunityLineChannel::Read::Line;
        };
        // The order is fixed: greeting, "0" back, then password, nickname and peer port without an
        // answer in between, then one line that becomes the session key. The proof word can be
        // scrambled only after that key is set, and a second "0" completes the login.
        if (ask("PGX_SRV") && answer == "0" && channel.writeLine(opts.password.toUtf8())
            && channel.writeLine(opts.nickname.toUtf8())
            && channel.writeLine(QByteArray::number(opts.peerPort))
            && channel.readLine(answer) == CommunityLineChannel::Read::Line) {
            SetSessionKey(answer);
            const auto proof = ScrambleWithSessionKey(opts.proofWord);
            accepted = proof && !proof->isEmpty() && ask(*proof) && answer == "0";
        }
    }
    // A login cut short by a stop is not reported as a failure.
    if (stopping.load())
        return;
    if (accepted) {
        if (!ownFromLookup) {
            // Behind a router the server knows this user by another address than the socket's
            // own: the users list of this login tells which one.
            QMutexLocker locker(&lock);
            ownIp.clear();
        }
        // After a new login the users list is fetched again whatever the stamp: the window
        // emptied its list while disconnected, and users may have come and gone meanwhile.
        if (loggedInBefore)
            lastStamp = "\n"; // no line read from the server can equal it
        loggedInBefore = true;
        setState(CommunityConnected);
        emit handshakeAccepted(serverSuffix());
    } else {
        socket->abort();
        setState(CommunityDisconnected);
        emit logEvent(GetLangText(552) + serverSuffix(), kRed);
    }
}

CommunityLineChannel CommunityClient::channelFor(QTcpSocket &tcp)
{
    // Each login and each poll gets its channel here, so the stop check and the pace floor hold
    // for both.
    CommunityLineChannel channel(tcp);
    channel.setCancelCheck([this] { return stopping.load(); });
    channel.setPace(opts.paceWindowMs, opts.minPaceBytes);
    return channel;
}

bool CommunityClient::readList(CommunityLineChannel &channel, QList<QByteArray> &lines, qint64 &total, bool &fatal,
                               bool newest)
{
    lines.clear();
    total = 0;
    fatal = false;
    qint64 bytes = 0;
    bool full = false;
    for (;;) {
        QByteArray line;
        const auto result = channel.readLine(line);
        if (result != CommunityLineChannel::Read::Line) {
            // An over-long line leaves the dialogue out of step: only a new login can mend it.
            fatal = result == CommunityLineChannel::Read::TooLong;
            return false;
        }
        if (line.isEmpty())
            return true;
        // Counts dropped lines too, since cycle() moves its message index by this number.
        ++total;
        // A list longer than the caps is still a well-formed answer that keeps its pace: it is
        // read to its end, so the dialogue stays in step, and only what fits is kept.
        if (!newest && (full || lines.size() >= MaxCommunityListLines || bytes + line.size() > MaxCommunityListBytes)) {
            // The flag stays set because a short line could still fit after a long one was
            // refused. With 90 of 100 bytes used, a line of 20 is refused, and a later one of 5
            // must be refused as well.
            full = true; // the first lines, none after a gap
            continue;
        }
        line.squeeze(); // the reader's buffer is sized for the longest line
        bytes += line.size();
        lines.append(line);
        // Drops from the front until both caps hold: with a cap of 3 lines, five lines end as the
        // last three and a total of 5.
        while (newest && (lines.size() > MaxCommunityListLines || bytes > MaxCommunityListBytes)) {
            bytes -= lines.first().size();
            lines.removeFirst();
        }
    }
}

bool CommunityClient::refreshUsers(CommunityLineChannel &channel)
{
    QList<QByteArray> lines;
    qint64 total = 0;
    bool fatal = false;
    channel.startReply();
    if (!channel.writeLine("U") || !readList(channel, lines, total, fatal, false)) {
        if (fatal)
            socket->abort();
        return false;
    }
    if (total > lines.size())
        emit logEvent(GetLangText(924).arg(QLocale().toString(total), QLocale().toString(lines.size())), kRed);
    const QHostAddress server = socket->peerAddress();
    QList<UserListEntry> listed;
    listed.reserve(lines.size());
    for (const QByteArray &line : lines) {
        QString text;
        // One bad line costs only that user, not the whole list.
        if (!Unscramble(line, text))
            continue;
        UserListEntry user;
        // Cut to the same length as the own nickname in ownAddressInList(), or a long nickname
        // would not match there.
        user.nickname = Field(text, 1).trimmed().left(MaxNicknameLength);
        const QHostAddress address = ParseStrictIPv4(Field(text, 2).trimmed());
        bool portOk = false;
        user.port = Field(text, 3).trimmed().toInt(&portOk);
        if (user.nickname.isEmpty() || address.isNull() || !portOk || user.port < 1 || user.port > 65535)
            continue;
        // The parsed address is written back in its standard form, so that the comparisons below
        // can work on strings.
        user.ip = address.toString();
        listed.append(user);
    }
    lines.clear();
    // Has to run before the filter below, which keeps the own address even where
    // PeerAddressAllowed() would refuse it.
    if (!ownFromLookup) {
        const QString learned = ownAddressInList(listed);
        QMutexLocker locker(&lock);
        ownIp = learned;
    }
    const QString own = ownAddress();
    QList<UserListEntry> users;
    users.reserve(listed.size());
    for (const UserListEntry &user : listed)
        if (user.ip == own || PeerAddressAllowed(QHostAddress(user.ip), server))
            users.append(user);
    if (!peers)
        return false;
    // The flipped value becomes current only once the list was applied, so a failed attempt is
    // repeated with the same value.
    const bool next = !polarity;
    try {
        ApplyUserList(*peers, next, opts.nickname, own, users);
    } catch (...) {
        return false;
    }
    polarity = next;
    return true;
}

QString CommunityClient::ownAddressInList(const QList<UserListEntry> &users) const
{
    // The server lists this login under the nickname and peer port it sent; the socket's own
    // address settles a tie, and without a single match it is the best guess left.
    const QString nick = opts.nickname.trimmed().left(MaxNicknameLength);
    const QHostAddress local = socket->localAddress();
    // Empty for a socket that is not on IPv4, which no listed address can equal.
    const QString localIp = local.protocol() == QAbstractSocket::IPv4Protocol ? local.toString() : QString();
    QStringList matches;
    for (const UserListEntry &user : users) {
        if (user.nickname != nick || user.port != opts.peerPort)
            continue;
        if (user.ip == localIp)
            return localIp;
        // The same address listed twice counts as one match. Two different addresses, neither of
        // them the socket's own, leave the answer to localIp.
        if (!matches.contains(user.ip))
            matches.append(user.ip);
    }
    return matches.size() == 1 ? matches.first() : localIp;
}

CommunityClient::Cycle CommunityClient::cycle()
{
    CommunityLineChannel channel = channelFor(*socket);
    bool ok = false;
    // The loop body runs once; each break leaves ok false and leads to the shared ending below.
    do {
        QByteArray stamp;
        channel.startReply();
        if (!channel.writeLine("I") || channel.readLine(stamp) != CommunityLineChannel::Read::Line)
            break;
        if (stamp != lastStamp) {
            if (!refreshUsers(channel))
                break;
            // Taken over only after a successful refresh, so a failed one is tried again at the
            // next poll.
            lastStamp = stamp;
            emit usersChanged();
        }
        if (messageIndex == -1) {
            QByteArray count, welcome;
            channel.startReply();
            if (!channel.writeLine("C") || channel.readLine(count) != CommunityLineChannel::Read::Line)
                break;
            bool isNumber = false;
            const int held = count.trimmed().toInt(&isNumber);
            if (!isNumber || held < 0)
                break;
            // Starting at the server's count means that lines from before the login are not
            // fetched.
            messageIndex = held;
            QString text;
            channel.startReply();
            if (!channel.writeLine("W") || channel.readLine(welcome) != CommunityLineChannel::Read::Line
                || !Unscramble(welcome, text))
                break;
            emit welcomeMessage(text);
        }
        QList<QByteArray> lines;
        qint64 total = 0;
        bool fatal = false;
        channel.startReply();
        // Asks for the lines after the index: at 120, an answer of 700 lines moves it to 820, even
        // if only the last ones were kept.
        if (!channel.writeLine("X") || !channel.writeLine(QByteArray::number(messageIndex))
            || !readList(channel, lines, total, fatal, true)) {
            if (fatal)
                socket->abort();
            break;
        }
        // The lines left out are counted as read: the next poll asks for what follows them.
        messageIndex += total;
        if (total > lines.size())
            emit logEvent(GetLangText(925).arg(QLocale().toString(total), QLocale().toString(lines.size())), kRed);
        QList<PublicChatLine> batch;
        batch.reserve(lines.size());
        for (const QByteArray &line : lines) {
            QString text;
            if (!Unscramble(line, text))
                continue;
            batch.append({Field(text, 1), Field(text, 2)});
        }
        lines.clear();
        if (!batch.isEmpty())
            emit publicMessages(batch);
        // Works on a copy, so the lock is not held during the network write.
        const QString message = outbox();
        if (!message.isEmpty()) {
            const auto scrambled = ScrambleWithSessionKey(message.toUtf8());
            if (scrambled && channel.writeLine("M"))
                channel.writeLine(*scrambled);
            setOutbox(QString());
            emit publicSent();
        }
        ok = true;
    } while (false);
    if (ok || stopping.load())
        return Cycle::Done;
    // An odd answer: the next cycle starts again with "I". An answer that did not come in time
    // (however many bytes of it trickled in) leaves the dialogue out of step for good.
    if (socket->state() == QAbstractSocket::ConnectedState && !channel.timedOut())
        return Cycle::Done;
    socket->abort();
    setState(CommunityDisconnected);
    emit connectionLost(GetLangText(552));
    return Cycle::Lost;
}

/*
 * Decides which addresses the community dialogue accepts and moves text lines over a connected
 * socket with bounded waits. Address text is parsed by hand, and PeerAddressAllowed then compares
 * peer and server by network range. On the channel, readLine picks the nearer of the line deadline
 * and the pace window, readLineUntil takes a line or gives the reason there is none, and
 * waitForData sleeps in slices. The byte count in consumed and the window fields carry the pace
 * from one line to the next once startReply has been called.
 */
#include "online/CommunityProtocol.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <QTcpSocket>

bool IsValidIPv4(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 15 || text.at(0) == '.')
        return false;
    int dots = 0;
    int digits = 0;
    int value = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '.') {
            if (i + 1 >= text.size() || text.at(i + 1) < '0' || text.at(i + 1) > '9')
                return false;
            ++dots;
            digits = 0;
            value = 0;
            continue;
        }
        if (c < '0' || c > '9')
            return false;
        ++digits;
        value = value * 10 + (c - '0');
        if (digits > 3 || value > 255)
            return false;
    }
    return dots >= 3;
}

QHostAddress ParseStrictIPv4(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return {};
    quint32 address = 0;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return {};
        int value = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return {};
            value = value * 10 + (c.unicode() - '0');
        }
        if (value > 255)
            return {};
        address = (address << 8) | static_cast<quint32>(value);
    }
    return QHostAddress(address);
}

namespace {

bool InRange(quint32 address, quint32 network, int prefix)
{
    const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
    return (address & mask) == (network & mask);
}

bool IsLoopback(quint32 a) { return InRange(a, 0x7F000000u, 8); }

bool IsPrivate(quint32 a)
{
    return InRange(a, 0x0A000000u, 8) || InRange(a, 0xAC100000u, 12) || InRange(a, 0xC0A80000u, 16)
        || InRange(a, 0xA9FE0000u, 16) /* link-local */ || InRange(a, 0x64400000u, 10) /* shared */;
}

quint32 ServerIPv4(const QHostAddress &server, bool &ok)
{
    bool converted = false;
    const quint32 value = server.toIPv4Address(&converted);
    if (converted) {
        ok = true;
        return value;
    }
    ok = false;
    if (server.isLoopback()) {
        ok = true;
        return 0x7F000001u;
    }
    return 0;
}

} // namespace

bool PeerAddressAllowed(const QHostAddress &peer, const QHostAddress &server)
{
    bool isIPv4 = false;
    const quint32 a = peer.toIPv4Address(&isIPv4);
    if (!isIPv4)
        return false;
    if (InRange(a, 0, 8) || InRange(a, 0xE0000000u, 4) || InRange(a, 0xF0000000u, 4))
        return false; // this network, multicast, reserved and broadcast
    bool serverOk = false;
    const quint32 s = ServerIPv4(server, serverOk);
    const bool serverLoopback = serverOk && IsLoopback(s);
    const bool serverPrivate = serverOk && IsPrivate(s);
    if (IsLoopback(a))
        return serverLoopback;
    if (IsPrivate(a))
        return serverLoopback || serverPrivate;
    return true;
}

bool CommunityLineChannel::writeLine(const QByteArray &line, int timeoutMs)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return false;
    QByteArray data = line;
    data.append("\r\n", 2);
    if (socket.write(data) != data.size())
        return false;
    QDeadlineTimer deadline(timeoutMs);
    // write() only queues the bytes. One wait may send just part of them, so the loop runs until
    // the queue is empty, with one deadline for the whole line.
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    return true;
}

CommunityLineChannel::Read CommunityLineChannel::tooLong(QByteArray &line)
{
    // The rest of such a line would be read as the next answers, and a server that keeps
    // sending it would fill the buffer: only a new login puts the dialogue back in step.
    line.clear();
    line.squeeze();
    socket.abort();
    return Read::TooLong;
}

void CommunityLineChannel::startReply()
{
    pacing = true;
    windowEnd.setRemainingTime(paceWindowMs);
    // Bytes already here form the baseline, so only what arrives after this call counts towards
    // the first window.
    windowStart = arrived();
}

qint64 CommunityLineChannel::arrived() const
{
    // What the socket holds unread counts too: a long line arrives over several windows.
    return consumed + socket.bytesAvailable();
}

bool CommunityLineChannel::keptPace()
{
    const qint64 now = arrived();
    // With the defaults a window needs 5120 bytes in 5000 ms. A short window is not restarted, so
    // readLine gives up with Timeout.
    if (now - windowStart < minPaceBytes)
        return false;
    windowStart = now;
    windowEnd.setRemainingTime(paceWindowMs);
    return true;
}

CommunityLineChannel::Read CommunityLineChannel::readLine(QByteArray &line, int timeoutMs)
{
    line.clear();
    const QDeadlineTimer lineDeadline(timeoutMs);
    for (;;) {
        QDeadlineTimer deadline = lineDeadline;
        if (pacing && windowEnd.deadlineNSecs() < deadline.deadlineNSecs())
            deadline = windowEnd;
        const Read result = readLineUntil(line, deadline);
        // The read can be repeated because one that timed out has taken nothing from the socket.
        // The line deadline is not renewed, so a line that keeps pace still has to be whole within
        // timeoutMs.
        if (result == Read::Timeout && !lineDeadline.hasExpired() && keptPace())
            continue;
        readTimedOut = readTimedOut || result == Read::Timeout;
        return result;
    }
}

CommunityLineChannel::Read CommunityLineChannel::readLineUntil(QByteArray &line, const QDeadlineTimer &deadline)
{
    for (;;) {
        if (socket.canReadLine()) {
            // Never take more than the limit plus its line end, whatever the server sends.
            line = socket.readLine(MaxCommunityLineLength + 3);
            consumed += line.size();
            if (!line.endsWith('\n'))
                return tooLong(line);
            line.chop(1);
            if (line.endsWith('\r'))
                line.chop(1);
            // A line of 16385 characters with a bare LF is 16386 bytes and fits the read above, so
            // the length is checked again without its line end.
            if (line.size() > MaxCommunityLineLength)
                return tooLong(line);
            return Read::Line;
        }
        if (socket.bytesAvailable() > MaxCommunityLineLength + 2)
            return tooLong(line);
        // Tested after canReadLine, so whole lines that came before the close are still handed
        // out.
        if (socket.state() != QAbstractSocket::ConnectedState)
            return Read::Closed;
        if (deadline.hasExpired())
            return Read::Timeout;
        if (!waitForData(deadline)) {
            if (cancelled && cancelled())
                return Read::Closed;
            if (socket.state() != QAbstractSocket::ConnectedState)
                return Read::Closed;
            if (deadline.hasExpired())
                return Read::Timeout;
        }
    }
}

bool CommunityLineChannel::waitForData(const QDeadlineTimer &deadline)
{
    // Short slices, so that a disconnect by the user never waits for a silent server.
    constexpr qint64 kSliceMs = 100;
    for (;;) {
        if (cancelled && cancelled())
            return false;
        const qint64 left = deadline.remainingTime();
        // Zero means expired and a negative value means no deadline, in which case only the slice
        // length limits each wait.
        if (left == 0)
            return false;
        if (socket.waitForReadyRead(int(left < 0 ? kSliceMs : std::min(left, kSliceMs))))
            return true;
        if (socket.state() != QAbstractSocket::ConnectedState)
            return false;
    }
}

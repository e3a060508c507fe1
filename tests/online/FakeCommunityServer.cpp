#include "FakeCommunityServer.h"

#include "online/LineScrambler.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace {

enum Step { Greeting, Password, Nickname, PeerPort, Proof, Commands, MessageIndex, PublicMessage };

void Send(QTcpSocket *socket, const QByteArray &line)
{
    socket->write(line + "\r\n");
}

} // namespace

FakeCommunityServer::FakeCommunityServer(QObject *parent) : QObject(parent)
{
    server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    connect(&server, &QTcpServer::newConnection, this, &FakeCommunityServer::onConnection);
}

void FakeCommunityServer::dropClients()
{
    for (const auto &socket : sockets)
        if (socket)
            socket->abort();
    sockets.clear();
}

QByteArray FakeCommunityServer::scramble(const QString &text) const
{
    return ScrambleText(ScrambleMode::Scramble, text.toUtf8(), key).value_or(QByteArray());
}

void FakeCommunityServer::sendPaced(QTcpSocket *socket, const QByteArray &data, int bytesPerSecond)
{
    auto *timer = new QTimer(socket);
    auto clock = std::make_shared<QElapsedTimer>();
    auto sent = std::make_shared<qint64>(0);
    clock->start();
    connect(timer, &QTimer::timeout, socket, [socket, timer, clock, sent, data, bytesPerSecond] {
        const qint64 due = std::min<qint64>(data.size(), clock->elapsed() * bytesPerSecond / 1000);
        if (due > *sent) {
            socket->write(data.mid(*sent, due - *sent));
            *sent = due;
        }
        if (*sent >= data.size())
            timer->deleteLater();
    });
    timer->start(20);
}

void FakeCommunityServer::onConnection()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        socket->setProperty("step", Greeting);
        sockets.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { ++disconnects; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeCommunityServer::onData(QTcpSocket *socket)
{
    while (socket->canReadLine()) {
        QByteArray line = socket->readLine();
        line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (!silent)
            handle(socket, line);
    }
}

void FakeCommunityServer::handle(QTcpSocket *socket, const QByteArray &line)
{
    const int step = socket->property("step").toInt();
    auto next = [socket](int s) { socket->setProperty("step", s); };
    switch (step) {
    case Greeting:
        if (line != "PGX_SRV")
            return socket->abort();
        Send(socket, greetingAnswer);
        return next(greetingAnswer == "0" ? Password : Greeting);
    case Password:
        lastPassword = line;
        return next(Nickname);
    case Nickname:
        lastNickname = QString::fromUtf8(line);
        return next(PeerPort);
    case PeerPort:
        lastPeerPort = line;
        Send(socket, key);
        return next(Proof);
    case Proof: {
        const auto proof = ScrambleText(ScrambleMode::Unscramble, line, key);
        const bool ok = proof && *proof == proofWord;
        Send(socket, ok ? "0" : "1");
        if (ok)
            ++logins;
        return next(ok ? Commands : Greeting);
    }
    case MessageIndex: {
        const int from = line.toInt();
        for (int i = std::max(0, from); i < messages.size(); ++i)
            Send(socket, scramble(messages.at(i).first + QLatin1Char('\t') + messages.at(i).second));
        Send(socket, QByteArray());
        return next(Commands);
    }
    case PublicMessage: {
        const auto text = ScrambleText(ScrambleMode::Unscramble, line, key);
        if (text) {
            received.append(QString::fromUtf8(*text));
            messages.append({clientAddress.isEmpty() ? socket->peerAddress().toString() : clientAddress,
                             QString::fromUtf8(*text)});
        }
        return next(Commands);
    }
    default:
        break;
    }
    if (line == "I") {
        if (trickleMs > 0) {
            auto *timer = new QTimer(socket);
            auto rest = std::make_shared<QByteArray>((stampOverride.isEmpty() ? stamp : stampOverride) + "\r\n");
            connect(timer, &QTimer::timeout, socket, [socket, timer, rest] {
                socket->write(rest->left(1));
                rest->remove(0, 1);
                if (rest->isEmpty())
                    timer->deleteLater();
            });
            timer->start(trickleMs);
        } else if (!rawStampAnswer.isEmpty())
            socket->write(rawStampAnswer);
        else
            Send(socket, stampOverride.isEmpty() ? stamp : stampOverride);
    } else if (line == "U") {
        ++userListsAsked;
        QByteArray list;
        for (const QByteArray &raw : rawUserLines)
            list += raw + "\r\n";
        for (const FakeUser &user : users)
            list += scramble(user.nickname + QLatin1Char('\t') + user.ip + QLatin1Char('\t') + user.port) + "\r\n";
        list += "\r\n";
        if (userListRate > 0)
            sendPaced(socket, list, userListRate);
        else
            socket->write(list);
    } else if (line == "C") {
        Send(socket, QByteArray::number(messages.size()));
    } else if (line == "W") {
        ++welcomesAsked;
        if (!rawWelcomeAnswer.isEmpty())
            socket->write(rawWelcomeAnswer);
        else
            Send(socket, scramble(welcome));
    } else if (line == "X") {
        next(MessageIndex);
    } else if (line == "M") {
        next(PublicMessage);
    }
}

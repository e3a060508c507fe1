#include "PeerTestSupport.h"

#include "online/LineScrambler.h"
#include "online/PeersTable.h"
#include "platform/db/AbsDatabase.h"
#include "tests/common/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QTest>

std::unique_ptr<TestPeer> MakeTestPeer(const QString &nickname, const QString &ip,
                                       const QList<QPair<QString, QString>> &listed, const PeerEngineOptions &extra,
                                       bool everywhere)
{
    auto peer = std::make_unique<TestPeer>();
    peer->nickname = nickname;
    peer->ip = ip;
    peer->home = pelagor::test::NewTempDir(nickname);
    peer->downloads = peer->home + QStringLiteral("/downloads/");
    peer->peersFile = peer->home + QStringLiteral("/peers.pgt");
    {
        AbsDatabase db;
        CreatePeersTable(db, peer->peersFile);
        QList<UserListEntry> users;
        for (const auto &entry : listed)
            users.append({entry.first, entry.second, 10001});
        ApplyUserList(db, true, nickname, ip, users);
        db.close();
    }
    PeerEngineOptions options = extra;
    options.downloadsFolder = peer->downloads;
    options.peersFile = peer->peersFile;
    options.listenAddress = everywhere ? QHostAddress(QHostAddress::Any) : QHostAddress(ip);
    options.localAddress = QHostAddress(ip);
    peer->engine = std::make_unique<PeerEngine>(options);
    peer->engine->listen(0);
    return peer;
}

QStringList FilesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

std::unique_ptr<QTcpSocket> RawConnect(const QString &from, const QString &ip, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(from));
    socket->connectToHost(ip, port);
    socket->waitForConnected(5000);
    return socket;
}

QByteArray ReadUntilClosed(QTcpSocket &socket, int timeoutMs, bool *closed)
{
    QByteArray data;
    QDeadlineTimer deadline(timeoutMs);
    bool gone = false;
    while (!deadline.hasExpired()) {
        if (socket.state() != QAbstractSocket::ConnectedState) {
            gone = true;
            break;
        }
        socket.waitForReadyRead(20);
        data += socket.readAll();
        QCoreApplication::processEvents();
    }
    data += socket.readAll();
    if (closed)
        *closed = gone;
    return data;
}

void UseTestSessionKey()
{
    SetSessionKey("k3y!");
}

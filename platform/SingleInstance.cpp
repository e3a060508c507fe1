#include "platform/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QFileInfo>

#include <unistd.h>

const QByteArray SingleInstance::WakeUpMessage = QByteArrayLiteral("PGX-WAKEUP\n");

namespace {
// A client that sends more than this is not one of ours.
constexpr qsizetype MaxMessageSize = 64;
}

SingleInstance::SingleInstance(const QString &key, QObject *parent) : QObject(parent)
{
    QString safeKey = key;
    for (QChar &c : safeKey) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    }
    serverName = safeKey + QLatin1Char('-') + QString::number(getuid());
    // The user's private runtime folder, when the session has one, keeps other users from
    // taking the name first; otherwise Qt's default place (the temporary folder) is used.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && QFileInfo(runtime).isWritable())
        serverName = runtime + QLatin1Char('/') + serverName;
}

SingleInstance::~SingleInstance()
{
    if (server)
        server->close();
}

bool SingleInstance::WakeRunningInstance(int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(serverName, QIODevice::WriteOnly);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(WakeUpMessage);
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::Listen()
{
    if (server)
        return server->isListening();
    server = new QLocalServer(this);
    // Only this user may connect.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(serverName)) {
        // Nobody answered before we got here, so the socket file is a leftover of a crashed run.
        QLocalServer::removeServer(serverName);
        if (!server->listen(serverName))
            return false;
    }
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *client = server->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (client->bytesAvailable() > MaxMessageSize) {
                    client->abort();
                    return;
                }
                if (!client->canReadLine())
                    return;
                const QByteArray message = client->readLine(MaxMessageSize);
                client->disconnectFromServer();
                if (message == WakeUpMessage)
                    emit wakeUpRequested();
            });
        }
    });
    return true;
}

bool SingleInstance::BecomePrimary()
{
    if (WakeRunningInstance())
        return false;
    Listen();
    return true;
}

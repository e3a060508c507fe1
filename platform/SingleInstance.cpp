#include "platform/SingleInstance.h"
#include "platform/FileNames.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const QByteArray SingleInstance::WakeUpMessage = QByteArrayLiteral("PGX-WAKEUP\n");

namespace {
// A client that sends more than this is not one of ours.
constexpr qsizetype MaxMessageSize = 64;
}

SingleInstance::SingleInstance(const QString &key, const QString &lockFolder, QObject *parent) : QObject(parent)
{
    QString safeKey = key;
    for (QChar &c : safeKey) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    }
    const QString baseName = safeKey + QLatin1Char('-') + QString::number(getuid());
    serverName = baseName;
    // The user's private runtime folder, when the session has one, keeps other users from
    // taking the name first; otherwise Qt's default place (the temporary folder) is used.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool runtimeUsable = !runtime.isEmpty() && QFileInfo(runtime).isDir() && QFileInfo(runtime).isWritable();
    if (runtimeUsable)
        serverName = runtime + QLatin1Char('/') + serverName;
    QString folder = lockFolder;
    if (folder.isEmpty())
        folder = runtimeUsable ? runtime : QDir::tempPath();
    lockPath = QDir(folder).filePath(baseName + QStringLiteral(".lock"));
}

SingleInstance::~SingleInstance()
{
    if (server)
        server->close();
    // The lock file stays: removing it would let a start that opened it a moment ago lock a
    // file that no longer has a name, beside a newer start that made a new one.
    if (lockFd >= 0)
        ::close(lockFd);
}

SingleInstance::LockState SingleInstance::TakeLock()
{
    if (lockFd >= 0)
        return LockState::Taken;
    const QByteArray path = FileNameBytes(lockPath);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return LockState::Unavailable;
    struct stat info{};
    // A file that another user placed there is not ours to trust.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        return LockState::Unavailable;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        lockFd = fd; // held (and inherited by no child: close-on-exec) until this object ends
        return LockState::Taken;
    }
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? LockState::HeldByOther : LockState::Unavailable;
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
        // Only the holder of the lock gets here, so the socket file is a leftover of a crashed
        // run (or of a start that had no lock file either).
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

bool SingleInstance::BecomePrimary(int handOverMs)
{
    const QDeadlineTimer deadline(std::max(handOverMs, 0));
    for (;;) {
        switch (TakeLock()) {
        case LockState::Taken:
            Listen();
            return true;
        case LockState::Unavailable:
            // No lock file can be made here: the socket alone has to decide.
            if (WakeRunningInstance())
                return false;
            Listen();
            return true;
        case LockState::HeldByOther:
            // The holder listens right after taking the lock; it may still be getting there.
            if (WakeRunningInstance(500))
                return false;
            break;
        }
        if (deadline.hasExpired())
            return false; // never a second running instance, even when the wake-up got lost
        QThread::msleep(50);
    }
}

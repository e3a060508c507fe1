#include "platform/SingleInstance.h"
#include "platform/FileNames.h"

#include <QCryptographicHash>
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
    const QString user = QString::number(getuid());
    socketPrefix = safeKey + QLatin1Char('-');
    lockName = safeKey + QLatin1Char('-') + user + QStringLiteral(".lock");
    QString baseName = safeKey + QLatin1Char('-') + user;
    if (!lockFolder.isEmpty()) {
        // One socket per lock folder: the runs of two program folders never take each other's.
        QString folder = QFileInfo(lockFolder).canonicalFilePath();
        if (folder.isEmpty())
            folder = QDir::cleanPath(QDir(lockFolder).absolutePath());
        const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha1);
        baseName = safeKey + QLatin1Char('-') + QString::fromLatin1(digest.toHex().left(8)) + QLatin1Char('-') + user;
    }
    // The user's private runtime folder, when the session has one, keeps other users from
    // taking the name first; otherwise the temporary folder. The name is absolute, so that a
    // start that sees another temporary folder still reaches it (through the lock file).
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool runtimeUsable = !runtime.isEmpty() && QFileInfo(runtime).isDir() && QFileInfo(runtime).isWritable();
    const QString socketFolder = runtimeUsable ? runtime : QDir::tempPath();
    serverName = QDir::cleanPath(socketFolder) + QLatin1Char('/') + baseName;
    lockPath = QDir(lockFolder.isEmpty() ? socketFolder : lockFolder).filePath(lockName);
}

SingleInstance::~SingleInstance()
{
    if (server)
        server->close();
    // The lock files stay: removing one would let a start that opened it a moment ago lock a
    // file that no longer has a name, beside a newer start that made a new one.
    if (lockFd >= 0)
        ::close(lockFd);
    if (secondFd >= 0)
        ::close(secondFd);
}

SingleInstance::LockState SingleInstance::TakeLock(const QString &path, int &held)
{
    if (held >= 0)
        return LockState::Taken;
    const QByteArray native = FileNameBytes(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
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
        held = fd; // held (and inherited by no child: close-on-exec) until this object ends
        // Later starts read here where to send their wake-up.
        const QByteArray name = QFile::encodeName(serverName) + '\n';
        if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, name.constData(), size_t(name.size()), 0) == name.size())
            ::fsync(fd);
        return LockState::Taken;
    }
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? LockState::HeldByOther : LockState::Unavailable;
}

QString SingleInstance::HolderServerName(const QString &path) const
{
    const int fd = ::open(FileNameBytes(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    char buffer[512];
    struct stat info{};
    ssize_t length = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid())
        length = ::pread(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    if (length <= 0)
        return {}; // the holder is still writing it
    const QByteArray line = QByteArray(buffer, length).split('\n').value(0);
    const QString name = QFile::decodeName(line);
    // Only a socket of this user, named as this program names them.
    const QString file = QFileInfo(name).fileName();
    struct stat socketInfo{};
    if (!name.startsWith(QLatin1Char('/')) || !file.startsWith(socketPrefix)
        || !file.endsWith(QLatin1Char('-') + QString::number(getuid()))
        || ::lstat(line.constData(), &socketInfo) != 0 || !S_ISSOCK(socketInfo.st_mode)
        || socketInfo.st_uid != ::getuid())
        return {};
    return name;
}

namespace {

bool WakeServer(const QString &name, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::WriteOnly);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(SingleInstance::WakeUpMessage);
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

} // namespace

bool SingleInstance::WakeRunningInstance(int timeoutMs) const
{
    return WakeServer(serverName, timeoutMs);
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
        switch (TakeLock(lockPath, lockFd)) {
        case LockState::Taken:
            Listen();
            return true;
        case LockState::Unavailable:
            // No lock file can be made here: the socket alone has to decide.
            if (WakeRunningInstance())
                return false;
            Listen();
            return true;
        case LockState::HeldByOther: {
            // The holder listens right after taking the lock; it may still be getting there.
            const QString holder = HolderServerName(lockPath);
            if (WakeServer(holder.isEmpty() ? serverName : holder, 500))
                return false;
            break;
        }
        }
        if (deadline.hasExpired())
            return false; // never a second running instance, even when the wake-up got lost
        QThread::msleep(50);
    }
}

bool SingleInstance::HoldAlso(const QString &folder, int handOverMs)
{
    if (folder.isEmpty())
        return true;
    const QString path = QDir(folder).filePath(lockName);
    const QDeadlineTimer deadline(std::max(handOverMs, 0));
    for (;;) {
        if (TakeLock(path, secondFd) != LockState::HeldByOther)
            return true; // taken, or no lock file can be made there: the first lock decided
        const QString holder = HolderServerName(path);
        if (!holder.isEmpty() && holder != serverName && WakeServer(holder, 500))
            return false;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

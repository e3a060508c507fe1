#pragma once
// One running program per user. The first start takes an exclusive lock on a file in a private
// folder of the user and holds it for its whole life; only the holder listens on the local
// socket named after the main window's class and the user id. A later start finds the lock
// taken, sends the wake-up message to the holder and ends. The lock decides, not the socket:
// two starts at the same instant can never both run (and clear each other's work files).
#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // The only message a running instance acts upon.
    static const QByteArray WakeUpMessage;

    // key: the window class name; the user id is added so that users never meet. lockFolder:
    // a folder only this user can write to (the work folder); empty: the user's runtime folder,
    // else the temporary folder.
    explicit SingleInstance(const QString &key = QStringLiteral("@PGXPRJ@.UnicodeClass"),
                            const QString &lockFolder = QString(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket name for this key and the current user, and the lock file.
    QString ServerName() const { return serverName; }
    QString LockFile() const { return lockPath; }

    // Sends the wake-up to a running instance. True when one took it.
    bool WakeRunningInstance(int timeoutMs = 1000) const;

    // Starts listening as the running instance, replacing a socket file left by a crashed run.
    // Only the holder of the lock (or a start that could make no lock file) may do this. False
    // when listening failed (the program runs anyway).
    bool Listen();

    // True: this start holds the lock and listens, it is the running instance. False: another
    // instance holds it; it has been sent the wake-up (tried for up to handOverMs while it is
    // still starting) and this start must end.
    bool BecomePrimary(int handOverMs = 10000);

signals:
    // A second start asked this instance to come to the front.
    void wakeUpRequested();

private:
    enum class LockState { Taken, HeldByOther, Unavailable };
    LockState TakeLock();

    QString serverName;
    QString lockPath;
    int lockFd = -1;
    QLocalServer *server = nullptr;
};

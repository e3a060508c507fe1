#pragma once
// One running program per lock folder (the program folder). The first start takes an exclusive
// lock on a file in that folder and holds it for its whole life; only the holder listens on the
// local socket named after the main window's class, the folder and the user id, and it writes
// that socket's name into the lock file. A later start finds the lock taken, sends the wake-up
// message to the socket the file names and ends. The lock decides, not the socket: two starts
// at the same instant can never both run (and clear each other's work files), whatever
// temporary folder each of them sees.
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
    // the folder whose users are kept to one (the program folder); empty: the user's runtime
    // folder, else the temporary folder.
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

    // After BecomePrimary: also holds the lock of a second folder (the work folder, which other
    // program folders' runs may share). False when another running instance holds it: that one
    // has been sent the wake-up and this start must end.
    bool HoldAlso(const QString &folder, int handOverMs = 10000);

signals:
    // A second start asked this instance to come to the front.
    void wakeUpRequested();

private:
    enum class LockState { Taken, HeldByOther, Unavailable };
    LockState TakeLock(const QString &path, int &fd);
    // The socket the holder of a lock file wrote into it, when it is one of this user's.
    QString HolderServerName(const QString &path) const;

    QString serverName;
    QString lockPath;
    QString lockName;
    QString socketPrefix;
    int lockFd = -1;
    int secondFd = -1;
    QLocalServer *server = nullptr;
};

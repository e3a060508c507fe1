#pragma once
// One running program per user: the first start listens on a local socket named after the main
// window's class and the user id; a later start sends the wake-up message there and ends.
#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    // The only message a running instance acts upon.
    static const QByteArray WakeUpMessage;

    // key: the window class name; the user id is added so that users never meet.
    explicit SingleInstance(const QString &key = QStringLiteral("@PGXPRJ@.UnicodeClass"), QObject *parent = nullptr);
    ~SingleInstance() override;

    // The socket name for this key and the current user.
    QString ServerName() const { return serverName; }

    // Sends the wake-up to a running instance. True when one took it: this start must end.
    bool WakeRunningInstance(int timeoutMs = 1000) const;

    // Starts listening as the running instance. A socket file left by a crashed run (nobody
    // answers on it) is removed first. False when listening failed (the program runs anyway).
    bool Listen();

    // WakeRunningInstance, and Listen when nobody answered. False: another instance was woken.
    bool BecomePrimary();

signals:
    // A second start asked this instance to come to the front.
    void wakeUpRequested();

private:
    void ReadClient();

    QString serverName;
    QLocalServer *server = nullptr;
};

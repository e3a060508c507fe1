#pragma once
// A community server for the tests, on 127.0.0.1, speaking the server side of the dialogue on
// the test's own thread (the client under test blocks on its own thread).
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

struct FakeUser
{
    QString nickname;
    QString ip;
    QString port;
};

class FakeCommunityServer : public QObject
{
    Q_OBJECT
public:
    explicit FakeCommunityServer(QObject *parent = nullptr);
    quint16 port() const { return server.serverPort(); }

    // ---- What it answers ----
    QByteArray greetingAnswer = "0";
    QByteArray key = "k3y!";
    QByteArray proofWord = "PelagorPeer";
    QByteArray stamp = "1";
    QList<FakeUser> users;
    QList<QByteArray> rawUserLines; // sent as they are, before the scrambled users
    QString welcome = QStringLiteral("Welcome to the test server :)");
    // Messages held: the sender's address and the text.
    QList<QPair<QString, QString>> messages;
    bool silent = false;             // accepts and never answers
    QByteArray stampOverride;        // sent instead of the stamp when set (hostile lengths)
    // Sent instead of the stamp or the welcome line when set, as they are: no line end.
    QByteArray rawStampAnswer, rawWelcomeAnswer;
    // When above 0: the answer to "I" goes out one byte every trickleMs.
    int trickleMs = 0;
    // When above 0: the answer to "U" goes out at this many bytes a second, as over a slow link.
    int userListRate = 0;
    // The address a client's public lines are relayed under (the connection's when empty): a
    // client behind a router is known to the server by the router's address.
    QString clientAddress;

    // ---- What it saw ----
    int logins = 0;
    int welcomesAsked = 0;
    int userListsAsked = 0;
    int disconnects = 0; // connections the client closed
    QByteArray lastPassword;
    QString lastNickname;
    QByteArray lastPeerPort;
    QStringList received; // public messages the client sent, decoded

    void addMessage(const QString &address, const QString &text) { messages.append({address, text}); }
    // Closes every connection (the server keeps listening).
    void dropClients();

private:
    struct Session;
    void onConnection();
    void onData(QTcpSocket *socket);
    void handle(QTcpSocket *socket, const QByteArray &line);
    QByteArray scramble(const QString &text) const;
    void sendPaced(QTcpSocket *socket, const QByteArray &data, int bytesPerSecond);

    QTcpServer server;
    QList<QPointer<QTcpSocket>> sockets;
};

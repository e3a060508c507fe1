#pragma once
// The community-server client: one worker thread that logs in, polls the server for the user
// list and the public chat, sends the user's public messages and logs in again a minute after
// the connection was lost. Every network wait happens on this thread; the window only receives
// signals (queued to its thread) and never waits for the network.
#include <QColor>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>

class AbsDatabase;
class QTcpSocket;
class CommunityLineChannel;
struct UserListEntry;

// One public chat line as the server relays it: the sender's address and the text.
struct PublicChatLine
{
    QString address;
    QString text;
};
Q_DECLARE_METATYPE(PublicChatLine)

// TCommunityState
enum CommunityState : int { CommunityDisconnected = 0, CommunityConnected = 1, CommunityConnecting = 2 };

struct CommunityClientOptions
{
    QString host;
    quint16 port = 0;
    QString password;          // sent as UTF-8, as the dialogue requires
    QString nickname;          // the connection nickname
    int peerPort = 0;          // the port the own peer server listens on
    QString serverDescription; // for the log lines' server suffix
    QString downloadsFolder;
    QString peersFile;         // the Peers work file the client fills
    QByteArray proofWord;
    QString ipLookupJson, ipLookupPage;
    QString ownAddress;        // when set, used instead of asking the lookup services
    bool aggressive = false;   // 250 ms between cycles instead of 1000 ms
    int retryIntervalMs = 60000;
    // The pace floor of an answer (tests set a faster one).
    int paceWindowMs = 5000;
    qint64 minPaceBytes = 5 * 1024;
};

class CommunityClient : public QThread
{
    Q_OBJECT
public:
    explicit CommunityClient(const CommunityClientOptions &options, QObject *parent = nullptr);
    ~CommunityClient() override; // stops and waits for the thread

    int state() const { return currentState.load(); }
    // Ends the loop soon (within about 100 ms of any wait); never blocks.
    void requestStop();
    bool stopRequested() const { return stopping.load(); }

    // The public-chat outbox: filled by the window while its Send button is disabled, sent and
    // emptied by the loop.
    void setOutbox(const QString &text);
    QString outbox() const;
    // The own public address: found at the thread's start, or else the one the server lists this
    // login under (empty until then).
    QString ownAddress() const;
    QString serverSuffix() const;
    const CommunityClientOptions &options() const { return opts; }

signals:
    void stateChanged(int state);
    void logEvent(const QString &text, const QColor &colour);
    void handshakeAccepted(const QString &serverSuffix);
    void usersChanged();
    void welcomeMessage(const QString &text);
    // Every message of one poll at once, oldest first: a flood costs the window one update.
    void publicMessages(const QList<PublicChatLine> &lines);
    void publicSent();
    void connectionLost(const QString &text);

protected:
    void run() override;

private:
    enum class Cycle { Done, Lost };
    void setState(int state);
    void handshake();
    Cycle cycle();
    bool refreshUsers(CommunityLineChannel &channel);
    // Reads a list to its empty line, keeping what fits within the list caps: the first lines,
    // or with newest the last ones. total: the lines the list held.
    bool readList(CommunityLineChannel &channel, QList<QByteArray> &lines, qint64 &total, bool &fatal, bool newest);
    CommunityLineChannel channelFor(QTcpSocket &tcp);
    void pause(int ms);
    void connectionFailed(CommunityLineChannel *channel);
    QString ownAddressInList(const QList<UserListEntry> &users) const;

    CommunityClientOptions opts;
    std::atomic<int> currentState{CommunityConnecting};
    std::atomic<bool> stopping{false};
    mutable QMutex lock; // outbox, own address, the stop wait
    QWaitCondition wake;
    QString pendingOutbox;
    QString ownIp;

    // Thread-local run state.
    QTcpSocket *socket = nullptr;
    AbsDatabase *peers = nullptr;
    QByteArray lastStamp;
    qint64 messageIndex = -1;
    bool polarity = false;
    bool loggedInBefore = false;
    bool ownFromLookup = false; // the own address came from the options or the lookup services
};

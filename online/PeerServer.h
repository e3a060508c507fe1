#pragma once
// The incoming side of the peer engine: the listening socket and one handler per accepted
// connection, all on the engine's network thread and driven by socket events.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>

#include "online/PeerEngine.h"

class PeerConnection;
class QTcpServer;
class QTcpSocket;
class ReceivedFile;

class PeerServerWorker : public QObject
{
    Q_OBJECT
public:
    explicit PeerServerWorker(PeerEngine *engine);
    ~PeerServerWorker() override;

    // Run on the network thread (the engine calls them there).
    // The port listened on (the one asked, or a free one for 0); 0 when it cannot listen.
    quint16 listen(const QHostAddress &address, quint16 port);
    void stopListening();
    void abortAll();
    void settle(const QByteArray &key, bool kept);
    void checkStarted(const QByteArray &key);
    bool claim(const QByteArray &key);
    // A held file's sender was told it was not kept.
    void toldNotKept(const QByteArray &key);
    // The longest a file arriving now may wait for a checker: the holds of every file waiting
    // for a verdict, its own among them, one after another.
    qint64 verdictQueueMs(qint64 ownHoldMs) const;

    // Bookkeeping of the handlers.
    void connectionEnded(const QString &ip);
    // A file slot for a private file of that address, within its own bound per address. When
    // every slot is taken, a private body gives way (see PeerEngineOptions::bodyGraceMs); false
    // when none has to.
    bool takeFileSlot(const QString &ip);
    void releaseFileSlot(const QString &ip);
    // Requested files have the download slots to themselves, shared by address. Whether an
    // answer of that address may take a slot that is free now: not one kept for an address
    // whose answer was refused for want of a slot before, and that holds no more than this one.
    bool answerSlotFree(const QString &ip);
    // Whether an "S" offer of that address may go on: a free slot, or a requested body that
    // gives way by the shares, when that one body brings the offer its slot. act: the body is
    // cut now.
    bool makeRoomForOffer(const QString &ip, bool act);
    void takeAnswerSlot(const QString &ip);
    void releaseAnswerSlot(const QString &ip);
    // The address's answer was refused for want of a download slot: the next slot that frees is
    // kept for it for a while.
    void answerWaits(const QString &ip);
    // Whether a refusal of the address for the reason may be reported now (none was within
    // refusalLogMs); marks it reported.
    bool refusalDue(const QString &ip, PeerRefusal reason);
    // peerRefused, unless one went out for the address and reason within refusalLogMs.
    void reportRefusal(const QString &ip, const QString &nickname, const QString &name, PeerRefusal reason);
    qint64 nextDownloadNumber() { return ++downloadNumber; }

private:
    void onNewConnection();
    // Whether an address holding more than its share has a connection to give up for one of ip
    // (act: it is closed now).
    bool makeRoomForConnection(const QString &ip, bool act);
    // Bodies that share one kind of slot: private files, or files answering our requests.
    struct Pool
    {
        bool answers = false;
        int used = 0;
        QHash<QString, int> perAddress;
    };
    // The body of the pool that gives its slot to an offer of ip when `capacity` slots are all
    // taken, and why; null when none has to. newcomers: an address holding no slot may take the
    // longest-held one.
    PeerConnection *bodyGivingWay(const Pool &pool, const QString &ip, int capacity, bool newcomers,
                                  PeerRefusal &reason) const;
    // Whether the address's bodies of the pool together move at half the upload limit it
    // announced or more.
    bool movesAtItsLimit(const Pool &pool, const QString &ip) const;
    // Drops the addresses that stopped asking for a download slot.
    void expireWaitingAnswers();
    void take(Pool &pool, const QString &ip);
    void release(Pool &pool, const QString &ip);
    QList<PeerConnection *> connections() const;
    PeerEngine *engine;
    QTcpServer *server = nullptr;
    QHash<QString, int> perAddress;
    Pool files, answers{true};
    QSet<QByteArray> notKept; // held files whose senders were told they were not kept
    struct Waiting
    {
        qint64 first = 0, last = 0; // its first and latest refusal for want of a slot (ms)
    };
    QHash<QString, Waiting> answerWaiting;
    int open = 0;
    qint64 downloadNumber = 0;
    QHash<QString, qint64> lastRefusal;      // address and reason -> when it was last reported (ms)
    QHash<QString, qint64> lastNewcomerSlot; // address -> when it was last given a held slot (ms)
    QElapsedTimer clock;
};

class PeerConnection : public QObject
{
    Q_OBJECT
public:
    PeerConnection(PeerEngine *engine, PeerServerWorker *worker, QTcpSocket *socket, const QString &ip,
                   qint64 peerId, const QString &nickname);
    ~PeerConnection() override;
    void abort();
    // Cut to give its file slot to another address's offer.
    void giveWay(PeerRefusal reason);
    // The verdict on a requested file held open after its arrival.
    void settle(const QByteArray &heldKey, bool kept);
    void checkStarted(const QByteArray &heldKey);
    // The verdict is being given: the hold no longer passes.
    bool claim(const QByteArray &heldKey);
    // The hold of a file waiting for its verdict (ms).
    qint64 verdictHoldMs() const;
    bool waitingForVerdict() const { return !ended && stage == Stage::Verdict; }
    const QString &address() const { return ip; }
    bool receivingBody() const { return (hasFileSlot || hasAnswerSlot) && stage == Stage::Body && !ended; }
    // A file answering one of our requests ("S"), not a private one.
    bool answersRequest() const { return requested; }
    // Bytes a second the body has averaged, our own throttle's pauses left out.
    double bodyRate() const;
    // Bytes a second over the last 10 to 20 seconds of the body.
    double recentRate() const;
    // The sender's whole upload limit as its offer announced it (bytes a second), 0 if none.
    qint64 announcedLimit() const { return announced; }
    // Whether the body is past its grace time and below the floor rate.
    bool bodyBelowFloor() const;
    // Neither a body (nor a file waiting for its verdict) nor ended: what gives way first when
    // the connections run out.
    bool idleHolder() const { return !ended && stage != Stage::Body && stage != Stage::Verdict; }
    qint64 age() const { return since.elapsed(); }
    // How long the body has held its file slot.
    qint64 bodyAge() const { return bodyClock.isValid() ? bodyClock.elapsed() : 0; }

private:
    enum class Stage { Command, Requests, Message, FileLine, Offer, OfferName, OfferSize, Body, Verdict, Done };
    enum class Line { Got, Waiting, Bad };

    void onReadyRead();
    void onDisconnected();
    void onTimeout();
    void process();
    Line readLine(QByteArray &line);
    void restartDeadline();
    void holdFromNow();
    bool handleLine(const QByteArray &line);
    bool startFile(const QString &name, qint64 size, const QString &subfolder, const QString &folderName,
                   bool numbered);
    // The file slot (and for a requested file its download slot); false when refused (ended).
    bool takeSlots(const QString &mapped);
    void releaseSlots();
    bool diskReserve(qint64 &freeBytes, qint64 &keepFree) const;
    bool roomFor(qint64 fileSize, qint64 &keepFree) const;
    bool roomForWrite(qint64 bytes);
    void leaveSlots();
    bool readBody();
    void reportProgress(bool force);
    void finishBody();
    void fail();
    void finish();
    void writeLine(const QByteArray &line);

    PeerEngine *engine;
    PeerServerWorker *worker;
    QPointer<QTcpSocket> socket;
    QString ip;
    qint64 peerId = 0;
    QString nickname;
    Stage stage = Stage::Command;
    QTimer deadline;
    QTimer resume;
    QTimer stillWaiting; // while a held file waits for a checker
    bool checking = false;
    bool paused = false;
    bool ended = false;
    bool counted = true; // holds its place among the open connections
    QElapsedTimer since;

    // The body being received.
    std::unique_ptr<ReceivedFile> file;
    bool hasFileSlot = false;
    bool hasAnswerSlot = false;
    bool requested = false;
    QByteArray key;
    QByteArray heldKey; // the key of the arrived file that waits for its verdict
    QString requestId, profile, fileName, plannedPath;
    bool numbered = true;
    qint64 size = 0, received = 0;
    quint32 blockLeft = 0;
    bool inBlock = false;
    QElapsedTimer tick;
    QElapsedTimer bodyClock; // since the body began
    qint64 announced = 0;
    qint64 offerSizeLimit = -1; // what the accepted offer's file may weigh
    QElapsedTimer bucketClock; // the recent rate: this bucket and the one before
    qint64 bucketBytes = 0, previousBytes = 0, previousMs = 0;
    qint64 pausedMs = 0;     // of it spent in our own throttle's pauses
    int pauseMs = 100;
    QByteArray chunk;
};

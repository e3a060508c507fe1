#pragma once
// The incoming side of the peer engine: the listening socket and one handler per accepted
// connection, all on the engine's network thread and driven by socket events.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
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

    // Bookkeeping of the handlers.
    void connectionEnded(const QString &ip);
    // A file slot for a connection of that address. When every slot is taken, a body gives way
    // (see PeerEngineOptions::bodyGraceMs); false when none has to.
    bool takeFileSlot(const QString &ip);
    void releaseFileSlot(const QString &ip);
    // Whether an "S" offer of that address may go on with every download slot taken: a body
    // gives way by the same shares, the download slots being what is shared, when that one
    // body brings the offer its slot. act: the body is cut now.
    bool makeRoomForOffer(const QString &ip, bool act);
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
    // The body that gives its slot to an offer of ip when `capacity` slots are all taken, and
    // why; null when none has to. newcomers: an address holding no slot may take the
    // longest-held one.
    PeerConnection *bodyGivingWay(const QString &ip, int capacity, bool newcomers, PeerRefusal &reason) const;
    // Whether the address's bodies together move at half the upload limit it announced or more.
    bool movesAtItsLimit(const QString &ip) const;
    QList<PeerConnection *> connections() const;
    PeerEngine *engine;
    QTcpServer *server = nullptr;
    QHash<QString, int> perAddress;
    QHash<QString, int> filesPerAddress;
    int open = 0;
    int files = 0;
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
    const QString &address() const { return ip; }
    bool receivingBody() const { return hasFileSlot && stage == Stage::Body && !ended; }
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
    bool handleLine(const QByteArray &line);
    bool startFile(const QString &name, qint64 size, const QString &subfolder, const QString &folderName,
                   bool numbered);
    // The file slot (and for a requested file its download slot); false when refused (ended).
    bool takeSlots(const QString &mapped);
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
    bool paused = false;
    bool ended = false;
    bool counted = true; // holds its place among the open connections
    QElapsedTimer since;

    // The body being received.
    std::unique_ptr<ReceivedFile> file;
    bool hasFileSlot = false;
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

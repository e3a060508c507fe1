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

class PeerConnection;
class PeerEngine;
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
    qint64 nextDownloadNumber() { return ++downloadNumber; }

private:
    void onNewConnection();
    // Whether an address holding more than its share has a connection to give up for one of ip
    // (act: it is closed now).
    bool makeRoomForConnection(const QString &ip, bool act);
    QList<PeerConnection *> connections() const;
    PeerEngine *engine;
    QTcpServer *server = nullptr;
    QHash<QString, int> perAddress;
    QHash<QString, int> filesPerAddress;
    int open = 0;
    int files = 0;
    qint64 downloadNumber = 0;
};

class PeerConnection : public QObject
{
    Q_OBJECT
public:
    PeerConnection(PeerEngine *engine, PeerServerWorker *worker, QTcpSocket *socket, const QString &ip,
                   qint64 peerId, const QString &nickname);
    ~PeerConnection() override;
    void abort();
    // The verdict on a requested file held open after its arrival.
    void settle(const QByteArray &heldKey, bool kept);
    const QString &address() const { return ip; }
    bool receivingBody() const { return hasFileSlot && stage == Stage::Body && !ended; }
    // Bytes a second the body has averaged, our own throttle's pauses left out.
    double bodyRate() const;
    QByteArray transferKey() const { return key; }
    // Whether the body is past its grace time and below the floor rate.
    bool bodyBelowFloor() const;
    // Neither a body (nor a file waiting for its verdict) nor ended: what gives way first when
    // the connections run out.
    bool idleHolder() const { return !ended && stage != Stage::Body && stage != Stage::Verdict; }
    qint64 age() const { return since.elapsed(); }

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
    qint64 pausedMs = 0;     // of it spent in our own throttle's pauses
    int pauseMs = 100;
    QByteArray chunk;
};

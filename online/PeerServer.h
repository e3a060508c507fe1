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

    // Bookkeeping of the handlers.
    void connectionEnded(const QString &ip);
    bool takeFileSlot();
    void releaseFileSlot();
    qint64 nextDownloadNumber() { return ++downloadNumber; }
    // The bytes the bodies being received still bring.
    qint64 bytesToCome() const;

private:
    void onNewConnection();
    PeerEngine *engine;
    QTcpServer *server = nullptr;
    QHash<QString, int> perAddress;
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
    qint64 bytesToCome() const { return file && size > received ? size - received : 0; }

private:
    enum class Stage { Command, Requests, Message, FileLine, Offer, OfferName, OfferSize, Body, Done };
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
    bool roomFor(qint64 fileSize, qint64 &keepFree) const;
    bool bodyTooSlow() const;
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

    // The body being received.
    std::unique_ptr<ReceivedFile> file;
    bool hasFileSlot = false;
    QByteArray key;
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

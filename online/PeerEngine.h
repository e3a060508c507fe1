#pragma once
// The peer side of the community: the server other users' copies connect to (one command per
// connection: "R" wanted files, "M" a private message, "F" a private file, "S" a file answering
// one of our requests) and the sending ends (private messages, request lines, files).
//
// Incoming connections live on one network thread of the engine, driven by socket events;
// every peer is treated as hostile: only listed addresses get in, connections are capped in
// total and per address (when they run out, an address holding more than its share gives way
// to one holding less), lines and blocks are bounded, and files land only under the
// downloads folder. Each upload runs on a thread of its own. Everything the window needs
// arrives as queued signals on the thread that created the engine; no engine thread ever waits
// for that thread.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "online/PeerWire.h"

class QThread;
class QThreadPool;
class PeerServerWorker;

struct PeerEngineOptions
{
    QString downloadsFolder;     // received files go to "Users/<nick>/" and "Requests/<profile>/" in it
    QString peersFile;           // the Peers work table: the addresses let in and their nicknames
    QHostAddress listenAddress = QHostAddress::Any;
    QHostAddress localAddress;   // when set, outgoing connections start from it
    int maxConnections = 64;          // open incoming connections, all addresses
    // From one address: room for the most uploads one user may run at once (10) beside a
    // request list and a message. A connection over it is closed at once; for a listed address
    // that is logged (peerRefused), at most once per address in refusalLogMs.
    int maxConnectionsPerAddress = 12;
    // Private files ("F") being received at once, all addresses, and from one address: room for
    // the most uploads one user may run at once. Files answering our requests ("S") are not
    // counted here: they have the download slots (setDownloadSlots) to themselves.
    int maxIncomingFiles = 16;
    int maxPrivateFilesPerAddress = 10;
    int timeoutMs = PeerTimeoutMs;    // connects, lines and blocks
    // Private bodies share the file slots, and requested bodies the download slots, fairly by
    // address: a slot's share is the slots divided by the addresses holding or asking for one.
    // A body that waits less than timeoutMs for each read can still trickle, and our own upload
    // limit, shared by many uploads, goes far below any floor: a body of an address within its
    // share is never cut for its pace. When every slot is taken, an offer is given one only by
    // a body of an address above its share: the address holding most gives way, slowest body
    // first, to an address below its share; a body of such an address that has averaged less
    // than minBodyRate bytes a second once bodyGraceMs have passed gives way to anyone. An
    // address that holds no file slot at all is given one by the body that has held its slot
    // longest (a trickling one first), once bodyGraceMs have passed.
    int bodyGraceMs = 30000;
    qint64 minBodyRate = 1024;
    int refusalLogMs = 10000;
    // An address whose answer was refused for want of a download slot counts as asking for one
    // this long: a slot that frees is kept for it from addresses holding their share already
    // (a sharer offers a refused answer again after half a minute).
    int answerWaitMs = 60000;
    // A received file must leave this much free on the downloads folder's disk: the larger of
    // reserveBytes and reservePercent of the disk. An offer is refused when its own size would
    // break it; a running download is stopped when what it really writes would.
    qint64 reserveBytes = qint64(256) << 20;
    int reservePercent = 5;
    // Free and total bytes of the disk that holds the folder; false when unknown. Unset: the
    // file system's own figures.
    std::function<bool(const QString &folder, qint64 &freeBytes, qint64 &totalBytes)> diskSpace;
};

// Why a peer's connection, offer or body was turned away (receiving side), or why our own offer
// did not become an upload (sending side).
enum class PeerRefusal
{
    NoFileSlot,       // every file slot is taken and no body had to give way
    NoDownloadSlot,   // an "S" offer while every download slot is taken
    ConnectionCap,    // more connections from the address than it may hold
    GaveWayToShare,   // a body of an address above its share, cut for an address below it
    GaveWayToTrickle, // a body above its share and below the floor rate, cut for another offer
    GaveWayToNewcomer,// the longest-held body, cut for an address that held no slot at all
    Refused,          // sending: the receiver answered "1" (no free slot) or an answer we do not know
    NoAnswer,         // sending: the receiver closed the connection before any answer
    // An "S" offer refused for the state of its request, on the receiving side ...
    RequestCompleted,    // the request was completed already
    RequestFailedBefore, // an earlier file of that sender did not answer the request
    RequestNotWaiting,   // no request waits for it (unknown, paused, being received, other size or hashes)
    // ... and on the sending side, as the receiver's answer told it.
    RefusedCompleted,
    RefusedFailedBefore,
    RefusedNotWaiting,
};

// The answer line to an "S" offer: "0" takes the file; the others refuse it and say why, so that
// the sender can tell its user. A sender that knows only "0" takes every other answer as a refusal.
QByteArray OfferRefusalAnswer(PeerRefusal reason);
// The sending side's reason for an answer other than "0".
PeerRefusal OfferRefusalOf(const QByteArray &answer);

// Where a peer listens and how it is called.
struct PeerTarget
{
    QString ip;
    int port = 0;
    QString nickname;
};

// An upload that answers a request of the receiver: the "S" line's fields and the profile name
// shown on the upload line.
struct RequestAnswer
{
    QString requestId;
    qint64 size = 0;
    QString crc, md5, sha1;
    QString profile;
};

// An "S" offer as it arrived (fields of the unscrambled line) and the request side's verdict.
struct RequestOffer
{
    QString requestId, size, crc, md5, sha1;
    QString peerIp;
};
struct RequestVerdict
{
    enum Kind { Accept, Refuse, Drop } kind = Refuse; // Drop: close without an answer
    QString profile;                                  // with Accept: the request's profile name
    // With Refuse: why (RequestCompleted, RequestFailedBefore or RequestNotWaiting).
    PeerRefusal refusal = PeerRefusal::RequestNotWaiting;
    // With Accept: the largest file taken for it (-1: any size the disk can take).
    qint64 sizeLimit = -1;
};
// Runs on the engine's network thread: it must be thread-safe (its own database connection).
using RequestOfferCheck = std::function<RequestVerdict(const RequestOffer &offer)>;
// Takes one received request entry (the request line, TAB, the sender's IPv4 address): New
// when it was queued, Known when the queue already held it, Stop when the queue holds more than
// it takes (or the line is not a request line), and the list is read no further. Only New lines
// keep a list open: a list that brings nothing new ends when the time-out passes. Runs on the
// network thread.
enum class RequestTaken { New, Known, Stop };
using RequestSink = std::function<RequestTaken(const QString &entry)>;

class PeerEngine : public QObject
{
    Q_OBJECT
public:
    explicit PeerEngine(const PeerEngineOptions &options, QObject *parent = nullptr);
    ~PeerEngine() override; // stops listening, ends every transfer and waits for the threads

    const PeerEngineOptions &options() const { return opts; }
    void setDownloadsFolder(const QString &folder); // for the next received files
    void setPeersFile(const QString &file);

    // Starts listening on the port (0: a free one, see listenPort), stopping a previous listen;
    // false when it cannot.
    bool listen(quint16 port);
    // Stops listening; connections already in keep going.
    void stopListening();
    bool isListening() const { return listening.load(); }
    quint16 listenPort() const { return port.load(); }
    // Ends every incoming connection and every upload at once (each ends as failed).
    void abortTransfers();

    // ---- Limits, read by the engine threads while they run ----
    void setDownloadSlots(int count) { downSlots.store(count); }   // "S" files at once (not "F")
    void setDownloadSpeed(int kilobytes) { downSpeed.store(kilobytes); } // KB/s, 0 = none
    void setUploadSpeed(int kilobytes) { upSpeed.store(kilobytes); }
    // The total download rate of the last refresh (KB/s), which the receiving throttle follows.
    void setDownloadRate(qint64 kilobytes) { downRate.store(kilobytes); }
    int downloadSpeed() const { return downSpeed.load(); }
    int uploadSpeed() const { return upSpeed.load(); }
    qint64 downloadRate() const { return downRate.load(); }
    int downloadSlots() const { return downSlots.load(); }

    // ---- Requests ----
    // Where "R" lines go; without a sink a list is not read.
    void setRequestSink(RequestSink sink);
    RequestSink requestSink() const;
    // Decides "S" offers; without it every offer is refused.
    void setRequestOfferCheck(RequestOfferCheck check);
    RequestOfferCheck requestOfferCheck() const;
    // With holding on, a requested file that arrived keeps its connection open until
    // settleRequestedFile says whether it answers the request: the sender then learns whether
    // it was kept. Its hold (PeerVerdictHoldMs) starts when requestedFileCheckStarted says a
    // check has begun to read it; until then it waits its turn, telling the sender so. When the
    // hold passes the sender is told the file was not kept, and requestedFileHoldPassed asks
    // for the check to stop.
    void setHoldRequestedFiles(bool hold) { holdRequested.store(hold); }
    bool holdsRequestedFiles() const { return holdRequested.load(); }
    void settleRequestedFile(const QByteArray &key, bool kept);
    void requestedFileCheckStarted(const QByteArray &key);
    // Called once the check has its verdict, before acting on it: false when the sender was
    // told already that the file was not kept (the file must then go); otherwise the hold can
    // no longer pass before settleRequestedFile. Waits for the network thread, which never
    // waits for the caller.
    bool claimRequestedFile(const QByteArray &key);

    // ---- Sending ----
    // Starts sending the file: "F" (private) without an answer, "S" with one. Returns the
    // upload's transfer key ("UP" + a number). uploadStarted follows once the receiver said
    // "0" and the file is open; uploadFinished always follows.
    QByteArray sendFile(const QString &path, const PeerTarget &peer, const RequestAnswer *answer = nullptr);
    // Sends a private message ("M") on a pool thread; messageSent(tag, ok) follows.
    void sendMessage(const PeerTarget &peer, const QString &text, quint64 tag);
    int runningUploads() const { return uploads.load(); }
    int runningDownloads() const { return downloads.load(); }

    // Blocking sends for worker threads (the request sender): connect, write the command and
    // its lines. False on any failure.
    static bool SendMessageNow(const PeerTarget &peer, const QString &text, const QHostAddress &local,
                               int timeoutMs = PeerTimeoutMs);
    // "R": the lines (each a request line) scrambled, then the empty line.
    static bool SendRequestLinesNow(const PeerTarget &peer, const QStringList &lines, const QHostAddress &local,
                                    int timeoutMs = PeerTimeoutMs);

signals:
    // A listed peer's private message (peerId from the Peers table at its arrival).
    void privateMessage(qint64 peerId, const QString &ip, const QString &text);
    // A download line: key "DOWN" + number; path is where the file will be named (it may get a
    // free "(n)" name if that name is taken at the end); requestId and profile empty for "F".
    void downloadStarted(const QByteArray &key, qint64 size, const QString &path, const QString &ip,
                         const QString &nickname, const QString &requestId, const QString &profile);
    void downloadProgress(const QByteArray &key, qint64 bytes);
    // A file refused before its body because it would leave less than keepFree bytes free on
    // the disk; nothing was written (profile empty for "F").
    void downloadRefused(const QString &ip, const QString &nickname, const QString &name, qint64 size,
                         const QString &profile, qint64 keepFree);
    // A requested file was offered under a name that is already taken in its folder: nothing
    // was received from the peer at ip; path is the file that stands there.
    void requestedFilePresent(const QString &requestId, const QString &ip, const QString &path);
    // A running download stopped because what it writes would leave less than keepFree bytes
    // free on the disk; downloadFinished (not ok) follows, and nothing of it stays.
    void downloadOutOfSpace(const QByteArray &key, qint64 keepFree);
    // A running download was cut to give its slot to another address's offer (one of the
    // GaveWay reasons); downloadFinished (not ok) follows.
    void downloadGaveWay(const QByteArray &key, PeerRefusal reason);
    // A listed peer's connection or offer was turned away (NoFileSlot, NoDownloadSlot,
    // ConnectionCap); name is the offered file's ("F"), empty when not known yet. At most one
    // per address and reason in refusalLogMs.
    void peerRefused(const QString &ip, const QString &nickname, const QString &name, PeerRefusal reason);
    // ok: every byte arrived and the file has its name (path, final); otherwise nothing stays.
    void downloadFinished(const QByteArray &key, const QString &requestId, const QString &profile,
                          const QString &path, bool ok);
    // A held requested file got no verdict within its hold: its sender was told it was not kept,
    // so it must not be kept.
    void requestedFileHoldPassed(const QByteArray &key);
    void uploadStarted(const QByteArray &key, qint64 size, const QString &path, const QString &nickname,
                       const QString &profile);
    void uploadProgress(const QByteArray &key, qint64 bytes);
    // started: uploadStarted was sent for this key; ok: every byte was written and the receiver
    // closed the connection as it does after a file it kept (it resets it after one it dropped).
    void uploadFinished(const QByteArray &key, bool started, bool ok);
    // Our offer was turned down before any byte of the file left (Refused, NoAnswer);
    // uploadFinished (not started) follows.
    void uploadRefused(const QByteArray &key, const QString &path, const QString &nickname, PeerRefusal reason);
    void messageSent(quint64 tag, bool ok);

private:
    friend class PeerServerWorker;
    friend class PeerConnection;
    friend class PeerUpload;
    QByteArray nextUploadKey();

    PeerEngineOptions opts;
    mutable QMutex optionLock; // downloads folder, peers file, offer check, request sink
    QThread *network = nullptr;
    PeerServerWorker *worker = nullptr;
    RequestSink sink;
    RequestOfferCheck offerCheck;
    std::atomic<bool> listening{false};
    std::atomic<quint16> port{0};
    std::atomic<int> downSlots{3}, downSpeed{0}, upSpeed{0};
    std::atomic<qint64> downRate{0};
    std::atomic<int> uploads{0}, downloads{0};
    std::atomic<qint64> lastUploadKey{0};
    std::atomic<bool> closing{false};
    std::atomic<bool> holdRequested{false};
    QList<QThread *> uploadThreads; // owned; touched on the engine's own thread only
    QMutex paceLock;
    QElapsedTimer paceClock;
    qint64 paceNextUs = 0; // when the next bytes under the upload limit may leave
    std::unique_ptr<QThreadPool> messagePool;

public:
    // Used by the engine's threads.
    // Waits until `bytes` more may leave under the upload limit, which every upload's every
    // byte shares in the order they ask; false when stop says so first. No limit: at once.
    bool paceUpload(qint64 bytes, const std::function<bool()> &stop);
    QString downloadsFolder() const;
    QString peersFile() const;
    bool stopping() const { return closing.load(); }
    std::atomic<int> &uploadCount() { return uploads; }
    std::atomic<int> &downloadCount() { return downloads; }
};

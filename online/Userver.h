#pragma once
// The community window (Fserver): the servers list, the public chat, the events log and the
// users list around the community-server client; pages for transfers, requests and private
// chats that the peer side fills. Created once at start-up; closing only hides it.
#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "online/CommunityClient.h"
#include "online/PeerEngine.h"
#include "online/PeersTable.h"
#include "online/RequestExchange.h"
#include "online/RequestList.h"

class AbsDatabase;
class CommunityClient;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QSplitter;
class QTabWidget;
class QTextBrowser;
class WorkerThread;
class QTextEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QTreeView;
class QTimer;
class RequestListModel;
class QProgressBar;
class QTimer;

// Ttransfers: one running upload or download with its line in a transfer list.
struct Ttransfers
{
    QByteArray key;
    QString path;
    qint64 size = 0;
    qint64 transferred = 0;
    qint64 rate = 0;
    QProgressBar *gauge = nullptr; // shows the percent label too
    QString nickname;
    QString profile;
    QString transferredText;
    QString rateText;
    QString etaText;
    qint64 last = 0;
    QTreeWidgetItem *item = nullptr;
    QString ip;         // downloads: the sender's address
    QString stopReason; // downloads: why the engine stopped it, added to its failure line
    bool checking = false; // downloads: arrived, its bytes are being checked against the request
    qint64 startedMs = 0;  // when the first byte moved (ms since the epoch), for the time left
};

// A received file that waits for, or is under, the check of its bytes against a request.
struct ReceivedFileCheck
{
    QByteArray key; // its download line; empty for a file that stood in the folder already
    QString requestId, path, senderIp;
    bool holdPassed = false; // its sender was told it was not kept: it must not be kept
};

class TFserver : public QWidget
{
    Q_OBJECT
public:
    explicit TFserver(QWidget *parent = nullptr);
    ~TFserver() override;

    // ---- Controls (designer names as objectName) ----
    QTabWidget *PageControl1 = nullptr;
    QWidget *TntTabSheet1 = nullptr, *TntTabSheet2 = nullptr, *TabSheet1 = nullptr,
            *TabSheet2 = nullptr, *TabSheet3 = nullptr, *TabSheet5 = nullptr;
    QTreeWidget *VirtualStringTree3 = nullptr; // servers
    QLineEdit *TntEdit1 = nullptr, *TntEdit2 = nullptr, *TntEdit3 = nullptr, *TntEdit4 = nullptr;
    QLabel *TntLabel1 = nullptr, *TntLabel2 = nullptr, *TntLabel3 = nullptr, *TntLabel5 = nullptr;
    QLabel *PasswordNote = nullptr;
    QToolButton *TntSpeedButton1 = nullptr; // insert
    QTextBrowser *RxRichEdit1 = nullptr;    // public chat
    QTextEdit *TntRichEdit1 = nullptr;      // public input
    QToolButton *TntSpeedButton4 = nullptr; // public Send
    QToolButton *TntSpeedButton6 = nullptr; // emoticons
    QToolButton *TntSpeedButton9 = nullptr; // multi-line
    QTreeWidget *VirtualStringTree4 = nullptr, *VirtualStringTree5 = nullptr; // transfers
    QTreeView *VirtualStringTree2 = nullptr;   // requests
    QTabWidget *PageControl2 = nullptr;        // private chats
    QLabel *TntLabel4 = nullptr;
    QLabel *Panel55 = nullptr;
    QTextBrowser *RxRichEdit2 = nullptr; // events
    QTreeWidget *VirtualStringTree1 = nullptr; // users
    QLabel *Panel33 = nullptr;
    QToolButton *SpeedButton1 = nullptr; // Connect toggle
    QToolButton *SpeedButton3 = nullptr; // Downloads
    QLabel *Image324 = nullptr, *TntPanel5 = nullptr;
    QToolButton *TntSpeedButton10 = nullptr, *TntSpeedButton14 = nullptr, *TntSpeedButton11 = nullptr,
                *TntSpeedButton15 = nullptr;
    QSlider *TrackBar1 = nullptr;
    QFrame *Panel38 = nullptr; // message panel
    QLabel *MessageTitle = nullptr, *MessageBody = nullptr;
    QToolButton *TntSpeedButton2 = nullptr, *TntSpeedButton3 = nullptr;
    QFrame *TntPanel6 = nullptr; // bandwidth panel
    QLabel *BandwidthTitle = nullptr;
    QLineEdit *Edit7 = nullptr, *Edit8 = nullptr;
    QToolButton *TntSpeedButton12 = nullptr, *TntSpeedButton13 = nullptr;
    QMenu *TntPopupMenu1 = nullptr, *TntPopupMenu2 = nullptr;
    QAction *Connect1 = nullptr, *Delete1 = nullptr;

    // ---- Shared with the peer side ----
    QMutex CriticalSection; // held by worker threads only, around the hand-over fields
    QByteArray HandoverKey, HandoverRequestId;
    QString HandoverText;
    qint64 HandoverNumber = 0;
    // Started by the Connect toggle with the peer port; false when the port cannot be listened
    // on. Unset: nothing to start (the client still connects).
    std::function<bool(int port)> StartPeerServer;
    std::function<void()> StopPeerServer;
    // Attention flag (the window's Tag): a private message arrived while it was not active.
    int AttentionTag = 0;

    // ---- Operations ----
    int CommunityState() const;
    CommunityClient *Client() const { return client; }
    QString ConnectionNickname() const { return nickname; }
    QString OwnAddress() const;
    QString ClientHost() const { return clientHost; }
    int ClientPort() const { return clientPort; }
    void ShowConnectionState();
    // Waits at most ms for clients that were told to stop (at a new connect and at the end).
    void WaitForStoppedClients(int ms);
    void LogEvent(const QString &text, const QColor &colour);
    void ShowMessagePanel(int textNumber, bool withCancel);
    void ShowBandwidthPanel(bool focusDownload);
    void ApplyLanguage();
    void UpdateChatTabs();
    void ScrollChatsToEnd();
    void HighlightPage(QWidget *page, bool on);
    bool PageHighlighted(QWidget *page) const;
    // Pressed: connect to the selected server; released: disconnect.
    void SpeedButton1Click();
    void SpeedButton3Click();
    void TntSpeedButton4Click(); // public Send
    void EmojiClickchat(int index);

    // Servers and users lists (UserverLists.cpp)
    AbsDatabase *ServersDb() const;
    AbsDatabase *PeersDb() const;
    void LoadServerList();
    void LoadPeerList();
    void TntSpeedButton1Click(); // insert a server
    void Connect1Click();
    void Delete1Click();
    void ServersHeaderClick(int column);
    QString GetServerDescription(const QString &host, int port);
    QString GetSelectedServerPassword();
    qint64 SelectedServerId() const { return selectedServer; }
    qint64 SelectedUserId() const { return selectedUser; }
    QList<PeerRow> ShownPeers() const { return shownPeers; }
    // Opening a private chat belongs to the peer side; a double click on a user calls it.
    std::function<void(qint64 peerId, const QString &text, bool activate)> OpenPrivateChat;

    // ---- Request list and exchange (UserverRequests.cpp) ----
    QToolButton *SpeedButton7 = nullptr, *SpeedButton8 = nullptr, *SpeedButton9 = nullptr;
    QLabel *Panel28 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *Resumeselection1 = nullptr, *Pauseselection1 = nullptr, *Deleteselection1 = nullptr,
            *Priority1 = nullptr, *High1 = nullptr, *Normal1 = nullptr, *Low1 = nullptr, *selectall1 = nullptr,
            *Invertselection1 = nullptr, *Cleancompleted1 = nullptr;
    RequestListModel *RequestModel = nullptr;
    // Hidden debugger page: the refresh's time, the request queue and its errors.
    QWidget *TntTabSheet3 = nullptr;
    QLabel *Label3 = nullptr, *Label5 = nullptr, *Label7 = nullptr, *Label9 = nullptr, *Label10 = nullptr;
    QTreeWidget *TntListBox1 = nullptr, *TntListBox2 = nullptr;
    // Requests received from peers (filled by the peer engine's thread, taken by the refresh).
    RequestQueue RequestsQueue;
    // The request sender's place in the lists (its reopen flags are Qmyquerys' and QpeersThread's Tags).
    std::shared_ptr<RequestSenderCursor> SenderCursor = std::make_shared<RequestSenderCursor>();
    int ThreadsendrequestsTag = 0;
    // Used by tests: the main database whose shared profiles answer requests (else the data module's).
    AbsDatabase *LibraryDbOverride = nullptr;

    AbsDatabase *RequestsDb() const;
    bool RequestsPaused() const { return requestsPaused->load(); }
    void LoadRequestList();
    void SetSelectedRequestsField(const QString &field, const QString &value);
    void ResetDownloadingRequests();
    QList<qint64> SelectedRequestIds() const;
    void SpeedButton7Click();
    void SpeedButton8Click();
    void SpeedButton9Click();
    void Cleancompleted1Click() { SpeedButton9Click(); }
    void PopupMenu1Popup(const QPoint &pos);
    void Deleteselection1Click();
    void VirtualStringTree2HeaderClick(int column);
    // The client loop's per-cycle check; starts the sender when everything allows it.
    void SyncStartRequestSender();
    bool RequestSenderMayRun() const;
    // The one-second refresh while the community client runs.
    void BMDThread1Update();
    // A queue line taken by the refresh: the shared file that answers it goes to the requester.
    void AnswerQueuedRequest(const QString &line);
    // A file offered for one of our requests ("S"); runs on the peer engine's thread.
    RequestVerdict CheckOffer(const RequestOffer &offer, const QString &libraryFile) const;
    // A requested file's download started / ended: the row becomes "D", then completed only when
    // the bytes of the file (or of an archive member) have the request's size and hashes, else
    // waiting again (and a received file that does not answer it is removed). An archive that
    // answers also completes every other waiting request one of its members answers. A file
    // that arrived is judged by the check thread (false here); one that did not waits again.
    void MarkRequestDownloadStarted(const QString &requestId);
    bool VerifyRequestDownload(const QString &requestId, const QString &path, bool received,
                               const QString &senderIp = QString());
    // A file offered for a request stands in the request's folder already: when its bytes answer
    // the request (and others), they are completed with it; otherwise that peer's offers for the
    // request, which can never be stored, are refused for the session. The file is never touched.
    void CompleteFromPresentFile(const QString &requestId, const QString &senderIp, const QString &path);
    // Received files are checked on worker threads, so that the window stays live however large
    // they are; the download line shows the check's progress meanwhile. One sender's files are
    // checked one at a time, and the files of different senders side by side, so that one
    // peer's answer never keeps another's waiting for its verdict.
    void QueueReceivedCheck(const ReceivedFileCheck &check);
    void StartNextReceivedCheck();
    // The sender of the arrived file was told it was not kept (its hold passed): its check
    // stops, or will not keep it when its turn comes.
    void StopReceivedCheck(const QByteArray &key);
    static constexpr int ReceivedCheckers = 3;
    QList<ReceivedFileCheck> PendingChecks;
    ReceivedFileCheck RunningChecks[ReceivedCheckers]; // while the checker of that place runs
    WorkerThread *CheckThreads[ReceivedCheckers] = {};
    bool ReceivedCheckRunning(int checker) const;
    // Offers for a request from an address whose file did not answer it ("ID" TAB address):
    // refused for the rest of the session. Read on the peer engine's thread.
    mutable QMutex notAnsweringLock;
    QSet<QString> NotAnswering;
    // Our answers to queued requests: the uploads running (key -> address TAB ID TAB path) and
    // those that went through, which are not sent again for the same request.
    QHash<QByteArray, QString> AnswersSending;
    QSet<QString> AnswersSent;
    // Answers that were refused or cut (address TAB ID TAB path -> when, ms of AnswerClock):
    // not offered again before AnswerRetryMs, so a requester that keeps asking while it cannot
    // take them does not get an offer a second.
    QHash<QString, qint64> AnswersRefused;
    QElapsedTimer AnswerClock;
    int AnswerRetryMs = 30000;
    // When a refusal was last logged (nickname TAB reason -> ms of AnswerClock): one a while.
    QHash<QString, qint64> RefusalsLogged;
    bool RefusalLogDue(const QString &nickname, int reason);
    // ---- Peer side: server, transfers (UserverTransfers.cpp), private chats (UserverPrivateChat.cpp) ----
    // The peer engine, made at first use with the two addresses below.
    PeerEngine *PeerServer();
    PeerEngine *PeerServerMade() const { return peerEngine.get(); } // null before the first use
    QHostAddress PeerListenAddress{QHostAddress::Any};
    QHostAddress PeerLocalAddress; // outgoing connections start here when set (tests)
    // Free and total bytes of the downloads folder's disk in place of the file system's (tests).
    std::function<bool(const QString &folder, qint64 &freeBytes, qint64 &totalBytes)> PeerDiskSpaceOverride;
    // The request list's part in transfers: a requested file ("S") started arriving, and it
    // ended (received: every byte is in and named). OnRequestDownloadEnded says whether the file
    // answers the request; unset, a received file counts as an answer.
    std::function<void(const QString &requestId)> OnRequestDownloadStarted;
    std::function<bool(const QString &requestId, const QString &path, bool received, const QString &senderIp)>
        OnRequestDownloadEnded;
    // Tests: the file chosen in the "Share file" dialog.
    std::function<QString(const QString &caption, const QString &start)> ChooseShareFileHook;

    QList<Ttransfers *> DownloadLines, UploadLines;
    QStringList FinishedUploads; // transfer keys of the uploads that ended
    qint64 TotalDownloadRate = 0; // KB/s of the last refresh
    QTimer *TransfersTimer = nullptr; // the per-second statistics
    QMenu *TntPopupMenu3 = nullptr, *PopupMenu2 = nullptr, *PopupMenu3 = nullptr;
    QAction *setchat1 = nullptr, *sendfile1 = nullptr, *Opendir1 = nullptr;
    void Createdownloadline(const QByteArray &key, qint64 size, const QString &path, const QString &ip,
                            const QString &requestId, const QString &profile);
    void updatedownloadrate(const QByteArray &key, qint64 bytes);
    void deletedownline(const QByteArray &key, const QString &requestId, const QString &path, bool received);
    // Logs the end of a download (with reason, in the user's language, when it failed) and
    // removes its line.
    void EndDownloadLine(Ttransfers *line, const QString &requestId, const QString &path, bool received, bool ok,
                         const QString &reason);
    void Createuploadline(const QByteArray &key, qint64 size, const QString &path, const QString &nickname,
                          const QString &profile);
    void updateuploadline(const QByteArray &key, qint64 bytes);
    void EndUpload(const QByteArray &key, bool started, bool ok);
    void refreshdownloadlist();
    void refreshuploadlist();
    void UpdateTransferStatistics();
    // Starts sending a file to the user with that Peers ID; answer set: a requested file. The
    // transfer key, or "" when the user is not listed.
    QByteArray StartUpload(const QString &path, qint64 peerId, const RequestAnswer *answer = nullptr);
    void ShareFileWithSelectedPeer();
    void ShareFileWithChatPeer();
    void TntPopupMenu3Popup();
    void Opendir1Click();
    static QString TransferSizeText(qint64 size);

    QWidget *Panel31 = nullptr; // private chats side bar
    QToolButton *SpeedButton4 = nullptr, *SpeedButton5 = nullptr, *SpeedButton6 = nullptr, *TntSpeedButton7 = nullptr;
    QWidget *TabSheet4 = nullptr; // the template chat (page 0, tab hidden)
    void OpenPrivateChatTab(qint64 peerId, const QString &text, bool activate);
    void SyncShowPrivateMessage(qint64 peerId, const QString &text);
    void SpeedButton2Click(const QString &suffix);
    QString GetActiveChatSuffix() const;
    void CloseActiveChatTab();
    void CloseAllChatTabs();
    void ClearActiveChat();

    // Used by tests: the interval between two logins after a failure, in ms.
    int RetryIntervalMs = 60000;
    // Used by tests: the own address instead of asking the lookup services.
    QString OwnAddressOverride;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildControls();
    QWidget *BuildServersPage();
    QWidget *BuildPublicChatPage();
    QWidget *BuildTransfersPage();
    QWidget *BuildRequestsPage();
    QWidget *BuildMessagesPage();
    QWidget *BuildDebuggerPage();
    void TranslateRequestsPage();
    // The hints and captions of the template chat panel and of every open private chat.
    void TranslateChatPanels();
    void FitColumnsToTitles();
    void StartRequestTimers();
    void StopRequestTimers();
    QWidget *BuildEventsPage();
    QWidget *BuildPanels();
    void PageControl1Change(int index);
    void SetPanelAreasEnabled(bool on);
    void HideMessagePanel();
    void HideBandwidthPanel(bool store);
    void CenterPanels();
    void ServersMenuPopup(const QPoint &pos);
    void ServersCellsRefresh();
    void StartClient();
    void StopClient();
    void ClientStateChanged(int state);
    void ClientHandshakeAccepted(const QString &suffix);
    void ClientWelcome(const QString &text);
    void ClientPublicMessages(const QList<PublicChatLine> &lines);
    void ClientPublicSent();
    void ClientConnectionLost(const QString &text);
    void ClientFinished();

    std::unique_ptr<AbsDatabase> ownServersDb, ownPeersDb; // when there is no data module
    QPointer<CommunityClient> client;
    QString nickname;
    QString clientHost;
    int clientPort = 0;
    int stoppedState = 0; // state shown when no client runs
    int messageTextNumber = 0;
    bool firstShown = false;
    bool wasMaximised = false;
    bool maximiseOnActivate = false;
    // Where the window was when it was last closed; none before its first close.
    std::optional<QPoint> rememberedPos;
    int sortColumn = 0, sortMark = 1;
    qint64 selectedServer = 0;
    qint64 selectedUser = 0;
    QList<PeerRow> shownPeers;
    QWidget *topBar = nullptr, *bottomBar = nullptr, *usersPanel = nullptr;
    std::unique_ptr<AbsDatabase> ownRequestsDb;
    std::shared_ptr<std::atomic<bool>> requestsPaused = std::make_shared<std::atomic<bool>>(false);
    QPointer<RequestSenderThread> senderThread;
    QTimer *refreshTimer = nullptr, *senderTimer = nullptr;
    bool refreshRunning = false;
    int requestSortColumn = 0, requestSortMark = 1;

    // Peer side.
    void SetUpPeerSide();
    void BuildChatTemplate(QWidget *page);
    QWidget *ChatControl(const QString &templ, const QString &suffix) const;
    bool ChatInputKey(QTextEdit *box, QKeyEvent *key);
    void ChatTabsMouseMove(const QPoint &at);
    void TntLabel6MouseDown(QObject *gauge);
    void ChatMessageSent(quint64 tag, bool ok);
    void AddTransferItem(QTreeWidget *list, Ttransfers *line, bool upload);
    void RemoveTransferLine(QList<Ttransfers *> &lines, Ttransfers *line);
    void ShowTransferLine(Ttransfers *line, bool upload);
    void LogTransfer(const QString &text, const QColor &colour, const QString &nickname);
    void LogRefusedDownload(const QString &ip, const QString &nickname, const QString &name, qint64 size,
                            const QString &profile, qint64 keepFree);
    std::unique_ptr<PeerEngine> peerEngine;
    quint64 chatTag = 0;
    QHash<quint64, QPair<QString, QString>> chatsSending; // tag -> suffix, text
};

extern TFserver *Fserver;

// TFmain.UpdateCommunityTrayIcon: the tray picture from the state and the attention marks.
void UpdateCommunityTrayIcon();
// The tray picture number for a state and attention (34, 35, 37 or 42).
int CommunityTrayImage(int state, bool attention);

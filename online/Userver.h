#pragma once
// The community window (Fserver): the servers list, the public chat, the events log and the
// users list around the community-server client; pages for transfers, requests and private
// chats that the peer side fills. Created once at start-up; closing only hides it.
#include <QColor>
#include <QMutex>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "online/PeersTable.h"
#include "online/RequestExchange.h"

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
class QTextEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QTreeView;
class QTimer;
class RequestListModel;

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
    // Requests received from peers (filled by the peer connections, taken by the refresh).
    RequestQueue RequestsQueue;
    // The request sender's place in the lists (its reopen flags are Qmyquerys' and QpeersThread's Tags).
    std::shared_ptr<RequestSenderCursor> SenderCursor = std::make_shared<RequestSenderCursor>();
    int ThreadsendrequestsTag = 0;
    // What the transfers side offers the request exchange; unset: no transfers.
    std::function<int()> DownloadLineCount, UploadLineCount;
    // Starts an upload that answers a request: the file, the requester's Peers ID and the queue line.
    std::function<void(const QString &path, qint64 peerId, const QString &queueLine)> StartRequestUpload;
    std::function<void()> FreeFinishedUploads, TransferStatistics;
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
    // A file offered for one of our requests ("S"), checked on the connection's thread.
    OfferAnswer CheckOffer(const QString &idText, const QString &sizeText, const QString &crc,
                           const QString &md5, const QString &sha1, QString *profileName);
    // A requested file's download started / ended: the row becomes "D", then completed only when
    // the file (or an archive member) has the request's size and CRC, else waiting again.
    void RequestDownloadStarted(qint64 id);
    bool RequestDownloadEnded(qint64 id, const QString &path);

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
    void ClientPublicMessage(const QString &address, const QString &text);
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
    QPoint rememberedPos{0, 0};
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
};

extern TFserver *Fserver;

// TFmain.UpdateCommunityTrayIcon: the tray picture from the state and the attention marks.
void UpdateCommunityTrayIcon();
// The tray picture number for a state and attention (34, 35, 37 or 42).
int CommunityTrayImage(int state, bool attention);

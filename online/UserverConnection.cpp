// The Connect toggle, the client's signals and the public chat of the community window.
#include "online/Userver.h"

#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/WindowServices.h"
#include "app/WorkFolders.h"
#include "online/ChatRendering.h"
#include "online/CommunityClient.h"
#include "online/PeersTable.h"
#include "online/ServersDatabase.h"
#include "platform/db/AbsDatabase.h"

#include <QDeadlineTimer>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>

namespace {

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);
const QColor kBlue(0, 0, 255);
const QColor kFuchsia(255, 0, 255);


} // namespace

// While a client exists its own state counts. Without one the answer is stoppedState, which
// SpeedButton1Click sets, so callers can still ask after StopClient has cleared the pointer.
int TFserver::CommunityState() const
{
    return client ? client->state() : stoppedState;
}

QString TFserver::OwnAddress() const
{
    return client ? client->ownAddress() : QString();
}

// The shared module's database is preferred; without the module the window makes one of its own on
// first use and keeps it. The pointer is lent, so the caller must not delete it, and it may not be
// open yet, which is why LoadServerList tests connected() first.
AbsDatabase *TFserver::ServersDb() const
{
    if (DataModule1)
        return &DataModule1->DBServers;
    auto *self = const_cast<TFserver *>(this);
    if (!self->ownServersDb)
        self->ownServersDb = std::make_unique<AbsDatabase>(QStringLiteral("DBServers"));
    return ownServersDb.get();
}

AbsDatabase *TFserver::PeersDb() const
{
    if (DataModule1)
        return &DataModule1->DBPeers;
    auto *self = const_cast<TFserver *>(this);
    if (!self->ownPeersDb)
        self->ownPeersDb = std::make_unique<AbsDatabase>(QStringLiteral("DBPeers"));
    return ownPeersDb.get();
}

// Acts on the button's checked state, so that state must already be the wanted one on entry. The
// button is disabled during the work and comes back on the paths that end without a running
// client; after StartClient this method leaves it disabled.
void TFserver::SpeedButton1Click()
{
    SpeedButton1->setEnabled(false);
    bool started = false;
    if (SpeedButton1->isChecked()) {
        clientHost.clear();
        stoppedState = CommunityDisconnected;
        ServerRow row;
        // The selection count is tested first because first() needs a non-empty list. The row is
        // then read afresh from the database by the id stored in the item.
        if (VirtualStringTree3->selectedItems().size() != 1
            || !FindServer(*ServersDb(), VirtualStringTree3->selectedItems().first()->data(0, Qt::UserRole).toLongLong(), row)) {
            SpeedButton1->setChecked(false);
            SpeedButton1->setEnabled(true);
            return;
        }
        // Must be set before StartClient, where GetSelectedServerPassword looks the password up by
        // this id and not by the list's selection.
        selectedServer = row.id;
        // A client stopped a moment ago may still hold the users table open.
        WaitForStoppedClients(2000);
        clientHost = row.ip;
        clientPort = row.port;
        bool peersReady = true;
        try {
            CreatePeersTable(*PeersDb(), PeersDbFile());
        } catch (...) {
            peersReady = false;
        }
        // With no users table the peer server is not started at all. An unset StartPeerServer
        // counts as success.
        if (!peersReady || (StartPeerServer && !StartPeerServer(Port))) {
            stoppedState = CommunityDisconnected;
            LogEvent(GetLangText(540), kRed);
        } else {
            started = true;
            nickname = Username;
        }
    } else {
        if (StopPeerServer)
            StopPeerServer();
        StopClient();
        stoppedState = CommunityDisconnected;
        // Built before clientHost is cleared below, since the description and the address in the
        // line both depend on it.
        LogEvent(GetLangText(588) + QStringLiteral(" - [") + GetServerDescription(clientHost, clientPort)
                     + QStringLiteral("] - ") + clientHost + QLatin1Char(':') + QString::number(clientPort),
                 kRed);
        clientHost.clear();
    }
    if (started) {
        StartClient();
    } else {
        UpdateChatTabs();
        SpeedButton1->setEnabled(true);
    }
    ShowConnectionState();
    FlushMouseMessages();
}

void TFserver::StartClient()
{
    StopClient();
    CommunityClientOptions options;
    options.host = clientHost;
    options.port = quint16(clientPort);
    options.password = GetSelectedServerPassword();
    options.nickname = nickname;
    options.peerPort = Port;
    options.serverDescription = GetServerDescription(clientHost, clientPort);
    options.downloadsFolder = Downloadsfolder;
    // The client is a thread of its own and is given the file's name, not this window's database
    // object.
    options.peersFile = PeersDb()->databaseFileName();
    options.proofWord = Proofword.toLatin1();
    options.ipLookupJson = Iplookupjson;
    options.ipLookupPage = Iplookuppage;
    options.ownAddress = OwnAddressOverride;
    options.aggressive = Agressive;
    options.retryIntervalMs = RetryIntervalMs;
    client = new CommunityClient(options, this);
    // The signals are connected before start(), so an early one is not lost. What the client emits
    // from its own thread is queued and handled in the window's thread, where widgets may be
    // touched.
    connect(client, &CommunityClient::stateChanged, this, &TFserver::ClientStateChanged);
    connect(client, &CommunityClient::logEvent, this, &TFserver::LogEvent);
    connect(client, &CommunityClient::handshakeAccepted, this, &TFserver::ClientHandshakeAccepted);
    connect(client, &CommunityClient::usersChanged, this, &TFserver::LoadPeerList);
    // Slots run in the order they were connected, so LoadPeerList has refilled the list by the
    // time peersTag is set.
    connect(client, &CommunityClient::usersChanged, this, [this] { SenderCursor->peersTag = 1; });
    connect(client, &CommunityClient::welcomeMessage, this, &TFserver::ClientWelcome);
    connect(client, &CommunityClient::publicMessages, this, &TFserver::ClientPublicMessages);
    connect(client, &CommunityClient::publicSent, this, &TFserver::ClientPublicSent);
    connect(client, &CommunityClient::connectionLost, this, &TFserver::ClientConnectionLost);
    client->start();
    SenderCursor->requestsTag = 1;
    StartRequestTimers();
}

void TFserver::StopClient()
{
    if (!client)
        return;
    CommunityClient *old = client;
    client = nullptr;
    StopRequestTimers();
    ResetDownloadingRequests();
    // Cut off before it is asked to stop, so that signals from its shutdown are not taken for news
    // of the next connection.
    old->disconnect(this);
    // The old client deletes itself once its thread is over. A thread that has already ended does
    // not emit finished again, hence the separate branch for that case.
    old->requestStop();
    // The thread ends on its own within a moment; the window does not wait for it.
    if (old->isFinished())
        old->deleteLater();
    else
        connect(old, &QThread::finished, old, &QObject::deleteLater);
}

void TFserver::WaitForStoppedClients(int ms)
{
    // One deadline is shared by the old clients: if the first of two uses 1500 of 2000 ms, the
    // second gets 500. A client still running when the time is up is left to itself and the caller
    // goes on.
    QDeadlineTimer deadline(ms);
    for (CommunityClient *old : findChildren<CommunityClient *>()) {
        if (old == client)
            continue;
        old->requestStop();
        old->wait(deadline);
    }
}

void TFserver::ClientStateChanged(int)
{
    ShowConnectionState();
}

void TFserver::ClientHandshakeAccepted(const QString &suffix)
{
    LogEvent(GetLangText(587) + suffix, kGreen);
    AppendChatLine(RxRichEdit1, GetLangText(601) + suffix, nullptr, RxRichEdit1->palette().color(QPalette::Text), QString());
    ScrollRichEditToEnd(RxRichEdit1);
    if (PageControl1->currentWidget() != TntTabSheet2)
        HighlightPage(TntTabSheet2, true);
}

void TFserver::ClientWelcome(const QString &text)
{
    AppendChatLine(RxRichEdit1, text, &EmoticonImages(), kFuchsia, QString());
    if (PageControl1->currentWidget() != TntTabSheet2)
        HighlightPage(TntTabSheet2, true);
}

void TFserver::ClientPublicMessages(const QList<PublicChatLine> &lines)
{
    if (CommunityState() != CommunityConnected)
        return;
    const QString own = OwnAddress();
    QHash<QString, QString> nicknames;
    for (const PeerRow &peer : shownPeers)
        nicknames.insert(peer.ip, peer.nickname);
    // The text pointers refer into lines, which outlives this list, so the texts need not be
    // copied.
    QList<QPair<QString, const QString *>> shown; // nickname, text
    for (const PublicChatLine &line : lines) {
        // Own lines are skipped because TntSpeedButton4Click has already written them. A sender
        // missing from the users list is dropped below, as there is no nickname to show.
        if (line.address.isEmpty() || line.address == own)
            continue;
        const auto sender = nicknames.constFind(line.address);
        if (sender != nicknames.constEnd())
            shown.append({*sender, &line.text});
    }
    if (shown.isEmpty())
        return;
    // The pane keeps only its last lines, so the older ones of a long list would go again at
    // once; the rest go in as one edit, laid out and painted once.
    const qsizetype first = std::max<qsizetype>(0, shown.size() - MaxChatPaneLines);
    QTextCursor batch(RxRichEdit1->document());
    batch.beginEditBlock();
    // If the limit were 100, a list of 130 would start at index 30 and a list of 40 at index 0.
    for (qsizetype i = first; i < shown.size(); ++i)
        AppendChatLine(RxRichEdit1, *shown.at(i).second, &EmoticonImages(), kGreen, shown.at(i).first);
    batch.endEditBlock();
    ScrollRichEditToEnd(RxRichEdit1);
    if (PageControl1->currentWidget() != TntTabSheet2)
        HighlightPage(TntTabSheet2, true);
}

void TFserver::ClientPublicSent()
{
    // Ends the wait begun in TntSpeedButton4Click. Without a connection the button stays as it is.
    if (CommunityState() == CommunityConnected)
        TntSpeedButton4->setEnabled(true);
}

void TFserver::ClientConnectionLost(const QString &text)
{
    // A loss reported after the user has switched the toggle off is no news and is not logged.
    if (!SpeedButton1->isChecked())
        return;
    LogEvent(text, kRed);
    ShowConnectionState();
}

void TFserver::TntSpeedButton4Click()
{
    const QString text = TrimMessage(TntRichEdit1->toPlainText());
    if (text.isEmpty()) {
        TntRichEdit1->clear();
        return;
    }
    // While the previous message is still on its way the typed text stays in the box, so the user
    // can send it later.
    if (!TntSpeedButton4->isEnabled() || !client)
        return;
    TntSpeedButton4->setEnabled(false);
    client->setOutbox(text);
    // Shown at once, without waiting for publicSent; a private message, by contrast, appears after
    // ChatMessageSent reports success.
    AppendChatLine(RxRichEdit1, text, &EmoticonImages(), kBlue, nickname);
    TntRichEdit1->clear();
    FlushMouseMessages();
    FlushKeyboardMessages();
}

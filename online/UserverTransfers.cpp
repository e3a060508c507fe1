// The community window's "Transfers" page: a line per running download and upload, the
// per-second statistics, the slot menus, and the ways a user starts sending a file to another
// user (the users list menu and the private chat's share button).
#include "online/Userver.h"

#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/Umain.h"
#include "app/WorkFolders.h"
#include "online/ChatRendering.h"
#include "online/CommunityClient.h"
#include "online/PeerWire.h"
#include "platform/DesktopServices.h"
#include "platform/db/AbsDatabase.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QProgressBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <limits>

namespace {

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);
const QColor kBlue(0, 0, 255);

// A linear search by the engine's transfer key. The result is borrowed: the list still owns the
// line. Null means no line has that key, and the progress handlers then drop the news.
Ttransfers *FindLine(const QList<Ttransfers *> &lines, const QByteArray &key)
{
    for (Ttransfers *line : lines)
        if (line->key == key)
            return line;
    return nullptr;
}

// FormatByteSize takes the fixed-point form the size columns keep, which holds sizes up to some
// 900 TB; a peer may announce any size up to 2^63 - 1 bytes, shown in terabytes then.
QString ByteText(qint64 bytes)
{
    // The division on the right keeps the product on the next line inside the range of Currency. A
    // size above that limit goes on to the terabyte form below.
    if (bytes >= 0 && bytes <= std::numeric_limits<Currency>::max() / CurrencyScale)
        return FormatByteSize(Currency(bytes) * CurrencyScale);
    if (bytes < 0)
        return FormatByteSize(0);
    // Two to the 40th, so the remainder taken below stays small enough to be multiplied by 100
    // without overflow.
    const qint64 terabyte = qint64(1) << 40;
    // The two decimals are cut, not rounded, and PadZeros keeps a leading zero: a remainder of 5
    // hundredths reads "05". The largest size, 2^63 - 1, gives 8388607 whole terabytes and 99
    // hundredths, shown as "8388607.99 TB" where the locale's decimal point is a dot.
    return QString::number(bytes / terabyte) + UserLocale().decimalPoint()
        + PadZeros(QString::number((bytes % terabyte) * 100 / terabyte), 2) + QStringLiteral(" TB");
}

// Percent done, rounded to four decimals: 1 byte of 3 gives 33.3333. A size of zero counts as
// complete, which also avoids the division, and a count that runs past the size is held at 100.
QString PercentText(qint64 transferred, qint64 size)
{
    double percent = size > 0 ? double(transferred) * 100.0 / double(size) : 100.0;
    percent = std::min(100.0, std::round(percent * 10000.0) / 10000.0);
    return UserPercentText(percent);
}

// What the log says for a refusal or a body that gave way.
QString RefusalText(PeerRefusal reason)
{
    // There is no default label, so a reason without a case here ends at the empty string below,
    // and the log line then carries only what the caller adds to it.
    switch (reason) {
    case PeerRefusal::NoFileSlot:
        return GetLangText(750);
    case PeerRefusal::NoDownloadSlot:
        return GetLangText(751);
    case PeerRefusal::ConnectionCap:
        return GetLangText(752);
    case PeerRefusal::GaveWayToShare:
        return GetLangText(753);
    case PeerRefusal::GaveWayToTrickle:
        return GetLangText(754);
    case PeerRefusal::GaveWayToNewcomer:
        return GetLangText(755);
    case PeerRefusal::Refused:
        return GetLangText(756);
    case PeerRefusal::NoAnswer:
        return GetLangText(757);
    case PeerRefusal::RequestCompleted:
        return GetLangText(760);
    case PeerRefusal::RequestFailedBefore:
        return GetLangText(761);
    case PeerRefusal::RequestNotWaiting:
        return GetLangText(762);
    case PeerRefusal::RefusedCompleted:
        return GetLangText(763);
    case PeerRefusal::RefusedFailedBefore:
        return GetLangText(764);
    case PeerRefusal::RefusedNotWaiting:
        return GetLangText(765);
    }
    return QString();
}

} // namespace

// Tells whether a refusal may be logged now, and notes the time if so. The same nickname and
// reason pass at most once in ten seconds: after an entry at 5000 ms, one at 14999 is held back
// and one at 15000 passes. A refusal held back doesn't renew the time, so a steady stream still
// gets a line now and then.
bool TFserver::RefusalLogDue(const QString &nickname, int reason)
{
    // The clock is started by whichever needs it first, this method or EndUpload. Both store times
    // read from it, so it must not be restarted while such times are kept.
    if (!AnswerClock.isValid())
        AnswerClock.start();
    const QString key = nickname + QLatin1Char('\t') + QString::number(reason);
    const qint64 now = AnswerClock.elapsed();
    const auto last = RefusalsLogged.constFind(key);
    if (last != RefusalsLogged.constEnd() && now - *last < 10000)
        return false;
    // Keeps the table bounded. Clearing it only means that some refusals may be logged again
    // before their ten seconds are over. The iterator found above is invalid from here on and
    // isn't used again.
    if (RefusalsLogged.size() > 1000)
        RefusalsLogged.clear();
    RefusalsLogged.insert(key, now);
    return true;
}

// Creates the engine on the first call and hands out the same one afterwards, so the signals below
// are connected once. The window owns it through peerEngine and callers only borrow the pointer.
// Code that must not bring an engine into being tests peerEngine instead of calling this.
PeerEngine *TFserver::PeerServer()
{
    if (peerEngine)
        return peerEngine.get();
    // These values are the ones at the time of creation. StartPeerServer sets the folder and the
    // peers file again, because the engine may have been made earlier by StartUpload.
    PeerEngineOptions options;
    options.downloadsFolder = Downloadsfolder;
    options.peersFile = PeersDb()->databaseFileName();
    options.listenAddress = PeerListenAddress;
    options.localAddress = PeerLocalAddress;
    options.diskSpace = PeerDiskSpaceOverride;
    peerEngine = std::make_unique<PeerEngine>(options);
    PeerEngine *engine = peerEngine.get();
    connect(engine, &PeerEngine::privateMessage, this,
            [this](qint64 peerId, const QString &, const QString &text) { SyncShowPrivateMessage(peerId, text); });
    connect(engine, &PeerEngine::downloadStarted, this,
            [this](const QByteArray &key, qint64 size, const QString &path, const QString &ip, const QString &,
                   const QString &requestId, const QString &profile) {
                Createdownloadline(key, size, path, ip, requestId, profile);
            });
    connect(engine, &PeerEngine::downloadProgress, this, &TFserver::updatedownloadrate);
    connect(engine, &PeerEngine::downloadRefused, this, &TFserver::LogRefusedDownload);
    connect(engine, &PeerEngine::requestedFilePresent, this, &TFserver::CompleteFromPresentFile);
    // Only the reason is stored here. The log line is written when the download ends, where
    // EndDownloadLine appends stopReason to the failure text.
    connect(engine, &PeerEngine::downloadOutOfSpace, this, [this](const QByteArray &key, qint64 keepFree) {
        if (Ttransfers *line = FindLine(DownloadLines, key))
            line->stopReason = QStringLiteral(" - ") + GetLangText(805).arg(ByteText(keepFree));
    });
    // Works as for lack of space: the text waits in the line until EndDownloadLine logs the
    // failure.
    connect(engine, &PeerEngine::downloadGaveWay, this, [this](const QByteArray &key, PeerRefusal reason) {
        if (Ttransfers *line = FindLine(DownloadLines, key))
            line->stopReason = QStringLiteral(" - ") + RefusalText(reason);
    });
    // These refusals have no transfer line to look up, so they go straight to the log. The name
    // may be empty, and then no space is left behind the text.
    connect(engine, &PeerEngine::peerRefused, this,
            [this](const QString &, const QString &nickname, const QString &name, PeerRefusal reason) {
                LogTransfer(RefusalText(reason) + (name.isEmpty() ? QString() : QLatin1Char(' ') + name), kRed,
                            nickname);
            });
    // AnswersSending holds the keys of uploads that answer a request. EndUpload takes the key out,
    // so a refusal handled after that would count as a file the user shared. For a shared file the
    // test stops at its first half and leaves the table of RefusalLogDue untouched.
    connect(engine, &PeerEngine::uploadRefused, this,
            [this](const QByteArray &key, const QString &path, const QString &nickname, PeerRefusal reason) {
                // A file the user shared is always logged; answers to requests, offered again
                // and again, once in a while.
                if (!AnswersSending.contains(key) || RefusalLogDue(nickname, int(reason)))
                    LogTransfer(RefusalText(reason) + QLatin1Char(' ') + ToFileUrlLink(path), kRed, nickname);
            });
    connect(engine, &PeerEngine::requestedFileHoldPassed, this, &TFserver::StopReceivedCheck);
    connect(engine, &PeerEngine::downloadFinished, this,
            [this](const QByteArray &key, const QString &requestId, const QString &, const QString &path, bool ok) {
                deletedownline(key, requestId, path, ok);
            });
    connect(engine, &PeerEngine::uploadStarted, this, &TFserver::Createuploadline);
    connect(engine, &PeerEngine::uploadProgress, this, &TFserver::updateuploadline);
    connect(engine, &PeerEngine::uploadFinished, this, &TFserver::EndUpload);
    connect(engine, &PeerEngine::messageSent, this, &TFserver::ChatMessageSent);
    // With holding on, the engine has to be told what became of a requested file; EndDownloadLine
    // does that through settleRequestedFile.
    engine->setHoldRequestedFiles(true);
    engine->setDownloadSlots(Downslots);
    engine->setDownloadSpeed(Downspeed);
    engine->setUploadSpeed(Upspeed);
    return engine;
}

// Prepares the page once: the hooks that start and stop the engine and open chats, the columns of
// both lists, the menus and the statistics timer. The engine itself isn't created here.
void TFserver::SetUpPeerSide()
{
    StartPeerServer = [this](int port) {
        // The first start creates the engine, later ones reuse it. The folder and the peers file
        // are set before listening so that transfers use the present ones. The caller gets the
        // result of listen.
        PeerEngine *engine = PeerServer();
        engine->setDownloadsFolder(Downloadsfolder);
        engine->setPeersFile(PeersDb()->databaseFileName());
        return engine->listen(quint16(port));
    };
    // Stopping never creates an engine, and an existing one is kept with its signal connections,
    // ready for the next start.
    StopPeerServer = [this] {
        if (!peerEngine)
            return;
        // Listening ends before the running transfers are aborted, so peers can't connect anew
        // while those are being ended.
        peerEngine->stopListening();
        peerEngine->abortTransfers();
    };
    OpenPrivateChat = [this](qint64 peerId, const QString &text, bool activate) {
        OpenPrivateChatTab(peerId, text, activate);
    };

    // The upload list takes its columns from the download list.
    for (QTreeWidget *list : {VirtualStringTree4, VirtualStringTree5}) {
        // Columns 0 to 6 get a width, and column 7, the profile, keeps the default. Column 2 stays
        // without text because the gauge is laid over it.
        list->setColumnWidth(0, 220);
        list->setColumnWidth(1, 80);
        list->setColumnWidth(2, 110);
        list->setColumnWidth(3, 80);
        list->setColumnWidth(4, 80);
        list->setColumnWidth(5, 70);
        list->setColumnWidth(6, 90);
        list->header()->setDefaultAlignment(Qt::AlignLeft);
    }

    // Builds one slot menu with the entries 1 to 10. The last digit of an object name tells the
    // menus apart: entry 3 is "N31" for downloads and "N32" for uploads.
    auto slotMenu = [this](const char *name, bool downloads) {
        auto *menu = new QMenu(this);
        menu->setObjectName(QLatin1String(name));
        for (int n = 1; n <= 10; ++n) {
            QAction *item = menu->addAction(QString::number(n));
            item->setObjectName(QStringLiteral("N%1%2").arg(n).arg(downloads ? 1 : 2));
            item->setCheckable(true);
            // The chosen number goes into the setting itself, and the refresh call then redraws
            // the button's "running/slots" text.
            connect(item, &QAction::triggered, this, [this, n, downloads] {
                (downloads ? Downslots : Upslots) = n;
                if (peerEngine)
                    peerEngine->setDownloadSlots(Downslots);
                downloads ? refreshdownloadlist() : refreshuploadlist();
            });
        }
        // The settings decide which entry is ticked, not the actions. Triggering a checkable
        // action flips its tick, so choosing the current number would clear it; setting all ticks
        // before each showing puts that right.
        connect(menu, &QMenu::aboutToShow, this, [menu, downloads] {
            const int current = downloads ? Downslots : Upslots;
            for (QAction *item : menu->actions())
                item->setChecked(item->text().toInt() == current);
        });
        return menu;
    };
    PopupMenu2 = slotMenu("PopupMenu2", true);
    PopupMenu3 = slotMenu("PopupMenu3", false);
    connect(TntSpeedButton10, &QToolButton::clicked, this, [this] { PopupMenu2->popup(QCursor::pos()); });
    connect(TntSpeedButton11, &QToolButton::clicked, this, [this] { PopupMenu3->popup(QCursor::pos()); });

    TntPopupMenu3 = new QMenu(this);
    TntPopupMenu3->setObjectName(QStringLiteral("TntPopupMenu3"));
    setchat1 = TntPopupMenu3->addAction(QString());
    setchat1->setObjectName(QStringLiteral("setchat1"));
    sendfile1 = TntPopupMenu3->addAction(QString());
    sendfile1->setObjectName(QStringLiteral("sendfile1"));
    TntPopupMenu3->addSeparator();
    Opendir1 = TntPopupMenu3->addAction(QString());
    Opendir1->setObjectName(QStringLiteral("Opendir1"));
    // The selection is tested because selectedUser alone doesn't tell whether a row is still
    // selected.
    connect(setchat1, &QAction::triggered, this, [this] {
        if (!VirtualStringTree1->selectedItems().isEmpty())
            OpenPrivateChatTab(selectedUser, QString(), true);
    });
    connect(sendfile1, &QAction::triggered, this, [this] { ShareFileWithSelectedPeer(); });
    connect(Opendir1, &QAction::triggered, this, [this] { Opendir1Click(); });
    VirtualStringTree1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The enabled state is worked out before the menu opens, so it fits the row selected at that
    // moment. The position comes in viewport coordinates, hence the mapping through the viewport.
    connect(VirtualStringTree1, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        TntPopupMenu3Popup();
        TntPopupMenu3->popup(VirtualStringTree1->viewport()->mapToGlobal(pos));
    });

    TransfersTimer = new QTimer(this);
    TransfersTimer->setObjectName(QStringLiteral("TransfersTimer"));
    // UpdateTransferStatistics shows the bytes moved between two ticks as a rate per second
    // without dividing by time. Another interval would make every rate wrong.
    TransfersTimer->setInterval(1000);
    connect(TransfersTimer, &QTimer::timeout, this, &TFserver::UpdateTransferStatistics);
    TransfersTimer->start();
}

// The choice of plain bytes applies to the size column only; the transferred and rate columns are
// made with ByteText directly.
QString TFserver::TransferSizeText(qint64 size)
{
    if (Showasbytes)
        return FormatThousands(double(size)) + QStringLiteral(" bytes");
    return ByteText(size);
}

// Gives a line its row and gauge. The item is created inside the list because setItemWidget needs
// a row that is already there, and from that call on the tree owns the gauge. The final
// ShowTransferLine needs both pointers set.
void TFserver::AddTransferItem(QTreeWidget *list, Ttransfers *line, bool upload)
{
    line->item = new QTreeWidgetItem(list);
    line->item->setData(0, Qt::UserRole, line->key);
    line->gauge = new QProgressBar;
    line->gauge->setObjectName(QStringLiteral("CLONE_Gauge1_") + QString::fromLatin1(line->key));
    // The range matches the millionths that ShowTransferLine computes.
    line->gauge->setRange(0, 1000000);
    line->gauge->setValue(0);
    line->gauge->setTextVisible(true);
    line->gauge->setAlignment(Qt::AlignCenter);
    line->gauge->setFormat(UserPercentText(0.0));
    QPalette palette = line->gauge->palette();
    palette.setColor(QPalette::Highlight, upload ? QColor(0xFF, 0x35, 0x35) : QColor(0x00, 0xBB, 0x00));
    line->gauge->setPalette(palette);
    line->gauge->installEventFilter(this); // a click on it selects its row
    list->setItemWidget(line->item, 2, line->gauge);
    ShowTransferLine(line, upload);
}

// Finds the row of a clicked gauge by comparing widget pointers in both lists, then selects it.
// The gauge covers its cell, so the tree doesn't select the row by itself. An object that is no
// gauge of either list changes nothing.
void TFserver::TntLabel6MouseDown(QObject *gauge)
{
    for (QTreeWidget *list : {VirtualStringTree4, VirtualStringTree5}) {
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = list->topLevelItem(i);
            if (list->itemWidget(item, 2) == gauge) {
                list->setCurrentItem(item);
                item->setSelected(true);
                list->setFocus();
                return;
            }
        }
    }
}

// Copies the line's stored texts into its row. It computes only the gauge and the size text; rate,
// amount and time left must be set in the line beforehand.
void TFserver::ShowTransferLine(Ttransfers *line, bool upload)
{
    if (!line->item)
        return;
    line->item->setText(0, QFileInfo(line->path).fileName());
    line->item->setIcon(0, QIcon::fromTheme(upload ? QStringLiteral("go-up") : QStringLiteral("go-down")));
    line->item->setText(1, TransferSizeText(line->size));
    line->item->setText(3, line->rateText);
    line->item->setText(4, line->transferredText);
    line->item->setText(5, line->etaText);
    line->item->setText(6, line->nickname);
    line->item->setText(7, line->profile);
    if (line->gauge) {
        // The gauge counts in millionths so sizes beyond 2 GiB fit.
        const double part = line->size > 0 ? std::min(1.0, double(line->transferred) / double(line->size)) : 0.0;
        // With 3 GiB of 4 GiB moved the part is 0.75 and the value 750000. The part was limited to
        // 1, so the value can't leave the gauge's range.
        line->gauge->setValue(int(part * 1000000.0));
        line->gauge->setFormat(PercentText(line->transferred, line->size));
    }
}

// Runs when the engine reports a started download. The new line belongs to DownloadLines until
// RemoveTransferLine deletes it.
void TFserver::Createdownloadline(const QByteArray &key, qint64 size, const QString &path, const QString &ip,
                                  const QString &requestId, const QString &profile)
{
    auto *line = new Ttransfers;
    line->key = key;
    line->path = path;
    line->size = size;
    // The nickname is looked up in the peers database by the sender's ip, whereas an upload
    // receives it with the signal.
    line->nickname = GetPeerNickname(*PeersDb(), ip);
    line->profile = profile;
    line->ip = ip;
    line->transferredText = ByteText(0);
    line->rateText = ByteText(0) + QStringLiteral("/s");
    // Stands until UpdateTransferStatistics has a first amount to estimate from.
    line->etaText = QStringLiteral("???");
    line->startedMs = QDateTime::currentMSecsSinceEpoch();
    // Only a download that answers a request has an id, and the hook is optional.
    if (!requestId.isEmpty() && OnRequestDownloadStarted)
        OnRequestDownloadStarted(requestId);
    // The line has to be in the list before the refresh, which shows the list's size on the slot
    // button.
    DownloadLines.append(line);
    AddTransferItem(VirtualStringTree4, line, false);
    refreshdownloadlist();
}

// The engine reports the total so far, not an increment, so the value replaces the old one.
// Nothing is redrawn here: the timer does that once a second, however often progress arrives.
void TFserver::updatedownloadrate(const QByteArray &key, qint64 bytes)
{
    if (Ttransfers *line = FindLine(DownloadLines, key))
        line->transferred = bytes;
}

// Writes to the transfers log and marks its tab, but only while another page is in front.
void TFserver::LogTransfer(const QString &text, const QColor &colour, const QString &nickname)
{
    AppendChatLine(RxRichEdit2, text, nullptr, colour, nickname);
    if (PageControl1->currentWidget() != TabSheet5)
        HighlightPage(TabSheet5, true);
}

void TFserver::LogRefusedDownload(const QString &ip, const QString &nickname, const QString &name, qint64 size,
                                  const QString &profile, qint64 keepFree)
{
    Q_UNUSED(ip);
    // The same pair of texts as for a failed download in EndDownloadLine: a profile marks the file
    // as an answer to a request.
    const int text = profile.isEmpty() ? 608 : 629;
    LogTransfer(GetLangText(text) + QLatin1Char(' ') + name + QStringLiteral(" (") + ByteText(size)
                    + QStringLiteral(") - ") + GetLangText(804).arg(ByteText(keepFree)),
                kRed, nickname);
}

// Handles the end of a download. A request whose file arrived whole is kept in the list and queued
// for a check, while everything else is finished at once through EndDownloadLine. An unknown key
// leads only to a redraw.
void TFserver::deletedownline(const QByteArray &key, const QString &requestId, const QString &path, bool received)
{
    Ttransfers *line = FindLine(DownloadLines, key);
    if (line) {
        // The engine names the file only once every byte is in; a failed one leaves nothing.
        const bool ok = received && FileSize64(path) == line->size;
        // Either mark is enough: a profile name or a request id.
        const bool request = !line->profile.isEmpty() || !requestId.isEmpty();
        if (request && ok && OnRequestDownloadEnded) {
            // Its bytes decide whether it answers the request; the line stays and shows the check.
            line->checking = true;
            // Empties the gauge for the check. The checking flag set above keeps
            // UpdateTransferStatistics from overwriting these texts every second.
            line->transferred = 0;
            line->rateText.clear();
            line->etaText = GetLangText(800);
            ShowTransferLine(line, false);
            QueueReceivedCheck({key, requestId, path, line->ip});
            return;
        }
        // The line is deleted in this call and must not be used after it.
        EndDownloadLine(line, requestId, path, received, ok, QString());
    }
    VirtualStringTree2->viewport()->update();
    refreshdownloadlist();
}

// Logs the result and removes the line. It serves downloads that end directly as well as lines
// with checking set, for which ok already carries the verdict.
void TFserver::EndDownloadLine(Ttransfers *line, const QString &requestId, const QString &path, bool received, bool ok,
                               const QString &reason)
{
    // A failed download may come without a path, so the one noted at its start is shown.
    const QString shown = ok ? path : line->path;
    // A reason handed in wins over the stopReason stored while the download ran; with neither,
    // nothing is appended.
    const QString why = reason.isEmpty() ? line->stopReason : QStringLiteral(" - ") + reason;
    if (!line->profile.isEmpty() || !requestId.isEmpty()) {
        // Without a check before, the hook decides here whether the file answers the request, and
        // its result replaces ok. The engine's answer, the log colour and the text below all
        // depend on the replaced value.
        if (!line->checking && OnRequestDownloadEnded)
            ok = OnRequestDownloadEnded(requestId, path, ok, line->ip);
        // The sender waits to hear whether its file was kept.
        if (received && peerEngine)
            peerEngine->settleRequestedFile(line->key, ok);
        if (ok)
            LogTransfer(GetLangText(628) + QLatin1Char(' ') + ToFileUrlLink(shown), kGreen, line->nickname);
        else
            LogTransfer(GetLangText(629) + QLatin1Char(' ') + shown + why, kRed, line->nickname);
    } else if (ok) {
        LogTransfer(GetLangText(607) + QLatin1Char(' ') + ToFileUrlLink(shown), kGreen, line->nickname);
    } else {
        LogTransfer(GetLangText(608) + QLatin1Char(' ') + shown + why, kRed, line->nickname);
    }
    // Comes after the logging, because the nickname and the path are read from the line that is
    // deleted here.
    RemoveTransferLine(DownloadLines, line);
    VirtualStringTree2->viewport()->update();
    refreshdownloadlist();
}

// The counterpart of Createdownloadline for files being sent. The line belongs to UploadLines from
// here on.
void TFserver::Createuploadline(const QByteArray &key, qint64 size, const QString &path, const QString &nickname,
                                const QString &profile)
{
    auto *line = new Ttransfers;
    line->key = key;
    line->path = path;
    line->size = size;
    line->nickname = nickname;
    line->profile = profile;
    line->transferredText = ByteText(0);
    line->rateText = ByteText(0) + QStringLiteral("/s");
    line->etaText = QStringLiteral("???");
    line->startedMs = QDateTime::currentMSecsSinceEpoch();
    UploadLines.append(line);
    AddTransferItem(VirtualStringTree5, line, true);
    refreshuploadlist();
}

// EndUpload compares this total with the file's size, so the last progress must have been stored
// before the upload's end is handled, or a complete upload is logged as failed.
void TFserver::updateuploadline(const QByteArray &key, qint64 bytes)
{
    if (Ttransfers *line = FindLine(UploadLines, key))
        line->transferred = bytes;
}

// Runs for every upload that ends, also for one that never started and so has no line. It settles
// the bookkeeping for request answers first, then logs and removes the line.
void TFserver::EndUpload(const QByteArray &key, bool started, bool ok)
{
    // Takes the key out in the same step. An empty result means the upload was no answer to a
    // request.
    const QString answer = AnswersSending.take(key);
    if (!answer.isEmpty() && started && ok)
        AnswersSent.insert(answer);
    // The time of the failure is kept with the answer, read from the clock that RefusalLogDue uses
    // too.
    if (!answer.isEmpty() && !(started && ok)) {
        if (!AnswerClock.isValid())
            AnswerClock.start();
        if (AnswersRefused.size() > 10000) // a session's worth; the oldest matter least
            AnswersRefused.clear();
        AnswersRefused.insert(answer, AnswerClock.elapsed());
    }
    Ttransfers *line = started ? FindLine(UploadLines, key) : nullptr;
    if (line) {
        ok = ok && line->transferred == line->size;
        const bool request = !line->profile.isEmpty();
        // Requests use 630 for success and 631 for failure, files shared by the user 609 and 610.
        const int text = request ? (ok ? 630 : 631) : (ok ? 609 : 610);
        LogTransfer(GetLangText(text) + QLatin1Char(' ') + ToFileUrlLink(line->path), ok ? kBlue : kRed, line->nickname);
        RemoveTransferLine(UploadLines, line);
        refreshuploadlist();
    }
    // Noted in every case, whether or not the upload started, had a line or succeeded.
    FinishedUploads.append(QString::fromLatin1(key));
}

// The list passed must be the one that holds the line. The pointer leaves the list before the
// memory goes, and deleting the item takes the row out of the tree, so nothing is left pointing at
// the freed line.
void TFserver::RemoveTransferLine(QList<Ttransfers *> &lines, Ttransfers *line)
{
    lines.removeOne(line);
    delete line->item; // takes its gauge with it
    delete line;
}

// Selects the first row if none is selected, then shows the running downloads against the slots:
// two running with three allowed reads "2/3".
void TFserver::refreshdownloadlist()
{
    if (VirtualStringTree4->selectedItems().isEmpty() && VirtualStringTree4->topLevelItemCount() > 0) {
        VirtualStringTree4->setCurrentItem(VirtualStringTree4->topLevelItem(0));
        VirtualStringTree4->topLevelItem(0)->setSelected(true);
    }
    VirtualStringTree4->viewport()->update();
    TntSpeedButton10->setText(QString::number(DownloadLines.size()) + QLatin1Char('/') + QString::number(Downslots));
}

void TFserver::refreshuploadlist()
{
    if (VirtualStringTree5->selectedItems().isEmpty() && VirtualStringTree5->topLevelItemCount() > 0) {
        VirtualStringTree5->setCurrentItem(VirtualStringTree5->topLevelItem(0));
        VirtualStringTree5->topLevelItem(0)->setSelected(true);
    }
    VirtualStringTree5->viewport()->update();
    TntSpeedButton11->setText(QString::number(UploadLines.size()) + QLatin1Char('/') + QString::number(Upslots));
}

// Runs on each tick of TransfersTimer. It turns the byte totals stored by the progress handlers
// into rates, amounts and times left, sums both directions, and passes the current settings on to
// the engine.
void TFserver::UpdateTransferStatistics()
{
    // Index 0 stands for uploads and 1 for downloads, in both arrays and in the flag given to
    // ShowTransferLine.
    qint64 totals[2] = {0, 0};
    const QList<Ttransfers *> *lists[2] = {&UploadLines, &DownloadLines};
    for (int l = 0; l < 2; ++l) {
        for (Ttransfers *line : *lists[l]) {
            if (line->transferred == 0 || line->checking)
                continue;
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            // The difference to the last tick, one second ago, is the rate.
            line->rate = line->transferred - line->last;
            line->last = line->transferred;
            totals[l] += line->rate;
            line->transferredText = ByteText(line->transferred);
            line->rateText = ByteText(line->rate) + QStringLiteral("/s");
            // The time left follows the average since the start: one second's count jumps with
            // every block on a slow line. A second in which nothing moved keeps the last estimate
            // (the average would only grow while the line stalls).
            const qint64 elapsed = std::max<qint64>(1, now - line->startedMs);
            // The bytes left times the time spent per byte so far: with 25 MB of 100 MB done after
            // 10000 ms, 75 * 10000 / 25 gives 30000 ms. The calculation is in doubles because the
            // product of bytes and milliseconds could overflow 64 bits.
            if (line->rate != 0)
                line->etaText = MillisecondsToClock(qint64(double(std::max<qint64>(0, line->size - line->transferred))
                                                           * double(elapsed) / double(line->transferred)));
            ShowTransferLine(line, l == 0);
        }
    }
    // In units of 1024 bytes per second, rounded down, so a rate below 1024 bytes counts as 0.
    TotalDownloadRate = totals[1] / 1024;
    // A speed setting of 0 means no limit and shows the infinity sign. Other values count in units
    // of 1024 bytes per second: 512 stands for 524288 bytes.
    auto limitText = [](int setting) {
        return setting == 0 ? QStringLiteral("\u221E") : ByteText(qint64(setting) * 1024) + QStringLiteral("/s");
    };
    if (CommunityState() != CommunityDisconnected || !DownloadLines.isEmpty() || !UploadLines.isEmpty()) {
        TntSpeedButton14->setText(ByteText(totals[1]) + QStringLiteral("/s [") + limitText(Downspeed) + QLatin1Char(']'));
        TntSpeedButton15->setText(ByteText(totals[0]) + QStringLiteral("/s [") + limitText(Upspeed) + QLatin1Char(']'));
        TntSpeedButton10->setText(QString::number(DownloadLines.size()) + QLatin1Char('/') + QString::number(Downslots));
        TntSpeedButton11->setText(QString::number(UploadLines.size()) + QLatin1Char('/') + QString::number(Upslots));
    }
    // Settings are handed over on every tick, so a change made elsewhere reaches a running engine
    // within about a second.
    if (peerEngine) {
        peerEngine->setDownloadRate(TotalDownloadRate);
        peerEngine->setDownloadSlots(Downslots);
        peerEngine->setDownloadSpeed(Downspeed);
        peerEngine->setUploadSpeed(Upspeed);
        peerEngine->setDownloadsFolder(Downloadsfolder); // the settings window may have changed it
    }
    VirtualStringTree4->viewport()->update();
    VirtualStringTree5->viewport()->update();
}

// Returns the engine's key for the upload, or an empty array if the peer isn't in the database.
// The engine is created if there is none yet. A null answer marks a file the user shares, not a
// reply to a request.
QByteArray TFserver::StartUpload(const QString &path, qint64 peerId, const RequestAnswer *answer)
{
    PeerRow row;
    if (!FindPeerById(*PeersDb(), peerId, row))
        return QByteArray();
    return PeerServer()->sendFile(path, {row.ip, row.port, row.nickname}, answer);
}

namespace {

// Returns an empty string if the user cancels. The hook, if set, takes the place of the file
// dialog and gets the same caption and start folder.
QString ChooseFileToShare(TFserver *window)
{
    const QString caption = GetLangText(605);
    // The remembered folder may be gone by now, so the dialog opens in the deepest part of it that
    // still exists.
    const QString start = DeepestExistingFolder(Initialdirsharefile);
    QString chosen;
    if (window->ChooseShareFileHook)
        chosen = window->ChooseShareFileHook(caption, start);
    else
        chosen = QFileDialog::getOpenFileName(window, caption, start, GetLangText(604) + QStringLiteral(" (*)"));
    // The folder is remembered only after a real choice, so cancelling leaves the last one in
    // place.
    if (!chosen.isEmpty())
        Initialdirsharefile = IncludeTrailingSlash(QFileInfo(chosen).absolutePath());
    return chosen;
}

} // namespace

void TFserver::ShareFileWithSelectedPeer()
{
    if (VirtualStringTree1->selectedItems().isEmpty())
        return;
    const QString chosen = ChooseFileToShare(this);
    if (chosen.isEmpty())
        return;
    StartUpload(chosen, selectedUser, nullptr);
}

void TFserver::ShareFileWithChatPeer()
{
    if (VirtualStringTree1->selectedItems().isEmpty())
        return;
    // The suffix names the peer of the active private chat; without one there is nobody to send
    // to.
    const QString suffix = GetActiveChatSuffix();
    if (suffix.isEmpty())
        return;
    // The suffix is the peer's ip with the letter o in place of each dot. Turning them back gives
    // the form the database is searched by.
    const QString ip = QString(suffix).replace(QLatin1Char('o'), QLatin1Char('.'));
    const QString chosen = ChooseFileToShare(this);
    if (chosen.isEmpty() || !FileExistsW(chosen))
        return;
    // A file that can't be read now is reported in the event log and not offered to the peer.
    if (FileIsLocked(chosen, FileUse::Read)) {
        LogEvent(GetLangText(180) + QLatin1Char(' ') + chosen, kRed);
        return;
    }
    // An id of 0 means no peer with this ip is known.
    const qint64 id = FindPeerIdByIP(*PeersDb(), ip);
    if (id != 0)
        StartUpload(chosen, id, nullptr);
}

// Starts with every action off and turns them on only for a peer found in the database that isn't
// this user, so each early return leaves a menu with nothing to choose.
void TFserver::TntPopupMenu3Popup()
{
    setchat1->setEnabled(false);
    sendfile1->setEnabled(false);
    Opendir1->setEnabled(false);
    PeerRow row;
    if (VirtualStringTree1->selectedItems().isEmpty() || !FindPeerById(*PeersDb(), selectedUser, row))
        return;
    if (row.ip == OwnAddress() || row.yourself)
        return;
    setchat1->setEnabled(true);
    sendfile1->setEnabled(true);
    // The peer's folder carries the nickname in the form ReceivedFileName gives it. An empty name
    // is ruled out because the path would then be the Users folder itself, which may well exist.
    const QString name = ReceivedFileName(row.nickname);
    Opendir1->setEnabled(!name.isEmpty() && QFileInfo(Downloadsfolder + QStringLiteral("Users/") + name).isDir());
}

// Opens the peer's own folder under Users if it exists, otherwise the downloads folder. The name
// is built as in TntPopupMenu3Popup, and the two must stay alike.
void TFserver::Opendir1Click()
{
    if (Downloadsfolder.isEmpty())
        return;
    // Makes sure there is a folder to show, even before anything was received.
    QDir().mkpath(Downloadsfolder);
    PeerRow row;
    QString folder = Downloadsfolder;
    if (FindPeerById(*PeersDb(), selectedUser, row)) {
        const QString name = ReceivedFileName(row.nickname);
        if (!name.isEmpty() && QFileInfo(Downloadsfolder + QStringLiteral("Users/") + name).isDir())
            folder = Downloadsfolder + QStringLiteral("Users/") + name;
    }
    ShowInFileManager(folder);
}

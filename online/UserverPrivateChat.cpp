// The private chats of the community window: one tab per peer, made from a hidden template, with
// messages sent straight to the peer's own server ("M") and received from it.
#include "online/Userver.h"

#include "app/LangTexts.h"
#include "app/LangWidgets.h"
#include "app/Settings.h"
#include "app/Umain.h"
#include "app/WindowServices.h"
#include "online/ChatInput.h"
#include "online/ChatRendering.h"
#include "online/CommunityClient.h"
#include "online/TabStripMenu.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

// Keeps one tab per private chat and carries messages between its controls and the peer server.
// Each tab's widgets are named after the template's, with CLONE_ in front and the peer's address,
// dots turned into o, at the end; the code finds them again by these names instead of keeping
// pointers. A sent message waits in chatsSending under a number until ChatMessageSent reports how
// it ended. The hidden template must stay at index 0, and having it as the current page means that
// no chat is active. UpdateChatTabs brings the surrounding controls into line after changes to the
// tabs or the users list.
QPixmap CommunityStateIcon(bool connected);

namespace {

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);
const QColor kBlue(0, 0, 255);

// With AddressOf this forms a pair that can be reversed, because a dotted numeric address contains
// no letter o of its own.
QString SuffixOf(const QString &ip) { return QString(ip).replace(QLatin1Char('.'), QLatin1Char('o')); }
QString AddressOf(const QString &suffix) { return QString(suffix).replace(QLatin1Char('o'), QLatin1Char('.')); }

// A themed picture, or a sign drawn as text where the desktop has no such icon.
QToolButton *ChatButton(QWidget *parent, const QString &name, const QString &icon, const QString &sign)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    const QIcon picture = QIcon::fromTheme(icon);
    if (picture.isNull())
        button->setText(sign);
    else
        button->setIcon(picture);
    button->setAutoRaise(true);
    return button;
}

QTextBrowser *ChatPane(QWidget *parent, const QString &name)
{
    auto *pane = new QTextBrowser(parent);
    pane->setObjectName(name);
    pane->setReadOnly(true);
    // Keeps the pane from loading a clicked link in place of the chat; the click is handed to the
    // main window instead, if there is one.
    pane->setOpenLinks(false);
    QObject::connect(pane, &QTextBrowser::anchorClicked, pane, [pane](const QUrl &url) {
        if (Fmain)
            Fmain->RichEditURLClick(pane, url.toString(), Qt::LeftButton);
    });
    return pane;
}

// The texts of a chat panel, at its creation and after a change of the interface language.
void TranslateChatPanel(QWidget *panel, const QString &prefix, const QString &suffix)
{
    // The suffix must bring its own underscore here, unlike in ChatControl, which adds one. The
    // template passes two empty strings and so gets the bare names.
    auto name = [&](const char *templ) { return prefix + QLatin1String(templ) + suffix; };
    SetLangHint(panel->findChild<QObject *>(name("TntSpeedButton8")), 611);
    SetLangCaption(panel->findChild<QObject *>(name("SpeedButton2")), 25);
}

// The chat panel with its pane and input bar; names are the template's, with the prefix and
// suffix of a copy when one is made.
QWidget *BuildChatPanel(QWidget *parent, const QString &prefix, const QString &suffix, QObject *filter)
{
    auto name = [&](const char *templ) { return prefix + QLatin1String(templ) + suffix; };
    auto *panel = new QWidget(parent);
    panel->setObjectName(name("Panel17"));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(ChatPane(panel, name("RxRichEdit3")), 1);
    auto *bar = new QWidget(panel);
    bar->setObjectName(name("Panel30"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    auto *input = new QTextEdit(bar);
    input->setObjectName(name("TntRichEdit3"));
    input->setAcceptRichText(false);
    input->setFixedHeight(48);
    // The filter is the window that builds the panel, so it sees the keys before the box does.
    input->installEventFilter(filter);
    // Runs after every change, so pasted text is held to the limit as well as typed text.
    QObject::connect(input, &QTextEdit::textChanged, input, [input] { KeepChatInputWithinLimit(input); });
    auto *multi = ChatButton(bar, name("TntSpeedButton8"), QStringLiteral("format-justify-left"), QStringLiteral("\u21B5"));
    // While this is checked, ChatInputKey lets Return through to the box instead of sending.
    multi->setCheckable(true);
    // Needs no substitute sign, since TranslateChatPanel gives it a caption that is shown beside
    // the icon.
    auto *send = ChatButton(bar, name("SpeedButton2"), QStringLiteral("mail-send"), QString());
    send->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto *emoticons = ChatButton(bar, name("TntSpeedButton5"), QStringLiteral("face-smile"), QStringLiteral("\u263A"));
    emoticons->setToolTip(QStringLiteral("Emojis"));
    row->addWidget(input, 1);
    row->addWidget(multi);
    row->addWidget(emoticons);
    row->addWidget(send);
    layout->addWidget(bar);
    // Comes after the buttons are made, because they are looked up by name.
    TranslateChatPanel(panel, prefix, suffix);
    return panel;
}

} // namespace

void TFserver::BuildChatTemplate(QWidget *pages)
{
    auto *tabs = static_cast<QTabWidget *>(pages);
    TabSheet4 = new QWidget;
    TabSheet4->setObjectName(QStringLiteral("TabSheet4"));
    auto *layout = new QVBoxLayout(TabSheet4);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(BuildChatPanel(TabSheet4, QString(), QString(), this));
    tabs->addTab(TabSheet4, QString());
    // Relies on the strip having been empty, so that the template is at index 0.
    tabs->setTabVisible(0, false);
    // Connected after the template is added, because adding the first page already changes the
    // current one.
    connect(tabs, &QTabWidget::currentChanged, this, [this] {
        UpdateChatTabs();
        PageControl1Change(PageControl1->currentIndex());
    });
    // The main window's close button follows the mouse over the active chat's tab.
    tabs->tabBar()->setMouseTracking(true);
    tabs->tabBar()->installEventFilter(this);
    // The template stays first whatever the user drags.
    connect(tabs->tabBar(), &QTabBar::tabMoved, this, [this](int, int) {
        // The move back emits tabMoved again, but then the template is at 0 and the test ends the
        // chain. A chat dragged to the front leaves the template at 1, which is moved to 0.
        const int at = PageControl2->indexOf(TabSheet4);
        if (at > 0)
            PageControl2->tabBar()->moveTab(at, 0);
    });
    // These signs go to the buttons that have no icon at this point; the others keep their
    // picture.
    const struct { QToolButton *button; const char *sign; } signs[] = {
        {SpeedButton4, "\u2715"}, {SpeedButton5, "\u2715\u2715"}, {SpeedButton6, "\u232B"}, {TntSpeedButton7, "\u21EA"}};
    for (const auto &s : signs)
        if (s.button->icon().isNull()) {
            s.button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            s.button->setText(QString::fromUtf8(s.sign));
        }
    auto *menu = new TTabStripMenu(tabs, 1, false);
    menu->OnClose = [this] { CloseActiveChatTab(); };
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { CloseActiveChatTab(); });
    connect(SpeedButton5, &QToolButton::clicked, this, [this] { CloseAllChatTabs(); });
    connect(SpeedButton6, &QToolButton::clicked, this, [this] { ClearActiveChat(); });
    connect(TntSpeedButton7, &QToolButton::clicked, this, [this] { ShareFileWithChatPeer(); });
}

void TFserver::TranslateChatPanels()
{
    for (int i = 0; i < PageControl2->count(); ++i) {
        QWidget *page = PageControl2->widget(i);
        if (page == TabSheet4) {
            TranslateChatPanel(page, QString(), QString());
        } else {
            const QString name = page->objectName();
            // Cuts from the last underscore and keeps it, as TranslateChatPanel expects, whereas
            // GetActiveChatSuffix skips it.
            TranslateChatPanel(page, QStringLiteral("CLONE_"), name.mid(name.lastIndexOf(QLatin1Char('_'))));
        }
    }
}

// An empty suffix gives null, so that the call sites that pass GetActiveChatSuffix do nothing when
// no chat is active. The search covers the whole window by name, so names must stay unique and
// callers must expect null for a closed chat.
QWidget *TFserver::ChatControl(const QString &templ, const QString &suffix) const
{
    if (suffix.isEmpty())
        return nullptr;
    return findChild<QWidget *>(QStringLiteral("CLONE_") + templ + QLatin1Char('_') + suffix);
}

// The empty string means that no chat is active, either because there is no page or because the
// hidden template is current.
QString TFserver::GetActiveChatSuffix() const
{
    QWidget *page = PageControl2->currentWidget();
    if (!page || page == TabSheet4)
        return QString();
    const QString name = page->objectName();
    return name.mid(name.lastIndexOf(QLatin1Char('_')) + 1);
}

void TFserver::SyncShowPrivateMessage(qint64 peerId, const QString &text)
{
    // Passes false for activate, so an incoming message does not pull the user away from another
    // page.
    OpenPrivateChatTab(peerId, text, false);
}

// Finds or makes the peer's tab, adds the text if there is any, and then either brings the chat
// forward or marks it as having news. An empty text just opens the chat. A peer not in the users
// table gets no tab.
void TFserver::OpenPrivateChatTab(qint64 peerId, const QString &text, bool activate)
{
    PeerRow row;
    if (!FindPeerById(*PeersDb(), peerId, row))
        return;
    if (row.ip == OwnAddress() || row.yourself)
        return; // no chat with oneself
    const QString suffix = SuffixOf(row.ip);
    auto *tab = ChatControl(QStringLiteral("TabSheet4"), suffix);
    if (!tab) {
        // Painting is held back while the tab is half built and must be switched on again at the
        // end of this block.
        setUpdatesEnabled(false);
        tab = new QWidget;
        tab->setObjectName(QStringLiteral("CLONE_TabSheet4_") + suffix);
        auto *layout = new QVBoxLayout(tab);
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget *panel = BuildChatPanel(tab, QStringLiteral("CLONE_"), QLatin1Char('_') + suffix, this);
        layout->addWidget(panel);
        // The tab has no parent until it is added here, and ChatControl searches the window's
        // children, so the lookups below have to follow.
        PageControl2->addTab(tab, QString());
        auto *pane = qobject_cast<QTextEdit *>(ChatControl(QStringLiteral("RxRichEdit3"), suffix));
        AppendChatLine(pane, GetLangText(535), &EmoticonImages(), pane->palette().color(QPalette::Text), QString());
        auto *send = qobject_cast<QToolButton *>(ChatControl(QStringLiteral("SpeedButton2"), suffix));
        // Captures the suffix, not the widgets, so the click looks them up by name.
        connect(send, &QToolButton::clicked, this, [this, suffix] { SpeedButton2Click(suffix); });
        auto *emoticons = qobject_cast<QToolButton *>(ChatControl(QStringLiteral("TntSpeedButton5"), suffix));
        connect(emoticons, &QToolButton::clicked, this, [this] { TntPopupMenu2->popup(QCursor::pos()); });
        setUpdatesEnabled(true);
        VirtualStringTree1->viewport()->update();
    }
    const int index = PageControl2->indexOf(tab);
    // Set on each call, so a changed nickname reaches an existing tab. The tooltip holds the full
    // name that the caption may cut short.
    const QString caption = TFmain::ShortenToWidth(QString(row.nickname).replace(QLatin1Char('&'), QStringLiteral("&&")), 100);
    PageControl2->setTabText(index, caption);
    PageControl2->setTabToolTip(index, row.nickname);
    PageControl2->setTabIcon(index, CommunityStateIcon(true));
    if (!text.isEmpty())
        AppendChatLine(qobject_cast<QTextEdit *>(ChatControl(QStringLiteral("RxRichEdit3"), suffix)), text,
                       &EmoticonImages(), kGreen, row.nickname);
    if (activate) {
        PageControl2->setCurrentWidget(tab);
        PageControl1->setCurrentWidget(TabSheet3);
        HighlightPage(TabSheet3, false);
    } else {
        // With no chat shown the strip stands on its hidden template: the chat that just began
        // comes forward, or the "Messages" page would show only the hint.
        if (GetActiveChatSuffix().isEmpty())
            PageControl2->setCurrentWidget(tab);
        if (PageControl1->currentWidget() != TabSheet3)
            HighlightPage(TabSheet3, true);
        if (PageControl2->currentWidget() != tab) {
            // The mark and the red caption last until UpdateChatTabs finds this tab current.
            tab->setProperty("highlighted", true);
            PageControl2->tabBar()->setTabTextColor(index, kRed);
        }
    }
    // Set before UpdateChatTabs, which also refreshes the tray icon.
    if (QGuiApplication::applicationState() != Qt::ApplicationActive || !isActiveWindow())
        AttentionTag = 1;
    UpdateChatTabs();
    if (activate) {
        HighlightPage(TabSheet3, false);
        if (auto *input = qobject_cast<QTextEdit *>(ChatControl(QStringLiteral("TntRichEdit3"), suffix))) {
            input->setFocus();
            QTextCursor cursor = input->textCursor();
            cursor.movePosition(QTextCursor::End);
            input->setTextCursor(cursor);
        }
    }
}

void TFserver::UpdateChatTabs()
{
    // May be called before the tab strip exists, and then does nothing.
    if (!PageControl2)
        return;
    const int active = PageControl2->currentIndex();
    if (QWidget *page = PageControl2->currentWidget(); page && page != TabSheet4) {
        page->setProperty("highlighted", false);
        // An invalid colour gives the caption back its default colour.
        PageControl2->tabBar()->setTabTextColor(active, QColor());
    }
    const QString suffix = GetActiveChatSuffix();
    // The strip with its panel and the hint take turns: one is visible when the other is not.
    const bool none = suffix.isEmpty();
    PageControl2->setVisible(!none);
    Panel31->setVisible(!none);
    TntLabel4->setVisible(none);
    if (none && Fmain)
        TFmain::AddLabelShadow(TntLabel4, this);
    // The hint's shadow is a label of its own beside the hint: it goes with it.
    if (auto *shadow = findChild<QLabel *>(QStringLiteral("CLONE_TntLabel4_")))
        shadow->setVisible(none);
    if (!none) {
        if (auto *send = qobject_cast<QToolButton *>(ChatControl(QStringLiteral("SpeedButton2"), suffix)))
            send->setText(GetLangText(25));
        if (auto *input = qobject_cast<QTextEdit *>(ChatControl(QStringLiteral("TntRichEdit3"), suffix))) {
            QTextCursor cursor = input->textCursor();
            cursor.movePosition(QTextCursor::End);
            input->setTextCursor(cursor);
        }
        if (auto *pane = qobject_cast<QTextEdit *>(ChatControl(QStringLiteral("RxRichEdit3"), suffix)))
            ScrollRichEditToEnd(pane);
        const QString ip = AddressOf(suffix);
        bool online = false;
        // Online here means listed in shownPeers, so LoadPeerList must have refilled that before
        // it calls this.
        for (const PeerRow &peer : shownPeers)
            online = online || peer.ip == ip;
        TntSpeedButton7->setEnabled(online && CommunityState() == CommunityConnected);
    }
    UpdateCommunityTrayIcon();
    // The hidden template is not counted: four pages give 3. The lower bound keeps an empty strip
    // from showing -1.
    Panel55->setText(QString::number(std::max(0, PageControl2->count() - 1)));
}

void TFserver::SpeedButton2Click(const QString &suffix)
{
    auto *send = qobject_cast<QToolButton *>(ChatControl(QStringLiteral("SpeedButton2"), suffix));
    auto *input = qobject_cast<QTextEdit *>(ChatControl(QStringLiteral("TntRichEdit3"), suffix));
    auto *pane = qobject_cast<QTextEdit *>(ChatControl(QStringLiteral("RxRichEdit3"), suffix));
    // Return in the input box also leads here, so a disabled button must be checked in code. It is
    // disabled while a message is on its way or when the peer is offline.
    if (!send || !input || !pane || !send->isEnabled())
        return;
    const QString text = TrimMessage(input->toPlainText());
    if (text.isEmpty()) {
        input->clear();
        return;
    }
    send->setEnabled(false);
    PeerRow row;
    bool found = false;
    try {
        // The peer is read anew for each message, so its current port and nickname are used. An id
        // of 0 means no such address, and a database error is treated the same way.
        const qint64 id = FindPeerIdByIP(*PeersDb(), AddressOf(suffix));
        found = id != 0 && FindPeerById(*PeersDb(), id, row);
    } catch (...) {
        found = false;
    }
    if (!found) {
        // Stays disabled until the users list shows the peer online again.
        AppendChatLine(pane, GetLangText(599), &EmoticonImages(), kRed, QString());
        return;
    }
    const quint64 tag = ++chatTag;
    // Stored before the send, so that the entry is there however soon the result comes. The number
    // ties the result to its chat even if another tab is active by then.
    chatsSending.insert(tag, {suffix, text});
    PeerServer()->sendMessage({row.ip, row.port, row.nickname}, text, tag);
}

void TFserver::ChatMessageSent(quint64 tag, bool ok)
{
    // Takes the entry out, so each result is handled once. An unknown number yields an empty
    // suffix, for which ChatControl returns null, and the method ends below.
    const auto sending = chatsSending.take(tag);
    const QString &suffix = sending.first;
    auto *send = qobject_cast<QToolButton *>(ChatControl(QStringLiteral("SpeedButton2"), suffix));
    auto *input = qobject_cast<QTextEdit *>(ChatControl(QStringLiteral("TntRichEdit3"), suffix));
    auto *pane = qobject_cast<QTextEdit *>(ChatControl(QStringLiteral("RxRichEdit3"), suffix));
    if (!send || !input || !pane)
        return; // the chat was closed meanwhile
    if (ok) {
        AppendChatLine(pane, sending.second, &EmoticonImages(), kBlue, nickname);
        // The box is emptied if it still holds what was sent. If "hi" was sent and the user has
        // since made it "hi there", the new text stays. After a failure the text also stays, ready
        // to be sent again.
        if (TrimMessage(input->toPlainText()) == sending.second)
            input->clear();
        // A result for a chat in the background must not take the focus from the active one.
        if (GetActiveChatSuffix() == suffix)
            input->setFocus();
    } else {
        AppendChatLine(pane, GetLangText(599), &EmoticonImages(), kRed, QString());
    }
    send->setEnabled(true);
}

void TFserver::ChatTabsMouseMove(const QPoint &at)
{
    if (Fmain)
        Fmain->PlaceTabCloseButton(this, PageControl2, 0, at.x(), at.y());
}

bool TFserver::ChatInputKey(QTextEdit *box, QKeyEvent *key)
{
    const QString name = box->objectName();
    // CLONE_TntRichEdit3_ plus suffix gives the part after the second underscore. A box whose name
    // has no such part is not a private chat's, and its keys are left alone.
    const QString suffix = name.section(QLatin1Char('_'), 2);
    if (suffix.isEmpty())
        return false;
    auto *multi = qobject_cast<QToolButton *>(ChatControl(QStringLiteral("TntSpeedButton8"), suffix));
    // Returning true swallows the key, so no line break enters the box after the message is sent.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && multi && !multi->isChecked()) {
        SpeedButton2Click(suffix);
        return true;
    }
    if (key->matches(QKeySequence::Paste))
        return PasteIntoChatInput(box);
    return false;
}

void TFserver::CloseActiveChatTab()
{
    const QString suffix = GetActiveChatSuffix();
    const int index = PageControl2->currentIndex();
    // The template at index 0 cannot be closed this way.
    if (suffix.isEmpty() || index <= 0)
        return;
    QWidget *tab = PageControl2->widget(index);
    // Removing a page changes the current one, and the connected handler would run halfway
    // through. Both of its calls are made by hand at the end instead.
    PageControl2->blockSignals(true);
    PageControl2->removeTab(index);
    // removeTab leaves the page alive. It must be deleted, or its controls would still be found by
    // name and a new chat with this peer would take the old tab for its own.
    delete tab;
    // Closing tab 3 shows tab 2. Closing tab 1 shows the one that moved into its place, and if
    // none is left the template becomes current below.
    const int next = index - 1 <= 0 ? 1 : index - 1;
    PageControl2->setCurrentIndex(next < PageControl2->count() ? next : -1);
    if (PageControl2->count() <= 1)
        PageControl2->setCurrentIndex(0);
    PageControl2->blockSignals(false);
    VirtualStringTree1->viewport()->update();
    UpdateChatTabs();
    PageControl1Change(PageControl1->currentIndex());
}

void TFserver::CloseAllChatTabs()
{
    setUpdatesEnabled(false);
    // Runs from the end, so a removal does not shift the tabs still to come, and stops before the
    // template. Each tab is made current first because CloseActiveChatTab works on the current
    // one.
    for (int i = PageControl2->count() - 1; i >= 1; --i) {
        PageControl2->setCurrentIndex(i);
        CloseActiveChatTab();
    }
    setUpdatesEnabled(true);
    PageControl1Change(PageControl1->currentIndex());
}

void TFserver::ClearActiveChat()
{
    // Clears what is shown, while the tab and any text in its input box remain. With no active
    // chat the lookup gives null and nothing happens.
    if (auto *pane = qobject_cast<QTextEdit *>(ChatControl(QStringLiteral("RxRichEdit3"), GetActiveChatSuffix())))
        pane->clear();
}

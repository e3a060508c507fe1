/*
 * Builds and runs the community window: a tab control with six pages, a user list beside it, a bar
 * above and below, and two small panels that open over them. The constructor creates the widgets
 * without most of their texts, and ApplyLanguage then fills these in, so it can run again at a
 * language change. ShowConnectionState copies the client's state into the bars and buttons. While
 * a panel is open the areas behind it are disabled, and closing it must enable them again.
 * Transparency, bandwidth and slot numbers are shared settings that the window reads and in part
 * writes directly.
 */
#include "online/Userver.h"
#include "online/PanelAnimation.h"
#include "platform/WorkerThread.h"

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/Umain.h"
#include "app/WindowServices.h"
#include "online/ChatInput.h"
#include "online/ChatRendering.h"
#include "online/CommunityClient.h"
#include "online/ServerPasswords.h"
#include "platform/db/AbsDatabase.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

// The destructor resets this pointer when it refers to the window being destroyed, so code that
// uses it has to allow for null.
TFserver *Fserver = nullptr;

namespace {

const QColor kRed(255, 0, 0);

// Without an icon name the button shows text only. The object name is set because styles, lookups
// and the event filter can identify a widget by it.
QToolButton *Button(QWidget *parent, const char *name, const QString &icon = QString())
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setToolButtonStyle(icon.isEmpty() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
    if (!icon.isEmpty())
        button->setIcon(QIcon::fromTheme(icon));
    button->setAutoRaise(true);
    return button;
}

// Uniform row heights let the tree measure one row and reuse the result, so rows added to these
// lists must not differ in height.
QTreeWidget *List(QWidget *parent, const char *name, int columns)
{
    auto *list = new QTreeWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setColumnCount(columns);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

// A read-only text pane whose links go to the main window. Without a main window a click on a link
// does nothing.
QTextBrowser *Pane(QWidget *parent, const char *name)
{
    auto *pane = new QTextBrowser(parent);
    pane->setObjectName(QLatin1String(name));
    pane->setReadOnly(true);
    // With this off the browser does not load a clicked link itself, which would replace the chat
    // or event text in the pane.
    pane->setOpenLinks(false);
    pane->setLineWrapMode(QTextEdit::WidgetWidth);
    QObject::connect(pane, &QTextBrowser::anchorClicked, pane, [pane](const QUrl &url) {
        if (Fmain)
            Fmain->RichEditURLClick(pane, url.toString(), Qt::LeftButton);
    });
    return pane;
}

} // namespace

// The state icons 5 (connected) and 6 (not connected).
QPixmap CommunityStateIcon(bool connected)
{
    // The circle's edge lies on half pixels (2.5 to 13.5), so the one-pixel pen covers whole
    // pixels from 2 to 14 and the outline stays sharp at its extremes.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(connected ? QColor(40, 180, 60) : QColor(200, 60, 50));
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    return pixmap;
}

// The order matters: the controls must exist before the peer side, the emoticon menu and the texts
// are set up, and the emoticons must be loaded before the menu is filled from them.
TFserver::TFserver(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Fserver"));
    setMinimumSize(776, 420);
    resize(776, 458);
    BuildControls();
    SetUpPeerSide();
    InitEmoticons();
    for (int i = 0; i < EmoticonCodes.size(); ++i) {
        // EmoticonCodes and EmoticonImages run in parallel, so there must be an image for every
        // code. The index is captured by value, and entry i hands i to EmojiClickchat.
        QAction *item = TntPopupMenu2->addAction(QIcon(QPixmap::fromImage(EmoticonImages().at(i))), EmoticonCodes.at(i));
        connect(item, &QAction::triggered, this, [this, i] { EmojiClickchat(i); });
    }
    ApplyLanguage();
    PageControl1->setCurrentIndex(0);
    ShowConnectionState();
    if (Fmain)
        TFmain::PrepareForm(this);
}

TFserver::~TFserver()
{
    // A check under way stops at its next read; its end event never reaches a half-gone window.
    for (WorkerThread *&checker : CheckThreads)
        if (checker)
            checker->requestStop();
    // Deleting starts only after the loop above has asked every check to stop, so they can all
    // wind down at the same time. The reference sets the stored pointer itself to null, not a
    // copy.
    for (WorkerThread *&checker : CheckThreads) {
        delete checker;
        checker = nullptr;
    }
    // The engine's threads end first, so nothing of theirs arrives at a half-gone window.
    peerEngine.reset();
    // The transfer lines are freed after the engine is gone, so its threads can no longer be at
    // work while the lines disappear.
    qDeleteAll(DownloadLines);
    qDeleteAll(UploadLines);
    StopClient();
    if (Fserver == this)
        Fserver = nullptr;
}

// Creates the widgets and their connections. It must run once and before anything else in the
// window, because the other methods use these pointers without testing them.
void TFserver::BuildControls()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    topBar = new QWidget(this);
    topBar->setObjectName(QStringLiteral("Panel1"));
    auto *top = new QHBoxLayout(topBar);
    top->setContentsMargins(0, 0, 0, 0);
    SpeedButton1 = Button(topBar, "SpeedButton1", QStringLiteral("network-connect"));
    SpeedButton1->setCheckable(true);
    SpeedButton3 = Button(topBar, "SpeedButton3", QStringLiteral("folder-download"));
    Panel33 = new QLabel(QStringLiteral("0000"), topBar);
    Panel33->setObjectName(QStringLiteral("Panel33"));
    Panel33->setFrameShape(QFrame::StyledPanel);
    top->addWidget(SpeedButton1);
    top->addWidget(SpeedButton3);
    top->addStretch(1);
    top->addWidget(new QLabel(QStringLiteral("\u263A"), topBar));
    top->addWidget(Panel33);
    layout->addWidget(topBar);

    auto *middle = new QSplitter(Qt::Horizontal, this);
    middle->setObjectName(QStringLiteral("Splitter1"));
    PageControl1 = new QTabWidget(middle);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    // The pages are made without a parent; addTab below hands them to the tab control, which then
    // owns them.
    TntTabSheet1 = BuildServersPage();
    TntTabSheet2 = BuildPublicChatPage();
    TabSheet1 = BuildTransfersPage();
    TabSheet2 = BuildRequestsPage();
    TabSheet3 = BuildMessagesPage();
    TabSheet5 = BuildEventsPage();
    // The order of the pages is fixed in three places that must agree: this array, the icons below
    // and pageTexts in ApplyLanguage. A page added to just one of them would show another page's
    // icon or title.
    const QWidget *pages[] = {TntTabSheet1, TntTabSheet2, TabSheet1, TabSheet2, TabSheet3, TabSheet5};
    const char *icons[] = {"network-server", "user-available", "network-transmit-receive",
                           "edit-find", "mail-message-new", "dialog-information"};
    // The const_cast only takes away the const that the array's type added. The tab names stay
    // empty until ApplyLanguage sets them.
    for (int i = 0; i < 6; ++i)
        PageControl1->addTab(const_cast<QWidget *>(pages[i]), QIcon::fromTheme(QLatin1String(icons[i])), QString());
    // Every page's tab shows whole: the window grows to hold them instead of hiding some behind
    // scroll arrows or cutting their names.
    PageControl1->setUsesScrollButtons(false);
    PageControl1->setElideMode(Qt::ElideNone);
    // Connected after the pages are added, because adding the first tab already changes the
    // current index. The handler would then run CenterPanels before BuildPanels has created the
    // panels.
    connect(PageControl1, &QTabWidget::currentChanged, this, &TFserver::PageControl1Change);

    usersPanel = new QWidget(middle);
    usersPanel->setObjectName(QStringLiteral("Panel2"));
    auto *usersLayout = new QVBoxLayout(usersPanel);
    usersLayout->setContentsMargins(0, 0, 0, 0);
    VirtualStringTree1 = List(usersPanel, "VirtualStringTree1", 1);
    VirtualStringTree1->setHeaderHidden(true);
    usersLayout->addWidget(VirtualStringTree1);
    // An emptied selection leaves selectedUser on the last user chosen, so the value can outlive
    // the row it came from.
    connect(VirtualStringTree1, &QTreeWidget::itemSelectionChanged, this, [this] {
        const auto items = VirtualStringTree1->selectedItems();
        if (!items.isEmpty())
            selectedUser = items.first()->data(0, Qt::UserRole).toLongLong();
    });
    // OpenPrivateChat is tested first because it can be unset; a double click then has no effect.
    connect(VirtualStringTree1, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        if (item && OpenPrivateChat)
            OpenPrivateChat(item->data(0, Qt::UserRole).toLongLong(), QString(), true);
    });
    middle->addWidget(PageControl1);
    middle->addWidget(usersPanel);
    // Only the tab control has a stretch factor, so extra window width goes to the pages and the
    // user list keeps its size.
    middle->setStretchFactor(0, 1);
    middle->setSizes({600, 160});
    layout->addWidget(middle, 1);

    bottomBar = new QWidget(this);
    bottomBar->setObjectName(QStringLiteral("Panel3"));
    auto *bottom = new QHBoxLayout(bottomBar);
    bottom->setContentsMargins(0, 0, 0, 0);
    Image324 = new QLabel(bottomBar);
    Image324->setObjectName(QStringLiteral("Image324"));
    Image324->setFixedSize(16, 16);
    TntPanel5 = new QLabel(bottomBar);
    TntPanel5->setObjectName(QStringLiteral("TntPanel5"));
    TntSpeedButton10 = Button(bottomBar, "TntSpeedButton10", QStringLiteral("go-down"));
    TntSpeedButton14 = Button(bottomBar, "TntSpeedButton14");
    TntSpeedButton11 = Button(bottomBar, "TntSpeedButton11", QStringLiteral("go-up"));
    TntSpeedButton15 = Button(bottomBar, "TntSpeedButton15");
    TrackBar1 = new QSlider(Qt::Horizontal, bottomBar);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    // The lower end keeps the window visible: 150 / 255 is an opacity of about 0.59, and 255 is
    // fully opaque.
    TrackBar1->setRange(150, 255);
    TrackBar1->setFixedWidth(90);
    bottom->addWidget(Image324);
    bottom->addWidget(TntPanel5, 1);
    for (QToolButton *b : {TntSpeedButton10, TntSpeedButton14, TntSpeedButton11, TntSpeedButton15})
        bottom->addWidget(b);
    bottom->addWidget(TrackBar1);
    layout->addWidget(bottomBar);

    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(TntSpeedButton14, &QToolButton::clicked, this, [this] { ShowBandwidthPanel(true); });
    connect(TntSpeedButton15, &QToolButton::clicked, this, [this] { ShowBandwidthPanel(false); });
    // Connected after setRange, which moves the slider from 0 to 150 and would otherwise overwrite
    // the stored Transparency with 150. While the window is hidden the handler only stores the
    // value; showEvent applies the opacity later.
    connect(TrackBar1, &QSlider::valueChanged, this, [this](int value) {
        Transparency = value;
        if (isVisible())
            setWindowOpacity(value / 255.0);
    });

    // The panels belong to no layout; they lie over the other controls and are positioned by
    // CenterPanels.
    BuildPanels();
    TntPopupMenu2 = new QMenu(this);
    TntPopupMenu2->setObjectName(QStringLiteral("TntPopupMenu2"));
}

// The page with the server list, the input row for a new server, the note on password storage and
// the list's context menu. Labels and menu entries get their texts in ApplyLanguage.
QWidget *TFserver::BuildServersPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TntTabSheet1"));
    auto *layout = new QVBoxLayout(page);
    VirtualStringTree3 = List(page, "VirtualStringTree3", 4);
    // This policy is what makes the list emit customContextMenuRequested, so without it
    // ServersMenuPopup would not be called.
    VirtualStringTree3->setContextMenuPolicy(Qt::CustomContextMenu);
    VirtualStringTree3->header()->setSectionsClickable(true);
    VirtualStringTree3->header()->setSortIndicatorShown(true);
    VirtualStringTree3->setColumnWidth(0, 250);
    VirtualStringTree3->setColumnWidth(1, 250);
    VirtualStringTree3->setColumnWidth(2, 80);
    layout->addWidget(VirtualStringTree3, 1);
    connect(VirtualStringTree3->header(), &QHeaderView::sectionClicked, this, &TFserver::ServersHeaderClick);
    connect(VirtualStringTree3, &QTreeWidget::customContextMenuRequested, this, &TFserver::ServersMenuPopup);
    // As in the user list, an emptied selection keeps the last chosen ID in selectedServer.
    connect(VirtualStringTree3, &QTreeWidget::itemSelectionChanged, this, [this] {
        const auto items = VirtualStringTree3->selectedItems();
        if (!items.isEmpty())
            selectedServer = items.first()->data(0, Qt::UserRole).toLongLong();
    });

    auto *row = new QGridLayout;
    TntLabel1 = new QLabel(page);
    TntLabel1->setObjectName(QStringLiteral("TntLabel1"));
    TntLabel2 = new QLabel(page);
    TntLabel2->setObjectName(QStringLiteral("TntLabel2"));
    TntLabel3 = new QLabel(page);
    TntLabel3->setObjectName(QStringLiteral("TntLabel3"));
    TntLabel5 = new QLabel(page);
    TntLabel5->setObjectName(QStringLiteral("TntLabel5"));
    TntEdit1 = new QLineEdit(page);
    TntEdit1->setObjectName(QStringLiteral("TntEdit1"));
    TntEdit1->setMaxLength(255);
    TntEdit2 = new QLineEdit(page);
    TntEdit2->setObjectName(QStringLiteral("TntEdit2"));
    TntEdit2->setMaxLength(255);
    TntEdit3 = new QLineEdit(page);
    TntEdit3->setObjectName(QStringLiteral("TntEdit3"));
    // Five digits admit values up to 99999, so the length limit and the digit filter do not bound
    // the number any further than that.
    TntEdit3->setMaxLength(5);
    TntEdit3->setFixedWidth(60);
    InstallDigitsOnly(TntEdit3);
    TntEdit4 = new QLineEdit(page);
    TntEdit4->setObjectName(QStringLiteral("TntEdit4"));
    TntEdit4->setEchoMode(QLineEdit::Password);
    TntEdit4->setMaxLength(255);
    TntSpeedButton1 = Button(page, "TntSpeedButton1", QStringLiteral("list-add"));
    // Labels fill row 0 and their inputs row 1, so the column number ties them together. The name
    // numbers do not: TntLabel5 stands above TntEdit4, the hidden password input.
    row->addWidget(TntLabel1, 0, 0);
    row->addWidget(TntLabel2, 0, 1);
    row->addWidget(TntLabel3, 0, 2);
    row->addWidget(TntLabel5, 0, 3);
    row->addWidget(TntEdit1, 1, 0);
    row->addWidget(TntEdit2, 1, 1);
    row->addWidget(TntEdit3, 1, 2);
    row->addWidget(TntEdit4, 1, 3);
    row->addWidget(TntSpeedButton1, 1, 4);
    layout->addLayout(row);
    PasswordNote = new QLabel(page);
    PasswordNote->setObjectName(QStringLiteral("PasswordNote"));
    PasswordNote->setWordWrap(true);
    PasswordNote->setText(ServerPasswordStorageNote());
    layout->addWidget(PasswordNote);
    connect(TntSpeedButton1, &QToolButton::clicked, this, [this] { TntSpeedButton1Click(); });

    TntPopupMenu1 = new QMenu(this);
    TntPopupMenu1->setObjectName(QStringLiteral("TntPopupMenu1"));
    Connect1 = TntPopupMenu1->addAction(QString());
    Connect1->setObjectName(QStringLiteral("Connect1"));
    TntPopupMenu1->addSeparator();
    Delete1 = TntPopupMenu1->addAction(QString());
    Delete1->setObjectName(QStringLiteral("Delete1"));
    connect(Connect1, &QAction::triggered, this, [this] { Connect1Click(); });
    connect(Delete1, &QAction::triggered, this, [this] { Delete1Click(); });
    return page;
}

// The public chat: a read-only pane above a plain text input. Enter is handled in eventFilter, the
// length limit in the input's textChanged handler.
QWidget *TFserver::BuildPublicChatPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TntTabSheet2"));
    auto *layout = new QVBoxLayout(page);
    RxRichEdit1 = Pane(page, "RxRichEdit1");
    layout->addWidget(RxRichEdit1, 1);
    auto *bar = new QHBoxLayout;
    TntRichEdit1 = new QTextEdit(page);
    TntRichEdit1->setObjectName(QStringLiteral("TntRichEdit1"));
    TntRichEdit1->setAcceptRichText(false);
    TntRichEdit1->setFixedHeight(48);
    // Needed so that eventFilter sees Enter and Paste before the editor acts on them.
    TntRichEdit1->installEventFilter(this);
    TntSpeedButton6 = Button(page, "TntSpeedButton6", QStringLiteral("face-smile"));
    TntSpeedButton6->setToolTip(QStringLiteral("Emojis"));
    TntSpeedButton9 = Button(page, "TntSpeedButton9", QStringLiteral("format-justify-left"));
    // The checked state is read in eventFilter: while it is on, Enter makes a new line instead of
    // sending.
    TntSpeedButton9->setCheckable(true);
    TntSpeedButton4 = Button(page, "TntSpeedButton4", QStringLiteral("mail-send"));
    // Stays off until ShowConnectionState finds a connected client with an empty outbox.
    TntSpeedButton4->setEnabled(false);
    bar->addWidget(TntRichEdit1, 1);
    bar->addWidget(TntSpeedButton9);
    bar->addWidget(TntSpeedButton6);
    bar->addWidget(TntSpeedButton4);
    layout->addLayout(bar);
    connect(TntRichEdit1, &QTextEdit::textChanged, this, [this] { KeepChatInputWithinLimit(TntRichEdit1); });
    connect(TntSpeedButton4, &QToolButton::clicked, this, [this] { TntSpeedButton4Click(); });
    // TntPopupMenu2 is created only after this page is built. That works because the lambda reads
    // the member at the time of the click, not now.
    connect(TntSpeedButton6, &QToolButton::clicked, this, [this] { TntPopupMenu2->popup(QCursor::pos()); });
    return page;
}

// The two lists stand one above the other with the same eight columns. FitColumnsToTitles gives
// matching columns one width, so the column order must stay the same in both.
QWidget *TFserver::BuildTransfersPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet1"));
    auto *layout = new QVBoxLayout(page);
    auto *split = new QSplitter(Qt::Vertical, page);
    VirtualStringTree4 = List(split, "VirtualStringTree4", 8);
    VirtualStringTree5 = List(split, "VirtualStringTree5", 8);
    split->addWidget(VirtualStringTree4);
    split->addWidget(VirtualStringTree5);
    layout->addWidget(split);
    return page;
}

// The private chats: the tab control and a centred label share the left side, with a narrow column
// of buttons on the right. The tabs themselves are not made here.
QWidget *TFserver::BuildMessagesPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet3"));
    auto *layout = new QHBoxLayout(page);
    auto *chats = new QVBoxLayout;
    PageControl2 = new QTabWidget(page);
    PageControl2->setObjectName(QStringLiteral("PageControl2"));
    // Tabs can be dragged into another order, so a tab's index does not identify a chat for long.
    PageControl2->tabBar()->setMovable(true);
    PageControl2->setStyleSheet(QStringLiteral("QTabBar::tab { width: 150px; }"));
    TntLabel4 = new QLabel(page);
    TntLabel4->setObjectName(QStringLiteral("TntLabel4"));
    TntLabel4->setAlignment(Qt::AlignCenter);
    chats->addWidget(PageControl2, 1);
    chats->addWidget(TntLabel4, 1);
    layout->addLayout(chats, 1);

    Panel31 = new QWidget(page);
    Panel31->setObjectName(QStringLiteral("Panel31"));
    auto *side = new QVBoxLayout(Panel31);
    side->setContentsMargins(0, 0, 0, 0);
    SpeedButton4 = Button(Panel31, "SpeedButton4", QStringLiteral("tab-close"));
    SpeedButton5 = Button(Panel31, "SpeedButton5", QStringLiteral("window-close"));
    SpeedButton6 = Button(Panel31, "SpeedButton6", QStringLiteral("edit-clear"));
    TntSpeedButton7 = Button(Panel31, "TntSpeedButton7", QStringLiteral("document-send"));
    // These buttons show only their icon, so ApplyLanguage gives them tooltips instead of
    // captions.
    for (QToolButton *b : {SpeedButton4, SpeedButton5, SpeedButton6, TntSpeedButton7}) {
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        side->addWidget(b);
    }
    side->addStretch(1);
    Panel55 = new QLabel(QStringLiteral("0"), Panel31);
    Panel55->setObjectName(QStringLiteral("Panel55"));
    Panel55->setAlignment(Qt::AlignCenter);
    Panel55->setFrameShape(QFrame::StyledPanel);
    side->addWidget(Panel55);
    layout->addWidget(Panel31);
    // Called after PageControl2 exists, because the template is built on it.
    BuildChatTemplate(PageControl2);
    return page;
}

QWidget *TFserver::BuildEventsPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet5"));
    auto *layout = new QVBoxLayout(page);
    RxRichEdit2 = Pane(page, "RxRichEdit2");
    layout->addWidget(RxRichEdit2);
    return page;
}

// Creates the message panel and the bandwidth panel, both hidden. The returned pointer is the
// message panel; BuildControls does not use it.
QWidget *TFserver::BuildPanels()
{
    // The title is returned through the reference, so the member is set and ApplyLanguage can
    // change its text later. The window is the panel's parent, which keeps the panel usable while
    // the areas behind it are disabled.
    auto makePanel = [this](const char *name, QLabel *&title) {
        auto *panel = new QFrame(this);
        panel->setObjectName(QLatin1String(name));
        panel->setFrameShape(QFrame::Box);
        panel->setAutoFillBackground(true);
        panel->setFixedSize(320, 150);
        panel->hide();
        title = new QLabel(panel);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        // A label does not paint its background by default; with this and the palette below it
        // looks like a title bar in the selection colours.
        title->setAutoFillBackground(true);
        QPalette palette = title->palette();
        palette.setColor(QPalette::Window, palette.color(QPalette::Highlight));
        palette.setColor(QPalette::WindowText, palette.color(QPalette::HighlightedText));
        title->setPalette(palette);
        return panel;
    };
    Panel38 = makePanel("Panel38", MessageTitle);
    auto *message = new QVBoxLayout(Panel38);
    MessageBody = new QLabel(Panel38);
    MessageBody->setObjectName(QStringLiteral("Memo1"));
    MessageBody->setWordWrap(true);
    MessageBody->setAlignment(Qt::AlignCenter);
    TntSpeedButton2 = Button(Panel38, "TntSpeedButton2");
    TntSpeedButton3 = Button(Panel38, "TntSpeedButton3");
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(TntSpeedButton2);
    buttons->addWidget(TntSpeedButton3);
    buttons->addStretch(1);
    message->addWidget(MessageTitle);
    message->addWidget(MessageBody, 1);
    message->addLayout(buttons);
    connect(TntSpeedButton2, &QToolButton::clicked, this, [this] { HideMessagePanel(); });
    connect(TntSpeedButton3, &QToolButton::clicked, this, [this] { HideMessagePanel(); });

    TntPanel6 = makePanel("TntPanel6", BandwidthTitle);
    auto *bandwidth = new QGridLayout(TntPanel6);
    Edit7 = new QLineEdit(TntPanel6);
    Edit7->setObjectName(QStringLiteral("Edit7"));
    // At most five digits, so the number is 99999 at the highest and fits the int conversion in
    // HideBandwidthPanel.
    Edit7->setMaxLength(5);
    InstallDigitsOnly(Edit7);
    Edit8 = new QLineEdit(TntPanel6);
    Edit8->setObjectName(QStringLiteral("Edit8"));
    Edit8->setMaxLength(5);
    InstallDigitsOnly(Edit8);
    TntSpeedButton12 = Button(TntPanel6, "TntSpeedButton12");
    TntSpeedButton13 = Button(TntPanel6, "TntSpeedButton13");
    bandwidth->addWidget(BandwidthTitle, 0, 0, 1, 3);
    bandwidth->addWidget(new QLabel(QStringLiteral("\u2193"), TntPanel6), 1, 0);
    bandwidth->addWidget(Edit7, 1, 1);
    bandwidth->addWidget(new QLabel(QStringLiteral("Kb/s"), TntPanel6), 1, 2);
    bandwidth->addWidget(new QLabel(QStringLiteral("\u2191"), TntPanel6), 2, 0);
    bandwidth->addWidget(Edit8, 2, 1);
    bandwidth->addWidget(new QLabel(QStringLiteral("Kb/s"), TntPanel6), 2, 2);
    bandwidth->addWidget(TntSpeedButton12, 3, 1);
    bandwidth->addWidget(TntSpeedButton13, 3, 2);
    // The argument says whether the typed values are stored (true) or dropped (false).
    connect(TntSpeedButton12, &QToolButton::clicked, this, [this] { HideBandwidthPanel(true); });
    connect(TntSpeedButton13, &QToolButton::clicked, this, [this] { HideBandwidthPanel(false); });
    return Panel38;
}

// Sets the window's texts from the current language. It may be called again at any time after
// construction, so a text set elsewhere and kept on show has to be renewed here too.
void TFserver::ApplyLanguage()
{
    setWindowTitle(GetLangText(314) + QStringLiteral(" - WIP"));
    TntLabel1->setText(GetLangText(11) + QStringLiteral(" :"));
    TntLabel2->setText(GetLangText(417) + QStringLiteral(" :"));
    TntLabel3->setText(GetLangText(539) + QStringLiteral(" :"));
    TntLabel5->setText(GetLangText(593) + QStringLiteral(" :"));
    TntSpeedButton1->setText(GetLangText(293));
    SpeedButton1->setText(GetLangText(545));
    Connect1->setText(GetLangText(545));
    SpeedButton3->setText(GetLangText(547));
    TntSpeedButton4->setText(GetLangText(25));
    TntSpeedButton9->setToolTip(GetLangText(611));
    Delete1->setText(GetLangText(33));
    PasswordNote->setText(ServerPasswordStorageNote());
    // Text numbers in the order in which BuildControls added the pages.
    const int pageTexts[] = {578, 600, 518, 519, 520, 521};
    for (int i = 0; i < 6; ++i)
        PageControl1->setTabText(i, GetLangText(pageTexts[i]));
    // The last two columns are swapped against the input row: there text 539 comes before 593,
    // here 593 stands in column 2 and 539 in column 3. Code that fills the rows has to follow this
    // order.
    VirtualStringTree3->setHeaderLabels({GetLangText(11), GetLangText(417), GetLangText(593), GetLangText(539)});
    // The download and upload headings differ only in the first column (548 and 549) and the fifth
    // (602 and 603).
    VirtualStringTree4->setHeaderLabels({GetLangText(548), GetLangText(233), GetLangText(140), GetLangText(550),
                                         GetLangText(602), QStringLiteral("ETA"), GetLangText(526), GetLangText(517)});
    VirtualStringTree5->setHeaderLabels({GetLangText(549), GetLangText(233), GetLangText(140), GetLangText(550),
                                         GetLangText(603), QStringLiteral("ETA"), GetLangText(526), GetLangText(517)});
    TranslateRequestsPage();
    TntSpeedButton2->setText(GetLangText(80));
    TntSpeedButton3->setText(GetLangText(81));
    MessageTitle->setText(GetLangText(86));
    // Zero means that no message is open. Otherwise the number kept by ShowMessagePanel lets an
    // open message change its language as well.
    if (messageTextNumber > 0)
        MessageBody->setText(GetLangText(messageTextNumber));
    BandwidthTitle->setText(GetLangText(527));
    TntSpeedButton12->setText(GetLangText(80));
    TntSpeedButton13->setText(GetLangText(81));
    TntLabel4->setText(GetLangText(534));
    setchat1->setText(GetLangText(606));
    sendfile1->setText(GetLangText(605));
    Opendir1->setText(GetLangText(547));
    SpeedButton4->setToolTip(GetLangText(116));
    SpeedButton5->setToolTip(GetLangText(117));
    SpeedButton6->setToolTip(GetLangText(201));
    TntSpeedButton7->setToolTip(GetLangText(605));
    TranslateChatPanels();
    ShowConnectionState();
    UpdateChatTabs();
    // Must follow the new titles, whose widths it measures. The window grows afterwards, and only
    // when visible, since showEvent does the same at the next opening.
    FitColumnsToTitles();
    if (isVisible())
        GrowToHoldContents(this);
}

void TFserver::FitColumnsToTitles()
{
    // The casts give the four lists one common type, which the loop's initializer list needs.
    for (QTreeView *list : {static_cast<QTreeView *>(VirtualStringTree2), static_cast<QTreeView *>(VirtualStringTree3),
                            static_cast<QTreeView *>(VirtualStringTree4), static_cast<QTreeView *>(VirtualStringTree5)})
        WidenColumnsToTitles(list->header());
    // The upload list keeps the download list's widths: the wider title sets both columns.
    for (int i = 0; i < VirtualStringTree4->columnCount() && i < VirtualStringTree5->columnCount(); ++i) {
        // With a download column of 80 and an upload column of 110 pixels both become 110. The
        // loop stops at the smaller column count.
        const int width = std::max(VirtualStringTree4->columnWidth(i), VirtualStringTree5->columnWidth(i));
        VirtualStringTree4->setColumnWidth(i, width);
        VirtualStringTree5->setColumnWidth(i, width);
    }
}

// Keeps the mark in two places: a property on the page, which PageHighlighted reads, and the red
// tab text, which the user sees. Both must change together, so the mark should be set only through
// this method.
void TFserver::HighlightPage(QWidget *page, bool on)
{
    // A null page or one that is not in the tab control gives -1 and is ignored.
    const int index = PageControl1->indexOf(page);
    if (index < 0)
        return;
    page->setProperty("highlighted", on);
    // An invalid QColor gives the tab its normal text colour back.
    PageControl1->tabBar()->setTabTextColor(index, on ? kRed : QColor());
}

bool TFserver::PageHighlighted(QWidget *page) const
{
    return page && page->property("highlighted").toBool();
}

void TFserver::LogEvent(const QString &text, const QColor &colour)
{
    AppendChatLine(RxRichEdit2, text, nullptr, colour, QString());
    // The tab is marked only when another page is in front. PageControl1Change removes the mark as
    // soon as the page is opened.
    if (PageControl1->currentWidget() != TabSheet5)
        HighlightPage(TabSheet5, true);
}

// Brings the bars, the send button and the tray icon in line with CommunityState. It can be called
// at any time and as often as needed, as it works from the current state and not from the change
// that led to it.
void TFserver::ShowConnectionState()
{
    const int state = CommunityState();
    // Gives a text such as "[Name] - host:4000", built from the description, the host and the
    // port.
    const QString server = QStringLiteral("[") + GetServerDescription(clientHost, clientPort) + QStringLiteral("] - ")
        + clientHost + QLatin1Char(':') + QString::number(clientPort);
    // While connecting only the text changes; the buttons keep the state they had before.
    if (state == CommunityConnecting) {
        TntPanel5->setText(QLatin1Char(' ') + GetLangText(364) + QLatin1Char(' ') + server);
    } else if (state == CommunityConnected) {
        TntPanel5->setText(QLatin1Char(' ') + GetLangText(515) + QStringLiteral(" : ") + server);
        // Sending is possible only with a client whose outbox is empty, so a message still waiting
        // keeps the button off.
        TntSpeedButton4->setEnabled(client && client->outbox().isEmpty());
        SpeedButton1->setEnabled(true);
    } else {
        // Without a connection the counters go back to nothing in use, for example "0/3" with
        // three download slots, and the speeds show a dash.
        TntPanel5->setText(QLatin1Char(' ') + GetLangText(516));
        TntSpeedButton10->setText(QStringLiteral("0/") + QString::number(Downslots));
        TntSpeedButton11->setText(QStringLiteral("0/") + QString::number(Upslots));
        TntSpeedButton14->setText(QStringLiteral("- Kb/s"));
        TntSpeedButton15->setText(QStringLiteral("- Kb/s"));
        TntSpeedButton4->setEnabled(false);
        LoadPeerList();
        SpeedButton1->setEnabled(true);
    }
    // The icon has two states, so connecting looks the same as not connected.
    Image324->setPixmap(CommunityStateIcon(state == CommunityConnected));
    UpdateCommunityTrayIcon();
    VirtualStringTree3->viewport()->update();
    ServersCellsRefresh();
}

void TFserver::SetPanelAreasEnabled(bool on)
{
    // These four areas cover the window except for the two panels, which are not inside any of
    // them and so remain usable.
    for (QWidget *area : {topBar, bottomBar, static_cast<QWidget *>(PageControl1), usersPanel})
        area->setEnabled(on);
}

// Places both panels, hidden ones included, so each is already in the right spot when it opens.
// They have no layout, which is why resizing and changing the page call this again.
void TFserver::CenterPanels()
{
    for (QWidget *panel : {static_cast<QWidget *>(Panel38), static_cast<QWidget *>(TntPanel6)}) {
        CenterControl(panel, this);
        // Lifts the panel above its siblings, which could otherwise cover it.
        panel->raise();
    }
}

// Opens the message panel with the given language text. Every call needs a later HideMessagePanel,
// which is what enables the window's areas again.
void TFserver::ShowMessagePanel(int textNumber, bool withCancel)
{
    // Kept so that ApplyLanguage can set the text again while the message is open.
    messageTextNumber = textNumber;
    SetPanelAreasEnabled(false);
    MessageTitle->setText(GetLangText(86));
    MessageBody->setText(GetLangText(textNumber));
    TntSpeedButton3->setVisible(withCancel);
    CenterPanels();
    ShowPanelFromCentre(Panel38);
    // The control that had the focus may just have been disabled, so the keyboard is handed to the
    // panel's button.
    TntSpeedButton2->setFocus();
}

void TFserver::HideMessagePanel()
{
    HidePanelToCentre(Panel38);
    // Back to zero, so a later language change leaves the closed panel's text alone.
    messageTextNumber = 0;
    SetPanelAreasEnabled(true);
}

void TFserver::ShowBandwidthPanel(bool focusDownload)
{
    SetPanelAreasEnabled(false);
    // The inputs are filled from the settings at every opening, so values typed and then cancelled
    // do not come back.
    Edit7->setText(QString::number(Downspeed));
    Edit8->setText(QString::number(Upspeed));
    CenterPanels();
    ShowPanelFromCentre(TntPanel6);
    (focusDownload ? Edit7 : Edit8)->setFocus();
}

// Closes the bandwidth panel and enables the window again in either case; the settings are touched
// only when store is true.
void TFserver::HideBandwidthPanel(bool store)
{
    HidePanelToCentre(TntPanel6);
    SetPanelAreasEnabled(true);
    if (!store)
        return;
    // The flag is shared but tested right after each conversion, so the two inputs are judged
    // separately. With Edit8 empty and "500" in Edit7, Upspeed keeps its value and Downspeed
    // becomes 500.
    bool ok = false;
    const int up = Edit8->text().toInt(&ok);
    if (ok)
        Upspeed = up;
    const int down = Edit7->text().toInt(&ok);
    if (ok)
        Downspeed = down;
}

void TFserver::ScrollChatsToEnd()
{
    // The search goes through all levels, so it also reaches panes inside the chat tabs. Being
    // read-only is what tells a pane from an input, whose scroll position must not move while the
    // user types.
    for (QTextEdit *pane : findChildren<QTextEdit *>()) {
        if (pane->isReadOnly())
            ScrollRichEditToEnd(pane);
    }
}

// Runs when another page comes to the front: it clears the page's mark and prepares the text input
// if the page has one. An index of -1 gives a null page, which HighlightPage ignores and which
// matches no page below.
void TFserver::PageControl1Change(int index)
{
    QWidget *page = PageControl1->widget(index);
    HighlightPage(page, false);
    if (page == TntTabSheet2) {
        // textCursor returns a copy, so the moved cursor has to be set back on the editor to have
        // any effect.
        QTextCursor cursor = TntRichEdit1->textCursor();
        cursor.movePosition(QTextCursor::End);
        TntRichEdit1->setTextCursor(cursor);
    } else if (page == TabSheet3) {
        UpdateChatTabs();
        // The active private chat's input takes the typing at once.
        if (QWidget *input = ChatControl(QStringLiteral("TntRichEdit3"), GetActiveChatSuffix()))
            input->setFocus(Qt::OtherFocusReason);
    }
    UpdateCommunityTrayIcon();
    CenterPanels();
}

// Prepares the window at every opening, since closing only hides it. Lists, settings and texts may
// have changed meanwhile, so most steps repeat; the part under firstShown runs once per window.
void TFserver::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only an empty list is loaded, so reopening the window keeps the rows already there.
    if (VirtualStringTree3->topLevelItemCount() == 0)
        LoadServerList();
    if (!firstShown) {
        firstShown = true;
        RxRichEdit1->clear();
        RxRichEdit2->clear();
        ResetDownloadingRequests();
    }
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(VirtualStringTree2), static_cast<QAbstractItemView *>(VirtualStringTree3),
                                    static_cast<QAbstractItemView *>(VirtualStringTree4), static_cast<QAbstractItemView *>(VirtualStringTree5)})
        TFmain::SetGridLines(view, Gridlines);
    // The slider limits the value to its range: a Transparency of 100 leaves it at 150. The
    // opacity below is therefore taken from the slider and not from the setting.
    TrackBar1->setValue(Transparency);
    // The common set-up may have given the lists another font since the titles were set.
    FitColumnsToTitles();
    GrowToHoldContents(this);
    QScreen *ownersScreen = Fmain ? Fmain->screen() : QGuiApplication::primaryScreen();
    if (!rememberedPos) {
        // The first opening is placed as the window services place a new window: in the middle
        // of the main window's monitor, not wherever the window manager puts an unplaced window.
        CentreNewWindow(this, ownersScreen);
    } else {
        // A remembered place on a monitor that is gone falls back to the main window's monitor.
        QRect desktop;
        // The union is the rectangle around all monitors, and its left or top can be negative when
        // a monitor stands left of or above the main one.
        for (QScreen *screen : QGuiApplication::screens())
            desktop = desktop.united(screen->geometry());
        QPoint pos = *rememberedPos;
        // A place is kept as long as the window can still reach into that rectangle. With a
        // desktop from 0 to 1919 and a window 776 wide, x = -700 is kept, while x = -800 lies
        // below -776 and moves the window 80 pixels in from the corner of the main window's
        // monitor.
        if (pos.x() > desktop.right() || pos.y() > desktop.bottom() || pos.x() < desktop.left() - width()
            || pos.y() < desktop.top() - height())
            pos = (ownersScreen ? ownersScreen->geometry().topLeft() : QPoint()) + QPoint(80, 80);
        move(pos);
    }
    UpdateChatTabs();
    // Waits briefly, because the panes get their final size only after this event and scrolling
    // now could stop short of the end. The timer is tied to this window and does not fire once it
    // is destroyed.
    QTimer::singleShot(50, this, [this] {
        ScrollChatsToEnd();
        setWindowOpacity(TrackBar1->value() / 255.0);
    });
}

// Closing hides the window and notes where it was, for the next showEvent. A maximised window is
// noted in maximiseOnActivate, and changeEvent maximises it again when it next becomes active.
void TFserver::closeEvent(QCloseEvent *event)
{
    setWindowOpacity(1.0);
    wasMaximised = isMaximized();
    maximiseOnActivate = wasMaximised;
    // Returned to normal size before the position is read, so that rememberedPos is meant to hold
    // the place of the normal window and not that of the maximised one.
    if (wasMaximised)
        showNormal();
    rememberedPos = pos();
    event->accept();
    hide();
}

void TFserver::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // This event comes both when the window gains and when it loses activation; the two tests let
    // only the gain through.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()
        && QGuiApplication::applicationState() == Qt::ApplicationActive) {
        // The user is now looking at the window, so the call for attention ends, and the tabs and
        // the tray icon are redrawn without it.
        AttentionTag = 0;
        setProperty("tag", 0);
        UpdateChatTabs();
        UpdateCommunityTrayIcon();
        if (maximiseOnActivate) {
            // Cleared before maximising, so an activation change that follows from it does not run
            // this step again.
            maximiseOnActivate = false;
            showMaximized();
        }
    }
}

void TFserver::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The panels are outside any layout and would otherwise stay where the old window size had put
    // them.
    CenterPanels();
    ScrollChatsToEnd();
}

// Escape closes what lies on top: first the message panel, then the bandwidth panel without
// storing its values, and only then the window. Other keys go to the base class.
void TFserver::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        if (Panel38->isVisible()) {
            HideMessagePanel();
            FlushMouseMessages();
        } else if (TntPanel6->isVisible()) {
            HideBandwidthPanel(false);
        } else {
            close();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

// One filter serves several kinds of widgets, told apart by pointer or by the start of the object
// name. Returning true keeps the event from the widget; the mouse branches only react and let it
// pass on.
bool TFserver::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == TntRichEdit1 && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // With TntSpeedButton9 checked the key is not caught here, so the editor receives it and
        // starts a new line.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !TntSpeedButton9->isChecked()) {
            TntSpeedButton4Click();
            return true;
        }
        // The result decides who handles the paste: false leaves it to the editor's own paste.
        if (key->matches(QKeySequence::Paste))
            return PasteIntoChatInput(TntRichEdit1);
    }
    if (event->type() == QEvent::MouseButtonPress && watched->objectName().startsWith(QLatin1String("CLONE_Gauge1_")))
        TntLabel6MouseDown(watched);
    // PageControl2 is tested first because the filter is installed on TntRichEdit1 before the
    // messages page is built.
    if (event->type() == QEvent::MouseMove && PageControl2 && watched == PageControl2->tabBar())
        ChatTabsMouseMove(static_cast<QMouseEvent *>(event)->position().toPoint());
    // Inputs of private chats are known by their name prefix, so a renamed clone would lose its
    // key handling.
    if (event->type() == QEvent::KeyPress && watched->objectName().startsWith(QLatin1String("CLONE_TntRichEdit3_"))) {
        if (ChatInputKey(static_cast<QTextEdit *>(watched), static_cast<QKeyEvent *>(event)))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TFserver::SpeedButton3Click()
{
    if (Downloadsfolder.isEmpty())
        return;
    // The folder is created if needed. The test after it covers both a failed creation and a file
    // of that name, and in either case nothing is opened.
    QDir().mkpath(Downloadsfolder);
    if (QFileInfo(Downloadsfolder).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(Downloadsfolder));
}

// Inserts the emoticon's text code, not its picture, into the input of the page in front. On pages
// without a chat input, or without an active private chat, there is no target and nothing happens.
void TFserver::EmojiClickchat(int index)
{
    QTextEdit *target = nullptr;
    if (PageControl1->currentWidget() == TntTabSheet2)
        target = TntRichEdit1;
    else if (PageControl1->currentWidget() == TabSheet3 && !GetActiveChatSuffix().isEmpty())
        target = qobject_cast<QTextEdit *>(ChatControl(QStringLiteral("TntRichEdit3"), GetActiveChatSuffix()));
    if (!target || index < 0 || index >= EmoticonCodes.size())
        return;
    QTextCursor cursor = target->textCursor();
    // Inserting replaces selected text, as typing would. In the public chat it also sets off
    // textChanged, so the length limit applies to emoticons too.
    cursor.insertText(EmoticonCodes.at(index));
    target->setTextCursor(cursor);
    target->setFocus();
}

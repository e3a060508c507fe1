// The scan window's construction, captions, window events and openers.
#include "scanner/Uscan.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QHelpEvent>
#include <QToolButton>
#include <QToolTip>
#include <algorithm>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/CommandRunner.h"

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/Ulog.h"
#include "app/Umain.h"
#include "app/WindowServices.h"
#include "library/ProfileListPage.h"
#include "platform/WorkerThread.h"
#include "scanner/Uask.h"

TFscan *Fscan = nullptr;
// While empty, ChooseFolder opens the real dialog through ChooseRunFolder.
std::function<QString(const QString &, const QString &)> TFscan::ChooseFolderHook;
int TFscan::AfterRunCountdownSeconds = 30;

namespace {

QToolButton *ToolButton(QWidget *parent, const char *name, const QString &glyph)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(glyph);
    button->setAutoRaise(false);
    return button;
}

// A folder row without a folder names the folder it stands for, greyed ("ROMs path"), so that the
// row does not look empty beside its compression picture.
class TFolderRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        // The base call copies the row's text and colours from the model into the option, so only
        // after it can an empty row be recognized.
        QStyledItemDelegate::initStyleOption(option, index);
        if (!option->text.isEmpty())
            return;
        // The row's kind, held in the user role, selects one of three consecutive texts: kind 1
        // gives text 161. A row without that data counts as kind 0, and the clamp keeps other
        // values within 160 to 162.
        const int type = std::clamp(index.data(Qt::UserRole).toInt(), 0, 2);
        option->text = GetLangText(160 + type);
        // The style draws text only when this flag is set, and the base call leaves it out for a
        // row that has no display value.
        option->features |= QStyleOptionViewItem::HasDisplay;
        // Greyed like an edit's placeholder; a selected row keeps the highlight's own text
        // colour, which grey on the highlight would not be readable against.
        option->palette.setColor(QPalette::Text, option->palette.color(QPalette::PlaceholderText));
    }
};

// A menu that also explains its disabled items: their tool tip says why they cannot be chosen.
class THintMenu : public QMenu
{
public:
    using QMenu::QMenu;

protected:
    bool event(QEvent *e) override
    {
        // Only disabled items with a tool tip are handled here, and returning true ends the event.
        // Enabled items and other events keep QMenu's own treatment.
        if (e->type() == QEvent::ToolTip) {
            const auto *help = static_cast<QHelpEvent *>(e);
            const QAction *action = actionAt(help->pos());
            if (action && !action->isEnabled() && !action->toolTip().isEmpty()) {
                QToolTip::showText(help->globalPos(), action->toolTip(), this);
                return true;
            }
        }
        return QMenu::event(e);
    }
};

QLabel *Heading(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

TFscan::TFscan(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Fscan"));
    setModal(true);
    // Controls and menus come first: the worker, the decision window and Translate below all rely
    // on their pointers or look up menu actions by object name.
    BuildControls();
    BuildMenus();

    BMDThread1 = new WorkerThread(QStringLiteral("BMDThread1"), this);
    BMDThread1->setRefreshInterval(50);
    BMDThread1->setUpdateEnabled(true);
    // As in the directories maker, these handlers connect the worker to the window; the thread
    // object is a child of the window, so the destructor has to wait for it before members go
    // away.
    BMDThread1->onStart = [this] { BMDThread1Start(); };
    BMDThread1->onExecute = [this] { BMDThread1Execute(); };
    BMDThread1->onUpdate = [this] { BMDThread1Update(); };
    BMDThread1->onTerminate = [this] { BMDThread1Terminate(); };

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(10);
    // Fires once per start. FormShow starts it for a batch only, so that the batch goes on from
    // the event loop and not from inside the show event.
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &TFscan::Timer1Timer);

    TFmain::AttachProgressLabel(Label8, ProgressBar1);
    TFmain::AttachProgressLabel(Label9, ProgressBar2);
    TFmain::PrepareForm(this);
    TreeView1->setHeaderHidden(true); // the common set-up shows every view's header
    // Created after the controls because it puts its pictures on this window's buttons. It is a
    // child of this window and is destroyed with it.
    Fask = new TFask(this, this);
    Fask->SetAfterRunButton(0);
    ProfileHasChds = false;
    Translate();
}

TFscan::~TFscan()
{
    // A worker still waiting for an answer would never wake up.
    ReleasePendingQuestion(0);
    // The worker's handlers capture this window, so it must have ended before the shared state and
    // the controls are taken down.
    if (BMDThread1)
        BMDThread1->waitUntilDone();
    // Cleared only when they still point to this window, as is the global pointer below, so that a
    // later window's registration survives.
    if (RunWindowBridge() == this)
        SetRunWindowBridge(nullptr);
    BatchProfileIds.clear();
    if (DataModule1)
        DataModule1->QDupes.close();
    if (Fscan == this)
        Fscan = nullptr;
}

void TFscan::BuildControls()
{
    auto *layout = new QVBoxLayout(this);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAutoFillBackground(true);
    Panel1->setBackgroundRole(QPalette::Base);
    auto *head = new QHBoxLayout(Panel1);
    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    // Has the same size as the 32 by 32 picture that Translate puts here for scan or rebuild mode.
    Image1->setFixedSize(32, 32);
    Label1 = Heading(Panel1, "Label1");
    Label1->setWordWrap(true);
    head->addWidget(Image1);
    head->addWidget(Label1, 1);
    layout->addWidget(Panel1);

    GroupLabel3 = Heading(this, "GroupLabel3");
    layout->addWidget(GroupLabel3);
    auto *profileRow = new QHBoxLayout;
    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setFixedSize(20, 20);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setReadOnly(true);
    profileRow->addWidget(Image2);
    profileRow->addWidget(Edit1, 1);
    layout->addLayout(profileRow);

    auto *middle = new QHBoxLayout;
    auto *treeColumn = new QVBoxLayout;
    GroupLabel1 = Heading(this, "GroupLabel1");
    treeColumn->addWidget(GroupLabel1);
    auto *treeRow = new QHBoxLayout;
    TreeView1 = new QTreeWidget(this);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setRootIsDecorated(false);
    TreeView1->setIconSize(QSize(34, 18));
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    TreeView1->setMinimumHeight(80);
    // The delegate supplies the grey placeholder for folder rows with empty text; the items
    // themselves stay empty, so code that reads them still sees "no folder".
    TreeView1->setItemDelegate(new TFolderRowDelegate(TreeView1));
    treeRow->addWidget(TreeView1, 1);
    auto *treeButtons = new QVBoxLayout;
    SpeedButton2 = ToolButton(this, "SpeedButton2", QStringLiteral("…"));
    SpeedButton6 = ToolButton(this, "SpeedButton6", QStringLiteral("✕"));
    SpeedButton4 = ToolButton(this, "SpeedButton4", QStringLiteral("▣"));
    treeButtons->addWidget(SpeedButton2);
    treeButtons->addWidget(SpeedButton6);
    treeButtons->addWidget(SpeedButton4);
    treeButtons->addStretch();
    treeRow->addLayout(treeButtons);
    treeColumn->addLayout(treeRow);
    middle->addLayout(treeColumn, 3);

    auto *options = new QVBoxLayout;
    GroupLabel2 = Heading(this, "GroupLabel2");
    options->addWidget(GroupLabel2);
    CheckBox1 = new QCheckBox(this);
    CheckBox2 = new QCheckBox(this);
    CheckBox3 = new QCheckBox(this);
    CheckBox4 = new QCheckBox(this);
    int n = 1;
    for (QCheckBox *box : {CheckBox1, CheckBox2, CheckBox3, CheckBox4}) {
        box->setObjectName(QStringLiteral("CheckBox%1").arg(n++));
        options->addWidget(box);
    }
    auto *headerRow = new QHBoxLayout;
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    SpeedButton5 = ToolButton(this, "SpeedButton5", QString());
    TntSpeedButton1 = ToolButton(this, "TntSpeedButton1", QString());
    SpeedButton5->setIconSize(QSize(20, 20));
    TntSpeedButton1->setIconSize(QSize(20, 20));
    headerRow->addWidget(ComboBox1, 1);
    headerRow->addWidget(SpeedButton5);
    headerRow->addWidget(TntSpeedButton1);
    options->addLayout(headerRow);
    options->addStretch();
    middle->addLayout(options, 2);
    layout->addLayout(middle);

    auto *backupRow = new QHBoxLayout;
    Label3 = new QLabel(this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setReadOnly(true);
    SpeedButton1 = ToolButton(this, "SpeedButton1", QStringLiteral("…"));
    SpeedButton7 = ToolButton(this, "SpeedButton7", QStringLiteral("⟲"));
    backupRow->addWidget(Label3);
    backupRow->addWidget(Edit2, 1);
    backupRow->addWidget(SpeedButton1);
    backupRow->addWidget(SpeedButton7);
    layout->addLayout(backupRow);

    Panel2 = new QLabel(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameShape(QFrame::StyledPanel);
    Panel2->setTextFormat(Qt::PlainText);
    layout->addWidget(Panel2);
    // Builds one progress group: heading, bar and percentage. The pointers are taken by reference
    // because the lambda fills the window's own members. The percentage label is a child of the
    // bar, so it lies over it and takes no place in the layout.
    auto bar = [this, layout](QLabel *&heading, const char *headingName, QProgressBar *&progress, const char *barName,
                              QLabel *&percent, const char *percentName) {
        heading = new QLabel(this);
        heading->setObjectName(QString::fromLatin1(headingName));
        layout->addWidget(heading);
        progress = new QProgressBar(this);
        progress->setObjectName(QString::fromLatin1(barName));
        progress->setTextVisible(false);
        progress->setRange(0, 100);
        progress->setValue(0);
        layout->addWidget(progress);
        percent = new QLabel(progress);
        percent->setObjectName(QString::fromLatin1(percentName));
        percent->setAlignment(Qt::AlignCenter);
    };
    bar(Label6, "Label6", ProgressBar1, "ProgressBar1", Label8, "Label8");
    bar(Label7, "Label7", ProgressBar2, "ProgressBar2", Label9, "Label9");

    Label5 = new QLabel(this);
    Label5->setObjectName(QStringLiteral("Label5"));
    layout->addWidget(Label5);

    auto *bottom = new QHBoxLayout;
    Panel3 = new QLabel(this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFrameShape(QFrame::StyledPanel);
    SpeedButton3 = ToolButton(this, "SpeedButton3", QString());
    SpeedButton3->setCheckable(true);
    BitBtn1 = new QPushButton(this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2 = new QPushButton(this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setEnabled(false);
    BitBtn3 = new QPushButton(this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    // Keeps Enter from pressing a button unasked, as push buttons in a QDialog are auto-default
    // unless this is switched off.
    for (QPushButton *b : {BitBtn1, BitBtn2, BitBtn3})
        b->setAutoDefault(false);
    Panel4 = new QLabel(this);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    bottom->addWidget(Panel3);
    bottom->addWidget(SpeedButton3);
    bottom->addStretch();
    bottom->addWidget(BitBtn1);
    bottom->addWidget(BitBtn2);
    bottom->addWidget(BitBtn3);
    bottom->addWidget(Panel4);
    layout->addLayout(bottom);

    connect(BitBtn1, &QPushButton::clicked, this, &TFscan::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TFscan::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TFscan::BitBtn3Click);
    connect(SpeedButton1, &QToolButton::clicked, this, &TFscan::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TFscan::SpeedButton2Click);
    connect(SpeedButton6, &QToolButton::clicked, this, &TFscan::SpeedButton6Click);
    connect(SpeedButton7, &QToolButton::clicked, this, &TFscan::SpeedButton7Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TFscan::SpeedButton3Click);
    // A double click is a shortcut for the folder button, but the tree can receive it at any time,
    // so it counts only while Start is enabled.
    connect(TreeView1, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (BitBtn1->isEnabled())
            SpeedButton2Click();
    });
    connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this] { UpdateFolderButtons(); });
    // A right click first makes the row under the pointer current, so that later actions apply to
    // that row. A click on the empty area keeps the current row.
    connect(TreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        if (QTreeWidgetItem *item = TreeView1->itemAt(at))
            TreeView1->setCurrentItem(item);
    });
    // The activated signal comes only from the user's choice. Filling the box or setting its index
    // in code does not run ComboBox1Change.
    connect(ComboBox1, &QComboBox::activated, this, &TFscan::ComboBox1Change);
    resize(640, 600);
}

void TFscan::BuildMenus()
{
    PopupMenu1 = new THintMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->setToolTipsVisible(true);
    QAction *none = PopupMenu1->addAction(QString());
    none->setObjectName(QStringLiteral("Folder1"));
    // This mark is what the connecting loop below looks for. The entries that open submenus do not
    // carry it and so never reach CompressionMenuClick.
    none->setData(1); // tag 1: a compression item
    const char *kinds[3] = {"Zip", "Rar", "7z"};
    // The kind counts from 1 because it becomes the last digit of the item names, while the array
    // counts from 0.
    for (int kind = 1; kind <= 3; ++kind) {
        QMenu *sub = new THintMenu(QString::fromLatin1(kinds[kind - 1]), PopupMenu1);
        PopupMenu1->addMenu(sub);
        sub->setObjectName(QStringLiteral("%1Menu").arg(QString::fromLatin1(kinds[kind - 1])));
        // No RAR compressor exists here: a rar root is scanned and verified, and each write
        // into one of its archives is refused on its own; the hint says so.
        if (kind == 2) {
            const QString hint = RarRootHint();
            sub->menuAction()->setToolTip(hint);
            sub->menuAction()->setStatusTip(hint);
        }
        for (int level = 0; level <= 9; ++level) {
            QAction *item = sub->addAction(QString::number(level));
            // The name holds level, then kind: level 5 of Zip is "N51" and level 9 of 7z is "N93".
            // Translate depends on this three-character form to find levels 0 and 9.
            item->setObjectName(QStringLiteral("N%1%2").arg(level).arg(kind));
            item->setData(1);
        }
    }
    // findChildren searches the submenus too, so one loop connects the "no compression" item and
    // the ten levels of each of the three kinds, 31 actions in all.
    for (QAction *item : PopupMenu1->findChildren<QAction *>())
        if (item->data().toInt() == 1)
            connect(item, &QAction::triggered, this, [this, item] { CompressionMenuClick(item); });
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { PopupMenu1->popup(QCursor::pos()); });

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    // These object names are the keys by which Translate finds the actions again, so both lists
    // must keep the same spelling and order.
    const char *decisionItems[4] = {"Alwaysask1", "Decideyestoall1", "Decidenotoall1", "Custom1"};
    for (int i = 0; i < 4; ++i) {
        QAction *item = PopupMenu2->addAction(QString());
        item->setObjectName(QString::fromLatin1(decisionItems[i]));
        connect(item, &QAction::triggered, this, [this, i] {
            // The first three entries match the decision window's columns, so the index goes
            // straight to SetAllDecisions and the choice is saved at once. The fourth opens the
            // window for a choice per row.
            if (i < 3) {
                Fask->SetAllDecisions(i);
                UpdateDecisionGlyph();
                SaveDecisionOptions();
                return;
            }
            ShowFormOverOwner(Fask, true);
            if (Fask->Confirmed()) {
                UpdateDecisionGlyph();
                SaveDecisionOptions();
            } else {
                // After a cancel the window's boxes may still hold changed rows; loading the
                // stored options again puts them back.
                LoadDecisionOptions();
            }
        });
    }
    connect(SpeedButton5, &QToolButton::clicked, this, [this] { PopupMenu2->popup(QCursor::pos()); });

    PopupMenu3 = new QMenu(this);
    PopupMenu3->setObjectName(QStringLiteral("PopupMenu3"));
    const char *afterItems[3] = {"Donothing1", "Sleeponterminte1", "Shutdownonterminate1"};
    for (int i = 0; i < 3; ++i) {
        QAction *item = PopupMenu3->addAction(QString());
        item->setObjectName(QString::fromLatin1(afterItems[i]));
        // The index is the after-run action itself, with 0 for doing nothing, which is also what
        // the constructor sets.
        connect(item, &QAction::triggered, this, [this, i] { Fask->SetAfterRunButton(i); });
    }
    connect(TntSpeedButton1, &QToolButton::clicked, this, [this] { PopupMenu3->popup(QCursor::pos()); });
}

void TFscan::Translate()
{
    // The mode is read from a global, so an opener must set it before it creates the window;
    // captions, heading and picture all follow from it.
    const bool rebuild = RebuildMode;
    setWindowTitle(GetLangText(rebuild ? 113 : 110));
    Label1->setText(GetLangText(rebuild ? 199 : 112));
    Image1->setPixmap(style()->standardIcon(rebuild ? QStyle::SP_BrowserReload : QStyle::SP_FileDialogContentsView)
                          .pixmap(32, 32));
    BitBtn1->setText(GetLangText(142));
    BitBtn2->setText(GetLangText(143));
    BitBtn3->setText(GetLangText(217));
    BitBtn3->setEnabled(true);
    GroupLabel1->setText(GetLangText(120));
    GroupLabel2->setText(GetLangText(137));
    Label3->setText(GetLangText(139) + QStringLiteral(" :"));
    GroupLabel3->setText(GetLangText(138));
    Label6->setText(GetLangText(140));
    Label7->setText(GetLangText(141));
    CheckBox1->setText(GetLangText(144));
    CheckBox2->setText(GetLangText(145));
    CheckBox3->setText(GetLangText(146) + QStringLiteral(" (*.zip)"));
    CheckBox4->setText(GetLangText(366) + QStringLiteral(" (*.7z)"));
    Label5->setText(GetLangText(61) + QStringLiteral(" : ") + GetLangText(147));
    SpeedButton3->setText(GetLangText(177));
    SpeedButton2->setToolTip(GetLangText(163));
    SpeedButton1->setToolTip(GetLangText(163));
    SpeedButton4->setToolTip(GetLangText(340));
    SpeedButton6->setToolTip(GetLangText(341));
    SpeedButton7->setToolTip(GetLangText(351));
    SpeedButton5->setToolTip(GetLangText(433));
    // Texts and object names are parallel arrays: entry i of one belongs to entry i of the other.
    const int decisionTexts[4] = {429, 430, 431, 432};
    const char *decisionItems[4] = {"Alwaysask1", "Decideyestoall1", "Decidenotoall1", "Custom1"};
    for (int i = 0; i < 4; ++i)
        if (auto *item = PopupMenu2->findChild<QAction *>(QString::fromLatin1(decisionItems[i])))
            item->setText(GetLangText(decisionTexts[i]));
    const char *afterItems[3] = {"Donothing1", "Sleeponterminte1", "Shutdownonterminate1"};
    for (int i = 0; i < 3; ++i)
        if (auto *item = PopupMenu3->findChild<QAction *>(QString::fromLatin1(afterItems[i])))
            item->setText(GetLangText(635 + i));
    if (auto *none = PopupMenu1->findChild<QAction *>(QStringLiteral("Folder1")))
        none->setText(GetLangText(171));
    for (QAction *item : PopupMenu1->findChildren<QAction *>()) {
        const QString name = item->objectName();
        // Picks out the compression levels by their names from BuildMenus, such as "N01" or "N92".
        // Only levels 0 and 9 get a word added to the number; levels 1 to 8 keep the plain digit.
        if (name.size() == 3 && name.startsWith(QLatin1Char('N'))) {
            if (name[1] == QLatin1Char('0'))
                item->setText(QStringLiteral("0 - ") + GetLangText(502));
            else if (name[1] == QLatin1Char('9'))
                item->setText(QStringLiteral("9 - ") + GetLangText(501));
        }
    }
}

void TFscan::showEvent(QShowEvent *event)
{
    // A spontaneous event only means that the window system shows the window again, for instance
    // after minimizing. Running FormShow then would reload the options, or start the timer of a
    // batch again.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TFscan::FormShow()
{
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    Translate();
    // The tag was set by HideRunLogWindow when the last run window closed. Either branch sets the
    // button, so that it agrees with the log window.
    if (Flog && Flog->Tag() == 1) {
        ShowFormOverOwner(Flog, false);
        SpeedButton3->setChecked(true);
    } else {
        SpeedButton3->setChecked(false);
    }
    // In a batch the decisions were already confirmed in the decision window, so its button is
    // hidden and the choices are copied from there instead of being loaded.
    if (batchMark == 1) {
        SpeedButton5->setVisible(false);
        for (int row = 0; row < TFask::RowCount; ++row)
            DefDecisions[row] = Fask->RowStoredValue(row);
        // Slots 0 to 6 hold the seven rows and slot 7 the after-rebuild choice. A box with no
        // selection has index -1, which is stored as "0".
        DefDecisions[7] = QString::number(std::max(0, Fask->ComboBox1->currentIndex()));
        if (Fmain)
            Fmain->SetBusy(true);
        // The timer runs out only after control is back in the event loop, when this show event
        // has been completed.
        Timer1->start();
    } else {
        LoadDecisionOptions();
    }
}

bool TFscan::FormCloseQuery()
{
    // A disabled head panel stands for a busy window here, and the worker is asked as well, so
    // closing needs both to be idle. The log is hidden only after that, since a refused close must
    // leave it as it was.
    if (!Panel1->isEnabled() || (BMDThread1 && BMDThread1->running()))
        return false;
    HideRunLogWindow();
    return true;
}

void TFscan::FormClose()
{
    // Close handling may be reached again after it has run; the options must not be saved or the
    // window unregistered a second time.
    if (closedOnce)
        return;
    closedOnce = true;
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
    // The options are saved while the scan tables are still open; they are closed only after that.
    SaveScanOptions();
    if (DataModule1) {
        DataModule1->Tscansets.close();
        DataModule1->Tscanroms.close();
        DataModule1->Tinvertedcrc.close();
        DataModule1->DBHeaders.close();
    }
}

void TFscan::closeEvent(QCloseEvent *event)
{
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
    // Ends the modal loop directly, because QDialog's own close handler goes through reject(),
    // which here leads back to close().
    QDialog::done(QDialog::Rejected);
}

void TFscan::reject()
{
    // Esc ends here: only an idle window closes, through its close event.
    if (BitBtn3->isEnabled())
        close();
}

void TFscan::keyPressEvent(QKeyEvent *event)
{
    // Esc goes straight to reject(), which ignores it while the Close button is disabled; other
    // keys keep the normal dialog handling.
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ShowRunLogWindow(bool show)
{
    // Serves the log buttons of both run windows and does nothing when no log window exists.
    if (!Flog)
        return;
    if (show)
        ShowFormOverOwner(Flog, false);
    else
        Flog->close();
}

void HideRunLogWindow()
{
    if (!Flog)
        return;
    // The tag tells the next run window whether the log was shown when this one closed.
    Flog->SetTag(Flog->isVisible() ? 1 : 0);
    // The tag above is written first, because after hide() the log would no longer count as
    // visible and the next run window would not reopen it.
    if (Flog->isVisible()) {
        Flog->ResetOwnerLogButton();
        Flog->hide();
    }
}

QString ChooseRunFolder(QWidget *parent, const QString &prompt, const QString &start)
{
    if (Fmain)
        Fmain->BeforeDialog();
    // The log window stays shown but must not take the dialog's clicks.
    if (Flog)
        Flog->setEnabled(false);
    // Returns an empty string when the user cancels, which callers treat as "no choice". The log
    // is enabled again on that path too.
    const QString chosen = QFileDialog::getExistingDirectory(parent, prompt, start);
    if (Flog)
        Flog->setEnabled(true);
    return chosen;
}

void TFscan::SpeedButton3Click()
{
    ShowRunLogWindow(SpeedButton3->isChecked());
}

QString TFscan::ChooseFolder(const QString &prompt, const QString &start)
{
    if (ChooseFolderHook)
        return ChooseFolderHook(prompt, start);
    return ChooseRunFolder(this, prompt, start);
}

// ---- Openers ----

void OpenScanWindow(const QString &profileId)
{
    // Leaves before the focus is saved, so that SaveFocus is always paired with the RestoreFocus
    // at the end.
    if (profileId.isEmpty())
        return;
    if (Fmain)
        Fmain->SaveFocus();
    // Set before the window is created, because its constructor already translates the captions by
    // this mode.
    RebuildMode = false;
    auto *window = new TFscan(Fmain);
    Fscan = window;
    // The profile is loaded before the window is shown, since the modal call returns only when the
    // user has closed it; the window is then deleted here.
    window->LoadProfile(profileId);
    ShowFormOverOwner(window, true);
    delete window;
    if (Fmain)
        Fmain->RestoreFocus();
}

void RunScanBatch(const QStringList &profileIds, bool scanOnly, const QStringList &sources,
                  const QStringList &droppedFiles)
{
    if (profileIds.isEmpty())
        return;
    // The run's shared state is set before the window is created, whose constructor reads the
    // mode. In a scan-only batch the sources and dropped files are passed as empty lists, whatever
    // the caller gave.
    RebuildMode = !scanOnly;
    KeepRebuildSources = !scanOnly;
    RebuildSources.set(scanOnly ? QStringList() : sources);
    RebuildDroppedFiles.set(scanOnly ? QStringList() : droppedFiles);
    ScanStopRequested = false;
    BatchProfileIds.set(profileIds);
    auto *window = new TFscan(Fmain);
    Fscan = window;
    // The mark must be set before the decision window is shown, as it makes that window start from
    // the stored defaults and not from a profile's own decisions.
    window->Fask->SetTag(1);
    window->LoadProfile(profileIds.first());
    // Only the first profile is loaded here, so the counter starts at 1: five profiles give "1 /
    // 5".
    window->Panel4->setText(GetLangText(166) + QStringLiteral(" 1 / %1").arg(profileIds.size()));
    if (Flog && Flog->SpeedButton2)
        Flog->SpeedButton2->setEnabled(false);
    // Makes FormShow take its batch branch, which copies the decisions and starts the timer.
    window->SetTag(1);
    // The decisions are asked once, before the scan window appears. If they are not confirmed, the
    // scan window is never shown, so its timer does not start and no run begins.
    ShowFormOverOwner(window->Fask, true);
    bool started = false;
    if (window->Fask->Confirmed()) {
        ShowFormOverOwner(window, true);
        // Copied out now because the window is deleted before the profile list is refreshed.
        started = window->RunStarted;
    }
    // The tables are closed here as well, since FormClose does not run when the decision window
    // was cancelled and the scan window never opened.
    if (DataModule1) {
        DataModule1->Tscansets.close();
        DataModule1->Tscanroms.close();
        DataModule1->Tinvertedcrc.close();
        DataModule1->DBHeaders.close();
    }
    RebuildSources.clear();
    RebuildDroppedFiles.clear();
    // The destructor waits for the worker and clears the batch's profile list, so this must come
    // before the log and the main window are released.
    delete window;
    if (Flog) {
        Flog->hide();
        if (Flog->SpeedButton2)
            Flog->SpeedButton2->setEnabled(true);
    }
    // The list is refreshed only if a run really started; a cancelled batch leaves it as it is.
    if (started)
        if (TProfileListPage *page = ProfileListPage())
            page->RefreshProfileList(true);
    // Ends the busy state that FormShow set for the batch, and is reached on the cancelled path
    // too.
    if (Fmain)
        Fmain->SetBusy(false);
}

void SetCloseAllowed(QWidget *window, bool allowed)
{
    // Stores the permission as a dynamic property, so it works for any widget without a shared
    // base class. In the two run windows FormCloseQuery does not read it but decides from the
    // controls and the worker.
    if (window)
        window->setProperty("closeAllowed", allowed);
}

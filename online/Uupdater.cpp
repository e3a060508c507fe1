/*
 * Finds updates for DAT files, lists them from the Updater table, and downloads and imports the
 * ones the user picks. A search gathers its input from the widgets, runs on a worker thread and
 * fills the table; when it ends, the window reads the table into the list model, filtered by group
 * and status. The message panel and the list take turns in one area, depending on the database,
 * the filters and the rows. The disabled search button is the sign that a search is running, and
 * loading the list, closing the window and ending the dialog all depend on it. An update works
 * through the selected rows one after another in the window's thread, with only the download on a
 * thread of its own.
 */
#include "online/Uupdater.h"

#include <QFileInfo>
#include <QIcon>
#include <QtNumeric>
#include <algorithm>
#include <climits>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <thread>

#include "app/CauseTexts.h"
#include "app/DatSources.h"
#include "app/LangTexts.h"
#include "app/SortedColumn.h"
#include "app/LogEntries.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Uprocessing.h"
#include "app/WindowServices.h"
#include "app/WorkFolders.h"
#include "library/DatImportFrontEnd.h"
#include "library/HttpUrl.h"
#include "library/ImportAnswers.h"
#include "online/DatUpdate.h"
#include "online/Uofflineupdate.h"
#include "platform/SystemServices.h"
#include "platform/WorkerThread.h"
#include "platform/db/AbsQuery.h"

// Set by the constructor and null again once that window is destroyed.
TFupdater *Fupdater = nullptr;

// ---- List model ----

void TUpdaterListModel::SetRows(std::vector<TUpdaterRow> list)
{
    // The reset makes the view drop its indexes and selection. Row pointers obtained from
    // FocusedRow are invalid after it as well.
    beginResetModel();
    rows = std::move(list);
    endResetModel();
}

int TUpdaterListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : int(rows.size());
}

int TUpdaterListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 4;
}

// The value is a group number plus one, which leaves 0 free for "every group". Callers holding a
// plain group number must add the one.
QPixmap DatGroupPixmap(int value, const QString &name, int size)
{
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The four tiles get the hues 20, 110, 200 and 290. At size 16 each takes a quarter of 8
    // pixels and is drawn 7 wide, which leaves a gap of one pixel.
    if (value <= 0) {
        // Every group: four tiles of four group colours.
        const int half = size / 2;
        for (int tile = 0; tile < 4; ++tile) {
            painter.fillRect(QRect((tile % 2) * half, (tile / 2) * half, half - 1, half - 1),
                             QColor::fromHsv((tile * 90 + 20) % 360, 170, 200));
        }
        return picture;
    }
    // A tile in a colour of the group's own, with the first letter of its name.
    painter.setPen(Qt::NoPen);
    // The hue follows from the value alone, so a group looks the same everywhere: value 8 gives
    // 376, which wraps to 16. As 47 and 360 share no factor, the values 1 to 360 all get different
    // hues.
    painter.setBrush(QColor::fromHsv((value * 47) % 360, 170, 170));
    painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), 3, 3);
    const QString letter = name.trimmed().left(1).toUpper();
    if (!letter.isEmpty()) {
        QFont font = painter.font();
        // Leaves a margin around the letter: 9 pixels high in a tile of 14, 11 in one of 16, and
        // never below 6.
        font.setPixelSize(std::max(6, size - 5));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, letter);
    }
    return picture;
}

QVariant TUpdaterListModel::data(const QModelIndex &index, int role) const
{
    // An index from before a reset may point past the end of a shorter list.
    if (!index.isValid() || index.row() >= int(rows.size()))
        return {};
    const TUpdaterRow &row = rows[size_t(index.row())];
    if (role == Qt::DisplayRole) {
        // Rows of this group keep a number in Url, which DoubleClick passes on, so a dash is shown
        // in place of it and of the description.
        const bool offline = row.Type == OfflineListGroup;
        switch (index.column()) {
        case 0: return row.Name;
        case 1: return row.Version;
        case 2: return offline ? QStringLiteral("-") : row.Description;
        case 3: return offline ? QStringLiteral("-") : row.Url;
        default: return {};
        }
    }
    if (role == Qt::DecorationRole && index.column() == 0) {
        // The row's DAT group first, then whether it is new, outdated or up to date: pictures of
        // our own drawing.
        QPixmap mark(30, 14);
        mark.fill(Qt::transparent);
        QPainter painter(&mark);
        // The group picture fills the first 14 of the 30 pixels, and the status dot lies to its
        // right, from 17 to 27. The type is raised by one to suit DatGroupPixmap.
        painter.drawPixmap(0, 0, DatGroupPixmap(row.Type + 1, DatGroupNameByNumber(QString::number(row.Type)), 14));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(row.Status == usNew ? Qt::darkGreen : row.Status == usOutdated ? QColor(200, 120, 0) : Qt::gray));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(17, 2, 10, 10);
        return mark;
    }
    if (role == Qt::TextAlignmentRole && index.column() == 1)
        return int(Qt::AlignCenter);
    if (role == Qt::ToolTipRole && index.column() == 0)
        return DatGroupNameByNumber(QString::number(row.Type));
    return {};
}

QVariant TUpdaterListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // Language text numbers in the order of the columns: name, version, description, address.
    static const int texts[] = {22, 12, 11, 18};
    return section >= 0 && section < 4 ? GetLangText(texts[section]) : QString();
}

// ---- Window ----

TFupdater::TFupdater(QWidget *owner) : QDialog(owner), search(std::make_unique<TUpdaterSearch>())
{
    setObjectName(QStringLiteral("Fupdater"));
    // The controls have to exist before PrepareForm works on the window and before a thread
    // callback can touch them.
    BuildControls();
    TFmain::PrepareForm(this);
    BMDThread1 = new WorkerThread(QStringLiteral("BMDThread1"), this);
    BMDThread1->setRefreshInterval(250);
    // The start, update and end callbacks change widgets directly. Only the execute callback runs
    // on the worker, and it must go through synchronize to reach them.
    BMDThread1->onStart = [this] { ThreadStart(); };
    BMDThread1->onExecute = [this] { ThreadExecute(); };
    BMDThread1->onUpdate = [this] { ThreadUpdate(); };
    BMDThread1->onTerminate = [this] { ThreadTerminate(); };
    BMDThread1->setUpdateEnabled(true);
    Fupdater = this;
}

// The worker uses this window and its search state, so both must outlive it; the wait comes before
// any member is destroyed.
TFupdater::~TFupdater()
{
    if (BMDThread1)
        BMDThread1->waitUntilDone();
    // A window created later may have taken the pointer over, and it must not be cleared for that
    // one.
    if (Fupdater == this)
        Fupdater = nullptr;
}

// Creates the widgets and connects them. Most of their texts stay empty here and are filled in by
// ApplyLanguage.
void TFupdater::BuildControls()
{
    auto *layout = new QVBoxLayout(this);
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto *headerLayout = new QHBoxLayout(Panel1);
    Label1 = new QLabel(Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    headerLayout->addWidget(Label1);
    layout->addWidget(Panel1);

    auto *filters = new QHBoxLayout;
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    TntComboBox1 = new QComboBox(this);
    TntComboBox1->setObjectName(QStringLiteral("TntComboBox1"));
    TntComboBox1->setMinimumWidth(220);
    filters->addWidget(Label2);
    filters->addWidget(TntComboBox1);
    // The three status filters start switched on, so the first list shows every status.
    auto makeToggle = [this](const char *name) {
        auto *button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setCheckable(true);
        button->setChecked(true);
        return button;
    };
    // Four digits from the start, as LoadUpdaterList later pads the counts to four.
    auto makeCounter = [this](const char *name) {
        auto *label = new QLabel(QStringLiteral("0000"), this);
        label->setObjectName(QLatin1String(name));
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        return label;
    };
    // Button 2 stands for status 2, button 3 for status 1 and button 4 for the rest. The panel
    // next to each shows the count of that status.
    SpeedButton2 = makeToggle("SpeedButton2");
    SpeedButton3 = makeToggle("SpeedButton3");
    SpeedButton4 = makeToggle("SpeedButton4");
    SpeedButton2->setText(QStringLiteral("\u2714"));
    SpeedButton3->setText(QStringLiteral("\u21bb"));
    SpeedButton4->setText(QStringLiteral("\u2605"));
    Panel18 = makeCounter("Panel18");
    Panel4 = makeCounter("Panel4");
    Panel5 = makeCounter("Panel5");
    filters->addSpacing(12);
    filters->addWidget(SpeedButton2);
    filters->addWidget(Panel18);
    filters->addWidget(SpeedButton3);
    filters->addWidget(Panel4);
    filters->addWidget(SpeedButton4);
    filters->addWidget(Panel5);
    filters->addStretch(1);
    TntSpeedButton1 = new QPushButton(this);
    TntSpeedButton1->setObjectName(QStringLiteral("TntSpeedButton1"));
    SpeedButton1 = new QPushButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    filters->addWidget(TntSpeedButton1);
    filters->addWidget(SpeedButton1);
    layout->addLayout(filters);

    // The list and the message panel share one area; the panel lies over the list.
    auto *area = new QWidget(this);
    area->setObjectName(QStringLiteral("ListArea"));
    auto *areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    VirtualStringTree1 = new QTreeView(area);
    VirtualStringTree1->setObjectName(QStringLiteral("VirtualStringTree1"));
    VirtualStringTree1->setRootIsDecorated(false);
    VirtualStringTree1->setUniformRowHeights(true);
    VirtualStringTree1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    VirtualStringTree1->setSelectionBehavior(QAbstractItemView::SelectRows);
    VirtualStringTree1->setContextMenuPolicy(Qt::CustomContextMenu);
    listModel = new TUpdaterListModel(this);
    VirtualStringTree1->setModel(listModel);
    VirtualStringTree1->header()->setSectionsClickable(true);
    VirtualStringTree1->header()->setSortIndicatorShown(true);
    VirtualStringTree1->header()->setSortIndicator(0, Qt::AscendingOrder);
    VirtualStringTree1->setColumnWidth(0, 320);
    VirtualStringTree1->setColumnWidth(1, 120);
    VirtualStringTree1->setColumnWidth(2, 320);
    VirtualStringTree1->setColumnWidth(3, 200);
    // The list starts hidden, since there is nothing to show before a search; UpdatePanels brings
    // it up.
    VirtualStringTree1->hide();
    areaLayout->addWidget(VirtualStringTree1);

    Panel3 = new QFrame(area);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFrameShape(QFrame::StyledPanel);
    auto *panelLayout = new QVBoxLayout(Panel3);
    panelLayout->addStretch(1);
    TntLabel1 = new QLabel(Panel3);
    TntLabel1->setObjectName(QStringLiteral("TntLabel1"));
    TntLabel1->setAlignment(Qt::AlignCenter);
    TntLabel1->setWordWrap(true);
    TntLabel1->setFont(bold);
    panelLayout->addWidget(TntLabel1);
    ProgressBar2 = new QProgressBar(Panel3);
    ProgressBar2->setObjectName(QStringLiteral("ProgressBar2"));
    ProgressBar2->setTextVisible(false);
    TntLabel2 = new QLabel(Panel3);
    TntLabel2->setObjectName(QStringLiteral("TntLabel2"));
    TntLabel2->setAlignment(Qt::AlignCenter);
    panelLayout->addWidget(ProgressBar2);
    panelLayout->addWidget(TntLabel2);
    Panel6 = new QFrame(Panel3);
    Panel6->setObjectName(QStringLiteral("Panel6"));
    auto *mirrors = new QHBoxLayout(Panel6);
    mirrors->addStretch(1);
    // These copies of the filter buttons appear in the message panel when all filters are off, so
    // that the user can switch one on from there.
    auto makeMirror = [this](const char *name, const QString &glyph) {
        auto *button = new QToolButton(Panel6);
        button->setObjectName(QLatin1String(name));
        button->setCheckable(true);
        button->setText(glyph);
        return button;
    };
    // The symbols are read from the filter buttons, which therefore have to be set up first.
    SpeedButton5 = makeMirror("SpeedButton5", SpeedButton2->text());
    SpeedButton6 = makeMirror("SpeedButton6", SpeedButton3->text());
    SpeedButton7 = makeMirror("SpeedButton7", SpeedButton4->text());
    mirrors->addWidget(SpeedButton5);
    mirrors->addWidget(SpeedButton6);
    mirrors->addWidget(SpeedButton7);
    mirrors->addStretch(1);
    Panel6->hide();
    panelLayout->addWidget(Panel6);
    panelLayout->addStretch(1);
    areaLayout->addWidget(Panel3);
    layout->addWidget(area, 1);

    auto *bottom = new QHBoxLayout;
    TntComboBox2 = new QComboBox(this);
    TntComboBox2->setObjectName(QStringLiteral("TntComboBox2"));
    bottom->addWidget(TntComboBox2);
    bottom->addStretch(1);
    BitBtn1 = new QPushButton(this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    bottom->addWidget(BitBtn1);
    layout->addLayout(bottom);

    // A plain cover for the window during an update. It belongs to no layout, so its size is set
    // by hand in Updatedat1Click and resizeEvent.
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setAutoFillBackground(true);
    Image1->hide();

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    auto addItem = [this](const char *name) {
        QAction *action = PopupMenu1->addAction(QString());
        action->setObjectName(QLatin1String(name));
        return action;
    };
    Updatedat1 = addItem("Updatedat1");
    Updatedatnoprompt1 = addItem("Updatedatnoprompt1");
    PopupMenu1->addSeparator();
    Openwithintegratednavigator1 = addItem("Openwithintegratednavigator1");
    Openwithdefaultnavigator1 = addItem("Openwithdefaultnavigator1");
    PopupMenu1->addSeparator();
    Selectall1 = addItem("Selectall1");
    Invertselection1 = addItem("Invertselection1");

    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::close);
    connect(SpeedButton1, &QPushButton::clicked, this, &TFupdater::SpeedButton1Click);
    for (QToolButton *button : {SpeedButton2, SpeedButton3, SpeedButton4})
        connect(button, &QToolButton::clicked, this, &TFupdater::StatusFilterClicked);
    // Pairs each copy with the filter it acts for.
    const std::pair<QToolButton *, QToolButton *> mirrorsOf[] = {
        {SpeedButton5, SpeedButton2}, {SpeedButton6, SpeedButton3}, {SpeedButton7, SpeedButton4}};
    for (const auto &[mirror, filter] : mirrorsOf) {
        // A structured binding can't be captured by the lambda in C++17, so the pointer is copied
        // into an ordinary variable first.
        QToolButton *target = filter;
        connect(mirror, &QToolButton::clicked, this, [this, target] {
            // A copy can only switch its filter on. Changing a button from code doesn't emit
            // clicked, so the handler is called explicitly.
            target->setChecked(true);
            StatusFilterClicked();
        });
    }
    // The activated signal comes only from the user's choice, so filling the box in FormShow
    // doesn't load the list.
    connect(TntComboBox1, qOverload<int>(&QComboBox::activated), this, [this] {
        LoadUpdaterList();
        FlushMouseMessages();
        FlushKeyboardMessages();
    });
    // The folder is created first, because it may not exist before the first import.
    connect(TntSpeedButton1, &QPushButton::clicked, this, [] {
        const QString folder = DatFolder();
        QDir().mkpath(folder);
        OpenWithShell(folder);
    });
    connect(VirtualStringTree1->header(), &QHeaderView::sectionClicked, this, &TFupdater::HeaderClick);
    PaintSortedColumn(VirtualStringTree1, 0);
    connect(VirtualStringTree1, &QTreeView::doubleClicked, this, &TFupdater::DoubleClick);
    connect(VirtualStringTree1, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        PopupMenu1Popup();
        PopupMenu1->popup(VirtualStringTree1->viewport()->mapToGlobal(at));
    });
    connect(Updatedat1, &QAction::triggered, this, [this] { Updatedat1Click(false); });
    connect(Updatedatnoprompt1, &QAction::triggered, this, [this] { Updatedat1Click(true); });
    connect(Openwithintegratednavigator1, &QAction::triggered, this, [this] { OpenFocusedAddress(true); });
    connect(Openwithdefaultnavigator1, &QAction::triggered, this, [this] { OpenFocusedAddress(false); });
    connect(Selectall1, &QAction::triggered, this, [this] {
        VirtualStringTree1->selectAll();
        FlushMouseMessages();
        FlushKeyboardMessages();
    });
    // Toggles one range that runs from the first cell to the last, and the Rows flag extends the
    // change to whole rows.
    connect(Invertselection1, &QAction::triggered, this, [this] {
        QItemSelectionModel *selection = VirtualStringTree1->selectionModel();
        const QItemSelection all(listModel->index(0, 0),
                                 listModel->index(listModel->rowCount() - 1, listModel->columnCount() - 1));
        selection->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
        FlushMouseMessages();
        FlushKeyboardMessages();
    });
    resize(980, 560);
}

// Sets all texts from the current language. Each filter button and its copy in the message panel
// share a tooltip.
void TFupdater::ApplyLanguage()
{
    setWindowTitle(GetLangText(6));
    BitBtn1->setText(GetLangText(217));
    SpeedButton1->setText(GetLangText(356));
    Label1->setText(GetLangText(355));
    Label2->setText(GetLangText(353) + QStringLiteral(" :"));
    TntLabel1->setText(GetLangText(357));
    SpeedButton4->setToolTip(GetLangText(361));
    SpeedButton7->setToolTip(GetLangText(361));
    SpeedButton3->setToolTip(GetLangText(362));
    SpeedButton6->setToolTip(GetLangText(362));
    SpeedButton2->setToolTip(GetLangText(363));
    SpeedButton5->setToolTip(GetLangText(363));
    Updatedat1->setText(GetLangText(642));
    Updatedatnoprompt1->setText(GetLangText(647));
    Openwithintegratednavigator1->setText(GetLangText(625));
    Openwithdefaultnavigator1->setText(GetLangText(626));
    Selectall1->setText(GetLangText(40));
    Invertselection1->setText(GetLangText(41));
    // Emptied first, so that calling this again doesn't double the entries. The second entry,
    // index 1, makes Updatedat1Click delete an archive after its import; done stores the choice in
    // Updaterdecision.
    TntComboBox2->clear();
    TntComboBox2->addItems({GetLangText(645), GetLangText(646)});
    TntComboBox2->setCurrentIndex(Updaterdecision == 1 ? 1 : 0);
    TntSpeedButton1->setText(GetLangText(644));
}

// Brings the window into its opening state: the message panel in front, the list hidden, the group
// box filled from the settings.
void TFupdater::FormShow()
{
    ApplyLanguage();
    TFmain::SetGridLines(VirtualStringTree1, Gridlines);
    Panel3->show();
    ProgressBar2->show();
    Panel6->hide();
    VirtualStringTree1->hide();
    // With the updater database closed, LoadUpdaterList returns at once and UpdatePanels shows the
    // opening message, so results of an earlier search don't appear.
    if (DataModule1)
        DataModule1->DBUpdater.close();
    TntComboBox1->clear();
    // The item data is the value the list query and DatGroupPixmap work with: 0 for every group,
    // otherwise the group number plus one.
    TntComboBox1->addItem(QIcon(DatGroupPixmap(0, QString(), 16)), GetLangText(36), 0);
    for (int i = 0; i < DatSourceCount(); ++i) {
        const int number = DatSourceName(i, 0).toInt();
        if (IsHiddenDatGroup(number))
            continue;
        // The second field of the entry decides: "a|1|b" offers the group, any other value or a
        // missing entry leaves it out.
        const QString entry = DatGroupSelection.value(i);
        if (entry.section(u'|', 1, 1) != u"1")
            continue;
        TntComboBox1->addItem(QIcon(DatGroupPixmap(number + 1, DatSourceName(i, 1), 16)), DatSourceName(i, 1), number + 1);
    }
    TntComboBox1->setCurrentIndex(0);
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
}

// The filter values in the order of the box, beginning with the 0 for every group once FormShow
// has filled it.
QList<int> TFupdater::GroupFilterValues() const
{
    QList<int> values;
    for (int i = 0; i < TntComboBox1->count(); ++i)
        values << TntComboBox1->itemData(i).toInt();
    return values;
}

void TFupdater::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A window can be shown more than once, for example after being minimized. Running FormShow
    // again would close the database and throw the list away.
    if (!shownOnce) {
        shownOnce = true;
        FormShow();
    }
}

// ThreadStart switches the button off and ThreadTerminate on again. isEnabledTo leaves the
// window's own state out of the answer.
bool TFupdater::SearchRunning() const
{
    // The search turns its button off; the whole window is off during an update too, which is
    // no search (the update reloads the list before it turns the window on again).
    return !SpeedButton1->isEnabledTo(this);
}

void TFupdater::closeEvent(QCloseEvent *event)
{
    // The worker is still writing to the database and the search state, so the window stays open
    // until it ends.
    if (SearchRunning()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TFupdater::keyPressEvent(QKeyEvent *event)
{
    // QDialog would answer Escape by rejecting the dialog, which doesn't pass through closeEvent.
    // Here the key takes the same road as the close button, and during a search it does nothing.
    if (event->key() == Qt::Key_Escape) {
        if (!SearchRunning())
            close();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Every way of ending the dialog comes through here, closing it included, so this is where the
// choice in the lower box is saved and the window is signed off. The search is tested again
// because done can be called without closeEvent.
void TFupdater::done(int result)
{
    if (SearchRunning())
        return;
    Updaterdecision = TntComboBox2->currentIndex() == 1 ? 1 : 0;
    // The counterpart of the call in FormShow.
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
    QDialog::done(result);
}

void TFupdater::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // The cover has no layout, so it must be fitted by hand while it is shown.
    if (Image1->isVisible())
        Image1->setGeometry(rect());
}

// ---- List ----

void TFupdater::StatusFilterClicked()
{
    // The copies follow the filters, never the other way round. setChecked doesn't emit clicked,
    // so this can't call itself.
    SpeedButton5->setChecked(SpeedButton2->isChecked());
    SpeedButton6->setChecked(SpeedButton3->isChecked());
    SpeedButton7->setChecked(SpeedButton4->isChecked());
    LoadUpdaterList();
}

// Reads the Updater table into the model with the present filters and sorting, renews the three
// counters, selects the first row and lets UpdatePanels decide what is visible. It does nothing
// while a search runs, because the worker has the database then.
void TFupdater::LoadUpdaterList()
{
    if (!DataModule1 || SearchRunning())
        return;
    AbsDatabase &db = DataModule1->DBUpdater;
    // Without a connection or a table the panels are left alone; a caller that needs them renewed
    // calls UpdatePanels itself, as ThreadTerminate does.
    if (!db.connected() || !db.tableExists(QStringLiteral("Updater")))
        return;
    const qint64 total = db.queryValue(QStringLiteral("SELECT COUNT(*) FROM Updater")).toLongLong();
    if (total == 0) {
        UpdatePanels();
        return;
    }
    // With all filters off no query is run and the old rows stay in the model. UpdatePanels hides
    // the list in that case without looking at the rows.
    if (!SpeedButton2->isChecked() && !SpeedButton3->isChecked() && !SpeedButton4->isChecked()) {
        UpdatePanels();
        return;
    }
    // The counts cover the whole table, whatever group or status is chosen, so they can exceed the
    // number of rows shown. The third is what remains: of 100 entries with 60 of status 2 and 15
    // of status 1, it is 25.
    const qint64 c2 = db.queryValue(QStringLiteral("SELECT COUNT(*) FROM Updater WHERE Status = 2")).toLongLong();
    const qint64 c1 = db.queryValue(QStringLiteral("SELECT COUNT(*) FROM Updater WHERE Status = 1")).toLongLong();
    const qint64 c0 = total - c1 - c2;

    // Looks for the column whose tag is set; HeaderClick leaves no more than one. With -1 the
    // query is built without a sort column.
    int sortColumn = -1;
    for (int c = 0; c < 4; ++c)
        if (listModel->columnTag[c] != 0)
            sortColumn = c;
    listQuery = UpdaterListQuery(TntComboBox1->currentData().toInt(), SpeedButton2->isChecked(),
                                 SpeedButton3->isChecked(), SpeedButton4->isChecked(), sortColumn,
                                 sortColumn >= 0 ? listModel->columnTag[sortColumn] : 0);
    AbsQuery &query = DataModule1->Qupdater;
    query.setDatabase(&db);
    query.setSqlLines(listQuery);
    std::vector<TUpdaterRow> rows;
    // A failure while reading is logged, and the rows read up to then are still shown.
    try {
        query.open();
        while (!query.eof()) {
            TUpdaterRow row;
            row.I = query.fieldByName(QStringLiteral("I")).asLargeInt();
            row.Description = query.fieldByName(QStringLiteral("Description")).asString();
            row.Name = query.fieldByName(QStringLiteral("Name")).asString();
            row.Version = query.fieldByName(QStringLiteral("Version")).asString();
            row.Type = query.fieldByName(QStringLiteral("Type")).asInteger();
            row.Date = query.fieldByName(QStringLiteral("Date_")).asString();
            row.Url = query.fieldByName(QStringLiteral("Url")).asString();
            row.Status = query.fieldByName(QStringLiteral("Status")).asInteger();
            row.Downurl = query.fieldByName(QStringLiteral("Downurl")).asString();
            rows.push_back(std::move(row));
            query.next();
        }
        query.close();
    } catch (const std::exception &error) {
        AddLogEntry(lekError, -1, QString::fromUtf8(error.what()), QString());
    }
    listModel->SetRows(std::move(rows));
    Panel18->setText(PadZeros(QString::number(c2), 4));
    Panel4->setText(PadZeros(QString::number(c1), 4));
    Panel5->setText(PadZeros(QString::number(c0), 4));
    // The new rows took the old selection with them, so the first row is selected and made
    // current, giving the menu and the double click a row to work on.
    if (listModel->rowCount() > 0) {
        const QModelIndex first = listModel->index(0, 0);
        VirtualStringTree1->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect |
                                                                QItemSelectionModel::Rows);
        VirtualStringTree1->setCurrentIndex(first);
    }
    UpdatePanels();
    FlushMouseMessages();
    FlushKeyboardMessages();
}

// Chooses between the message panel and the list. The cases are tested in order: no open database,
// all filters off, no rows, and finally the list itself. Each branch sets every part it relies on,
// so it doesn't matter which state came before.
void TFupdater::UpdatePanels()
{
    const bool connected = DataModule1 && DataModule1->DBUpdater.connected();
    const bool anyFilter = SpeedButton2->isChecked() || SpeedButton3->isChecked() || SpeedButton4->isChecked();
    auto message = [this](const QString &text) {
        QString shown = text;
        // What went wrong in the last search is added below the message, so an empty list explains
        // itself.
        if (!search->catalogueError.isEmpty() && DataModule1 && DataModule1->DBUpdater.connected())
            shown += QStringLiteral("\n\n") + search->catalogueError;
        TntLabel1->setText(shown);
    };
    if (!connected) {
        TntLabel1->setText(GetLangText(357));
        Panel3->show();
        ProgressBar2->show();
        TntLabel2->show();
        Panel6->hide();
        VirtualStringTree1->hide();
    } else if (!anyFilter) {
        // The only state that shows the copies of the filter buttons, since switching one on is
        // the way out of it.
        message(GetLangText(10));
        Panel3->show();
        ProgressBar2->hide();
        TntLabel2->hide();
        Panel6->show();
        VirtualStringTree1->hide();
    } else if (listModel->rowCount() == 0) {
        message(GetLangText(354));
        Panel3->show();
        ProgressBar2->hide();
        TntLabel2->hide();
        Panel6->hide();
        VirtualStringTree1->hide();
    } else {
        Panel3->hide();
        ProgressBar2->hide();
        Panel6->hide();
        VirtualStringTree1->show();
    }
}

// Sorts by the clicked column. A tag of 0 means not sorted, 1 ascending and 2 descending, so
// repeated clicks give 1, 2, 1 and so on.
void TFupdater::HeaderClick(int column)
{
    if (column < 0 || column > 3)
        return;
    int &tag = listModel->columnTag[column];
    tag = tag == 1 ? 2 : 1;
    // A single column may carry a tag, because LoadUpdaterList sorts by one only. A column left
    // and clicked again starts ascending.
    for (int c = 0; c < 4; ++c)
        if (c != column)
            listModel->columnTag[c] = 0;
    VirtualStringTree1->header()->setSortIndicator(column, tag == 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
    // Kept with the colouring off too, so that switching it on paints the right column.
    VirtualStringTree1->setProperty("highlightColumn", column);
    VirtualStringTree1->viewport()->update();
    LoadUpdaterList();
    FlushMouseMessages();
    FlushKeyboardMessages();
}

// Null when no row is current. The pointer leads into the model's own rows and holds only until
// the list is loaded again.
const TUpdaterRow *TFupdater::FocusedRow() const
{
    const QModelIndex current = VirtualStringTree1->currentIndex();
    if (!current.isValid() || current.row() >= int(listModel->Rows().size()))
        return nullptr;
    return &listModel->Rows()[size_t(current.row())];
}

// The keys of the selected rows, from top to bottom. The selection model may return rows in the
// order they were selected, so the row numbers are sorted first: picking row 7 and then row 2
// gives the keys of 2 and 7.
QList<qint64> TFupdater::SelectedKeys() const
{
    QList<int> rows;
    for (const QModelIndex &index : VirtualStringTree1->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    QList<qint64> keys;
    // Unlike row numbers, these keys stay right when the list is loaded again.
    for (int row : rows)
        keys << listModel->Rows()[size_t(row)].I;
    return keys;
}

// The two browser entries are on only if a row is selected and the current row has a web address.
// Rows of the offline list group are left out, as their Url holds a number.
void TFupdater::PopupMenu1Popup()
{
    Openwithintegratednavigator1->setEnabled(false);
    Openwithdefaultnavigator1->setEnabled(false);
    const TUpdaterRow *row = FocusedRow();
    if (!SelectedKeys().isEmpty() && row && row->Type != OfflineListGroup && IsHttpUrl(row->Url)) {
        Openwithintegratednavigator1->setEnabled(true);
        Openwithdefaultnavigator1->setEnabled(true);
    }
}

void TFupdater::OpenFocusedAddress(bool integrated)
{
    const TUpdaterRow *row = FocusedRow();
    if (SelectedKeys().isEmpty() || !row || !IsHttpUrl(row->Url))
        return;
    // Without a hook for the integrated browser the address goes to the system's default one.
    if (integrated && MainHooks.OpenUrl)
        MainHooks.OpenUrl(row->Url, true, true);
    else
        OpenWithShell(row->Url);
}

// Rows of the offline list group open their own window; for all others a double click equals the
// first menu entry, the update with questions.
void TFupdater::DoubleClick()
{
    const TUpdaterRow *row = FocusedRow();
    if (SelectedKeys().isEmpty() || !row)
        return;
    if (row->Type == OfflineListGroup) {
        // The number is padded to four digits: "7" becomes "0007". Updatedat1Click passes it in
        // the same form.
        ShowOfflineListUpdater(PadZeros(row->Url, 4), false);
        CloseLogWindowQuietly();
        return;
    }
    Updatedat1Click(false);
}

// ---- Search ----

void TFupdater::SpeedButton1Click()
{
    // The worker must not read widgets, so what it needs from the group box is copied into the
    // search state before it starts.
    search->offeredGroups.clear();
    search->offlineListOffered = false;
    // Starts at 1 to pass over the entry for every group.
    for (int i = 1; i < TntComboBox1->count(); ++i) {
        search->offeredGroups << TntComboBox1->itemText(i);
        // The item data is the group number plus one, as set in FormShow.
        if (TntComboBox1->itemData(i).toInt() == OfflineListGroup + 1)
            search->offlineListOffered = true;
    }
    search->catalogueUrl = UpdateCatalogueAddress();
    search->stop = false;
    BMDThread1->start();
}

// Prepares the window before the worker searches: buttons off, database closed, list and old error
// cleared, progress shown.
void TFupdater::ThreadStart()
{
    if (Fmain)
        Fmain->SetBusy(true);
    TFmain::ResetProgressLabel(TntLabel2);
    BitBtn1->setEnabled(false);
    // From here SearchRunning is true, which keeps the list from loading and the window from
    // closing.
    SpeedButton1->setEnabled(false);
    if (DataModule1)
        DataModule1->DBUpdater.close();
    ProgressBar2->setValue(0);
    listModel->SetRows({});
    search->catalogueError.clear();
    Panel3->show();
    ProgressBar2->show();
    TntLabel2->show();
    Panel6->hide();
    VirtualStringTree1->hide();
    TntLabel1->setText(GetLangText(364));
    search->lineCounter = 0;
}

// Runs on the worker thread, so it touches no widget directly. Its results are the Updater table
// and the fields of the search state.
void TFupdater::ThreadExecute()
{
    if (!DataModule1)
        return;
    TUpdaterSearch &state = *search;
    state.showOfflineListProgress = [this](int position, int count) {
        // The label belongs to the window's thread, so the change is handed over to it. The
        // numbers are captured by value.
        BMDThread1->synchronize([this, position, count] {
            TntLabel1->setText(GetLangText(364) + QStringLiteral(" Offlinelist [ ") + QString::number(position) +
                               QStringLiteral(" / ") + QString::number(count) + QStringLiteral(" ]"));
        });
    };
    // An exception must not leave the thread. Its text is kept in the search state, to be logged
    // by ThreadTerminate and shown by UpdatePanels.
    try {
        SearchUpdates(DataModule1->DBDatabase, DataModule1->DBUpdater, state);
    } catch (const std::exception &error) {
        state.catalogueError = QString::fromUtf8(error.what());
    }
}

// Called every 250 ms during a search; it reads the worker's counters and shows them.
void TFupdater::ThreadUpdate()
{
    const qint64 total = search->lineTotal;
    const qint64 counter = search->lineCounter;
    // The bar counts in int, so larger values are held at INT_MAX. A maximum of 0, while the total
    // isn't known yet, makes Qt draw a busy bar instead of a share.
    ProgressBar2->setMaximum(int(std::min<qint64>(total, INT_MAX)));
    ProgressBar2->setValue(int(std::min<qint64>(counter, INT_MAX)));
    // Without a total there is no percentage, so NaN is passed on and the division by zero
    // avoided.
    const double percent = total > 0 ? double(counter) * 100.0 / double(total) : qQNaN();
    TntLabel2->setText(UserPercentText(percent));
}

void TFupdater::ThreadTerminate()
{
    // Must come before LoadUpdaterList, which returns without doing anything as long as this
    // button is off.
    SpeedButton1->setEnabled(true);
    BitBtn1->setEnabled(true);
    if (!search->catalogueError.isEmpty())
        AddLogEntry(lekError, -1, search->catalogueError, search->catalogueUrl);
    for (const QString &line : search->offlineListErrors)
        AddLogEntry(lekWarning, -1, line, QString());
    LoadUpdaterList();
    // Needed besides the loading, which returns early without touching the panels if the search
    // left no open database or no table.
    UpdatePanels();
    if (Fmain)
        Fmain->SetBusy(false);
    TFmain::ResetProgressLabel(TntLabel2);
}

// ---- Update of the chosen rows ----

void TFupdater::Updatedat1Click(bool noPrompt)
{
    PopupMenu1Tag = noPrompt ? 1 : 0;
    // The keys are taken before anything else happens, so the run keeps to this selection even if
    // the list changes.
    const QList<qint64> keys = SelectedKeys();
    if (keys.isEmpty() || !DataModule1)
        return;
    // These shared values steer the import of each row and may hold choices from an earlier run,
    // so they are reset here.
    NewDatChoice = 0;
    Image1->setGeometry(rect());
    Image1->raise();
    Image1->show();
    // The loop below processes events, so the window is switched off to keep a second click from
    // starting another update inside this one. The search button keeps its own state, so
    // SearchRunning stays false and the list can be loaded at the end.
    setEnabled(false);
    ImportErrorLines().clear();
    UpdateChoice = -1;
    KeepFolderChoice = true;
    ImportedDatCount = 0;
    DatUpdaterImportsAll = noPrompt;
    if (Fmain)
        Fmain->ShowProcessing(true);

    const QString datFolder = DatFolder();
    const bool several = keys.size() >= 2;
    bool report = true;
    // An OfflineList row's update check counts its own import from 0: the rows' imports are
    // summed here.
    int imported = 0;
    // Shared with the download thread, which looks at it through a pointer, hence atomic. Once set
    // it also ends the loop over the rows.
    std::atomic<bool> cancel{false};
    for (const qint64 key : keys) {
        // A choice of 3 made during an import ends the whole run, not just the current row.
        if (NewDatChoice == 3 && Fprocessing)
            cancel = true;
        if (NewDatChoice == 3 || ProcessingStopRequested() || cancel)
            break;
        // The row is read anew by its key, not taken from the model. A key that is no longer in
        // the table is skipped.
        const std::vector<TUpdaterRow> found =
            ReadUpdaterRows(DataModule1->DBUpdater, QStringLiteral("WHERE I = %1").arg(key));
        if (found.empty())
            continue;
        const TUpdaterRow &row = found.front();
        SetProcessingLine(1, GetLangText(61) + QStringLiteral(" : ") + GetLangText(642));
        // Qt takes a single ampersand in a label as the mark of a shortcut key, so it is doubled
        // to appear as written.
        SetProcessingLine(2, QString(row.Name).replace(u'&', QStringLiteral("&&")));
        if (row.Type == OfflineListGroup) {
            // If the only selected row is of this kind, the report at the end is left out.
            if (!several)
                report = false;
            ImportedDatCount = 0;
            ShowOfflineListUpdater(PadZeros(row.Url, 4), several);
            imported += ImportedDatCount;
            CloseLogWindowQuietly();
            continue;
        }
        // Set for software lists only, and emptied after each row so that it doesn't carry over to
        // the next import.
        UpdaterVersionText = row.Type == SoftwareListGroup ? row.Version : QString();
        const QString target = DatTargetPath(datFolder, row.Type, row.Name, row.Version);
        const QString groupName = DatGroupNameByNumber(QString::number(row.Type));
        QString error;
        bool ok = false;
        // Without a target nothing is downloaded. The row then takes the failure branch below with
        // this text as its cause.
        if (target.isEmpty()) {
            error = QStringLiteral("No free file name");
        } else {
            // The download runs beside the window, which keeps painting and serves Stop.
            std::atomic<bool> finished{false};
            // The thread writes ok and error through references. They are plain variables, so this
            // side may read them only after the join.
            std::thread worker([&] {
                ok = DownloadDatArchive(row.Downurl, target, &cancel, &error);
                finished = true;
            });
            // Alternates between serving events and a short sleep until the thread reports its
            // end. A stop only sets cancel: the loop still waits for the download to give up,
            // because the thread uses variables of this block.
            while (!finished) {
                QApplication::processEvents(QEventLoop::AllEvents, 50);
                if (ProcessingStopRequested())
                    cancel = true;
                if (!finished)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            worker.join();
        }
        // A reported success counts only if the archive is really there.
        if (ok && QFileInfo(target).isFile()) {
            ImportedDatCount = 0;
            AddDatFile(target, 0);
            imported += ImportedDatCount;
            // The row becomes up to date only if the import took something in. An archive that was
            // downloaded but not imported leaves the status as it was.
            if (ImportedDatCount > 0)
                DataModule1->DBUpdater.execSql(QStringLiteral("UPDATE Updater SET Status = 2 WHERE I = :i"),
                                               {{QStringLiteral("i"), key}});
            if (TntComboBox2->currentIndex() == 1)
                QFile::remove(target);
        } else {
            // A failed or cancelled download may have left part of a file, which must not remain
            // in the DAT folder.
            if (!target.isEmpty())
                QFile::remove(target);
            AddImportErrorLine(GetLangText(643) + QStringLiteral(" : ") + groupName + QStringLiteral(" > ") +
                               row.Name + (error.isEmpty() ? QString() : QStringLiteral(" (") + CauseText(error) + u')'));
        }
        UpdaterVersionText.clear();
    }
    UpdaterVersionText.clear();
    DatUpdaterImportsAll = false;
    RemoveEmptyDatFolders(datFolder);
    // The shared counter gets the sum of all rows, since each row started it from 0: imports of 2
    // and 3 give 5.
    ImportedDatCount = imported;
    // The lists are loaded again only if something changed, while the window is still covered and
    // switched off.
    if (ImportedDatCount > 0) {
        LoadUpdaterList();
        if (RefreshProfileListAfterImportHook)
            RefreshProfileListAfterImportHook();
    }
    if (Fmain)
        Fmain->HideProcessing();
    // The error lines are cleared only after the report.
    if (report)
        ReportDatImport();
    ImportErrorLines().clear();
    setEnabled(true);
    Image1->hide();
    VirtualStringTree1->setFocus();
}

// The window lives for one showing: it is created, run over the main window and deleted as soon as
// ShowFormOverOwner returns. That call must therefore not return while the window is still in use.
void ShowUpdaterWindow()
{
    auto *window = new TFupdater(Fmain);
    ShowFormOverOwner(window, true);
    delete window;
}

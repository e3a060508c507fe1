/*
 * Shows the stored favourites in a sortable list and lets the user add the page handed in, open
 * the selected addresses or delete them. The database does the sorting: each change of order,
 * addition or deletion ends in LoadFavorites, which reads the rows again and rebuilds the tree
 * from them. Row i of the tree therefore matches rows[i], and each tree item also carries its
 * database ID. ShowFavouritesWindow fills in the page before the modal window is shown, and
 * showEvent loads the list.
 */
#include "online/Ufavorites.h"
#include "app/SortedColumn.h"
#include "app/TextHelpers.h"

#include <QBuffer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/Umain.h"
#include "app/WindowServices.h"

namespace {

// Data role under which column 0 keeps the database ID, so that deleting does not depend on row
// positions or visible text.
constexpr int IdRole = Qt::UserRole + 1;

// Turns a page picture into the BMP bytes that are stored with a favourite and read back by
// StoredPicture.
QByteArray BmpBytes(const QPixmap &picture)
{
    QPixmap small = picture;
    // An icon can deliver a smaller pixmap than the one asked for, or a larger one on a
    // high-density screen, so the stored size is forced here. The aspect ratio is given up for it:
    // 32 x 16 is squeezed to 16 x 16.
    if (small.width() != 16 || small.height() != 16)
        small = small.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "BMP");
    return bytes;
}

// A stored picture; its pure black pixels take the list's background.
QIcon StoredPicture(const QByteArray &bmp)
{
    QPixmap picture;
    // A favourite without a picture, or with bytes that do not load as BMP, gets an empty icon and
    // still appears in the list.
    if (bmp.isEmpty() || !picture.loadFromData(bmp, "BMP"))
        return {};
    // MaskInColor makes the matching pixels the transparent ones; the opposite mode would keep
    // just the black pixels.
    picture.setMask(picture.createMaskFromColor(Qt::black, Qt::MaskInColor));
    return QIcon(picture);
}

} // namespace

TFfavorites::TFfavorites(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Ffavorites"));
    setWindowTitle(GetLangText(493));
    resize(640, 440);
    auto *layout = new QVBoxLayout(this);

    Label1 = new QLabel(GetLangText(494), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont big = Label1->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    Label1->setFont(big);
    layout->addWidget(Label1);

    Label4 = new QLabel(GetLangText(497), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    QFont bold = Label4->font();
    bold.setBold(true);
    Label4->setFont(bold);
    layout->addWidget(Label4);
    auto *details = new QGridLayout;
    Image322 = new QLabel(this);
    Image322->setObjectName(QStringLiteral("Image322"));
    Image322->setFixedSize(16, 16);
    Label3 = new QLabel(GetLangText(11) + QStringLiteral(" :"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    // The limit also applies to setText, so a longer page title is cut to 255 characters when the
    // window is prepared.
    Edit1->setMaxLength(255);
    Label5 = new QLabel(GetLangText(18) + QStringLiteral(" :"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    // The address identifies the page: it is what gets saved and what SpeedButton1Click searches
    // for afterwards, so just the title can be edited.
    Edit2->setReadOnly(true);
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setIcon(QIcon::fromTheme(QStringLiteral("list-add")));
    SpeedButton1->setToolTip(GetLangText(495));
    details->addWidget(Image322, 0, 0);
    details->addWidget(Label3, 0, 1);
    details->addWidget(Edit1, 0, 2);
    details->addWidget(Label5, 1, 1);
    details->addWidget(Edit2, 1, 2);
    details->addWidget(SpeedButton1, 0, 3, 2, 1);
    layout->addLayout(details);

    Label2 = new QLabel(GetLangText(496), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(bold);
    layout->addWidget(Label2);
    VirtualStringTree2 = new QTreeWidget(this);
    VirtualStringTree2->setObjectName(QStringLiteral("VirtualStringTree2"));
    VirtualStringTree2->setRootIsDecorated(false);
    VirtualStringTree2->setUniformRowHeights(true);
    VirtualStringTree2->setSelectionMode(QAbstractItemView::ExtendedSelection);
    VirtualStringTree2->setHeaderLabels({GetLangText(11), GetLangText(18), GetLangText(20)});
    VirtualStringTree2->header()->setSectionsClickable(true);
    VirtualStringTree2->header()->setSortIndicatorShown(true);
    // Has to agree with the starting values of sortColumn and sortDescending. The arrow is display
    // only, because the tree's own sorting is not switched on and the rows arrive already ordered.
    VirtualStringTree2->header()->setSortIndicator(0, Qt::AscendingOrder);
    VirtualStringTree2->setColumnWidth(0, 200);
    VirtualStringTree2->setColumnWidth(1, 260);
    VirtualStringTree2->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(VirtualStringTree2, 1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Open1 = PopupMenu1->addAction(GetLangText(504));
    Open1->setObjectName(QStringLiteral("Open1"));
    Delete1 = PopupMenu1->addAction(GetLangText(33));
    Delete1->setObjectName(QStringLiteral("Delete1"));
    PopupMenu1->addSeparator();
    selectall1 = PopupMenu1->addAction(GetLangText(40));
    selectall1->setObjectName(QStringLiteral("selectall1"));
    invertselection1 = PopupMenu1->addAction(GetLangText(41));
    invertselection1->setObjectName(QStringLiteral("invertselection1"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    BitBtn1 = new QPushButton(GetLangText(217), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    buttons->addWidget(BitBtn1);
    layout->addLayout(buttons);

    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Open1, &QAction::triggered, this, [this] { Open1Click(); });
    connect(Delete1, &QAction::triggered, this, [this] { Delete1Click(); });
    connect(selectall1, &QAction::triggered, this, [this] {
        VirtualStringTree2->selectAll();
        FlushMouseMessages();
        FlushKeyboardMessages();
    });
    connect(invertselection1, &QAction::triggered, this, [this] {
        for (int i = 0; i < VirtualStringTree2->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = VirtualStringTree2->topLevelItem(i);
            item->setSelected(!item->isSelected());
        }
        FlushMouseMessages();
        FlushKeyboardMessages();
    });
    connect(VirtualStringTree2, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        PopupMenu1Popup();
        // The signal gives the point relative to the viewport, not to the whole tree with its
        // header, so the viewport does the mapping to the screen.
        PopupMenu1->popup(VirtualStringTree2->viewport()->mapToGlobal(at));
    });
    connect(VirtualStringTree2, &QTreeWidget::itemDoubleClicked, this, [this] { Open1Click(); });
    connect(VirtualStringTree2->header(), &QHeaderView::sectionClicked, this, [this](int column) { HeaderClick(column); });
    PaintSortedColumn(VirtualStringTree2, 0);

    TFmain::PrepareForm(this);
}

TFfavorites::~TFfavorites() = default;

void TFfavorites::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    TFmain::SetGridLines(VirtualStringTree2, Gridlines);
    // Loading here rather than in the constructor reads the favourites afresh each time the window
    // is shown.
    LoadFavorites();
    SelectRow(0);
}

void TFfavorites::closeEvent(QCloseEvent *event)
{
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
    QDialog::closeEvent(event);
}

void TFfavorites::SetPagePicture(const QIcon &icon)
{
    Image322->setPixmap(icon.pixmap(16, 16));
}

// Reads the favourites in the current sort order and rebuilds the tree. Without a database, or
// when reading fails, the list ends up empty instead of showing old rows. Selection and current
// item are lost with the old items, so callers select a row afterwards.
void TFfavorites::LoadFavorites()
{
    rows.clear();
    if (AbsDatabase *db = OpenedUrlsDatabase()) {
        try {
            rows = LoadFavourites(*db, sortColumn, sortDescending);
        } catch (...) {
            rows.clear();
        }
    }
    // This deletes the old items; no item pointer taken before a reload may be used after it.
    VirtualStringTree2->clear();
    QList<QTreeWidgetItem *> items;
    for (const TFavourite &f : std::as_const(rows)) {
        auto *item = new QTreeWidgetItem({f.description, f.url, UserDateTimeText(f.added)});
        item->setData(0, IdRole, f.id);
        item->setIcon(0, StoredPicture(f.icon));
        items << item;
    }
    VirtualStringTree2->addTopLevelItems(items);
}

// Makes one row the current and sole selected one. A row that does not exist, such as row 0 of an
// empty list, leaves nothing selected.
void TFfavorites::SelectRow(int row)
{
    VirtualStringTree2->clearSelection();
    QTreeWidgetItem *item = VirtualStringTree2->topLevelItem(row);
    if (!item)
        return;
    VirtualStringTree2->setCurrentItem(item);
    item->setSelected(true);
    VirtualStringTree2->scrollToItem(item, QAbstractItemView::PositionAtCenter);
}

void TFfavorites::SpeedButton1Click()
{
    AbsDatabase *db = OpenedUrlsDatabase();
    if (!db)
        return;
    const QString address = Edit2->text();
    try {
        const QPixmap picture = Image322->pixmap();
        // A page without a picture is saved with empty bytes, which StoredPicture later turns into
        // an empty icon.
        SaveFavourite(*db, address, Edit1->text(), picture.isNull() ? QByteArray() : BmpBytes(picture));
    } catch (...) {
        return; // the list stays as it was
    }
    LoadFavorites();
    for (int i = 0; i < rows.size(); ++i) {
        // The new row can land anywhere in the sort order, so it is looked up by address, ignoring
        // case. The index found in rows is valid for the tree because LoadFavorites fills both in
        // the same order.
        if (rows.at(i).url.compare(address, Qt::CaseInsensitive) == 0) {
            SelectRow(i);
            break;
        }
    }
}

void TFfavorites::Open1Click()
{
    if (!VirtualStringTree2->currentItem())
        return;
    // The addresses are copied out before the first page is opened, so the second loop does not
    // touch the tree while the hook runs.
    QStringList addresses;
    for (int i = 0; i < VirtualStringTree2->topLevelItemCount(); ++i)
        if (VirtualStringTree2->topLevelItem(i)->isSelected())
            addresses << VirtualStringTree2->topLevelItem(i)->text(1);
    // Keeps the window from taking input while the pages are opened; input messages that piled up
    // meanwhile are flushed at the end.
    setEnabled(false);
    for (const QString &address : std::as_const(addresses)) {
        // Caught per address, so one page that fails to open does not hold back the remaining
        // ones.
        try {
            CallHook(MainHooks.OpenUrl, address, true, true);
        } catch (...) {
        }
    }
    setEnabled(true);
    FlushMouseMessages();
    FlushKeyboardMessages();
}

void TFfavorites::Delete1Click()
{
    AbsDatabase *db = OpenedUrlsDatabase();
    if (!db || !VirtualStringTree2->currentItem())
        return;
    QList<qint64> ids;
    // Topmost selected row, which decides the selection after the reload. With rows 3 and 5
    // deleted, first is 3 and row 2 is selected; with row 0 deleted, the new row 0 is.
    int first = -1;
    for (int i = 0; i < VirtualStringTree2->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = VirtualStringTree2->topLevelItem(i);
        if (item->isSelected()) {
            ids << item->data(0, IdRole).toLongLong();
            if (first < 0)
                first = i;
        }
    }
    setEnabled(false);
    try {
        DeleteFavourites(*db, ids);
    } catch (...) {
    }
    // Reloading after a failure as well makes the list show what the database really holds.
    LoadFavorites();
    SelectRow(first > 0 ? first - 1 : 0);
    setEnabled(true);
    FlushMouseMessages();
    FlushKeyboardMessages();
}

void TFfavorites::PopupMenu1Popup()
{
    if (Fmain)
        Fmain->FreeHintWindow();
    const bool focused = VirtualStringTree2->currentItem() != nullptr;
    Open1->setEnabled(focused);
    Delete1->setEnabled(focused);
}

void TFfavorites::HeaderClick(int column)
{
    if (column < 0)
        return;
    // A click on the column already sorted by reverses the order, and another column starts
    // ascending. From column 0 ascending, clicking 0 gives descending, and clicking 1 then gives
    // column 1 ascending.
    sortDescending = column == sortColumn ? !sortDescending : false;
    sortColumn = column;
    VirtualStringTree2->header()->setSortIndicator(column, sortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
    VirtualStringTree2->setProperty("highlightColumn", column);
    VirtualStringTree2->viewport()->update();
    // The sort fields must be set before this call, as LoadFavorites passes them to the query.
    LoadFavorites();
    SelectRow(0);
}

void ShowFavouritesWindow(const QString &title, const QString &address, const QIcon &icon)
{
    // Without the database there is nothing to list or save to, so no window appears.
    if (!OpenUrlsDatabase())
        return;
    TFfavorites window(Fmain);
    window.Edit1->setText(title);
    window.Edit2->setText(address);
    window.SetPagePicture(icon);
    ShowFormOverOwner(&window, true);
}

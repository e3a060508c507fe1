/*
 * Builds the tab menu, the two close buttons and the close-by-status menu for the profile tabs of
 * page->PageControl2, and turns mouse events on the tab bar into menus, hints and the placing of
 * the small close button. A right click first activates the tab under the mouse, so the menu
 * handlers can work on the page's current profile alone. Both menus are brought up to date in
 * their aboutToShow handlers. A tab's state is read from the "imageIndex_" properties of
 * PageControl2, which decide the counts per status and whether missing items can be requested.
 */
#include "views/TabStrip.h"

#include <QBoxLayout>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include "app/ControlHelpers.h"
#include "app/HintWindow.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "library/FolderTreeView.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "views/ListIcons.h"
#include "views/ScannerPage.h"

namespace {

// A QPointer, so TabStrip() gives null again once the strip has been deleted together with its
// parent page.
QPointer<TTabStrip> TheStrip;

// The text is a GetLangText number read once here, so an entry that must follow a language change
// also has to be listed in Translate or rewritten when its menu opens.
QAction *MenuItem(QMenu *menu, const char *name, int text, const QString &icon = QString())
{
    QAction *a = menu->addAction(GetLangText(text));
    a->setObjectName(QString::fromLatin1(name));
    if (!icon.isEmpty())
        a->setIcon(QIcon::fromTheme(icon));
    return a;
}

QAction *Separator(QMenu *menu, const char *name)
{
    QAction *a = menu->addSeparator();
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

QToolButton *BarButton(QWidget *parent, const char *name, const QString &icon)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(QIcon::fromTheme(icon));
    b->setIconSize(QSize(22, 22));
    b->setAutoRaise(true);
    return b;
}

// Image number stored for the tab, or -1 when there is none. The third "_" part of the page
// widget's object name is the key: a page named "x_y_17" leads to the property "imageIndex_17".
// Going by the name and not by the tab index keeps the answer right after tabs have been moved.
int TabImage(TScannerPage *page, int tab)
{
    QWidget *w = page->PageControl2->widget(tab);
    const QString id = w ? w->objectName().section(QLatin1Char('_'), 2, 2) : QString();
    const QVariant v = page->PageControl2->property(("imageIndex_" + id).toLatin1().constData());
    return v.isValid() ? v.toInt() : -1;
}

} // namespace

TTabStrip *TabStrip()
{
    return TheStrip;
}

TTabStrip::TTabStrip(TScannerPage *scannerPage) : QObject(scannerPage), page(scannerPage)
{
    setObjectName(QStringLiteral("TabStrip"));
    TheStrip = this;
    QTabBar *bar = page->PageControl2->tabBar();
    // Dragging a tab moves it; its page (and so its profile) goes with it.
    bar->setMovable(true);
    // Without tracking, Qt reports mouse moves just while a button is held, and the hint and the
    // close button placed by eventFilter would not follow the mouse.
    bar->setMouseTracking(true);
    bar->installEventFilter(this);

    SpeedButton12 = BarButton(page->Panel41, "SpeedButton12", QStringLiteral("window-close"));
    SpeedButton10 = BarButton(page->Panel41, "SpeedButton10", QStringLiteral("edit-clear-all"));
    // Positions 1 and 2 put the buttons right behind the first item of the panel's layout.
    if (auto *buttons = qobject_cast<QBoxLayout *>(page->Panel41->layout())) {
        buttons->insertWidget(1, SpeedButton12);
        buttons->insertWidget(2, SpeedButton10);
    }

    PopupMenu6 = new QMenu(page->PageControl2);
    PopupMenu6->setObjectName(QStringLiteral("PopupMenu6"));
    Gotofirst1 = MenuItem(PopupMenu6, "Gotofirst1", 390, QStringLiteral("go-first"));
    Gotolast1 = MenuItem(PopupMenu6, "Gotolast1", 391, QStringLiteral("go-last"));
    N40 = Separator(PopupMenu6, "N40");
    jumptodir1 = MenuItem(PopupMenu6, "jumptodir1", 379, QStringLiteral("go-jump"));
    N41 = Separator(PopupMenu6, "N41");
    share1 = MenuItem(PopupMenu6, "share1", 510);
    unshare1 = MenuItem(PopupMenu6, "unshare1", 511);
    N45 = Separator(PopupMenu6, "N45");
    sendtorequest1 = MenuItem(PopupMenu6, "sendtorequest1", 522);
    Separator(PopupMenu6, "N15");
    Close1 = MenuItem(PopupMenu6, "Close1", 217, QStringLiteral("window-close"));

    PopupMenu7 = new QMenu(page->Panel41);
    PopupMenu7->setObjectName(QStringLiteral("PopupMenu7"));
    Closegreen1 = MenuItem(PopupMenu7, "Closegreen1", 445);
    Closeyellow1 = MenuItem(PopupMenu7, "Closeyellow1", 446);
    Closered1 = MenuItem(PopupMenu7, "Closered1", 447);
    Closegrey1 = MenuItem(PopupMenu7, "Closegrey1", 448);
    Separator(PopupMenu7, "N17");
    closeall1 = MenuItem(PopupMenu7, "closeall1", 117, QStringLiteral("window-close"));
    const int statusIcons[4] = {8, 9, 10, 3};
    QAction *const byStatus[4] = {Closegreen1, Closeyellow1, Closered1, Closegrey1};
    // The index is also the status handed to CloseProfileTabsByStatus, so byStatus must keep the
    // same order as the items array in PopupMenu7Popup: 0 is Closegreen1, 3 is Closegrey1.
    for (int status = 0; status < 4; ++status) {
        byStatus[status]->setIcon(status < 3 ? ListIcon(statusIcons[status]) : ProfileStateIcon(3));
        connect(byStatus[status], &QAction::triggered, this, [this, status] {
            if (Fmain)
                Fmain->SaveFocus();
            page->CloseProfileTabsByStatus(status);
            if (Fmain) {
                Fmain->RefreshTabImages();
                Fmain->RestoreFocus();
            }
        });
    }

    // Tied to aboutToShow, so visibility, captions and enabling are settled before a menu is on
    // screen, whichever call opens it.
    connect(PopupMenu6, &QMenu::aboutToShow, this, &TTabStrip::PopupMenu6Popup);
    connect(PopupMenu7, &QMenu::aboutToShow, this, &TTabStrip::PopupMenu7Popup);
    connect(Gotofirst1, &QAction::triggered, this, &TTabStrip::Gotofirst1Click);
    connect(Gotolast1, &QAction::triggered, this, &TTabStrip::Gotolast1Click);
    connect(jumptodir1, &QAction::triggered, this, &TTabStrip::Jumptodir1Click);
    connect(share1, &QAction::triggered, this, [] { CallHook(MainHooks.ShareCurrentProfile, true); });
    connect(unshare1, &QAction::triggered, this, [] { CallHook(MainHooks.ShareCurrentProfile, false); });
    connect(sendtorequest1, &QAction::triggered, this, [] { CallHook(MainHooks.SendMissingToRequests, 3); });
    connect(Close1, &QAction::triggered, this, &TTabStrip::Close1Click);
    connect(closeall1, &QAction::triggered, this, &TTabStrip::Closeall1Click);
    connect(SpeedButton12, &QToolButton::clicked, this, &TTabStrip::SpeedButton12Click);
    connect(SpeedButton10, &QToolButton::clicked, this, &TTabStrip::SpeedButton10Click);
    // Has to come last, because Translate uses the buttons and actions created above.
    Translate();
}

// The entries of PopupMenu7 are left out here, since PopupMenu7Popup writes their texts anew at
// each opening.
void TTabStrip::Translate()
{
    SpeedButton12->setToolTip(GetLangText(116));
    SpeedButton10->setToolTip(GetLangText(444));
    const std::pair<QAction *, int> texts[] = {{Gotofirst1, 390}, {Gotolast1, 391}, {jumptodir1, 379}, {share1, 510},
                                               {unshare1, 511},   {sendtorequest1, 522}, {Close1, 217}};
    for (const auto &[a, t] : texts)
        a->setText(GetLangText(t));
}

// Moves are passed on to the bar, so dragging a tab still works; the release of the right button
// is consumed once the menu has been opened.
bool TTabStrip::eventFilter(QObject *watched, QEvent *event)
{
    QTabBar *bar = page->PageControl2->tabBar();
    if (watched != bar)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::MouseMove) {
        const QPoint at = static_cast<QMouseEvent *>(event)->position().toPoint();
        const int tab = GetTabIndex(at);
        // Beside the tabs nothing is changed, so HintText and the bar's tooltip keep the text of
        // the last tab the mouse was on.
        if (tab >= 0) {
            HintText = page->PageControl2->tabToolTip(tab);
            bar->setToolTip(HintText);
        }
        if (Fmain)
            Fmain->PlaceTabCloseButton(Fmain, page->PageControl2, 0, at.x(), at.y());
    } else if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::RightButton) {
            TabPopup(mouse->position().toPoint());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// tabRect uses the same coordinates as the mouse events sent to the bar, so the point needs no
// mapping. With no tabs the loop is skipped and the result is -1.
int TTabStrip::GetTabIndex(QPoint at) const
{
    QTabBar *bar = page->PageControl2->tabBar();
    for (int tab = bar->count() - 1; tab >= 0; --tab)
        if (bar->tabRect(tab).contains(at))
            return tab;
    return -1;
}

void TTabStrip::TabPopup(QPoint at)
{
    // The tab is activated before the menu opens, because PopupMenu6Popup and the entries'
    // handlers look at the current tab and not at the mouse position.
    const int tab = GetTabIndex(at);
    if (tab >= 0 && page->PageControl2->currentIndex() != tab)
        page->PageControl2->setCurrentIndex(tab); // the strip's change refreshes the tab
    PopupMenu6->popup(QCursor::pos());
}

// The actions live as long as the menu, so whatever an earlier opening hid or disabled is first
// put back to a fixed state and then adapted to the active tab.
void TTabStrip::PopupMenu6Popup()
{
    Gotofirst1->setEnabled(true);
    Gotolast1->setEnabled(true);
    share1->setVisible(false);
    unshare1->setVisible(false);
    N45->setVisible(false);
    sendtorequest1->setVisible(false);
    sendtorequest1->setEnabled(false);
    N40->setVisible(true);
    jumptodir1->setVisible(true);
    N41->setVisible(false);
    const QString id = page->GetCurrentProfileId();
    // Without a current profile or a connection, or when the query fails, this stays false and the
    // menu offers share1. Just one of share1 and unshare1 is visible at a time.
    bool shared = false;
    try {
        if (!id.isEmpty() && DataModule1 && DataModule1->DBDatabase.connected())
            shared = DataModule1->DBDatabase
                         .queryValue(QStringLiteral("SELECT Shared FROM Profiles WHERE ID = :id"), {{QStringLiteral("id"), id.toLongLong()}})
                         .toBool();
    } catch (const DbError &) {
    }
    unshare1->setVisible(shared);
    share1->setVisible(!shared);
    sendtorequest1->setVisible(true);
    N45->setVisible(true);
    const int current = page->PageControl2->currentIndex();
    const int image = current >= 0 ? TabImage(page, current) : -1;
    // Images 0 and 4 both have the remainder 0 that PopupMenu7Popup counts for Closegreen1, and
    // for them the entry is off. A tab without a stored image (-1) keeps it on.
    sendtorequest1->setEnabled(image != 0 && image != 4);
    // A single tab has index 0, which is also count - 1, so both moves are off. With no tabs, -1
    // passes both tests as well.
    if (current <= 0)
        Gotofirst1->setEnabled(false);
    if (current == page->PageControl2->count() - 1)
        Gotolast1->setEnabled(false);
}

// Ignores a move to the same place or out of range. On an empty strip from is -1, so
// Gotolast1Click, which then asks for position -1, ends here too.
void TTabStrip::MoveActiveTab(int to)
{
    QTabWidget *strip = page->PageControl2;
    const int from = strip->currentIndex();
    if (from < 0 || to < 0 || to >= strip->count() || from == to)
        return;
    strip->tabBar()->moveTab(from, to); // the page moves with its tab and stays the active one
}

void TTabStrip::Gotofirst1Click()
{
    MoveActiveTab(0);
}

void TTabStrip::Gotolast1Click()
{
    MoveActiveTab(page->PageControl2->count() - 1);
}

void TTabStrip::Close1Click()
{
    SpeedButton12Click();
}

// Closes the active tab and refreshes the profile that is current afterwards; without a current
// profile it does nothing.
void TTabStrip::SpeedButton12Click()
{
    if (page->GetCurrentProfileId().isEmpty())
        return;
    if (Fmain)
        Fmain->SaveFocus();
    // Painting is frozen on the main window if there is one, else on the tab control, so the steps
    // between closing the tab and renewing the images are not drawn. The same widget must be
    // released again below.
    QWidget *frame = Fmain ? static_cast<QWidget *>(Fmain) : page->PageControl2;
    frame->setUpdatesEnabled(false);
    page->CloseActiveProfileTab();
    if (Fmain)
        Fmain->RefreshTabImages();
    frame->setUpdatesEnabled(true);
    // The id is asked for anew, because the profile that was current at the start has just been
    // closed.
    page->RefreshProfileTab(false, false, page->GetCurrentProfileId(), true, false);
    if (Fmain)
        Fmain->RestoreFocus();
}

// popup() raises aboutToShow, and there PopupMenu7Popup fills in the counts.
void TTabStrip::SpeedButton10Click()
{
    PopupMenu7->popup(QCursor::pos());
}

void TTabStrip::PopupMenu7Popup()
{
    int counts[4] = {0, 0, 0, 0};
    for (int tab = 0; tab < page->PageControl2->count(); ++tab) {
        const int image = TabImage(page, tab);
        // Images 0 to 7 fold into four statuses by their remainder: 1 and 5 both count for
        // Closeyellow1, 3 and 7 for Closegrey1. Tabs without an image (-1) or with a number above
        // 7 are not counted.
        if (image >= 0 && image <= 7)
            ++counts[image % 4];
    }
    closeall1->setText(GetLangText(117));
    QAction *const items[4] = {Closegreen1, Closeyellow1, Closered1, Closegrey1};
    for (int status = 0; status < 4; ++status) {
        // A status with no open tab is hidden. The texts 445 to 448 follow the order of items, so
        // status 2 with three tabs shows text 447 followed by " (3)".
        items[status]->setVisible(counts[status] != 0);
        items[status]->setText(GetLangText(445 + status) + QStringLiteral(" (") + QString::number(counts[status]) +
                               QLatin1Char(')'));
    }
}

void TTabStrip::Closeall1Click()
{
    if (Fmain)
        Fmain->SaveFocus();
    page->CloseAllProfileTabs();
    if (Fmain)
        Fmain->RestoreFocus();
}

// Shows the active profile in the profile list: first the list page, then the profile's folder,
// then its row. The folder must come before the row, because the search at the end goes through
// the rows the list holds at that moment.
void TTabStrip::Jumptodir1Click()
{
    const QString id = page->GetCurrentProfileId();
    if (id.isEmpty() || !Fmain || !Fmain->PageControl1 || !DataModule1)
        return;
    Fmain->PageControl1->setCurrentIndex(0);
    TProfileListPage *list = ProfileListPage();
    if (!list)
        return;
    try {
        const QString path = DataModule1->DBDatabase
                                 .queryValue(QStringLiteral("SELECT t.Path FROM Profiles p JOIN Tree t ON t.ID = p.Tree WHERE p.ID = :id"),
                                             {{QStringLiteral("id"), id.toLongLong()}})
                                 .toString();
        TFolderTreeView *tree = list->TreeView1;
        QTreeWidgetItem *node = nullptr;
        // An empty path and a lone backslash both lead to the first top-level item of kind
        // DefaultNode; other paths are looked up in the tree.
        if (path.isEmpty() || path == QLatin1String("\\")) {
            for (int i = 0; i < tree->topLevelItemCount() && !node; ++i)
                if (TFolderTreeView::KindOf(tree->topLevelItem(i)) == TFolderTreeView::DefaultNode)
                    node = tree->topLevelItem(i);
        } else {
            node = tree->FindFolderNode(path);
        }
        // Setting the item that is already current would raise no change, so in that case, and
        // when no folder was found, the list is refreshed directly.
        if (node && tree->currentItem() != node)
            tree->setCurrentItem(node); // rebuilds the list
        else
            list->RefreshProfileList(false);
        // Positions may have changed with the rebuild, so the row is found by the profile's id.
        // The old selection is cleared on a match; a profile not in the list leaves it as it is.
        for (int row = 0; row < list->Model->rowCount(); ++row) {
            const TProfileRow *r = list->Model->Row(row);
            if (r && r->Id == id.toLongLong()) {
                list->VirtualStringTree2->selectionModel()->clearSelection();
                SelectTreeNodeById(list->VirtualStringTree2, row);
                list->VirtualStringTree2->setFocus();
                break;
            }
        }
    } catch (...) {
    }
}

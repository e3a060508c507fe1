/*
 * Gives a QTabWidget a context menu for its tabs: the two move commands are carried out here,
 * while closing and opening tabs are left to the callbacks OnClose and OnNewTab. An event filter
 * on the tab bar turns a right-button release into TabPopup, which selects the tab under the mouse
 * and opens the menu; aboutToShow then refreshes texts and enabled states. The commands work on
 * the strip's current tab, so the selection has to be made before the menu opens.
 */
#include "online/TabStripMenu.h"

#include "app/LangTexts.h"

#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>

namespace {

QAction *MenuItem(QMenu *menu, const char *name, const QString &icon)
{
    QAction *a = menu->addAction(QIcon::fromTheme(icon), QString());
    a->setObjectName(QString::fromLatin1(name));
    return a;
}

} // namespace

TTabStripMenu::TTabStripMenu(QTabWidget *tabs, int hiddenPages, bool withNewTab)
    : QObject(tabs), strip(tabs), hidden(hiddenPages)
{
    setObjectName(QStringLiteral("TabStripMenu"));
    PopupMenu6 = new QMenu(strip);
    PopupMenu6->setObjectName(QStringLiteral("PopupMenu6"));
    if (withNewTab) {
        Newtab1 = MenuItem(PopupMenu6, "Newtab1", QStringLiteral("tab-new"));
        N23 = PopupMenu6->addSeparator();
        N23->setObjectName(QStringLiteral("N23"));
        connect(Newtab1, &QAction::triggered, this, [this] {
            if (OnNewTab)
                OnNewTab();
        });
    }
    Gotofirst1 = MenuItem(PopupMenu6, "Gotofirst1", QStringLiteral("go-first"));
    Gotolast1 = MenuItem(PopupMenu6, "Gotolast1", QStringLiteral("go-last"));
    PopupMenu6->addSeparator()->setObjectName(QStringLiteral("N15"));
    Close1 = MenuItem(PopupMenu6, "Close1", QStringLiteral("window-close"));
    connect(PopupMenu6, &QMenu::aboutToShow, this, &TTabStripMenu::PopupMenu6Popup);
    connect(Gotofirst1, &QAction::triggered, this, &TTabStripMenu::Gotofirst1Click);
    connect(Gotolast1, &QAction::triggered, this, &TTabStripMenu::Gotolast1Click);
    connect(Close1, &QAction::triggered, this, [this] {
        if (OnClose)
            OnClose();
    });
    strip->tabBar()->installEventFilter(this);
}

bool TTabStripMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == strip->tabBar() && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::RightButton) {
            // The filter sits on the tab bar itself, so the event position is already in the
            // coordinates that tabRect uses.
            TabPopup(mouse->position().toPoint());
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TTabStripMenu::TabPopup(QPoint at)
{
    QTabBar *bar = strip->tabBar();
    // Searched from the last tab, as the strip draws later tabs over earlier ones.
    for (int tab = bar->count() - 1; tab >= hidden; --tab) {
        if (bar->isTabVisible(tab) && bar->tabRect(tab).contains(at)) {
            if (strip->currentIndex() != tab)
                strip->setCurrentIndex(tab); // the strip's change handler runs
            break;
        }
    }
    PopupMenu6->popup(QCursor::pos());
}

void TTabStripMenu::PopupMenu6Popup()
{
    if (Newtab1)
        Newtab1->setText(GetLangText(454));
    Gotofirst1->setText(GetLangText(390));
    Gotolast1->setText(GetLangText(391));
    Close1->setText(GetLangText(217));
    const int current = strip->currentIndex();
    // With hidden = 1 and four pages, current = 1 turns Go to first off and leaves Go to last on,
    // and current = 3 does the reverse. An empty strip reports -1, which turns off all three.
    const bool onTab = current >= hidden;
    Gotofirst1->setEnabled(onTab && current > hidden);
    Gotolast1->setEnabled(onTab && current < strip->count() - 1);
    Close1->setEnabled(onTab);
}

void TTabStripMenu::MoveActiveTab(int to)
{
    const int from = strip->currentIndex();
    // Go to last passes count - 1, which lies below hidden when the strip holds nothing but hidden
    // pages; that case ends here too.
    if (from < hidden || to < hidden || to >= strip->count() || from == to)
        return;
    strip->tabBar()->moveTab(from, to); // the page goes with its tab and stays the active one
}

void TTabStripMenu::Gotofirst1Click()
{
    MoveActiveTab(hidden);
}

void TTabStripMenu::Gotolast1Click()
{
    MoveActiveTab(strip->count() - 1);
}

#pragma once
// The tab menu of the browser's tab strip and of the community window's private chats: a right
// click makes the tab under the mouse the active one and pops up Go to first, Go to last and
// Close (and New tab on the browser's strip). A strip may keep hidden pages in front (the chats'
// template), which no tab is moved before.
#include <QObject>
#include <QPoint>
#include <functional>

class QAction;
class QMenu;
class QTabWidget;

class TTabStripMenu : public QObject
{
    Q_OBJECT
public:
    TTabStripMenu(QTabWidget *strip, int hiddenPages, bool withNewTab);

    // Closes the active tab; opens a new tab (browser only).
    std::function<void()> OnClose, OnNewTab;

    // Activates the tab under the point (tab bar coordinates) and pops the menu up at the mouse
    // cursor; outside every tab the active tab stays.
    void TabPopup(QPoint at);
    void PopupMenu6Popup();
    void Gotofirst1Click();
    void Gotolast1Click();

    QMenu *PopupMenu6 = nullptr;
    QAction *Newtab1 = nullptr, *N23 = nullptr, *Gotofirst1 = nullptr, *Gotolast1 = nullptr, *Close1 = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void MoveActiveTab(int to);

    QTabWidget *strip;
    int hidden;
};

#pragma once
// How the user works with the strip of profile tabs: the tab menu (PopupMenu6), moving a tab by
// dragging it, the whole description of the tab under the mouse, the small close button over the
// active tab, and the right-hand bar's close commands with the close-by-status menu (PopupMenu7).
#include <QObject>
#include <QPoint>

class QAction;
class QMenu;
class QTabWidget;
class QToolButton;
class QWidget;
class TScannerPage;

class TTabStrip : public QObject
{
    Q_OBJECT
public:
    explicit TTabStrip(TScannerPage *page);

    // Activates the tab under the point (tab bar coordinates) and pops the tab menu up at the
    // mouse cursor; outside every tab the active tab stays.
    void TabPopup(QPoint at);
    // Visible tab index under the point (tab bar coordinates), searched from the last; -1 none.
    int GetTabIndex(QPoint at) const;
    void PopupMenu6Popup();
    void Close1Click();
    void Gotofirst1Click();
    void Gotolast1Click();
    void Jumptodir1Click();
    void SpeedButton12Click();
    void SpeedButton10Click();
    void PopupMenu7Popup();
    void Closeall1Click();
    void Translate();

    QToolButton *SpeedButton12 = nullptr, *SpeedButton10 = nullptr;
    QMenu *PopupMenu6 = nullptr, *PopupMenu7 = nullptr;
    QAction *Gotofirst1 = nullptr, *Gotolast1 = nullptr, *N40 = nullptr, *jumptodir1 = nullptr, *N41 = nullptr,
            *share1 = nullptr, *unshare1 = nullptr, *N45 = nullptr, *sendtorequest1 = nullptr, *Close1 = nullptr;
    QAction *Closegreen1 = nullptr, *Closeyellow1 = nullptr, *Closered1 = nullptr, *Closegrey1 = nullptr,
            *closeall1 = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void MoveActiveTab(int to);

    TScannerPage *page;
};

TTabStrip *TabStrip();

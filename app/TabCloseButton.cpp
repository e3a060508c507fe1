// The close button of the active tab of a tab strip, and what the frame does with every mouse
// move: the close button goes away off the strips, tool buttons give their hint to HintText.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>

#include "app/HintWindow.h"
#include "app/MainHooks.h"
#include "app/Umain.h"

namespace {

class TabCloseLabel : public QLabel
{
public:
    explicit TabCloseLabel(QWidget *parent) : QLabel(QStringLiteral("X"), parent)
    {
        setObjectName(QStringLiteral("StaticText1"));
        setFixedSize(11, 11);
        setAlignment(Qt::AlignCenter);
        setFrameShape(QFrame::Box);
        setLineWidth(1);
        QFont bold = font();
        bold.setBold(true);
        bold.setPixelSize(9);
        setFont(bold);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, Qt::red);
        setPalette(palette);
        setAutoFillBackground(true);
        setCursor(Qt::PointingHandCursor);
        hide();
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Only a left release inside the label counts, so dragging off it before letting go
        // cancels the click.
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return;
        // Hidden before the hook runs; the hook gets the label, whose "tabStrip" property names
        // the strip it last served.
        hide();
        CallHook(MainHooks.StaticText1Click, static_cast<QWidget *>(this));
    }
};

// Climbs the parents up to and including the nearest window. A widget inside a page of a
// QTabWidget counts too, but a dialog owned by such a page does not, since the walk ends at the
// dialog.
bool OnTabStrip(QObject *object)
{
    for (QObject *o = object; o; o = o->parent()) {
        if (qobject_cast<QTabBar *>(o) || qobject_cast<QTabWidget *>(o))
            return true;
        if (o->isWidgetType() && static_cast<QWidget *>(o)->isWindow())
            break;
    }
    return false;
}

class FrameMouseWatcher : public QObject
{
public:
    explicit FrameMouseWatcher(TFmain *main) : QObject(main), main(main) {}

protected:
    // Installed on the application, so it sees the events of all its objects: the cheap type test
    // comes first, and false lets every event reach its target.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::MouseMove || !watched->isWidgetType())
            return false;
        QLabel *button = main->StaticText1;
        // The button's own moves are excepted, or it would vanish under the pointer before it
        // could be clicked.
        if (button && button->isVisible() && watched != button && !OnTabStrip(watched))
            button->hide();
        if (auto *tool = qobject_cast<QToolButton *>(watched); tool && !tool->toolTip().isEmpty())
            HintText = tool->toolTip();
        else if (qobject_cast<QTreeView *>(watched) || qobject_cast<QTreeView *>(watched->parent()))
            main->StopFlashAppButton();
        return false;
    }

private:
    TFmain *main;
};

} // namespace

// The button moves to the window of the strip it serves and goes when that window goes.
static void NewTabCloseButton(TFmain *main, QLabel *&button, QWidget *parent)
{
    button = new TabCloseLabel(parent);
    // The label dies with its parent window; clearing the pointer lets PlaceTabCloseButton make a
    // new one.
    QObject::connect(button, &QObject::destroyed, main, [main] { main->StaticText1 = nullptr; });
}

void TFmain::BuildTabCloseButton()
{
    NewTabCloseButton(this, StaticText1, this);
    qApp->installEventFilter(new FrameMouseWatcher(this));
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            ApplicationEvents1Activate();
    });
}

// x and y are in the tab bar's coordinates. The button shows only over the current tab: with
// firstTabOffset 1 and current index 3, the tab hit must be 2.
void TFmain::PlaceTabCloseButton(QWidget *window, QTabWidget *pages, int firstTabOffset, int x, int y)
{
    if (!window || !pages)
        return;
    if (!StaticText1)
        NewTabCloseButton(this, StaticText1, window);
    QTabBar *bar = pages->tabBar();
    const int hit = bar->tabAt(QPoint(x, y));
    if (hit < 0 || pages->currentIndex() - firstTabOffset != hit) {
        StaticText1->hide();
        return;
    }
    // setParent hides the label, so it has to be shown again below.
    if (StaticText1->parentWidget() != window)
        StaticText1->setParent(window);
    const QRect tab = bar->tabRect(hit);
    // Mapped through global coordinates, so the bar may be nested at any depth in the window. A
    // tab ending at x 200 with its middle at y 15 puts the 11-pixel label at 185, 10.
    const QPoint rightEnd = window->mapFromGlobal(bar->mapToGlobal(QPoint(tab.right() + 1, tab.center().y())));
    StaticText1->move(rightEnd.x() - StaticText1->width() - 4, rightEnd.y() - StaticText1->height() / 2);
    StaticText1->setProperty("tabStrip", QVariant::fromValue<QObject *>(pages));
    StaticText1->show();
    StaticText1->raise();
}

void TFmain::RefreshTabImages()
{
    // Setting a tab's icon again makes the strip draw a picture that changed under the same icon.
    if (auto *tabs = findChild<QTabWidget *>(QStringLiteral("PageControl2")))
        for (int tab = 0; tab < tabs->count(); ++tab)
            tabs->setTabIcon(tab, tabs->tabIcon(tab));
    // Emitted even when there is no PageControl2.
    emit TabImagesRefreshed();
}

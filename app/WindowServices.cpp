#include "app/WindowServices.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include "app/TextHelpers.h"
#include "app/Umain.h"

namespace {

const char *const formMark = "pelagorForm";
const char *const recentreName = "pelagorRecentre";

// Ends a local event loop when the watched window hides, closes or goes away.
class ModalWatch : public QObject
{
public:
    ModalWatch(QWidget *form, QEventLoop *loop) : loop(loop) { form->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide || event->type() == QEvent::Close)
            loop->quit();
        return false;
    }

private:
    QEventLoop *loop;
};

// The name of the window a new modal window is placed over.
QString OwnerName()
{
    const QStringList *forms = Fmain ? Fmain->OpenForms() : nullptr;
    QString name;
    if (forms && !forms->isEmpty()) {
        name = forms->last();
        if (name.compare(QLatin1String("Flog"), Qt::CaseInsensitive) == 0)
            name = forms->size() >= 2 ? forms->at(forms->size() - 2) : QString();
    }
    return name.isEmpty() ? QStringLiteral("Fmain") : name;
}

// An opaque, empty surface over the owner's client area, so that its controls stay hidden
// behind a plain background while a modal window is up.
void CoverOwner(QWidget *owner)
{
    QWidget *cover = owner->findChild<QWidget *>(QStringLiteral("FAKEIMG"), Qt::FindDirectChildrenOnly);
    if (!cover) {
        cover = new QWidget(owner);
        cover->setObjectName(QStringLiteral("FAKEIMG"));
        cover->setAutoFillBackground(true);
    }
    owner->setUpdatesEnabled(false);
    cover->setGeometry(owner->rect());
    cover->raise();
    cover->show();
    owner->setUpdatesEnabled(true);
    owner->repaint();
}

void UncoverOwner(QWidget *owner)
{
    owner->setEnabled(true);
    owner->setUpdatesEnabled(false);
    delete owner->findChild<QWidget *>(QStringLiteral("FAKEIMG"), Qt::FindDirectChildrenOnly);
    owner->setUpdatesEnabled(true);
    owner->update();
}

// Where the window's frame goes to sit in the middle of the screen; false when no screen can be
// read (the window system places it then).
bool CentrePosition(QWidget *form, QScreen *screen, QPoint *at)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    const QRect bounds = screen->geometry();
    const QSize size = form->frameSize().isValid() && form->testAttribute(Qt::WA_WState_Created)
                           ? form->frameSize()
                           : form->size();
    const int top = (bounds.top() + bounds.bottom()) / 2 - size.height() / 2;
    const int left = (bounds.left() + bounds.right()) / 2 - size.width() / 2;
    *at = QPoint(left, top);
    return true;
}

void CentreOn(QWidget *form, QScreen *screen)
{
    QPoint at;
    if (CentrePosition(form, screen, &at))
        form->move(at);
}

// A window sets its texts when it is shown (the language may have changed since it was built),
// and its layout grows it to hold them. Before its first show the window system has not framed
// it yet: it was centred by its inside, and its title bar then pushes it off the middle. Once
// shown it is centred again, at the size it has then and by its frame as soon as the window
// manager has put one round it; after that the user's own moves are left alone.
class RecentreWhenShown : public QObject
{
public:
    RecentreWhenShown(QWidget *form, QScreen *screen) : QObject(form), form(form), screen(screen)
    {
        setObjectName(QString::fromLatin1(recentreName));
        timer.setInterval(25);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { Recentre(); });
        form->installEventFilter(this);
        // Asked from the window's own show handler: the show is under way.
        if (form->isVisible())
            Start();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == form && event->type() == QEvent::Show && !timer.isActive()) {
            // Runs after the window's own show handler has set its texts.
            Start();
        } else if (watched == form && event->type() == QEvent::Hide && timer.isActive()) {
            // Closed before it settled: a later opening is not the new window's any more.
            Finish();
        }
        return false;
    }

private:
    void Start()
    {
        waited.start();
        timer.start();
    }

    void Recentre()
    {
        if (QLayout *layout = form->layout())
            layout->activate();
        QPoint at;
        // On a busy machine the window manager may take seconds to frame a window: the short
        // bound counts from the first frame seen; the long one only ends the wait where no
        // window manager frames anything.
        const bool framed = form->frameGeometry().size() != form->size();
        if (framed && !framedWaited.isValid())
            framedWaited.start();
        if (!form->isVisible() || !CentrePosition(form, screen, &at) || waited.hasExpired(30000)
            || (framedWaited.isValid() && framedWaited.hasExpired(2000))) {
            Finish();
            return;
        }
        // The window manager may still be placing the window when it is moved: only a frame
        // seen in the middle a few times in a row counts as settled.
        if (form->frameGeometry().topLeft() != at) {
            form->move(at);
            settled = 0;
        } else if (framed && ++settled >= 3) {
            Finish();
        }
    }

    void Finish()
    {
        setObjectName(QString());
        form->removeEventFilter(this);
        timer.stop();
        deleteLater();
    }

    QWidget *form;
    QPointer<QScreen> screen;
    QTimer timer;
    QElapsedTimer waited, framedWaited;
    int settled = 0;
};

// The scan window keeps a position of its own when it remembers one (both coordinates set).
bool KeepsOwnPosition(QWidget *form)
{
    if (form->objectName().compare(QLatin1String("Fscan"), Qt::CaseInsensitive) != 0)
        return false;
    const QVariant top = form->property("rememberedTop");
    const QVariant left = form->property("rememberedLeft");
    return top.isValid() && left.isValid() && top.toInt() != -1 && left.toInt() != -1;
}

bool IsShellWindow(const QWidget *w)
{
    const QString name = w->objectName();
    return w == Fmain || name == QLatin1String("Fmain") || name == QLatin1String("Flog")
           || name == QLatin1String("Fserver");
}

// Drops input events while it is installed on the application.
class InputDropper : public QObject
{
public:
    InputDropper(bool keys, bool mouse) : keys(keys), mouse(mouse) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
            return keys;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            return mouse;
        default:
            return false;
        }
    }

private:
    bool keys;
    bool mouse;
};

void FlushInput(bool keys, bool mouse)
{
    if (!qApp || QThread::currentThread() != qApp->thread())
        return;
    InputDropper dropper(keys, mouse);
    qApp->installEventFilter(&dropper);
    // Reads what the window system has queued and delivers it to the dropper.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    qApp->removeEventFilter(&dropper);
}

} // namespace

void MarkAsForm(QWidget *form)
{
    if (form)
        form->setProperty(formMark, true);
}

bool IsProgramForm(const QWidget *widget)
{
    return widget && widget->isWindow() && widget->property(formMark).toBool();
}

QWidget *FindForm(const QString &name)
{
    if (name.isEmpty())
        return nullptr;
    if (Fmain && name.compare(QLatin1String("Fmain"), Qt::CaseInsensitive) == 0)
        return Fmain;
    const QString wanted = name.toUpper();
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (w->isWindow() && w->objectName().toUpper() == wanted)
            return w;
    }
    return nullptr;
}

bool FormExists(const QString &name)
{
    return FindForm(name) != nullptr;
}

bool FormIsActive(const QString &name)
{
    QWidget *form = FindForm(name);
    return form && QApplication::activeWindow() == form;
}

QWidget *ParentForm(QWidget *control)
{
    return control ? control->window() : nullptr;
}

int LastFormIndex()
{
    int secondary = 0;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (IsProgramForm(w) && !IsShellWindow(w))
            ++secondary;
    }
    return 2 + secondary;
}

bool WindowIsBeingPlaced(const QWidget *form)
{
    return form && form->findChild<QObject *>(QString::fromLatin1(recentreName), Qt::FindDirectChildrenOnly);
}

void CentreNewWindow(QWidget *form, QScreen *screen)
{
    if (!form)
        return;
    if (WindowIsBeingPlaced(form))
        return;
    CentreOn(form, screen);
    new RecentreWhenShown(form, screen);
}

void GrowToHoldContents(QWidget *form)
{
    QLayout *layout = form ? form->layout() : nullptr;
    if (!layout)
        return;
    layout->activate();
    QSize needed = layout->totalMinimumSize();
    if (QScreen *screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen()) {
        // The window manager's frame goes round the window inside the work area.
        const QSize frame = form->frameGeometry().size() - form->size();
        needed = needed.boundedTo(screen->availableGeometry().size() - frame);
    }
    // A window with a smallest size of its own would still let the user shrink it until its texts
    // are cut: its smallest size also holds what the layout needs in this language.
    const char *const designed = "pelagorDesignedMinimum";
    if (form->property(designed).isValid() || form->minimumSize().expandedTo(needed) != form->minimumSize()) {
        if (!form->property(designed).isValid())
            form->setProperty(designed, form->minimumSize());
        form->setMinimumSize(form->property(designed).toSize().expandedTo(needed));
    }
    const QSize grown = form->size().expandedTo(needed);
    if (grown != form->size())
        form->resize(grown);
}

void ShowFormOverOwner(QWidget *form, bool modal)
{
    if (!form)
        return;
    if (Fmain)
        Fmain->RestoreApplication();
    if (!modal) {
        form->show();
        return;
    }

    QPointer<QWidget> owner = Fmain ? FindForm(OwnerName()) : nullptr;
    if (owner == form)
        owner = nullptr;
    const bool centre = !KeepsOwnPosition(form);
    if (owner && owner->isVisible())
        CoverOwner(owner);

    form->setWindowOpacity(1.0);
    form->setEnabled(true);
    if (centre) {
        form->ensurePolished();
        form->adjustSize();
        CentreOn(form, owner ? owner->screen() : nullptr);
        new RecentreWhenShown(form, owner ? owner->screen() : nullptr);
    }

    QPointer<QWidget> guard = form;
    if (auto *dialog = qobject_cast<QDialog *>(form)) {
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->exec();
    } else {
        form->setWindowModality(Qt::ApplicationModal);
        QEventLoop loop;
        ModalWatch watch(form, &loop);
        QObject::connect(form, &QObject::destroyed, &loop, &QEventLoop::quit);
        form->show();
        if (form->isVisible())
            loop.exec(QEventLoop::DialogExec);
        if (guard)
            form->removeEventFilter(&watch);
    }

    if (owner)
        UncoverOwner(owner);
    FlushKeyboardMessages();
    FlushMouseMessages();
}

void FocusControl(QWidget *control)
{
    if (!control)
        return;
    const bool handled = qobject_cast<QLineEdit *>(control) || qobject_cast<QAbstractItemView *>(control)
                         || qobject_cast<QComboBox *>(control) || qobject_cast<QAbstractButton *>(control);
    if (!handled)
        return;
    if (!control->isVisible() || !control->isEnabled() || control->focusPolicy() == Qt::NoFocus)
        AbortByException();
    control->setFocus(Qt::OtherFocusReason);
}

void FlushKeyboardMessages()
{
    FlushInput(true, false);
}

void FlushMouseMessages()
{
    FlushInput(false, true);
}

bool FindAppDialog()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (qobject_cast<QFileDialog *>(w) && w->isVisible())
            return true;
    }
    return false;
}

void BringAppDialogToTop()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (qobject_cast<QFileDialog *>(w) && w->isVisible()) {
            w->raise();
            w->activateWindow();
        }
    }
}

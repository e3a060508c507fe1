// The program's hint window: three looks, HintText, placement on the active window's monitor.
#include "app/HintWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/Umain.h"

// ActivateHint prefers this text to the one passed to it, and refuses a tree view's hint while it
// is empty.
QString HintText;

namespace {

// Empty means that the look follows the widget style, which CurrentHintLook reads at each call.
std::optional<THintLook> forcedLook;
// A hint deletes itself when closed; the guarded pointer then turns null instead of dangling.
QPointer<TMyHintWindow> currentHint;

const QColor gradientTop(255, 255, 255);
const QColor gradientBottom(229, 229, 240);
const QColor hintTextColour(118, 118, 118);

// Moves from one colour value to the other in proportion to y, rounding up. From 255 to 240 at row
// 10 of 20 the change is -7.5, rounded up to -7, which gives 248.
int Step(int from, int to, int y, int height)
{
    return from + static_cast<int>(std::ceil(double(to - from) * y / height));
}

// Tries the active window's screen, then the one under the fallback point, then the primary one.
// The fixed rectangle serves only when there is no screen, so callers get a usable size.
QRect MonitorOfActiveWindow(QPoint fallback)
{
    QScreen *screen = nullptr;
    if (QWidget *active = QApplication::activeWindow())
        screen = active->screen();
    if (!screen)
        screen = QGuiApplication::screenAt(fallback);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
}

// Hides the hint when the user does anything but hover.
class HintEvents : public QObject
{
public:
    using QObject::QObject;

protected:
    // Installed on the application, this sees the events of its widgets before they do. Only a
    // tool tip event can be consumed; the events that hide the hint still return false, so the
    // click or key reaches its target.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::ToolTip:
            return ShowFor(watched, static_cast<QHelpEvent *>(event));
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::Wheel:
        case QEvent::WindowDeactivate:
        case QEvent::FocusOut:
            // Events of the hint window itself must not close it.
            if (currentHint && watched != currentHint.data())
                TMyHintWindow::HideCurrent();
            break;
        default:
            break;
        }
        return false;
    }

private:
    // A control that carries a hint of its own shows it here; controls that draw their own hints
    // (lists with cell hints) get the event untouched.
    static bool ShowFor(QObject *watched, QHelpEvent *help)
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->toolTip().isEmpty() || qobject_cast<TMyHintWindow *>(widget))
            return false;
        const QPoint at = help->globalPos() + QPoint(0, 20);
        auto *hint = new TMyHintWindow(CurrentHintLook());
        // ActivateHint prefers HintText, so the control's own tip replaces whatever the last
        // control left there. A tree view keeps the text already set, which may belong to a single
        // cell.
        if (!qobject_cast<QTreeView *>(widget))
            HintText = widget->toolTip();
        // A refused hint was not shown, so closing will not delete it and it must be freed here.
        // The event counts as handled even then, which keeps the toolkit's own tip from appearing.
        if (!hint->ActivateHint(QRect(at, QSize(1, 1)), widget->toolTip(), widget))
            delete hint;
        return true;
    }
};

} // namespace

THintLook CurrentHintLook()
{
    if (forcedLook)
        return *forcedLook;
    const QString style = QApplication::style() ? QApplication::style()->name() : QString();
    return style.compare(QLatin1String("windows"), Qt::CaseInsensitive) == 0 ? THintLook::Classic : THintLook::Flat;
}

void SetHintLook(THintLook look)
{
    forcedLook = look;
}

void FollowDesktopHintLook()
{
    forcedLook.reset();
}

QPoint PlaceHint(QPoint topLeft, QSize size, const QRect &monitor)
{
    int x = topLeft.x();
    int y = topLeft.y();
    const int right = monitor.x() + monitor.width();
    const int bottom = monitor.y() + monitor.height();
    // On a monitor 1920 wide, a hint of width 200 starting at 1800 moves to 1720. The left edge is
    // tested last, so a hint wider than the monitor still shows the start of its text.
    if (x + size.width() > right)
        x = right - size.width();
    if (x < monitor.x())
        x = monitor.x();
    if (y > bottom - 20)
        y = bottom - 20;
    return QPoint(x, y);
}

QColor HintGradientRow(int y, int height)
{
    // Guards the division by the height in Step.
    if (height <= 0)
        return gradientTop;
    return QColor(Step(gradientTop.red(), gradientBottom.red(), y, height),
                  Step(gradientTop.green(), gradientBottom.green(), y, height),
                  Step(gradientTop.blue(), gradientBottom.blue(), y, height));
}

// The window has no parent and belongs to itself once shown: closing it deletes it. It must not
// take the focus, because the resulting focus and activation events would make HintEvents hide it
// again.
TMyHintWindow::TMyHintWindow(THintLook look)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      look(look)
{
    setObjectName(QStringLiteral("MyHintWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Painting covers every pixel: no background erase.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    hideTimer = new QTimer(this);
    hideTimer->setSingleShot(true);
    connect(hideTimer, &QTimer::timeout, this, &QWidget::close);
}

TMyHintWindow *TMyHintWindow::Current()
{
    return currentHint.data();
}

void TMyHintWindow::HideCurrent()
{
    if (currentHint)
        currentHint->close();
    // Deletion after a close is deferred, so the pointer is cleared by hand to stop Current from
    // returning a window that is on its way out.
    currentHint = nullptr;
}

// Chooses the text, sizes and places the window, paints the picture and only then shows it. When
// it returns false the window was not shown and still belongs to the caller.
bool TMyHintWindow::ActivateHint(const QRect &rect, const QString &hint, QWidget *under)
{
    if (qobject_cast<QToolButton *>(under) && !under->toolTip().isEmpty())
        HintText = under->toolTip();
    if (qobject_cast<QTreeView *>(under) && HintText.isEmpty())
        return false;
    text = HintText.isEmpty() ? hint : HintText;
    if (text.isEmpty())
        return false;

    // Without a main window the application's font is used.
    const QFont font = Fmain ? Fmain->font() : QApplication::font();
    setFont(font);
    const QRect monitor = MonitorOfActiveWindow(rect.topLeft());
    // Lines wrap at half the monitor's width, 960 pixels on one of 1920. The height of 0 sets no
    // limit, as the measured rectangle grows with the lines.
    const QRect measured = QFontMetrics(font).boundingRect(QRect(0, 0, monitor.width() / 2, 0),
                                                           Qt::AlignLeft | Qt::TextWordWrap, text);
    // The margins depend on the look: a text of 100 x 15 gives 116 x 25 when rounded and 110 x 21
    // otherwise. PaintBuffer's left offsets of 8 and 5 belong to these widths.
    const QSize size = look == THintLook::Rounded ? QSize(measured.width() + 16, measured.height() + 10)
                                                  : QSize(measured.width() + 10, measured.height() + 6);
    setFixedSize(size);
    move(PlaceHint(rect.topLeft(), size, monitor));
    if (look == THintLook::Rounded) {
        // From 1,1 to the window's size with the corner pixels cut away.
        const int w = size.width();
        const int h = size.height();
        QRegion region(1, 1, w - 1, h - 1);
        for (const QPoint corner : {QPoint(1, 1), QPoint(w - 1, 1), QPoint(1, h - 1), QPoint(w - 1, h - 1)})
            region -= QRegion(corner.x(), corner.y(), 1, 1);
        setMask(region);
    } else {
        clearMask();
    }
    // Needs the fixed size set above, and runs before show so that the first paint event finds the
    // picture ready.
    PaintBuffer();

    if (currentHint && currentHint.data() != this)
        currentHint->close();
    // Set before show, so that HintEvents already recognises this window when its first events
    // arrive.
    currentHint = this;
    show();
    raise();
    // Longer texts stay longer: 100 characters give 10000 + 4000 = 14000 milliseconds.
    hideTimer->start(std::max(2500, 10000 + 40 * int(text.size())));
    return true;
}

void TMyHintWindow::PaintBuffer()
{
    // The new image holds undefined pixels, so each look has to fill all of it before drawing the
    // frame and the text.
    buffer = QImage(size(), QImage::Format_RGB888);
    QPainter painter(&buffer);
    painter.setFont(font());
    const int w = width();
    const int h = height();
    int textLeft = 5;
    QColor textColour = hintTextColour;
    if (look == THintLook::Classic) {
        painter.fillRect(buffer.rect(), palette().color(QPalette::ToolTipBase));
        textColour = palette().color(QPalette::WindowText);
        painter.setPen(textColour);
        painter.drawRect(0, 0, w - 1, h - 1);
    } else {
        for (int y = 0; y < h; ++y) {
            painter.setPen(HintGradientRow(y, h));
            painter.drawLine(0, y, w - 1, y);
        }
        painter.setPen(textColour);
        if (look == THintLook::Rounded) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(Qt::NoBrush);
            // The half-pixel start centres the one pixel pen on row and column 1, the first ones
            // the mask leaves visible.
            painter.drawRoundedRect(QRectF(1.5, 1.5, w - 3, h - 3), 3, 3);
            painter.drawRoundedRect(QRectF(1.5, 1.5, w - 3, h - 3), 1.5, 1.5);
            painter.setRenderHint(QPainter::Antialiasing, false);
            textLeft = 8;
        } else {
            // An outline reaches one pixel beyond the width and height given, hence the - 1.
            painter.drawRect(0, 0, w - 1, h - 1);
        }
    }
    // Measured again at the width left beside textLeft, so that the centring uses the same
    // wrapping as the drawing. With h 25 and a text height of 15 the text starts at 12 - 7 = 5.
    const int textHeight = QFontMetrics(font()).boundingRect(QRect(0, 0, w - 1 - textLeft, 0),
                                                             Qt::AlignLeft | Qt::TextWordWrap, text).height();
    painter.setPen(textColour);
    painter.drawText(QRect(textLeft, h / 2 - textHeight / 2, w - 1 - textLeft, h), Qt::AlignLeft | Qt::TextWordWrap,
                     text);
}

void TMyHintWindow::paintEvent(QPaintEvent *)
{
    // Normally ActivateHint's picture is still valid; it is painted again only when the window's
    // size no longer matches.
    if (buffer.size() != size())
        PaintBuffer();
    QPainter painter(this);
    painter.drawImage(0, 0, buffer);
}

void InstallHintWindow()
{
    // A second filter would handle each event twice. The flag is set only once an application
    // exists, so a call made too early can be repeated.
    static bool installed = false;
    if (installed || !qApp)
        return;
    installed = true;
    qApp->installEventFilter(new HintEvents(qApp));
}

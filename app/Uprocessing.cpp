/*
 * Keeps the user informed while an operation blocks the user-interface thread. ShowProcessing
 * disables the main window and puts up a fresh TFprocessing; the operation then writes its
 * progress with SetProcessingLine and polls ProcessingStopRequested; HideProcessing removes the
 * window and gives the main window back. Pressing Stop merely sets a tag, so the operation ends
 * when it next looks. The clock, the animation and the Stop button depend on events being
 * processed during the run, whereas the status lines are repainted directly.
 */
#include "app/Uprocessing.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cmath>

#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/TextHelpers.h"
#include "app/Umain.h"
#include "app/WindowServices.h"

// The one processing window, or null when none is up. The free functions below test it, so they
// may be called without a window.
TFprocessing *Fprocessing = nullptr;

namespace {

// The window's layout: the status lines' place and size, and how far apart things stand.
constexpr int FormWidth = 424;
constexpr int FormHeight = 130;
constexpr int LineLeft = 86;
constexpr int LineWidth = 323;
constexpr int LineHeight = 17;
constexpr int FirstLineTop = 36;
constexpr int LineGap = 9;

QLabel *StatusLine(QWidget *parent, const char *name, int top)
{
    auto *line = new QLabel(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setGeometry(LineLeft, top, LineWidth, LineHeight);
    line->setFrameShape(QFrame::Panel);
    line->setFrameShadow(QFrame::Sunken);
    line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    line->setText(QStringLiteral(" . . ."));
    return line;
}

// A ring of dots, one of them bright, turning by one dot per frame.
QPixmap AnimationFrame(int frame, int count)
{
    QPixmap picture(64, 64);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(32, 32);
    for (int i = 0; i < count; ++i) {
        // Adding count keeps the remainder from going negative: with 12 dots, frame 0 gives dot 11
        // the age 0 - 11 + 12 = 1, just behind the leading dot.
        const int age = (frame - i + count) % count; // 0: the leading dot
        QColor colour(0, 128, 0);
        // Older dots fade: age 1 gives 255 - 21 = 234, while age 11 would give 22 and is held at
        // 40 so that it stays visible.
        colour.setAlpha(std::max(40, 255 - age * 255 / count));
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        // The quarter turn back puts dot 0 at the top; as y grows downwards, the ring turns
        // clockwise.
        const double angle = 2 * M_PI * i / count - M_PI / 2;
        const double radius = age == 0 ? 6.5 : 5.0;
        painter.drawEllipse(QPointF(22 * std::cos(angle), 22 * std::sin(angle)), radius, radius);
    }
    return picture;
}

// Centres the window on the full bounds of the monitor of the given window.
void CentreOnMonitorOf(QWidget *form, QWidget *reference)
{
    QScreen *screen = reference ? reference->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect bounds = screen->geometry();
    // Working from the edges keeps this right for a monitor that does not start at 0. On one of
    // 1920 x 1080 at the origin, a window of 424 x 130 lands at 959 - 212 = 747 and 539 - 65 =
    // 474.
    form->move((bounds.left() + bounds.right()) / 2 - form->width() / 2,
               (bounds.top() + bounds.bottom()) / 2 - form->height() / 2);
}

} // namespace

// A dialog and not a plain window: X11 window managers keep only a dialog (or a tool window) above
// the window it is transient for. A plain window stays where it was put, and the first question
// of an import that closes leaves it below the main window, out of sight.
TFprocessing::TFprocessing(QWidget *parent) : QWidget(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("Fprocessing"));
    setFixedSize(FormWidth, FormHeight);
    setWindowTitle(GetLangText(67));

    auto *frame = new QFrame(this);
    Panel1 = frame;
    frame->setObjectName(QStringLiteral("Panel1"));
    frame->setGeometry(0, 0, FormWidth, FormHeight);
    frame->setFrameShape(QFrame::Panel);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setLineWidth(2);
    frame->setAutoFillBackground(true);
    QPalette palette = frame->palette();
    // The panel takes the background colour of text fields instead of the usual window colour.
    palette.setColor(QPalette::Window, palette.color(QPalette::Base));
    frame->setPalette(palette);

    Image321 = new QLabel(frame);
    Image321->setObjectName(QStringLiteral("Image321"));
    Image321->setGeometry(12, 18, 64, 64);

    Label1 = new QLabel(frame);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(88, 14, 320, 18);
    Label1->setAlignment(Qt::AlignCenter);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);

    Panel2 = StatusLine(frame, "Panel2", FirstLineTop);
    // The action line wraps rather than lose its end (the counts) in a longer language.
    Panel2->setWordWrap(true);
    Panel3 = StatusLine(frame, "Panel3", FirstLineTop + LineHeight + LineGap);

    Label3 = new QLabel(frame);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(16, 100, 290, 17);

    SpeedButton1 = new QPushButton(frame);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setGeometry(318, 92, 90, 25);
    SpeedButton1->setIcon(QIcon::fromTheme(QStringLiteral("process-stop")));
    connect(SpeedButton1, &QPushButton::clicked, this, &TFprocessing::SpeedButton1Click);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);
    // Timer1Timer starts the timer again after its work, so ticks cannot pile up behind a slow one
    // and Finish can end the chain.
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &TFprocessing::Timer1Timer);

    TFmain::PrepareForm(this);
    Label1->setText(GetLangText(67));
    TFmain::AddLabelShadow(Label1, frame);
    SpeedButton1->setText(GetLangText(143));
    DrawFrame(0);
}

// Clears the global pointer only if it still refers to this window, so that no caller is left with
// a dangling one.
TFprocessing::~TFprocessing()
{
    if (Fprocessing == this)
        Fprocessing = nullptr;
}

// Positions are worked out from the fixed layout and not from the current places, so repeated
// calls do not add up and a shorter text shrinks the window again. If the text needs 34 pixels,
// extra is 17: the second line goes to 36 + 34 + 9 = 79, the clock to 117, the button to 109, and
// the window becomes 147 high.
void TFprocessing::FitStatusLines()
{
    const int first = std::max(LineHeight, Panel2->heightForWidth(LineWidth));
    const int extra = first - LineHeight;
    if (Panel2->height() == first)
        return;
    Panel2->setGeometry(LineLeft, FirstLineTop, LineWidth, first);
    const int secondTop = FirstLineTop + first + LineGap;
    Panel3->setGeometry(LineLeft, secondTop, LineWidth, LineHeight);
    Label3->move(Label3->x(), 100 + extra);
    SpeedButton1->move(SpeedButton1->x(), 92 + extra);
    Panel1->setGeometry(0, 0, FormWidth, FormHeight + extra);
    setFixedSize(FormWidth, FormHeight + extra);
}

void TFprocessing::SetCancellable(bool cancellable)
{
    // The constructor already leaves the button enabled; passing true does not revive one that was
    // disabled.
    if (cancellable)
        return;
    SpeedButton1->setText(GetLangText(339));
    SpeedButton1->setEnabled(false);
}

void TFprocessing::Finish()
{
    // Lets closeEvent accept and keeps a tick that is still running from starting the timer again.
    finishing = true;
    Timer1->stop();
}

void TFprocessing::DrawFrame(int frame)
{
    Image321->setPixmap(AnimationFrame(frame, FrameCount));
}

void TFprocessing::Timer1Timer()
{
    // showEvent also calls this directly, when the timer may be running.
    Timer1->stop();
    try {
        Label3->setText(GetLangText(66) + QStringLiteral(" : ") + MillisecondsToClock(started.elapsed()));
        DrawFrame(nextFrame);
        nextFrame = (nextFrame + 1) % FrameCount;
    } catch (...) {
    }
    if (!finishing)
        Timer1->start();
}

// The tag stays 1 for the rest of the window's life, and the disabled button shows that the
// request was taken.
void TFprocessing::SpeedButton1Click()
{
    SpeedButton1->setEnabled(false);
    SpeedButton1->setText(GetLangText(339));
    tag = 1;
}

void TFprocessing::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    // Must come before Timer1Timer below, which reads the elapsed time for the first display.
    started.start();
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    Timer1Timer();
}

void TFprocessing::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && Fmain)
        Fmain->RegisterFormShown(this, true);
}

void TFprocessing::closeEvent(QCloseEvent *event)
{
    // Only HideProcessing ends the window; Alt+F4 and the like do nothing.
    if (finishing)
        event->accept();
    else
        event->ignore();
}

bool ProcessingStopRequested()
{
    // Reads false once the window is gone, so the operation has to poll before HideProcessing.
    return Fprocessing && Fprocessing->Tag() == 1;
}

void SetProcessingLine(int line, const QString &text)
{
    if (!Fprocessing)
        return;
    // Any number other than 1 goes to the second line.
    QLabel *panel = line == 1 ? Fprocessing->Panel2 : Fprocessing->Panel3;
    panel->setText(text);
    // Only the first line wraps, so only its text can change the layout; this is done before the
    // repaint so that the text is drawn at its final height.
    if (line == 1)
        Fprocessing->FitStatusLines();
    panel->repaint();
}

// ---- The main window's two calls ----------------------------------------------------------

void TFmain::ShowProcessing(bool cancellable)
{
    SetBusy(true);
    setEnabled(false);
    FlushMouseMessages();
    FlushKeyboardMessages();
    CallHook(MainHooks.ResetNewDatChoice);

    // A window left from an earlier run is replaced, which also resets the clock and the stop
    // request.
    delete Fprocessing;
    Fprocessing = new TFprocessing(nullptr);
    TFprocessing *window = Fprocessing;
    window->setWindowOpacity(1.0);
    QWidget *reference = FindForm(QStringLiteral("Fproperties"));
    // Asking for the id creates the native window now. Before that windowHandle() would be null,
    // and the transient parent should be set before the window is shown.
    window->winId();
    if (QWindow *handle = window->windowHandle()) {
        QWidget *owner = reference ? reference : this;
        if (owner->windowHandle())
            handle->setTransientParent(owner->windowHandle());
    }
    CentreOnMonitorOf(window, reference ? reference : this);
    window->SetCancellable(cancellable);

    QWidget *community = CallHook(MainHooks.CommunityWindow);
    if (community && QApplication::activeWindow() == community) {
        // When the user is working in the community window, the progress window appears without
        // taking the focus from it.
        window->setAttribute(Qt::WA_ShowWithoutActivating, true);
        window->show();
        community->raise();
        community->activateWindow();
    } else {
        window->show();
        window->raise();
    }
    // Draws the window now, since the operation that follows may not return to the event loop for
    // a while.
    window->repaint();
    QCoreApplication::processEvents();
}

void TFmain::HideProcessing()
{
    // Without a window nothing is undone, so a second call leaves the busy and enabled states
    // alone.
    if (!Fprocessing)
        return;
    TFprocessing *window = Fprocessing;
    // Has to precede the deletion, as does the call to RegisterFormShown, which is given the
    // window's pointer.
    window->Finish();
    window->hide();
    RegisterFormShown(window, false);
    delete window;
    Fprocessing = nullptr;

    repaint();
    FlushMouseMessages();
    FlushKeyboardMessages();
    // While the Fupdater form exists, the main window stays disabled.
    if (!FormExists(QStringLiteral("Fupdater")))
        setEnabled(true);
    SetBusy(false);
    QCoreApplication::processEvents();
}

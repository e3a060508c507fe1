/*
 * Puts a text in front of the user in a modal box and hands the answer back as a number. The
 * public calls end in RunBox, which creates a TFmessage, has Prepare set it up for its kind, shows
 * it, reads its tag and deletes it. The body text travels in two steps: Prepare stores it in a
 * hidden editor, and the first show event copies it line by line into the visible one. While a
 * ScriptedMessages object is alive, activeScript is set and RunBox takes its answers from there,
 * with or without a real window.
 */
#include "app/Umessage.h"

#include <QApplication>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>

#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Umain.h"
#include "app/WindowServices.h"

TFmessage *Fmessage = nullptr;

// ---- Scripted answers ---------------------------------------------------------------------

namespace {

// State shared by ScriptedMessages, which creates and deletes it, and RunBox, which takes answers
// from the front of the queue and appends to shown.
struct Script
{
    bool showWindows = false;
    QList<int> answers;
    QList<ShownMessage> shown;
    // Points at the member of the ScriptedMessages object, so a callback assigned after
    // construction is still found.
    std::function<void(TFmessage *)> *onShown = nullptr;
};

// Null in a normal run; when set, RunBox answers from the script.
Script *activeScript = nullptr;

// The three tables here are indexed by TMessageKind and must keep its order. An error (2)
// therefore reads heading text 90 and an information (3) text 89.
const char *const iconThemeNames[] = {"dialog-warning", "dialog-question", "dialog-error",
                                      "dialog-information"};
const QStyle::StandardPixmap iconFallbacks[] = {QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxQuestion,
                                                QStyle::SP_MessageBoxCritical,
                                                QStyle::SP_MessageBoxInformation};
const int headingTexts[] = {87, 88, 90, 89};

// The kind indexes the tables unchecked, so it must be 0 to 3; Prepare clamps it first. If the
// icon theme lacks the name, the widget style's own message box icon is used.
QPixmap KindIcon(int kind)
{
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(iconThemeNames[kind]));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(iconFallbacks[kind]);
    return icon.pixmap(32, 32);
}

QPushButton *MakeButton(QWidget *parent, const char *name, int left)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, 238, 90, 25);
    button->setAutoDefault(true); // Enter presses the focused button
    return button;
}

// In a scripted run: the button that gives the answer (none: close the box instead).
QPushButton *ButtonFor(TFmessage *box, int answer)
{
    QPushButton *button = nullptr;
    switch (answer) {
    case paYesToAll: button = box->BitBtn1; break;
    case paYes: button = box->BitBtn2; break;
    case paNo: button = box->BitBtn3; break;
    case paNoToAll: button = box->BitBtn4; break;
    default: break;
    }
    // A button counts as visible only once the box itself is shown, so this gives a result from
    // the queued step in RunBox but not before it. A button hidden by Prepare gives null.
    return button && button->isVisible() && button->isEnabled() ? button : nullptr;
}

int RunBox(TMessageKind kind, const QString &text, bool toAll)
{
    int scripted = paNo;
    if (activeScript) {
        if (kind == mkQuestion)
            scripted = activeScript->answers.isEmpty() ? paNo : activeScript->answers.takeFirst();
        else
            scripted = paYes;
        // Without windows the answer is logged and returned here, and no TFmessage is created.
        if (!activeScript->showWindows) {
            activeScript->shown.append({kind, text, toAll, scripted});
            return scripted;
        }
    }

    // One box at a time: a box left over from an aborted call is discarded.
    delete Fmessage;
    Fmessage = new TFmessage(nullptr);
    // Turns null if the box is destroyed while on show; the answer is then paNo and the later
    // delete does nothing.
    QPointer<TFmessage> box = Fmessage;
    box->Prepare(kind, text, toAll);

    if (activeScript) {
        Script *script = activeScript;
        // A zero timer fires only when an event loop runs, so the press has to be queued before
        // the call that shows the box. With the box as context, the step is dropped if the box is
        // destroyed first.
        QTimer::singleShot(0, box, [box, script, scripted] {
            if (!box)
                return;
            if (script->onShown && *script->onShown)
                (*script->onShown)(box);
            if (QPushButton *button = ButtonFor(box, scripted))
                button->click();
            else
                box->close();
        });
    }

    ShowFormOverOwner(box, true);
    // The answer comes from the tag, not from the script. If 2 (yes to all) is queued for a
    // question without toAll, its button is hidden, the box is closed instead, and 0 is recorded
    // and returned.
    const int answer = box ? box->Tag() : paNo;
    if (activeScript)
        activeScript->shown.append({kind, text, toAll, answer});
    delete box;
    Fmessage = nullptr;
    return answer;
}

} // namespace

ScriptedMessages::ScriptedMessages(bool showWindows)
{
    auto *script = new Script;
    script->showWindows = showWindows;
    script->onShown = &onShown;
    delete activeScript;
    activeScript = script;
}

// Ends the scripted run, so later boxes wait for the user again. A reference obtained from Shown()
// is invalid from here on.
ScriptedMessages::~ScriptedMessages()
{
    delete activeScript;
    activeScript = nullptr;
}

void ScriptedMessages::PushAnswer(int answer)
{
    activeScript->answers.append(answer);
}

const QList<ShownMessage> &ScriptedMessages::Shown() const
{
    return activeScript->shown;
}

// Drops the unused answers along with the log, so answers for the next step must be pushed after
// this call.
void ScriptedMessages::Clear()
{
    activeScript->answers.clear();
    activeScript->shown.clear();
}

// ---- The four calls ------------------------------------------------------------------------

void ShowWarningMessage(const QString &text)
{
    // The result is dropped, so pressing the button and leaving with Esc are the same to the
    // caller.
    RunBox(mkWarning, text, false);
}

void ShowErrorMessage(const QString &text)
{
    RunBox(mkError, text, false);
}

void ShowInfoMessage(const QString &text)
{
    RunBox(mkInformation, text, false);
}

int AskQuestion(const QString &text, bool toAll)
{
    return RunBox(mkQuestion, text, toAll);
}

void ShowMergeModesHelp()
{
    // The split-mode names are fixed texts of the match records; repeated here so that the help
    // box does not depend on the scanner.
    static const char *const modeNames[] = {"Not split", "Split / Merged", "Split / Not merged"};
    // Runs parallel to modeNames: "Not split" takes text 275, the two split modes take 273 and
    // 274.
    const int explanations[] = {275, 273, 274};
    QString text;
    // Prepare turns each "\n\r" into one line break, and FillBody trims off the last one.
    for (int mode = 0; mode < 3; ++mode)
        text += QString::fromLatin1(modeNames[mode]) + QStringLiteral(" : ") + GetLangText(explanations[mode])
                + QStringLiteral("\n\r");
    ShowInfoMessage(text);
}

// ---- The window -----------------------------------------------------------------------------

TFmessage::TFmessage(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Fmessage"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(409, 273);
    setWindowTitle(GetLangText(86));

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 409, 49);
    // A child widget does not fill its own background by default; without this the white band
    // would not appear.
    Panel1->setAutoFillBackground(true);
    QPalette band = Panel1->palette();
    band.setColor(QPalette::Window, Qt::white);
    Panel1->setPalette(band);
    auto *bevel1 = new QFrame(this);
    bevel1->setObjectName(QStringLiteral("Bevel1"));
    bevel1->setFrameShape(QFrame::HLine);
    bevel1->setFrameShadow(QFrame::Sunken);
    bevel1->setGeometry(0, 48, 409, 2);
    auto *bevel2 = new QFrame(this);
    bevel2->setObjectName(QStringLiteral("Bevel2"));
    bevel2->setFrameShape(QFrame::HLine);
    bevel2->setFrameShadow(QFrame::Sunken);
    bevel2->setGeometry(0, 0, 409, 2);

    Image321 = new QLabel(Panel1);
    Image321->setObjectName(QStringLiteral("Image321"));
    Image321->setGeometry(13, 8, 32, 32);
    Label1 = new QLabel(Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(54, 16);
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);

    Richedit1 = new QTextEdit(this);
    Richedit1->setObjectName(QStringLiteral("Richedit1"));
    Richedit1->setGeometry(8, 56, 393, 169);
    Richedit1->setReadOnly(true);
    Richedit1->setFrameShape(QFrame::NoFrame);
    Richedit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Richedit1->viewport()->setAutoFillBackground(false);
    Richedit1->setStyleSheet(QStringLiteral("QTextEdit { background: palette(window); }"));

    // Holds the raw text between Prepare and FillBody and stays hidden.
    TntRichEdit1 = new QPlainTextEdit(this);
    TntRichEdit1->setObjectName(QStringLiteral("TntRichEdit1"));
    TntRichEdit1->setGeometry(8, 56, 393, 49);
    TntRichEdit1->setReadOnly(true);
    TntRichEdit1->setLineWrapMode(QPlainTextEdit::NoWrap);
    TntRichEdit1->hide();

    // From left to right: yes to all, yes, no, no to all, at steps of 100 pixels.
    BitBtn1 = MakeButton(this, "BitBtn1", 9);
    BitBtn2 = MakeButton(this, "BitBtn2", 109);
    BitBtn3 = MakeButton(this, "BitBtn3", 209);
    BitBtn4 = MakeButton(this, "BitBtn4", 309);
    BitBtn1->setText(GetLangText(83));
    BitBtn2->setText(GetLangText(82));
    BitBtn3->setText(GetLangText(84));
    BitBtn4->setText(GetLangText(85));
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Answer(paYesToAll); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { Answer(paYes); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { Answer(paNo); });
    connect(BitBtn4, &QPushButton::clicked, this, [this] { Answer(paNoToAll); });

    TFmain::PrepareForm(this);
    // Equals paNo, so a box that ends without a button press counts as a no.
    tag = 0;
}

void TFmessage::Prepare(TMessageKind kind, const QString &text, bool toAll)
{
    Richedit1->clear();
    // Callers separate lines with "\r\n", "\n\r" or a single break: each pair is one line break.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n\r|\r"));
    QString normalized = text;
    // The pairs stand before the lone "\r" in the pattern, so "a\n\rb\r\nc" gives three lines and
    // not five. A lone "\n" is already right.
    normalized.replace(breaks, QStringLiteral("\n"));
    TntRichEdit1->setPlainText(normalized);
    // Keeps a kind outside 0 to 3 from reading past the tables.
    const int k = std::clamp(static_cast<int>(kind), 0, 3);
    const QPixmap icon = KindIcon(k);
    if (!icon.isNull())
        Image321->setPixmap(icon);
    kindTag = k;
    Label1->setText(GetLangText(headingTexts[k]));
    Label1->adjustSize();

    const bool question = kind == mkQuestion;
    BitBtn1->setVisible(question && toAll);
    BitBtn4->setVisible(question && toAll);
    BitBtn3->setVisible(question);
    if (!question) {
        // The single remaining button is centred: (409 - 90) / 2 gives 159.
        BitBtn2->move(159, BitBtn2->y());
        BitBtn2->setText(GetLangText(80));
    }
    // Trays show a balloon in place of a box (see RegisterFormShown).
    setProperty("trayBalloonText", GetLangText(500));
    setProperty("trayBalloonIcon", k == mkWarning ? 2 : k == mkError ? 3 : 1);
}

// Empty until the box has been shown, because Prepare only clears the visible editor and FillBody
// fills it from FormShow.
QString TFmessage::BodyText() const
{
    return Richedit1->toPlainText();
}

void TFmessage::FillBody()
{
    // The hidden box holds the raw text; each of its lines becomes one paragraph of the visible
    // box, which then wraps it to its width.
    const QString raw = TntRichEdit1->toPlainText().trimmed();
    TntRichEdit1->setPlainText(raw);
    Richedit1->clear();
    const QColor colour = Richedit1->palette().color(QPalette::Text);
    // Empty parts are kept, so blank lines inside the text are passed on as well.
    const QStringList lines = raw.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (MainHooks.AppendEmoticonText) {
            MainHooks.AppendEmoticonText(Richedit1, line, colour);
        } else {
            Richedit1->append(line.toHtmlEscaped());
        }
    }
    // The view would otherwise be left at the end of a long text.
    Richedit1->moveCursor(QTextCursor::Start);
}

void TFmessage::FormShow()
{
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    // A question starts with the focus on No, so a hasty Enter declines it. Child widgets are
    // already visible when the show event arrives, which makes the test valid here.
    if (BitBtn3->isVisible())
        BitBtn3->setFocus();
    else
        BitBtn2->setFocus();
    FillBody();
    TFmain::AddLabelShadow(Label1, this);
    QApplication::beep();
}

// However often done() runs for a box, the main window is told of its closing once.
void TFmessage::FormClose()
{
    if (closedOnce)
        return;
    closedOnce = true;
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
}

// The tag must be set before accept(), which ends the modal call after which RunBox reads it.
void TFmessage::Answer(int value)
{
    tag = value;
    accept();
}

void TFmessage::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimised
    // window; they must not refill the text and beep again.
    if (!event->spontaneous())
        FormShow();
}

void TFmessage::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && Fmain)
        Fmain->RegisterFormShown(this, true);
}

void TFmessage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close(); // the tag keeps its value
        return;
    }
    QDialog::keyPressEvent(event);
}

// Accepting, rejecting and closing a visible dialog all arrive here, which makes it the one place
// to report the closing.
void TFmessage::done(int result)
{
    FormClose();
    QDialog::done(result);
}

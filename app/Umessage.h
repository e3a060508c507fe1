#pragma once
// The program's own message boxes: every warning, error, information and question goes through
// the four calls below. A box lives only inside its call: created, shown modally over the window
// in front, read and destroyed. The calls work before the main window exists.
#include <QDialog>
#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class QTextEdit;
class QPlainTextEdit;

// The kind of a box; also the icon number and the tray-balloon rule.
enum TMessageKind : int { mkWarning = 0, mkQuestion = 1, mkError = 2, mkInformation = 3 };

// Answers of AskQuestion (the window's tag when it closes).
enum TPromptAnswer : int { paNoToAll = -1, paNo = 0, paYes = 1, paYesToAll = 2 };

void ShowWarningMessage(const QString &text);
void ShowErrorMessage(const QString &text);
void ShowInfoMessage(const QString &text);
// Returns 2 (yes to all), 1 (yes), 0 (no, Esc, close box) or -1 (no to all). Without toAll only
// "Yes" and "No" are offered.
int AskQuestion(const QString &text, bool toAll = false);
// The fixed information box that explains the three split modes.
void ShowMergeModesHelp();

class TFmessage : public QDialog
{
    Q_OBJECT
public:
    explicit TFmessage(QWidget *owner = nullptr);

    // Fills the box for a kind; toAll adds the two "to all" buttons to a question.
    void Prepare(TMessageKind kind, const QString &text, bool toAll);
    // The kind of the box on show (the image list's tag).
    int Kind() const { return kindTag; }
    int Tag() const { return tag; }
    // The body as shown, one paragraph per source line.
    QString BodyText() const;

    QWidget *Panel1 = nullptr;
    QLabel *Image321 = nullptr;
    QLabel *Label1 = nullptr;
    QTextEdit *Richedit1 = nullptr;
    QPlainTextEdit *TntRichEdit1 = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QPushButton *BitBtn2 = nullptr;
    QPushButton *BitBtn3 = nullptr;
    QPushButton *BitBtn4 = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void done(int result) override;

private:
    void FormShow();
    void FormClose();
    void Answer(int value);
    void FillBody();

    int kindTag = 0;
    int tag = 0;
    bool closedOnce = false;
    friend class ScriptedMessages;
};

extern TFmessage *Fmessage;

// --- Scripted answers for tests ------------------------------------------------------------
// While a ScriptedMessages object lives, no box waits for a person: each call takes the next
// queued answer (0 when the queue is empty; the one-button boxes ignore the queue and answer 1)
// and records what it showed. With showWindows, the real window is built and shown and the
// answer is given by pressing its button, so the window's own wiring is exercised too.
struct ShownMessage
{
    TMessageKind kind;
    QString text;
    bool toAll;
    int answer;
};

class ScriptedMessages
{
public:
    explicit ScriptedMessages(bool showWindows = false);
    ~ScriptedMessages();
    ScriptedMessages(const ScriptedMessages &) = delete;
    ScriptedMessages &operator=(const ScriptedMessages &) = delete;

    void PushAnswer(int answer);
    const QList<ShownMessage> &Shown() const;
    void Clear();

    // Called with each box once it is on screen, before the scripted answer is given
    // (screenshots, checks of the layout). Only with showWindows.
    std::function<void(TFmessage *)> onShown;
};

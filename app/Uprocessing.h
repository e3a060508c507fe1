#pragma once
// The small borderless window shown while an operation runs on the user-interface thread: an
// animation, the elapsed time, two status lines and a Stop button whose press the operation
// polls (Tag() == 1). Opened by TFmain::ShowProcessing, closed by TFmain::HideProcessing.
#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QTimer;

class TFprocessing : public QWidget
{
    Q_OBJECT
public:
    explicit TFprocessing(QWidget *parent = nullptr);
    ~TFprocessing() override;

    // 1 once the user pressed Stop.
    int Tag() const { return tag; }
    // Cancellable runs can be stopped; the others show a disabled "Wait" button.
    void SetCancellable(bool cancellable);
    // Gives the action line the height its text needs at the window's width (at least one line),
    // moving what lies below it down and growing the window.
    void FitStatusLines();
    // Ends the window's life: stops the clock and lets the window close.
    void Finish();

    QWidget *Panel1 = nullptr;
    QLabel *Image321 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Panel2 = nullptr; // first status line (usually the action)
    QLabel *Panel3 = nullptr; // second status line (usually the item)
    QLabel *Label3 = nullptr; // elapsed time
    QPushButton *SpeedButton1 = nullptr;
    QTimer *Timer1 = nullptr;

    // The number of animation frames (pictures drawn by the window itself).
    static constexpr int FrameCount = 12;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void Timer1Timer();
    void SpeedButton1Click();
    void DrawFrame(int frame);

    QElapsedTimer started;
    int tag = 0;
    int nextFrame = 0;
    bool finishing = false;
};

extern TFprocessing *Fprocessing;

// The operation's stop request: true when a processing window exists and its Stop was pressed.
bool ProcessingStopRequested();
// Writes a status line and repaints it at once (line 1: Panel2, line 2: Panel3).
void SetProcessingLine(int line, const QString &text);

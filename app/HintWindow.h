#pragma once
// The program's own hint window. Hints are drawn in one of three looks and placed so that they
// stay on the monitor of the active window. Handlers that know what is under the mouse (tool
// buttons, lists, tab strips) put the hint to show next into HintText.
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

class QTimer;

extern QString HintText;

enum class THintLook { Rounded, Flat, Classic };

// The look the desktop asks for: classic under the plain classic widget style, flat otherwise.
// A look set with SetHintLook wins until FollowDesktopHintLook.
THintLook CurrentHintLook();
void SetHintLook(THintLook look);
void FollowDesktopHintLook();

// Where a hint of the given size goes when it should start at topLeft.
QPoint PlaceHint(QPoint topLeft, QSize size, const QRect &monitor);
// Colour of row y of the hint background of the given height (white to 229, 229, 240).
QColor HintGradientRow(int y, int height);

class TMyHintWindow : public QWidget
{
    Q_OBJECT
public:
    explicit TMyHintWindow(THintLook look);

    // Shows the hint at rect's top-left. under is the control under the mouse; hint the text the
    // control carries. False when no hint is shown.
    bool ActivateHint(const QRect &rect, const QString &hint, QWidget *under);
    THintLook Look() const { return look; }
    QString Text() const { return text; }

    // The hint window on screen, or none.
    static TMyHintWindow *Current();
    static void HideCurrent();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void PaintBuffer();

    THintLook look;
    QString text;
    QImage buffer; // 24-bit, the window's size
    QTimer *hideTimer = nullptr;
};

// Makes TMyHintWindow the application's hint window: every control with a hint of its own shows
// it through TMyHintWindow instead of the toolkit's tool tip.
void InstallHintWindow();

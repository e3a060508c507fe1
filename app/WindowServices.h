#pragma once
// Services every window relies on: showing a window over the one in front, finding windows by
// name, moving the focus, and dropping input that arrived while the program was busy.
// The bookkeeping of shown windows (TFmain::RegisterFormShown) lives on the main window.
#include <QString>

class QScreen;
class QWidget;

// Shows a window. Not modal: shows it and returns at once. Modal: places it centred on the
// monitor of its owner (the last window of the open-form list, skipping the log window; the main
// window when the list is empty), covers the owner while it is up, and returns when it has
// closed. Before the main window exists a modal window is centred on the primary screen.
void ShowFormOverOwner(QWidget *form, bool modal);
// True while a window just shown is still being brought to the middle of its screen.
bool WindowIsBeingPlaced(const QWidget *form);
// Places a window that opens for the first time in the middle of the screen (the primary one when
// none is given), as ShowFormOverOwner places a modal window: centred now, and centred again by
// its frame once the window manager has framed it. May be called from the window's show handler.
void CentreNewWindow(QWidget *form, QScreen *screen);
// Grows the window to its layout's minimum size where its present size cannot hold its controls
// (the texts of a longer language), never beyond the work area of its screen. A window that is
// large enough keeps its size.
void GrowToHoldContents(QWidget *form);

// 2 + the number of the program's secondary windows that exist, so that 2 means "only the main,
// log and community windows", whether or not the last two exist yet.
int LastFormIndex();
inline bool NoSecondaryWindowOpen() { return LastFormIndex() == 2; }

// A window of that object name exists (shown or not); names compared without regard to case.
bool FormExists(const QString &name);
// The window of that name, or none.
QWidget *FindForm(const QString &name);
// A window of that name exists and is the application's active window.
bool FormIsActive(const QString &name);
// The window that holds the control (itself when it is a window), or none.
QWidget *ParentForm(QWidget *control);

// Makes the control the focused control of its window; throws AbortException when the control
// cannot take the focus (hidden or disabled). Kinds other than edits, trees, lists, combo boxes
// and buttons are left alone.
void FocusControl(QWidget *control);

// Drops the keyboard (or mouse) input that is waiting for the user-interface thread, so that
// keys and clicks given while the program was busy are not acted upon.
void FlushKeyboardMessages();
void FlushMouseMessages();

// True when one of the program's file or folder dialogs is open.
bool FindAppDialog();
// Brings the program's open file or folder dialogs to the front.
void BringAppDialogToTop();

// Marks a widget as one of the program's own windows (PrepareForm does it).
void MarkAsForm(QWidget *form);
bool IsProgramForm(const QWidget *widget);

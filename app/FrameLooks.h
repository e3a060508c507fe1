#pragma once
// The frame's pictures and colours that follow the desktop's look: the check-box pictures of the
// builder list and the recolouring after a theme change.
#include <QList>
#include <QPixmap>

class QStyle;

// The builder list's state pictures, 16 x 16 with a transparent background: classic look
// unchecked, checked, checked; themed look unchecked, checked, mixed.
extern QList<QPixmap> ImageList3;

// state 0 unchecked, 1 checked, 2 mixed; classic draws the classic frame over the themed part.
QPixmap MakeCheckBitmap(int state, bool classic);
void BuildCheckImageList();
// Repaints image views and tree views of every window and gives every progress bar its green.
void RefreshThemeColorsOfAllWindows();

// The shell's own implementations of the frame's hooks (check pictures, theme colours) and its
// hint window; called once at start-up before the main window exists.
void InstallFrameHooks();

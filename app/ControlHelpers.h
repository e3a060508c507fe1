#pragma once
// Small behaviours shared by many windows that act on single controls: number and file-name
// input filters, the shared edit menu, list selection and header sorting, text shortening.
#include <QString>

class QAbstractItemView;
class QHeaderView;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QRect;
class QWidget;

// Change handler of number boxes: keeps the digits only; a text starting with "0" becomes "0";
// the caret goes to the end.
void DigitsOnlyEdit(QLineEdit *edit);
// The pure rule behind it.
QString DigitsOnlyText(const QString &text);

// Key filter of file-name boxes: the typed character, or a null character (swallowed) when it is
// not allowed in a file name ("%" only when percentAllowed).
QChar FilterEditChar(QLineEdit *edit, QChar typed, bool percentAllowed);

// Change handler of file-name boxes: replaces what SanitizeFileName changes (pasted text) and
// moves the caret back by as many characters as the text got shorter.
void SanitizeEditText(QLineEdit *edit, bool percentAllowed);

// Installs both file-name filters on a box.
void InstallFileNameFilter(QLineEdit *edit, bool percentAllowed);
// Installs DigitsOnlyEdit on a box.
void InstallDigitsOnly(QLineEdit *edit);

// The shared edit menu (Cut, Copy, Paste, Select all) every edit box gets; created on first use.
QMenu *SharedEditMenu();
// Refreshes the menu's items for the focused control of the active window (UpdateEditMenu).
void UpdateEditMenu();
// Gives a control the shared edit menu.
void AttachEditMenu(QWidget *control);

// Selects the row, makes it current and scrolls it to the middle; errors ignored.
void SelectTreeNode(const QModelIndex &index, QAbstractItemView *view);
// Selects the top-level row with that number (from 0); nothing when there is no such row.
void SelectTreeNodeById(QAbstractItemView *view, int row);

// Places the control in the middle of the parent's client area, never left of or above 0.
void CenterControl(QWidget *control, QWidget *parent);
// Enables or greys the window's Close command: while it is greyed, close requests (the close box,
// Alt+F4, close()) are refused. The window itself is left as it is: shown, with its modal loop.
void EnableCloseButton(QWidget *window, bool on);
// True while the mouse button is held down: 0 primary, 1 secondary; false for other numbers.
bool MouseButtonDown(int button);
// The work area of the primary monitor.
QRect WorkAreaRect();

// The header-click rule of the sortable lists, on the column tags (0 unsorted, 1 ascending,
// 2 descending) kept in the view's property "columnTags". Returns the new tag of the column.
int NextColumnSortTag(int currentTag);
// The column shown in the button-face colour (-1: none), for the lists' models and delegates.
int HighlightedSortColumn(const QAbstractItemView *view);

// Widens each shown column whose title is wider than the column, so that no title is cut short
// (a longer language); wider columns keep their width.
void WidenColumnsToTitles(QHeaderView *header);
// The room an edit box gives its text at its present width.
int LineEditTextRoom(const QLineEdit *edit);
// Keeps the edit box at least as wide as its placeholder text, so that the hint shows whole.
void HoldPlaceholderText(QLineEdit *edit);

// The bold heading label ("Label1") at the top of the program's dialogs, a fifth larger than the
// window's font.
QLabel *NewHeadingLabel(QWidget *parent, const QString &text = QString());

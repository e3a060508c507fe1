/*
 * Input rules for line edits, one edit menu shared between controls, selection and sorting in item
 * views, and small helpers for sizes, fonts and window closing. The input rules run from
 * textChanged and correct the text with signals blocked. The menu depends on an order of calls: a
 * control takes the focus, UpdateEditMenu records it as the target, and a triggered action later
 * works on that record. Other state, such as sort tags or whether a window may close, sits in
 * dynamic properties of the control itself and goes away with it.
 */
#include "app/ControlHelpers.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTableView>
#include <QTextEdit>
#include <QToolTip>
#include <QTreeView>

#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/SortedColumn.h"
#include "app/Umain.h"
#include "app/WindowServices.h"

// ---- Edit boxes ---------------------------------------------------------------------------

QString DigitsOnlyText(const QString &text)
{
    // "12a3" gives "123", while "05" gives "0": a leading zero decides the result before any other
    // character is looked at. The empty text stays empty.
    if (text.startsWith(QLatin1Char('0')))
        return QStringLiteral("0");
    QString digits;
    for (QChar c : text) {
        // Compares with the ASCII range because QChar::isDigit would also accept digits of other
        // scripts.
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    }
    return digits;
}

void DigitsOnlyEdit(QLineEdit *edit)
{
    if (!edit)
        return;
    const QString cleaned = DigitsOnlyText(edit->text());
    if (cleaned != edit->text()) {
        // This runs from textChanged, and setText would emit that signal again and re-enter the
        // handler.
        const QSignalBlocker blocker(edit);
        edit->setText(cleaned);
    }
    edit->setCursorPosition(edit->text().size());
}

QChar FilterEditChar(QLineEdit *, QChar typed, bool percentAllowed)
{
    // One character is judged by the same function that cleans whole texts, so typing and pasting
    // follow one rule. A character that the function would alter in any way is refused.
    const QString one(typed);
    return SanitizeFileName(one, percentAllowed) == one ? typed : QChar();
}

void SanitizeEditText(QLineEdit *edit, bool percentAllowed)
{
    if (!edit)
        return;
    const QString text = edit->text();
    const QString cleaned = SanitizeFileName(text, percentAllowed);
    if (cleaned == text)
        return;
    // Has to be worked out before setText, which moves the caret to the end. With the caret at 5
    // and a text that shrinks from 8 to 6 characters, it lands at 3; a replacement of equal length
    // leaves it in place. A caret at 1 would come out as -1 here, which the clamp below turns into
    // 0.
    const int caret = edit->cursorPosition() - static_cast<int>(text.size() - cleaned.size());
    const QSignalBlocker blocker(edit);
    edit->setText(cleaned);
    edit->setCursorPosition(std::clamp(caret, 0, static_cast<int>(cleaned.size())));
}

namespace {

// Swallows keys that may not be typed into a file-name box.
class FileNameKeyFilter : public QObject
{
public:
    // The edit box is the filter's parent, so the filter lives exactly as long as the box needs
    // it.
    FileNameKeyFilter(QLineEdit *edit, bool percent) : QObject(edit), percent(percent) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const QString text = static_cast<QKeyEvent *>(event)->text();
        // Keys without a single printable character pass: arrows have no text, and Backspace or
        // Ctrl+V carry control characters. Pasted text is dealt with by SanitizeEditText instead.
        if (text.size() != 1 || !text.at(0).isPrint())
            return false;
        return FilterEditChar(static_cast<QLineEdit *>(watched), text.at(0), percent).isNull();
    }

private:
    bool percent;
};

// The remembered target of the edit menu and its kind.
enum class EditTarget { None, Combo, Edit, RichText, PlainText };
// Set together by UpdateEditMenu, and the kind must match the widget's class because RunOnTarget
// casts by it unchecked. The pointer clears itself when the widget is destroyed while the menu is
// open; the kind does not, so the pointer is tested first.
QPointer<QWidget> menuTarget;
EditTarget menuKind = EditTarget::None;

QAction *MenuAction(const char *name)
{
    // Looks the action up by the object name given in SharedEditMenu. The callers use the result
    // without a check, so a name changed there must be changed in UpdateEditMenu as well.
    return SharedEditMenu()->findChild<QAction *>(QString::fromLatin1(name));
}

bool ClipboardHasText()
{
    const QMimeData *data = QApplication::clipboard()->mimeData();
    return data && data->hasText();
}

// QPlainTextEdit has no length limit of its own, so the limit comes from the dynamic property
// "maxLength"; without that property the whole clipboard text goes in.
void PastePlainLimited(QPlainTextEdit *box)
{
    QTextCursor cursor = box->textCursor();
    const QVariant maxLength = box->property("maxLength");
    QString text = QApplication::clipboard()->text();
    if (maxLength.isValid()) {
        // The selection is about to be replaced and does not count. With a limit of 10, 8
        // characters in the box and 3 of them selected, 5 stay and there is room for 5, so a
        // clipboard text of 7 is cut to its first 5. With no room the box beeps and keeps its
        // selection.
        const qsizetype stays = box->toPlainText().size() - cursor.selectedText().size();
        const qsizetype room = maxLength.toInt() - stays;
        if (room <= 0) {
            QApplication::beep();
            return;
        }
        text = text.left(room);
    }
    // Inserting through the cursor ignores the box's read-only flag; what prevents it there is
    // that UpdateEditMenu leaves Paste disabled.
    cursor.insertText(text);
}

// Picks the one callback that fits the remembered kind. A combo box is handled through its line
// edit, which is null when the box is not editable, and then nothing happens.
void RunOnTarget(const std::function<void(QLineEdit *)> &edit, const std::function<void(QTextEdit *)> &rich,
                 const std::function<void(QPlainTextEdit *)> &plain)
{
    QWidget *target = menuTarget;
    if (!target)
        return;
    switch (menuKind) {
    case EditTarget::Combo:
        if (auto *line = static_cast<QComboBox *>(target)->lineEdit())
            edit(line);
        break;
    case EditTarget::Edit: edit(static_cast<QLineEdit *>(target)); break;
    case EditTarget::RichText: rich(static_cast<QTextEdit *>(target)); break;
    case EditTarget::PlainText: plain(static_cast<QPlainTextEdit *>(target)); break;
    case EditTarget::None: break;
    }
}

} // namespace

void InstallFileNameFilter(QLineEdit *edit, bool percentAllowed)
{
    if (!edit)
        return;
    edit->installEventFilter(new FileNameKeyFilter(edit, percentAllowed));
    // The key filter sees only typing. This connection catches text that arrives in other ways,
    // such as paste, drop or setText from code.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, percentAllowed] { SanitizeEditText(edit, percentAllowed); });
}

void InstallDigitsOnly(QLineEdit *edit)
{
    if (edit)
        QObject::connect(edit, &QLineEdit::textChanged, edit, [edit] { DigitsOnlyEdit(edit); });
}

// ---- The shared edit menu -------------------------------------------------------------------

QMenu *SharedEditMenu()
{
    // The menu has no parent, so it is deleted through aboutToQuit below. The guarded pointer then
    // becomes null instead of dangling.
    static QPointer<QMenu> menu;
    if (menu)
        return menu;
    menu = new QMenu;
    menu->setObjectName(QStringLiteral("PopupMenu10"));
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, menu, &QObject::deleteLater);
    auto add = [](const char *name, const char *icon) {
        // The text stays empty here because UpdateEditMenu sets it before each popup, which lets a
        // change of language show without rebuilding the menu.
        QAction *action = menu->addAction(QIcon::fromTheme(QString::fromLatin1(icon)), QString());
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    QAction *cut = add("Cut2", "edit-cut");
    QAction *copy = add("Copy2", "edit-copy");
    menu->addSeparator();
    QAction *paste = add("Paste2", "edit-paste");
    menu->addSeparator();
    QAction *all = add("Selectall6", "edit-select-all");
    QObject::connect(cut, &QAction::triggered, [] {
        RunOnTarget([](QLineEdit *e) { e->cut(); }, [](QTextEdit *e) { e->cut(); }, [](QPlainTextEdit *e) { e->cut(); });
    });
    QObject::connect(copy, &QAction::triggered, [] {
        RunOnTarget([](QLineEdit *e) { e->copy(); }, [](QTextEdit *e) { e->copy(); }, [](QPlainTextEdit *e) { e->copy(); });
    });
    QObject::connect(paste, &QAction::triggered, [] {
        RunOnTarget([](QLineEdit *e) { e->paste(); }, [](QTextEdit *e) { e->paste(); }, PastePlainLimited);
    });
    QObject::connect(all, &QAction::triggered, [] {
        RunOnTarget([](QLineEdit *e) { e->selectAll(); }, [](QTextEdit *e) { e->selectAll(); },
                    [](QPlainTextEdit *e) { e->selectAll(); });
    });
    return menu;
}

void UpdateEditMenu()
{
    QAction *cut = MenuAction("Cut2");
    QAction *copy = MenuAction("Copy2");
    QAction *paste = MenuAction("Paste2");
    QAction *all = MenuAction("Selectall6");
    cut->setText(GetLangText(459));
    copy->setText(GetLangText(458));
    paste->setText(GetLangText(460));
    all->setText(GetLangText(40));
    // Everything starts disabled and without a target, so when the focus is on some other kind of
    // control, or nowhere, the menu opens with nothing to choose.
    for (QAction *action : {cut, copy, paste, all})
        action->setEnabled(false);
    menuTarget = nullptr;
    menuKind = EditTarget::None;

    QWidget *focused = QApplication::focusWidget();
    // The line edit inside an editable combo box stands for the combo box.
    if (focused && qobject_cast<QComboBox *>(focused->parentWidget()))
        focused = focused->parentWidget();
    const bool clip = ClipboardHasText();
    // qobject_cast of a null pointer gives null, so having no focused widget falls through every
    // branch without a separate test.
    if (auto *combo = qobject_cast<QComboBox *>(focused)) {
        menuTarget = combo;
        menuKind = EditTarget::Combo;
        QLineEdit *line = combo->lineEdit();
        const bool selection = line && line->hasSelectedText();
        cut->setEnabled(selection);
        copy->setEnabled(selection);
        paste->setEnabled(line && clip);
        all->setEnabled(!combo->currentText().isEmpty());
    } else if (auto *edit = qobject_cast<QLineEdit *>(focused)) {
        menuTarget = edit;
        menuKind = EditTarget::Edit;
        const bool selection = edit->hasSelectedText();
        cut->setEnabled(selection && !edit->isReadOnly());
        copy->setEnabled(selection);
        paste->setEnabled(clip && !edit->isReadOnly());
        // Offered only while something is still unselected: with "abc" in the box and all 3
        // characters selected, the sizes are equal and the item is greyed.
        all->setEnabled(!edit->text().isEmpty() && edit->selectedText().size() != edit->text().size());
    } else if (auto *rich = qobject_cast<QTextEdit *>(focused)) {
        menuTarget = rich;
        menuKind = EditTarget::RichText;
        const bool selection = rich->textCursor().hasSelection();
        cut->setEnabled(selection && !rich->isReadOnly());
        copy->setEnabled(selection);
        paste->setEnabled(clip && !rich->isReadOnly());
        all->setEnabled(!rich->document()->isEmpty());
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(focused)) {
        menuTarget = plain;
        menuKind = EditTarget::PlainText;
        const bool selection = plain->textCursor().hasSelection();
        cut->setEnabled(selection && !plain->isReadOnly());
        copy->setEnabled(selection);
        paste->setEnabled(clip && !plain->isReadOnly());
        all->setEnabled(!plain->document()->isEmpty());
    }
}

void AttachEditMenu(QWidget *control)
{
    // The property marks a control that already has the menu. A second connection would run the
    // handler twice for one right click.
    if (!control || control->property("pelagorEditMenu").toBool())
        return;
    control->setProperty("pelagorEditMenu", true);
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    // The focus must move first, since UpdateEditMenu finds its target by asking which widget has
    // it. Without that step the menu would act on the control focused before the right click.
    QObject::connect(control, &QWidget::customContextMenuRequested, control, [control](const QPoint &) {
        if (qobject_cast<QComboBox *>(control)) {
            // An exception must not escape into Qt's event loop. If focusing fails, the menu still
            // opens, for whatever has the focus.
            try {
                FocusControl(control);
            } catch (...) {
            }
        } else {
            control->setFocus(Qt::PopupFocusReason);
        }
        UpdateEditMenu();
        SharedEditMenu()->popup(QCursor::pos());
    });
}

// ---- Lists --------------------------------------------------------------------------------

void SelectTreeNode(const QModelIndex &index, QAbstractItemView *view)
{
    if (!view || !index.isValid() || !view->selectionModel())
        return;
    view->selectionModel()->clearSelection();
    // The Rows flag widens the single index to its whole row. Making it current as well lets the
    // arrow keys go on from there.
    view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void SelectTreeNodeById(QAbstractItemView *view, int row)
{
    // rowCount without an argument counts top-level rows, so in a tree the children of a node
    // can't be reached by this number.
    if (!view || !view->model() || row < 0 || row >= view->model()->rowCount())
        return;
    SelectTreeNode(view->model()->index(row, 0), view);
}

int NextColumnSortTag(int currentTag)
{
    // A first click gives 1, the next 2, then 1 again; a clicked column never returns to 0.
    return currentTag == 1 ? 2 : 1;
}

int HighlightedSortColumn(const QAbstractItemView *view)
{
    // The switch is read on each call, so the views keep their stored column while the colouring
    // is off.
    if (!Colorsortcolumns)
        return -1;
    const QVariant column = view ? view->property("highlightColumn") : QVariant();
    return column.isValid() ? column.toInt() : -1;
}

// Keeps at most one column tagged. With 4 columns and stored tags 0, 1, the list is padded to 0,
// 1, 0, 0; a click on column 1 makes it 0, 2, 0, 0 and sorts descending. A click on column 3 after
// that gives 0, 0, 0, 1, so a newly chosen column starts ascending.
void TFmain::HeaderSortClick(QAbstractItemView *view, int column)
{
    if (!view || column < 0 || !view->model())
        return;
    const int columns = view->model()->columnCount();
    QVariantList tags = view->property("columnTags").toList();
    while (tags.size() < columns)
        tags.append(0);
    const int tag = NextColumnSortTag(column < tags.size() ? tags.at(column).toInt() : 0);
    for (int i = 0; i < tags.size(); ++i)
        tags[i] = i == column ? tag : 0;
    view->setProperty("columnTags", tags);
    // The column is kept even with the colouring off, so that switching it on paints it.
    view->setProperty("highlightColumn", column);
    PaintSortedColumn(view, column);
    const Qt::SortOrder order = tag == 2 ? Qt::DescendingOrder : Qt::AscendingOrder;
    QHeaderView *header = nullptr;
    if (auto *tree = qobject_cast<QTreeView *>(view))
        header = tree->header();
    else if (auto *table = qobject_cast<QTableView *>(view))
        header = table->horizontalHeader();
    if (header)
        header->setSortIndicator(column, order);
    // The model is sorted directly, so a view that has no header, such as a plain list, is sorted
    // too.
    view->model()->sort(column, order);
    view->viewport()->update();
}

void TFmain::SetGridLines(QAbstractItemView *view, bool on)
{
    if (!view)
        return;
    view->setProperty("gridLines", on);
    if (auto *table = qobject_cast<QTableView *>(view)) {
        table->setShowGrid(on);
        return;
    }
    // Once items are styled, the style no longer paints the selection by itself: without the
    // second rule a selected row showed highlighted (white) text on a white background.
    static const QString grid = QStringLiteral(
        "QTreeView::item { border-right: 1px solid palette(midlight); border-bottom: 1px solid palette(midlight); }"
        "QTreeView::item:selected { background: palette(highlight); color: palette(highlighted-text); }");
    QString sheet = view->styleSheet();
    // Taking out an earlier copy first keeps the rules from piling up when this is called
    // repeatedly, and leaves the view's other style rules alone. It works by exact match, so the
    // text must be the same constant that was added.
    sheet.remove(grid);
    if (on)
        sheet += grid;
    view->setStyleSheet(sheet);
}

QString TFmain::GetCellTextUnderMouse(QAbstractItemView *view)
{
    if (!view)
        return QString();
    // indexAt expects viewport coordinates; those of the view itself would be off by the height of
    // the header.
    const QModelIndex index = view->indexAt(view->viewport()->mapFromGlobal(QCursor::pos()));
    return index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
}

void TFmain::FreeHintWindow()
{
    // The profile list's preview hint is an ordinary tool tip here.
    QToolTip::hideText();
}

// ---- Texts and controls -----------------------------------------------------------------------

QString TFmain::ShortenToWidth(const QString &text, int width)
{
    // Measures with the font of the log window's label when that exists, otherwise with the
    // application font. The result fits only where that same font is used for drawing.
    QFont font = QApplication::font();
    if (QWidget *log = FindForm(QStringLiteral("Flog"))) {
        if (auto *label = log->findChild<QLabel *>(QStringLiteral("Label2")))
            font = label->font();
    }
    const QFontMetrics metrics(font);
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString tail = QStringLiteral("...  ");
    QString head = text;
    // The tail counts towards the width. If every character took 10 pixels, a 12-character text in
    // 100 pixels would keep 5 characters, since the tail's 5 take the other 50. When even the tail
    // is too wide, the tail alone is returned.
    while (!head.isEmpty() && metrics.horizontalAdvance(head + tail) > width)
        head.chop(1);
    return head + tail;
}

void CenterControl(QWidget *control, QWidget *parent)
{
    if (!control || !parent)
        return;
    // Only the size of this rectangle is used. A control 100 wide in a parent 300 wide goes to 150
    // - 50 = 100; one 400 wide would go to -50 and is held at 0, so its left edge stays in view.
    const QRect client = parent->contentsRect();
    control->move(std::max(0, client.width() / 2 - control->width() / 2),
                  std::max(0, client.height() / 2 - control->height() / 2));
}

namespace {

// Refuses the close requests of a window whose Close command is greyed. Changing the window's
// flags instead would make the window system recreate it: it would be hidden, and a modal loop
// running in it would end.
class CloseCommandGuard : public QObject
{
public:
    explicit CloseCommandGuard(QWidget *window) : QObject(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && !watched->property("closeAllowed").toBool()) {
            // A close event arrives accepted, so swallowing it is not enough: unless it is
            // ignored, the close would go ahead. Returning true keeps the window's own closeEvent
            // from running.
            event->ignore();
            return true;
        }
        return false;
    }
};

} // namespace

void EnableCloseButton(QWidget *window, bool on)
{
    if (!window)
        return;
    // Set before the guard exists, because the guard reads a missing property as false and would
    // refuse to close. Later calls only change this value; the single guard, owned by the window,
    // looks it up at each close request.
    window->setProperty("closeAllowed", on);
    if (!window->property("closeGuarded").toBool()) {
        window->setProperty("closeGuarded", true);
        new CloseCommandGuard(window);
    }
}

bool MouseButtonDown(int button)
{
    // This is the state as of the events Qt has processed, not a fresh query of the mouse.
    const Qt::MouseButtons buttons = QApplication::mouseButtons();
    if (button == 0)
        return buttons & Qt::LeftButton;
    if (button == 1)
        return buttons & Qt::RightButton;
    return false;
}

QRect WorkAreaRect()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen the result is a null rectangle, which callers can test with isNull.
    return screen ? screen->availableGeometry() : QRect();
}

void WidenColumnsToTitles(QHeaderView *header)
{
    if (!header || !header->model())
        return;
    for (int i = 0; i < header->count(); ++i) {
        // Columns without a title have nothing to be cut short and keep their width.
        if (header->isSectionHidden(i) || header->model()->headerData(i, header->orientation()).toString().isEmpty())
            continue;
        // The hint covers the title in the header's font plus its margins. A column 60 wide that
        // needs 80 grows to 80; one that is 120 wide is left alone.
        const int needed = header->sectionSizeHint(i);
        if (header->sectionSize(i) < needed)
            header->resizeSection(i, needed);
    }
}

// Rebuilds the style option a line edit would use to draw itself and asks the style for the
// contents rectangle, so the answer follows the current style and frame. The edit must not be
// null. A contents width of 196 with text margins of 3 and 0 leaves 196 - 3 - 4 = 189.
int LineEditTextRoom(const QLineEdit *edit)
{
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    option.features = QStyleOptionFrame::None;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    return contents.width() - margins.left() - margins.right() - 4; // the box keeps 2 pixels each side
}

void HoldPlaceholderText(QLineEdit *edit)
{
    if (!edit || edit->placeholderText().isEmpty())
        return;
    // The frame and margins round the text take the same room at any width.
    const int around = edit->width() - LineEditTextRoom(edit);
    // A box 200 wide with room for 190 has 10 around the text; a placeholder 250 wide then needs
    // 250 + 10 + 1 = 261. Call it after the font, frame and text margins are final, as the minimum
    // is worked out once.
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(edit->placeholderText()) + around + 1);
}

QLabel *NewHeadingLabel(QWidget *parent, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("Label1"));
    // The label already has its parent here, so this is the font inherited from the window. A 10
    // point font becomes 12 point bold.
    QFont bold = label->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    label->setFont(bold);
    return label;
}

// The set-up every window gets at its creation: the UI font, the shared edit menu and
// select-all of its edit boxes, the program's options for its lists and trees, green progress
// bars. Window designs only lay out controls; all of this is applied here at run time.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

#include "app/ControlHelpers.h"
#include "app/UiFonts.h"
#include "app/Umain.h"
#include "app/WindowServices.h"

namespace {

constexpr int IncrementalSearchTimeoutMs = 1000;

// Selects the whole text of a box when it is entered by mouse or keyboard.
class SelectAllOnFocus : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn)
            TFmain::SelectAllOnEnter(static_cast<QWidget *>(watched));
        return false;
    }
};

// Swallows wheel turns while the primary button is held (a selection drag in progress).
class WheelGuard : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        return event->type() == QEvent::Wheel && MouseButtonDown(0);
    }
};

// A right click selects the row under the mouse before any menu opens.
class RightClickSelects : public QObject
{
public:
    RightClickSelects(QAbstractItemView *view) : QObject(view), view(view) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::RightButton) {
                const QModelIndex index = view->indexAt(mouse->position().toPoint());
                if (index.isValid() && view->selectionModel()
                    && !view->selectionModel()->isSelected(index))
                    view->setCurrentIndex(index);
            }
        }
        return false;
    }

private:
    QAbstractItemView *view;
};

bool Once(QObject *control, const char *what)
{
    if (control->property(what).toBool())
        return false;
    control->setProperty(what, true);
    return true;
}

void UseUiFont(QWidget *w, bool boldRule)
{
    QFont font = w->font();
    font.setFamily(UiFontName());
    const bool exactlyBold = font.bold() && !font.italic() && !font.underline() && !font.strikeOut();
    if (boldRule && exactlyBold)
        font.setPointSize(9);
    w->setFont(font);
}

void PrepareList(QAbstractItemView *view)
{
    UseUiFont(view, false);
    view->setMouseTracking(true);
    QHeaderView *header = nullptr;
    if (auto *tree = qobject_cast<QTreeView *>(view)) {
        header = tree->header();
        tree->setRootIsDecorated(view->objectName() == QLatin1String("VirtualStringTree4"));
    } else if (auto *table = qobject_cast<QTableView *>(view)) {
        header = table->horizontalHeader();
    }
    if (header) {
        UseUiFont(header, false);
        header->setMinimumSectionSize(50);
        header->setSectionsMovable(false);
        const QWidget *form = view->window();
        const bool keepHeader = form && form->objectName() == QLatin1String("Fserver")
                                && view->objectName() == QLatin1String("VirtualStringTree1");
        if (!keepHeader && qobject_cast<QTreeView *>(view))
            header->setVisible(true);
        // Every column opens at least 50 pixels wide. (Our lists with columns are all tree or
        // table views; a plain list view has no columns to widen.)
        for (int i = 0; i < header->count(); ++i) {
            if (header->sectionSize(i) < 50)
                header->resizeSection(i, 50);
        }
    }
    // Typing in a list finds the row whose text starts with what was typed within one second of
    // the previous key; the toolkit's own pause is shorter than people type.
    QApplication::setKeyboardInputInterval(IncrementalSearchTimeoutMs);
    if (Once(view, "pelagorListSetup")) {
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->viewport()->installEventFilter(new RightClickSelects(view));
    }
}

void PrepareCombo(QComboBox *combo)
{
    UseUiFont(combo, false);
    combo->setUpdatesEnabled(false);
    if (combo->isEditable()) {
        if (Once(combo, "pelagorSelectAll") && combo->lineEdit())
            combo->lineEdit()->installEventFilter(new SelectAllOnFocus(combo));
        AttachEditMenu(combo);
    }
    // At most ten items in the drop-down; rows as high as the main window's search box allows.
    combo->setMaxVisibleItems(10);
    if (Fmain) {
        if (auto *edit5 = Fmain->findChild<QLineEdit *>(QStringLiteral("Edit5")))
            combo->view()->setStyleSheet(QStringLiteral("QAbstractItemView::item { min-height: %1px; }")
                                             .arg(std::max(16, edit5->sizeHint().height() - 5)));
    }
    combo->setUpdatesEnabled(true);
    combo->update();
}

void PrepareControl(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w)) {
        UseUiFont(label, true);
    } else if (auto *bar = qobject_cast<QProgressBar *>(w)) {
        QPalette palette = bar->palette();
        palette.setColor(QPalette::Highlight, QColor(0, 128, 0));
        bar->setPalette(palette);
    } else if (auto *view = qobject_cast<QAbstractItemView *>(w)) {
        PrepareList(view);
    } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
        if (qobject_cast<QComboBox *>(edit->parentWidget()))
            return; // set up with its combo box
        UseUiFont(edit, false);
        if (Once(edit, "pelagorSelectAll"))
            edit->installEventFilter(new SelectAllOnFocus(edit));
        AttachEditMenu(edit);
    } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
        PrepareCombo(combo);
    } else if (auto *rich = qobject_cast<QTextEdit *>(w)) {
        UseUiFont(rich, false);
        rich->setLineWrapMode(QTextEdit::WidgetWidth);
        rich->setAcceptRichText(true);
        if (rich->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
            rich->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        AttachEditMenu(rich);
        if (Once(rich, "pelagorWheel"))
            rich->viewport()->installEventFilter(new WheelGuard(rich));
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(w)) {
        AttachEditMenu(plain);
        if (Once(plain, "pelagorWheel"))
            plain->viewport()->installEventFilter(new WheelGuard(plain));
    } else if (auto *pages = qobject_cast<QTabWidget *>(w)) {
        UseUiFont(pages, false);
    } else if (auto *splitter = qobject_cast<QSplitter *>(w)) {
        splitter->setOpaqueResize(true);
    } else if (auto *panel = qobject_cast<QFrame *>(w)) {
        UseUiFont(panel, true);
    }
}

} // namespace

void TFmain::PrepareForm(QWidget *form)
{
    if (!form)
        return;
    MarkAsForm(form);
    UseUiFont(form, false);
    const QList<QWidget *> controls = form->findChildren<QWidget *>();
    for (QWidget *control : controls) {
        // Windows owned by this one (its dialogs) get their own set-up.
        if (control->isWindow())
            continue;
        PrepareControl(control);
    }
}

void TFmain::SelectAllOnEnter(QWidget *control)
{
    if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        // After a mouse click the click itself would place the caret; select once it is done.
        QTimer::singleShot(0, edit, &QLineEdit::selectAll);
        edit->selectAll();
    } else if (auto *combo = qobject_cast<QComboBox *>(control)) {
        if (QLineEdit *line = combo->lineEdit()) {
            QTimer::singleShot(0, line, &QLineEdit::selectAll);
            line->selectAll();
        }
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(control)) {
        plain->selectAll();
    }
}

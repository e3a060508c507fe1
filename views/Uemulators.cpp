/*
 * Lets the user keep the list of emulators of one profile: add, edit, delete, sort and mark a
 * favourite. The dialog is in view, insert or edit mode, and SetEditMode is the one place that
 * switches fields, buttons and list to suit. In view mode the focused row is read from the
 * database into the fields, with its id kept in editedId; saving writes the fields back, reloads
 * the list and returns to view mode. Rows carry their database id and favourite flag as item data,
 * and each reload rebuilds them, so callers choose the current row again afterwards.
 */
#include "views/Uemulators.h"

#include <QCheckBox>
#include <cmath>
#include <QEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/SortedColumn.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "platform/db/AbsDatabase.h"
#include "views/EmulatorCommand.h"

// When set, it stands in for the file dialog of SpeedButton1Click. It gets the title and the start
// folder and returns the chosen path, or an empty string for a cancelled choice.
std::function<QString(const QString &title, const QString &start)> ChooseEmulatorHook;

namespace {

// A button with the theme's icon; without one in the theme, its short text shows instead.
QToolButton *Button(QWidget *parent, const char *name, const QString &icon, const QString &text = QString())
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    const QIcon themed = icon.isEmpty() ? QIcon() : QIcon::fromTheme(icon);
    if (!themed.isNull())
        b->setIcon(themed);
    // The text is set even when an icon hides it. For the placeholder buttons it is also the data
    // that InsertParamPlaceholder puts into the mask.
    if (!text.isEmpty())
        b->setText(text);
    b->setToolButtonStyle(themed.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    b->setAutoRaise(true);
    b->setIconSize(QSize(20, 20));
    return b;
}

QLabel *Caption(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// Null when there is no data module or no connection, so callers must test it before use. The
// database still belongs to DataModule1.
AbsDatabase *MainDb()
{
    return DataModule1 && DataModule1->DBDatabase.connected() ? &DataModule1->DBDatabase : nullptr;
}

// The executable's own icon when the file exists, a generic one otherwise.
QIcon ExecutableIcon(const QString &path)
{
    // isFile() also turns down folders, so a path that points to a directory gets the generic
    // icon.
    if (!path.isEmpty() && QFileInfo(path).isFile())
        return QFileIconProvider().icon(QFileInfo(path));
    return QIcon::fromTheme(QStringLiteral("dialog-question"), QFileIconProvider().icon(QFileIconProvider::File));
}

// The favourite's mark: the theme's star, else one drawn here.
QIcon FavouriteIcon()
{
    // The second lookup is the fallback of the first, so the star is drawn by hand only if the
    // theme has neither name.
    const QIcon themed = QIcon::fromTheme(QStringLiteral("emblem-favorite"), QIcon::fromTheme(QStringLiteral("starred")));
    if (!themed.isNull())
        return themed;
    QPixmap pix(16, 16);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF star;
    // Ten corners, 36 degrees apart, alternate between radius 7.5 and 3.2. Corner 0 points
    // straight up: the angle is -90 degrees, which gives (8, 8.5 - 7.5) = (8, 1). Corner 1 is an
    // inner one at -54 degrees, about (9.9, 5.9).
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? 3.2 : 7.5;
        const double a = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(8 + r * std::cos(a), 8.5 + r * std::sin(a));
    }
    p.setPen(QPen(QColor(170, 110, 0), 1));
    p.setBrush(QColor(255, 200, 40));
    p.drawPolygon(star);
    return QIcon(pix);
}

// Column 0's picture: the executable's icon, and the favourite's mark beside it.
constexpr int RowIconSize = 16;
// Two icons of 16 and a gap of 4 make 36 pixels. The tree's icon size is set to the same width,
// otherwise the pair would be scaled down.
constexpr int RowIconWidth = 2 * RowIconSize + 4;

// The favourite's place stays transparent for other rows instead of being left out, so the
// descriptions line up in all rows.
QIcon RowIcon(const QIcon &executable, const QIcon &favourite, bool isFavourite)
{
    QPixmap pix(RowIconWidth, RowIconSize);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    executable.paint(&p, QRect(0, 0, RowIconSize, RowIconSize));
    if (isFavourite)
        favourite.paint(&p, QRect(RowIconSize + 4, 0, RowIconSize, RowIconSize));
    p.end();
    return QIcon(pix);
}

// Indexed by the column number, so the order has to follow the header's columns. Another column
// needs an entry here and a wider range check in HeaderClick.
const char *const SortFields[4] = {"Description", "Path", "Param", "DOS"};

} // namespace

// Builds the controls and sets the starting sort, but reads no rows; the list is loaded by
// FormShow on the first show.
TFemulators::TFemulators(qint64 profile, const QString &description, QWidget *owner)
    : QDialog(owner), profileId(profile), profileDescription(description)
{
    setObjectName(QStringLiteral("Femulators"));
    auto *layout = new QVBoxLayout(this);
    Label1 = Caption(this, "Label1");
    QFont bold = Label1->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    Label1->setFont(bold);
    layout->addWidget(Label1);

    auto *title = new QHBoxLayout;
    Label8 = Caption(this, "Label8");
    QFont section = Label8->font();
    section.setBold(true);
    Label8->setFont(section);
    Label7 = Caption(this, "Label7");
    title->addWidget(Label8);
    title->addStretch();
    title->addWidget(Label7);
    layout->addLayout(title);

    auto *grid = new QGridLayout;
    Label5 = Caption(this, "Label5");
    Edit4 = new QLineEdit(this);
    Edit4->setObjectName(QStringLiteral("Edit4"));
    Edit4->setReadOnly(true);
    grid->addWidget(Label5, 0, 0);
    grid->addWidget(Edit4, 0, 1, 1, 2);
    Label4 = Caption(this, "Label4");
    Edit3 = new QLineEdit(this);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    Edit3->setMaxLength(50);
    grid->addWidget(Label4, 1, 0);
    grid->addWidget(Edit3, 1, 1, 1, 2);
    Label2 = Caption(this, "Label2");
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    // The path can't be typed. It comes from SpeedButton1Click or from a loaded row, and
    // SetEditMode leaves this field read-only in every mode.
    Edit1->setReadOnly(true);
    SpeedButton1 = Button(this, "SpeedButton1", QStringLiteral("document-open"), QStringLiteral("..."));
    grid->addWidget(Label2, 2, 0);
    grid->addWidget(Edit1, 2, 1);
    grid->addWidget(SpeedButton1, 2, 2);
    CheckBox1 = new QCheckBox(QStringLiteral("DOS Mode"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    grid->addWidget(CheckBox1, 3, 1);
    Label3 = Caption(this, "Label3");
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setMaxLength(255);
    grid->addWidget(Label3, 4, 0);
    grid->addWidget(Edit2, 4, 1, 1, 2);
    auto *placeholders = new QHBoxLayout;
    SpeedButton2 = Button(this, "SpeedButton2", QString(), QStringLiteral("%e"));
    SpeedButton10 = Button(this, "SpeedButton10", QString(), QStringLiteral("%r"));
    SpeedButton3 = Button(this, "SpeedButton3", QString(), QStringLiteral("%f"));
    SpeedButton4 = Button(this, "SpeedButton4", QString(), QStringLiteral("%d"));
    // The four buttons share one handler, which tells them apart by their text. The event filter
    // is what feeds the help line in Panel3 while the mouse is over them.
    for (QToolButton *b : {SpeedButton2, SpeedButton10, SpeedButton3, SpeedButton4}) {
        b->setAutoRaise(false);
        b->setMinimumWidth(34);
        placeholders->addWidget(b);
        b->installEventFilter(this);
        connect(b, &QToolButton::clicked, this, [this, b] { InsertParamPlaceholder(b); });
    }
    Panel3 = Caption(this, "Panel3");
    Panel3->setFrameShape(QFrame::StyledPanel);
    Panel3->setMinimumWidth(160);
    placeholders->addWidget(Panel3, 1);
    grid->addLayout(placeholders, 5, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    Label6 = Caption(this, "Label6");
    layout->addWidget(Label6);
    auto *listRow = new QHBoxLayout;
    VirtualStringTree1 = new QTreeWidget(this);
    VirtualStringTree1->setObjectName(QStringLiteral("VirtualStringTree1"));
    VirtualStringTree1->setColumnCount(4);
    VirtualStringTree1->setRootIsDecorated(false);
    VirtualStringTree1->setUniformRowHeights(true);
    VirtualStringTree1->setIconSize(QSize(RowIconWidth, RowIconSize));
    VirtualStringTree1->setSelectionMode(QAbstractItemView::SingleSelection);
    VirtualStringTree1->header()->setSectionsClickable(true);
    VirtualStringTree1->header()->setStretchLastSection(false);
    VirtualStringTree1->setColumnWidth(0, 170);
    VirtualStringTree1->setColumnWidth(1, 220);
    VirtualStringTree1->setColumnWidth(2, 220);
    VirtualStringTree1->setColumnWidth(3, 50);
    VirtualStringTree1->setMinimumHeight(170);
    listRow->addWidget(VirtualStringTree1, 1);
    auto *side = new QVBoxLayout;
    SpeedButton5 = Button(this, "SpeedButton5", QStringLiteral("list-add"), QStringLiteral("+"));
    SpeedButton6 = Button(this, "SpeedButton6", QStringLiteral("document-edit"), GetLangText(294));
    SpeedButton7 = Button(this, "SpeedButton7", QStringLiteral("list-remove"), QString(QChar(0x2212)));
    SpeedButton11 = Button(this, "SpeedButton11", QStringLiteral("emblem-favorite"), QString(QChar(0x2605)));
    SpeedButton8 = Button(this, "SpeedButton8", QStringLiteral("dialog-ok-apply"), QString(QChar(0x2713)));
    SpeedButton9 = Button(this, "SpeedButton9", QStringLiteral("dialog-cancel"), QString(QChar(0x2717)));
    for (QToolButton *b : {SpeedButton5, SpeedButton6, SpeedButton7, SpeedButton11, SpeedButton8, SpeedButton9})
        side->addWidget(b);
    side->addStretch();
    listRow->addLayout(side);
    layout->addLayout(listRow);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    BitBtn1 = new QPushButton(this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    buttons->addWidget(BitBtn1);
    layout->addLayout(buttons);

    connect(SpeedButton1, &QToolButton::clicked, this, &TFemulators::SpeedButton1Click);
    connect(SpeedButton5, &QToolButton::clicked, this, [this] { SetEditMode(emInsert); });
    connect(SpeedButton6, &QToolButton::clicked, this, [this] { SetEditMode(emEdit); });
    connect(SpeedButton7, &QToolButton::clicked, this, &TFemulators::SpeedButton7Click);
    connect(SpeedButton8, &QToolButton::clicked, this, &TFemulators::SpeedButton8Click);
    // Cancelling needs no undo: going back to view mode reads the focused row from the database
    // again and so drops what was typed.
    connect(SpeedButton9, &QToolButton::clicked, this, [this] {
        SetEditMode(emView);
        VirtualStringTree1->setFocus();
    });
    connect(SpeedButton11, &QToolButton::clicked, this, &TFemulators::SpeedButton11Click);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    connect(VirtualStringTree1->header(), &QHeaderView::sectionClicked, this, &TFemulators::HeaderClick);
    // The list opens sorted by description, ascending, with the mark on that column.
    sortColumn = 0;
    // 1 sorts ascending and 2 descending; with 0 LoadEmulatorList would ask for no sort field at
    // all.
    sortTag = 1;
    VirtualStringTree1->header()->setSortIndicatorShown(true);
    VirtualStringTree1->header()->setSortIndicator(0, Qt::AscendingOrder);
    PaintSortedColumn(VirtualStringTree1, 0);
    // Row changes fill the fields in view mode alone. While a save reloads the list the mode is
    // still insert or edit, so the rebuilt rows don't touch the fields until SetEditMode returns
    // to view.
    connect(VirtualStringTree1, &QTreeWidget::currentItemChanged, this, [this] {
        if (mode == emView)
            LoadFocusedRow();
    });
    TFmain::PrepareForm(this);
    Translate();
    resize(760, 520);
}

// The registration made in showEvent lasts until the dialog is destroyed, not just until it is
// closed.
TFemulators::~TFemulators()
{
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
}

// Holds the texts that depend on the language, apart from the mode label and the help line, which
// change while the dialog is in use.
void TFemulators::Translate()
{
    setWindowTitle(GetLangText(277));
    Label1->setText(GetLangText(290));
    Label8->setText(GetLangText(295));
    Label5->setText(GetLangText(138) + QStringLiteral(" :"));
    Label4->setText(GetLangText(11) + QStringLiteral(" :"));
    Label2->setText(GetLangText(288) + QStringLiteral(" :"));
    Label3->setText(GetLangText(289) + QStringLiteral(" :"));
    Edit2->setToolTip(GetLangText(txMaskHint));
    Edit2->setPlaceholderText(GetLangText(txMaskHint));
    Label6->setText(GetLangText(291) + QStringLiteral(" :"));
    SpeedButton1->setToolTip(GetLangText(163));
    SpeedButton5->setToolTip(GetLangText(297));
    SpeedButton6->setToolTip(GetLangText(298));
    SpeedButton6->setText(GetLangText(294)); // shown where the icon theme has no edit picture
    SpeedButton7->setToolTip(GetLangText(299));
    SpeedButton11->setToolTip(GetLangText(304));
    SpeedButton8->setToolTip(GetLangText(301));
    SpeedButton9->setToolTip(GetLangText(302));
    VirtualStringTree1->setHeaderLabels({GetLangText(11), GetLangText(288), GetLangText(289), QStringLiteral("DOS")});
    BitBtn1->setText(GetLangText(217));
    // Has to follow the header labels, because the width needed depends on the translated titles.
    WidenColumnsToTitles(VirtualStringTree1->header());
    HoldPlaceholderText(Edit2);
}

void TFemulators::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The flag is a dynamic property of the dialog. It limits the loading to the first show, so
    // hiding and showing the dialog again keeps the current row and mode.
    if (!property("shownOnce").toBool()) {
        setProperty("shownOnce", true);
        FormShow();
    }
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
}

// The order matters: the rows must be there before one is made current, and SetEditMode then uses
// the row count for the buttons and the current row for the fields.
void TFemulators::FormShow()
{
    TFmain::SetGridLines(VirtualStringTree1, Gridlines);
    Edit4->setText(profileDescription);
    LoadEmulatorList();
    if (VirtualStringTree1->topLevelItemCount() > 0)
        VirtualStringTree1->setCurrentItem(VirtualStringTree1->topLevelItem(0));
    SetEditMode(emView);
    BitBtn1->setFocus();
}

bool TFemulators::eventFilter(QObject *watched, QEvent *event)
{
    // The help line tells what the placeholder under the mouse stands for.
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        int text = 0;
        if (watched == SpeedButton2)
            text = 288;
        else if (watched == SpeedButton10)
            text = 160;
        else if (watched == SpeedButton4)
            text = 11;
        else if (watched == SpeedButton3)
            text = 101;
        // Text 0 means that another object was watched, and the help line stays as it is. Leaving
        // a button clears the line. The event is passed on in either case, so the buttons react as
        // usual.
        if (text)
            Panel3->setText(event->type() == QEvent::Enter ? GetLangText(text) : QString());
    }
    return QDialog::eventFilter(watched, event);
}

// Rebuilds the whole list from the database in the current sort order. Without a database or after
// a failed read the list stays empty and no message appears. No row is current afterwards; the
// caller has to pick one.
void TFemulators::LoadEmulatorList()
{
    VirtualStringTree1->clear();
    AbsDatabase *db = MainDb();
    if (!db)
        return;
    QList<TEmulatorRow> rows;
    try {
        // The column number becomes a field name, and an empty name means no chosen sort. After a
        // second click on column 1, for example, this asks for "Path" with the descending flag
        // true.
        rows = LoadEmulators(*db, profileId, sortColumn >= 0 && sortTag ? QString::fromLatin1(SortFields[sortColumn]) : QString(),
                             sortTag == 2);
    } catch (const DbError &) {
        return;
    }
    const QIcon favourite = FavouriteIcon();
    for (const TEmulatorRow &r : rows) {
        // Giving the tree as parent appends the item, so the rows keep the order in which the
        // database returned them.
        auto *item = new QTreeWidgetItem(VirtualStringTree1, {r.Description, r.Path, r.Param, r.Dos ? QStringLiteral("*") : QString()});
        // FocusedId and SelectRowOfId find a row by this id, and SpeedButton11Click reads the flag
        // in the next role. Both are attached to column 0 and must be read from there.
        item->setData(0, Qt::UserRole, r.Id);
        item->setData(0, Qt::UserRole + 1, r.Favorite);
        item->setIcon(0, RowIcon(ExecutableIcon(r.Path), favourite, r.Favorite));
        item->setToolTip(1, r.Path);
    }
}

// 0 stands for no current row, and the callers treat it as such.
qint64 TFemulators::FocusedId() const
{
    QTreeWidgetItem *item = VirtualStringTree1->currentItem();
    return item ? item->data(0, Qt::UserRole).toLongLong() : 0;
}

// The position is needed where the list is about to be rebuilt, since the item itself is deleted
// by the reload. It is -1 without a current row.
int TFemulators::FocusedPosition() const
{
    QTreeWidgetItem *item = VirtualStringTree1->currentItem();
    return item ? VirtualStringTree1->indexOfTopLevelItem(item) : -1;
}

// If no row has the id, the current row is left alone.
void TFemulators::SelectRowOfId(qint64 id)
{
    for (int i = 0; i < VirtualStringTree1->topLevelItemCount(); ++i)
        if (VirtualStringTree1->topLevelItem(i)->data(0, Qt::UserRole).toLongLong() == id) {
            VirtualStringTree1->setCurrentItem(VirtualStringTree1->topLevelItem(i));
            return;
        }
}

void TFemulators::ClearFields()
{
    Edit3->clear();
    Edit1->clear();
    Edit2->clear();
    CheckBox1->setChecked(false);
}

// Reads the row from the database again rather than from the list's columns, so the fields show
// what is stored now. With no row, no connection or an error the fields are emptied.
void TFemulators::LoadFocusedRow()
{
    const qint64 id = FocusedId();
    // Cleared before the load and set only after it succeeded. A failed load therefore can't leave
    // the id of an earlier row behind, which a later save would overwrite.
    editedId = 0;
    TEmulatorRow row;
    AbsDatabase *db = MainDb();
    bool loaded = false;
    try {
        loaded = id != 0 && db && LoadEmulator(*db, id, row);
    } catch (const DbError &) {
        loaded = false;
    }
    if (!loaded) {
        ClearFields();
        return;
    }
    Edit3->setText(row.Description);
    Edit1->setText(row.Path);
    Edit2->setText(row.Param);
    CheckBox1->setChecked(row.Dos);
    editedId = row.Id;
}

// Call it after the list has been loaded, because the buttons depend on the number of rows. Insert
// starts with empty fields and no id; edit keeps the fields and editedId that view mode loaded;
// view loads the focused row afresh.
void TFemulators::SetEditMode(int newMode)
{
    // Compared before mode is overwritten, so the label's text is set only on a real change.
    if (newMode != mode)
        Label7->setText(GetLangText(newMode == emInsert ? 293 : newMode == emEdit ? 294 : 292));
    mode = newMode;
    const bool editing = mode != emView;
    if (mode == emInsert) {
        ClearFields();
        editedId = 0;
    }
    for (QLineEdit *e : {Edit3, Edit2})
        e->setReadOnly(!editing);
    for (QWidget *w : std::initializer_list<QWidget *>{SpeedButton1, SpeedButton2, SpeedButton10, SpeedButton3, SpeedButton4, CheckBox1,
                                                       SpeedButton8, SpeedButton9})
        w->setEnabled(editing);
    const int rows = VirtualStringTree1->topLevelItemCount();
    // Adding stops at the limit per profile. With no rows, edit, delete and favourite are off, as
    // each of them needs a focused row.
    SpeedButton5->setEnabled(!editing && rows < MaxEmulatorsPerProfile);
    for (QToolButton *b : {SpeedButton6, SpeedButton7, SpeedButton11})
        b->setEnabled(!editing && rows > 0);
    // The list is locked during editing, header included, so neither a click on another row nor a
    // new sort can change the focused row under the open edit.
    VirtualStringTree1->setEnabled(!editing);
    if (editing) {
        Edit3->setFocus();
        return;
    }
    LoadFocusedRow();
}

// Puts the button's text at the cursor or in place of the selection. With "%e -x" and "-x"
// selected, start is 3 and end 5; a click on "%r" gives "%e %r" with the cursor at 5.
void TFemulators::InsertParamPlaceholder(QToolButton *button)
{
    const QString text = Edit2->text();
    int start = Edit2->cursorPosition();
    int end = start;
    if (Edit2->hasSelectedText()) {
        start = Edit2->selectionStart();
        end = start + int(Edit2->selectedText().size());
    }
    const QString placeholder = button->text();
    Edit2->setText(text.left(start) + placeholder + text.mid(end));
    Edit2->setFocus();
    // setText moves the cursor to the end, so it is put back right behind the placeholder, ready
    // for the next one.
    Edit2->setCursorPosition(start + int(placeholder.size()));
}

// Only the field is filled here; the path reaches the database with the save.
void TFemulators::SpeedButton1Click()
{
    const QString start = DeepestExistingFolder(IniDirs.Emulators);
    QString chosen;
    if (ChooseEmulatorHook)
        chosen = ChooseEmulatorHook(GetLangText(288), start);
    else
        // Any file can be the emulator: executables carry no extension here.
        chosen = QFileDialog::getOpenFileName(this, GetLangText(288), start, GetLangText(296) + QStringLiteral(" (*)"));
    if (chosen.isEmpty())
        return;
    // The chosen file's folder becomes the next start folder, even if the edit is cancelled later.
    // absolutePath() has no closing slash below the root, so one is added: "/opt/emu/run" gives
    // "/opt/emu/".
    IniDirs.Emulators = QFileInfo(chosen).absolutePath() + QLatin1Char('/');
    Edit1->setText(chosen);
}

void TFemulators::SpeedButton8Click()
{
    // Trimmed first, so that a field holding nothing but blanks counts as empty in the check
    // below.
    Edit3->setText(Edit3->text().trimmed());
    Edit2->setText(Edit2->text().trimmed());
    if (Edit1->text().isEmpty() || Edit2->text().isEmpty() || Edit3->text().isEmpty()) {
        ShowWarningMessage(GetLangText(303));
        return;
    }
    // A mask whose first word is no program would run that word (an option, a ROM name) as one.
    if (!MaskNamesProgram(Edit2->text())) {
        ShowWarningMessage(GetLangText(txMaskNeedsProgram));
        Edit2->setFocus();
        return;
    }
    AbsDatabase *db = MainDb();
    if (!db)
        return;
    TEmulatorRow row;
    row.Id = editedId;
    row.Description = Edit3->text();
    row.Path = Edit1->text();
    row.Param = Edit2->text();
    row.Profile = profileId;
    row.Dos = CheckBox1->isChecked();
    qint64 id = 0;
    try {
        // An update needs both edit mode and a loaded row. If the row couldn't be loaded, editedId
        // is 0 and the fields are stored as a new emulator.
        if (mode == emEdit && editedId != 0) {
            UpdateEmulator(*db, row);
            id = editedId;
        } else {
            id = InsertEmulator(*db, row);
        }
    } catch (const DbError &e) {
        // Returning here leaves the mode as it was, so the user's input stays in the fields and
        // can be saved again.
        ShowErrorMessage(QString::fromUtf8(e.what()));
        return;
    }
    // The order counts: the reload drops the current row, the saved row is found again by id
    // because sorting may have moved it, and only then does view mode load it into the fields. The
    // list is enabled by that last step and can take the focus.
    LoadEmulatorList();
    SelectRowOfId(id);
    SetEditMode(emView);
    VirtualStringTree1->setFocus();
}

void TFemulators::SpeedButton7Click()
{
    const qint64 id = FocusedId();
    // Without a focused row the question isn't asked; any answer but yes leaves the row in place.
    if (id == 0 || AskQuestion(GetLangText(300)) != paYes)
        return;
    AbsDatabase *db = MainDb();
    if (!db)
        return;
    // Taken before the reload, after which there is no current row to ask.
    const int position = FocusedPosition();
    try {
        DeleteEmulator(*db, id);
    } catch (const DbError &e) {
        // The list is reloaded after an error too, so it shows what the database really holds.
        ShowErrorMessage(QString::fromUtf8(e.what()));
    }
    LoadEmulatorList();
    VirtualStringTree1->setFocus();
    const int rows = VirtualStringTree1->topLevelItemCount();
    // The row above the deleted one becomes current: deleting position 3 selects 2, and deleting
    // position 0 selects the new first row. std::clamp needs an upper bound not below the lower
    // one, hence the test for rows.
    if (rows > 0)
        VirtualStringTree1->setCurrentItem(VirtualStringTree1->topLevelItem(std::clamp(position - 1, 0, rows - 1)));
    // Brings the buttons into line with the new count: adding is possible again below the limit,
    // and edit, delete and favourite go off when the last row is gone.
    SetEditMode(emView);
}

// Does nothing if the row is already the favourite, so a second click doesn't take the mark away.
void TFemulators::SpeedButton11Click()
{
    const qint64 id = FocusedId();
    QTreeWidgetItem *item = VirtualStringTree1->currentItem();
    AbsDatabase *db = MainDb();
    if (id == 0 || !db || !item || item->data(0, Qt::UserRole + 1).toBool())
        return;
    const int position = FocusedPosition();
    try {
        SetFavoriteEmulator(*db, id);
    } catch (const DbError &e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
    }
    // The whole list is read again, so that every row's mark shows the stored state and not only
    // the one clicked.
    LoadEmulatorList();
    if (position >= 0 && position < VirtualStringTree1->topLevelItemCount())
        VirtualStringTree1->setCurrentItem(VirtualStringTree1->topLevelItem(position));
}

void TFemulators::HeaderClick(int column)
{
    if (column < 0 || column > 3)
        return;
    // A click on the sorted column switches between 1 and 2, and another column starts ascending.
    // From the opening state a click on column 0 gives 2, then a click on column 2 gives 1. The
    // old sortColumn is needed here, so it is replaced afterwards.
    sortTag = column == sortColumn ? (sortTag == 1 ? 2 : 1) : 1;
    sortColumn = column;
    VirtualStringTree1->header()->setSortIndicatorShown(true);
    VirtualStringTree1->header()->setSortIndicator(column, sortTag == 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
    VirtualStringTree1->setProperty("highlightColumn", column);
    // Changing a dynamic property doesn't repaint the view, so the repaint is asked for here.
    VirtualStringTree1->viewport()->update();
    LoadEmulatorList();
    // Sorting doesn't follow the row that was current before; the first row of the new order is
    // selected, and in view mode its values fill the fields.
    if (VirtualStringTree1->topLevelItemCount() > 0)
        VirtualStringTree1->setCurrentItem(VirtualStringTree1->topLevelItem(0));
}

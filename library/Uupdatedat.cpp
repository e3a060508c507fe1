/*
 * Lets the user settle what happens to a DAT whose name already belongs to a profile. Load keeps
 * its arguments and calls ReadRows, which fills rows from the database or the given matches;
 * FillList then shows them in the same order, so a tree index is also an index into rows. The
 * buttons record the answer in target and, for the whole run, in UpdateChoice and KeepFolderChoice
 * before closing through done, which checks those values. StoreHeader copies the edits back into a
 * header, while RefreshUpdatedProfile needs no dialog instance.
 */
#include "library/Uupdatedat.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/TextHelpers.h"
#include "app/MainFormTexts.h"
#include "app/Settings.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "library/ProfileListModel.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"

TFupdatedat *Fupdatedat = nullptr;

namespace {

QString Label(int textId)
{
    return GetLangText(textId) + QStringLiteral(" :");
}

QLineEdit *Field(QWidget *owner, QGridLayout *grid, int row, const char *name, const char *labelName, int textId)
{
    auto *label = new QLabel(Label(textId), owner);
    label->setObjectName(QString::fromLatin1(labelName));
    auto *edit = new QLineEdit(owner);
    edit->setObjectName(QString::fromLatin1(name));
    // The limit holds for setText too: a description of 300 characters is shown, and handed back
    // by StoreHeader, as its first 255.
    edit->setMaxLength(255);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

} // namespace

TFupdatedat::TFupdatedat(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Fupdatedat"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(GetLangText(220));
    auto *layout = new QVBoxLayout(this);
    Label1 = NewHeadingLabel(this, GetLangText(221));
    layout->addWidget(Label1);

    auto *grid = new QGridLayout;
    Edit2 = Field(this, grid, 0, "Edit2", "Label10", 94);
    Edit9 = Field(this, grid, 1, "Edit9", "Label12", 22);
    Edit3 = Field(this, grid, 2, "Edit3", "Label3", 12);
    Edit1 = Field(this, grid, 3, "Edit1", "Label4", 11);
    // Edit1 stays editable because it is the one field StoreHeader reads back.
    for (QLineEdit *e : {Edit2, Edit9, Edit3})
        e->setReadOnly(true);
    layout->addLayout(grid);

    auto *listHead = new QHBoxLayout;
    Image323 = new QLabel(this);
    Image323->setObjectName(QStringLiteral("Image323"));
    Image323->setFixedSize(20, 20);
    Label2 = new QLabel(GetLangText(223), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    listHead->addWidget(Image323);
    listHead->addWidget(Label2);
    listHead->addStretch();
    layout->addLayout(listHead);

    VirtualStringTree2 = new QTreeWidget(this);
    VirtualStringTree2->setObjectName(QStringLiteral("VirtualStringTree2"));
    VirtualStringTree2->setRootIsDecorated(false);
    VirtualStringTree2->setUniformRowHeights(true);
    VirtualStringTree2->setIconSize(QSize(34, 16));
    VirtualStringTree2->setMinimumSize(640, 160);
    QStringList captions;
    for (int id : ProfileListColumnTexts())
        captions << GetLangText(id);
    VirtualStringTree2->setHeaderLabels(captions);
    // Stops at the shorter of the caption list and ProfileColumnCount, so a width is set only for
    // columns that have a caption.
    for (int i = 0; i < captions.size() && i < ProfileColumnCount; ++i)
        VirtualStringTree2->setColumnWidth(i, ColumnWidths[i]);
    VirtualStringTree2->header()->setSectionsClickable(true);
    VirtualStringTree2->header()->setSortIndicatorShown(true);
    VirtualStringTree2->header()->setSortIndicator(0, Qt::AscendingOrder);
    TFmain::SetGridLines(VirtualStringTree2, Gridlines);
    layout->addWidget(VirtualStringTree2, 1);
    connect(VirtualStringTree2->header(), &QHeaderView::sectionClicked, this, [this](int c) { HeaderClick(c); });
    connect(VirtualStringTree2, &QTreeWidget::itemDoubleClicked, this, [this] { BitBtn1Click(); });

    CheckBox1 = new QCheckBox(GetLangText(224), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setChecked(true);
    CheckBox2 = new QCheckBox(GetLangText(237), this);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    CheckBox2->setChecked(true);
    TntCheckBox1 = new QCheckBox(GetLangText(572), this);
    TntCheckBox1->setObjectName(QStringLiteral("TntCheckBox1"));
    auto *boxes = new QHBoxLayout;
    boxes->addWidget(CheckBox1);
    boxes->addWidget(CheckBox2);
    boxes->addStretch();
    boxes->addWidget(TntCheckBox1);
    layout->addLayout(boxes);

    auto *buttons = new QHBoxLayout;
    BitBtn1 = new QPushButton(QIcon::fromTheme(QStringLiteral("view-refresh")), GetLangText(218), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    Bitbtn3 = new QPushButton(QIcon::fromTheme(QStringLiteral("list-add")), GetLangText(222), this);
    Bitbtn3->setObjectName(QStringLiteral("Bitbtn3"));
    BitBtn2 = new QPushButton(QIcon::fromTheme(QStringLiteral("dialog-cancel")), GetLangText(81), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    buttons->addStretch();
    for (QPushButton *b : {BitBtn1, Bitbtn3, BitBtn2})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(Bitbtn3, &QPushButton::clicked, this, [this] { Bitbtn3Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { reject(); });

    TFmain::PrepareForm(this);
    Fupdatedat = this;
}

TFupdatedat::~TFupdatedat()
{
    // Another instance may have replaced the global pointer since, and that one must stay
    // reachable.
    if (Fupdatedat == this)
        Fupdatedat = nullptr;
}

void TFupdatedat::Load(AbsDatabase *database, const QString &formatLetter, const TDatHeader &header,
                       const QList<TProfileMatch> &found)
{
    db = database;
    letter = formatLetter;
    matches = found;
    // ReadRows searches by this name, so it has to be stored before the call at the end.
    name = header.name;
    Edit2->setText(header.file);
    Edit9->setText(header.name);
    Edit3->setText(header.version);
    Edit1->setText(header.description);
    // A 16 pixel icon drawn at offset 2 leaves a 2 pixel margin on each side of the 20 pixel
    // square (2 + 16 + 2), filled with the window colour.
    QPixmap pix(20, 20);
    pix.fill(palette().color(QPalette::Window));
    {
        // The painter lives in its own scope so that it has finished with the pixmap before the
        // label receives it.
        QPainter p(&pix);
        p.drawPixmap(2, 2, FormatLetterIcon(formatLetter).pixmap(16, 16));
    }
    Image323->setPixmap(pix);
    // The offer to carry over masks exists only for format letter "O"; BitBtn1Click uses this
    // visibility as its test.
    CheckBox2->setVisible(formatLetter == QLatin1String("O"));
    ReadRows(0, false);
}

void TFupdatedat::ReadRows(int column, bool descending)
{
    sortColumn = column;
    sortDescending = descending;
    rows.clear();
    // Tells a query that ran and found nothing from one that could not run: the first leaves the
    // list empty, the second falls back to matches.
    bool read = false;
    if (db && db->connected()) {
        try {
            AbsQuery q;
            q.setDatabase(db);
            // The join supplies the folder path for each profile and leaves out a profile whose
            // Tree has no row in the Tree table. Names are compared without regard to case, and
            // the sort order is appended as SQL text because a parameter cannot stand for a
            // column.
            q.setSql(QStringLiteral("SELECT Profiles.*, Tree.Path AS FolderPath FROM Profiles, Tree\n"
                                    "WHERE Tree.ID = Profiles.Tree\nAND UPPER(Profiles.Name) = UPPER(:p_)\n") +
                     ProfileListOrderBy(column, descending));
            q.setParam(QStringLiteral("p_"), name.trimmed());
            q.open();
            for (; !q.eof(); q.next()) {
                TRow r;
                r.Row.Id = q.fieldByName(QStringLiteral("ID")).asLargeInt();
                r.Row.Description = q.fieldByName(QStringLiteral("Description")).asString();
                r.Row.Name = q.fieldByName(QStringLiteral("Name")).asString();
                r.Row.Version = q.fieldByName(QStringLiteral("Version")).asString();
                r.Row.Havesets = q.fieldByName(QStringLiteral("Havesets")).asLargeInt();
                // A null Haveroms marks a profile that was not scanned, which the number read on
                // the next line could not tell from a count of zero.
                r.Row.Scanned = !q.fieldByName(QStringLiteral("Haveroms")).isNull();
                r.Row.Haveroms = q.fieldByName(QStringLiteral("Haveroms")).asLargeInt();
                r.Row.Totalsets = q.fieldByName(QStringLiteral("Totalsets")).asLargeInt();
                r.Row.Totalroms = q.fieldByName(QStringLiteral("Totalroms")).asLargeInt();
                r.Row.Filemode = q.fieldByName(QStringLiteral("Filemode")).asString();
                r.Row.Shared = q.fieldByName(QStringLiteral("Shared")).asBoolean();
                // Added and Lastscan keep their default value when the column is null, instead of
                // being converted to a date.
                if (!q.fieldByName(QStringLiteral("Added")).isNull())
                    r.Row.Added = q.fieldByName(QStringLiteral("Added")).asDateTime();
                if (!q.fieldByName(QStringLiteral("Lastscan")).isNull())
                    r.Row.Lastscan = q.fieldByName(QStringLiteral("Lastscan")).asDateTime();
                r.Row.Original = q.fieldByName(QStringLiteral("Original")).asString();
                r.Row.Tree = q.fieldByName(QStringLiteral("Tree")).asLargeInt();
                r.Row.Path = q.fieldByName(QStringLiteral("FolderPath")).asString();
                r.Date = q.fieldByName(QStringLiteral("Date")).asString();
                r.Descmask = q.fieldByName(QStringLiteral("Descmask")).asString();
                rows.append(r);
            }
            read = true;
        } catch (const DbError &) {
            // Rows read before the error are dropped, otherwise the fallback below would list the
            // same profiles a second time.
            rows.clear();
        }
    }
    if (!read) {
        // The matches carry no set or rom counts, so those keep the defaults of TProfileRow, and
        // the order is that of the list given to Load whatever column was asked for.
        for (const TProfileMatch &m : matches) {
            TRow r;
            r.Row.Id = m.Id;
            r.Row.Description = m.Description;
            r.Row.Name = m.Name;
            r.Row.Version = m.Version;
            r.Row.Tree = m.Tree;
            r.Row.Path = m.Path;
            r.Row.Original = m.Original;
            r.Date = m.Date;
            r.Descmask = m.Descmask;
            rows.append(r);
        }
    }
    FillList();
}

void TFupdatedat::FillList()
{
    VirtualStringTree2->clear();
    for (const TRow &r : rows) {
        auto *item = new QTreeWidgetItem(VirtualStringTree2);
        for (int c = 0; c < TProfileListModel::ColumnCount; ++c)
            item->setText(c, ProfileCellText(r.Row, c));
        item->setIcon(0, ProfileRowIcon(ProfileRowStateImage(r.Row), r.Row.Original));
        // The profile ID travels with the item, so BitBtn1Click can take its target from the tree
        // without going through rows.
        item->setData(0, Qt::UserRole, r.Row.Id);
    }
    // Preselecting the first row lets the default button work at once, as BitBtn1Click does
    // nothing without a selected item.
    if (VirtualStringTree2->topLevelItemCount() > 0)
        VirtualStringTree2->setCurrentItem(VirtualStringTree2->topLevelItem(0));
}

void TFupdatedat::HeaderClick(int column)
{
    // Has to run before columnTags is read below, so that the tags reflect this click.
    TFmain::HeaderSortClick(VirtualStringTree2, column);
    if (rows.size() <= 1)
        return;
    // A tag of 2 means descending: with tags 0, 2 a click on column 1 rereads in descending order.
    // Any other value, or a column without a tag, sorts ascending.
    const QVariantList tags = VirtualStringTree2->property("columnTags").toList();
    ReadRows(column, tags.value(column).toInt() == 2);
}

bool TFupdatedat::KeepFolder() const
{
    return CheckBox1->isChecked();
}

// Reached from the button and from a double click on a row.
void TFupdatedat::BitBtn1Click()
{
    QTreeWidgetItem *item = VirtualStringTree2->currentItem();
    if (!item || !item->isSelected())
        return;
    // Asked before anything is recorded, so answering no leaves the dialog open with its state
    // untouched.
    if (TntCheckBox1->isChecked() && AskQuestion(GetLangText(573) + QStringLiteral("\r\n") + GetLangText(574)) != paYes)
        return;
    const int index = VirtualStringTree2->indexOfTopLevelItem(item);
    target = item->data(0, Qt::UserRole).toLongLong();
    // isVisible is false for a child of a window that is not shown, so the letter is tested as
    // well to let the masks be taken when this is called on a hidden dialog.
    if (CheckBox2->isVisible() || (letter == QLatin1String("O") && !isVisible())) {
        if (CheckBox2->isChecked() && index >= 0 && index < rows.size()) {
            masksTaken = true;
            // The masks are only set aside here, the rom mask coming from the row's Date field;
            // the header changes when StoreHeader is called.
            takenRomMask = rows[index].Date;
            takenDescMask = rows[index].Descmask;
        }
    }
    if (TntCheckBox1->isChecked()) {
        // Set before accept, because done reads UpdateChoice. The values used for the run are -1
        // undecided, 0 skip, 1 new profile and 2 update.
        UpdateChoice = 2;
        KeepFolderChoice = CheckBox1->isChecked();
    }
    accept();
}

void TFupdatedat::Bitbtn3Click()
{
    if (TntCheckBox1->isChecked() && AskQuestion(GetLangText(573) + QStringLiteral("\r\n") + GetLangText(575)) != paYes)
        return;
    // Zero stands for a new profile and also keeps done from taking this for a cancel, which it
    // recognises by target still being -1.
    target = 0;
    if (TntCheckBox1->isChecked()) {
        UpdateChoice = 1;
        KeepFolderChoice = CheckBox1->isChecked();
    }
    accept();
}

void TFupdatedat::StoreHeader(TDatHeader &header) const
{
    header.description = Edit1->text();
    // Without taken masks the header keeps its own; only the description is always overwritten.
    if (masksTaken) {
        header.romNamingMask = takenRomMask;
        header.descriptionMask = takenDescMask;
    }
}

void TFupdatedat::showEvent(QShowEvent *event)
{
    // Clears a run-wide answer left by an earlier dialog, so that done can take -1 to mean that no
    // button has set one.
    UpdateChoice = -1;
    KeepFolderChoice = true;
    QDialog::showEvent(event);
    if (Fmain) {
        Fmain->RegisterFormShown(this, true);
        TFmain::AddLabelShadow(Label1, this);
    }
}

void TFupdatedat::done(int result)
{
    // Cancelling with the apply-to-all box skips every later DAT with an existing profile:
    // make sure that was meant.
    if (TntCheckBox1->isChecked() && UpdateChoice == -1 && target == -1) {
        // Returning without calling QDialog::done keeps the dialog open, so a no here withdraws
        // the cancel.
        if (AskQuestion(GetLangText(573) + QStringLiteral("\r\n") + GetLangText(576)) != paYes)
            return;
    }
    // With the box ticked, Cancel arrives with target -1 and, once confirmed, stores 0. After
    // Update on profile 12 target is 12, so the 2 set by the button stays.
    if (TntCheckBox1->isChecked() && target == -1)
        UpdateChoice = 0;
    // Comes after the early return above, so a dialog that stays open also stays registered.
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
    QDialog::done(result);
}

// Does nothing when the profile has no open tab. Exceptions from the hooks stop here, so a failed
// refresh does not reach the caller.
void TFupdatedat::RefreshUpdatedProfile(qint64 profileId)
{
    // The ID is padded because it is compared as whole text with the open tab IDs and passed to
    // the hooks in that form.
    const QString id = PadZeros(QString::number(profileId), 4);
    try {
        if (!CallHook(MainHooks.OpenProfileTabIds).contains(id))
            return;
        // The tab is rebuilt from the new tables in one go, without flicker.
        const bool painting = Fmain && Fmain->updatesEnabled();
        // Painting is switched off only if it was on, so a caller that had already disabled it
        // does not find it enabled afterwards.
        if (painting)
            Fmain->setUpdatesEnabled(false);
        try {
            CallHook(MainHooks.RefreshProfileTab, true, true, id, false, true);
        } catch (...) {
            // Painting has to come back on the failure path too, or the main window would stay
            // frozen; the rethrow then skips the second refresh.
            if (painting)
                Fmain->setUpdatesEnabled(true);
            throw;
        }
        if (painting)
            Fmain->setUpdatesEnabled(true);
        // Filling that tab made it the current one of the page; the active tab takes over again.
        const QString active = CallHook(MainHooks.GetCurrentProfileId);
        // When the updated profile is itself the active tab, the first refresh was enough.
        if (!active.isEmpty() && active != id)
            CallHook(MainHooks.RefreshProfileTab, false, false, active, true, true);
    } catch (...) {
    }
}

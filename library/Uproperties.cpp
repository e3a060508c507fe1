/*
 * Shows one profile record at a time in a modal window and writes the user's changes back.
 * ShowProfile picks the profile, from the selected list rows or the open tabs, and sets profileId;
 * FillFromProfile then loads the record and remembers the stored values. BitBtn2Click compares the
 * edits with those remembered values, asks before a change that resets the profile, hands the
 * result to ApplyProfileEdit, and then updates the profile list and an open tab. It ends by
 * loading the record again, so the next comparison starts from what the database holds.
 */
#include "library/Uproperties.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Uprocessing.h"
#include "app/WindowServices.h"
#include "library/HaveStatistics.h"
#include "library/MainDatabase.h"
#include "library/OfflineListMasks.h"
#include "library/ProfileCommands.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "library/ScriptedDialogs.h"
#include "platform/db/AbsDatabase.h"
#include "platform/db/AbsQuery.h"

TFproperties *Fproperties = nullptr;

namespace {

// One insertable mask token: caption is both the button text and the text inserted, help the
// number of the language text shown while the mouse is over the button.
struct TPlaceholder
{
    const char *caption;
    int help;
};
const TPlaceholder Placeholders[] = {{"%n", 225}, {"%p", 226}, {"%s", 227}, {"%u", 228}, {"%e", 229}, {"%a", 230},
                                     {"%o", 231}, {"%g", 232}, {"%i", 233}, {"%m", 234}, {"%c", 235}};

QLabel *NewLabel(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

QLineEdit *NewEdit(QWidget *parent, const char *name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setMaxLength(255);
    e->setMinimumWidth(320);
    return e;
}

QToolButton *NewButton(QWidget *parent, const char *name, const QString &icon = QString())
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    if (!icon.isEmpty())
        b->setIcon(QIcon::fromTheme(icon));
    return b;
}

// A read-only edit takes the window colour as its background. On the way back the colour comes
// from the application palette, because the edit's own Base colour was overwritten here before.
void SetReadOnly(QLineEdit *edit, bool readOnly)
{
    edit->setReadOnly(readOnly);
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Base, readOnly ? edit->palette().color(QPalette::Window) : QApplication::palette().color(QPalette::Base));
    edit->setPalette(pal);
}

// Null when the data module is absent or its database is not connected; callers test for that
// before any query.
AbsDatabase *MainDb()
{
    return DataModule1 && DataModule1->DBDatabase.connected() ? &DataModule1->DBDatabase : nullptr;
}

// Tab ids are compared as strings, so the number has to have their form, at least four digits with
// leading zeros: 7 gives "0007", while 12345 stays "12345".
QString Padded(qint64 id)
{
    return QStringLiteral("%1").arg(id, 4, 10, QLatin1Char('0'));
}

// An empty count shows as a dash instead of 0, which keeps "no value" apart from "none": an empty
// have and a total of 12 give "- / 12".
QString CountPair(const QString &have, const QString &total)
{
    const auto shown = [](const QString &v) { return v.isEmpty() ? QStringLiteral("-") : FormatThousands(v.toDouble()); };
    return shown(have) + QStringLiteral(" / ") + shown(total);
}

} // namespace

TFproperties::TFproperties(QWidget *owner, int mode) : QDialog(owner), mode(mode)
{
    setObjectName(QStringLiteral("Fproperties"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *layout = new QVBoxLayout(this);
    Label1 = NewHeadingLabel(this);
    layout->addWidget(Label1);

    auto *info = new QHBoxLayout;
    Image3210 = NewLabel(this, "Image3210");
    Label11 = NewLabel(this, "Label11");
    Label14 = NewLabel(this, "Label14");
    Label3 = NewLabel(this, "Label3");
    Panel2 = NewLabel(this, "Panel2");
    Label13 = NewLabel(this, "Label13");
    Panel3 = NewLabel(this, "Panel3");
    for (QLabel *panel : {Panel2, Panel3}) {
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setMinimumWidth(130);
    }
    info->addWidget(Image3210);
    info->addWidget(Label11);
    info->addWidget(Label14);
    info->addStretch();
    info->addWidget(Label3);
    info->addWidget(Panel2);
    info->addWidget(Label13);
    info->addWidget(Panel3);
    layout->addLayout(info);

    grid = new QGridLayout;
    Label10 = NewLabel(this, "Label10");
    Edit9 = NewEdit(this, "Edit9");
    SetReadOnly(Edit9, true);
    Label12 = NewLabel(this, "Label12");
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    SpeedButton3 = NewButton(this, "SpeedButton3");
    SpeedButton3->setText(QStringLiteral("?"));
    auto *modeRow = new QHBoxLayout;
    modeRow->addWidget(ComboBox1, 1);
    modeRow->addWidget(SpeedButton3);
    Label2 = NewLabel(this, "Label2");
    Edit1 = NewEdit(this, "Edit1");
    Label4 = NewLabel(this, "Label4");
    Edit3 = NewEdit(this, "Edit3");
    SetReadOnly(Edit3, true);
    Label5 = NewLabel(this, "Label5");
    Edit4 = NewEdit(this, "Edit4");
    Label6 = NewLabel(this, "Label6");
    Edit5 = NewEdit(this, "Edit5");
    Label7 = NewLabel(this, "Label7");
    Edit6 = NewEdit(this, "Edit6");
    Label8 = NewLabel(this, "Label8");
    Edit7 = NewEdit(this, "Edit7");
    Label9 = NewLabel(this, "Label9");
    Edit8 = NewEdit(this, "Edit8");

    // The OfflineList masks.
    Panel4 = new QWidget(this);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    auto *masks = new QVBoxLayout(Panel4);
    masks->setContentsMargins(0, 0, 0, 0);
    auto *maskRow = new QHBoxLayout;
    TntSpeedButton3 = NewButton(Panel4, "TntSpeedButton3");
    TntSpeedButton2 = NewButton(Panel4, "TntSpeedButton2");
    // Checkable and auto-exclusive, the two buttons behave like a radio pair that chooses which
    // mask is edited. The placeholder buttons share the parent but are not checkable, so they stay
    // out of the group.
    for (QToolButton *b : {TntSpeedButton3, TntSpeedButton2}) {
        b->setCheckable(true);
        b->setAutoExclusive(true);
    }
    TntSpeedButton3->setChecked(true);
    Edit10 = NewEdit(Panel4, "Edit10");
    InstallFileNameFilter(Edit10, true);
    TntEdit1 = NewEdit(Panel4, "TntEdit1");
    TntEdit1->hide();
    TntSpeedButton1 = NewButton(Panel4, "TntSpeedButton1", QStringLiteral("edit-undo"));
    maskRow->addWidget(TntSpeedButton3);
    maskRow->addWidget(TntSpeedButton2);
    maskRow->addWidget(Edit10, 1);
    maskRow->addWidget(TntEdit1, 1);
    maskRow->addWidget(TntSpeedButton1);
    masks->addLayout(maskRow);
    auto *placeholderRow = new QHBoxLayout;
    // The caption without its percent sign completes the object name, so "%n" becomes
    // Placeholder_n. The helpText property is what eventFilter later looks for to tell these
    // buttons from other watched objects.
    for (const TPlaceholder &p : Placeholders) {
        auto *b = new QToolButton(Panel4);
        b->setObjectName(QStringLiteral("Placeholder_") + QString::fromLatin1(p.caption + 1));
        b->setText(QString::fromLatin1(p.caption));
        b->setFixedWidth(25);
        b->setProperty("helpText", p.help);
        b->installEventFilter(this);
        placeholderRow->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, b] { InsertMaskPlaceholder(b->text()); });
    }
    placeholderRow->addStretch();
    masks->addLayout(placeholderRow);
    Panel5 = NewLabel(Panel4, "Panel5");
    masks->addWidget(Panel5);
    Panel4->hide();

    layout->addLayout(grid);
    // Needs the edits, Panel4 and the grid to exist already. It fills rows 4 and below; rows 0 to
    // 3 are the same for both kinds of profile and are added once, right after.
    ChooseLayout(false);
    grid->addWidget(Label10, 0, 0);
    grid->addWidget(Edit9, 0, 1);
    grid->addWidget(Label12, 1, 0);
    grid->addLayout(modeRow, 1, 1);
    grid->addWidget(Label2, 2, 0);
    grid->addWidget(Edit1, 2, 1);
    grid->addWidget(Label4, 3, 0);
    grid->addWidget(Edit3, 3, 1);

    auto *buttons = new QHBoxLayout;
    SpeedButton2 = NewButton(this, "SpeedButton2");
    SpeedButton2->setArrowType(Qt::LeftArrow);
    SpeedButton1 = NewButton(this, "SpeedButton1");
    SpeedButton1->setArrowType(Qt::RightArrow);
    BitBtn1 = new QPushButton(QIcon::fromTheme(QStringLiteral("dialog-ok")), QString(), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2 = new QPushButton(QIcon::fromTheme(QStringLiteral("dialog-ok-apply")), QString(), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn3 = new QPushButton(QIcon::fromTheme(QStringLiteral("window-close")), QString(), this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    // Without auto-default no button answers Enter, so pressing it in an edit neither applies the
    // values nor closes the window.
    for (QPushButton *b : {BitBtn1, BitBtn2, BitBtn3})
        b->setAutoDefault(false);
    buttons->addWidget(SpeedButton2);
    buttons->addWidget(SpeedButton1);
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn3);
    layout->addLayout(buttons);
    // The window takes its size from the layout and follows it when ChooseLayout shows or hides
    // rows; the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The direction has to be set before the call: ShowProfile uses it both to search for the next
    // selected row and to count position up or down.
    connect(SpeedButton1, &QToolButton::clicked, this, [this] {
        backward = false;
        ShowProfile(currentIndex + 1);
    });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] {
        backward = true;
        ShowProfile(currentIndex - 1);
    });
    connect(BitBtn2, &QPushButton::clicked, this, &TFproperties::BitBtn2Click);
    // Applies and then closes, whatever came of the apply. reject() serves as the plain way to
    // close here, since ShowPropertiesWindow does not look at a result.
    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        BitBtn2Click();
        reject();
    });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { reject(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [] { ShowMergeModesHelp(); });
    connect(TntSpeedButton3, &QToolButton::clicked, this, [this] { ShowMaskEdit(true); });
    connect(TntSpeedButton2, &QToolButton::clicked, this, [this] { ShowMaskEdit(false); });
    // Puts the default into the mask box in use; nothing is stored until the values are applied.
    // isVisible() is false for a child of a window not yet shown, so the checked button decides in
    // that case.
    connect(TntSpeedButton1, &QToolButton::clicked, this, [this] {
        if (Edit10->isVisible() || TntSpeedButton3->isChecked())
            Edit10->setText(Offlinelistfile);
        else
            TntEdit1->setText(DefaultDescriptionMask());
    });
    Translate();
    TFmain::PrepareForm(this);
    Fproperties = this;
    // The first call positions the window: in list mode it finds the first selected row from row 0
    // on, in tab mode the index is ignored and the current tab is taken.
    ShowProfile(0);
}

TFproperties::~TFproperties()
{
    if (Fproperties == this)
        Fproperties = nullptr;
}

// The caption set for Label6 is a starting value; ChooseLayout and ShowMaskEdit replace it as the
// kind of profile and the chosen mask change.
void TFproperties::Translate()
{
    setWindowTitle(GetLangText(42));
    Label1->setText(GetLangText(279));
    const auto label = [](QLabel *l, int text) { l->setText(GetLangText(text) + QStringLiteral(" :")); };
    label(Label11, 93);
    label(Label3, 13);
    label(Label13, 14);
    label(Label10, 22);
    label(Label12, 276);
    label(Label2, 11);
    label(Label4, 12);
    label(Label5, 15);
    label(Label6, 16);
    label(Label7, 17);
    label(Label8, 18);
    label(Label9, 19);
    SpeedButton3->setToolTip(GetLangText(93));
    TntSpeedButton3->setText(GetLangText(151));
    TntSpeedButton2->setText(GetLangText(11));
    TntSpeedButton1->setToolTip(GetLangText(541));
    SpeedButton2->setToolTip(GetLangText(281));
    SpeedButton1->setToolTip(GetLangText(280));
    BitBtn1->setText(GetLangText(80));
    BitBtn2->setText(GetLangText(123));
    BitBtn3->setText(GetLangText(217));
    if (Fmain)
        TFmain::AddLabelShadow(Label1, this);
}

// Rearranges the lower grid rows for the kind of profile. Widgets taken out of the grid remain
// children of the window, so those not used by the new layout must also be hidden. It is run again
// for each profile loaded and gives the same result when the kind has not changed.
void TFproperties::ChooseLayout(bool offlineLayout)
{
    // Rows 4.. of the grid: Date, Author (or the masks), Category, Homepage, E-mail; an
    // OfflineList profile has its category where the date stands and the masks below it.
    for (QWidget *w : {static_cast<QWidget *>(Label5), static_cast<QWidget *>(Edit4), static_cast<QWidget *>(Label6),
                       static_cast<QWidget *>(Edit5), static_cast<QWidget *>(Label7), static_cast<QWidget *>(Edit6),
                       static_cast<QWidget *>(Label8), static_cast<QWidget *>(Edit7), static_cast<QWidget *>(Label9),
                       static_cast<QWidget *>(Edit8), Panel4})
        grid->removeWidget(w);
    // The removal above matters because the layouts share cells: Edit4 and Edit6 both use row 4,
    // column 1, and Edit5 and Panel4 both use row 5, column 1.
    if (offlineLayout) {
        grid->addWidget(Label7, 4, 0);
        grid->addWidget(Edit6, 4, 1);
        grid->addWidget(Label6, 5, 0, Qt::AlignTop);
        grid->addWidget(Panel4, 5, 1);
    } else {
        grid->addWidget(Label5, 4, 0);
        grid->addWidget(Edit4, 4, 1);
        grid->addWidget(Label6, 5, 0);
        grid->addWidget(Edit5, 5, 1);
        grid->addWidget(Label7, 6, 0);
        grid->addWidget(Edit6, 6, 1);
        grid->addWidget(Label8, 7, 0);
        grid->addWidget(Edit7, 7, 1);
        grid->addWidget(Label9, 8, 0);
        grid->addWidget(Edit8, 8, 1);
    }
    for (QWidget *w : {static_cast<QWidget *>(Label5), static_cast<QWidget *>(Edit4), static_cast<QWidget *>(Edit5),
                       static_cast<QWidget *>(Label8), static_cast<QWidget *>(Edit7), static_cast<QWidget *>(Label9),
                       static_cast<QWidget *>(Edit8)})
        w->setVisible(!offlineLayout);
    // Clearing keeps values of the profile shown before from lingering in the hidden edits;
    // leaving the OfflineList layout makes them writable again.
    for (QLineEdit *e : {Edit4, Edit5, Edit7, Edit8}) {
        SetReadOnly(e, offlineLayout);
        if (offlineLayout)
            e->clear();
    }
    Panel4->setVisible(offlineLayout);
    if (offlineLayout) {
        // setChecked() does not emit clicked, so ShowMaskEdit has to be called as well to bring
        // the visible box and its label in line with the button.
        TntSpeedButton3->setChecked(true);
        ShowMaskEdit(true);
    } else {
        Label6->setText(GetLangText(16) + QStringLiteral(" :"));
    }
}

// One box is visible at a time, yet both keep their text, and applying reads both. A change made
// in the hidden box therefore counts too.
void TFproperties::ShowMaskEdit(bool romMask)
{
    Edit10->setVisible(romMask);
    TntEdit1->setVisible(!romMask);
    Label6->setText(GetLangText(romMask ? 236 : 620) + QStringLiteral(" :"));
}

int TFproperties::SelectedCount() const
{
    TProfileListPage *page = ProfileListPage();
    return page ? int(page->VirtualStringTree2->selectionModel()->selectedRows().size()) : 0;
}

// In list mode index is where the search starts, and rows that are not selected are skipped. With
// rows 2, 5 and 9 selected and row 2 shown, Next passes 3, finds 5 and displays "2 / 3". In tab
// mode index is the tab itself.
void TFproperties::ShowProfile(int index)
{
    if (mode == 0) {
        TProfileListPage *page = ProfileListPage();
        if (!page)
            return;
        const int rows = page->Model->rowCount();
        QItemSelectionModel *selection = page->VirtualStringTree2->selectionModel();
        int found = -1;
        // An index of -1 or past the last row ends the loop at once; found stays -1 and the
        // current profile remains shown.
        for (int r = index; r >= 0 && r < rows; r += backward ? -1 : 1)
            if (selection->isRowSelected(r, QModelIndex())) {
                found = r;
                break;
            }
        if (found < 0)
            return;
        const TProfileRow *row = page->Model->Row(found);
        if (!row)
            return;
        // Changed only after the row is known to exist, so a failed move leaves the index,
        // position and profile id as they were.
        currentIndex = found;
        position += backward ? -1 : 1;
        const int count = SelectedCount();
        SpeedButton1->setEnabled(position < count);
        SpeedButton2->setEnabled(position > 1);
        Label14->setText(QString::number(position) + QStringLiteral(" / ") + QString::number(count));
        profileId = row->Id;
    } else {
        const QStringList tabs = CallHook(MainHooks.OpenProfileTabIds);
        if (tabs.isEmpty())
            return;
        // currentIndex is still -1 on the first call, which marks the opening of the window: the
        // current tab is used as it is, without being activated or refreshed. When the current id
        // is not among the tabs, indexOf gives -1 and max turns that into the first tab.
        if (currentIndex < 0) {
            currentIndex = std::max(0, int(tabs.indexOf(CallHook(MainHooks.GetCurrentProfileId))));
        } else {
            if (index < 0 || index >= tabs.size())
                return;
            currentIndex = index;
            CallHook(MainHooks.ActivateProfileTab, tabs[currentIndex]);
            CallHook(MainHooks.RefreshProfileTab, false, false, tabs[currentIndex], false, true);
        }
        position = currentIndex + 1;
        SpeedButton1->setEnabled(currentIndex < tabs.size() - 1);
        SpeedButton2->setEnabled(currentIndex > 0);
        Label14->setText(QString::number(position) + QStringLiteral(" / ") + QString::number(tabs.size()));
        // The tab id is a string with possible leading zeros; "0012" becomes 12, the number the
        // query needs.
        profileId = tabs[currentIndex].toLongLong();
    }
    FillFromProfile();
    FlushMouseMessages();
    FlushKeyboardMessages();
}

// Loads the record of profileId into the window and resets everything that BitBtn2Click compares
// with. Without a connection, or when the query fails or finds no row, it returns before touching
// an edit.
void TFproperties::FillFromProfile()
{
    AbsDatabase *db = MainDb();
    if (!db)
        return;
    AbsQuery q;
    q.setDatabase(db);
    q.setSql(QStringLiteral("SELECT * FROM Profiles WHERE ID = :id"));
    q.setParam(QStringLiteral("id"), profileId);
    try {
        q.open();
    } catch (const DbError &) {
        return;
    }
    if (q.eof())
        return;
    const auto text = [&q](const char *field) { return q.fieldByName(QLatin1String(field)).asString(); };
    offline = text("Original") == QLatin1String("O");
    Image3210->setPixmap(FormatLetterIcon(text("Original")).pixmap(16, 16));
    Panel2->setText(CountPair(text("Havesets"), text("Totalsets")));
    Panel3->setText(CountPair(text("Haveroms"), text("Totalroms")));
    Edit9->setText(text("Name"));
    storedFilemode = text("Filemode");
    ComboBox1->clear();
    // Not split is offered for every profile, the other two modes only if the record's flags allow
    // them. The mode number travels as item data, which is what BitBtn2Click reads back.
    ComboBox1->addItem(SplitModeName(smNotSplit), int(smNotSplit));
    if (q.fieldByName(QStringLiteral("splitmerge")).asBoolean())
        ComboBox1->addItem(SplitModeName(smSplitMerged), int(smSplitMerged));
    if (q.fieldByName(QStringLiteral("splitnomerge")).asBoolean())
        ComboBox1->addItem(SplitModeName(smSplitNotMerged), int(smSplitNotMerged));
    // A missing or non-numeric Filemode reads as 0. If the stored mode is not among the entries,
    // findText gives -1 and the first entry is selected.
    const int shownMode = ComboBox1->findText(SplitModeName(storedFilemode.toInt()));
    ComboBox1->setCurrentIndex(std::max(0, shownMode));
    ComboBox1->setEnabled(!offline);
    // Dropped first, because an OfflineList profile records fewer edits than others; a pair left
    // from the previous profile could otherwise pass for a stored value of this one.
    shownTexts.clear();
    ShowStored(Edit1, text("Description"));
    Edit3->setText(text("Version"));
    ShowStored(Edit6, text("Category"));
    // The Date column has two meanings: a date for ordinary profiles, the ROM naming mask for
    // OfflineList ones. That is why storedDate is compared with Edit10 when the values are
    // applied.
    storedDate = text("Date");
    storedDescmask = text("Descmask");
    // Read before the query closes: a closed query reads every field as empty.
    const QString author = text("Author"), homeweb = text("Homeweb"), email = text("Email");
    q.close();
    ChooseLayout(offline);
    if (offline) {
        // An empty description mask is replaced by the default and stored at once, so that the
        // default is not taken for a user's change later. If the write fails, the default still
        // serves for this display.
        if (storedDescmask.isEmpty()) {
            storedDescmask = DefaultDescriptionMask();
            try {
                db->execSql(QStringLiteral("UPDATE Profiles SET Descmask = :m WHERE ID = :id"),
                            {{QStringLiteral("m"), storedDescmask}, {QStringLiteral("id"), profileId}});
            } catch (const DbError &) {
            }
        }
        Edit10->setText(ValidateRomNamingMask(storedDate));
        TntEdit1->setText(DescMaskOrDefault(storedDescmask));
    } else {
        ShowStored(Edit4, storedDate);
        ShowStored(Edit5, author);
        ShowStored(Edit7, homeweb);
        ShowStored(Edit8, email);
    }
}

// Remembers the text as stored beside the text the edit really holds after setText. A stored text
// of 300 characters, for example, is paired with a shown one of 255.
void TFproperties::ShowStored(QLineEdit *edit, const QString &stored)
{
    edit->setText(stored);
    shownTexts.insert(edit, {stored, edit->text()});
}

// While the edit still equals what was shown, the stored text is returned in full, so those 300
// characters survive an apply. Typing something and restoring it counts as unchanged too; any
// other text is returned trimmed.
QString TFproperties::EditedOrStored(const QLineEdit *edit) const
{
    const auto it = shownTexts.constFind(edit);
    if (it != shownTexts.cend() && edit->text() == it->shown)
        return it->stored;
    return edit->text().trimmed();
}

// Changes the edits themselves, and a blank description gets a default text. Code that relies on
// EditedOrStored has to call that first.
void TFproperties::TrimFields()
{
    for (QLineEdit *e : {Edit1, Edit3, Edit4, Edit5, Edit6, Edit7, Edit8, Edit9, Edit10, TntEdit1})
        e->setText(e->text().trimmed());
    if (Edit1->text().isEmpty())
        Edit1->setText(GetLangText(282));
}

// Collects the edits into a TProfileEdit, settles which changes may go ahead, applies them and
// refreshes what shows the profile. The window is disabled meanwhile, and the paths after that
// point all reach the line that enables it again.
void TFproperties::BitBtn2Click()
{
    AbsDatabase *db = MainDb();
    if (!db || profileId <= 0)
        return;
    setEnabled(false);
    TProfileEdit edit;
    edit.Id = profileId;
    edit.Offline = offline;
    edit.Description = EditedOrStored(Edit1);
    if (edit.Description.trimmed().isEmpty())
        edit.Description = GetLangText(282);
    edit.Category = EditedOrStored(Edit6);
    if (!offline) {
        edit.Date = EditedOrStored(Edit4);
        edit.Author = EditedOrStored(Edit5);
        edit.Homeweb = EditedOrStored(Edit7);
        edit.Email = EditedOrStored(Edit8);
    }
    // Runs after the values above were taken: trimming a shown "Foo " to "Foo" would make an
    // untouched field look edited. The masks are read after it and so arrive trimmed.
    TrimFields();
    edit.SplitMode = storedFilemode.toInt();
    bool refused = false;
    bool missingShown = false;
    const bool offlineTable = db->tableExists(ProfileTableName(u'O', profileId));
    if (offline) {
        edit.RomNamingMask = Edit10->text();
        edit.DescriptionMask = TntEdit1->text();
        // A changed naming mask has three outcomes: one that validation would alter is rejected,
        // one without the profile's table is rejected with another message, and otherwise the user
        // must agree to a reset.
        if (Edit10->text() != storedDate) {
            if (ValidateRomNamingMask(Edit10->text()) != Edit10->text()) {
                ShowErrorMessage(GetLangText(336));
                refused = true;
            } else if (offlineTable) {
                if (AskQuestion(GetLangText(337)) == paYes)
                    edit.Reset = true;
                else
                    refused = true;
            } else {
                ShowErrorMessage(GetLangText(338));
                missingShown = true;
                refused = true;
            }
        }
        // Judged apart from the naming mask, so a refusal above does not stop a new description
        // mask. An empty box is not taken as a change.
        if (TntEdit1->text() != storedDescmask && !TntEdit1->text().trimmed().isEmpty()) {
            edit.StoreDescriptionMask = true;
            edit.RebuildDescriptions = true;
        }
        edit.SplitMode = 0;
    } else {
        const int chosen = ComboBox1->currentData().toInt();
        // Compared by name rather than by number, so two numbers with the same name do not trigger
        // the question about a reset.
        if (SplitModeName(chosen) != SplitModeName(storedFilemode.toInt())) {
            if (AskQuestion(GetLangText(283)) == paYes) {
                edit.Reset = true;
                edit.SplitMode = chosen;
            } else {
                refused = true;
            }
        }
    }
    // One refusal withholds the description, category and other fields of this edit as well.
    // ApplyProfileEdit is still called, since a changed description mask can stand by itself.
    edit.StoreFields = !refused;
    // Descriptions cannot be rebuilt without the profile's table. The mask remains marked for
    // storing, and missingShown keeps the same message from appearing twice when both masks were
    // changed.
    if (edit.RebuildDescriptions && !offlineTable) {
        if (!missingShown)
            ShowErrorMessage(GetLangText(338));
        edit.RebuildDescriptions = false;
    }
    const bool busy = (edit.StoreFields && edit.Reset) || edit.RebuildDescriptions;
    if (busy && Fmain) {
        Fmain->ShowProcessing(false);
        SetProcessingLine(1, GetLangText(61) + QStringLiteral(" : ") + GetLangText(270));
        // Qt takes a single ampersand in label text as a shortcut mark, so "R&D" is passed as
        // "R&&D". The replacement works on a copy and leaves the description to be stored alone.
        SetProcessingLine(2, QString(edit.Description).replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
    TProfileEditResult result;
    bool applied = false;
    try {
        result = ApplyProfileEdit(*db, edit);
        applied = true;
    } catch (const DbError &e) {
        if (busy && Fmain)
            Fmain->HideProcessing();
        ShowErrorMessage(QString::fromStdString(e.what()));
    }
    if (applied) {
        if (edit.StoreFields)
            CopyToProfileList(edit, result);
        const QString id = Padded(profileId);
        const bool tabOpen = CallHook(MainHooks.OpenProfileTabIds).contains(id);
        if (tabOpen) {
            if (result.Reset)
                SetProcessingLine(1, GetLangText(61) + QStringLiteral(" : ") + GetLangText(245));
            // Comes down to "reset or rebuilt": either one asks the open tab for a reload, while a
            // change of plain fields passes false for both flags.
            const bool reload = (result.Reset && !edit.RebuildDescriptions) || edit.RebuildDescriptions;
            CallHook(MainHooks.RefreshProfileTab, reload, reload, id, false, true);
        }
        if (busy && Fmain)
            Fmain->HideProcessing();
        // Brings the remembered values up to date; otherwise a second apply would see the same
        // mask or mode change again and ask once more. After a refusal it also puts the stored
        // values back in the window.
        FillFromProfile();
    }
    setEnabled(true);
}

// Repeats the stored changes in the Profiles table of the database behind the profile list. The
// statement grows with the case, and the values are bound as parameters: an OfflineList edit
// without reset sets Description, Category and Date, nothing else.
void TFproperties::CopyToProfileList(const TProfileEdit &edit, const TProfileEditResult &result)
{
    TProfileListPage *page = ProfileListPage();
    if (!page || !DataModule1 || !DataModule1->DBProfilesview.connected())
        return;
    AbsDatabase &view = DataModule1->DBProfilesview;
    QVariantMap p{{QStringLiteral("id"), edit.Id},
                  {QStringLiteral("d"), edit.Description},
                  {QStringLiteral("c"), edit.Category}};
    QString sql = QStringLiteral("UPDATE Profiles SET Description = :d, Category = :c");
    if (edit.Offline) {
        p.insert(QStringLiteral("dt"), ValidateRomNamingMask(edit.RomNamingMask));
        sql += QStringLiteral(", Date = :dt");
    } else {
        p.insert(QStringLiteral("dt"), edit.Date);
        p.insert(QStringLiteral("a"), edit.Author);
        p.insert(QStringLiteral("h"), edit.Homeweb);
        p.insert(QStringLiteral("e"), edit.Email);
        sql += QStringLiteral(", Date = :dt, Author = :a, Homeweb = :h, Email = :e");
    }
    // A reset clears the have counts along with the new mode. Totals are written only when the
    // result carries them; a negative Totalsets leaves both columns as they are.
    if (result.Reset) {
        p.insert(QStringLiteral("f"), QString::number(edit.Offline ? 0 : edit.SplitMode));
        sql += QStringLiteral(", Filemode = :f, Havesets = 0, Haveroms = NULL");
        if (result.Totalsets >= 0) {
            p.insert(QStringLiteral("ts"), result.Totalsets);
            p.insert(QStringLiteral("tr"), result.Totalroms);
            sql += QStringLiteral(", Totalsets = :ts, Totalroms = :tr");
        }
    }
    // A failure here is ignored, as the main record has already been updated by then; the list is
    // invalidated and repainted in either case.
    try {
        view.execSql(sql + QStringLiteral(" WHERE ID = :id"), p);
    } catch (const DbError &) {
    }
    page->Model->Invalidate();
    page->VirtualStringTree2->viewport()->update();
}

void TFproperties::InsertMaskPlaceholder(const QString &placeholder)
{
    // While the window is not shown neither box counts as visible, and the checked button decides;
    // once it is shown, the visible box gets the text.
    QLineEdit *edit = Edit10->isVisible() || (!TntEdit1->isVisible() && TntSpeedButton3->isChecked()) ? Edit10 : TntEdit1;
    edit->insert(placeholder); // replaces the selection and leaves the caret after it
    edit->setFocus();
}

void TFproperties::ShowPlaceholderHelp(int textId)
{
    Panel5->setText(GetLangText(textId));
}

void TFproperties::ClearPlaceholderHelp()
{
    Panel5->clear();
}

// Enter and Leave only drive the help line below the buttons. The events are passed on, so the
// buttons keep their normal hover behaviour.
bool TFproperties::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Enter && watched->property("helpText").isValid())
        ShowPlaceholderHelp(watched->property("helpText").toInt());
    else if (event->type() == QEvent::Leave && watched->property("helpText").isValid())
        ClearPlaceholderHelp();
    return QDialog::eventFilter(watched, event);
}

void TFproperties::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    // Starting on the close button keeps the focus out of the edits, so a stray key does not
    // change a field.
    BitBtn3->setFocus();
}

// The three closing buttons' paths, Esc and the close box all arrive here through reject(), which
// makes this the one place to unregister the form.
void TFproperties::done(int result)
{
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
    QDialog::done(result);
}

// The window lives on the stack, so ExecLibraryDialog must not return before it is closed; the
// destructor then clears Fproperties.
void ShowPropertiesWindow(int mode)
{
    TFproperties window(Fmain, mode);
    ExecLibraryDialog(&window);
}

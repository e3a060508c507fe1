/*
 * Lets the user pick up to six filters for the active profile tab and hands them to the tab as a
 * list of six strings. FormShow puts the tab's current filters into the controls on the first
 * showing, and the combos are filled from the database when the user first enters them. Applying
 * collects the list with ChosenValues, stores it, and switches the tab's filter through the
 * toolbar if something changed. Entry 0 of a combo stands for no filter, so the code treats an
 * index above 0 as a choice.
 */
#include "views/Uofflinefilters.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/LangTexts.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "library/MainDatabase.h"
#include "platform/db/AbsQuery.h"
#include "views/ListIcons.h"
#include "views/OfflineFilters.h"
#include "views/ProfileTab.h"
#include "views/ScannerPage.h"
#include "views/TabToolbar.h"

namespace {

// The picture standing for every location: the one after the last location number.
constexpr int AllLocationsFlag = 99;

// The tag property is 0 until FillFilterCombo has dealt with the combo and sets it to 1.
QComboBox *Combo(QWidget *parent, const char *name)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setMinimumWidth(260);
    c->setProperty("tag", 0);
    return c;
}

QLabel *Caption(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// Adds a text after the first entry, keeping the entries after it sorted.
void AddSorted(QComboBox *combo, const QString &text)
{
    // The search starts at 1 so that the entry for no filter keeps its place at 0. With English at
    // 1 and Italian at 2, French passes English, stops at Italian and is inserted at 2.
    int at = 1;
    while (at < combo->count() && QString::compare(combo->itemText(at), text, Qt::CaseInsensitive) < 0)
        ++at;
    combo->insertItem(at, text);
}

} // namespace

// Creates the controls and their captions, then calls Translate, which also prepares allEntry;
// FormShow needs that text for the first entry of the combos.
TFofflinefilters::TFofflinefilters(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Fofflinefilters"));
    auto *layout = new QVBoxLayout(this);
    Label1 = Caption(this, "Label1");
    QFont bold = Label1->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    Label1->setFont(bold);
    layout->addWidget(Label1);
    Label8 = Caption(this, "Label8");
    layout->addWidget(Label8);
    auto *grid = new QGridLayout;
    Label2 = Caption(this, "Label2");
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setMaxLength(255);
    Label3 = Caption(this, "Label3");
    TntComboBox1 = Combo(this, "TntComboBox1");
    TntComboBox1->setIconSize(QSize(16, 16));
    Label7 = Caption(this, "Label7");
    ComboBox4 = Combo(this, "ComboBox4");
    Label4 = Caption(this, "Label4");
    ComboBox1 = Combo(this, "ComboBox1");
    Label5 = Caption(this, "Label5");
    ComboBox2 = Combo(this, "ComboBox2");
    Label6 = Caption(this, "Label6");
    ComboBox3 = Combo(this, "ComboBox3");
    const std::pair<QLabel *, QWidget *> rows[] = {{Label2, Edit1},     {Label3, TntComboBox1}, {Label7, ComboBox4},
                                                   {Label4, ComboBox1}, {Label5, ComboBox2},    {Label6, ComboBox3}};
    int row = 0;
    for (const auto &[label, field] : rows) {
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
        label->setBuddy(field);
        ++row;
    }
    layout->addLayout(grid);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    BitBtn2 = new QPushButton(this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn1 = new QPushButton(this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn3 = new QPushButton(this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn1->setDefault(true);
    for (QPushButton *b : {BitBtn2, BitBtn1, BitBtn3})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    // The filter sees a combo's focus and mouse press before the combo does, so the list is filled
    // by the time it drops down.
    for (QComboBox *c : {TntComboBox1, ComboBox1, ComboBox2, ComboBox3, ComboBox4})
        c->installEventFilter(this);
    connect(BitBtn2, &QPushButton::clicked, this, &TFofflinefilters::BitBtn2Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TFofflinefilters::BitBtn1Click);
    connect(BitBtn3, &QPushButton::clicked, this, &QDialog::reject);
    TFmain::PrepareForm(this);
    Translate();
}

TFofflinefilters::~TFofflinefilters()
{
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
}

// Sets the captions and allEntry. It does not rewrite entries already added to the combos, so it
// has to run before FormShow.
void TFofflinefilters::Translate()
{
    setWindowTitle(GetLangText(536));
    Label1->setText(GetLangText(465));
    Label8->setText(GetLangText(137));
    Label2->setText(GetLangText(11) + QStringLiteral(" :"));
    Label3->setText(GetLangText(231) + QStringLiteral(" :"));
    Label7->setText(GetLangText(230) + QStringLiteral(" :"));
    Label4->setText(GetLangText(226) + QStringLiteral(" :"));
    Label5->setText(GetLangText(227) + QStringLiteral(" :"));
    Label6->setText(GetLangText(232) + QStringLiteral(" :"));
    BitBtn2->setText(GetLangText(123));
    BitBtn1->setText(GetLangText(80));
    BitBtn3->setText(GetLangText(217));
    allEntry = QStringLiteral("< ") + GetLangText(36) + QStringLiteral(" >");
}

// Gives the tab of the current profile, or null without a scanner page; callers must check the
// result.
TProfileTab *TFofflinefilters::ActiveTab() const
{
    TScannerPage *page = ScannerPage();
    return page ? page->Tab(page->GetCurrentProfileId()) : nullptr;
}

void TFofflinefilters::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // FormShow clears the combos, so running it on a later showing would throw away the choices
    // made; the property limits it to the first.
    if (!property("shownOnce").toBool()) {
        setProperty("shownOnce", true);
        FormShow();
    }
}

bool TFofflinefilters::eventFilter(QObject *watched, QEvent *event)
{
    // Keyboard entry arrives as FocusIn and a click as MouseButtonPress. The event is passed on
    // afterwards, so the combo still reacts to it normally.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::MouseButtonPress)
        if (auto *combo = qobject_cast<QComboBox *>(watched))
            FillFilterCombo(combo);
    return QDialog::eventFilter(watched, event);
}

// Resets the combos to their first entry and then puts back the filters in force on the active
// tab. The six values are, in order, description, location number, language, publisher, save type
// and source; a single space marks one that is not set.
void TFofflinefilters::FormShow()
{
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    for (QComboBox *c : {TntComboBox1, ComboBox1, ComboBox2, ComboBox3, ComboBox4}) {
        c->clear();
        c->addItem(allEntry);
    }
    TntComboBox1->setItemIcon(0, LocationFlagIcon(AllLocationsFlag));
    TntComboBox1->setItemData(0, AllLocationsFlag);
    TProfileTab *tab = ActiveTab();
    if (tab && tab->Filtered && tab->FilterValues.size() == 6) {
        const QStringList v = tab->FilterValues;
        if (v[0] != QLatin1String(" "))
            Edit1->setText(v[0]);
        if (v[1] != QLatin1String(" ")) {
            // The stored location is a number, which can be found only among filled entries, so
            // this combo is filled at once. A position of 0 or -1 leaves the choice at no filter.
            FillFilterCombo(TntComboBox1);
            const int at = TntComboBox1->findData(v[1].toInt());
            if (at > 0)
                TntComboBox1->setCurrentIndex(at);
        }
        QComboBox *const combos[4] = {ComboBox4, ComboBox1, ComboBox2, ComboBox3};
        for (int i = 0; i < 4; ++i) {
            if (v[2 + i] == QLatin1String(" "))
                continue;
            // The other four values are texts, so the stored one is inserted alone at position 1
            // and the query waits until the user enters the combo. FillFilterCombo then fits this
            // entry into the full list.
            combos[i]->insertItem(1, v[2 + i]);
            combos[i]->setCurrentIndex(1);
        }
    }
    for (QComboBox *c : {TntComboBox1, ComboBox1, ComboBox2, ComboBox3, ComboBox4})
        if (c->currentIndex() < 0)
            c->setCurrentIndex(0);
}

// Runs one query for the distinct values of the column behind the combo and adds them after the
// first entry. The choice shown beforehand is selected again at the end.
void TFofflinefilters::FillFilterCombo(QComboBox *combo)
{
    if (combo->property("tag").toInt() == 1)
        return;
    combo->setProperty("tag", 1);
    TProfileTab *tab = ActiveTab();
    if (!tab || !DataModule1 || !DataModule1->DBDatabase.connected())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString remembered = combo->currentText();
    // Clearing, inserting and selecting move the current index; blocked signals keep those steps
    // from looking like choices by the user.
    combo->blockSignals(true);
    const QString table = ProfileTableName(u'O', tab->ProfileId());
    QString column, order;
    if (combo == TntComboBox1) {
        column = QStringLiteral("Location, Locationnum");
        order = QStringLiteral("Locationnum");
    } else if (combo == ComboBox1) {
        column = order = QStringLiteral("Publisher");
    } else if (combo == ComboBox2) {
        column = order = QStringLiteral("Savetype");
    } else if (combo == ComboBox3) {
        column = order = QStringLiteral("Sourcerom");
    } else {
        column = order = QStringLiteral("\"Language\"");
    }
    try {
        AbsQuery q;
        q.setDatabase(&DataModule1->DBDatabase);
        q.setSql(QStringLiteral("SELECT DISTINCT %1 FROM %2 ORDER BY %3").arg(column, table, order));
        q.open();
        for (; !q.eof(); q.next()) {
            const QString value = q.fields(0).asString();
            if (combo == TntComboBox1) {
                const int number = q.fields(1).asInteger();
                // The location number travels as item data beside its name; ChosenValues reads it
                // back, and FormShow searches for it.
                combo->addItem(LocationFlagIcon(number), value, number);
            } else if (combo == ComboBox4) {
                // A language field can hold several languages joined by " - ". "English - French"
                // gives two entries, and a part already listed is skipped. The parts do not arrive
                // in sorted order, hence AddSorted instead of appending.
                for (const QString &part : value.split(QStringLiteral(" - ")))
                    if (combo->findText(part, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0)
                        AddSorted(combo, part);
            } else {
                const int existing = combo->findText(value, Qt::MatchFixedString | Qt::MatchCaseSensitive);
                if (existing > 0) {
                    // The value put back by the window's opening takes its place in the order.
                    combo->removeItem(existing);
                    // Rows arrive sorted by the query, so appending gives the value its right
                    // place; it is selected again because removing it moved the current index.
                    combo->addItem(value);
                    combo->setCurrentIndex(combo->count() - 1);
                } else if (!(value.isEmpty() && combo->currentText().isEmpty())) {
                    combo->addItem(value);
                }
            }
        }
    } catch (const DbError &) {
    }
    // The remembered text is looked up by exact, case-sensitive match; if it is no longer listed,
    // the combo falls back to no filter.
    const int again = combo->findText(remembered, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    combo->setCurrentIndex(again >= 0 ? again : 0);
    combo->blockSignals(false);
    QApplication::restoreOverrideCursor();
}

// Starts from the list with every filter off and overwrites the places where something was chosen.
// With just the second publisher entry picked, v[3] holds its text and the other five places keep
// their off value.
QStringList TFofflinefilters::ChosenValues() const
{
    QStringList v = OfflineFiltersOff();
    const QString description = Edit1->text().trimmed();
    if (!description.isEmpty())
        v[0] = description;
    if (TntComboBox1->currentIndex() > 0)
        v[1] = QString::number(TntComboBox1->currentData().toInt());
    // The order here must be the one FormShow uses to put the values back: language, publisher,
    // save type, source.
    QComboBox *const combos[4] = {ComboBox4, ComboBox1, ComboBox2, ComboBox3};
    for (int i = 0; i < 4; ++i)
        if (combos[i]->currentIndex() > 0)
            v[2 + i] = combos[i]->currentText();
    return v;
}

// Stores the chosen values first, so they are kept even when there is no tab to apply them to. The
// tab is left alone if its active filter already has these values, or if it is unfiltered and
// nothing was chosen.
void TFofflinefilters::BitBtn2Click()
{
    const QStringList values = ChosenValues();
    SetOfflineFilterValues(values);
    TProfileTab *tab = ActiveTab();
    TTabToolbar *toolbar = TabToolbar();
    if (!tab || !toolbar)
        return;
    if (tab->Filtered && tab->FilterValues == values)
        return;
    const bool on = OfflineFilterIsOn(values);
    if (!tab->Filtered && !on)
        return;
    // The tab must hold the new values before the toolbar is asked to filter.
    tab->FilterValues = values;
    if (on) {
        // Switching off and then on makes the new values take effect on a tab that is already
        // filtered.
        toolbar->ApplySetFilter(false);
        toolbar->ApplySetFilter(true);
    } else {
        toolbar->ApplySetFilter(false);
    }
}

// Applies the values as the other button does, then closes the window.
void TFofflinefilters::BitBtn1Click()
{
    BitBtn2Click();
    accept();
}

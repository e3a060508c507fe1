/*
 * Builds the dialog for a selection rule and turns its controls into a TSelectionRule for the
 * builder page. The constructor creates the widgets, then fills them from the Selection*
 * variables, which hold the rule between windows. Applying reads a fresh rule from the controls
 * and passes it to the page, while closing writes the controls back to those variables through
 * done(). The stored flag ties the two ends of a showing together: showEvent clears it and the
 * first done() sets it.
 */
#include "views/Ufilter.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/Umain.h"
#include "app/WindowServices.h"
#include "views/BuilderPage.h"

// Points at the window built last and goes back to null when that window is destroyed.
TFfilter *Ffilter = nullptr;
std::function<void(TFfilter *)> FilterWindowHook;

// Builds the controls in code and ends with LoadControls, which writes to the labels, buttons and
// check boxes and so needs them to exist.
TFfilter::TFfilter(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Ffilter"));
    Ffilter = this;
    auto *layout = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = Label1->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    Label1->setFont(bold);
    layout->addWidget(Label1);
    Label4 = new QLabel(this);
    Label4->setObjectName(QStringLiteral("Label4"));
    layout->addWidget(Label4);

    auto *line = new QHBoxLayout;
    Label3 = new QLabel(this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setMaxLength(255);
    Edit2->setMinimumWidth(260);
    line->addWidget(Label3);
    line->addWidget(Edit2, 1);
    layout->addLayout(line);

    auto *groups = new QHBoxLayout;
    RadioGroup2 = new QGroupBox(this);
    RadioGroup2->setObjectName(QStringLiteral("RadioGroup2"));
    auto *g2 = new QVBoxLayout(RadioGroup2);
    // A button's place in the array is the number kept in the rule, so changing the order changes
    // the meaning of a stored SelectionDetection.
    for (int i = 0; i < 4; ++i) {
        Detection[i] = new QRadioButton(RadioGroup2);
        Detection[i]->setObjectName(QStringLiteral("RadioGroup2_%1").arg(i));
        g2->addWidget(Detection[i]);
    }
    RadioGroup1 = new QGroupBox(this);
    RadioGroup1->setObjectName(QStringLiteral("RadioGroup1"));
    auto *g1 = new QVBoxLayout(RadioGroup1);
    for (int i = 0; i < 3; ++i) {
        SearchIn[i] = new QRadioButton(RadioGroup1);
        SearchIn[i]->setObjectName(QStringLiteral("RadioGroup1_%1").arg(i));
        g1->addWidget(SearchIn[i]);
    }
    g1->addStretch(1);
    groups->addWidget(RadioGroup2);
    groups->addWidget(RadioGroup1);
    layout->addLayout(groups);

    CheckBox1 = new QCheckBox(this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox2 = new QCheckBox(this);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    layout->addWidget(CheckBox1);
    layout->addWidget(CheckBox2);

    auto *buttons = new QHBoxLayout;
    BitBtn1 = new QPushButton(this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn3 = new QPushButton(this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn5 = new QPushButton(this);
    BitBtn5->setObjectName(QStringLiteral("BitBtn5"));
    // With auto default off, Enter in Edit2 does not click one of these buttons.
    for (QPushButton *b : {BitBtn1, BitBtn3, BitBtn5}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    BitBtn1->setIcon(QIcon::fromTheme(QStringLiteral("dialog-ok-apply")));
    BitBtn3->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh")));
    BitBtn5->setIcon(QIcon::fromTheme(QStringLiteral("window-close")));
    connect(BitBtn1, &QPushButton::clicked, this, &TFfilter::BitBtn1Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TFfilter::BitBtn3Click);
    connect(BitBtn5, &QPushButton::clicked, this, [this] { close(); });

    TFmain::PrepareForm(this);
    LoadControls();
}

TFfilter::~TFfilter()
{
    // A newer window may have taken over the pointer, and then it must stay.
    if (Ffilter == this)
        Ffilter = nullptr;
}

void TFfilter::LoadControls()
{
    setWindowTitle(GetLangText(464));
    Label1->setText(GetLangText(462));
    Label4->setText(GetLangText(137));
    Label3->setText(GetLangText(466) + QStringLiteral(" :"));
    RadioGroup2->setTitle(GetLangText(467));
    RadioGroup1->setTitle(GetLangText(472));
    const int detectionTexts[] = {468, 469, 470, 471};
    for (int i = 0; i < 4; ++i)
        Detection[i]->setText(GetLangText(detectionTexts[i]));
    const int searchTexts[] = {473, 474, 475};
    for (int i = 0; i < 3; ++i)
        SearchIn[i]->setText(GetLangText(searchTexts[i]));
    CheckBox1->setText(GetLangText(476));
    CheckBox2->setText(GetLangText(477));
    BitBtn1->setText(GetLangText(123));
    BitBtn3->setText(GetLangText(478));
    BitBtn5->setText(GetLangText(217));

    // Both numbers index the button arrays below, so values outside 0 to 3 and 0 to 2 are replaced
    // first. A stored detection of 7, for example, becomes 1, and a stored search place of -1
    // becomes 2.
    if (SelectionDetection < 0 || SelectionDetection > 3)
        SelectionDetection = 1;
    if (SelectionSearchIn < 0 || SelectionSearchIn > 2)
        SelectionSearchIn = 2;
    Edit2->setText(SelectionText);
    Detection[SelectionDetection]->setChecked(true);
    SearchIn[SelectionSearchIn]->setChecked(true);
    CheckBox1->setChecked(SelectionIgnoreCase);
    CheckBox2->setChecked(SelectionUncheckFirst);
}

// Reads the controls without touching the stored settings. The index of the checked button becomes
// the number, so the third Detection button gives 2.
TSelectionRule TFfilter::RuleFromControls() const
{
    TSelectionRule rule;
    rule.text = Edit2->text();
    for (int i = 0; i < 4; ++i)
        if (Detection[i]->isChecked())
            rule.detection = i;
    for (int i = 0; i < 3; ++i)
        if (SearchIn[i]->isChecked())
            rule.searchIn = i;
    rule.ignoreCase = CheckBox1->isChecked();
    rule.uncheckFirst = CheckBox2->isChecked();
    return rule;
}

void TFfilter::StoreControls()
{
    const TSelectionRule rule = RuleFromControls();
    SelectionText = rule.text;
    SelectionDetection = rule.detection;
    SelectionSearchIn = rule.searchIn;
    SelectionIgnoreCase = rule.ignoreCase;
    SelectionUncheckFirst = rule.uncheckFirst;
}

void TFfilter::BitBtn1Click()
{
    const TSelectionRule rule = RuleFromControls();
    // An empty text ends the call before the page is reached, so the checks in the table stay as
    // they are.
    if (rule.text.isEmpty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (TBuilderPage *page = BuilderPage())
        page->ApplySelectionRule(rule);
    QApplication::restoreOverrideCursor();
}

void TFfilter::BitBtn3Click()
{
    // Inverting uses no rule, so it works with an empty text too.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (TBuilderPage *page = BuilderPage())
        page->InvertBuilderChecks();
    QApplication::restoreOverrideCursor();
}

void TFfilter::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Without this reset, a window shown a second time would close without keeping its changes.
    stored = false;
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    // The property remembers that the shadow exists, so showing the window again does not add a
    // second one.
    if (!property("shadowAdded").toBool()) {
        TFmain::AddLabelShadow(Label1, this);
        setProperty("shadowAdded", true);
    }
}

void TFfilter::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // ActivationChange also arrives when the window loses activation; isActiveWindow limits the
    // call to gaining it.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && Fmain)
        Fmain->RegisterFormShown(this, true);
}

// The close button and Escape also end here, because QDialog turns the closing of a visible window
// into reject(), which calls done(). The flag keeps a second call in the same showing from storing
// and unregistering again.
void TFfilter::done(int result)
{
    // However the window closes, the rules are kept.
    if (!stored) {
        StoreControls();
        stored = true;
        if (Fmain)
            Fmain->RegisterFormShown(this, false);
    }
    QDialog::done(result);
}

void TFfilter::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ShowFilterWindow(TFfilter *window)
{
    if (!window)
        return;
    // With the hook set there is no modal loop, but show() still runs showEvent and close() still
    // runs done(), so the rule is stored as in normal use.
    if (FilterWindowHook) {
        window->show();
        FilterWindowHook(window);
        window->close();
        return;
    }
    ShowFormOverOwner(window, true);
}

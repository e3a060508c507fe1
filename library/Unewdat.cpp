/*
 * Builds the whole dialog in code and moves a DAT header between a TDatHeader and its line edits.
 * The constructor starts in import mode; the caller then picks builder mode or loads a header,
 * shows the dialog, and reads the answer from Tag() and the texts through StoreHeader. The format
 * letter decides whether the ordinary fields or the mask panel are visible. Every way of closing
 * passes through done(), which trims the fields and takes the form off the main window's register.
 * Fnewdat points to the dialog constructed last.
 */
#include "library/Unewdat.h"

#include <QDate>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/Umain.h"
#include "library/OfflineListMasks.h"
#include "library/ProfileListModel.h"

TFnewdat *Fnewdat = nullptr;

namespace {

struct TPlaceholder
{
    const char *caption;
    int hintText;
};
// The position is the link to the buttons: entry i belongs to the button named "SpeedButton" plus
// i + 1, so captions and hints must keep this order.
const TPlaceholder Placeholders[11] = {{"%n", 225}, {"%p", 226}, {"%s", 227}, {"%u", 228}, {"%e", 229}, {"%a", 230},
                                       {"%o", 231}, {"%g", 232}, {"%i", 233}, {"%m", 234}, {"%c", 235}};

QString Label(int textId)
{
    return GetLangText(textId) + QStringLiteral(" :");
}

} // namespace

// Returns just the edit; the label is a child of the dialog under its object name and can be found
// again by that name.
QLineEdit *TFnewdat::AddField(QGridLayout *grid, int row, const char *editName, const char *labelName, int textId)
{
    auto *label = new QLabel(Label(textId), this);
    label->setObjectName(QString::fromLatin1(labelName));
    auto *edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(editName));
    edit->setMaxLength(255);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    label->setBuddy(edit);
    return edit;
}

TFnewdat::TFnewdat(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Fnewdat"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(GetLangText(95));
    auto *layout = new QVBoxLayout(this);

    Label1 = NewHeadingLabel(this);
    layout->addWidget(Label1);

    auto *info = new QHBoxLayout;
    Image3210 = new QLabel(this);
    Image3210->setObjectName(QStringLiteral("Image3210"));
    Image3210->setFixedSize(20, 20);
    Image3210->setProperty("tag", 0);
    Label11 = new QLabel(GetLangText(93) + QLatin1Char(' '), this);
    Label11->setObjectName(QStringLiteral("Label11"));
    info->addWidget(Image3210);
    info->addWidget(Label11);
    info->addStretch();
    layout->addLayout(info);

    auto *grid = new QGridLayout;
    Edit2 = AddField(grid, 0, "Edit2", "Label10", 94);
    Edit9 = AddField(grid, 1, "Edit9", "Label12", 22);
    Edit1 = AddField(grid, 2, "Edit1", "Label2", 11);
    Edit3 = AddField(grid, 3, "Edit3", "Label3", 12);
    // Date, Author, Category; an OfflineList DAT hides the first two, so that Category comes
    // right after the version.
    Edit4 = AddField(grid, 4, "Edit4", "Label5", 15);
    Edit5 = AddField(grid, 5, "Edit5", "Label6", 16);
    Edit6 = AddField(grid, 6, "Edit6", "Label7", 17);
    Edit7 = AddField(grid, 7, "Edit7", "Label8", 18);
    Edit8 = AddField(grid, 8, "Edit8", "Label9", 19);
    // AddField does not hand out labels, so this one is looked up by the name given above.
    // ShowMaskEdit later keeps the current mask mode in its tag.
    Label6 = findChild<QLabel *>(QStringLiteral("Label6"));
    Label6->setProperty("tag", 0);
    // Edits and labels are listed together so that a hidden row leaves no lone label behind. The
    // category row is left out because it stays visible for OfflineList DATs.
    for (const char *name : {"Edit4", "Label5", "Edit5", "Label6", "Edit7", "Label8", "Edit8", "Label9"})
        hideableRows.append(findChild<QWidget *>(QString::fromLatin1(name)));
    // Edit2 keeps this state in both modes; SetBuilderMode sets Edit9 and Edit3 again.
    for (QLineEdit *readOnly : {Edit2, Edit9, Edit3})
        readOnly->setReadOnly(true);
    Edit1->setMinimumWidth(420);
    layout->addLayout(grid);

    // The OfflineList masks.
    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto *masks = new QVBoxLayout(Panel2);
    masks->setContentsMargins(0, 0, 0, 0);
    auto *choose = new QHBoxLayout;
    TntSpeedButton3 = new QToolButton(Panel2);
    TntSpeedButton3->setObjectName(QStringLiteral("TntSpeedButton3"));
    TntSpeedButton2 = new QToolButton(Panel2);
    TntSpeedButton2->setObjectName(QStringLiteral("TntSpeedButton2"));
    // Being checkable and auto-exclusive under one parent, these two act as a pair of radio
    // buttons: one of them is always down, and it tells which mask is being edited.
    for (QToolButton *b : {TntSpeedButton3, TntSpeedButton2}) {
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        choose->addWidget(b);
    }
    TntSpeedButton3->setChecked(true);
    TntSpeedButton1 = new QToolButton(Panel2);
    TntSpeedButton1->setObjectName(QStringLiteral("TntSpeedButton1"));
    TntSpeedButton1->setIcon(QIcon::fromTheme(QStringLiteral("edit-undo")));
    choose->addStretch();
    choose->addWidget(TntSpeedButton1);
    masks->addLayout(choose);
    auto *maskRow = new QHBoxLayout;
    MaskLabel = new QLabel(Panel2);
    MaskLabel->setObjectName(QStringLiteral("Label13"));
    Edit10 = new QLineEdit(Panel2);
    Edit10->setObjectName(QStringLiteral("Edit10"));
    TntEdit1 = new QLineEdit(Panel2);
    TntEdit1->setObjectName(QStringLiteral("TntEdit1"));
    for (QLineEdit *e : {Edit10, TntEdit1})
        e->setMaxLength(255);
    // The filter goes on the naming mask alone, as its text ends up in file names; the description
    // mask accepts any character.
    InstallFileNameFilter(Edit10, true);
    maskRow->addWidget(MaskLabel);
    maskRow->addWidget(Edit10, 1);
    maskRow->addWidget(TntEdit1, 1);
    masks->addLayout(maskRow);
    auto *placeholderRow = new QHBoxLayout;
    for (int i = 0; i < 11; ++i) {
        auto *b = new QToolButton(Panel2);
        b->setObjectName(QStringLiteral("SpeedButton%1").arg(i + 1));
        b->setText(QString::fromLatin1(Placeholders[i].caption));
        // Tool buttons send their Enter and Leave events to the dialog's eventFilter, which fills
        // and clears the hint line.
        b->installEventFilter(this);
        connect(b, &QToolButton::clicked, this, [this, b] { MaskButtonClick(b); });
        placeholderRow->addWidget(b);
    }
    placeholderRow->addStretch();
    masks->addLayout(placeholderRow);
    Panel3 = new QLabel(Panel2);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFrameShape(QFrame::Panel);
    Panel3->setFrameShadow(QFrame::Sunken);
    masks->addWidget(Panel3);
    // The panel stays hidden until LoadHeader meets the OfflineList letter.
    Panel2->hide();
    layout->addWidget(Panel2);
    connect(TntSpeedButton3, &QToolButton::clicked, this, [this] { ShowMaskEdit(true); });
    connect(TntSpeedButton2, &QToolButton::clicked, this, [this] { ShowMaskEdit(false); });
    // Resets the mask on display and leaves the other one alone. The checked button is asked as
    // well because isVisible() is false for the edit as long as the dialog itself is not shown.
    connect(TntSpeedButton1, &QToolButton::clicked, this, [this] {
        if (Edit10->isVisible() || TntSpeedButton3->isChecked())
            Edit10->setText(Offlinelistfile);
        else
            TntEdit1->setText(DescMaskOrDefault(QString()));
    });

    auto *buttons = new QHBoxLayout;
    BitBtn1 = new QPushButton(QIcon::fromTheme(QStringLiteral("emblem-default")), QString(), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2 = new QPushButton(QIcon::fromTheme(QStringLiteral("dialog-ok")), QString(), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setDefault(true);
    BitBtn3 = new QPushButton(QIcon::fromTheme(QStringLiteral("dialog-cancel")), QString(), this);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn4 = new QPushButton(QIcon::fromTheme(QStringLiteral("process-stop")), QString(), this);
    BitBtn4->setObjectName(QStringLiteral("BitBtn4"));
    buttons->addStretch();
    for (QPushButton *b : {BitBtn1, BitBtn2, BitBtn3, BitBtn4})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    // Three of the four buttons accept the dialog, "no to all" included, so a caller must go by
    // Tag() and not by the dialog result. BitBtn3 rejects without setting tag, which is 0 in a new
    // dialog.
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Answer(2); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { Answer(1); });
    connect(BitBtn3, &QPushButton::clicked, this, [this] { reject(); });
    connect(BitBtn4, &QPushButton::clicked, this, [this] { Answer(3); });

    // These two calls give the buttons and the mask label their texts and bring the visible mask
    // edit in line with the button checked above.
    SetBuilderMode(false);
    ShowMaskEdit(true);
    TFmain::PrepareForm(this);
    Fnewdat = this;
}

TFnewdat::~TFnewdat()
{
    // A dialog created later may have taken the pointer over; it must not be cleared then.
    if (Fnewdat == this)
        Fnewdat = nullptr;
}

// Captions, visibility and read-only state are set for both values of the flag, so the mode can be
// switched back. The heading, today's date and the icon are written when switching on and are not
// undone when switching off.
void TFnewdat::SetBuilderMode(bool on)
{
    builderMode = on;
    Image3210->setProperty("tag", on ? 1 : 0);
    BitBtn1->setText(GetLangText(83));
    BitBtn2->setText(GetLangText(on ? 80 : 82));
    BitBtn3->setText(GetLangText(on ? 81 : 84));
    BitBtn4->setText(GetLangText(85));
    BitBtn1->setVisible(!on);
    BitBtn4->setVisible(!on);
    Edit9->setReadOnly(!on);
    Edit3->setReadOnly(!on);
    TntSpeedButton3->setText(GetLangText(151));
    TntSpeedButton2->setText(GetLangText(11));
    TntSpeedButton1->setToolTip(GetLangText(541));
    if (on) {
        Label1->setText(GetLangText(350));
        // Written in the system's short date format as plain text; a later LoadHeader overwrites
        // it.
        Edit4->setText(QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
        DrawFormatIcon(QStringLiteral("X"), Image3210);
    }
}

// Fills all the edits whatever the format, hidden ones too, so that StoreHeader gives back the
// values of fields the user never saw.
void TFnewdat::LoadHeader(const QString &caption, const QString &formatLetter, const TDatHeader &header)
{
    Label1->setText(caption);
    DrawFormatIcon(formatLetter, Image3210);
    Edit2->setText(header.file);
    Edit9->setText(header.name);
    Edit1->setText(header.description);
    Edit3->setText(header.version);
    Edit4->setText(header.date);
    Edit5->setText(header.author);
    Edit6->setText(header.category);
    Edit7->setText(header.homepage);
    Edit8->setText(header.email);
    Edit10->setText(header.romNamingMask);
    TntEdit1->setText(header.descriptionMask);
    const bool offline = formatLetter == QLatin1String("O");
    for (QWidget *w : hideableRows)
        w->setVisible(!offline);
    Panel2->setVisible(offline);
    if (offline) {
        for (QLineEdit *e : {Edit4, Edit5, Edit7, Edit8})
            e->setReadOnly(true);
        // Shows the edit that belongs to the checked button, so a choice made for an earlier DAT
        // is kept.
        ShowMaskEdit(TntSpeedButton3->isChecked());
    }
}

// The file name is not written back, so header.file keeps what the caller put there. Texts are
// taken as they stand; they are trimmed once the dialog has closed or after TrimFields.
void TFnewdat::StoreHeader(TDatHeader &header) const
{
    header.name = Edit9->text();
    header.description = Edit1->text();
    header.version = Edit3->text();
    header.date = Edit4->text();
    header.author = Edit5->text();
    header.category = Edit6->text();
    header.homepage = Edit7->text();
    header.email = Edit8->text();
    header.romNamingMask = Edit10->text();
    header.descriptionMask = TntEdit1->text();
}

// The description mask in TntEdit1 is not among the trimmed fields, so blanks at its ends are
// kept. A description of blanks alone becomes empty and is replaced by language text 282.
void TFnewdat::TrimFields()
{
    for (QLineEdit *e : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7, Edit8, Edit9, Edit10})
        e->setText(e->text().trimmed());
    if (Edit1->text().isEmpty())
        Edit1->setText(GetLangText(282));
}

void TFnewdat::DrawFormatIcon(const QString &formatLetter, QLabel *image)
{
    if (!image)
        return;
    // Centres a 16-pixel icon on the label's area: with the 20 by 20 label the margin is (20 - 16)
    // / 2 = 2 pixels on each side. The window colour is filled in first because a new pixmap has
    // undefined content.
    QPixmap pix(image->size().isValid() ? image->size() : QSize(20, 20));
    pix.fill(palette().color(QPalette::Window));
    {
        // The painter lives in its own block so that it has finished with the pixmap before the
        // label takes it.
        QPainter p(&pix);
        p.drawPixmap((pix.width() - 16) / 2, (pix.height() - 16) / 2, FormatLetterIcon(formatLetter).pixmap(16, 16));
    }
    image->setPixmap(pix);
    image->setProperty("formatLetter", formatLetter);
}

QString TFnewdat::DefaultSplitModeText()
{
    return QString::number(Deffilemode);
}

// Swaps the two edits, which share one place in the row. It does not touch the checked buttons, so
// a caller passes the value that agrees with them.
void TFnewdat::ShowMaskEdit(bool romNamingMask)
{
    Edit10->setVisible(romNamingMask);
    TntEdit1->setVisible(!romNamingMask);
    MaskLabel->setText(Label(romNamingMask ? 236 : 620));
    Label6->setProperty("tag", romNamingMask ? 1 : 0);
}

void TFnewdat::MaskButtonClick(QToolButton *button)
{
    // Goes by the checked button and not by visibility, so it also works while the dialog is
    // hidden.
    QLineEdit *edit = TntSpeedButton3->isChecked() ? Edit10 : TntEdit1;
    edit->insert(button->text()); // replaces the selection, caret after the inserted text
    // The click may have moved the focus to the button; giving it back lets the user type on after
    // the placeholder.
    edit->setFocus();
}

// Finds the hint from the button's object name: "SpeedButton3" leaves "3" after the 11-letter
// prefix, which picks Placeholders[2], "%s" with text 227. The "TntSpeedButton" names do not begin
// with the prefix and are ignored, as are a null control and numbers outside 1 to 11.
void TFnewdat::ShowMaskHint(QWidget *control)
{
    const QString name = control ? control->objectName() : QString();
    if (!name.startsWith(QLatin1String("SpeedButton")))
        return;
    bool ok = false;
    const int number = name.mid(11).toInt(&ok);
    if (!ok || number < 1 || number > 11)
        return;
    Panel3->setText(GetLangText(Placeholders[number - 1].hintText));
}

void TFnewdat::ClearMaskHint(QWidget *)
{
    Panel3->clear();
}

bool TFnewdat::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Enter)
        ShowMaskHint(qobject_cast<QWidget *>(watched));
    else if (event->type() == QEvent::Leave)
        ClearMaskHint(qobject_cast<QWidget *>(watched));
    // The events are watched and passed on, so the buttons still get their own hover effect.
    return QDialog::eventFilter(watched, event);
}

// The tag is set before accept(), so code that reacts to the closing already sees the answer.
// accept() leads to done(), where trimming a second time changes nothing.
void TFnewdat::Answer(int value)
{
    tag = value;
    TrimFields();
    accept();
}

void TFnewdat::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The dialog also works without a main window; registering and the heading's shadow are then
    // left out.
    if (Fmain) {
        Fmain->RegisterFormShown(this, true);
        TFmain::AddLabelShadow(Label1, this);
    }
    Edit1->setFocus();
}

// Accepting, rejecting and Esc all end here, which makes it the counterpart to the registration in
// showEvent. Trimming comes before the base call because that call hides the dialog and emits its
// signals, and their receivers should find the trimmed texts.
void TFnewdat::done(int result)
{
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
    TrimFields();
    QDialog::done(result);
}

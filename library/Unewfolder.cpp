/*
 * Prompts for one folder name in a modal dialog and hands the text back through a reference.
 * AskFolderName builds the dialog on the stack, fills it through Setup, runs it, and takes the
 * outcome from Tag rather than from the dialog result. Setup has to run before the dialog is
 * shown, because the constructor leaves the captions and the length limit unset. The global
 * Fnewfolder points at the dialog while it lives.
 */
#include "library/Unewfolder.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/Umain.h"
#include "library/ScriptedDialogs.h"

TFnewfolder *Fnewfolder = nullptr;

TFnewfolder::TFnewfolder(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Fnewfolder"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *layout = new QVBoxLayout(this);
    Label1 = NewHeadingLabel(this);
    layout->addWidget(Label1);

    auto *grid = new QGridLayout;
    Label4 = new QLabel(this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setMinimumWidth(320);
    InstallFileNameFilter(Edit1, true);
    Label3 = new QLabel(this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label2->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    grid->addWidget(Label4, 0, 0);
    grid->addWidget(Edit1, 0, 1);
    grid->addWidget(Label3, 1, 0);
    grid->addWidget(Label2, 1, 1);
    layout->addLayout(grid);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    BitBtn1 = new QPushButton(QIcon::fromTheme(QStringLiteral("dialog-ok")), QString(), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QIcon::fromTheme(QStringLiteral("dialog-cancel")), QString(), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        tag = 1;
        accept();
    });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { reject(); });
    connect(Edit1, &QLineEdit::returnPressed, BitBtn1, &QPushButton::click);
    TFmain::PrepareForm(this);
    Fnewfolder = this;
}

TFnewfolder::~TFnewfolder()
{
    // Cleared just when it still points here, since a dialog built later may have taken the global
    // over.
    if (Fnewfolder == this)
        Fnewfolder = nullptr;
}

void TFnewfolder::Setup(int captionText, int headingText, const QString &name, int maxLength, int reasonText)
{
    setWindowTitle(GetLangText(captionText));
    Label1->setText(GetLangText(headingText));
    Label4->setText(GetLangText(136) + QStringLiteral(" :"));
    Label2->setText(reasonText > 0 ? GetLangText(reasonText) : QString());
    BitBtn1->setText(GetLangText(80));
    BitBtn2->setText(GetLangText(81));
    // No room for a name: the box and Ok are both disabled, which leaves cancelling as the way
    // out, and the limit shows as a red 0.
    if (maxLength <= 0) {
        Edit1->setMaxLength(1);
        Edit1->setText(QString());
        Edit1->setEnabled(false);
        BitBtn1->setEnabled(false);
        Label3->setText(GetLangText(79) + QStringLiteral(" 0"));
        Label3->setStyleSheet(QStringLiteral("color: red;"));
    } else {
        Edit1->setMaxLength(maxLength);
        // A longer name is cut to the limit: with maxLength 5, "Arcade" starts as "Arcad".
        Edit1->setText(name.left(maxLength));
        Label3->setText(GetLangText(79) + QLatin1Char(' ') + QString::number(maxLength));
        Label3->setStyleSheet(QString());
    }
    if (Fmain)
        TFmain::AddLabelShadow(Label1, this);
}

QString TFnewfolder::FolderName() const
{
    return Edit1->text();
}

void TFnewfolder::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    // Selecting the whole name lets the first key typed replace it; a disabled box is left without
    // focus.
    if (Edit1->isEnabled()) {
        Edit1->setFocus();
        Edit1->selectAll();
    }
}

// accept() and reject() both end here, so the form is unregistered however the dialog closes.
void TFnewfolder::done(int result)
{
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
    QDialog::done(result);
}

bool AskFolderName(int captionText, int headingText, QString &name, int maxLength, int reasonText)
{
    TFnewfolder dialog(Fmain);
    dialog.Setup(captionText, headingText, name, maxLength, reasonText);
    ExecLibraryDialog(&dialog);
    // On a refusal name keeps the caller's value. Ok with an empty box returns true and an empty
    // name.
    if (dialog.Tag() != 1)
        return false;
    name = dialog.FolderName();
    return true;
}

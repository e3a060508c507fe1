/*
 * Runs a small modal dialog with two radio buttons and turns the answer into a number.
 * AskMameListChoice builds it, lets Setup fill in the captions, runs it and then reads Tag and
 * ItemIndex. The constructor leaves the captions empty, so Setup has to come before the dialog is
 * shown.
 */
#include "library/Usoftselect.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/Umain.h"
#include "library/ScriptedDialogs.h"

TFsoftselect *Fsoftselect = nullptr;

TFsoftselect::TFsoftselect(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("Fsoftselect"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto *layout = new QVBoxLayout(this);
    Label1 = NewHeadingLabel(this);
    layout->addWidget(Label1);

    TntRadioGroup1 = new QGroupBox(this);
    TntRadioGroup1->setObjectName(QStringLiteral("TntRadioGroup1"));
    auto *items = new QVBoxLayout(TntRadioGroup1);
    Item0 = new QRadioButton(TntRadioGroup1);
    Item0->setObjectName(QStringLiteral("TntRadioGroup1Item0"));
    Item1 = new QRadioButton(TntRadioGroup1);
    Item1->setObjectName(QStringLiteral("TntRadioGroup1Item1"));
    items->addWidget(Item0);
    items->addWidget(Item1);
    Item0->setChecked(true);
    layout->addWidget(TntRadioGroup1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    TntBitBtn1 = new QPushButton(QIcon::fromTheme(QStringLiteral("dialog-ok")), QString(), this);
    TntBitBtn1->setObjectName(QStringLiteral("TntBitBtn1"));
    TntBitBtn1->setDefault(true);
    TntBitBtn2 = new QPushButton(QIcon::fromTheme(QStringLiteral("dialog-cancel")), QString(), this);
    TntBitBtn2->setObjectName(QStringLiteral("TntBitBtn2"));
    buttons->addWidget(TntBitBtn1);
    buttons->addWidget(TntBitBtn2);
    layout->addLayout(buttons);
    // Keeps the window at the layout's size hint, so it resizes itself when Setup puts in the
    // texts.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // tag is set before accept closes the dialog; reject leaves it at 0, which is how the caller
    // tells the two apart.
    connect(TntBitBtn1, &QPushButton::clicked, this, [this] {
        tag = 1;
        accept();
    });
    connect(TntBitBtn2, &QPushButton::clicked, this, [this] { reject(); });
    TFmain::PrepareForm(this);
    Fsoftselect = this;
}

TFsoftselect::~TFsoftselect()
{
    // A newer instance may have taken over the global pointer, so it is cleared only while it
    // still points here.
    if (Fsoftselect == this)
        Fsoftselect = nullptr;
}

void TFsoftselect::Setup(int firstItemText)
{
    setWindowTitle(GetLangText(137));
    Label1->setText(GetLangText(580));
    TntRadioGroup1->setTitle(GetLangText(71));
    Item0->setText(GetLangText(firstItemText));
    Item1->setText(GetLangText(582));
    Item0->setChecked(true);
    TntBitBtn1->setText(GetLangText(80));
    TntBitBtn2->setText(GetLangText(81));
    if (Fmain)
        TFmain::AddLabelShadow(Label1, this);
}

int TFsoftselect::ItemIndex() const
{
    return Item1->isChecked() ? 1 : 0;
}

void TFsoftselect::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (Fmain)
        Fmain->RegisterFormShown(this, true);
    TntBitBtn1->setFocus();
}

void TFsoftselect::done(int result)
{
    // accept and reject both end in done, so the registration made in showEvent is undone either
    // way.
    if (Fmain)
        Fmain->RegisterFormShown(this, false);
    QDialog::done(result);
}

int AskMameListChoice(bool machineList)
{
    TFsoftselect dialog(Fmain);
    dialog.Setup(machineList ? 581 : 583);
    ExecLibraryDialog(&dialog);
    // The radio state counts only after Ok: Cancel with Item1 checked gives -1, Ok with it checked
    // gives 1.
    if (dialog.Tag() != 1)
        return -1;
    return dialog.ItemIndex();
}

/*
 * Shows a library dialog either through the normal modal route or, while a script object is
 * registered in ActiveScript, by feeding it queued actions. The queue outlives a single dialog:
 * actions left over when one closes go to the next one shown.
 */
#include "library/ScriptedDialogs.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QPointer>

#include "app/WindowServices.h"

namespace {
ScriptedDialogs *ActiveScript = nullptr;
}

ScriptedDialogs::ScriptedDialogs()
{
    ActiveScript = this;
}

ScriptedDialogs::~ScriptedDialogs()
{
    // A newer script may have taken over the registration, which must then stay.
    if (ActiveScript == this)
        ActiveScript = nullptr;
}

void ScriptedDialogs::Push(std::function<void(QDialog *)> action)
{
    queue.append(std::move(action));
}

void ScriptedDialogs::PushClick(const QString &buttonName)
{
    Push([buttonName](QDialog *d) { ClickDialogButton(d, buttonName); });
}

void ScriptedDialogs::Run(QDialog *dialog)
{
    shown.append(dialog->objectName());
    // An action may delete the dialog; the guard then turns null and is tested before the raw
    // pointer is used.
    QPointer<QDialog> guard = dialog;
    dialog->setResult(QDialog::Rejected);
    dialog->show();
    QCoreApplication::processEvents();
    while (guard && dialog->isVisible() && !queue.isEmpty()) {
        auto action = queue.takeFirst();
        action(dialog);
        QCoreApplication::processEvents();
    }
    if (guard && dialog->isVisible())
        dialog->reject();
}

void ExecLibraryDialog(QDialog *dialog)
{
    if (!dialog)
        return;
    if (ActiveScript) {
        ActiveScript->Run(dialog);
        return;
    }
    ShowFormOverOwner(dialog, true);
}

void ClickDialogButton(QDialog *dialog, const QString &buttonName)
{
    if (auto *button = dialog->findChild<QAbstractButton *>(buttonName))
        button->click();
}

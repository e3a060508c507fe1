#pragma once
// How the library's own dialogs (new DAT, update profile, new folder) are shown, and the test
// hook that answers them without a person.
//
// While a ScriptedDialogs object lives, ExecLibraryDialog shows the dialog without a modal loop
// and runs the queued actions on it, one after another, until the dialog has closed (an action
// typically fills fields and clicks a button by its designer name). With the queue empty the
// dialog is rejected, as Esc would.
#include <QDialog>
#include <QList>
#include <QString>
#include <functional>

class ScriptedDialogs
{
public:
    ScriptedDialogs();
    ~ScriptedDialogs();
    ScriptedDialogs(const ScriptedDialogs &) = delete;
    ScriptedDialogs &operator=(const ScriptedDialogs &) = delete;

    void Push(std::function<void(QDialog *)> action);
    // Pushes an action that clicks the named button.
    void PushClick(const QString &buttonName);
    // The object names of the dialogs shown, in order.
    const QStringList &Shown() const { return shown; }

    // Internal: runs the queue on a dialog.
    void Run(QDialog *dialog);

private:
    QList<std::function<void(QDialog *)>> queue;
    QStringList shown;
};

// Shows the dialog modally over the window in front (or runs the script).
void ExecLibraryDialog(QDialog *dialog);

// Clicks the named button of a dialog (tests' actions).
void ClickDialogButton(QDialog *dialog, const QString &buttonName);

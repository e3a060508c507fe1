#include "library/ImportDialogs.h"

#include <QElapsedTimer>

#include "app/UData.h"
#include "app/Umain.h"
#include "app/Uprocessing.h"
#include "library/ScriptedDialogs.h"
#include "library/Unewdat.h"
#include "library/Uupdatedat.h"

int TDialogImportAnswerer::AskNewDat(const QString &caption, const QString &formatLetter, TDatHeader &header)
{
    TFnewdat dialog(Fmain);
    dialog.LoadHeader(caption, formatLetter, header);
    ExecLibraryDialog(&dialog);
    dialog.StoreHeader(header);
    return dialog.Tag();
}

qint64 TDialogImportAnswerer::AskUpdateProfile(const QString &formatLetter, TDatHeader &header,
                                               const QList<TProfileMatch> &matches, bool &keepFolder)
{
    TFupdatedat dialog(Fmain);
    dialog.Load(DataModule1 ? &DataModule1->DBDatabase : nullptr, formatLetter, header, matches);
    ExecLibraryDialog(&dialog);
    dialog.StoreHeader(header);
    keepFolder = dialog.KeepFolder();
    return dialog.Target();
}

void TDialogImportAnswerer::StatusChanged()
{
    if (!Fprocessing)
        return;
    // The line is repainted at most four times a second, like the original status timer.
    static QElapsedTimer last;
    if (last.isValid() && last.elapsed() < 250 && !ImportStatusText.isEmpty())
        return;
    last.restart();
    QString line = ImportStatusText;
    if (ImportCounter != 0)
        line += QString::number(ImportCounter) + ImportCounterSuffix;
    SetProcessingLine(1, line);
}

void InstallImportDialogs()
{
    static TDialogImportAnswerer answerer;
    SetImportAnswerer(&answerer);
}

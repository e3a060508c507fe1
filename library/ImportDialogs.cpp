/*
 * Puts the import's questions and progress on screen. A question loads the header into a dialog,
 * runs it, writes the edited header back and returns the dialog's result. Status changes paint
 * from shared counters, and a timer repaints them until the text or the processing window is gone.
 */
#include "library/ImportDialogs.h"

#include <QCoreApplication>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include "app/LangTexts.h"
#include "app/TextHelpers.h"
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

TDialogImportAnswerer::~TDialogImportAnswerer()
{
    // Deleting the timer also ends its connection, so the callback cannot run on a destroyed
    // answerer.
    delete timer;
}

void TDialogImportAnswerer::StatusChanged()
{
    // The window is painted from its own thread only.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    // With nothing to show, the timer is stopped but kept, and the next status text starts it
    // again.
    if (!Fprocessing || ImportStatusText.isEmpty()) {
        if (timer)
            timer->stop();
        return;
    }
    if (!timer) {
        timer = new QTimer;
        timer->setInterval(250);
        // Repeats the test at each tick, since the window or text can go away without another
        // StatusChanged call.
        QObject::connect(timer, &QTimer::timeout, timer, [this] {
            if (!Fprocessing || ImportStatusText.isEmpty())
                timer->stop();
            else
                PaintStatus();
        });
    }
    // Every change is painted at once, so that no phase's line is lost to the timer's pace.
    PaintStatus();
    if (!timer->isActive())
        timer->start();
}

void TDialogImportAnswerer::PaintStatus()
{
    QString line = ImportStatusText;
    if (ImportCounter != 0)
        line += FormatThousands(double(ImportCounter)) + ImportCounterSuffix;
    if (ImportRomCounter != 0)
        line += QStringLiteral(" - ") + GetLangText(309) + QLatin1Char(' ') + FormatThousands(double(ImportRomCounter));
    // Ticks come four times a second even when no counter has moved, so an unchanged line is not
    // set again.
    if (Fprocessing && Fprocessing->Panel2 && Fprocessing->Panel2->text() == line)
        return;
    SetProcessingLine(1, line);
}

void TDialogImportAnswerer::ProfileReplaced(qint64 profileId)
{
    TFupdatedat::RefreshUpdatedProfile(profileId);
}

void InstallImportDialogs()
{
    // Static because only its address is installed, and imports use it long after this function
    // returns.
    static TDialogImportAnswerer answerer;
    SetImportAnswerer(&answerer);
}

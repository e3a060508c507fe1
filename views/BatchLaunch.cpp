/*
 * Starts a batch scan or rebuild for the profiles picked in the main window. Page 0 supplies the
 * selected rows and page 1 the open tabs; another page leaves the id list empty and nothing runs.
 * A scan goes to RunScanBatch without sources, while a rebuild first takes them from the current
 * drop or from one chosen folder, which is also kept in IniDirs.Rebuild as the next start point.
 */
#include "views/BatchLaunch.h"

#include <QFileDialog>
#include <QTabWidget>

#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/Umain.h"
#include "library/ProfileCommands.h"
#include "library/ProfileListPage.h"
#include "scanner/Uscan.h"
#include "views/ListDrops.h"

std::function<QString(const QString &, const QString &)> BatchFolderHook;

void BatchScanProfiles(bool scanOnly, bool activeTabOnly)
{
    const int page = Fmain && Fmain->PageControl1 ? Fmain->PageControl1->currentIndex() : 0;
    QStringList ids;
    if (page == 0) {
        for (const TProfileRow &row : SelectedProfileRows(ProfileListPage()))
            ids.append(QString::number(row.Id));
    } else if (page == 1) {
        ids = activeTabOnly ? QStringList{CallHook(MainHooks.GetCurrentProfileId)} : CallHook(MainHooks.OpenProfileTabIds);
        // Empty ids are dropped, so a tab without a profile id cannot start a batch by itself.
        ids.removeAll(QString());
    }
    if (ids.isEmpty())
        return;
    QStringList sources, droppedFiles;
    const bool fromDrop = page == 1 && activeTabOnly && TabDropInProgress();
    if (!scanOnly && fromDrop) {
        sources = CurrentListDrop().Folders;
        droppedFiles = CurrentListDrop().Files;
    } else if (!scanOnly) {
        const QString prompt = GetLangText(285) + QStringLiteral(" :");
        const QString start = DeepestExistingFolder(IniDirs.Rebuild);
        QString chosen;
        if (BatchFolderHook) {
            chosen = BatchFolderHook(prompt, start);
        } else {
            if (Fmain)
                Fmain->BeforeDialog();
            chosen = QFileDialog::getExistingDirectory(Fmain, prompt, start);
        }
        if (chosen.isEmpty())
            return;
        // The path is stored with a closing slash: "/data/in" becomes "/data/in/".
        if (!chosen.endsWith(QLatin1Char('/')))
            chosen += QLatin1Char('/');
        IniDirs.Rebuild = chosen;
        sources.append(chosen);
    }
    RunScanBatch(ids, scanOnly, sources, droppedFiles);
}

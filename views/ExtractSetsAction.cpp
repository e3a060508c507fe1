/*
 * Extracts or copies the sets selected in the set list, or the ROMs selected in the ROM list, into
 * one destination folder and closes with a single message. The destination is settled first, then
 * the selection and the profile's three folders are read once for the whole run. Each set goes to
 * TSetExtraction as a name, its paths and its ROMs, between one Begin and one End. Database errors
 * are caught inside that span, so End and HideProcessing are still reached.
 */
#include "views/ExtractSetsAction.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QTreeView>

#include "app/EventPump.h"
#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Uprocessing.h"
#include "platform/db/AbsQuery.h"
#include "scanner/ArchiveSlots.h"
#include "views/ProfileTab.h"
#include "views/ProfileTabModels.h"
#include "views/ProfileTabRows.h"
#include "views/ScannerPage.h"
#include "views/SetExtraction.h"
#include "views/SetPaths.h"

std::function<QString(const QString &caption, const QString &start)> ChooseExtractFolderHook;

namespace {

struct TProfileFolder
{
    QString folder; // with a trailing "/", or "" when unusable
    int compression = 0;
};

// The folders of the three types as the set paths use them: samples and CHDs without a folder
// of their own live in the ROMs folder, in the default container of their type.
void ProfileFolders(qint64 profile, TProfileFolder out[3])
{
    const int defaults[3] = {Defromscomp, Defsamplescomp, Defchdscomp};
    bool rowFound[3] = {};
    for (int type = 0; type < 3; ++type) {
        out[type] = TProfileFolder{};
        if (!DataModule1 || !DataModule1->DBDatabase.connected())
            continue;
        try {
            AbsQuery q;
            q.setDatabase(&DataModule1->DBDatabase);
            q.setSql(QStringLiteral("SELECT Path, Compression FROM Directories WHERE Profile = :p AND Type = :t ORDER BY ID LIMIT 1"));
            q.setParam(QStringLiteral("p"), profile);
            q.setParam(QStringLiteral("t"), QString::number(type));
            q.open();
            if (!q.eof()) {
                rowFound[type] = true;
                out[type].folder = q.fields(0).asString();
                out[type].compression = q.fields(1).asInteger();
            }
        } catch (const DbError &) {
        }
        // Type 0 is read first because the other two borrow its folder. A row with an empty path
        // keeps its own compression; a type without a row takes the default.
        if (type > 0 && out[type].folder.isEmpty() && !out[0].folder.isEmpty()) {
            out[type].folder = out[0].folder;
            if (!rowFound[type])
                out[type].compression = defaults[type];
        }
    }
    // This comes after the borrowing, so a samples folder that is set but gone from disk becomes
    // "" and is not replaced by the ROMs folder.
    for (int type = 0; type < 3; ++type)
        if (!out[type].folder.isEmpty())
            out[type].folder = QFileInfo(out[type].folder).isDir() ? IncludeTrailingSlash(out[type].folder) : QString();
}

// SetName must be filled in before the call, since the paths are built from it. A type without a
// usable folder gets an empty path.
void FillSetPaths(TExtractionSet &set, const TProfileFolder folders[3])
{
    for (int type = 0; type < 3; ++type) {
        set.Folders[type] = folders[type].folder;
        set.SetPaths[type] = folders[type].folder.isEmpty() ? QString()
                                                             : SetPathInFolder(folders[type].folder, set.SetName, folders[type].compression);
    }
}

QList<int> SelectedRows(QTreeView *view)
{
    QList<int> rows;
    for (const QModelIndex &index : view->selectionModel()->selectedRows())
        rows << index.row();
    // selectedRows() promises no order; sorted, the sets are worked through as the list shows
    // them.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QString ChooseDestination(bool toDesktop)
{
    if (toDesktop)
        return DesktopFolder();
    const QString caption = GetLangText(483) + QStringLiteral(" :");
    const QString start = DeepestExistingFolder(IniDirs.Extract);
    const QString chosen = ChooseExtractFolderHook ? ChooseExtractFolderHook(caption, start)
                                                   : QFileDialog::getExistingDirectory(Fmain, caption, start);
    // A cancelled dialog leaves the remembered folder as it was. Otherwise "/home/x" is kept as
    // "/home/x/", while "/" stays unchanged.
    if (chosen.isEmpty())
        return QString();
    IniDirs.Extract = chosen.endsWith(QLatin1Char('/')) ? chosen : chosen + QLatin1Char('/');
    return IniDirs.Extract;
}

} // namespace

void ExtractSets(bool fromSetList, bool copyWhole, bool toDesktop)
{
    TScannerPage *page = ScannerPage();
    TProfileTab *tab = page ? page->Tab(page->GetCurrentProfileId()) : nullptr;
    if (!tab || !Fmain)
        return;
    const QString destination = ChooseDestination(toDesktop);
    // Cancelling ends here, before the progress display opens, so there is nothing to close.
    if (destination.isEmpty() || !QFileInfo(destination).isDir())
        return;
    const QList<int> rows = SelectedRows(fromSetList ? tab->VirtualStringTree1 : tab->VirtualStringTree3);
    TProfileFolder folders[3];
    ProfileFolders(tab->ProfileId(), folders);

    Fmain->ShowProcessing(true);
    TArchiveSlots archives;
    // Subfolders are asked for only when sets are extracted from the set list with the setting on,
    // not for whole copies or for ROMs picked in the ROM list.
    TSetExtraction run(archives, destination, copyWhole, fromSetList && !copyWhole && Extractdir);
    run.StopRequested = [] { return ProcessingStopRequested(); };
    run.ShowLine = [](int line, const QString &text) { SetProcessingLine(line, text); };
    run.PumpEvents = [] { PumpEvents(); };
    run.Begin();
    AbsDatabase &db = tab->Database();
    try {
        if (fromSetList) {
            for (int row : rows) {
                // Stopping leaves the loop, not the function: what was done so far is still
                // counted and reported.
                if (ProcessingStopRequested())
                    break;
                const TSetRow *setRow = tab->SetModel->Row(row);
                if (!setRow)
                    continue;
                TExtractionSet set;
                set.SetName = setRow->Gamename;
                FillSetPaths(set, folders);
                AbsQuery q;
                q.setDatabase(&db);
                q.setSql(QStringLiteral("SELECT Romname, Type FROM TD WHERE Setname = :s ORDER BY CONT"));
                q.setParam(QStringLiteral("s"), setRow->Id);
                q.open();
                for (; !q.eof(); q.next())
                    set.Roms << TExtractionRom{q.fields(0).asString(), q.fields(1).asString().toInt()};
                // Closed before the extraction starts, so the query is not held open while files
                // are written and events are handled.
                q.close();
                run.ExtractSet(set);
                PumpEvents();
            }
        } else {
            // The ROM list shows one set, so a single TExtractionSet carries just the selected
            // ROMs.
            TExtractionSet set;
            set.SetName = db.queryValue(QStringLiteral("SELECT Gamename FROM TM WHERE ID = :id"),
                                        {{QStringLiteral("id"), tab->RomSetTag()}})
                              .toString();
            FillSetPaths(set, folders);
            for (int row : rows)
                if (const TRomRow *rom = tab->RomModel->Row(row))
                    set.Roms << TExtractionRom{rom->Romname, rom->Type.toInt()};
            run.ExtractSet(set);
        }
    } catch (const DbError &e) {
        // The error ends the loop at that set, while the count of earlier ones stays.
        run.Errors << QString::fromUtf8(e.what());
    }
    run.End();
    Fmain->HideProcessing();
    for (const QString &line : run.Errors)
        Fmain->AddErrorLine(line);
    const QString summary = QString::number(run.Count) + QLatin1Char(' ') + GetLangText(486);
    // Three outcomes: 5 extracted without errors gives a plain note, 5 with one error gives a
    // warning with the error above the count, and 0 is shown as an error even when no other line
    // explains it.
    if (run.Count > 0 && Fmain->ErrorList.isEmpty()) {
        ShowInfoMessage(summary);
    } else {
        Fmain->ErrorList.append(summary);
        if (run.Count > 0)
            ShowWarningMessage(Fmain->ErrorList.join(QLatin1Char('\n')));
        else
            ShowErrorMessage(Fmain->ErrorList.join(QLatin1Char('\n')));
    }
    Fmain->ErrorList.clear();
}

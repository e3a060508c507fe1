/*
 * Joins the main window to the profile library by storing lambdas in MainHooks and in the
 * library's own hook variables. The lambdas that work on the profile list page look it up at each
 * call, so installing them needs no page yet. Some create the page on demand; the others do
 * nothing, or return a default, while there is none.
 */
#include "library/LibraryHooks.h"

#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "library/DatImportFrontEnd.h"
#include "library/FolderTreeView.h"
#include "library/ImportAnswers.h"
#include "library/ImportDialogs.h"
#include "library/MainDatabase.h"
#include "library/OfflineListMasks.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"

namespace {

// The profile list's default column widths; the settings file may change them.
const int DefaultColumnWidths[ProfileColumnCount] = {300, 150, 120, 120, 100, 100, 150, 150, 150, 300};

} // namespace

void InstallLibraryHooks()
{
    InstallMainDatabaseHooks();
    InstallImportDialogs();
    // Has to happen before the settings are read, since a later copy would overwrite the widths
    // they gave.
    for (int i = 0; i < ProfileColumnCount; ++i)
        ColumnWidths[i] = DefaultColumnWidths[i];

    MainHooks.SetFolderTreeBusy = [](bool busy) {
        if (TProfileListPage *page = EnsureProfileListPage())
            page->TreeView1->SetTag(busy ? 1 : 0);
    };
    // The expanded folders go to whichever main database is connected at the time of the call, so
    // this belongs before a switch to another file.
    MainHooks.StoreFolderTreeExpanded = [] {
        TProfileListPage *page = ProfileListPage();
        if (page && DataModule1 && DataModule1->DBDatabase.connected())
            page->TreeView1->StoreExpanded(DataModule1->DBDatabase);
    };
    MainHooks.ClearFolderTree = [] {
        if (TProfileListPage *page = ProfileListPage())
            page->TreeView1->ClearTree();
    };
    MainHooks.ClearProfileList = [] {
        if (TProfileListPage *page = ProfileListPage())
            page->ClearProfileList();
    };
    MainHooks.UpdateSelectedPanel = [] {
        if (TProfileListPage *page = ProfileListPage())
            page->UpdateSelectedPanel();
    };
    MainHooks.UpdateShowingPanel = [](int rows) {
        if (TProfileListPage *page = ProfileListPage())
            page->UpdateShowingPanel(rows);
    };
    MainHooks.FocusStartControls = [] {
        if (TProfileListPage *page = ProfileListPage())
            page->FocusStartControls();
    };
    MainHooks.DefaultRomNamingMask = [] { return DefaultRomNamingMask(); };
    MainHooks.ValidateRomNamingMask = [](const QString &mask) { return ValidateRomNamingMask(mask); };
    MainHooks.ResetNewDatChoice = [] { NewDatChoice = 0; };
    // The Profiles page is built at the main window's first translation, after its settings are
    // read; later calls re-caption it.
    MainHooks.TranslateMainFormParts.push_back([] {
        if (TProfileListPage *page = EnsureProfileListPage())
            page->Translate();
    });

    FillFolderTreeHook = [] {
        TProfileListPage *page = EnsureProfileListPage();
        if (page && DataModule1)
            page->TreeView1->FillFromDatabase(DataModule1->DBDatabase);
    };
    RefreshProfileListHook = [] {
        if (TProfileListPage *page = ProfileListPage())
            page->RefreshProfileList(true);
    };
    // This is a copy, so it has to follow the assignment above, and setting RefreshProfileListHook
    // again later does not change it.
    RefreshProfileListAfterImportHook = RefreshProfileListHook;
    // Without a page the answer is 0, the ID of the default folder that EnsureDefaultFolderRow
    // puts into the Tree table.
    ImportTargetFolderHook = [] {
        TProfileListPage *page = ProfileListPage();
        return page ? page->TreeView1->FolderIdOf(page->TreeView1->currentItem()) : 0;
    };
}

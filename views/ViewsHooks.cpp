#include "views/ViewsHooks.h"

#include "app/MainHooks.h"
#include "views/ScannerPage.h"

void InstallViewsHooks()
{
    MainHooks.GetCurrentProfileId = [] {
        TScannerPage *page = ScannerPage();
        return page ? page->GetCurrentProfileId() : QString();
    };
    MainHooks.RefreshProfileTab = [](bool sets, bool roms, const QString &id, bool progress, bool keepFocus) {
        if (TScannerPage *page = ScannerPage())
            page->RefreshProfileTab(sets, roms, id, progress, keepFocus);
    };
    MainHooks.FillProfileTables = [](bool sets, bool roms, const QString &id) {
        if (TScannerPage *page = ScannerPage())
            page->FillProfileTables(sets, roms, id);
    };
    MainHooks.OpenProfileTab = [](const QString &id, const QString &description) {
        if (TScannerPage *page = EnsureScannerPage())
            page->OpenProfileTab(id, description);
    };
    MainHooks.CloseProfileTab = [](const QString &id) {
        if (TScannerPage *page = ScannerPage())
            page->CloseProfileTab(id);
    };
    MainHooks.CloseAllProfileTabs = [] {
        if (TScannerPage *page = ScannerPage())
            page->CloseAllProfileTabs();
    };
    MainHooks.TranslateListColumns = [] {
        if (TScannerPage *page = ScannerPage())
            page->TranslateListColumns();
    };
    MainHooks.FindInList = [](QAbstractItemView *list, bool down, QLineEdit *box, const QString &field) {
        FindInList(list, down, box, field);
    };
    MainHooks.SpeedButton6Click = [] {
        if (TScannerPage *page = ScannerPage())
            page->SpeedButton6Click();
    };
    // The Scanner page is built at the main window's first translation; later calls re-caption it.
    MainHooks.TranslateMainFormParts.push_back([] {
        if (TScannerPage *page = EnsureScannerPage())
            page->Translate();
    });
}

#include "views/ViewsHooks.h"

#include "app/MainHooks.h"
#include "views/BuilderHooks.h"
#include "views/ProfileTab.h"
#include "views/ScannerPage.h"

#include <QTabWidget>
#include <QVariant>

void InstallViewsHooks()
{
    InstallBuilderHooks();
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
    MainHooks.OpenProfileTabIds = [] {
        QStringList ids;
        if (TScannerPage *page = ScannerPage())
            for (int i = 0; i < page->PageControl2->count(); ++i) {
                const QString name = page->PageControl2->widget(i)->objectName();
                ids << name.mid(name.lastIndexOf(QLatin1Char('_')) + 1);
            }
        return ids;
    };
    MainHooks.ActivateProfileTab = [](const QString &id) {
        TScannerPage *page = ScannerPage();
        TProfileTab *tab = page ? page->Tab(id) : nullptr;
        if (tab && page->PageControl2->currentWidget() != tab->TabSheet7)
            page->PageControl2->setCurrentWidget(tab->TabSheet7); // the strip's change refreshes the tab
    };
    MainHooks.ProfileTabStateImage = [](const QString &id) {
        TScannerPage *page = ScannerPage();
        if (!page || !page->Tab(id))
            return -1;
        const QVariant image = page->PageControl2->property(("imageIndex_" + id).toLatin1().constData());
        return image.isValid() ? image.toInt() : -1;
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

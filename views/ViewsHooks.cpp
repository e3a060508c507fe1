/*
 * Connects hooks that other code calls to the functions and pages of the profile views, so that
 * the callers need not know these views. The lambdas hold no page pointer: they ask for the
 * Scanner page at the time of the call, and most do nothing or return an empty result while there
 * is none. Opening a tab and translating use EnsureScannerPage instead, so they can bring the page
 * into being.
 */
#include "views/ViewsHooks.h"

#include "app/EventPump.h"
#include "app/MainHooks.h"
#include "platform/archive/ArchiveEvents.h"
#include "scanner/Uscan.h"
#include "views/BatchLaunch.h"
#include "views/BuilderHooks.h"
#include "views/EmulatorMenu.h"
#include "views/ExtractSetsAction.h"
#include "views/ProfileTab.h"
#include "views/ScannerPage.h"
#include "views/SetImages.h"
#include "views/TabStrip.h"

#include <QTabWidget>
#include <QVariant>
#include <QWidget>

// Not repeatable without effect: a second call would append another translation part and wrap the
// StaticText1Click handler around itself.
void InstallViewsHooks()
{
    ScanProfileTabHook = [](const QString &id) { OpenScanWindow(id); };
    BatchScanProfilesHook = [](bool scanOnly, bool activeTabOnly) { BatchScanProfiles(scanOnly, activeTabOnly); };
    MainHooks.BatchScanProfiles = [](bool scan, bool fromTabs) { BatchScanProfiles(scan, fromTabs); };
    InstallBuilderHooks();
    MainHooks.ExtractSets = [](bool fromSetList, bool copyWhole, bool toDesktop) { ExtractSets(fromSetList, copyWhole, toDesktop); };
    MainHooks.BuildEmulatorMenu = [](QMenu *setListMenu) { BuildEmulatorMenu(setListMenu); };
    // Long zip extractions on the window's own thread (import, set extraction) keep it painted
    // and its Stop button alive; on a worker the pump does nothing.
    ArchiveProgressHook = [] { PumpEvents(); };
    // An empty string stands for no Scanner page; ShowSceneCopyWindow, for one, treats an empty id
    // as nothing to do.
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
                // The id is the part of the tab page's object name after its last underscore, so a
                // name ending in "_0012" gives "0012". Without an underscore lastIndexOf returns
                // -1 and the whole name is taken.
                const QString name = page->PageControl2->widget(i)->objectName();
                ids << name.mid(name.lastIndexOf(QLatin1Char('_')) + 1);
            }
        return ids;
    };
    // An id without an open tab is ignored, and a tab that is already current is left alone.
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
        // The image number is kept as a dynamic property of the tab widget, one per id, such as
        // "imageIndex_0012". A tab with no number recorded gives -1, the same answer as a tab that
        // is not open.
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
    MainHooks.ShowSetImages = [] {
        if (TSetImages *images = SetImages())
            images->ShowSetImages();
    };
    MainHooks.MakeNotAvailableImage = [] { MakeNotAvailableImage(); };
    // The close button over the active profile tab closes it; other strips keep their own handler.
    MainHooks.StaticText1Click = [previous = MainHooks.StaticText1Click](QWidget *button) {
        TScannerPage *page = ScannerPage();
        if (page && button && button->property("tabStrip").value<QObject *>() == page->PageControl2) {
            if (TTabStrip *strip = TabStrip())
                strip->SpeedButton12Click();
            // The click counts as handled even when there is no strip, and is not passed on to the
            // previous handler.
            return;
        }
        if (previous)
            previous(button);
    };
    // The Scanner page is built at the main window's first translation; later calls re-caption it.
    MainHooks.TranslateMainFormParts.push_back([] {
        if (TScannerPage *page = EnsureScannerPage())
            page->Translate();
    });
}

#include "views/BuilderHooks.h"

#include "app/MainHooks.h"
#include "views/BuilderPage.h"

void InstallBuilderHooks()
{
    MainHooks.SendToBuilder = [](int mode) {
        if (TBuilderPage *page = EnsureBuilderPage())
            page->SendToBuilder(mode != 0);
    };
    MainHooks.FillBuilderList = [](const QString &command) {
        // Runs on the database worker: only what the sender left for it is read.
        TBuilderPage::FillBuilderList(command);
    };
    MainHooks.UpdateBuilderCounters = [] {
        if (TBuilderPage *page = BuilderPage())
            page->UpdateBuilderCounters();
    };
    MainHooks.UpdateBuilderSelectedPanel = [] {
        if (TBuilderPage *page = BuilderPage())
            page->UpdateBuilderSelectedPanel();
    };
    MainHooks.UpdateSourcePanel = [] {
        if (TBuilderPage *page = BuilderPage())
            page->UpdateSourcePanel();
    };
    MainHooks.ClearBuilderList = [] {
        if (TBuilderPage *page = BuilderPage())
            page->ClearBuilderList();
    };
    // The page is built at the main window's first translation; later calls re-caption it.
    MainHooks.TranslateMainFormParts.push_back([] {
        if (TBuilderPage *page = EnsureBuilderPage())
            page->Translate();
    });
}

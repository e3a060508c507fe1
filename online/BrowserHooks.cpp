/*
 * Connects the main window's hook table to the browser page. The hooks look the page up when they
 * are called, not when they are installed, so installing them needs no page or window. Opening an
 * address and translating create the page if it can be created; the others use an existing page
 * and otherwise do nothing or answer null or false.
 */
#include "online/BrowserHooks.h"

#include <QTabWidget>
#include <QVariant>

#include "app/MainHooks.h"
#include "app/Umain.h"
#include "online/BrowserAddresses.h"
#include "online/BrowserPage.h"
#include "online/BrowserView.h"
#include "online/UrlsDatabase.h"

void InstallBrowserHooks()
{
    MainHooks.BrowserAvailable = [] { return BrowserEngineUsable(); };
    MainHooks.OpenUrlsDatabase = [] { return OpenUrlsDatabase(); };
    MainHooks.OpenUrl = [](const QString &url, bool newTab, bool force) {
        // There is no page when the engine is not usable or the main window has no sheet for it
        // yet; newTab and force then have no effect.
        TBrowserPage *page = BrowserEngineUsable() ? EnsureBrowserPage() : nullptr;
        if (page) {
            page->OpenUrl(url, newTab, force);
            return;
        }
        // No browser page: the desktop's browser, for web addresses and the user's local files.
        const QString address = TrimAddress(url);
        if (!address.isEmpty() && !IsAboutBlank(address) && MayOpenWithDesktop(address))
            OpenWithDesktop(address);
    };
    MainHooks.ActiveBrowser = []() -> QWidget * {
        TBrowserPage *page = BrowserPage();
        return page ? page->ActiveBrowser() : nullptr;
    };
    MainHooks.ActiveBrowserNavigated = [] {
        TBrowserPage *page = BrowserPage();
        TTabSheetEx *tab = page ? page->ActiveTab() : nullptr;
        return tab && tab->navigated;
    };
    MainHooks.ShowBrowserStartPage = [](QWidget *browser, int kind) {
        if (TBrowserPage *page = BrowserPage())
            page->ShowBrowserStartPage(qobject_cast<TBrowserView *>(browser), kind);
    };
    MainHooks.UpdateBrowserTabState = [](QWidget *browser) {
        if (TBrowserPage *page = BrowserPage())
            page->UpdateBrowserTabState(qobject_cast<TBrowserView *>(browser));
    };
    MainHooks.SpeedButton59Click = [] {
        if (TBrowserPage *page = BrowserPage())
            page->SpeedButton59Click();
    };
    MainHooks.ShowStartPagesAgain = [] {
        if (TBrowserPage *page = BrowserPage())
            page->ShowStartPagesAgain();
    };
    // The tab close button over a browser tab closes it; other strips keep their own handler.
    auto previous = MainHooks.StaticText1Click;
    // The handler found at installation is kept in the closure and called for close buttons of
    // other strips, so it has to be set before this runs.
    MainHooks.StaticText1Click = [previous](QWidget *closeButton) {
        TBrowserPage *page = BrowserPage();
        if (page && closeButton && closeButton->property("tabStrip").value<QObject *>() == page->PageControl3) {
            page->SpeedButton52Click();
            return;
        }
        if (previous)
            previous(closeButton);
    };
    // Added to the list rather than assigned, so the other translation steps stay. An unusable
    // engine is checked first, so that no page is built just to be translated.
    MainHooks.TranslateMainFormParts.push_back([] {
        if (!BrowserEngineUsable())
            return;
        if (TBrowserPage *page = EnsureBrowserPage())
            page->Translate();
    });
}

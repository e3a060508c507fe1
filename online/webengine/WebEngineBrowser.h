#pragma once
// The browser page's engine: Qt WebEngine behind TBrowserView (online/BrowserView.h). This is the
// only place that includes Qt WebEngine.

// Registers the engine with the browser page. Call once, after the application object exists.
void InstallWebEngineBrowser();

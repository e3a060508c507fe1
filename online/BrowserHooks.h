#pragma once
// Fills the main window's hooks that belong to the browser page (opening addresses, the browser
// tabs, the history and favourites database). Called once at start-up, before the main window
// exists. The page engine registers itself separately (online/webengine/WebEngineBrowser.h).
void InstallBrowserHooks();

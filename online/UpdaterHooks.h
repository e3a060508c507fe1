#pragma once
// Installs the updaters' members of MainHooks: the updater page of the main window and the
// OfflineList updater of a profile tab.
void InstallUpdaterHooks();

#include "online/UpdaterHooks.h"

#include "app/MainHooks.h"
#include "online/Uofflineupdate.h"
#include "online/Uupdater.h"

void InstallUpdaterHooks()
{
    MainHooks.ShowOfflineListUpdater = [](const QString &id) { ShowOfflineListUpdater(id, false); };
    // The updater is one of the page control's button tabs; the others keep their handler.
    std::function<void(int)> previous = MainHooks.PageButtonClicked;
    MainHooks.PageButtonClicked = [previous](int tab) {
        if (tab == 4)
            ShowUpdaterWindow();
        else if (previous)
            previous(tab);
    };
}

#include "views/ReportHooks.h"

#include "app/MainHooks.h"
#include "views/Uchart.h"
#include "views/Ureport.h"

void InstallReportHooks()
{
    MainHooks.SpeedButton7Click = ShowProfileListReport;
    MainHooks.SpeedButton29Click = ShowTabReport;
    // The statistics page is one of the page control's button tabs; the others keep whatever
    // handler was installed before.
    std::function<void(int)> previous = MainHooks.PageButtonClicked;
    MainHooks.PageButtonClicked = [previous](int tab) {
        if (tab == 5)
            ShowStatisticsWindow();
        else if (previous)
            previous(tab);
    };
}

#include "views/ReportHooks.h"

#include "app/MainHooks.h"
#include "views/ScannerPage.h"
#include "views/Uchart.h"
#include "views/Ureport.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QTreeView>

namespace {

QStringList HeaderCaptions(const QTreeView *list)
{
    QStringList captions;
    const QAbstractItemModel *model = list->model();
    for (int c = 0; model && c < model->columnCount(); ++c)
        captions << model->headerData(c, Qt::Horizontal).toString();
    return captions;
}

// What the report window needs of the tab the lists point at.
bool TabReportContext(TReportTabContext &context)
{
    if (!CurrentTab.SetList || !CurrentTab.RomList || !CurrentTab.Database || !CurrentTab.SetList->model())
        return false;
    context.db = CurrentTab.Database;
    context.offlineList = CurrentTab.OfflineList;
    context.setColumns = HeaderCaptions(CurrentTab.SetList);
    context.romColumns = HeaderCaptions(CurrentTab.RomList);
    context.rows = CurrentTab.SetList->model()->rowCount();
    context.selected.clear();
    if (QItemSelectionModel *selection = CurrentTab.SetList->selectionModel())
        for (const QModelIndex &row : selection->selectedRows())
            context.selected.insert(row.row());
    context.showAvailable = CurrentTab.ShowHave;
    context.showMissing = CurrentTab.ShowMissing;
    return true;
}

} // namespace

void InstallReportHooks()
{
    MainHooks.SpeedButton7Click = ShowProfileListReport;
    MainHooks.SpeedButton29Click = ShowTabReport;
    CurrentTabReportContext = TabReportContext;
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

// The page tabs that act as buttons: updater, statistics, community, settings and home page.
#include <QTabWidget>
#include <QUrl>

#include "app/Guarded.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Usettings.h"
#include "app/WindowServices.h"
#include "platform/DesktopServices.h"

namespace {

// The updater never searches the groups 3, 12 and 13; true when any other group is selected.
bool PrepareDatGroupsForUpdater()
{
    // Entries have the form number|flag, and the match is on the whole entry: "12|1" becomes
    // "12|0". The shared list itself is edited, so these groups stay deselected afterwards.
    for (QString &entry : DatGroupSelection) {
        if (entry == QLatin1String("3|1") || entry == QLatin1String("12|1") || entry == QLatin1String("13|1"))
            entry[entry.size() - 1] = QLatin1Char('0');
    }
    // Counted only after the switch-off above, so a selection of just "3|1" and "13|1" gives
    // false, as an empty list does, and the caller shows a warning instead of starting the
    // updater.
    for (const QString &entry : std::as_const(DatGroupSelection)) {
        if (entry.section(QLatin1Char('|'), 1, 1) == QLatin1String("1"))
            return true;
    }
    return false;
}

} // namespace

void TFmain::PageButtonAction(int tab)
{
    switch (tab) {
    case 4:
        if (PrepareDatGroupsForUpdater())
            CallHook(MainHooks.PageButtonClicked, 4);
        else
            ShowWarningMessage(GetLangText(370));
        break;
    case 5:
        CallHook(MainHooks.PageButtonClicked, 5);
        break;
    case 6:
        ShowCommunityWindow();
        break;
    case 7:
        ShowSettingsWindow();
        break;
    case 8:
        if (Homepage.trimmed().isEmpty())
            ShowInfoMessage(NoHomePageText());
        else
            OpenUrl(Homepage, true, false);
        break;
    default:
        return;
    }
    // After tab 6 the focus is not pulled back to the page, which would take it from the community
    // window.
    if (tab != 6)
        RestoreFocus();
    // Releases the hold set by the tab click or key; PageControl1Change does that itself only for
    // pages 0 to 3.
    CallHook(MainHooks.SetFolderTreeBusy, false);
    update();
    FlushMouseMessages();
    FlushKeyboardMessages();
}

void TFmain::ShowSettingsWindow()
{
    TFsettings window(this);
    ShowFormOverOwner(&window, true);
}

void TFmain::RichEditURLClick(QTextEdit *, const QString &link, Qt::MouseButton button)
{
    if (button != Qt::LeftButton)
        return;
    QString address = link.trimmed();
    // "<abc>" becomes "abc"; a bare "<>" has nothing inside and stays as it is.
    if (address.size() > 2 && address.startsWith(QLatin1Char('<')) && address.endsWith(QLatin1Char('>')))
        address = address.mid(1, address.size() - 2);
    if (IsFileUrl(address))
        ShowInFileManager(QUrl(address).isLocalFile() ? QUrl(address).toLocalFile() : address);
    else if (IsWebUrl(address))
        OpenUrl(address, true, false);
}

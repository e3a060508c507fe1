// The main window's operations that belong to the subsystems above the shell: each one runs the
// hook its subsystem installed (app/MainHooks.h) and does nothing until then.
#include <QApplication>

#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/Umain.h"
#include "platform/DesktopServices.h"
#include "platform/SystemServices.h"

// Holds the hook table through which the main window reaches the subsystems, with thin forwarding
// methods over it. A call passes from the TFmain method through CallHook to the installed
// function, and a result such as the profile id or the active browser comes back the same way.
// Only the user name check and the alert for attention have logic of their own here; the two alert
// methods share the Flashing flag.
TMainHooks MainHooks;

namespace {

// Asked anew on each call and not kept, so the alert methods compare with the window that exists
// at that moment. The result can be null.
QWidget *CommunityWindow()
{
    return CallHook(MainHooks.CommunityWindow);
}

} // namespace

QString TFmain::GetCurrentProfileId() { return CallHook(MainHooks.GetCurrentProfileId); }

void TFmain::RefreshProfileTab(bool sets, bool roms, const QString &id, bool progress, bool keepFocus)
{
    CallHook(MainHooks.RefreshProfileTab, sets, roms, id, progress, keepFocus);
}

void TFmain::FillProfileTables(bool sets, bool roms, const QString &id) { CallHook(MainHooks.FillProfileTables, sets, roms, id); }
void TFmain::OpenProfileTab(const QString &id, const QString &description) { CallHook(MainHooks.OpenProfileTab, id, description); }
void TFmain::CloseProfileTab(const QString &id) { CallHook(MainHooks.CloseProfileTab, id); }
void TFmain::CloseAllProfileTabs() { CallHook(MainHooks.CloseAllProfileTabs); }
void TFmain::ShowSetImages() { CallHook(MainHooks.ShowSetImages); }
void TFmain::MakeNotAvailableImage() { CallHook(MainHooks.MakeNotAvailableImage); }
void TFmain::TranslateListColumns() { CallHook(MainHooks.TranslateListColumns); }

void TFmain::FindInList(QAbstractItemView *list, bool down, QLineEdit *box, const QString &field)
{
    CallHook(MainHooks.FindInList, list, down, box, field);
}

void TFmain::BatchScanProfiles(bool scan, bool fromTabs) { CallHook(MainHooks.BatchScanProfiles, scan, fromTabs); }
void TFmain::SpeedButton6Click() { CallHook(MainHooks.SpeedButton6Click); }
void TFmain::SendToBuilder(int mode) { CallHook(MainHooks.SendToBuilder, mode); }
void TFmain::FillBuilderList(const QString &command) { CallHook(MainHooks.FillBuilderList, command); }
void TFmain::UpdateBuilderCounters() { CallHook(MainHooks.UpdateBuilderCounters); }
void TFmain::UpdateBuilderSelectedPanel() { CallHook(MainHooks.UpdateBuilderSelectedPanel); }
void TFmain::OpenUrl(const QString &url, bool newTab, bool force) { CallHook(MainHooks.OpenUrl, url, newTab, force); }
QWidget *TFmain::ActiveBrowser() { return CallHook(MainHooks.ActiveBrowser); }
void TFmain::ShowBrowserStartPage(QWidget *browser, int kind) { CallHook(MainHooks.ShowBrowserStartPage, browser, kind); }
void TFmain::UpdateBrowserTabState(QWidget *browser) { CallHook(MainHooks.UpdateBrowserTabState, browser); }
// FormClose runs this late, after the hook that closes the databases, so the installed function
// must not count on them being open.
void TFmain::SpeedButton59Click() { CallHook(MainHooks.SpeedButton59Click); }
bool TFmain::OpenUrlsDatabase() { return CallHook(MainHooks.OpenUrlsDatabase); }
bool TFmain::OpenServersDatabase() { return CallHook(MainHooks.OpenServersDatabase); }
void TFmain::LoadRequestList() { CallHook(MainHooks.LoadRequestList); }
void TFmain::ShowCommunityWindow() { CallHook(MainHooks.ShowCommunityWindow); }
void TFmain::ShareSelectedProfiles(bool shared) { CallHook(MainHooks.ShareSelectedProfiles, shared); }
void TFmain::SendMissingToRequests(int mode) { CallHook(MainHooks.SendMissingToRequests, mode); }
void TFmain::UpdateSelectedPanel() { CallHook(MainHooks.UpdateSelectedPanel); }
void TFmain::UpdateSourcePanel() { CallHook(MainHooks.UpdateSourcePanel); }

void TFmain::RefreshThemeColors() { CallHook(MainHooks.RefreshThemeColors); }
void TFmain::BuildCheckImages() { CallHook(MainHooks.BuildCheckImages); }

void TFmain::CheckUsername()
{
    const QString trimmed = Username.trimmed();
    // A name of 25 characters after trimming is kept; one of 26 is not cut but replaced whole by
    // the system's user name, as a blank one is.
    if (!trimmed.isEmpty() && trimmed.size() <= 25)
        Username = trimmed;
    else
        Username = CurrentUserName();
}

void TFmain::FlashAppButton()
{
    if (TrayTag != 0)
        return;
    QWidget *active = QApplication::activeWindow();
    QWidget *community = CommunityWindow();
    const bool inFront = active != nullptr;
    // With no window of the program active, activeWindow() is null. The inFront test keeps that
    // null from counting as "some window other than the community one", so the background case
    // goes on to the alert unless the main window is minimised.
    if ((active != community && inFront) || isMinimized() || (active && !active->isVisible())) {
        StopFlashAppButton();
        return;
    }
    // One alert is enough until StopFlashAppButton clears the flag.
    if (Flashing)
        return;
    Flashing = true;
    AlertWindow(this);
}

void TFmain::StopFlashAppButton()
{
    if (!Flashing)
        return;
    QWidget *active = QApplication::activeWindow();
    // While the program is in the background and the main window is not minimised, the flag stays
    // set, so further calls of FlashAppButton raise no second alert.
    if (active != CommunityWindow() && (active != nullptr || isMinimized())) {
        // The window manager clears the urgency itself once the window is active.
        Flashing = false;
    }
}

#pragma once
// The commands of the Profiles page: the profile list's context menu with its enabling rules,
// the toolbar's database buttons, and the commands that act on the selected profiles (load,
// delete, options, backup folder, jump to the folder, XML DATs and fixDATs, properties).
#include <QString>
#include <functional>
#include <vector>

#include "library/ProfileListData.h"

class QAction;
class QMenu;
class TProfileListPage;

// The rows of the profile list that are selected, in list order.
std::vector<TProfileRow> SelectedProfileRows(TProfileListPage *page);

// Builds the context menu's items (once) and sets their enabled state from the selection.
void UpdateProfilesPopupMenu(TProfileListPage *page, const QString &cellText);

// ---- Commands (also run by tests) ----
void Loadselectedprofiles1Click(TProfileListPage *page);
void Delete1Click(TProfileListPage *page);
void Jumptoprofiledirectory1Click(TProfileListPage *page);
void Properties1Click(TProfileListPage *page);
// Sets a Boolean option (MD5, SHA1, TZ, T7Z) on the selected profiles and reports the count.
void SetSelectedProfilesFlag(TProfileListPage *page, const QString &field, bool value);
void SetBackupFolder(TProfileListPage *page);
void ExportXmlDats(TProfileListPage *page);
// fixDATs of the selected profiles (Profiles page) or of the open tabs (profile-tab page: all of
// them with allTabs, else the active one).
void CreateFixDats(TProfileListPage *page, bool allTabs);
void OpenDatabaseClick();   // SpeedButton11
void NewDatabaseClick();    // SpeedButton13
// SpeedButton27: imports the list a MAME-type executable writes, through the DAT import
// front-end, after asking which list when the executable offers both.
void MameExecutableClick(TProfileListPage *page);

// ---- Test seams ----
// Replaces the folder dialog: (caption, start folder) -> the chosen folder or "".
extern std::function<QString(const QString &caption, const QString &start)> ChooseFolderHook;
// Replaces the database file dialogs: (save, start folder) -> the chosen file or "".
extern std::function<QString(bool save, const QString &start)> ChooseDatabaseFileHook;
// Replaces the executable's file dialog: (title, start folder) -> the chosen file or "".
extern std::function<QString(const QString &title, const QString &start)> ChooseMameExecutableHook;

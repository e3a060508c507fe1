#pragma once
// The set list's and ROM list's "Extract selected files to ..." and "Copy selected files to ..."
// entries: what they take from the active tab, where they write, and the one summary box.
#include <QString>
#include <functional>

// Whether sets go into subfolders of their own is the setting Extractdir (app/Settings.h), which
// every tab's check item "Extract files to subfolders" shows and changes.

// fromSetList: the selected sets (else the selected ROMs of the shown set); copyWhole: copy set
// archives unchanged; toDesktop: the desktop folder, else a folder the user chooses.
void ExtractSets(bool fromSetList, bool copyWhole, bool toDesktop);

// Replaces the folder dialog: (caption, start folder) -> the chosen folder or "".
extern std::function<QString(const QString &caption, const QString &start)> ChooseExtractFolderHook;

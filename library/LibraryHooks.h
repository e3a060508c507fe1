#pragma once
// Fills the main window's hooks that belong to the profile library (main database, folder tree,
// profile list, DAT import dialogs). Called once at start-up, before the main window exists.
void InstallLibraryHooks();

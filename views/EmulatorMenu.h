#pragma once
// The set list menu's emulator entries (Emu0..Emu9 with their separators and the entry that opens
// the emulators window) and the launch of an emulator on the set shown in the ROM list.
#include <QtGlobal>

class QMenu;

// Creates the entries in the menu when they are missing, then fills them from the active tab's
// profile: the favourite first, then by description; entries whose executable is gone stay hidden.
void BuildEmulatorMenu(QMenu *setListMenu);
// Fills the command for the active tab's set, asks, and starts the emulator in its folder.
void LaunchEmulator(qint64 emulatorId);
// The emulators window for the active tab's profile (modal), then the menu is built again.
void ShowEmulatorsWindow();

#pragma once
// Fills the main window's hooks that open the scanner's windows (the directories maker).
// Called once at start-up, before the main window exists.
void InstallScanWindowHooks();

#pragma once
// Fills the main window's community hooks (the community window, its connection, the tray
// picture and the servers list). Called once at start-up, before the main window exists.
void InstallCommunityHooks();

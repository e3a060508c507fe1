#pragma once
// Fills the main window's hooks that belong to the profile views (the profile tabs on the
// Scanner page and the shared list search). Called once at start-up, before the main window
// exists.
void InstallViewsHooks();

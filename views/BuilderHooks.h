#pragma once
// Fills the main window's hooks that belong to the DAT builder (its page, fills, counters and
// clearing). Called once at start-up by the views' installer.
void InstallBuilderHooks();

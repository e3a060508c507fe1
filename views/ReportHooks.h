#pragma once
// Installs the reports' and the statistics' entries into the main window's hooks.
void InstallReportHooks();

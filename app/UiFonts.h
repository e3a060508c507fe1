#pragma once
// The font the windows use.
#include <QString>

// Makes the user-interface font available. The font comes from the system's font packages
// (fonts-dejavu-core), so nothing is written or registered here.
void InstallUiFonts();

// "DejaVu Sans" when the system lists it, else the desktop's default font family.
QString UiFontName();

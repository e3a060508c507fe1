#pragma once
// Gives the DAT import (library) the archive slots and the folder walk it needs for DATs inside
// zip, rar and 7z archives and for dropped folders.
void InstallDatArchiveAccess();

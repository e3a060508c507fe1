#pragma once
// Writes a MAME-like "-listxml" file for the import benchmarks: BIOS sets, devices, parents and
// clones with merged ROMs, disks and samples, and the many elements the reader skips (chips,
// displays, inputs, DIP switches, ports, ...), in the one-element-per-line layout MAME writes.
#include <QString>
#include <QtGlobal>

struct TMameListShape
{
    int Parents = 12000;
    int ClonesPerParent = 2;
    int Bios = 40;
    int Devices = 9000;
    int DipSwitchesPerGame = 13; // the bulk of the skipped lines
};

struct TMameListStats
{
    qint64 Machines = 0;
    qint64 SetsWithFiles = 0;
    qint64 Roms = 0; // ROM, disk and sample elements
    qint64 Bytes = 0;
};

// False when the file cannot be written.
bool WriteMameList(const QString &path, const TMameListShape &shape, TMameListStats &stats);

#pragma once
// The pictures of the profile tabs' lists, drawn by our own code and numbered as the main
// window's list icons: 8-10 set state (complete, partial, empty), 11-12 ROM state (present,
// missing), 17 set, 18 clone set, 20-22 ROM, sample, disk, 28-29 ROM and disk without a usable
// hash, 30 folder entry. Flags of OfflineList locations are numbered pictures of their own.
#include <QIcon>

QIcon ListIcon(int index);
QIcon LocationFlagIcon(int locationnum);
// A state picture and a normal picture side by side (column 0 of the lists).
QIcon PairedListIcon(int stateIndex, int normalIndex);
QIcon PairedFlagIcon(int stateIndex, int locationnum);

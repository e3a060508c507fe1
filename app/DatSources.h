#pragma once
// The fixed catalogue of DAT groups the online updater knows, sorted by name (ignoring case).
#include <QString>
#include <QStringList>

// 35.
int DatSourceCount();

// For the entry at that position of the sorted catalogue (0..34): its group number as decimal
// text (part 0) or its name (part 1). Empty for a position or part out of range.
QString DatSourceName(int index, int part);

// The selection list with every group selected: "<number>|1" per entry, in catalogue order.
QStringList DefaultDatGroupSelection();

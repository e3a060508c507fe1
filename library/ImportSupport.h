#pragma once
// Small helpers of the import: language texts that never stop an import, and the status line.
#include "app/EventPump.h"

#include <QString>

// The language text, or "" when the text table cannot be read (an import never fails on it).
QString ImportLangText(int id);

// The import's status line: text 61 "Action" + " : " + text 71 "Import DATs", followed by
// " - " + the given text when it is not 0.
void SetImportAction(int detailTextId = 0, const QString &suffix = QString());

// Pumps window events (PumpEvents, itself gated to every 50 ms) from a loop over many small
// items, reading the clock only once every 1024 items; the answerer's status timer shows
// ImportCounter meanwhile.
void PumpImportEvents();
inline void PumpEventsSometimes(unsigned &counter)
{
    if ((++counter & 1023u) == 0)
        PumpImportEvents();
}

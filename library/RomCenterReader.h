#pragma once
// RomCenter DATs: an INI-like header ("[CREDITS]", "[DAT]", ... with key=value lines) up to
// "[GAMES]", then one line per ROM whose fields are separated by "¬":
// ¬parent¬parent description¬game¬game description¬rom¬crc¬size¬romof¬merge¬
#include "library/DatReaderSupport.h"

struct TDatImportJob;

// Reads the header up to "[GAMES]"; false when the file ends before it.
bool ReadRomCenterHeader(TDatLineSource &lines, const QString &path, TDatHeader &header, QString *why = nullptr);
// Reads every game line to the end of the file. The lines of one game need not be adjacent:
// each game's ROMs are handed to the sink together, right after its set, sets in the order their
// first line appears. Returns, when the file ends in a game line cut short (fewer fields than a
// game line has, and no line end), the warning that says so (else empty).
QString ReadRomCenterBody(TDatLineSource &lines, TDatImportSink &sink);

// The reader of the import: result 1 imported, 2 skipped, 3 nothing imported, 0 no header.
int ImportRomCenterDat(TDatImportJob &job, int folder);

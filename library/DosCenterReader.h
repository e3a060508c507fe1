#pragma once
// DOSCenter DATs: a "DOSCenter (" header of "Key: value" lines closed by ")", then game blocks
// whose name is the archive's ("demo.zip") and one "file ( name ... size ... crc ... )" line per
// file. Unquoted file names may hold blanks: the name runs up to " size ".
#include "library/DatReaderSupport.h"

struct TDatImportJob;

// Reads the header up to its ")" line; false when the file ends first or the header has no
// name.
bool ReadDosCenterHeader(TDatLineSource &lines, const QString &path, TDatHeader &header, QString *why = nullptr);
// Returns, when a game block opens inside another (a stretch of the file missing) or the file
// ends inside one, the warning that says so, the first of them (else empty).
QString ReadDosCenterBody(TDatLineSource &lines, TDatImportSink &sink);
// One "file ( ... )" line.
TDatRom ParseDosCenterFileLine(const QString &line);
// The set name of a game: made a valid file name, without the archive's extension.
QString DosCenterSetName(const QString &gameName);

// The reader of the import: result 1 imported, 2 skipped, 3 nothing imported, 0 no header.
int ImportDosCenterDat(TDatImportJob &job, int folder);

#pragma once
// ClrMamePro DATs: a "clrmamepro (" header block of keyword lines, then "game (" and
// "resource (" blocks holding name, description, references and one line per ROM, disk or
// sample. Files that start straight with a game block have no header and are named after the
// file.
#include "library/DatReaderSupport.h"

struct TDatImportJob;

// Reads the header from the current line on. True when its end was reached with a name. When
// the header is missing (the first game block came first) the file is rewound to the start.
bool ReadClrMameProHeader(TDatLineSource &lines, const QString &path, TDatHeader &header, QString *why = nullptr);
// Reads every game and resource block to the end of the file into the sink. Returns, when a
// block opens inside another (a stretch of the file missing) or the file ends inside a block,
// the warning that says so, the first of them (else empty).
QString ReadClrMameProBody(TDatLineSource &lines, TDatImportSink &sink);
// One "rom ( ... )" or "disk ( ... )" line; isDisk appends ".chd" to the names that lack it.
TDatRom ParseClrMameProFileLine(const QString &line, bool isDisk);

// The reader of the import: result 1 imported, 2 skipped, 3 nothing imported, 0 no header.
int ImportClrMameProDat(TDatImportJob &job, int folder);

#pragma once
// Hashfiles (".hsi"): a "<hashfile>" root holding one "<hash name=... size=... crc32=...
// md5=... sha1=...>" element per file. There is no header: the profile is named after the file,
// and every element becomes a set of one ROM.
#include "library/DatReaderSupport.h"

struct TDatImportJob;

class TDatTextFile;

// The dialog fields of a hashfile: file name, name and description from the path.
void FillHashfileHeader(const QString &path, TDatHeader &header);
void ReadHashfileBody(TDatTextFile &file, TDatImportSink &sink);

// The reader of the import: result 1 imported, 2 skipped, 3 nothing imported, 0 no header.
int ImportHashfileDat(TDatImportJob &job, int folder);

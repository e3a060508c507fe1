#pragma once
// XML-shaped DATs (all but OfflineList): datafiles with a header element, MAME machine lists,
// single software-list files and combined software lists. Read line by line like every other
// format, never with an XML parser.
#include <QtGlobal>

struct TDatImportJob;

// Returns 1 imported, 2 skipped (the user's answer or the update choice), 0 nothing accepted
// (no header found, or no name).
int ImportXmlDat(TDatImportJob &job, int folder);

// The size of the stretches a large list's body is cut into for reading on several threads (0:
// read in one go); returns the size before. Tests cut small lists into many pieces.
qint64 SetXmlBodyPieceBytes(qint64 bytes);

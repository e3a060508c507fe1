#pragma once
// OfflineList DATs: an XML "<dat>" whose "<configuration>" names the DAT, its addresses and its
// ROM naming mask, and whose "<games>" hold one "<game>" per cartridge or disc with release
// number, title, languages, location and the ROM's CRC and extension. Set names and
// descriptions come from the two masks (OfflineListMasks.h).
#include "library/DatReaderSupport.h"

struct TDatImportJob;
#include "library/OfflineListMasks.h"

class TDatTextFile;

// The import sink of an OfflineList DAT also keeps one information row per set.
class TOfflineListSink : public TDatImportSink
{
public:
    // Appends the information row of the set added last.
    virtual void AddOfflineInfo(const TOfflineGameInfo &game, int locationNumber) = 0;
};

// Reads the configuration up to "<games>"; false when the file ends first. Fills name,
// version, category, the three addresses (as given), the ROM naming mask (as given) and the
// default description mask; the description is the name.
bool ReadOfflineListHeader(TDatTextFile &file, const QString &path, TDatHeader &header);
// Reads every game to the end of the file. Throws ConvertError when a language value is not a
// whole number. Returns, when a game opens inside another or a closing tag does not close the
// game open (a stretch of the file missing), or the file ends before "</games>", the warning
// that says so, the first of them (else empty).
QString ReadOfflineListBody(TDatTextFile &file, const QString &romNamingMask,
                         const QString &descriptionMask, TOfflineListSink &sink);

// The reader of the import: result 1 imported, 2 skipped, 3 nothing imported, 0 no header.
int ImportOfflineListDat(TDatImportJob &job, int folder);

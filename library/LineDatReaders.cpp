/*
 * Runs a line-based DAT import as fixed steps around two callbacks: the header is read first,
 * because the accept step comes before any set is read, and the import is completed only when the
 * body gave sets and ROMs.
 */
#include "library/LineDatReaders.h"

#include "app/LangTexts.h"
#include "library/ClrMameProReader.h"
#include "library/DatImport.h"
#include "library/DatRecognition.h"
#include "library/DosCenterReader.h"
#include "library/HashfileReader.h"
#include "library/ImportSupport.h"
#include "library/OfflineListReader.h"
#include "library/RomCenterReader.h"

int RunLineDatImport(TDatImportJob &job, int folder, const QString &letter, int captionTextId,
                     const std::function<bool()> &readHeader, const std::function<void()> &readBody)
{
    TImportStore &store = job.Store;
    store.OpenImportTables();
    if (!readHeader())
        return diFailed;
    if (!store.AcceptDat(ImportLangText(captionTextId), letter, folder))
        return diSkipped;
    readBody();
    // Sets without any ROM key count as nothing too: with 12 sets and no keys the reason is
    // txNoRomFound, with 0 sets txNoSetFound. FinishDatImport is not reached then.
    if (store.SetCount() == 0 || !store.HasRomKeys()) {
        job.FailureReason = AtLine(job.File.LineNumber(), GetLangText(store.SetCount() == 0 ? txNoSetFound : txNoRomFound));
        return diNothing;
    }
    store.FinishDatImport(QString(), QString(), QString(), letter, folder);
    return diImported;
}

void InstallLineDatReaders()
{
    SetDatReader(dfClrMamePro, &ImportClrMameProDat);
    SetDatReader(dfOfflineList, &ImportOfflineListDat);
    SetDatReader(dfRomCenter, &ImportRomCenterDat);
    SetDatReader(dfHashfile, &ImportHashfileDat);
    SetDatReader(dfDosCenter, &ImportDosCenterDat);
}

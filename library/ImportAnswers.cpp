#include "library/ImportAnswers.h"

qint64 UpdateTarget = 0;
int NewDatChoice = 0;
int UpdateChoice = -1;
bool KeepFolderChoice = true;

int ImportCounter = 0;
QString ImportCounterSuffix;
int ImportRomCounter = 0;
QString ImportStatusText;

QString UpdaterVersionText;
qint64 OfflineUpdaterProfileId = 0;
bool OfflineUpdaterActive = false;
bool DatUpdaterImportsAll = false;

namespace {
TImportAnswerer DefaultAnswerer;
TImportAnswerer *CurrentAnswerer = nullptr;
}

int TImportAnswerer::AskNewDat(const QString &, const QString &, TDatHeader &)
{
    // Nobody to ask: keep the remembered choice (import once when nothing was chosen yet).
    return NewDatChoice == 0 ? 1 : NewDatChoice;
}

qint64 TImportAnswerer::AskUpdateProfile(const QString &, TDatHeader &,
                                         const QList<TProfileMatch> &, bool &keepFolder)
{
    // Nobody to ask: import the DAT as a new profile, the safe choice that replaces nothing.
    keepFolder = KeepFolderChoice;
    return 0;
}

TImportAnswerer &ImportAnswerer()
{
    return CurrentAnswerer ? *CurrentAnswerer : DefaultAnswerer;
}

void SetImportAnswerer(TImportAnswerer *answerer)
{
    CurrentAnswerer = answerer;
}

void SetImportStatus(const QString &text)
{
    ImportStatusText = text;
    ImportAnswerer().StatusChanged();
}

void ShowImportStatus()
{
    if (!ImportStatusText.isEmpty())
        ImportAnswerer().StatusChanged();
}

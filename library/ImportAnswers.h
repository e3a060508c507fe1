#pragma once
// What the user answers during a DAT import, and who asks. The new-DAT and update-profile
// dialogs implement TImportAnswerer; until one is installed (and in tests and benchmarks) the
// default answerer takes every remembered choice as it stands and asks nobody.
#include "library/DatReaderSupport.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// One existing profile whose name equals the DAT's (a row of the update-profile dialog).
struct TProfileMatch
{
    qint64 Id = 0;
    QString Description;
    QString Name;
    QString Version;
    QString Date;     // for OfflineList profiles: the ROM naming mask
    QString Descmask;
    qint64 Tree = 0;
    QString Path;     // the folder's path
    QString Original; // format letter
};

// ---- Remembered choices of one import run (the front-end resets them) ----

// 0: the DAT becomes a new profile; -1: skipped; a profile ID > 0: that profile is replaced.
extern qint64 UpdateTarget;
// 0 skip this DAT, 1 import it, 2 import this and all later DATs, 3 skip this and all later.
extern int NewDatChoice;
// -1 ask, 0 skip all existing, 1 new profile for all, 2 update the first match for all.
extern int UpdateChoice;
// The update dialog's keep-folder box, applied with UpdateChoice 1 or 2.
extern bool KeepFolderChoice;

// ---- The processing window's status line during an import ----
extern int ImportCounter;
extern QString ImportCounterSuffix;
// ROM rows read so far, shown after the set count while a DAT is read (0: not shown).
extern int ImportRomCounter;
extern QString ImportStatusText;

// ---- States of the online services that the import reads ----
// The version an online DAT update hands along with its download; empty otherwise.
extern QString UpdaterVersionText;
// The profile the OfflineList updater is updating, while its window exists (else 0).
extern qint64 OfflineUpdaterProfileId;
// True while the OfflineList updater window exists.
extern bool OfflineUpdaterActive;
// True while the online DAT updater runs with "import everything" (its menu's tag 1).
extern bool DatUpdaterImportsAll;

class TImportAnswerer
{
public:
    virtual ~TImportAnswerer() = default;

    // The new-DAT dialog: shows the header under the caption (a language text) with the format's
    // icon, lets the user edit it, and returns 0 skip, 1 import, 2 import all or 3 skip all.
    // Called only while NewDatChoice is 0 or 1.
    virtual int AskNewDat(const QString &caption, const QString &formatLetter, TDatHeader &header);

    // The update-profile dialog over the matching profiles (in description order). Returns the
    // update target (-1 skip, 0 new profile, a profile ID to replace) and may change
    // header.description, the masks (taken from the chosen row), UpdateChoice and
    // KeepFolderChoice. keepFolder receives the state of the keep-folder box.
    virtual qint64 AskUpdateProfile(const QString &formatLetter, TDatHeader &header,
                                    const QList<TProfileMatch> &matches, bool &keepFolder);

    // The status line changed (ImportStatusText, ImportCounter, ImportCounterSuffix) and is
    // to be shown now; between changes the answerer shows the moving counter by itself.
    virtual void StatusChanged() {}

    // The DAT replaced the tables of this profile; its open tab is to show the new ones.
    virtual void ProfileReplaced(qint64 profileId) { (void)profileId; }
};

// The answerer the import uses; never null. Installing nullptr restores the default one.
TImportAnswerer &ImportAnswerer();
void SetImportAnswerer(TImportAnswerer *answerer);

// Sets ImportStatusText and tells the answerer.
void SetImportStatus(const QString &text);
// Shows the status line as it stands now (the last count of a phase before the next begins).
void ShowImportStatus();

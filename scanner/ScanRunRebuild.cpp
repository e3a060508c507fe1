// The rebuild's way through a scan: a root file that belongs to no set of its own is offered to
// the rebuild, and a file moved out of the way is put back when nothing took it.
#include "scanner/ScanRun.h"
#include "scanner/HandOverJournal.h"
#include "scanner/RemovalGate.h"
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/FailureCause.h"
#include "app/TextHelpers.h"
#include "platform/FileMoves.h"
#include "platform/FileNames.h"
#include "platform/archive/ArchiveExtractor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

// ---- The rebuild's entry for one file ----

bool TScanRun::RebuildFile(const QString &file, int kind)
{
    QString path = file;
    if (archiveSlots->Zip2.ZipSlotState > 0 && IsSameFile(archiveSlots->Zip2.FileName, path)) {
        archiveSlots->Zip2.Reader.Close();
        archiveSlots->Zip2.ZipSlotState = 0;
    }
    if (!PathTaken(path)) {
        ShowActionStatus();
        return true;
    }
    const bool inRoot = InRoot(path);
    if (const int err = ReadOpenError(path)) {
        if (ErrorMeansInUse(err))
            Log(lekWarning, 5, GetLangText(180), path);
        else
            LogUnreadable(path, FailureCauseOf(err));
        return true;
    }
    if (inRoot) {
        const unsigned char answer =
            Ask(GetLangText(306) + QLatin1Char(' ') + GetLangText(315) + QStringLiteral("\n\r") + path
                    + QStringLiteral("\n\r") + GetLangText(317),
                dkFixFiles);
        if (answer != kAnswerYes && answer != daYesToAll) {
            Log(lekWarning, 0, GetLangText(306), path);
            ShowActionStatus();
            return false;
        }
        ShowStep(316);
        if (kind == 1 || IsSameFile(archiveSlots->Zip1.FileName, path))
            archiveSlots->CloseSourceZip();
        // Noted first: a run killed before the hand-over is over leaves the next run able to
        // finish it.
        THandOverJournal journal;
        if (!journal.Note(path, p.BackupPath)) {
            Log(lekError, 8, GetLangText(172), path + QStringLiteral("\n\r ") + GetLangText(txCannotNoteMoveIn).arg(THandOverJournal::DefaultPath()));
            ShowActionStatus();
            return false;
        }
        // A file that could not go back keeps its note: a later run puts it back.
        struct TForget
        {
            THandOverJournal &journal;
            const QString &path;
            bool &keep;
            ~TForget()
            {
                if (!keep)
                    journal.Forget(path);
            }
        } forget{journal, path, handOverStuck};
        handOverStuck = false;
        const QString moved = MoveToBackup(path);
        if (moved.isEmpty()) {
            // Refused (a sticky folder of another user, an immutable file): the file is still
            // where it was and counts there.
            Log(lekError, 8, GetLangText(172), path + QStringLiteral("\n\r ") + LastMoveFailure());
            ShowActionStatus();
            return false;
        }
        Log(lekDone, 8, GetLangText(172), path + QStringLiteral("\n\r ") + moved);
        // The set whose archive or folder this was no longer has what it held from here.
        std::vector<qint64> cleared;
        qint64 ownSet = 0;
        const QString folder = QFileInfo(path).absolutePath() + QLatin1Char('/');
        const QString name = FileNameWithoutExt(path);
        const int set = FindSetByKey(lists.Sets, name.toUpper());
        if (set >= 0 && lists.Sets[size_t(set)].SetName.compare(name, Qt::CaseInsensitive) == 0) {
            const qint64 setId = lists.Sets[size_t(set)].SetId;
            ownSet = setId;
            for (TScanRomRow &row : rows) {
                if (ArchiveSetOf(row) != setId || !row.Have)
                    continue;
                const int type = RootTypeOfRow(row);
                if (type < 0 || p.RootKind[size_t(type)] != kind || RootOfType(type) != folder)
                    continue;
                SetHave(row, false);
                cleared.push_back(row.Id);
            }
        }
        if (!RebuildFileHook)
            return true;
        return RebuildMovedFile(path, moved, kind, ownSet, cleared);
    }
    if (RebuildFileHook) {
        NoteFilesChanging();
        return RebuildFileHook(*this, path, kind, nullptr);
    }
    return true;
}

// A file of a root goes to the backup folder for good only once every ROM recognised in it is in
// its set: the rebuild from the backup folder either places them all (and only then offers its
// used parts for deletion), or the file goes back where it was, with the rows as they were, so
// that a fix never leaves fewer ROMs present than before.
bool TScanRun::RebuildMovedFile(const QString &original, const QString &moved, int kind, qint64 setId,
                                const std::vector<qint64> &cleared)
{
    std::vector<std::pair<qint64, bool>> journal;
    haveJournal = &journal;
    bool complete = false;
    bool result = true;
    QString failure;
    handOverSet = setId;
    handOverRows = cleared;
    try {
        NoteFilesChanging();
        result = RebuildFileHook(*this, moved, kind, &complete);
    } catch (const std::exception &e) {
        complete = false;
        failure = QString::fromLocal8Bit(e.what());
    }
    handOverSet = 0;
    handOverRows.clear();
    haveJournal = nullptr;
    if (complete)
        return result;
    PutBack(original, moved, kind, journal, cleared, failure);
    // Not dealt with: the caller goes on checking the file where it is.
    return false;
}

QString TScanRun::PlaceOfRow(const TScanRomRow &row, bool *archive)
{
    if (archive)
        *archive = false;
    const int type = RootTypeOfRow(row);
    if (type < 0)
        return QString();
    const QString setName = SetNameOf(ArchiveSetOf(row));
    if (setName.isEmpty())
        return QString();
    static const QString extension[4] = {QString(), QStringLiteral(".zip"), QStringLiteral(".rar"),
                                         QStringLiteral(".7z")};
    const int kind = p.RootKind[size_t(type)];
    if (archive)
        *archive = kind >= 1 && kind <= 3;
    QString relative = kind >= 1 && kind <= 3 ? setName + extension[kind] : setName + QLatin1Char('\\') + row.Romname;
    return RootOfType(type) + relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

void TScanRun::PutBack(const QString &original, const QString &moved, int kind,
                       const std::vector<std::pair<qint64, bool>> &journal, const std::vector<qint64> &cleared,
                       const QString &failure)
{
    const QString lineBreak = QStringLiteral("\n\r ");
    if (!failure.isEmpty())
        Log(lekError, 4, GetLangText(181), original + lineBreak + failure);
    // The slots let go of the moved file and of anything written under its old name.
    archiveSlots->CloseSourceZip();
    archiveSlots->Zip2.Reader.Close();
    archiveSlots->Zip2.ZipSlotState = 0;
    archiveSlots->DestListing.Clear();
    if (FolderExistsW(original)) {
        Log(lekError, 8, GetLangText(172),
            moved + lineBreak + GetLangText(txCannotGoBackFolderTookName).arg(original));
        handOverStuck = true;
        return;
    }
    if (PathTaken(original)) {
        // Written by this call, from the moved file's own members: a copy of what goes back.
        const QString aside = MoveToBackup(original);
        if (aside.isEmpty()) {
            Log(lekError, 8, GetLangText(172),
                moved + lineBreak + GetLangText(txCannotGoBackTo).arg(original) + QStringLiteral(": ") + LastMoveFailure());
            handOverStuck = true;
            return;
        }
        Log(lekWarning, 8, GetLangText(193), original + lineBreak + aside);
    }
    QString error;
    NoteFilesChanging();
    if (!RemovalGate::MoveNoReplace(moved, original, {}, &error)) {
        Log(lekError, 8, GetLangText(172), moved + lineBreak
                                               + GetLangText(txNoteKeptForLaterRun)
                                                     .arg(GetLangText(txCannotGoBackTo).arg(original) + QStringLiteral(": ")
                                                          + FailureCause(error)));
        handOverStuck = true;
        return;
    }
    Log(lekWarning, 8, GetLangText(172),
        original + lineBreak + GetLangText(txKeptInPlaceNotRebuilt));
    // What was written under the old name went with the copy; what it held from here is back.
    for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
        TScanRomRow *row = Row(it->first);
        if (row && PlaceOfRow(*row) == original)
            SetHave(*row, it->second);
    }
    for (qint64 id : cleared)
        if (TScanRomRow *row = Row(id))
            SetHave(*row, true);
    if (kind == 1)
        archiveSlots->OpenZipArchive(original, archiveSlots->Zip1);
    else if (kind == 2)
        archiveSlots->OpenRarArchive(original, archiveSlots->RAR1);
    else if (kind == 3)
        archiveSlots->OpenSevenZipArchive(original, archiveSlots->SevenZip1);
}

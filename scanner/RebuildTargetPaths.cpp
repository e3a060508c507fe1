// What stands where a write lands: the set's folder in another letter case, a file where a folder
// of the ROM's path must be, and a set zip whose own bytes a TorrentZip would not keep.
#include "app/CauseTexts.h"
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "platform/FileMoves.h"
#include "platform/FileNames.h"
#include "scanner/RebuildCall.h"

#include <sys/stat.h>

namespace {

const QString kLineBreak = QStringLiteral("\n\r");

} // namespace

QString TRebuildCall::InSetFolderOnDisk(const QString &target, const TScanRomRow &row, const QString &setName)
{
    const QString root = run.RootOfType(run.RootTypeOfRow(row));
    const QString setFolder = root + QString(setName).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (root.isEmpty() || !target.startsWith(setFolder + QLatin1Char('/')))
        return target;
    const QString onDisk = run.SetFolderFor(root, setName);
    return onDisk == setFolder ? target : onDisk + target.mid(setFolder.size());
}

bool TRebuildCall::ClearWayTo(const TScanRomRow &row, const TRebuildItem &item, const QString &target)
{
    const QString root = run.RootOfType(run.RootTypeOfRow(row));
    if (root.isEmpty() || !target.startsWith(root))
        return true;
    const QStringList parts = target.mid(root.size()).split(QLatin1Char('/'));
    QString at = root;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        at += parts[i];
        struct stat st {};
        const QByteArray native = FileNameBytes(at);
        if (::lstat(native.constData(), &st) != 0)
            return true; // from here on nothing stands in the way
        struct stat followed {};
        const bool folder = S_ISDIR(st.st_mode)
                            || (S_ISLNK(st.st_mode) && ::stat(native.constData(), &followed) == 0 && S_ISDIR(followed.st_mode));
        if (!folder) {
            // As a fix scan does with a file of a set folder that is no ROM of it: the file goes
            // to the backup folder (the source itself never: it is what is being written).
            QString moved;
            if (S_ISREG(st.st_mode) && !IsSameFile(at, file) && !IsSameFile(at, req.NestedSource))
                moved = run.MoveToBackup(at, StampOfStat(st));
            if (moved.isEmpty()) {
                LogWrite(false, row, item, target);
                const QString why = run.LastMoveFailure();
                run.Log(lekError, 4, GetLangText(150),
                        target + kLineBreak + QLatin1Char(' ') + GetLangText(txFileWhereFolder) + QStringLiteral(": ") + at
                            + (why.isEmpty() ? QString() : kLineBreak + QLatin1Char(' ') + why));
                return false;
            }
            run.Log(lekWarning, 8, GetLangText(193), at + kLineBreak + QLatin1Char(' ') + moved);
            return true;
        }
        at += QLatin1Char('/');
    }
    return true;
}

bool TRebuildCall::KeepOldVersionForTorrentZip(const QString &target, ArchiveReplaceGuard &guard)
{
    QString what;
    if (!RemovalGate::ZipHoldsOwnBytes(target, &what))
        return true;
    QString error;
    quint32 crc = 0;
    const QString copy = CopyFileToBackup(target, run.Params().BackupPath, &error, &crc);
    if (copy.isEmpty()) {
        run.Log(lekWarning, 4, GetLangText(205),
                target + kLineBreak + QLatin1Char(' ') + what + kLineBreak + QLatin1Char(' ') + GetLangText(txOwnBytesNoBackupCopy)
                    + (error.isEmpty() ? QString() : kLineBreak + QLatin1Char(' ') + CauseText(error)));
        return false;
    }
    // The new version replaces only an archive holding the bytes the copy holds.
    guard.BytesKnown = true;
    guard.BytesCrc = crc;
    run.Log(lekWarning, 8, GetLangText(193),
            target + kLineBreak + QLatin1Char(' ') + copy + kLineBreak + QLatin1Char(' ') + what + kLineBreak
                + QLatin1Char(' ') + GetLangText(txOwnBytesCopiedToBackup));
    return true;
}

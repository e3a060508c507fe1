// A used source zip whose every member went into the sets, but that holds bytes no copy of its
// members keeps (an archive comment, an entry's comment, an extra field the program does not
// know): it leaves the source folder for the backup folder, whole, instead of being deleted.
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "scanner/RebuildCall.h"

#include <QFileInfo>

bool TRebuildCall::KeepWholeSourceInBackup()
{
    const QString lineBreak = QStringLiteral("\n\r ");
    const QString backup = run.Params().BackupPath;
    const QString folder = QFileInfo(file).absolutePath() + QLatin1Char('/');
    QString detail;
    if (!backup.isEmpty() && folder.startsWith(backup)) {
        // Moved out of a root for its fix: it is in the backup folder already and stays there.
        detail = file;
    } else {
        shelf.CloseSourceZip();
        const QString moved = run.MoveToBackup(file, sourceRead);
        if (moved.isEmpty()) {
            run.Log(lekError, 4, GetLangText(318),
                    file + lineBreak + GetLangText(txKeptOwnBytesInZip) + lineBreak + run.LastMoveFailure());
            return true;
        }
        detail = file + lineBreak + moved;
    }
    run.Log(lekWarning, 4, GetLangText(318), detail + lineBreak + GetLangText(txKeptOwnBytesInZip));
    return true;
}

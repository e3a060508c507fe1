/*
 * Checks at start-up that the work folder is usable, takes hold of the program's folders and turns
 * failures into exit statuses. A tool calls StartToolProgram first and, on 0, passes its work to
 * RunToolProgram while it keeps the instance alive. StartToolProgram needs WorkFolderReady to come
 * first, since that loads the language table for its later message.
 */
#include "app/ProgramStart.h"

#include "app/FailureCause.h"
#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/WorkFolders.h"
#include "platform/SingleInstance.h"
#include "platform/StopSignal.h"
#include "platform/db/DbTypes.h"

#include <QDir>
#include <cstdio>

bool WorkFolderReady(QString &message)
{
    QString folder = WorkFolder();
    QString cause;
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
        cause = QStringLiteral("no private folder can be made there");
    } else {
        try {
            // The text itself is not wanted: the call sends the language table through the work
            // folder, and an exception here shows that the folder cannot be used.
            GetLangText(1);
            return true;
        } catch (const std::exception &e) {
            cause = QString::fromLocal8Bit(e.what());
        }
    }
    // The texts come from the program's own copy, so that the reason can be given in them.
    LoadLangTableFromProgram();
    message = GetLangText(txWorkFolderUnusable).arg(folder, FailureCause(cause));
    return false;
}

int StartToolProgram(std::unique_ptr<SingleInstance> &instance)
{
    InstallStopSignals();
    QString message;
    if (!WorkFolderReady(message)) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return kExitWorkFolderUnusable;
    }
    instance = StartProgramInstance(QStringLiteral("@PGXPRJ@.UnicodeClass"));
    if (!instance) {
        std::fprintf(stderr, "%s\n", qPrintable(GetLangText(txWorkFolderHeld).arg(ProgramFolder(), WorkFolder())));
        return kExitFoldersHeld;
    }
    return 0;
}

int RunToolProgram(const std::function<int()> &body)
{
    // Handlers are tried in order, so DbError comes before the general one to get its own status
    // 5.
    try {
        return body();
    } catch (const DbError &e) {
        // The database's transaction was rolled back by its owner.
        std::fprintf(stderr, "the program's database cannot be written: %s\n", e.what());
        return kExitDatabaseUnwritable;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitWorkFolderUnusable;
    }
}

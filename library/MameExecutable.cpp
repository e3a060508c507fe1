/*
 * Drives the program in two runs that share one work file: the usage run settles the list
 * argument, the list run writes the text handed to importList. The file's existence is what tells
 * that a run wrote something, so it is deleted before each run and again at the end.
 * ImportMameExecutable wraps RunMameExecutable around the plain DAT import and adds that import's
 * result code.
 */
#include "library/MameExecutable.h"

#include "app/CommandRunner.h"
#include "library/DatImport.h"
#include "library/ImportAnswers.h"
#include "library/ImportSupport.h"

#include <QFile>

namespace {

const QString ListXml = QStringLiteral("-listxml");
const QString ListSoftware = QStringLiteral("-listsoftware");

// The first line of the captured output, upper-cased; empty when there is none.
QString FirstCapturedLine()
{
    QFile f(MameDatFile());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The 64 KB limit keeps output without a line break from being read whole.
    return QString::fromUtf8(f.readLine(64 * 1024)).trimmed().toUpper();
}

} // namespace

QString ChooseMameListArgument(const QString &firstUsageLine, TMameListChooser *chooser)
{
    const QString upper = firstUsageLine.toUpper();
    const bool machine = upper.contains(QLatin1String("[MACHINE]"));
    const bool media = upper.contains(QLatin1String("[MEDIA]"));
    if ((!machine && !media) || !chooser)
        return ListXml;
    switch (chooser->ChooseList(machine)) {
    case 0: return ListXml;
    case 1: return ListSoftware;
    // An answer other than 0 or 1 cancels; RunMameExecutable takes the empty argument as the sign
    // to stop.
    default: return {};
    }
}

TMameImportResult RunMameExecutable(const QString &executable, TMameListChooser *chooser,
                                    const std::function<bool(const QString &workFile)> &importList)
{
    TMameImportResult result;
    UpdateChoice = -1;
    const QString captured = MameDatFile();
    QFile::remove(captured);

    RunHiddenCommand(executable, {QStringLiteral("-showusage")}, false, true, false);
    // Stays in force when the usage run leaves no file: the list run is then tried without asking.
    QString argument = ListXml;
    if (QFile::exists(captured)) {
        argument = ChooseMameListArgument(FirstCapturedLine(), chooser);
        if (argument.isEmpty()) {
            QFile::remove(captured);
            result.Outcome = TMameImportOutcome::Cancelled;
            return result;
        }
    }
    result.Argument = argument;

    // The usage text has to go first, or a list run that writes nothing would have it imported as
    // the list.
    QFile::remove(captured);
    RunHiddenCommand(executable, {argument}, false, true, false);
    bool imported = false;
    if (QFile::exists(captured)) {
        try {
            imported = importList(captured);
        } catch (...) {
            QFile::remove(captured);
            throw;
        }
    }
    QFile::remove(captured);

    if (imported) {
        result.Outcome = TMameImportOutcome::Imported;
    } else {
        result.Outcome = TMameImportOutcome::NotValid;
        result.ErrorText = ImportLangText(115) + u' ' + executable;
    }
    return result;
}

TMameImportResult ImportMameExecutable(AbsDatabase &db, const QString &executable, int folder,
                                       TMameListChooser *chooser)
{
    int importResult = 0;
    TMameImportResult result = RunMameExecutable(executable, chooser, [&](const QString &workFile) {
        // importList can return only a bool, so the exact code leaves through this captured
        // variable.
        importResult = ImportDatFile(db, workFile, folder);
        return importResult == diImported;
    });
    result.ImportResult = importResult;
    return result;
}

/*
 * Takes each path of a run through a chain of checks and ends it as a raised count or as a line in
 * an error list. RunDatImport resets the shared counter and list, then sends walked files and
 * named files to AddDatFile, which passes a plain DAT straight to ImportOneDatFile and an archive
 * to AddArchive, where members are written out and imported one at a time. Both ways end in
 * ReportResult, so a DAT is counted alike wherever it came from. The counter and list live across
 * calls, which is why they must be cleared before a run and read by ReportDatImport before they
 * are cleared again.
 */
#include "library/DatImportFrontEnd.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "app/CauseTexts.h"
#include "app/EventPump.h"
#include "app/FailureCause.h"
#include "app/LangTexts.h"
#include "app/LogEntries.h"
#include "app/PathHelpers.h"
#include "app/SharedAnswer.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Uprocessing.h"
#include "app/WorkFolders.h"
#include "library/DatImport.h"
#include "library/DatImportMember.h"
#include "library/ImportAnswers.h"
#include "library/MainDatabase.h"
#include "platform/archive/MemberNames.h"
#include "platform/db/AbsDatabase.h"

// Starts with no functions in it. Calling an empty std::function throws, so each use here tests
// the function first.
TDatArchiveAccess DatArchiveAccess;
int ImportedDatCount = 0;
std::function<int()> ImportTargetFolderHook;
std::function<void()> RefreshProfileListAfterImportHook;

namespace {

// The error list when no main window exists (tools and tests without one).
QStringList LooseErrorLines;

// Gives the text after the last dot, so "set.v2.zip" yields "ZIP"; a name without a dot yields an
// empty string, which matches no known extension.
QString Upper(const QString &path)
{
    return QFileInfo(path).suffix().toUpper();
}

QString ErrorLine(int textId, const QString &where)
{
    return GetLangText(textId) + QLatin1Char(' ') + where;
}

// In Qt label text a single ampersand marks a shortcut key and vanishes, so "A & B" is passed on
// as "A && B".
QString Ampersands(const QString &text)
{
    QString t = text;
    return t.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void ShowItemLine(const QString &name)
{
    SetProcessingLine(2, Ampersands(name));
}

// An empty reason adds nothing, not even brackets, so callers can append the result without
// testing it.
QString Because(const QString &why)
{
    return why.isEmpty() ? QString() : QStringLiteral(" (") + why + u')';
}

// Warnings are reported whatever the result, so an imported DAT can raise the count and still
// leave lines in the error list. The default branch takes diFailed and any value a reader returns
// outside the enumeration.
void ReportResult(int result, const QString &where, const QString &why, const QStringList &warnings)
{
    ReportDatWarnings(where, warnings);
    switch (result) {
    case diImported: ++ImportedDatCount; break;
    case diNothing: AddImportErrorLine(ErrorLine(328, where) + Because(why)); break;
    case diSkipped: AddImportErrorLine(ErrorLine(52, where)); break;
    default: AddImportErrorLine(ErrorLine(51, where) + Because(why)); break;
    }
}

void CloseArchive()
{
    if (DatArchiveAccess.CloseArchive)
        DatArchiveAccess.CloseArchive();
}

void AddArchive(const QString &path, int folder)
{
    QStringList members;
    if (!DatArchiveAccess.OpenArchive || !DatArchiveAccess.OpenArchive(path, members)) {
        AddImportErrorLine(ErrorLine(55, path));
        return;
    }
    for (const QString &member : members) {
        // A stop leaves the loop but not the function: the archive is still closed below, and
        // members already imported stay counted.
        if (Fprocessing) {
            if (ProcessingStopRequested())
                break;
            // A run over a single chosen file starts without a stop button; an archive listing
            // several members turns it on here.
            if (members.size() > 1)
                Fprocessing->SetCancellable(true);
        }
        if (member.endsWith(QLatin1Char('\\')))
            continue;
        // For display only: member itself stays as listed, because extraction looks it up by that
        // name.
        const QString where = path + QStringLiteral(" > ") + QString(member).replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (!IsDatExtension(member)) {
            AddImportErrorLine(ErrorLine(54, where));
            continue;
        }
        if (SafeRelativePath(member).isEmpty()) {
            // Never written anywhere; the archive's other DATs are still read.
            AddImportErrorLine(ErrorLine(53, where) + QStringLiteral(" (") + GetLangText(txUnsafeName) + u')');
            continue;
        }
        ShowItemLine(member.section(QLatin1Char('\\'), -1));
        QString extracted, unreadable;
        try {
            // Read as it is written out, under the import's line budget: a member that no
            // reader would take stops where the reader would, however large it claims to be.
            extracted = WriteDatMember(path, member, ExtractFolder(), LongestDatLine, &unreadable);
            // An empty result falls back to the installed extractor. A line over the limit throws
            // instead and so skips this fallback, which would write the whole member out.
            if (extracted.isEmpty() && DatArchiveAccess.ExtractMember)
                extracted = DatArchiveAccess.ExtractMember(member, ExtractFolder());
        } catch (const TDatLineTooLong &e) {
            // Must stand before the catch-all, or the line number and limit would be lost. The
            // limit is shown in units of 1024 * 1024, so 16 for the present constant.
            AddImportErrorLine(ErrorLine(51, where)
                               + Because(AtLine(e.Line, GetLangText(txLineTooLong).arg(LongestDatLine / (1024 * 1024)))));
            continue;
        } catch (...) {
            // Any other failure counts as an unreadable member, and the loop goes on with the next
            // one.
            extracted.clear();
        }
        if (extracted.isEmpty()) {
            AddImportErrorLine(ErrorLine(53, where) + Because(CauseText(unreadable)));
            continue;
        }
        // The extracted copy goes whatever the import does: it must not outlive the member.
        int result = diFailed;
        QString why;
        QStringList warnings;
        try {
            result = ImportOneDatFile(extracted, folder, &why, &warnings);
        } catch (...) {
            // Rethrowing skips the clean-up at the end of the loop and function, so both steps are
            // done here first.
            DeleteFileForced(extracted);
            CloseArchive();
            throw;
        }
        DeleteFileForced(extracted);
        ReportResult(result, where, why, warnings);
    }
    CloseArchive();
}

} // namespace

// Cuts at the last backslash first, since archive members use that separator and QFileInfo does
// not split on it on every platform; a dot in a folder name, as in "v1.0\readme", is then not
// taken for an extension.
bool IsDatExtension(const QString &path)
{
    const QString ext = Upper(path.section(QLatin1Char('\\'), -1));
    return ext == QLatin1String("DAT") || ext == QLatin1String("XML") || ext == QLatin1String("HSI");
}

bool IsArchiveExtension(const QString &path)
{
    const QString ext = Upper(path);
    return ext == QLatin1String("ZIP") || ext == QLatin1String("RAR") || ext == QLatin1String("7Z");
}

// A reference to the live list, so clearing or appending through it changes what the summary
// shows.
QStringList &ImportErrorLines()
{
    return Fmain ? Fmain->ErrorList : LooseErrorLines;
}

void AddImportErrorLine(const QString &line)
{
    if (Fmain) {
        Fmain->AddErrorLine(line);
        return;
    }
    if (LooseErrorLines.size() < 100)
        LooseErrorLines.append(line);
    else if (LooseErrorLines.size() == 100)
        LooseErrorLines.append(GetLangText(333));
}

void ReportDatWarnings(const QString &where, const QStringList &warnings)
{
    const QString heading = ErrorLine(txDatImportWarningIn, where);
    for (const QString &warning : warnings) {
        AddImportErrorLine(heading + Because(warning));
        AddLogEntry(lekWarning, -1, heading, warning);
    }
}

int ImportOneDatFile(const QString &path, int folder, QString *why, QStringList *warnings)
{
    if (!DataModule1 || !DataModule1->DBDatabase.connected())
        return diFailed;
    AbsDatabase &db = DataModule1->DBDatabase;
    // Each drop has its own try, so one failing table does not keep the other two from being
    // dropped before the import.
    for (const char *table : {"TEMPY", "TEMPZ", "TEMPO"}) {
        try {
            db.dropTable(QString::fromLatin1(table));
        } catch (const DbError &) {
        }
    }
    const int result = ImportDatFile(db, path, folder, why, warnings);
    // A database error in the clean-up is swallowed and leaves the import's result as it was.
    try {
        CleanupDatabase();
    } catch (const DbError &) {
    }
    return result;
}

void AddDatFile(const QString &path)
{
    AddDatFile(path, ImportTargetFolderHook ? ImportTargetFolderHook() : 0);
}

void AddDatFile(const QString &path, int folder)
{
    // Releases whatever the previous path left open, including an archive whose opening failed, as
    // AddArchive returns early then.
    CloseArchive();
    PumpEventsNow();
    // A path that is missing or is a folder is passed over without an error line.
    if (!QFileInfo(path).isFile())
        return;
    SetProcessingLine(1, GetLangText(61) + QStringLiteral(" : ") + GetLangText(71));
    // Only another program's hold is "in use"; anything else that keeps the file from being read
    // is named for what it is (permission denied, ...).
    if (const int err = ReadOpenError(path)) {
        AddImportErrorLine(ErrorMeansInUse(err) ? ErrorLine(180, path) : ErrorLine(51, path) + Because(FailureCauseOf(err)));
        return;
    }
    // "a.zip" goes on to AddArchive, "a.txt" is refused with an error line, and "a.dat" skips this
    // block to be imported directly.
    if (IsArchiveExtension(path) || !IsDatExtension(path)) {
        // Archives are tried as zip, rar and 7z whatever their extension says; other files must
        // carry a DAT extension.
        if (!IsArchiveExtension(path)) {
            AddImportErrorLine(ErrorLine(54, path));
            return;
        }
        AddArchive(path, folder);
        return;
    }
    ShowItemLine(QFileInfo(path).fileName());
    QString why;
    QStringList warnings;
    const int result = ImportOneDatFile(path, folder, &why, &warnings);
    ReportResult(result, path, why, warnings);
}

void ReportDatImport()
{
    const QString summary = QString::number(ImportedDatCount) + QLatin1Char(' ') + GetLangText(50);
    QStringList &errors = ImportErrorLines();
    if (!errors.isEmpty()) {
        // Appended straight to the list, past AddImportErrorLine and its limit, so a full list
        // still ends with a blank line and the count.
        errors << QString() << summary;
        ShowWarningMessage(errors.join(QLatin1Char('\n')));
    } else {
        ShowInfoMessage(summary);
    }
    errors.clear();
}

void RunDatImport(const QStringList &files, const QStringList &folders, bool fromDrop)
{
    UpdateChoice = -1;
    KeepFolderChoice = true;
    ImportErrorLines().clear();
    ImportedDatCount = 0;
    if (fromDrop)
        SharedAnswer = 0;
    // One file from the dialog gives false; two files, or any drop, give true.
    const bool cancellable = fromDrop || files.size() >= 2;
    if (Fmain)
        Fmain->ShowProcessing(cancellable);
    else
        NewDatChoice = 0;
    SetProcessingLine(1, GetLangText(61) + QStringLiteral(" : ") + GetLangText(fromDrop ? 64 : 71));
    // Asked once for the whole run, so a selection that changes meanwhile cannot spread the DATs
    // over several folders.
    const int folder = ImportTargetFolderHook ? ImportTargetFolderHook() : 0;
    for (const QString &dir : folders) {
        if (ProcessingStopRequested())
            break;
        if (!QFileInfo(dir).isDir() || !DatArchiveAccess.WalkFolder)
            continue;
        // The stop is tested per file as well, so files a walk still delivers after a stop are
        // ignored.
        DatArchiveAccess.WalkFolder(dir, [folder](const QString &file) {
            if (!ProcessingStopRequested())
                AddDatFile(file, folder);
        });
    }
    // From here a relative path in files resolves against the work folder, so a caller that passes
    // folders too needs absolute file paths.
    if (!folders.isEmpty())
        QDir::setCurrent(WorkFolder());
    for (const QString &file : files) {
        if (ProcessingStopRequested())
            break;
        AddDatFile(file, folder);
    }
    if (Fmain)
        Fmain->HideProcessing();
    // A stopped run gets here as well, so the profiles it did import appear in the list before the
    // summary is shown.
    if (ImportedDatCount > 0 && RefreshProfileListAfterImportHook)
        RefreshProfileListAfterImportHook();
    ReportDatImport();
    ImportErrorLines().clear();
    ImportedDatCount = 0;
}

/*
 * Runs one command at a time on a single worker thread. The typed senders fill a WorkerCommand and
 * pass it to Send, which waits for the worker, publishes the command through the file-wide pointer
 * current, starts the thread and waits again; on the worker, ExecuteEvent passes that command to
 * RunCommand. StartDatabaseWorker follows the same path but returns without the last wait. The
 * start and terminate events keep WorkerRunning in step with the run, which stops the event pump's
 * helpers meanwhile.
 */
#include "app/DatabaseWorker.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <mutex>

#include "app/EventPump.h"
#include "app/MainHooks.h"
#include "app/TextHelpers.h"
#include "app/UData.h"
#include "app/Uprocessing.h"
#include "platform/HttpFetch.h"
#include "platform/WorkerThread.h"

std::function<void(const QString &line)> ShowWorkerProgressHook;

namespace {

constexpr qint64 LargestXmlToReformat = 10'000'000;

// What one send asks the worker to do, and what came of it. Lives on the sender's stack for the
// run; the worker writes only ok and error.
struct WorkerCommand
{
    QString word;         // the first word of Qaux's text, or the command of a typed send
    QStringList arguments;
    QString url, path;    // DOWNLOAD, FORMATXML
    QString profileId;    // the active profile tab, read on the user-interface thread
    AbsQuery *tagQuery = nullptr;
    bool ok = false;
    QString error;
};

WorkerThread *worker = nullptr;
// Set before the worker starts and read by its events. Send clears it after the run, while
// StartDatabaseWorker leaves it on its static command until the next send.
WorkerCommand *current = nullptr;
// Guards statusText alone, which the command's body writes while the update event reads it. The
// pointer current relies on the order of waiting and starting instead.
std::mutex statusLock;
QString statusText;
QString lastError;

// Any white space ends the word, so "UPDATE" followed by a line break still gives "UPDATE". Letter
// case is kept, and RunCommand compares exactly.
QString FirstWord(const QString &text)
{
    static const QRegularExpression blank(QStringLiteral("\\s"));
    const QString trimmed = text.trimmed();
    const int at = trimmed.indexOf(blank);
    return at < 0 ? trimmed : trimmed.left(at);
}

// Gives null for an empty profile ID, for example "DB12" is looked up for "12" but nothing for "".
// Both callers turn null into a DbError.
AbsDatabase *ProfileTabDatabase(const QString &profileId)
{
    return profileId.isEmpty() ? nullptr : AbsDatabase::findByName(QStringLiteral("DB") + profileId);
}

// A missing database is an error, but a database with no open transaction counts as success: there
// is nothing to commit.
void CommitIfInTransaction(AbsDatabase *db, bool flush)
{
    if (!db)
        throw DbError(QStringLiteral("No such database"));
    if (db->inTransaction())
        db->commit(flush);
}

void EmptyTabTable(const QString &profileId, const QString &table)
{
    AbsDatabase *db = ProfileTabDatabase(profileId);
    if (!db)
        throw DbError(QStringLiteral("No profile tab database"));
    db->emptyTable(table);
}

// Reports failure in two ways: a branch that sets cmd.error and returns early leaves ok false, and
// a thrown exception is turned into an error text by ExecuteEvent. Only reaching the last line
// sets ok. The tag query is tested first because such a command carries no word.
void RunCommand(WorkerCommand &cmd)
{
    TDataModule1 &dm = *DataModule1;
    const QString &w = cmd.word;
    if (cmd.tagQuery) {
        cmd.tagQuery->open();
    } else if (w == QLatin1String("DOWNLOAD")) {
        if (!DownloadUrlToFile(cmd.url, cmd.path, &cmd.error))
            return;
        dm.Qaux.setSql(QStringLiteral("OK"));
    } else if (w == QLatin1String("FORMATXML")) {
        const QFileInfo info(cmd.path);
        // A missing file gets size -1, which passes the limit, so ReformatXmlFile decides its
        // outcome. A file of exactly 10,000,000 bytes is already refused.
        const qint64 size = info.exists() ? info.size() : -1;
        if (size >= LargestXmlToReformat) {
            cmd.error = QStringLiteral("File too large to reformat");
            return;
        }
        if (!ReformatXmlFile(cmd.path)) {
            cmd.error = QStringLiteral("Not reformatted");
            return;
        }
    } else if (w == QLatin1String("POST")) {
        CommitIfInTransaction(&dm.DBDatabase, true);
    } else if (w == QLatin1String("POSTDB")) {
        CommitIfInTransaction(ProfileTabDatabase(cmd.profileId), false);
    } else if (w == QLatin1String("POSTDBCLONES")) {
        CommitIfInTransaction(AbsDatabase::findByName(QStringLiteral("Clones")), false);
    } else if (w == QLatin1String("POSTDBCONSTRUCTOR")) {
        CommitIfInTransaction(&dm.DBConstructor, false);
    } else if (w == QLatin1String("EMPTYMASTER")) {
        EmptyTabTable(cmd.profileId, QStringLiteral("TM"));
    } else if (w == QLatin1String("EMPTYDETAIL")) {
        EmptyTabTable(cmd.profileId, QStringLiteral("TD"));
    } else if (w == QLatin1String("QSORT")) {
        dm.Qsort.open();
    } else if (w == QLatin1String("CHANGEDATABASESETTINGS")) {
        // Page size, extents and connection limits have no SQLite counterpart: nothing to convert.
    } else if (w == QLatin1String("CONSTRUCTOR") || w == QLatin1String("CONSTRUCTORPROFILE")) {
        if (!MainHooks.FillBuilderList) {
            cmd.error = QStringLiteral("No builder installed");
            return;
        }
        MainHooks.FillBuilderList(w);
    } else if (w == QLatin1String("DROP") || w == QLatin1String("ALTER") || w == QLatin1String("UPDATE")
               || w == QLatin1String("CREATE")) {
        dm.Qaux.execSql();
        dm.Qaux.close();
    } else {
        // Every word not matched above lands here, so plain SELECT text needs no keyword of its
        // own.
        dm.Qaux.open();
    }
    cmd.ok = true;
}

// Catches everything, since an exception that escaped here would leave the command's body on the
// worker instead of reaching the sender. The sender sees it as ok false plus a text.
void ExecuteEvent()
{
    WorkerCommand *cmd = current;
    if (!cmd)
        return;
    try {
        RunCommand(*cmd);
    } catch (const std::exception &e) {
        cmd->ok = false;
        cmd->error = QString::fromUtf8(e.what());
    } catch (...) {
        cmd->ok = false;
        cmd->error = QStringLiteral("Unknown failure");
    }
}

void StartEvent()
{
    WorkerRunning = 1;
    // Set on every start, on or off, so a setting from an earlier run doesn't carry over.
    // "CONSTRUCTORPROFILE" doesn't match and runs without updates.
    const bool builderFill = current && !current->tagQuery && current->word == QLatin1String("CONSTRUCTOR");
    worker->setUpdateEnabled(builderFill);
}

void UpdateEvent()
{
    // Updates stay off while the line is shown and come back on at the end, also after an
    // exception, which is why the catch below swallows it.
    worker->setUpdateEnabled(false);
    try {
        if (Fprocessing || ShowWorkerProgressHook) {
            QString line = WorkerStatusText();
            // Text controls commonly read a single ampersand as a shortcut mark, so "Hack & Slash"
            // is passed on as "Hack && Slash".
            line.replace(QLatin1Char('&'), QLatin1String("&&"));
            if (ShowWorkerProgressHook)
                ShowWorkerProgressHook(line);
            else
                SetProcessingLine(2, line);
        }
    } catch (...) {
    }
    worker->setUpdateEnabled(true);
}

void TerminateEvent()
{
    WorkerRunning = 0;
    PrepareDataModule();
    worker->setUpdateEnabled(false);
}

// Runs one command: waits until the worker is free, lets fill() put the command in place, starts
// the worker and waits for the end.
bool Send(WorkerCommand &cmd, const std::function<void()> &fill)
{
    CreateDataModule();
    WorkerThread *w = DatabaseWorker();
    // Must come before fill(), which rewrites Qaux or a query's tag: a command still running may
    // be using them.
    WaitForWorker();
    if (fill)
        fill();
    // Read only after fill() has put the text into Qaux. Typed sends bring their own word, and a
    // tag query needs none.
    if (cmd.word.isEmpty() && !cmd.tagQuery)
        cmd.word = FirstWord(DataModule1->Qaux.sqlText());
    cmd.profileId = CallHook(MainHooks.GetCurrentProfileId);
    current = &cmd;
    w->start();
    WaitForWorker();
    // The command lives on the caller's stack, so the pointer must not outlast this call.
    current = nullptr;
    lastError = cmd.ok ? QString() : cmd.error;
    return cmd.ok;
}

} // namespace

WorkerThread *DatabaseWorker()
{
    if (!worker) {
        worker = new WorkerThread(QStringLiteral("BMDThread1"));
        worker->setRefreshInterval(250);
        worker->onStart = StartEvent;
        worker->onExecute = ExecuteEvent;
        worker->onUpdate = UpdateEvent;
        worker->onTerminate = TerminateEvent;
    }
    return worker;
}

void FreeDatabaseWorker()
{
    // Resetting the pointer lets a later DatabaseWorker() build a new worker with its handlers
    // attached again.
    delete worker;
    worker = nullptr;
}

QString WorkerStatusText()
{
    std::lock_guard guard(statusLock);
    return statusText;
}

void SetWorkerStatusText(const QString &text)
{
    std::lock_guard guard(statusLock);
    statusText = text;
}

void WaitForWorker()
{
    // Without a worker there is nothing to wait for, and none is created here.
    if (worker)
        worker->waitUntilDone();
}

QStringList WorkerCommandArguments()
{
    return current ? current->arguments : QStringList();
}

QString WorkerLastError()
{
    return lastError;
}

bool SendWorkerCommand(const QString &text, const QVariantMap &params)
{
    WorkerCommand cmd;
    return Send(cmd, [&] {
        AbsQuery &q = DataModule1->Qaux;
        q.setSql(text);
        q.setParams(params);
    });
}

bool SendDownloadCommand(const QString &url, const QString &targetPath)
{
    WorkerCommand cmd;
    cmd.word = QStringLiteral("DOWNLOAD");
    cmd.url = url;
    cmd.path = targetPath;
    return Send(cmd, [] { DataModule1->Qaux.setSql(QStringLiteral("DOWNLOAD")); });
}

bool SendFormatXmlCommand(const QString &path)
{
    WorkerCommand cmd;
    cmd.word = QStringLiteral("FORMATXML");
    cmd.path = path;
    return Send(cmd, [] { DataModule1->Qaux.setSql(QStringLiteral("FORMATXML")); });
}

bool SendBuilderCommand(const QString &word, const QStringList &arguments)
{
    WorkerCommand cmd;
    cmd.word = word;
    cmd.arguments = arguments;
    return Send(cmd, [&] {
        // Word "CONSTRUCTOR" with arguments "3" and "7" puts "CONSTRUCTOR 3 7" into Qaux. The
        // builder reads the separate list, not this text.
        QStringList words{word};
        words += arguments;
        DataModule1->Qaux.setSql(words.join(QLatin1Char(' ')));
    });
}

bool SendTagModeQuery(AbsQuery *query)
{
    WorkerCommand cmd;
    cmd.tagQuery = query;
    // The tag is raised only once the worker is free, and lowered after the run whether or not the
    // query opened.
    const bool ok = Send(cmd, [query] { query->tag = 1; });
    query->tag = 0;
    return ok;
}

void StartDatabaseWorker()
{
    CreateDataModule();
    WorkerThread *w = DatabaseWorker();
    WaitForWorker();
    // The tags of Qaux2 and Qaux3 come first, then Qaux's text.
    static WorkerCommand untyped;
    // Static, because this function returns while the worker still uses the command. It may be
    // reset only after the wait above, or a running command would lose its data.
    untyped = WorkerCommand();
    TDataModule1 &dm = *DataModule1;
    // The tag is cleared as it is consumed, so the next start doesn't open the same query again.
    // With both tags set, Qaux2 runs now and Qaux3 keeps its tag for a later start.
    if (dm.Qaux2.tag == 1) {
        untyped.tagQuery = &dm.Qaux2;
        dm.Qaux2.tag = 0;
    } else if (dm.Qaux3.tag == 1) {
        untyped.tagQuery = &dm.Qaux3;
        dm.Qaux3.tag = 0;
    } else {
        untyped.word = FirstWord(dm.Qaux.sqlText());
    }
    untyped.profileId = CallHook(MainHooks.GetCurrentProfileId);
    current = &untyped;
    w->start();
}

bool DownloadUrlToFile(const QString &url, const QString &targetPath, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    // Other schemes, such as file or ftp, are turned away before any transfer begins.
    if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return fail(QStringLiteral("Not an http or https address"));
    if (targetPath.isEmpty())
        return fail(QStringLiteral("No target file"));

    // No overall time or size limit: DAT archives can be large; a stalled transfer still ends.
    const HttpFetchResult result = FetchUrlToFile(QString::fromUtf8(parsed.toEncoded()), targetPath, 0, 0);
    if (!result.ok)
        return fail(result.error);
    return true;
}

#pragma once
// The database worker: one command at a time off the user-interface thread, so that long
// statements, commits, downloads and the builder's list fill never freeze the window.
//
// A command is sent by one call that waits for the worker to be free (a command never replaces
// the one running), puts the command in place, starts the worker and waits for it while the
// window keeps processing events. The worker swallows every error, as callers expect, but each
// send returns whether the command did its work, and WorkerLastError() tells why not.
//
// Values never travel inside command text: a download's address and target, a file to
// reformat and every SQL value are separate arguments (bound parameters for SQL).
//
// The general query Qaux still carries the command: SQL text stays in Qaux (a query left open
// on its first row for anything but DROP/ALTER/UPDATE/CREATE), and after a good download Qaux's
// text is "OK".
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

class AbsQuery;
class WorkerThread;

// The worker (refresh interval 250 ms; periodic updates only for the builder fill). Created on
// first use; lives until FreeDatabaseWorker().
WorkerThread *DatabaseWorker();
void FreeDatabaseWorker();

// The progress line that a command's body writes and the update event shows (builder fill).
QString WorkerStatusText();
void SetWorkerStatusText(const QString &text);

// Sends Qaux's command: a command word ("POST", "POSTDB", "POSTDBCLONES", "POSTDBCONSTRUCTOR",
// "EMPTYMASTER", "EMPTYDETAIL", "QSORT", "CHANGEDATABASESETTINGS") or SQL text. SQL whose first
// word is DROP, ALTER, UPDATE or CREATE is executed; any other text is opened as a query on Qaux
// and left on its first row. params are bound by name (":p_" -> "p_").
bool SendWorkerCommand(const QString &text, const QVariantMap &params = {});
// Fetches the address into the file (written beside it and renamed into place only after an
// HTTP 2xx answer with a complete body). Only http and https addresses are fetched.
bool SendDownloadCommand(const QString &url, const QString &targetPath);
// Re-indents an XML file in place when it is below 10,000,000 bytes (or its size is unknown).
bool SendFormatXmlCommand(const QString &path);
// The builder fill ("CONSTRUCTOR" with progress updates, "CONSTRUCTORPROFILE" without); the
// further words (profile IDs) are read by the builder with WorkerCommandArguments().
bool SendBuilderCommand(const QString &word, const QStringList &arguments = {});
// Opens the query (Qaux2 or Qaux3, its SQL and parameters set by the caller) on the worker.
bool SendTagModeQuery(AbsQuery *query);

// The further words of the command that runs now (for the builder body).
QStringList WorkerCommandArguments();
// Why the last command failed ("" after a success).
QString WorkerLastError();

// Starts the worker on what Qaux and the tags of Qaux2/Qaux3 hold now, for callers that fill Qaux,
// start the worker and wait for it later. Waits first while another command runs.
void StartDatabaseWorker();
// Returns when the worker has ended (at once when it is idle), processing events meanwhile.
void WaitForWorker();

// The processing window's progress line during a builder fill; installed by the window code.
// Runs on the user-interface thread.
extern std::function<void(const QString &line)> ShowWorkerProgressHook;

// ---- Seams for tests ----
// The HTTP fetch behind DOWNLOAD (blocking, libcurl).
bool DownloadUrlToFile(const QString &url, const QString &targetPath, QString *error = nullptr);

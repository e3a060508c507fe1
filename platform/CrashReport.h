#pragma once
// The crash report: one text file (in the program, "error.log" in the program folder) that holds
// the last report only. Written for an exception that reached the event loop (the exception is
// then dropped) and for a fatal signal (the process then ends as the signal would end it).
#include <QString>

// Remembers where reports go and what their first line says, and installs the handlers of the
// fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT). Call once, early, on the main thread.
void InstallCrashReport(const QString &reportPath, const QString &programLine);

// Where reports go; empty before InstallCrashReport.
QString CrashReportPath();

// Replaces the report with one on an exception; what is its message, where the object and
// event it was delivered to. False when it could not be written (the report is then lost).
bool WriteExceptionReport(const QString &what, const QString &where);

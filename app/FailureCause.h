#pragma once
// Why a file operation failed, in the words a user acts on ("permission denied", "the disk is
// read-only", "no space left on the disk"), for the log lines of failed reads, renames, moves,
// writes and deletions.
#include <QString>

// The cause of the system error code err.
QString FailureCauseOf(int err);

// The cause named by a system error text (as the file moves give it: "Cannot rename x: Permission
// denied"), followed by that text in brackets; the text alone when it names no known cause, and
// "reason unknown" when it is empty.
QString FailureCause(const QString &error);

// Whether the text holds the system's words for the error code err: in the language the system
// speaks now (LANG, LANGUAGE) or in its English ones, which a part reading in the C locale gives.
bool NamesSystemError(const QString &text, int err);

// 0 when the file opens for reading, else the system error code of the attempt.
int ReadOpenError(const QString &path);

// True for the codes that mean another program holds the file, not that it cannot be read.
bool ErrorMeansInUse(int err);

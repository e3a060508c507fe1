#pragma once
// Starting an outside program with file and member names as bytes. QProcess hands its program,
// arguments and working folder to the system as UTF-8, which turns each byte of a name that is
// not UTF-8 into a replacement character: the tool then works on another name (or creates one).
#include <QString>
#include <QStringList>

class QProcess;

// Sets process up to run program with arguments in workingFolder (none: the caller's), each
// passed to the system through FileNameBytes. Start it with process.start() afterwards.
// dieWithCaller: the program is killed when the calling process dies (a tool writing beside a
// user's file must not outlive the run that would commit or clean up its work).
void SetProgramByNameBytes(QProcess &process, const QString &program, const QStringList &arguments,
                           const QString &workingFolder = QString(), bool dieWithCaller = false);

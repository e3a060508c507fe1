/*
 * Delivers events inside a try block: notify hands each one to Qt, and an exception thrown on the
 * way ends in a report naming the receiver and the event. InstallProgramCrashReport sets the file
 * and the heading of the crash report.
 */
#include "app/Application.h"

#include <QEvent>
#include <QMetaEnum>
#include <exception>

#include "app/Umain.h"
#include "app/WorkFolders.h"
#include "platform/CrashReport.h"

namespace {

QString Where(QObject *receiver, QEvent *event)
{
    QString where;
    if (receiver) {
        where = QString::fromLatin1(receiver->metaObject()->className());
        if (!receiver->objectName().isEmpty())
            where += QStringLiteral(" \"") + receiver->objectName() + QLatin1Char('"');
    }
    if (event) {
        const QMetaEnum types = QMetaEnum::fromType<QEvent::Type>();
        // A type with no name in Qt's enum, such as an application's own event 1001, gives a null
        // key and is shown by its number.
        const char *name = types.valueToKey(event->type());
        where += QStringLiteral(", event ") + (name ? QString::fromLatin1(name) : QString::number(event->type()));
    }
    return where;
}

} // namespace

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        WriteExceptionReport(QString::fromLocal8Bit(error.what()), Where(receiver, event));
    } catch (...) {
        WriteExceptionReport(QStringLiteral("unknown exception"), Where(receiver, event));
    }
    // Reached only after an exception: the event counts as not handled.
    return false;
}

void InstallProgramCrashReport()
{
    InstallCrashReport(ProgramFolder() + QStringLiteral("error.log"),
                       AppTitle + QStringLiteral(" ") + AppVersionText + QStringLiteral(" crash report"));
}

#pragma once
// The program's application object: an exception that escapes an event handler or a slot is
// written to the crash report and dropped, so the program goes on instead of ending.
#include <QApplication>

class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Installs the crash report: "error.log" in the program folder, and the fatal-signal handlers.
void InstallProgramCrashReport();

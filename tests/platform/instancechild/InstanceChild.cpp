// A start of the program reduced to its single-instance step, for the tests that start two at
// the same instant: it waits for a line on standard input (the starting signal), then says
// "primary" or "secondary"; a primary stays for the given time (with "input", until its standard
// input ends, however long the other start takes on a loaded machine) and says "woken" for each
// wake-up it gets. With a third argument "program" it starts as the program does: one run per
// program folder (PELAGOR_HOME), whatever TMPDIR it sees.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "app/WorkFolders.h"
#include "platform/SingleInstance.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString key = QString::fromLocal8Bit(argv[1]);
    const bool untilInputEnds = std::string(argv[2]) == "input";
    const int stayMs = std::atoi(argv[2]);
    std::string go;
    std::getline(std::cin, go);

    std::unique_ptr<SingleInstance> instance;
    if (argc > 3 && std::string(argv[3]) == "program") {
        instance = StartProgramInstance(key);
    } else {
        instance = std::make_unique<SingleInstance>(key);
        if (!instance->BecomePrimary())
            instance.reset();
    }
    if (!instance) {
        std::puts("secondary");
        std::fflush(stdout);
        return 0;
    }
    std::puts("primary");
    std::fflush(stdout);
    QObject::connect(instance.get(), &SingleInstance::wakeUpRequested, [] {
        std::puts("woken");
        std::fflush(stdout);
    });
    if (untilInputEnds) {
        std::thread([&app] {
            std::string rest;
            while (std::getline(std::cin, rest)) {
            }
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        }).detach();
    } else {
        QTimer::singleShot(stayMs, &app, &QCoreApplication::quit);
    }
    return app.exec();
}

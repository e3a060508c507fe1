// A small program the crash-report tests run as a child process: it installs the program's crash
// report and then fails as its argument says. "exception": a slot throws (twice, with different
// messages), the program goes on and exits 0. "segv": a write through a null pointer.
#include <QTimer>
#include <cstring>
#include <stdexcept>
#include <sys/resource.h>

#include "app/Application.h"

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    InstallProgramCrashReport();
    const char *mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "segv") == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore); // the test wants the report, not a core file
        QTimer::singleShot(0, [] {
            volatile int *nowhere = nullptr;
            *nowhere = 1;
        });
    } else if (std::strcmp(mode, "exception") == 0) {
        QTimer::singleShot(0, [] { throw std::runtime_error("first failure in a slot"); });
        QTimer::singleShot(10, [] { throw std::runtime_error("second failure in a slot"); });
    }
    QTimer::singleShot(200, &app, [] { QCoreApplication::exit(0); });
    return app.exec();
}

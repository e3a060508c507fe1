// The online version check at start: fetch the version file from the home page, compare, and
// offer to open the home page when a newer version is out. Every failure ends it silently.
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QThread>
#include <QTimer>

#include "app/LangTexts.h"
#include "app/PathHelpers.h"
#include "app/Settings.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Uprocessing.h"
#include "app/VersionCheck.h"
#include "app/WorkFolders.h"
#include "platform/HttpFetch.h"


namespace {

// Downloads a one-line version text from the home page, compares it with the running version as a
// decimal number and, if the online one is higher, asks whether to open the home page.
// CheckForUpdates drives this on the GUI thread, while the blocking download runs on a second
// thread and a local event loop keeps the window painting. A failed download, an empty file and an
// unreadable one all come back as an empty string, which ends the check.
constexpr int FetchTimeoutSeconds = 15;

// Lets the window live while a blocking job runs on a thread of its own.
template <typename F>
void RunOffThread(F &&job)
{
    QThread *thread = QThread::create(std::forward<F>(job));
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // The finished signal comes from the worker thread, so quit reaches this loop as a queued call
    // and still ends exec if the job completes between this test and exec.
    if (!thread->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    delete thread;
}

void Pause(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

bool ParseVersionNumber(const QString &text, double *value)
{
    bool ok = false;
    // The C locale makes the dot the decimal sign whatever the user's locale. A text with two
    // dots, such as 1.2.3, does not parse, so OnlineVersionIsNewer returns false for it.
    const double number = QLocale::c().toDouble(text.trimmed(), &ok);
    if (ok && value)
        *value = number;
    return ok;
}

bool OnlineVersionIsNewer(const QString &current, const QString &online)
{
    double mine = 0;
    double theirs = 0;
    return ParseVersionNumber(current, &mine) && ParseVersionNumber(online, &theirs) && theirs > mine;
}

QString FetchOnlineVersionLine(const QString &homePage)
{
    const QString target = WorkFile(QStringLiteral("vers.pgt"));
    DeleteFileForced(target);
    HttpFetchResult result;
    const QString address = homePage + QStringLiteral("version.pg");
    // Capturing locals by reference is valid here because RunOffThread returns only after the
    // thread has ended.
    RunOffThread([&] { result = FetchUrlToFile(address, target, FetchTimeoutSeconds, 4096); });
    if (!result.ok)
        return QString();
    QString line;
    QFile file(target);
    if (file.open(QIODevice::ReadOnly))
        line = QString::fromUtf8(file.readLine()).trimmed();
    file.close();
    DeleteFileForced(target);
    return line;
}

void TFmain::CheckForUpdates()
{
    if (Homepage.trimmed().isEmpty())
        return;
    ShowProcessing(false);
    SetProcessingLine(1, GetLangText(381));
    SetProcessingLine(2, GetLangText(61) + QStringLiteral(" : ") + GetLangText(364));
    QCoreApplication::processEvents();

    const QString line = FetchOnlineVersionLine(Homepage);
    if (line.isEmpty())
        return;
    if (OnlineVersionIsNewer(AppVersionText, line)) {
        const QString question = GetLangText(382) + QStringLiteral("\n\r") + GetLangText(383) + QStringLiteral(" > ")
                                 + AppVersionText + QStringLiteral("\n\r") + GetLangText(384) + QStringLiteral(" > ")
                                 + line;
        if (AskQuestion(question, false) == 1) {
            // FormShow and Timer1Timer read this flag later in start-up to select the browser tab.
            HomePageFlag = true;
            OpenUrl(Homepage, false, false);
        }
    }
    Pause(500);
}

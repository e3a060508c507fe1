/*
 * Holds one page engine registration and one optional address opener as process-wide state, and
 * answers questions from it. SetBrowserEngine has to come first: before it CreateBrowserView gives
 * nullptr. CreateBrowserView does not run the engine's own test, so that answer has to be taken
 * from BrowserEngineUsable beforehand.
 */
#include "online/BrowserView.h"

#include <QCoreApplication>
#include <unistd.h>

#include "platform/SystemServices.h"

namespace {

// A static inside the function exists from the first call on, so a registration made while other
// globals are still being built finds it ready.
TBrowserViewFactory &Factory()
{
    static TBrowserViewFactory factory;
    return factory;
}

std::function<bool()> &CanRun()
{
    static std::function<bool()> canRun;
    return canRun;
}

QString &Version()
{
    static QString version;
    return version;
}

std::function<void(const QString &)> &DesktopOpener()
{
    static std::function<void(const QString &)> opener;
    return opener;
}

} // namespace

void SetBrowserEngine(TBrowserViewFactory factory, const QString &versionText, std::function<bool()> canRun)
{
    Factory() = std::move(factory);
    CanRun() = std::move(canRun);
    Version() = versionText;
}

TBrowserView *CreateBrowserView(QWidget *parent)
{
    return Factory() ? Factory()(parent) : nullptr;
}

QString BrowserEngineVersion()
{
    return Version();
}

bool SandboxAllowsEngine(bool root, const QByteArray &disableSandbox, const QByteArray &chromiumFlags,
                         const QStringList &arguments)
{
    if (!root)
        return true;
    // An empty value or exactly "0" leaves the sandbox on; "1" or other text counts as off.
    if (!disableSandbox.isEmpty() && disableSandbox != "0")
        return true;
    if (chromiumFlags.split(' ').contains("--no-sandbox"))
        return true;
    return arguments.contains(QStringLiteral("--no-sandbox"));
}

bool BrowserEngineUsable()
{
    return Factory() && (!CanRun() || CanRun()());
}

bool ChromiumSandboxAllowsThisProcess()
{
    return SandboxAllowsEngine(::geteuid() == 0, qgetenv("QTWEBENGINE_DISABLE_SANDBOX"),
                               qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QCoreApplication::arguments());
}

void SetDesktopOpener(std::function<void(const QString &)> opener)
{
    DesktopOpener() = std::move(opener);
}

void OpenWithDesktop(const QString &address)
{
    if (DesktopOpener())
        DesktopOpener()(address);
    else
        OpenWithShell(address);
}

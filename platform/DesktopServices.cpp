#include "platform/DesktopServices.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkInformation>
#include <QUrl>
#include <QWidget>

namespace {
TaskbarProgress taskbarState = TaskbarProgress::None;
}

bool AddFirewallApplication(const QString &, const QString &)
{
    return true;
}

bool IsSupportedSystemVersion()
{
    return true;
}

void AlertWindow(QWidget *window)
{
    if (window && qobject_cast<QApplication *>(QCoreApplication::instance()))
        QApplication::alert(window, 0);
}

void SetTaskbarProgress(QWidget *, TaskbarProgress state, int)
{
    taskbarState = state;
}

TaskbarProgress CurrentTaskbarProgress()
{
    return taskbarState;
}

bool NetworkConnected()
{
    // The backends are plugins; where none loads, nothing can be told and we try anyway.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        return true;
    QNetworkInformation *info = QNetworkInformation::instance();
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability))
        return true;
    const auto reachability = info->reachability();
    return reachability != QNetworkInformation::Reachability::Disconnected;
}

void PrepareProcessForStart()
{
}

namespace {

// What to open when no file manager takes the ShowItems call: a folder shows itself, a file the
// folder that holds it.
void OpenContainingFolder(const QFileInfo &info)
{
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace

bool ShowInFileManager(const QString &path)
{
    return ShowInFileManagerOn(QDBusConnection::sessionBus(), path);
}

bool ShowInFileManagerOn(const QDBusConnection &bus, const QString &path)
{
    if (path.isEmpty())
        return false;
    // "roms/" and "roms" are one folder; the trailing "/" would make it the item's parent.
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (!info.exists())
        return false;
    if (!bus.isConnected()) {
        OpenContainingFolder(info);
        return true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
    // A file manager started by the bus may take seconds to answer; the window goes on meanwhile.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [info](QDBusPendingCallWatcher *w) {
        if (w->isError())
            OpenContainingFolder(info);
        w->deleteLater();
    });
    return true;
}

#include "platform/DesktopServices.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QGuiApplication>
#include <QNetworkInformation>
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

void ShowInFileManager(const QString &path)
{
    const QFileInfo info(path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
        if (bus.call(call, QDBus::Block, 3000).type() == QDBusMessage::ReplyMessage)
            return;
    }
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    if (QFileInfo(folder).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

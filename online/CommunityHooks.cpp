// The main window's community hooks: creating and showing the community window, connecting
// at start-up and at close, the tray picture, and the servers list opened at start-up.
#include "online/CommunityHooks.h"
#include "online/Userver.h"

#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/WindowServices.h"
#include "online/ChatRendering.h"
#include "online/CommunityClient.h"
#include "online/RequestCommands.h"
#include "online/ServersDatabase.h"

#include <QPainter>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// Paints the main window's icon with a coloured badge at its lower right; without an icon only the
// badge shows.
QIcon TrayPicture(int image)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QIcon base = Fmain ? Fmain->windowIcon() : QIcon();
    if (!base.isNull())
        base.paint(&p, QRect(0, 0, 32, 32));
    QColor badge;
    switch (image) {
    case 35: badge = QColor(40, 180, 60); break;   // connected
    case 37: badge = QColor(240, 170, 0); break;   // connecting
    case 42: badge = QColor(40, 110, 230); break;  // attention
    default: badge = QColor(150, 150, 150); break; // disconnected
    }
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(badge);
    // The circle spans 17 to 31 and its 2-pixel outline adds one pixel on each side, so it just
    // fits the 32-pixel picture.
    p.drawEllipse(QRectF(17, 17, 14, 14));
    // A short line with a dot below makes an exclamation mark, centred on the badge at x = 17 + 7
    // = 24.
    if (image == 42) {
        p.setPen(QPen(Qt::white, 2.5));
        p.drawLine(QPointF(24, 20), QPointF(24, 25.5));
        p.drawPoint(QPointF(24, 28.5));
    }
    return QIcon(pixmap);
}

bool AnyChatTabHighlighted(TFserver *window)
{
    if (window->PageHighlighted(window->TabSheet3))
        return true;
    // Starts at 1, so the property of the first page is not looked at. A page without the property
    // reads as not highlighted.
    for (int i = 1; i < window->PageControl2->count(); ++i)
        if (window->PageControl2->widget(i)->property("highlighted").toBool())
            return true;
    return false;
}

void ShowCommunityWindow()
{
    if (!Fserver)
        return;
    // An open dialog comes to the front instead of the community window.
    if (FindAppDialog()) {
        BringAppDialogToTop();
        return;
    }
    if (!Fserver->isVisible())
        ShowFormOverOwner(Fserver, false);
    // Puts the cursor behind the last line, so that the pane shows its newest text.
    QTextCursor cursor = Fserver->TntRichEdit1->textCursor();
    cursor.movePosition(QTextCursor::End);
    Fserver->TntRichEdit1->setTextCursor(cursor);
    if (Fserver->isMinimized())
        Fserver->showNormal();
    Fserver->raise();
    Fserver->activateWindow();
}

void CommunityConnect(bool connect)
{
    if (!Fserver)
        return;
    if (connect && Fserver->VirtualStringTree3->topLevelItemCount() == 0)
        Fserver->LoadServerList();
    // Nothing to do when the button already matches, with one exception: a disconnect goes on with
    // the button up while the client is not yet disconnected.
    if (Fserver->SpeedButton1->isChecked() == connect && (connect || Fserver->CommunityState() == CommunityDisconnected))
        return;
    // setChecked() does not send clicked(), so the handler is called by hand, and it must find the
    // button already in its new position.
    Fserver->SpeedButton1->setChecked(connect);
    Fserver->SpeedButton1Click();
    // Only the program's end disconnects through here: let the client finish before it goes.
    if (!connect)
        Fserver->WaitForStoppedClients(3000);
}

} // namespace

int CommunityTrayImage(int state, bool attention)
{
    // Attention outranks the connection: a connected client with a highlighted chat tab gives 42,
    // not 35. The 34 for disconnected takes the default badge in TrayPicture().
    if (attention)
        return 42;
    return state == CommunityConnected ? 35 : state == CommunityConnecting ? 37 : 34;
}

void UpdateCommunityTrayIcon()
{
    if (!Fmain || !Fmain->CoolTrayIcon1 || !Fserver)
        return;
    const bool attention = Fserver->AttentionTag == 1 || AnyChatTabHighlighted(Fserver);
    const int image = CommunityTrayImage(Fserver->CommunityState(), attention);
    // The number of the picture on show is kept as a property of the icon, so repeated calls do
    // not redraw it. An unset property reads as 0, which is none of the picture numbers, so the
    // first call always sets one.
    if (Fmain->CoolTrayIcon1->property("communityImage").toInt() == image)
        return;
    Fmain->CoolTrayIcon1->setProperty("communityImage", image);
    Fmain->CoolTrayIcon1->setIcon(TrayPicture(image));
}

// The hooks look up Fserver at each call, so they can be installed before the window exists and
// then do nothing or give an empty answer.
void InstallCommunityHooks()
{
    InstallRequestHooks();
    MainHooks.CreateCommunityWindow = [] {
        if (!Fserver)
            Fserver = new TFserver;
    };
    MainHooks.CloseCommunityWindow = [] {
        if (!Fserver)
            return;
        Fserver->close();
    };
    MainHooks.CommunityConnect = CommunityConnect;
    MainHooks.CommunityClientConnected = [] {
        // A pressed button counts as connected even while the client is waiting for its next login
        // attempt.
        return Fserver && (Fserver->SpeedButton1->isChecked() || Fserver->CommunityState() != CommunityDisconnected);
    };
    MainHooks.CommunityServerListening = [] { return Fserver && Fserver->PeerServerMade() && Fserver->PeerServerMade()->isListening(); };
    MainHooks.CommunityServerPort = [] {
        return Fserver && Fserver->PeerServerMade() ? int(Fserver->PeerServerMade()->listenPort()) : 0;
    };
    MainHooks.ServerApplyLanguage = [] {
        if (Fserver)
            Fserver->ApplyLanguage();
    };
    MainHooks.CommunityNickname = [] { return Fserver ? Fserver->ConnectionNickname() : QString(); };
    MainHooks.UpdateChatTabs = [] {
        if (Fserver)
            Fserver->UpdateChatTabs();
    };
    MainHooks.ShowCommunityWindow = ShowCommunityWindow;
    MainHooks.CommunityWindow = []() -> QWidget * { return Fserver; };
    MainHooks.AppendEmoticonText = [](QTextEdit *box, const QString &text, const QColor &colour) {
        AppendEmoticonText(box, text, colour);
    };
    // The tab close button over a private chat's tab closes that chat; other strips keep theirs.
    MainHooks.StaticText1Click = [previous = MainHooks.StaticText1Click](QWidget *button) {
        // The handler found at installation is kept in previous and gets the clicks of other
        // strips, so it must be in place before this function runs.
        if (Fserver && button && button->property("tabStrip").value<QObject *>() == Fserver->PageControl2) {
            Fserver->CloseActiveChatTab();
            return;
        }
        if (previous)
            previous(button);
    };
    MainHooks.OpenServersDatabase = [] {
        // Without the data module there is no database to open, and false reports that.
        if (!DataModule1)
            return false;
        return OpenServersDatabase(DataModule1->DBServers, ServersListFile());
    };
}

// The servers list and the users list of the community window.
#include "online/Userver.h"
#include "app/SortedColumn.h"

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "online/CommunityClient.h"
#include "online/PeersTable.h"
#include "online/ServerPasswords.h"
#include "online/ServersDatabase.h"
#include "platform/db/AbsDatabase.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

// Fills the servers and users lists from their databases and handles the clicks that sort, add,
// delete or connect to a server. The rows carry their database ids, so later actions go back to
// the database by id instead of trusting the shown text. Changes to the servers go to the database
// first and the list is then rebuilt. The users list is read into shownPeers, which also decides
// whether each private chat tab counts as online. Both lists depend on CommunityState, so they
// need refreshing when the connection changes.
QPixmap CommunityStateIcon(bool connected);

namespace {

// The mask has six dots for any non-empty password, so its length tells nothing about the real
// one.
const QString kPasswordMask = QStringLiteral("\u2022\u2022\u2022\u2022\u2022\u2022");

// The users list's state pictures: 9 yourself, 7 a chat is open, 8 anyone else.
QPixmap UserIcon(int image)
{
    QPixmap pixmap(16, 16);
    // A new pixmap has undefined contents, so it must be filled before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = image == 9 ? QColor(40, 100, 220) : image == 7 ? QColor(40, 160, 60) : QColor(120, 120, 120);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(5, 1.5, 6, 6));
    p.drawRoundedRect(QRectF(2.5, 8.5, 11, 7), 3, 3);
    // Painted last, so that the white bubble lies over the figure's shoulder.
    if (image == 7) {
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(10, 9.5, 5, 4));
    }
    return pixmap;
}

QString ChatSuffix(const QString &ip)
{
    // The dots become the letter o, which leaves the underscore as the one separator in names such
    // as CLONE_TabSheet4_ plus suffix. The result must equal that of SuffixOf in the private chat
    // code, or open chats would not be found.
    QString suffix = ip;
    return suffix.replace(QLatin1Char('.'), QLatin1Char('o'));
}

} // namespace

void TFserver::LoadServerList()
{
    VirtualStringTree3->clear();
    AbsDatabase *db = ServersDb();
    // Opened on first need. If that fails, the list stays empty and the rest is skipped.
    if (!db->connected())
        OpenServersDatabase(*db, ServersListFile());
    if (!db->connected())
        return;
    for (const ServerRow &row : LoadServers(*db, sortColumn, sortMark)) {
        auto *item = new QTreeWidgetItem(VirtualStringTree3);
        // SpeedButton1Click and Delete1Click read this id back to find the database row.
        item->setData(0, Qt::UserRole, row.id);
        item->setText(0, row.description);
        item->setText(1, row.ip);
        item->setText(2, row.password.isEmpty() ? QString() : kPasswordMask);
        item->setTextAlignment(2, Qt::AlignCenter);
        item->setText(3, QString::number(row.port));
    }
    ServersCellsRefresh();
    SelectTreeNodeById(VirtualStringTree3, 0);
    // A sortMark of 0 means unsorted and hides the arrow through column -1; 2 points it down and 1
    // up. Column 3 with mark 2 thus shows the port column as descending.
    VirtualStringTree3->header()->setSortIndicator(sortMark == 0 ? -1 : sortColumn,
                                                   sortMark == 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
    // The sorted column is kept with the colouring off too, so that switching it on paints it.
    VirtualStringTree3->setProperty("highlightColumn", sortMark == 0 ? -1 : sortColumn);
    PaintSortedColumn(VirtualStringTree3, sortColumn);
    VirtualStringTree3->viewport()->update();
}

void TFserver::ServersCellsRefresh()
{
    const bool connected = CommunityState() == CommunityConnected;
    for (int i = 0; i < VirtualStringTree3->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = VirtualStringTree3->topLevelItem(i);
        // Host and port must both match, since two listed servers may share a host.
        const bool inUse = connected && item->text(1) == clientHost && item->text(3).toInt() == clientPort;
        item->setIcon(0, CommunityStateIcon(inUse));
    }
}

void TFserver::ServersHeaderClick(int column)
{
    // Compares with the old sortColumn, so it must come before the assignment below. With column 1
    // sorted, a click on column 3 starts at mark 1, while another click on column 1 moves its mark
    // on.
    sortMark = column == sortColumn ? NextColumnSortTag(sortMark) : 1;
    sortColumn = column;
    LoadServerList();
}

void TFserver::TntSpeedButton1Click()
{
    AbsDatabase *db = ServersDb();
    if (!db->connected())
        OpenServersDatabase(*db, ServersListFile());
    TntEdit4->setText(TntEdit4->text().trimmed());
    qint64 id = 0;
    const auto result = InsertServer(*db, TntEdit1->text(), TntEdit2->text(), TntEdit3->text(), TntEdit4->text(), id);
    // Leaves the edit fields filled, so the user can correct the entry and try again.
    if (result == InsertServerResult::EmptyAddress || result == InsertServerResult::Failed)
        return;
    if (result == InsertServerResult::Inserted)
        LoadServerList();
    // The row is sought by id because the current sorting can put it anywhere. A server that was
    // already listed takes this path too, without a reload.
    for (int i = 0; i < VirtualStringTree3->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = VirtualStringTree3->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toLongLong() == id) {
            VirtualStringTree3->setCurrentItem(item);
            item->setSelected(true);
        }
    }
    VirtualStringTree3->setFocus();
    for (QLineEdit *edit : {TntEdit1, TntEdit2, TntEdit3, TntEdit4})
        edit->clear();
    if (result == InsertServerResult::AlreadyListed)
        ShowMessagePanel(597, false);
}

void TFserver::ServersMenuPopup(const QPoint &pos)
{
    const bool selected = !VirtualStringTree3->selectedItems().isEmpty();
    Delete1->setEnabled(selected);
    // Offered when a click could really start a connection: a row is selected, the toggle is
    // usable and it is not already on.
    Connect1->setEnabled(selected && SpeedButton1->isEnabled() && !SpeedButton1->isChecked());
    TntPopupMenu1->popup(VirtualStringTree3->viewport()->mapToGlobal(pos));
}

void TFserver::Connect1Click()
{
    // setChecked does not emit clicked, so the handler has to be called by hand afterwards.
    if (!SpeedButton1->isChecked())
        SpeedButton1->setChecked(true);
    SpeedButton1Click();
}

void TFserver::Delete1Click()
{
    QTreeWidgetItem *item = VirtualStringTree3->currentItem();
    if (!item)
        return;
    // Taken now because LoadServerList deletes the items, after which item must not be used.
    const int index = VirtualStringTree3->indexOfTopLevelItem(item);
    // The server held in clientHost and clientPort cannot be deleted; letter case in the host is
    // ignored.
    if (item->text(1).toUpper() == clientHost.toUpper() && item->text(3).toInt() == clientPort) {
        ShowMessagePanel(598, false);
        return;
    }
    DeleteServer(*ServersDb(), item->data(0, Qt::UserRole).toLongLong());
    LoadServerList();
    // Moves to the row above: deleting row 4 selects 3, and deleting row 0 stays at 0.
    SelectTreeNodeById(VirtualStringTree3, std::max(0, index - 1));
}

QString TFserver::GetServerDescription(const QString &host, int port)
{
    AbsDatabase *db = ServersDb();
    // The leading colons pick the free function; without them the name would mean this method. A
    // closed database gives an empty description.
    return db->connected() ? ::GetServerDescription(*db, host, port) : QString();
}

QString TFserver::GetSelectedServerPassword()
{
    AbsDatabase *db = ServersDb();
    return db->connected() ? GetServerPassword(*db, selectedServer) : QString();
}

void TFserver::LoadPeerList()
{
    // Read before clear(), which empties the selection. With nothing selected, 0 stands for no
    // user to keep.
    const qint64 kept = VirtualStringTree1->selectedItems().isEmpty() ? 0 : selectedUser;
    VirtualStringTree1->clear();
    shownPeers.clear();
    const bool connected = CommunityState() == CommunityConnected;
    if (connected) {
        try {
            shownPeers = LoadPeers(*PeersDb());
        } catch (...) {
            // A failed read counts as no users, so the chat tabs below go offline as well.
            shownPeers.clear();
        }
        QTreeWidgetItem *select = nullptr;
        for (const PeerRow &peer : shownPeers) {
            auto *item = new QTreeWidgetItem(VirtualStringTree1);
            item->setText(0, peer.nickname);
            item->setData(0, Qt::UserRole, peer.id);
            const bool chatOpen = findChild<QWidget *>(QStringLiteral("CLONE_TabSheet4_") + ChatSuffix(peer.ip)) != nullptr;
            item->setIcon(0, UserIcon(peer.yourself ? 9 : chatOpen ? 7 : 8));
            // The first row is the fallback until the kept one turns up: with kept 12 and ids 5,
            // 12, 20, select goes to 5, then 12, and stays there.
            if (!select || peer.id == kept)
                select = item;
        }
        if (select) {
            VirtualStringTree1->setCurrentItem(select);
            select->setSelected(true);
        }
        // Seven users are shown as 0007.
        Panel33->setText(PadZeros(QString::number(shownPeers.size()), 4));
    } else {
        Panel33->setText(QStringLiteral("0000"));
    }
    // The private chat tabs follow whether their peer is still online.
    for (int i = 1; i < PageControl2->count(); ++i) {
        QWidget *tab = PageControl2->widget(i);
        // CLONE_TabSheet4_ plus suffix splits into three parts, and the third holds the address
        // with its dots written as o.
        const QStringList parts = tab->objectName().split(QLatin1Char('_'));
        const QString field = parts.value(2);
        QString ip = field;
        ip.replace(QLatin1Char('o'), QLatin1Char('.'));
        // Points into shownPeers, which must not change while the pointer is in use.
        const PeerRow *peer = nullptr;
        for (const PeerRow &row : shownPeers)
            if (row.ip == ip)
                peer = &row;
        auto *send = findChild<QAbstractButton *>(QStringLiteral("CLONE_SpeedButton2_") + field);
        const bool online = connected && peer;
        PageControl2->setTabIcon(i, CommunityStateIcon(online));
        if (send)
            send->setEnabled(online);
        // A single ampersand in a tab caption would mark a shortcut key, so A&B is written A&&B.
        // An offline peer's tab keeps its last caption.
        if (online)
            PageControl2->setTabText(i, QString(peer->nickname).replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
    // Comes last because it reads the new shownPeers to decide whether a file can be shared with
    // the active chat's peer.
    UpdateChatTabs();
    VirtualStringTree1->viewport()->update();
}

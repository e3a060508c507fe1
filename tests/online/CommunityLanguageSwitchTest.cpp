// The community window stays open across a language switch: every text it shows follows.
#include "PeerTestSupport.h"

#include "app/MainHooks.h"
#include "app/Settings.h"
#include "online/PeersTable.h"
#include "online/Userver.h"
#include "platform/KeepAwake.h"
#include "platform/db/AbsDatabase.h"
#include "tests/common/ShownTexts.h"
#include "tests/common/TestSupport.h"

#include <QHostAddress>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace pelagor::test;

// With two private chats open (the second one active) and a message on the window, a switch to German leaves no menu item,
// hint, column or caption of the window in English, and the switch back gives every English text
// again.
TEST(CommunityLanguageSwitch, ReachesEveryTextOfTheWindowAndItsChats)
{
    struct Restore
    {
        ~Restore()
        {
            Lang = 0;
            MainHooks = TMainHooks{};
        }
    } restore;
    Lang = 0;
    UseDryRunKeepAwake();
    UseTestSessionKey();
    TFserver window;
    MainHooks.ServerApplyLanguage = [&window] { window.ApplyLanguage(); };
    MainHooks.CommunityWindow = [&window]() -> QWidget * { return &window; };
    AbsDatabase &db = *window.PeersDb();
    CreatePeersTable(db, NewTempDir() + QStringLiteral("/peers.pgt"));
    ApplyUserList(db, true, QStringLiteral("me"), QStringLiteral("127.0.0.6"),
                  {{QStringLiteral("ann"), QStringLiteral("127.0.0.7"), 1}, {QStringLiteral("ben"), QStringLiteral("127.0.0.8"), 1}});
    window.PeerLocalAddress = QHostAddress(QStringLiteral("127.0.0.6"));
    window.show();
    for (const char *ip : {"127.0.0.7", "127.0.0.8"})
        window.OpenPrivateChat(FindPeerIdByIP(db, QLatin1String(ip)), QString(), true);
    ASSERT_EQ(window.PageControl2->count(), 3);
    window.ShowMessagePanel(597, false);

    const QList<QObject *> roots = {&window};
    const auto read = [&roots] {
        PrepareEveryMenu(roots);
        return ShownTexts(roots);
    };
    const QMap<QString, QString> english = read();
    ASSERT_FALSE(english.isEmpty());
    SwitchLanguage(nullptr, 2);
    ASSERT_EQ(Lang, 2);
    const QStringList left = LeftInEnglish(english, read(), 2);
    EXPECT_TRUE(left.isEmpty()) << qPrintable(left.join(QLatin1Char('\n')));
    SwitchLanguage(nullptr, 0);
    ASSERT_EQ(Lang, 0);
    const QStringList changed = ChangedTexts(english, read());
    EXPECT_TRUE(changed.isEmpty()) << qPrintable(changed.join(QLatin1Char('\n')));
}

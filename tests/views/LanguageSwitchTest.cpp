// A language switch reaches every text of the windows that stay open across it.
#include <QMenu>
#include <QTreeView>
#include <gtest/gtest.h>

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "tests/common/ShownTexts.h"
#include "tests/views/ProfileTabFixture.h"

using namespace pelagor::test;

// Two profile tabs opened in English: after a switch to German no menu item, hint, column or
// caption of the main window still reads in English, and after the switch back every text is
// the English one it was.
TEST_F(ProfileTabFixture, ALanguageSwitchReachesEveryTextOfTheOpenTabs)
{
    struct Restore
    {
        ~Restore() { Lang = 0; }
    } restore;
    Lang = 0;
    AddProfile(7, 2);
    AddProfile(8, 1, QStringLiteral("Second test"));
    ASSERT_NE(Open(7), nullptr);
    TProfileTab *second = Open(8, QStringLiteral("Second test"));
    ASSERT_NE(second, nullptr);
    window->PageControl1->setCurrentIndex(1);
    SelectTreeNode(second->SetModel->index(0, 0), second->VirtualStringTree1);

    const QList<QObject *> roots = {window};
    const auto read = [&roots] {
        PrepareEveryMenu(roots);
        return ShownTexts(roots);
    };
    const QMap<QString, QString> english = read();
    ASSERT_FALSE(english.isEmpty());
    SwitchLanguage(window, 2);
    ASSERT_EQ(Lang, 2);
    const QStringList left = LeftInEnglish(english, read(), 2);
    EXPECT_TRUE(left.isEmpty()) << qPrintable(left.join(QLatin1Char('\n')));
    SwitchLanguage(window, 0);
    ASSERT_EQ(Lang, 0);
    const QStringList changed = ChangedTexts(english, read());
    EXPECT_TRUE(changed.isEmpty()) << qPrintable(changed.join(QLatin1Char('\n')));
}

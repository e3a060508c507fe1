// Deleting a folder of profiles as the user sees it on the Scanner page: the tabs of its profiles
// close, and the tabs left keep their own status pictures.
#include <QIcon>
#include <QImage>
#include <QTabWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/Umessage.h"
#include "library/FolderTreeView.h"
#include "library/ProfileListPage.h"
#include "tests/views/ProfileTabFixture.h"

namespace {

QImage Picture(const QIcon &icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

QStringList TabTexts(QTabWidget *tabs)
{
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        texts << tabs->tabText(i);
    return texts;
}

} // namespace

TEST_F(ProfileTabFixture, DeletingAFolderClosesTheTabsOfItsProfilesAndKeepsTheOthersPictures)
{
    // Two complete profiles and one half present, the half one and a complete one in a folder.
    AddProfile(1, 1, QStringLiteral("Arcade kept"), QVariant(12));
    AddProfile(2, 1, QStringLiteral("Handheld half"), QVariant(5));
    AddProfile(3, 1, QStringLiteral("Handheld full"), QVariant(12));
    Db().execSql(QStringLiteral("INSERT INTO Tree (ID, Path, Expanded) VALUES (5, 'Handhelds\\', 0)"));
    Db().execSql(QStringLiteral("UPDATE Profiles SET Tree = 5 WHERE ID IN (2, 3)"));
    TProfileListPage *list = ProfileListPage();
    ASSERT_NE(list, nullptr);
    TFolderTreeView *tree = list->TreeView1;
    tree->FillFromDatabase(Db());
    QTreeWidgetItem *folder = tree->FindFolderNode(QStringLiteral("Handhelds\\"));
    ASSERT_NE(folder, nullptr);

    for (qint64 id : {2, 1, 3})
        ASSERT_NE(Open(id, id == 1 ? QStringLiteral("Arcade kept") : id == 2 ? QStringLiteral("Handheld half") : QStringLiteral("Handheld full")), nullptr);
    QTabWidget *tabs = Page()->PageControl2;
    ASSERT_EQ(tabs->count(), 3) << TabTexts(tabs).join(QLatin1String(", ")).toStdString();
    const int kept = TabTexts(tabs).indexOf(QStringLiteral("Arcade kept"));
    ASSERT_GE(kept, 0) << TabTexts(tabs).join(QLatin1String(", ")).toStdString();
    const QImage keptPicture = Picture(tabs->tabIcon(kept));
    ASSERT_FALSE(keptPicture.isNull());
    // The half one shows another picture than the complete ones: a picture moved to another tab
    // would show.
    ASSERT_NE(Picture(tabs->tabIcon(TabTexts(tabs).indexOf(QStringLiteral("Handheld half")))), keptPicture);

    tree->setCurrentItem(folder);
    {
        ScriptedMessages messages;
        messages.PushAnswer(paNo);
        tree->DeleteFolderClick();
    }
    EXPECT_EQ(tabs->count(), 3) << "nothing deleted, no tab closed";
    {
        ScriptedMessages messages;
        messages.PushAnswer(paYes);
        tree->DeleteFolderClick();
        ASSERT_EQ(messages.Shown().size(), 1);
    }
    EXPECT_EQ(TabTexts(tabs), QStringList{QStringLiteral("Arcade kept")});
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(Picture(tabs->tabIcon(0)), keptPicture) << "the tab left shows another profile's picture";
    EXPECT_EQ(Page()->GetCurrentProfileId(), QStringLiteral("0001"));
    EXPECT_EQ(tree->FindFolderNode(QStringLiteral("Handhelds\\")), nullptr);
}

// Profile tabs on a small hand-made profile: the set rows, counters, icons and ROM rows of each
// split mode, the show buttons, header sorting, refreshing a tab that is not the active one,
// closing, and the set search.
#include <QComboBox>
#include <QResizeEvent>
#include <QCoreApplication>
#include <QMimeData>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeView>

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "library/DatImport.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "platform/db/AbsQuery.h"
#include "tests/views/ProfileTabFixture.h"
#include "views/ProfileTabFill.h"
#include "views/ReportHooks.h"
#include "views/Ureport.h"

namespace {

// What one split mode must produce. A set line reads description, have/total, size and, for a
// clone, the parent: "Clone A 0/1 300 Parent Game" is a clone with none of its one ROM and 300
// bytes in total.
struct SplitCase
{
    int mode;
    QStringList sets;          // in description order
    // Panel texts with four digits, not numbers. They count the sets with all, some and none of
    // their ROMs.
    QString complete, incomplete, empty;
    QString setForRoms;        // whose ROM list is checked
    QStringList roms;          // its ROM rows in name order
};

} // namespace

// Opens one profile for each split mode and compares the set list, the counters and one ROM list,
// then looks into the work tables TM (sets) and TD (ROMs) behind them.
TEST_F(ProfileTabFixture, SplitModesGiveTheirSetRowsCountersAndRomRows)
{
    // The three counters follow from the set lines. In mode 0, Neo BIOS 1/1 is complete, Lonely
    // 2/3 and Parent Game 4/6 are incomplete and Clone A 0/1 is empty, which gives 1, 2 and 1.
    const SplitCase cases[] = {
        // Not split: parent and clones under the master set, Dupe rows left out; the BIOS rows
        // merged into clone A stay with clone A.
        {0,
         {QStringLiteral("Clone A 0/1 50"), QStringLiteral("Lonely 2/3 64"), QStringLiteral("Neo BIOS 1/1 50"),
          QStringLiteral("Parent Game 4/6 860")},
         QStringLiteral("0001"), QStringLiteral("0002"), QStringLiteral("0001"),
         QStringLiteral("Parent Game"),
         {QStringLiteral("a1.bin"), QStringLiteral("b1.bin"), QStringLiteral("bios.rom"), QStringLiteral("p1.bin"),
          QStringLiteral("p2.bin"), QStringLiteral("p2x.bin")}},
        // Split / merged: Merge rows left out; clones name their parent.
        {1,
         {QStringLiteral("Clone A 0/1 300 Parent Game"), QStringLiteral("Clone B 1/1 10 Parent Game"),
          QStringLiteral("Lonely 2/3 64"), QStringLiteral("Neo BIOS 1/1 50"), QStringLiteral("Parent Game 2/2 300")},
         QStringLiteral("0003"), QStringLiteral("0001"), QStringLiteral("0001"),
         QStringLiteral("Clone A"),
         {QStringLiteral("a1.bin")}},
        // Split / not merged: every row.
        {2,
         {QStringLiteral("Clone A 1/3 450 Parent Game"), QStringLiteral("Clone B 2/2 210 Parent Game"),
          QStringLiteral("Lonely 2/3 64"), QStringLiteral("Neo BIOS 1/1 50"), QStringLiteral("Parent Game 2/3 350")},
         QStringLiteral("0002"), QStringLiteral("0003"), QStringLiteral("0000"),
         QStringLiteral("Clone A"),
         {QStringLiteral("a1.bin"), QStringLiteral("bios.rom"), QStringLiteral("p1.bin")}},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.mode);
        // Each mode gets a profile id of its own, 10 to 12, so the tabs opened earlier in the loop
        // stay apart.
        const qint64 id = 10 + c.mode;
        AddProfile(id, c.mode);
        TProfileTab *tab = Open(id);
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(SetLines(tab), c.sets);
        EXPECT_EQ(tab->Panel28->text(), c.complete);
        EXPECT_EQ(tab->Panel29->text(), c.incomplete);
        EXPECT_EQ(tab->Panel30->text(), c.empty);
        // Shown and total are the same number because no class is hidden yet; mode 0 gives "0004 /
        // 0004".
        EXPECT_EQ(tab->Panel37->text(), GetLangText(24) + QStringLiteral(" %1 / %1").arg(Counter4(c.sets.size())));
        // The first set is selected and its ROMs shown.
        EXPECT_EQ(tab->VirtualStringTree1->currentIndex().row(), 0);
        EXPECT_EQ(tab->Edit1->text(), tab->SetModel->Row(0)->Description);

        // Looked up by description, since the row number differs between the modes: Clone A is row
        // 0, but Parent Game is the last one.
        const int row = RowOf(tab, c.setForRoms);
        ASSERT_GE(row, 0);
        SelectTreeNode(tab->SetModel->index(row, 0), tab->VirtualStringTree1);
        EXPECT_EQ(RomNames(tab), c.roms);
        EXPECT_EQ(tab->Edit1->text(), c.setForRoms);
        // The ROM list remembers which set it shows by the set's id, not by its row, which changes
        // with sorting.
        EXPECT_EQ(tab->RomSetTag(), tab->SetModel->Row(row)->Id);

        // TD holds every included row of every set, hidden or not, numbered inside its set.
        const qint64 tdRows = tab->Database().queryValue(QStringLiteral("SELECT COUNT(*) FROM TD")).toLongLong();
        // The sum of the totals in the set lines: 1+3+1+6 = 11 for mode 0, 1+1+3+1+2 = 8 for mode
        // 1 and 3+2+3+1+3 = 12 for mode 2.
        const qint64 expected = c.mode == 0 ? 11 : c.mode == 1 ? 8 : 12;
        EXPECT_EQ(tdRows, expected);
        // No ROM row may point to a set that is missing from TM.
        EXPECT_EQ(tab->Database().queryValue(QStringLiteral("SELECT COUNT(*) FROM TD t WHERE NOT EXISTS "
                                                            "(SELECT 1 FROM TM WHERE TM.ID = t.Setname)")).toLongLong(), 0);
        // Set 5 has three ROM rows in all three modes. The numbering restarts for each set, so its
        // highest number is 3 although the table holds 8 to 12 rows.
        EXPECT_EQ(tab->Database().queryValue(QStringLiteral("SELECT MAX(CONT) FROM TD WHERE Setname = 5")).toLongLong(), 3);
    }
}

// Checks the image numbers picked for set and ROM rows, using mode 1, where one profile offers a
// complete parent, an empty clone and an incomplete set.
TEST_F(ProfileTabFixture, ListImagesFollowTheRows)
{
    AddProfile(7, 1);
    TProfileTab *tab = Open(7);
    ASSERT_NE(tab, nullptr);
    const TSetRow *parent = tab->SetModel->Row(RowOf(tab, QStringLiteral("Parent Game")));
    const TSetRow *cloneA = tab->SetModel->Row(RowOf(tab, QStringLiteral("Clone A")));
    const TSetRow *lonely = tab->SetModel->Row(RowOf(tab, QStringLiteral("Lonely")));
    ASSERT_TRUE(parent && cloneA && lonely);
    // The state image follows have against total: 8 for Parent Game 2/2, 10 for Clone A 0/1 and 9
    // for Lonely 2/3. The normal image tells a clone (18) from a set that is not one (17).
    EXPECT_EQ(SetStateImage(*parent), 8);
    EXPECT_EQ(SetNormalImage(*parent), 17);
    EXPECT_EQ(SetStateImage(*cloneA), 10);
    EXPECT_EQ(SetNormalImage(*cloneA), 18);
    EXPECT_EQ(SetStateImage(*lonely), 9);
    EXPECT_EQ(SetCellText(*cloneA, 4, false, false), QStringLiteral("Parent Game"));
    EXPECT_EQ(SetCellText(*parent, 4, false, false), QString());

    SelectTreeNode(tab->SetModel->index(RowOf(tab, QStringLiteral("Lonely")), 0), tab->VirtualStringTree1);
    ASSERT_EQ(RomNames(tab), (QStringList{QStringLiteral("boom.wav"), QStringLiteral("disk1"), QStringLiteral("lonely.rom")}));
    // In name order: boom.wav is missing (12), disk1 and lonely.rom are present (11).
    const int states[3] = {12, 11, 11};
    const int normals[3] = {21, 22, 28}; // sample, disk with a SHA-1, ROM whose only CRC is 00000000
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(RomStateImage(*tab->RomModel->Row(i)), states[i]) << i;
        EXPECT_EQ(RomNormalImage(*tab->RomModel->Row(i), false), normals[i]) << i;
    }
    // Panel18 counts the present ROMs of the set and Panel19 the missing ones; Panel38 gives shown
    // and total.
    EXPECT_EQ(tab->Panel18->text(), QStringLiteral("0002"));
    EXPECT_EQ(tab->Panel19->text(), QStringLiteral("0001"));
    EXPECT_EQ(tab->Panel38->text(), GetLangText(24) + QStringLiteral(" 0003 / 0003"));
    EXPECT_FALSE(tab->RomModel->data(tab->RomModel->index(2, 0), Qt::DecorationRole).isNull());
}

// Works on rows filled in by hand, so the text and image rules are tested without a window or a
// database.
TEST(ProfileTabRows, CellTextsAndImages)
{
    TSetRow own;
    own.Description = QStringLiteral("Game");
    own.Master = QStringLiteral("Game"); // names itself: not a clone
    own.Have = 1234;
    own.Total = 1234567;
    own.Size = 1536;
    EXPECT_EQ(SetCellText(own, 4, false, false), QString());
    EXPECT_EQ(SetNormalImage(own), 17);
    EXPECT_EQ(SetCellText(own, 2, false, false), QStringLiteral("1.234 / 1.234.567"));
    // 1536 / 1024 = 1.5, shown with two decimals and a decimal comma. The last argument switches
    // to the plain byte count.
    EXPECT_EQ(SetCellText(own, 3, false, false), QStringLiteral("1,50 KB")); // the tests' user is German
    EXPECT_EQ(SetCellText(own, 3, false, true), QStringLiteral("1.536 bytes"));

    TRomRow rom;
    rom.Romname = QStringLiteral("a.bin");
    // One character short of an MD5. The cell text checks the length and stays empty, but the
    // image choice only asks whether there is a value other than zeros.
    rom.MD5 = QString(31, u'A');
    rom.SHA1 = QString(40, u'0');
    rom.Type = QStringLiteral("0");
    EXPECT_EQ(RomCellText(rom, 3, false), QString()); // 31 characters: not shown
    // A checksum of zeros is still shown as text, although the image treats it as no checksum at
    // all.
    EXPECT_EQ(RomCellText(rom, 4, false), QString(40, u'0'));
    EXPECT_EQ(RomNormalImage(rom, false), 20);  // the 31-character MD5 is not empty
    rom.MD5.clear();
    EXPECT_EQ(RomNormalImage(rom, false), 28);  // zeros only
    rom.Type = QStringLiteral("2");
    // The same row gets another image for type 2. With the last argument set, the missing checksum
    // is ignored and the type alone decides.
    EXPECT_EQ(RomNormalImage(rom, false), 29);
    EXPECT_EQ(RomNormalImage(rom, true), 22);   // OfflineList rows: by type
    // A CRC of ffffffff does not count as a checksum either, so the image stays at 29.
    rom.CRC = QStringLiteral("ffffffff");
    EXPECT_EQ(RomNormalImage(rom, false), 29);
    // A trailing backslash marks a folder, and that wins over type and checksums.
    rom.Romname = QStringLiteral("folder\\");
    EXPECT_EQ(RomNormalImage(rom, false), 30);
}

// The counts are passed as text. Below the total, "0" gives 2 and "120" of "150" gives 1; reaching
// the total gives 0. With the last argument true the two tested icons are 4 higher: 1 becomes 5
// and 3 becomes 7.
TEST(ProfileTabRows, StatusIconsAndSortClauses)
{
    EXPECT_EQ(TabStatusIcon(false, QString(), QStringLiteral("150"), false), 3);
    EXPECT_EQ(TabStatusIcon(true, QStringLiteral("0"), QStringLiteral("150"), false), 2);
    EXPECT_EQ(TabStatusIcon(true, QStringLiteral("120"), QStringLiteral("150"), false), 1);
    EXPECT_EQ(TabStatusIcon(true, QStringLiteral("150"), QStringLiteral("150"), false), 0);
    EXPECT_EQ(TabStatusIcon(true, QStringLiteral("120"), QStringLiteral("150"), true), 5);
    EXPECT_EQ(TabStatusIcon(false, QString(), QStringLiteral("150"), true), 7);
    // The direction has to be repeated for both keys, because in SQL a DESC applies only to the
    // expression it follows.
    EXPECT_EQ(SetListOrderBy(2, true, false), QStringLiteral("ORDER BY HAVE_ DESC,TOTAL_ DESC"));
    // Column 4 has two meanings; the last argument decides whether it sorts by language or by
    // parent.
    EXPECT_TRUE(SetListOrderBy(4, false, true).contains(QLatin1String("LANGUAGE")));
    EXPECT_TRUE(SetListOrderBy(4, false, false).contains(QLatin1String("MASTER")));
    EXPECT_EQ(RomListOrderBy(2, false), QStringLiteral("CRC ASC"));
}

// Goes through the four states of the two ROM buttons on "Lonely", which has two present ROMs and
// one missing. Both buttons start pressed, so the first click on one hides its class.
TEST_F(ProfileTabFixture, RomShowButtonsShowOnlyMissingOrOnlyPresent)
{
    AddProfile(7, 1);
    TProfileTab *tab = Open(7);
    ASSERT_NE(tab, nullptr);
    const int lonely = RowOf(tab, QStringLiteral("Lonely"));
    SelectTreeNode(tab->SetModel->index(lonely, 0), tab->VirtualStringTree1);

    tab->SpeedButton8->click(); // available ROMs hidden
    EXPECT_EQ(tab->Edit1->text(), QStringLiteral("Lonely")); // the same set is shown again
    EXPECT_EQ(RomNames(tab), QStringList{QStringLiteral("boom.wav")});
    // The present and missing counters still cover the whole set while the list is filtered; only
    // the shown number in Panel38 drops to 1 of 3.
    EXPECT_EQ(tab->Panel18->text(), QStringLiteral("0002"));
    EXPECT_EQ(tab->Panel19->text(), QStringLiteral("0001"));
    EXPECT_EQ(tab->Panel38->text(), GetLangText(24) + QStringLiteral(" 0001 / 0003"));

    // Button 8 has to come back first. With button 9 released as well, nothing would be shown.
    tab->SpeedButton8->click();
    tab->SpeedButton9->click(); // only available ROMs
    EXPECT_EQ(RomNames(tab), (QStringList{QStringLiteral("disk1"), QStringLiteral("lonely.rom")}));

    tab->SpeedButton8->click(); // neither: the ROM list's nothing-selected panel
    EXPECT_EQ(tab->RomModel->rowCount(), 0);
    // The test window is never shown, so isVisible would be false for any child. isVisibleTo asks
    // whether the panel would appear once the list does.
    EXPECT_TRUE(Page()->Panel35->isVisibleTo(tab->VirtualStringTree3));
    // The button on the panel presses SpeedButton9 of the tab again, so the state is back to
    // missing ROMs only.
    Page()->Panel35->findChild<QToolButton *>(QStringLiteral("SpeedButton26"))->click(); // missing ones again
    EXPECT_TRUE(tab->SpeedButton9->isChecked());
    EXPECT_FALSE(Page()->Panel35->isVisibleTo(tab->VirtualStringTree3));
    SelectTreeNode(tab->SetModel->index(RowOf(tab, QStringLiteral("Lonely")), 0), tab->VirtualStringTree1);
    EXPECT_EQ(RomNames(tab), QStringList{QStringLiteral("boom.wav")});
}

// The three set buttons stand for complete, incomplete and empty sets. In mode 1 the profile has
// 3, 1 and 1 of them, so each expected list follows from which buttons are still pressed.
TEST_F(ProfileTabFixture, SetShowButtonsFilterClasses)
{
    AddProfile(7, 1);
    TProfileTab *tab = Open(7);
    ASSERT_NE(tab, nullptr);
    tab->SpeedButton14->click(); // complete sets hidden
    EXPECT_EQ(SetLines(tab), (QStringList{QStringLiteral("Clone A 0/1 300 Parent Game"), QStringLiteral("Lonely 2/3 64")}));
    EXPECT_EQ(tab->Panel28->text(), QStringLiteral("0003")); // the counters still count every class
    EXPECT_EQ(tab->Panel37->text(), GetLangText(24) + QStringLiteral(" 0002 / 0005"));
    tab->SpeedButton15->click();
    tab->SpeedButton16->click(); // all three up: nothing shown, the panel offers them again
    EXPECT_EQ(tab->SetModel->rowCount(), 0);
    // Without a set there is nothing to list ROMs for, so the ROM list has to be emptied too and
    // must not keep the previous set's rows.
    EXPECT_EQ(tab->RomModel->rowCount(), 0);
    EXPECT_TRUE(Page()->Panel25->isVisibleTo(tab->VirtualStringTree1));
    // The panel's button presses SpeedButton15 again, which brings back the one incomplete set.
    Page()->Panel25->findChild<QToolButton *>(QStringLiteral("SpeedButton23"))->click();
    EXPECT_TRUE(tab->SpeedButton15->isChecked());
    EXPECT_EQ(SetLines(tab), QStringList{QStringLiteral("Lonely 2/3 64")});
    EXPECT_FALSE(Page()->Panel25->isVisibleTo(tab->VirtualStringTree1));
}

// The sort state lives in the list's columnTags property, one number per column: 0 not sorted, 1
// ascending, 2 descending. The test emits header clicks and checks both the numbers and the
// resulting order.
TEST_F(ProfileTabFixture, HeaderClicksCycleTheSortOrder)
{
    AddProfile(7, 2);
    TProfileTab *tab = Open(7);
    ASSERT_NE(tab, nullptr);
    QHeaderView *header = tab->VirtualStringTree1->header();
    auto tags = [&] { return tab->VirtualStringTree1->property("columnTags").toList(); };
    // Reads the game names from the model, since column 1 is sorted by them and not by the
    // description.
    auto folders = [&] {
        QStringList names;
        for (int i = 0; i < tab->SetModel->rowCount(); ++i)
            names << tab->SetModel->Row(i)->Gamename;
        return names;
    };
    const QStringList ascending = {QStringLiteral("clonea"), QStringLiteral("cloneb"), QStringLiteral("lonely"),
                                   QStringLiteral("neobios"), QStringLiteral("parent")};
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    emit header->sectionClicked(1);
    EXPECT_EQ(tags().value(1).toInt(), 1);
    // Only one column carries the sort mark: a click on another header resets the old one to 0.
    EXPECT_EQ(tags().value(0).toInt(), 0);
    EXPECT_EQ(folders(), ascending);
    emit header->sectionClicked(1);
    EXPECT_EQ(tags().value(1).toInt(), 2);
    EXPECT_EQ(folders(), descending);
    // A third click goes from descending back to ascending; there is no unsorted step in between.
    emit header->sectionClicked(1);
    EXPECT_EQ(tags().value(1).toInt(), 1);
    EXPECT_EQ(folders(), ascending);

    // Have files: by Have_ and then Total_, both descending.
    emit header->sectionClicked(2);
    emit header->sectionClicked(2);
    EXPECT_EQ(tags().value(1).toInt(), 0);
    EXPECT_EQ(tags().value(2).toInt(), 2);
    // Sets with two ROMs present come first, and among them a total of 3 goes before a total of 2.
    // Clone A 1/3 and Neo BIOS 1/1 follow, which puts Neo BIOS last.
    EXPECT_EQ(SetLines(tab).first(), QStringLiteral("Parent Game 2/3 350"));
    EXPECT_EQ(SetLines(tab).at(1), QStringLiteral("Lonely 2/3 64"));
    EXPECT_EQ(SetLines(tab).at(2), QStringLiteral("Clone B 2/2 210 Parent Game"));
    EXPECT_EQ(SetLines(tab).last(), QStringLiteral("Neo BIOS 1/1 50"));

    // ROM list: by CRC descending for the set shown.
    SelectTreeNode(tab->SetModel->index(RowOf(tab, QStringLiteral("Clone A")), 0), tab->VirtualStringTree1);
    // Two clicks, because the first one on a new column sorts ascending.
    emit tab->VirtualStringTree3->header()->sectionClicked(2);
    emit tab->VirtualStringTree3->header()->sectionClicked(2);
    // Sorting the ROM list must leave the selected set as it is.
    EXPECT_EQ(tab->Edit1->text(), QStringLiteral("Clone A"));
    EXPECT_EQ(RomNames(tab), (QStringList{QStringLiteral("bios.rom"), QStringLiteral("a1.bin"), QStringLiteral("p1.bin")}));
}

// With a single row there is nothing to reorder, so a header click should just record the new
// state. The test proves this by changing the work table and checking that the change survives the
// click.
TEST_F(ProfileTabFixture, HeaderClickOnOneRowChangesOnlyTheSortState)
{
    AddProfile(7, 1);
    TProfileTab *tab = Open(7);
    ASSERT_NE(tab, nullptr);
    for (QToolButton *b : {tab->SpeedButton14, tab->SpeedButton16})
        b->click(); // only "Lonely" (incomplete) left
    ASSERT_EQ(tab->SetModel->rowCount(), 1);
    const QString before = tab->Database().databaseFileName();
    // Written to the work table alone. A reload would fill TM from the profile again and bring
    // back "Lonely".
    tab->Database().execSql(QStringLiteral("UPDATE TM SET Description = 'marked'"));
    // Makes the model drop the row it has already read, so that it picks up the changed
    // description.
    tab->SetModel->Reset(1);
    emit tab->VirtualStringTree1->header()->sectionClicked(3);
    EXPECT_EQ(tab->VirtualStringTree1->property("columnTags").toList().value(3).toInt(), 1);
    EXPECT_EQ(tab->SetModel->Row(0)->Description, QStringLiteral("marked")); // no reload
    EXPECT_EQ(tab->Database().databaseFileName(), before);
}

// Refreshing a tab in the background makes it the current one for a while. The test follows
// CurrentTab through that and checks that the visible tab gets its selection and lists back.
TEST_F(ProfileTabFixture, RefreshingAnotherTabLeavesTheActiveOneInView)
{
    AddProfile(7, 1, QStringLiteral("First & one"));
    AddProfile(8, 0, QStringLiteral("Second"), 3);
    TProfileTab *first = Open(7, QStringLiteral("First & one"));
    TProfileTab *second = Open(8, QStringLiteral("Second"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(window->GetCurrentProfileId(), QStringLiteral("0008"));
    EXPECT_EQ(Page()->Panel55->text(), QStringLiteral("2"));
    // Row 1 is chosen on purpose: a freshly filled tab selects row 0, so an unwanted reload of
    // this tab would show.
    SelectTreeNode(second->SetModel->index(1, 0), second->VirtualStringTree1);
    const QString shown = second->Edit1->text();
    const QStringList secondRoms = RomNames(second);

    // The end of a scan of the first profile: its tab reloads, then the active one without reload.
    Db().execSql(QStringLiteral("UPDATE Z0007 SET Have = 1"));
    // Names the first tab and asks for a reload. CurrentTab then points to that tab although the
    // page control still shows the second one.
    window->RefreshProfileTab(true, true, QStringLiteral("0007"), false, false);
    EXPECT_EQ(CurrentTab.TabId, QStringLiteral("0007"));
    // Without this second call CurrentTab would stay on the background tab, and code that works
    // through it would act on the wrong lists.
    window->RefreshProfileTab(false, false, window->GetCurrentProfileId(), false, false);
    EXPECT_EQ(CurrentTab.TabId, QStringLiteral("0008"));
    EXPECT_EQ(CurrentTab.SetList, second->VirtualStringTree1);
    EXPECT_EQ(Page()->PageControl2->currentWidget(), second->TabSheet7);
    EXPECT_EQ(second->Edit1->text(), shown);
    EXPECT_EQ(second->VirtualStringTree1->currentIndex().row(), 1);
    EXPECT_EQ(RomNames(second), secondRoms);
    // All five sets are complete after the update above, so 0005 instead of 0003 can only come
    // from a reload.
    EXPECT_EQ(first->Panel28->text(), QStringLiteral("0005")); // the first tab did reload
    // Tab captions double "&"; icons follow the status (never scanned / incomplete).
    EXPECT_EQ(Page()->PageControl2->tabText(0), QStringLiteral("First && one"));
    // Only the caption needs the doubled ampersand, since Qt reads a single one there as a
    // shortcut mark. The tooltip shows the name as it is.
    EXPECT_EQ(Page()->PageControl2->tabToolTip(0), QStringLiteral("First & one"));
}

// A DAT that updates the profile of an open tab: the tab shows the new sets at once, and the
// active tab (another profile's) stays the one in view.
TEST_F(ProfileTabFixture, UpdatingAProfileReloadsItsOpenTab)
{
    AddProfile(7, 1, QStringLiteral("Updated"));
    AddProfile(8, 0, QStringLiteral("Second"), 3);
    TProfileTab *first = Open(7, QStringLiteral("Updated"));
    TProfileTab *second = Open(8, QStringLiteral("Second"));
    ASSERT_TRUE(first && second);
    // Five sets before and two in the new DAT, so the row count alone tells whether the tab was
    // reloaded.
    ASSERT_EQ(first->SetModel->rowCount(), 5);
    const QStringList secondSets = SetLines(second);
    const QString dat = pelagor::test::WriteFile(dir + QStringLiteral("/update.xml"), R"(<?xml version="1.0"?>
<datafile><header><name>Updated</name><description>Updated</description></header>
<game name="newone"><description>New one</description><rom name="n.bin" size="4" crc="12345678"/></game>
<game name="newtwo"><description>New two</description><rom name="m.bin" size="4" crc="87654321"/></game>
</datafile>
)");
    // These globals answer the import's questions in advance. They are put back after the import
    // so that later tests do not inherit the answers.
    NewDatChoice = 2;
    UpdateChoice = 2;
    {
        ScriptedMessages quiet;
        ASSERT_EQ(ImportDatFile(Db(), dat, 0), diImported);
    }
    NewDatChoice = 0;
    UpdateChoice = -1;
    ASSERT_EQ(Db().queryValue(QStringLiteral("SELECT COUNT(*) FROM Y0007")).toInt(), 2) << "the profile was replaced";
    // Both new sets read 0/1: their ROMs have not been found by a scan, and 4 is the size in the
    // DAT.
    EXPECT_EQ(SetLines(first), (QStringList{QStringLiteral("New one 0/1 4"), QStringLiteral("New two 0/1 4")}));
    // The number of sets is also kept in the panel's tag property, so it can be checked without
    // the translated text.
    EXPECT_EQ(first->Panel37->property("tag").toLongLong(), 2);
    EXPECT_EQ(CurrentTab.TabId, QStringLiteral("0008"));
    EXPECT_EQ(Page()->PageControl2->currentWidget(), second->TabSheet7);
    EXPECT_EQ(SetLines(second), secondSets);
}

// Both lists hand out copies of their rows when dragged, and keep their nothing-selected panel
// in the middle whatever size they get.
TEST_F(ProfileTabFixture, ListsDragOutCopiesAndKeepTheirEmptyPanelsCentred)
{
    AddProfile(7, 2);
    TProfileTab *tab = Open(7);
    ASSERT_TRUE(tab);
    // The ROM list is filled by selecting a set, and the drag check below needs rows in both
    // lists.
    SelectTreeNode(tab->SetModel->index(0, 0), tab->VirtualStringTree1);
    ASSERT_GT(tab->RomModel->rowCount(), 0);
    for (QTreeView *view : {tab->VirtualStringTree1, tab->VirtualStringTree3}) {
        SCOPED_TRACE(view->objectName().toStdString());
        EXPECT_TRUE(view->dragEnabled());
        EXPECT_EQ(view->model()->supportedDragActions(), Qt::CopyAction);
        // Two cells of the first row and one of the second: both rows, whole, in row order.
        QAbstractItemModel *model = view->model();
        // The indexes come in reverse order and name row 0 twice, so the model has to sort the
        // rows and drop the duplicate. mimeData hands its result to the caller, hence the
        // unique_ptr.
        std::unique_ptr<QMimeData> copy(model->mimeData({model->index(1, 0), model->index(0, 1), model->index(0, 0)}));
        ASSERT_TRUE(copy);
        QStringList rows;
        // Builds the expected text from all columns, not just the cells passed in: tabs between
        // cells, line breaks between rows and none at the end.
        for (int row = 0; row < 2 && row < model->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < model->columnCount(); ++column)
                cells << model->index(row, column).data().toString();
            rows << cells.join(QLatin1Char('\t'));
        }
        EXPECT_EQ(copy->text(), rows.join(QLatin1Char('\n')));
    }

    // setChecked does not emit clicked, so the buttons change silently and the reload that follows
    // applies all five at once.
    for (QToolButton *b : {tab->SpeedButton14, tab->SpeedButton15, tab->SpeedButton16, tab->SpeedButton8, tab->SpeedButton9})
        b->setChecked(false);
    window->RefreshProfileTab(true, true, QStringLiteral("0007"), false, false);
    struct Panel
    {
        QWidget *panel;
        QTreeView *list;
    };
    const Panel panels[] = {{Page()->Panel25, tab->VirtualStringTree1}, {Page()->Panel35, tab->VirtualStringTree3}};
    for (const Panel &p : panels) {
        SCOPED_TRACE(p.list->objectName().toStdString());
        ASSERT_EQ(p.panel->parentWidget(), p.list);
        // isHidden looks at the panel's own flag, so it works although the window itself was not
        // shown.
        ASSERT_FALSE(p.panel->isHidden());
        // The splitter or the window gives the list another size (the window stays hidden here:
        // the size change is handed to the list as the window system would).
        for (const QSize size : {QSize(700, 300), QSize(1200, 520)}) {
            const QSize old = p.list->size();
            // A hidden widget takes the new geometry but gets its resize event only when it is
            // shown. The event is therefore sent by hand, with the old size saved beforehand.
            p.list->setGeometry(QRect(p.list->pos(), size));
            QResizeEvent resized(size, old);
            QCoreApplication::sendEvent(p.list, &resized);
            EXPECT_LE((p.panel->geometry().center() - p.list->contentsRect().center()).manhattanLength(), 2)
                << size.width() << "x" << size.height();
        }
    }
}

// A language switch puts the counters below both lists into the new language at once.
TEST_F(ProfileTabFixture, ALanguageSwitchRetranslatesTheListCounters)
{
    AddProfile(7, 2);
    TProfileTab *tab = Open(7);
    ASSERT_TRUE(tab);
    SelectTreeNode(tab->SetModel->index(0, 0), tab->VirtualStringTree1);
    // Cuts off the translated word and keeps the rest from the first space on: "Showing 0003 /
    // 0003" gives " 0003 / 0003". This works as long as the word itself has no space.
    const auto numbers = [](QLabel *panel) { return panel->text().mid(panel->text().indexOf(QLatin1Char(' '))); };
    const QString romsShown = numbers(tab->Panel38), setsShown = numbers(tab->Panel37);
    ASSERT_TRUE(romsShown.contains(QStringLiteral(" / ")));
    // The language and its table are global. A destructor puts them back even when an ASSERT
    // leaves the test early.
    struct Restore
    {
        ~Restore()
        {
            Lang = 0;
            ResetLangTable();
        }
    } restore;
    // A small table with two languages. The second language's texts have the same numbers plus
    // 1000, so with Lang = 1 text 24 is read from entry 1024, "Mostrando".
    LoadLangTable(QStringLiteral("\xFEFFhead\r\n{\r\n23,\"Selected\"\r\n24,\"Showing\"\r\n"
                                 "1023,\"Seleccionados\"\r\n1024,\"Mostrando\"\r\n}\r\n")
                      .toUtf8());
    Lang = 1;
    window->TranslateMainForm();
    // The numbers saved before the switch must come back unchanged; only the word in front of them
    // may differ.
    EXPECT_EQ(tab->Panel38->text(), QStringLiteral("Mostrando") + romsShown);
    EXPECT_EQ(tab->Panel37->text(), QStringLiteral("Mostrando") + setsShown);
    EXPECT_TRUE(tab->Panel39->text().startsWith(QStringLiteral("Seleccionados ")));
    EXPECT_TRUE(tab->Panel40->text().startsWith(QStringLiteral("Seleccionados ")));
}

// Each open tab has a work database in a file of its own. The test follows those files, the
// current tab and the page's controls while the tabs are closed one by one and then all together.
TEST_F(ProfileTabFixture, ClosingTheLastTabShowsTheEmptyStateAndDeletesWorkFiles)
{
    AddProfile(7, 1);
    AddProfile(8, 2);
    TProfileTab *first = Open(7);
    ASSERT_NE(first, nullptr);
    const QString file7 = WorkDbFile(QStringLiteral("0007"));
    EXPECT_TRUE(QFileInfo::exists(file7));
    // Opening the same profile again must reuse its tab, so the count stays at 1.
    Open(7); // already open: nothing changes
    EXPECT_EQ(Page()->TabCount(), 1);
    ASSERT_NE(Open(8), nullptr);
    const QString file8 = WorkDbFile(QStringLiteral("0008"));
    EXPECT_TRUE(QFileInfo::exists(file8));

    window->CloseProfileTab(QStringLiteral("0008"));
    EXPECT_FALSE(QFileInfo::exists(file8));
    // Closing the active tab leaves the first one in front; this refresh makes CurrentTab follow
    // it.
    window->RefreshProfileTab(false, false, window->GetCurrentProfileId(), false, false);
    EXPECT_EQ(window->GetCurrentProfileId(), QStringLiteral("0007"));
    EXPECT_EQ(CurrentTab.TabId, QStringLiteral("0007"));

    window->CloseAllProfileTabs();
    EXPECT_FALSE(QFileInfo::exists(file7));
    EXPECT_EQ(window->GetCurrentProfileId(), QString());
    EXPECT_FALSE(Page()->Panel36->isHidden());
    EXPECT_TRUE(Page()->PageControl2->isHidden());
    EXPECT_TRUE(Page()->Panel16->isHidden());
    EXPECT_FALSE(Page()->SpeedButton6->isEnabled());
    EXPECT_EQ(Page()->ComboBox1->count(), 0);
    // CurrentTab must not keep a pointer to a list that went away with its tab.
    EXPECT_TRUE(CurrentTab.SetList.isNull());
    // The database object has to be gone as well as its file, or its name would still be taken
    // when the profile is opened again.
    EXPECT_EQ(AbsDatabase::findByName(QStringLiteral("DB0007")), nullptr);
}

// FindInSets searches from the selected row, downwards with true and upwards with false. It does
// not wrap around; when nothing is found it shows a message and leaves the selection alone.
TEST_F(ProfileTabFixture, SearchFindsTheNextSetAndSaysWhenThereIsNone)
{
    AddProfile(7, 1);
    TProfileTab *tab = Open(7);
    ASSERT_NE(tab, nullptr);
    window->PageControl1->setCurrentIndex(1);
    TScannerPage *page = Page();
    ASSERT_EQ(page->ComboBox1->count(), 3);
    page->Edit5->setText(QStringLiteral("clone"));
    ScriptedMessages messages;
    page->FindInSets(true); // from the first row ("Clone A"): the next one
    EXPECT_EQ(tab->SetModel->Row(tab->VirtualStringTree1->currentIndex().row())->Description, QStringLiteral("Clone B"));
    // The rows after Clone B are Lonely, Neo BIOS and Parent Game. None contains "clone", so the
    // message appears.
    page->FindInSets(true);
    ASSERT_EQ(messages.Shown().size(), 1);
    EXPECT_EQ(messages.Shown().first().text, GetLangText(257));
    EXPECT_EQ(tab->SetModel->Row(tab->VirtualStringTree1->currentIndex().row())->Description, QStringLiteral("Clone B"));
    page->FindInSets(false);
    EXPECT_EQ(tab->SetModel->Row(tab->VirtualStringTree1->currentIndex().row())->Description, QStringLiteral("Clone A"));

    // Search column "Clone of": the shown text of list column 4.
    page->ComboBox1->setCurrentIndex(2);
    page->Edit5->setText(QStringLiteral("parent"));
    SelectTreeNode(tab->SetModel->index(RowOf(tab, QStringLiteral("Lonely")), 0), tab->VirtualStringTree1);
    // Upwards from Lonely the first row whose parent text matches is Clone B. Parent Game itself
    // has an empty cell in that column.
    page->FindInSets(false);
    EXPECT_EQ(tab->SetModel->Row(tab->VirtualStringTree1->currentIndex().row())->Description, QStringLiteral("Clone B"));
    EXPECT_EQ(messages.Shown().size(), 1);
}

// Goes the way a user does, from the profile list to the tab, where the other tests open it
// through the fixture.
TEST_F(ProfileTabFixture, DoubleClickOnTheProfileListOpensTheTab)
{
    AddProfile(7, 1, QStringLiteral("Clicked profile"));
    TProfileListPage *list = ProfileListPage();
    ASSERT_NE(list, nullptr);
    // The profile was added straight to the database, so the list has to be read before it has a
    // row to click.
    list->RefreshProfileList(false);
    ASSERT_EQ(list->Model->rowCount(), 1);
    const QModelIndex first = list->Model->index(0, 0);
    SelectTreeNode(first, list->VirtualStringTree2);
    emit list->VirtualStringTree2->doubleClicked(first);
    EXPECT_EQ(window->GetCurrentProfileId(), QStringLiteral("0007"));
    // The double click also switches the main window to the Scanner page.
    EXPECT_EQ(window->PageControl1->currentIndex(), 1);
    ASSERT_NE(Page()->Tab(QStringLiteral("0007")), nullptr);
    EXPECT_EQ(Page()->Tab(QStringLiteral("0007"))->SetModel->rowCount(), 5);
}

// The Scanner page's report button writes the open tab's sets in the list's order.
TEST_F(ProfileTabFixture, ReportButtonWritesTheOpenTabsSets)
{
    ScriptedMessages messages;
    InstallReportHooks();
    AddProfile(21, 1);
    Open(21);
    TScannerPage *page = Page();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->SpeedButton29->isEnabled());

    const QString target = QDir::temp().filePath(QStringLiteral("tab-report.csv"));
    // Removes a file left by an earlier run, so that the content read below can only come from
    // this report.
    QFile::remove(target);
    // Takes the place of the file dialog. The lambda refers to local variables, so the hook is
    // cleared before the test ends.
    ChooseReportFileHook = [&](const QString &, const QString &, const QString &) { return target; };
    bool reported = false;
    // The click on the report button returns only when the report window is closed. The timer is
    // set before it, so its code runs in that window's event loop, fills in the form, starts the
    // report and closes the window.
    QTimer::singleShot(0, [&] {
        ASSERT_NE(Freport, nullptr);
        EXPECT_EQ(Freport->Tag(), 1);
        Freport->Radiobutton6->setChecked(true);
        Freport->BitBtn1->click();
        reported = true;
        Freport->BitBtn2->click();
    });
    page->SpeedButton29->click();
    ChooseReportFileHook = nullptr;
    // A failed ASSERT inside the lambda leaves just the lambda, so this flag is what stops the
    // test if the report was not written.
    ASSERT_TRUE(reported);
    const QByteArray csv = pelagor::test::ReadFile(target);
    const QList<QByteArray> lines = csv.split('\n');
    // The titles, then the five sets of split mode 1 in the list's order.
    ASSERT_GE(lines.size(), 6) << csv.toStdString();
    EXPECT_TRUE(lines[1].startsWith("Clone A,")) << csv.toStdString();
    EXPECT_TRUE(lines[5].startsWith("Parent Game,")) << csv.toStdString();
}

namespace {

// Every ROM row and set row of a tab's work tables, with the row numbers the lists read.
QStringList TabTables(TProfileTab *tab)
{
    QStringList lines;
    AbsQuery q;
    q.setDatabase(&tab->Database());
    // In SQL, joining text with NULL gives NULL, so columns that may be NULL are replaced by a
    // dash. Otherwise one of them would blank the whole line and hide a difference.
    q.setSql(QStringLiteral("SELECT Setname || '|' || CONT || '|' || Romname || '|' || IFNULL(Space, '-') || '|' || "
                            "IFNULL(CRC, '-') || '|' || IFNULL(Type, '-') || '|' || Have FROM TD ORDER BY Setname, CONT"));
    for (q.open(); !q.eof(); q.next())
        lines << q.fields(0).asString();
    q.close();
    // CONT is the row number in the set list, so comparing these lines checks the order as well as
    // the content.
    q.setSql(QStringLiteral("SELECT CONT || '|' || ID || '|' || Have_ || '/' || Total_ || '|' || IFNULL(Master, '-') "
                            "FROM TM ORDER BY CONT"));
    for (q.open(); !q.eof(); q.next())
        lines << q.fields(0).asString();
    return lines;
}

} // namespace

// A click on a ROM button changes the work tables that are already there. The result must be the
// same, row numbers included, as filling the tab from the start with those buttons.
TEST_F(ProfileTabFixture, RomShowButtonsRenumberLikeAFreshFill)
{
    for (const int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        AddProfile(20 + mode, mode);
        TProfileTab *tab = Open(20 + mode);
        ASSERT_NE(tab, nullptr);
        // Missing only, both, present only, neither, both: each switch against a tab filled afresh.
        for (QToolButton *b : {tab->SpeedButton8, tab->SpeedButton8, tab->SpeedButton9, tab->SpeedButton8,
                               tab->SpeedButton9, tab->SpeedButton8, tab->SpeedButton9}) {
            b->click();
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(tab->SpeedButton8->isChecked()).arg(tab->SpeedButton9->isChecked()).toStdString());
            // The tables and counters are saved right after the click, before the fresh fill
            // replaces them.
            const QStringList switched = TabTables(tab);
            const QString counters = tab->Panel28->text() + tab->Panel29->text() + tab->Panel30->text();
            // Dropping TK keeps the reload from using what an earlier fill left in it, so the
            // comparison is with a tab built from scratch.
            tab->Database().execSql(QStringLiteral("DROP TABLE TK"));
            Page()->RefreshProfileTab(false, true, tab->TabId(), false, false);
            EXPECT_EQ(switched, TabTables(tab));
            EXPECT_EQ(counters, tab->Panel28->text() + tab->Panel29->text() + tab->Panel30->text());
        }
    }
}

// The tab's counters as a German user reads them: four digits below a thousand, the user's
// digit grouping above (the test process runs with German formats).
TEST(ProfileTabCounters, LargeCountsAreGroupedSmallOnesKeepFourDigits)
{
    // 999 and 1000 lie on either side of the switch: the first is padded with zeros, the second
    // gets a separator instead.
    const struct
    {
        qint64 n;
        const char *shown;
    } cases[] = {{0, "0000"}, {7, "0007"}, {999, "0999"}, {1000, "1.000"}, {25386, "25.386"}, {450000, "450.000"},
                 {1234567, "1.234.567"}};
    for (const auto &c : cases)
        EXPECT_EQ(Counter4(c.n), QString::fromLatin1(c.shown)) << c.n;
}

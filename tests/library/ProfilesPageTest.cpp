// The Profiles page driven offscreen the way a person uses it: import the DATs of a folder
// through the new-DAT and update-profile dialogs (scripted answers), see the profiles in the
// list, filter them by status, add a folder and move a profile into it.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/VersionCheck.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "library/DatImportFrontEnd.h"
#include "library/FolderTreeView.h"
#include "library/ImportAnswers.h"
#include "library/LibraryHooks.h"
#include "library/LineDatReaders.h"
#include "library/MainDatabase.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "library/ScriptedDialogs.h"
#include "library/Unewdat.h"
#include "platform/KeepAwake.h"
#include "tests/common/TestSupport.h"
#include "tests/library/MainWindowFixture.h"

using namespace pelagor::test;

namespace {

// Writes small DAT files, imports them into the running main window and checks what the Profiles
// page shows. Dialog and message answers come from queues that must be filled before the call that
// opens them, since control returns to the test only when the import or folder command has ended.
// The blocks limit each set of answers to one such call. Results are read from the page's model,
// its panels and its folder tree, and from the database behind them through Db().
QByteArray Dat(const QString &name, const QString &description)
{
    return QStringLiteral("clrmamepro (\n\tname \"%1\"\n\tdescription \"%2\"\n\tversion 1\n)\n\n"
                          "game (\n\tname g1\n\tdescription \"Game 1\"\n\trom ( name g1.bin size 4 crc 12345678 )\n)\n")
        .arg(name, description)
        .toUtf8();
}

class ProfilesPageTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        // A failed ASSERT inside StartMainWindow leaves only that function, so the failure is
        // checked here before the page is used.
        StartMainWindow(QStringLiteral("page"));
        if (HasFatalFailure())
            return;
        page = ProfileListPage();
        ASSERT_NE(page, nullptr);
    }

    // Returns the path written, which the tests pass to the import and compare with the paths in
    // the summary message.
    QString WriteDat(const QString &file, const QString &name, const QString &description)
    {
        return WriteFile(dir + QStringLiteral("/dats/") + file, Dat(name, description));
    }
    // Reads the model's rows from top to bottom, so the result reflects the current filters,
    // folder and sort order.
    QStringList Descriptions()
    {
        QStringList out;
        for (int i = 0; i < page->Model->rowCount(); ++i)
            out << page->Model->Row(i)->Description;
        return out;
    }
    // The database behind the page. After changing it directly, a test calls RefreshProfileList
    // before reading the page.
    AbsDatabase &Db() { return DataModule1->DBDatabase; }

    TProfileListPage *page = nullptr;
};

TEST_F(ProfilesPageTest, ImportFilterAndMoveToANewFolder)
{
    // The unreadable file stands between two good ones to show that the import goes on after it.
    const QStringList files{WriteDat(QStringLiteral("a.dat"), QStringLiteral("Alpha"), QStringLiteral("Alpha set")),
                            WriteFile(dir + QStringLiteral("/dats/broken.dat"), "nothing a reader knows\n"),
                            WriteDat(QStringLiteral("b.dat"), QStringLiteral("Beta"), QStringLiteral("Beta set"))};
    {
        ScriptedDialogs dialogs;
        // Answers are used up in the order queued, one per dialog. The broken file opens none, so
        // two answers serve three files.
        dialogs.PushClick(QStringLiteral("BitBtn2")); // Yes for Alpha
        dialogs.Push([](QDialog *d) {
            // Beta: the description is emptied, so it is stored as "< No Description >".
            d->findChild<QLineEdit *>(QStringLiteral("Edit1"))->clear();
            ClickDialogButton(d, QStringLiteral("BitBtn2"));
        });
        ScriptedMessages messages;
        RunDatImport(files, {}, false);
        EXPECT_EQ(dialogs.Shown(), (QStringList{QStringLiteral("Fnewdat"), QStringLiteral("Fnewdat")}));
        ASSERT_EQ(messages.Shown().size(), 1);
        EXPECT_EQ(messages.Shown()[0].kind, mkWarning);
        // One message sums up the run: a line for the file that failed, with its reason, then the
        // number imported, here 2.
        EXPECT_EQ(messages.Shown()[0].text,
                  GetLangText(51) + QLatin1Char(' ') + files[1] + QStringLiteral(" (not XML)\n\n2 ") + GetLangText(50));
    }
    // The placeholder comes first because "<" (60) sorts before "A" in either case, 65 or 97.
    EXPECT_EQ(Descriptions(), (QStringList{GetLangText(282), QStringLiteral("Alpha set")}));
    EXPECT_EQ(page->Panel13->text(), QStringLiteral("0002"));
    // Only the end is compared, because the words before the numbers depend on the language.
    EXPECT_TRUE(page->Panel9->text().endsWith(QStringLiteral("0002 / 0002")));
    EXPECT_EQ(page->Model->Row(1)->Path, QStringLiteral("\\"));

    // Never-scanned profiles disappear with their filter, and the nothing-selected panel shows
    // when no filter is left.
    page->SetFilter(psNeverScanned, false);
    // Both profiles have just been imported and never scanned, so switching off this one filter
    // empties the list.
    EXPECT_EQ(page->Model->rowCount(), 0);
    EXPECT_EQ(page->Panel13->text(), QStringLiteral("0002")) << "counts ignore the filters";
    for (int status : {psComplete, psIncomplete, psEmpty})
        page->SetFilter(status, false);
    // isHidden looks at the panel's own state. isVisible would also depend on whether its parent
    // windows are shown.
    EXPECT_FALSE(page->Panel32->isHidden());
    page->SetFilter(psNeverScanned, true);
    EXPECT_TRUE(page->Panel32->isHidden());
    EXPECT_EQ(page->Model->rowCount(), 2);

    // A new folder whose name holds "_" and "%", then Alpha dropped onto it.
    TFolderTreeView *tree = page->TreeView1;
    {
        ScriptedDialogs dialogs;
        dialogs.Push([](QDialog *d) {
            d->findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral("New_%"));
            ClickDialogButton(d, QStringLiteral("BitBtn1"));
        });
        // With the ALL entry current, the new folder is created at the top level.
        tree->setCurrentItem(tree->topLevelItem(0));
        tree->AddFolderClick();
    }
    // The lookup takes the full path with its trailing backslash and ignores case.
    QTreeWidgetItem *node = tree->FindFolderNode(QStringLiteral("new_%\\"));
    ASSERT_NE(node, nullptr);
    // The id is kept because a row number identifies a profile only until the next change of the
    // list.
    const qint64 alpha = page->Model->Row(1)->Id;
    {
        ScriptedMessages messages;
        messages.PushAnswer(paYes);
        // The drop asks for confirmation first, so the answer has to be queued before this call.
        tree->DropProfiles({alpha}, node);
        ASSERT_EQ(messages.Shown().size(), 1);
        EXPECT_EQ(messages.Shown()[0].text, GetLangText(74) + QStringLiteral(" \"New_%\" ?"));
    }
    EXPECT_EQ(page->Model->Row(1)->Path, QStringLiteral("New_%\\")) << "ALL stays selected: the row shows its new folder";
    tree->setCurrentItem(node);
    // Changing the current folder refills the list at once, with no further call.
    EXPECT_EQ(Descriptions(), QStringList{QStringLiteral("Alpha set")});
    // The second top-level entry is the default folder, where the other profile stayed.
    tree->setCurrentItem(tree->topLevelItem(1));
    EXPECT_EQ(Descriptions(), QStringList{GetLangText(282)});
}

TEST_F(ProfilesPageTest, NoToAllSkipsEveryLaterDat)
{
    const QStringList files{WriteDat(QStringLiteral("a.dat"), QStringLiteral("A"), QStringLiteral("A")),
                            WriteDat(QStringLiteral("b.dat"), QStringLiteral("B"), QStringLiteral("B"))};
    ScriptedDialogs dialogs;
    // Only one answer is queued for two files: a second dialog would find none.
    dialogs.PushClick(QStringLiteral("BitBtn4"));
    ScriptedMessages messages;
    RunDatImport(files, {}, false);
    EXPECT_EQ(dialogs.Shown().size(), 1);
    ASSERT_EQ(messages.Shown().size(), 1);
    // Both files are listed as skipped, also the one for which no dialog appeared, and the count
    // is 0.
    EXPECT_EQ(messages.Shown()[0].text, GetLangText(52) + QLatin1Char(' ') + files[0] + QLatin1Char('\n') + GetLangText(52) +
                                            QLatin1Char(' ') + files[1] + QStringLiteral("\n\n0 ") + GetLangText(50));
    EXPECT_EQ(page->Model->rowCount(), 0);
}

TEST_F(ProfilesPageTest, UpdateDialogChoicesLastForTheRun)
{
    {
        ScriptedDialogs dialogs;
        dialogs.PushClick(QStringLiteral("BitBtn1")); // yes to all
        ScriptedMessages messages;
        // The later DATs carry the same name as this one, which is what brings up the update
        // dialog.
        RunDatImport({WriteDat(QStringLiteral("a.dat"), QStringLiteral("Same"), QStringLiteral("First"))}, {}, false);
    }
    ASSERT_EQ(page->Model->rowCount(), 1);
    // Compared at the end, to tell an update in place from a delete with a new insert.
    const qint64 first = page->Model->Row(0)->Id;

    // Cancel with "apply to all": asked to confirm, then every later matching DAT is skipped.
    const QStringList again{WriteDat(QStringLiteral("b.dat"), QStringLiteral("Same"), QStringLiteral("Second")),
                            WriteDat(QStringLiteral("c.dat"), QStringLiteral("same"), QStringLiteral("Third"))};
    {
        ScriptedDialogs dialogs;
        // The earlier "yes to all" ended with its run, so the new-DAT dialog has to be answered
        // again.
        dialogs.PushClick(QStringLiteral("BitBtn1")); // new-DAT: yes to all
        dialogs.Push([](QDialog *d) {
            d->findChild<QCheckBox *>(QStringLiteral("TntCheckBox1"))->setChecked(true);
            ClickDialogButton(d, QStringLiteral("BitBtn2"));
        });
        ScriptedMessages messages;
        messages.PushAnswer(paYes); // "...will be cancelled."
        RunDatImport(again, {}, false);
        // Two dialogs for two files: both choices, yes to all and cancel for all, already cover
        // the second DAT.
        EXPECT_EQ(dialogs.Shown(), (QStringList{QStringLiteral("Fnewdat"), QStringLiteral("Fupdatedat")}));
        // The first message asks to confirm the cancel and the second is the summary, so only one
        // answer is needed.
        ASSERT_EQ(messages.Shown().size(), 2);
        EXPECT_EQ(messages.Shown()[0].text, GetLangText(573) + QStringLiteral("\r\n") + GetLangText(576));
        EXPECT_TRUE(messages.Shown()[1].text.endsWith(QStringLiteral("\n\n0 ") + GetLangText(50)));
    }
    // The third DAT's name differs in case only. Had it not matched, "yes to all" would have
    // imported it as a second profile.
    EXPECT_EQ(page->Model->rowCount(), 1);

    // Update with no row selected does nothing; with the first row it replaces that profile.
    {
        ScriptedDialogs dialogs;
        dialogs.PushClick(QStringLiteral("BitBtn1"));
        dialogs.Push([](QDialog *d) {
            auto *list = d->findChild<QTreeWidget *>(QStringLiteral("VirtualStringTree2"));
            // Nothing may be selected for the first click, which must leave the dialog open so
            // that the same script can go on and choose a row.
            list->clearSelection();
            ClickDialogButton(d, QStringLiteral("BitBtn1"));
            EXPECT_TRUE(d->isVisible());
            // Qt keeps the selection and the current row separately, so both are set on the row.
            list->topLevelItem(0)->setSelected(true);
            list->setCurrentItem(list->topLevelItem(0));
            ClickDialogButton(d, QStringLiteral("BitBtn1"));
        });
        ScriptedMessages messages;
        RunDatImport({again[0]}, {}, false);
    }
    ASSERT_EQ(page->Model->rowCount(), 1);
    // The profile keeps its id while its content is replaced, so rows that refer to that id, such
    // as its directories, still belong to it.
    EXPECT_EQ(page->Model->Row(0)->Id, first);
    EXPECT_EQ(page->Model->Row(0)->Description, QStringLiteral("Second"));
}

TEST_F(ProfilesPageTest, UnfinishedImportsAreCleanedButDefaultFolderProfilesStay)
{
    // A database whose default folder row went missing: its profiles must survive the refresh.
    Db().execSql(QStringLiteral("INSERT INTO Profiles (Description, Name, Filemode, Original, Tree, Totalsets, Totalroms) "
                                "VALUES ('kept', 'kept', '1', 'C', 0, 1, 1)"));
    // This row has no Totalsets and Totalroms, the only difference that matters between it and the
    // kept one: an import that did not finish leaves no totals.
    Db().execSql(QStringLiteral("INSERT INTO Profiles (Description, Name, Filemode, Original, Tree) "
                                "VALUES ('unfinished', 'u', '1', 'C', 0)"));
    Db().execSql(QStringLiteral("DELETE FROM Tree WHERE ID = 0"));
    // The refresh does both jobs, removing the unfinished row and restoring the default folder
    // row. A clean-up that dropped profiles without a folder row would lose "kept" if it ran
    // first.
    page->RefreshProfileList(false);
    EXPECT_EQ(Descriptions(), QStringList{QStringLiteral("kept")});
    // The default folder has to come back with id 0, because profiles refer to it by that number.
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT Path FROM Tree WHERE ID = 0")).toString(), QStringLiteral("\\"));
}

TEST_F(ProfilesPageTest, NewFolderDialogRefusesBadAndDuplicateNames)
{
    TFolderTreeView *tree = page->TreeView1;
    QStringList reasons;
    auto typeName = [&](const QString &name) {
        // The name is captured by value because the script runs after typeName has returned. The
        // list of reasons outlives the scripts and is captured by reference.
        return [&reasons, name](QDialog *d) {
            // Read before typing: the label tells why the previous name was refused and is empty
            // when the dialog first opens.
            reasons << d->findChild<QLabel *>(QStringLiteral("Label2"))->text();
            d->findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(name);
            ClickDialogButton(d, QStringLiteral("BitBtn1"));
        };
    };
    {
        ScriptedDialogs dialogs;
        dialogs.Push(typeName(QStringLiteral("Arcade")));
        tree->AddFolderClick();
    }
    {
        ScriptedDialogs dialogs;
        dialogs.Push(typeName(QStringLiteral(" . . ")));
        dialogs.Push(typeName(QStringLiteral("ARCADE")));
        dialogs.Push(typeName(QStringLiteral("Consoles")));
        // With the default folder current, the new folder still goes to the top level, not below
        // it.
        tree->setCurrentItem(tree->topLevelItem(1));
        tree->AddFolderClick();
        EXPECT_EQ(dialogs.Shown().size(), 3);
    }
    // The first two openings show no reason. " . . " cleans to an empty name and brings text 69,
    // and "ARCADE" clashes with "Arcade" despite its case and brings text 70, seen when "Consoles"
    // is typed.
    EXPECT_EQ(reasons, (QStringList{QString(), QString(), GetLangText(69), GetLangText(70)}));
    // ALL, the default folder, Arcade and Consoles. Neither refused name left an entry.
    EXPECT_EQ(tree->topLevelItemCount(), 4);
    EXPECT_EQ(tree->topLevelItem(2)->text(0), QStringLiteral("Arcade"));
    EXPECT_TRUE(Db().queryValue(QStringLiteral("SELECT 1 FROM Tree WHERE Path = 'Consoles\\'")).isValid());
}

// Deleting a folder closes the tabs of its profiles: the tab pictures are assigned again once,
// after the work, and the folder is gone from the tree and the table.
TEST_F(ProfilesPageTest, DeletingAFolderRefreshesTheTabPictures)
{
    TFolderTreeView *tree = page->TreeView1;
    {
        ScriptedDialogs dialogs;
        dialogs.Push([](QDialog *d) {
            d->findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral("Handhelds"));
            ClickDialogButton(d, QStringLiteral("BitBtn1"));
        });
        tree->setCurrentItem(tree->topLevelItem(0));
        tree->AddFolderClick();
    }
    QTreeWidgetItem *node = tree->FindFolderNode(QStringLiteral("handhelds\\"));
    ASSERT_NE(node, nullptr);
    // Attached after the folder was created, so signals from that step aren't counted.
    QSignalSpy refreshed(window, &TFmain::TabImagesRefreshed);
    // The delete command works on the current entry, so the folder must be selected first.
    tree->setCurrentItem(node);
    {
        ScriptedMessages messages;
        messages.PushAnswer(paNo);
        tree->DeleteFolderClick();
    }
    EXPECT_EQ(refreshed.count(), 0) << "nothing deleted, nothing to refresh";
    {
        ScriptedMessages messages;
        messages.PushAnswer(paYes);
        tree->DeleteFolderClick();
        ASSERT_EQ(messages.Shown().size(), 1);
    }
    // The folder holds no profiles, and the signal still comes exactly once.
    EXPECT_EQ(refreshed.count(), 1);
    EXPECT_EQ(tree->FindFolderNode(QStringLiteral("handhelds\\")), nullptr);
    EXPECT_FALSE(Db().queryValue(QStringLiteral("SELECT 1 FROM Tree WHERE Path = 'Handhelds\\'")).isValid());
}

} // namespace

TEST_F(ProfilesPageTest, IncrementalSearchComparesDescriptionsOverTheShorterLength)
{
    const QStringList files{WriteDat(QStringLiteral("gb.dat"), QStringLiteral("GB"), QStringLiteral("Nintendo - Game Boy")),
                            WriteDat(QStringLiteral("gba.dat"), QStringLiteral("GBA"), QStringLiteral("Nintendo - Game Boy Advance")),
                            WriteDat(QStringLiteral("md.dat"), QStringLiteral("MD"), QStringLiteral("Sega - Mega Drive"))};
    {
        ScriptedDialogs dialogs;
        // This button answers for one DAT only, so each file needs its own click.
        for (int i = 0; i < files.size(); ++i)
            dialogs.PushClick(QStringLiteral("BitBtn2"));
        ScriptedMessages messages;
        RunDatImport(files, {}, false);
    }
    // The checks below use row numbers, so a different order has to end the test here.
    ASSERT_EQ(Descriptions(), (QStringList{QStringLiteral("Nintendo - Game Boy"), QStringLiteral("Nintendo - Game Boy Advance"),
                                           QStringLiteral("Sega - Mega Drive")}));
    TProfileListView *list = page->VirtualStringTree2;
    auto currentRow = [list] { return list->currentIndex().row(); };

    // The focus on the ROM counts column: the descriptions are searched all the same, and the
    // shorter description that begins the typed text matches.
    list->setCurrentIndex(page->Model->index(2, 3));
    // Row 0 is fully contained in the typed text and matches. Row 1 fails at the 21st character,
    // "A" against "c". The search starts from row 2, so the move to 0 is visible.
    list->keyboardSearch(QStringLiteral("nintendo - game boy color"));
    EXPECT_EQ(currentRow(), 0);

    // Keys typed one after the other extend the text.
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    list->setCurrentIndex(page->Model->index(0, 5));
    // The letters arrive within the keyboard input interval and add up to one search text. Any of
    // them on its own would start a new search.
    QTest::keyClicks(list, QStringLiteral("sega - m"));
    EXPECT_EQ(currentRow(), 2);

    // Nothing matches: the current row stays.
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    // After the wait above, this text is searched alone and not appended to the letters typed
    // before.
    list->keyboardSearch(QStringLiteral("Atari"));
    EXPECT_EQ(currentRow(), 2);
}

TEST_F(ProfilesPageTest, SharedCounterFollowsALanguageChange)
{
    // Two shared profiles and one that is not. All have totals, so the refresh doesn't remove them
    // as unfinished imports.
    for (const char *shared : {"1", "1", "0"})
        Db().execSql(QStringLiteral("INSERT INTO Profiles (Description, Name, Filemode, Original, Tree, Totalsets, Totalroms, "
                                    "Shared) VALUES ('p', 'p', '1', 'C', 0, 1, 1, %1)")
                         .arg(QLatin1String(shared)));
    page->RefreshProfileList(false);
    ASSERT_EQ(page->Panel66->text(), GetLangText(512) + QStringLiteral(" 2 / 2"));

    // Lang is global, so it is put back at the end. The checks in the loop are EXPECT, which lets
    // the test reach that line even after a mismatch.
    const int saved = Lang;
    const struct
    {
        int language;
        const char *caption;
    } cases[] = {{1, "Compartido 2 / 2"}, {2, "Freigegeben 2 / 2"}, {0, "Shared 2 / 2"}};
    for (const auto &c : cases) {
        Lang = c.language;
        // Translating must rebuild the caption together with its numbers, because the list isn't
        // refreshed in between.
        Fmain->TranslateMainForm();
        EXPECT_EQ(page->Panel66->text().toStdString(), c.caption);
    }
    Lang = saved;
}

// The builder page in the main window: sending a profile and hashing a folder through the
// worker, check boxes and counters, the popup menu, find, clear, the selection rules window and
// the XML DAT button. Screenshots of the page when PELAGOR_SCREENSHOT_DIR names a folder.
#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QFileInfo>
#include <QFileDialog>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include "app/LangTexts.h"
#include "library/ScriptedDialogs.h"
#include "tests/platform/ArchiveTestSupport.h"
#include "tests/views/ProfileTabFixture.h"
#include "views/BuilderListModel.h"
#include "views/BuilderPage.h"
#include "views/Ufilter.h"

using namespace pelagor::test;

namespace {

// Drives the builder page through the real main window and checks both what the page shows and
// what lands in the Checks table and on disk. Most tests begin with SendProfile, which puts the
// hand-made profile into the builder list, then work the page's model, buttons and menu actions
// and compare counters, tooltips and messages. The file choosers and the rules window are answered
// by three global hooks, which a test sets before the click that needs them and TearDown clears.
// Message boxes are answered in advance through a ScriptedMessages object that has to exist before
// the action.
class BuilderPageTest : public ProfileTabFixture
{
protected:
    void SetUp() override
    {
        // A failed assertion in the base method returns from that method only, so the lines below
        // still run. The test body is then skipped by the framework.
        ProfileTabFixture::SetUp();
        window->TranslateMainForm();
        page = BuilderPage();
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override
    {
        // The lambdas in these hooks capture locals of the test body by reference. Those locals
        // are gone when the body ends, so no hook may outlive the test. The base TearDown resets
        // MainHooks but not these three.
        ChooseBuilderFolderHook = nullptr;
        ChooseBuilderDatFileHook = nullptr;
        FilterWindowHook = nullptr;
        ProfileTabFixture::TearDown();
    }

    // Profile 7 (split/merged) sent from its open tab on the Scanner page.
    void SendProfile()
    {
        // The default description "Arcade test" is what later tests look for in the Panel65
        // tooltip and in the written DAT.
        AddProfile(7, 1);
        Open(7);
        window->PageControl1->setCurrentIndex(1);
        ScriptedMessages quiet;
        CallHook(MainHooks.SendToBuilder, 0);
    }
    QString Checked()
    {
        // Sets and ROM rows share one CONT numbering, each set followed by its ROMs: clonea 1 with
        // 2, cloneb 3 with 4, lonely 5 with 6 to 8, neobios 9 with 10, parent 11 with 12 and 13.
        // The inner query sorts before the values are joined, and IFNULL turns the NULL of an
        // empty selection into an empty string.
        return DataModule1->DBConstructor
            .queryValue(QStringLiteral("SELECT IFNULL(GROUP_CONCAT(CONT), '') FROM (SELECT CONT FROM Checks WHERE Checked <> 0 ORDER BY CONT)"))
            .toString();
    }

    // Looked up again in SetUp, because every test builds a new main window.
    TBuilderPage *page = nullptr;
};

TEST_F(BuilderPageTest, SendingAProfileFillsTheListAndItsCounters)
{
    SendProfile();
    EXPECT_EQ(window->PageControl1->currentIndex(), 2);
    // The profile has six sets, but "nothing" has no ROM rows and gets no container.
    EXPECT_EQ(page->Model->ContainerCount(), 5);
    // The sets stand in name order, so row 4 is parent. It has three rows in the profile, but
    // bios.rom is flagged Merge and is left out, which leaves p1.bin and p2.bin.
    EXPECT_EQ(page->Model->rowCount(page->Model->index(4, 0)), 2);
    EXPECT_EQ(page->Model->index(0, 0).data().toString(), QStringLiteral("clonea"));
    EXPECT_EQ(page->Model->index(1, 0, page->Model->index(4, 0)).data().toString(), QStringLiteral("p2.bin"));
    EXPECT_TRUE(page->VirtualStringTree4->isExpanded(page->Model->index(3, 0)));
    EXPECT_EQ(page->Panel64->text(), QStringLiteral("Checked sets 0005 / 0005"));
    // Of the 12 profile rows, the four with Merge set (3, 4, 6 and 7) are not sent: 12 - 4 = 8.
    EXPECT_EQ(page->Panel62->text(), QStringLiteral("Checked ROMs 0008 / 0008"));
    EXPECT_TRUE(page->Panel65->toolTip().endsWith(QStringLiteral("Arcade test")));
    EXPECT_TRUE(page->SpeedButton44->isEnabled());

    // Sending again asks first; No keeps the list.
    ScriptedMessages messages;
    // 0 answers No and 1 answers Yes. The answer must be queued before the call that raises the
    // question.
    messages.PushAnswer(0);
    CallHook(MainHooks.SendToBuilder, 0);
    ASSERT_EQ(messages.Shown().size(), 1);
    EXPECT_EQ(messages.Shown()[0].text, GetLangText(349));
    EXPECT_EQ(page->Model->ContainerCount(), 5);
}

// The profile tab toolbar's own way into the builder: the active tab's profile.
TEST_F(BuilderPageTest, TheTabToolbarSendsTheActiveTabsProfile)
{
    AddProfile(7, 1);
    AddProfile(8, 1, QStringLiteral("Other"));
    // Profile 7 is opened last so that its tab is the active one. Opening 8 first gives the button
    // a wrong profile it could pick.
    Open(8, QStringLiteral("Other"));
    Open(7);
    window->PageControl1->setCurrentIndex(1);
    auto *button = window->findChild<QToolButton *>(QStringLiteral("SpeedButton51"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), GetLangText(389));
    ASSERT_TRUE(button->isEnabled());
    ScriptedMessages quiet;
    button->click();
    EXPECT_EQ(window->PageControl1->currentIndex(), 2);
    EXPECT_EQ(page->Model->ContainerCount(), 5);
    // AddProfile gives both profiles the same sets, so the container count cannot tell them apart.
    // Only the description shows which one was sent.
    EXPECT_TRUE(page->Panel65->toolTip().endsWith(QStringLiteral("Arcade test")));
}

TEST_F(BuilderPageTest, ChecksByClickAndMenuKeepTheCounters)
{
    SendProfile();
    TBuilderListModel *m = page->Model;
    const QModelIndex lonely = m->index(2, 0);
    // The view's click on a box asks the model for the other state.
    ASSERT_TRUE(m->setData(m->index(0, 0, lonely), Qt::Unchecked, Qt::CheckStateRole));
    // lonely has three ROMs. With one unchecked the set is partly checked and still counts as a
    // checked set.
    EXPECT_EQ(m->data(lonely, Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
    EXPECT_EQ(page->Panel62->text(), QStringLiteral("Checked ROMs 0007 / 0008"));
    // Unchecking the set takes its two remaining ROMs along: 7 - 2 = 5 ROMs, and now the set
    // itself drops out of the set counter.
    ASSERT_TRUE(m->setData(lonely, Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(m->data(lonely, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_EQ(page->Panel64->text(), QStringLiteral("Checked sets 0004 / 0005"));
    EXPECT_EQ(page->Panel62->text(), QStringLiteral("Checked ROMs 0005 / 0008"));

    // A click on a row's text changes nothing.
    ScriptedMessages quiet;
    // The click below needs real row positions, so the window has to be on screen before
    // visualRect is asked.
    window->show();
    QTest::qWaitForWindowExposed(window);
    const QString before = Checked();
    // Column 1 is used because the check box sits in column 0.
    const QRect text = page->VirtualStringTree4->visualRect(m->index(0, 1));
    QTest::mouseClick(page->VirtualStringTree4->viewport(), Qt::LeftButton, {}, text.center());
    EXPECT_EQ(Checked(), before);

    // Check and uncheck the selected rows.
    page->VirtualStringTree4->selectionModel()->select(m->index(0, 0, lonely), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Select adds to the selection and does not toggle, so the count is 2 even if the click above
    // already selected this row.
    page->VirtualStringTree4->selectionModel()->select(m->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(page->Panel63->text(), QStringLiteral("Selected 2"));
    page->Uncheckselected1->trigger();
    // Unchecking clonea clears 1 and 2. lonely with 5 to 8 was already clear, so its selected ROM
    // changes nothing.
    EXPECT_EQ(Checked(), QStringLiteral("3,4,9,10,11,12,13"));
    page->Checkselected1->trigger();
    // Checking clonea brings back 1 and 2. Checking the single ROM 6 also brings back its set 5,
    // while its neighbours 7 and 8 stay unchecked, hence 6 of 8 ROMs.
    EXPECT_EQ(Checked(), QStringLiteral("1,2,3,4,5,6,9,10,11,12,13"));
    EXPECT_EQ(page->Panel64->text(), QStringLiteral("Checked sets 0005 / 0005"));
    EXPECT_EQ(page->Panel62->text(), QStringLiteral("Checked ROMs 0006 / 0008"));
}

TEST_F(BuilderPageTest, FindAndClear)
{
    SendProfile();
    page->ComboBox2->setCurrentIndex(1); // CRC32
    // Part of a CRC in lower case is enough: it finds B1B1B1B1 of b1.bin, which is CONT 4.
    page->Edit6->setText(QStringLiteral("b1b1"));
    page->SpeedButton48->click();
    EXPECT_EQ(page->Model->ContOf(page->VirtualStringTree4->currentIndex()), 4);
    {
        ScriptedMessages messages;
        // No other row matches, so searching once more ends in a message.
        page->SpeedButton48->click();
        ASSERT_EQ(messages.Shown().size(), 1);
        EXPECT_EQ(messages.Shown()[0].text, GetLangText(257));
    }

    ScriptedMessages messages;
    messages.PushAnswer(1);
    page->SpeedButton50->click();
    EXPECT_EQ(page->Model->ContainerCount(), 0);
    EXPECT_EQ(page->Panel64->text(), QStringLiteral("Checked sets 0000 / 0000"));
    EXPECT_EQ(page->Panel62->text(), QStringLiteral("Checked ROMs 0000 / 0000"));
    for (QToolButton *b : {page->SpeedButton44, page->SpeedButton47, page->SpeedButton48, page->SpeedButton50, page->SpeedButton63})
        EXPECT_FALSE(b->isEnabled()) << qPrintable(b->objectName());
    EXPECT_TRUE(page->Panel65->toolTip().endsWith(GetLangText(347)));
}

TEST_F(BuilderPageTest, HashFromFolderShowsTheProblemsOnce)
{
    const QString root = NewTempDir(QStringLiteral("hash")) + QStringLiteral("/ROMS");
    WriteFile(root + QStringLiteral("/a.bin"), "alpha");
    QDir().mkpath(root + QStringLiteral("/empty"));
    WriteFile(root + QStringLiteral("/game.zip"), BuildRawZip({{"r1.bin", "one"}}));
    // Stands in for the folder chooser and ignores the arguments it is given.
    ChooseBuilderFolderHook = [&](const QString &, const QString &) { return root; };
    ScriptedMessages messages;
    page->SpeedButton45->click();
    EXPECT_EQ(HashingFolder, root + QStringLiteral("/"));
    // Three entries lie under the root but only two containers result: the empty folder adds none
    // and is reported in the warning instead.
    EXPECT_EQ(page->Model->ContainerCount(), 2);
    ASSERT_EQ(messages.Shown().size(), 1);
    EXPECT_EQ(messages.Shown()[0].kind, mkWarning);
    EXPECT_EQ(messages.Shown()[0].text, GetLangText(352) + QLatin1Char(' ') + root + QStringLiteral("/empty/"));
    EXPECT_TRUE(page->RebuildSources.isEmpty());

    // Dropping two folders starts nothing.
    window->PageControl1->setCurrentIndex(2);
    // Drops the warning from the hashing, so that the count below covers the drop alone.
    messages.Clear();
    page->ListDropped({root, root + QStringLiteral("/empty")});
    ASSERT_EQ(messages.Shown().size(), 1);
    EXPECT_EQ(messages.Shown()[0].text, GetLangText(334));
    EXPECT_EQ(page->Model->ContainerCount(), 2);
}

TEST_F(BuilderPageTest, TheRulesWindowAppliesInvertsAndKeepsItsRules)
{
    SendProfile();
    // The rule text is a global that an earlier test may have filled.
    SelectionText.clear();
    FilterWindowHook = [](TFfilter *w) {
        w->Edit2->setText(QStringLiteral("CLONE"));
        w->Detection[2]->setChecked(true);
        w->SearchIn[0]->setChecked(true);
        w->CheckBox1->setChecked(true);
        w->CheckBox2->setChecked(true);
        w->BitBtn1->click();
    };
    page->SpeedButton63->click();
    // The upper case rule matches clonea and cloneb, and their ROMs 2 and 4 follow the sets.
    EXPECT_EQ(Checked(), QStringLiteral("1,2,3,4"));
    EXPECT_EQ(page->Panel64->text(), QStringLiteral("Checked sets 0002 / 0005"));
    EXPECT_EQ(SelectionText, QStringLiteral("CLONE"));
    EXPECT_EQ(SelectionDetection, 2);
    EXPECT_EQ(SelectionSearchIn, 0);

    // The second window must open with the rule of the first, so nothing is typed here and only
    // the other button is pressed.
    FilterWindowHook = [](TFfilter *w) {
        EXPECT_EQ(w->Edit2->text(), QStringLiteral("CLONE"));
        w->BitBtn3->click();
    };
    page->SpeedButton63->click();
    // The exact complement of the first result within the 13 rows, 5 sets and 8 ROMs.
    EXPECT_EQ(Checked(), QStringLiteral("5,6,7,8,9,10,11,12,13"));
    EXPECT_EQ(page->Panel64->text(), QStringLiteral("Checked sets 0003 / 0005"));
}

TEST_F(BuilderPageTest, TheXmlDatButtonWritesAfterTheHeaderDialog)
{
    SendProfile();
    const QString folder = NewTempDir(QStringLiteral("dat"));
    // The target exists beforehand, which is what brings up the overwrite question.
    const QString target = WriteFile(folder + QStringLiteral("/out.xml"), "old");
    ChooseBuilderDatFileHook = [&](const QString &, const QString &) { return target; };
    {
        // Declining the overwrite writes nothing.
        ScriptedMessages messages;
        // No header dialog is scripted in this block, because declining ends the export before it.
        messages.PushAnswer(0);
        page->SpeedButton44->click();
        ASSERT_EQ(messages.Shown().size(), 1);
        EXPECT_EQ(messages.Shown()[0].text, GetLangText(216) + QStringLiteral("\n\r") + target);
        EXPECT_EQ(ReadFile(target), QByteArray("old"));
    }
    {
        ScriptedMessages messages;
        messages.PushAnswer(1);
        ScriptedDialogs dialogs;
        QString shownName;
        dialogs.Push([&](QDialog *d) {
            // The name is read before the click, while the dialog is still open.
            shownName = d->findChild<QLineEdit *>(QStringLiteral("Edit9"))->text();
            ClickDialogButton(d, QStringLiteral("BitBtn2"));
        });
        page->SpeedButton44->click();
        EXPECT_EQ(shownName, QStringLiteral("Arcade test"));
        // The first message is the overwrite question, the second the report after writing.
        ASSERT_EQ(messages.Shown().size(), 2);
        EXPECT_EQ(messages.Shown()[1].text, GetLangText(369) + QStringLiteral("\n\r") + target);
        const QByteArray written = ReadFile(target);
        EXPECT_TRUE(written.contains("<name>Arcade test</name>"));
        EXPECT_TRUE(written.contains("<game name=\"lonely\">"));
        EXPECT_EQ(BuilderFolder, folder + QStringLiteral("/"));
    }
    {
        // A file that cannot be written: the error box, nothing else touched.
        const QString bad = folder + QStringLiteral("/missing/sub/out.xml");
        ChooseBuilderDatFileHook = [&](const QString &, const QString &) { return bad; };
        ScriptedMessages messages;
        ScriptedDialogs dialogs;
        dialogs.PushClick(QStringLiteral("BitBtn2"));
        page->SpeedButton44->click();
        ASSERT_EQ(messages.Shown().size(), 1);
        EXPECT_EQ(messages.Shown()[0].kind, mkError);
        EXPECT_EQ(messages.Shown()[0].text, GetLangText(150) + QStringLiteral("\n\r") + bad);
    }
}

// The save dialog itself: a name typed without an extension is saved as an XML DAT.
TEST_F(BuilderPageTest, ATypedDatNameWithoutExtensionGetsXml)
{
    const QString folder = NewTempDir(QStringLiteral("typed"));
    // The dialog is never shown: selectFile and selectedFiles are enough to see how a typed name
    // is completed.
    QFileDialog dialog(nullptr, QString(), folder);
    SetUpBuilderDatDialog(dialog);
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    struct Case
    {
        const char *typed, *saved;
    };
    // Only a name without an extension is completed. One typed by the user is kept, even when it
    // is not xml, as with notes.dat.
    for (const Case c : {Case{"built", "built.xml"}, Case{"built.xml", "built.xml"}, Case{"notes.dat", "notes.dat"}}) {
        dialog.selectFile(QString::fromLatin1(c.typed));
        ASSERT_EQ(dialog.selectedFiles().size(), 1);
        EXPECT_EQ(QFileInfo(dialog.selectedFiles().constFirst()).fileName(), QString::fromLatin1(c.saved)) << c.typed;
    }
}

// ---- Screenshots ----

TEST_F(BuilderPageTest, Screenshots)
{
    const QString shots = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    if (shots.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "screenshots only under a real X server with PELAGOR_SCREENSHOT_DIR";
    auto shoot = [&](const QString &name) {
        // Gives the window time to paint before the picture is taken.
        QTest::qWait(600);
        const QString path = shots + QLatin1Char('/') + name;
        // A nonzero result also covers the tool not being installed, because execute then returns
        // a negative value. Qt's own screen grab takes over in that case.
        if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}) != 0)
            QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    };
    SendProfile();
    window->resize(1200, 720);
    ScriptedMessages quiet;
    window->show();
    QTest::qWaitForWindowExposed(window);
    TBuilderListModel *m = page->Model;
    // Leaves lonely partly checked and cloneb unchecked beside fully checked sets, so one picture
    // shows all three box states.
    m->setData(m->index(0, 0, m->index(2, 0)), Qt::Unchecked, Qt::CheckStateRole);
    m->setData(m->index(1, 0), Qt::Unchecked, Qt::CheckStateRole);
    page->VirtualStringTree4->selectionModel()->select(m->index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    shoot(QStringLiteral("builder-page.png"));
    FilterWindowHook = [&](TFfilter *w) {
        w->Edit2->setText(QStringLiteral("clone"));
        // Centres the rules window over the main window so that both are in the picture.
        w->move(window->geometry().center() - QPoint(w->width() / 2, w->height() / 2));
        shoot(QStringLiteral("builder-rules.png"));
    };
    page->SpeedButton63->click();
}

} // namespace

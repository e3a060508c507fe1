// Pictures of the Scanner page for a person to look at: two imported DATs loaded in tabs, one
// with some ROMs present. Runs only when PELAGOR_SCREENSHOT_DIR names a folder, under a real X
// server (xvfb-run with QT_QPA_PLATFORM=xcb and a window manager); skipped otherwise.
#include <QHeaderView>
#include <QMenu>
#include <QProcess>
#include <QTabWidget>
#include <QToolButton>
#include <QScreen>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include "app/ControlHelpers.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "library/DatImportFrontEnd.h"
#include "library/ImportAnswers.h"
#include "library/LibraryHooks.h"
#include "library/LineDatReaders.h"
#include "library/MainDatabase.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "library/ScriptedDialogs.h"
#include "platform/KeepAwake.h"
#include "tests/common/TestSupport.h"
#include "views/ProfileTab.h"
#include "views/ProfileTabModels.h"
#include "views/ScannerPage.h"
#include "views/ViewsHooks.h"

using namespace pelagor::test;

namespace {

// An unset variable gives an empty string, which the test takes as the sign to skip.
QString ShotDir()
{
    return qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
}

// Lets the event loop run for half a second so that pending paints reach the screen, then captures
// the root window. Menus are top-level windows of their own, so a grab of the main window alone
// would leave them out.
void Shoot(const QString &name)
{
    QTest::qWait(500);
    const QString path = ShotDir() + QLatin1Char('/') + name;
    // QProcess::execute returns a negative number when the program cannot be started and its exit
    // code otherwise, so a missing tool and a failed capture both fall back to Qt's grab of the
    // primary screen.
    if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}) != 0)
        QGuiApplication::primaryScreen()->grabWindow(0).save(path);
}

// An arcade-like DAT: a BIOS, parents with clones, samples and a disk.
QByteArray ArcadeDat()
{
    QString t = QStringLiteral("clrmamepro (\n\tname \"Arcade sample\"\n\tdescription \"Arcade sample (parents, clones, BIOS)\"\n"
                               "\tversion 0.262\n\tauthor \"Collector\"\n)\n");
    t += QStringLiteral("game (\n\tname neogeo\n\tdescription \"Neo Geo BIOS\"\n\trom ( name sp-s2.sp1 size 131072 crc 9036d879 )\n"
                        "\trom ( name sm1.sm1 size 131072 crc 94416d67 )\n)\n");
    // The loop gives 40 parents and g % 3 clones for each, 39 clones in all; with the BIOS the DAT
    // holds 80 sets.
    for (int g = 0; g < 40; ++g) {
        const QString parent = QStringLiteral("game%1").arg(g);
        // For g = 5 the p1 ROM has 1048576 * 2 = 2097152 bytes and CRC 10000055. The third ROM
        // repeats the BIOS ROM with a merge entry, so it has the same size and CRC as in the
        // neogeo set.
        t += QStringLiteral("game (\n\tname %1\n\tdescription \"Game number %2 (World)\"\n\tromof neogeo\n"
                            "\trom ( name %1.p1 size %3 crc %4 )\n\trom ( name %1.s1 size 65536 crc %5 )\n"
                            "\trom ( name sp-s2.sp1 merge sp-s2.sp1 size 131072 crc 9036d879 )\n")
                 .arg(parent)
                 .arg(g)
                 .arg(1048576 * (1 + g % 4))
                 .arg(0x10000000 + g * 17, 8, 16)
                 .arg(0x20000000 + g * 13, 8, 16);
        if (g % 7 == 0)
            t += QStringLiteral("\tsample ( name shot.wav )\n");
        // The 32 fixed digits and the eight of 10000000 + g make the 40 digits of a SHA-1.
        if (g % 9 == 0)
            t += QStringLiteral("\tdisk ( name %1 sha1 %2 )\n").arg(parent, QStringLiteral("0123456789abcdef0123456789abcdef%1").arg(10000000 + g));
        t += QStringLiteral(")\n");
        // A clone repeats its parent's p1 ROM with the same size and CRC and adds one s1 ROM of
        // its own. For g = 5 the two clones get the CRCs 3000009b and 3000009c.
        for (int c = 0; c < g % 3; ++c)
            t += QStringLiteral("game (\n\tname %1c%2\n\tdescription \"Game number %3 (Japan, rev %2)\"\n\tcloneof %1\n\tromof %1\n"
                                "\trom ( name %1.p1 merge %1.p1 size %4 crc %5 )\n\trom ( name %1c%2.s1 size 65536 crc %6 )\n)\n")
                     .arg(parent)
                     .arg(c)
                     .arg(g)
                     .arg(1048576 * (1 + g % 4))
                     .arg(0x10000000 + g * 17, 8, 16)
                     .arg(0x30000000 + g * 31 + c, 8, 16);
    }
    return t.toUtf8();
}

// The names contain spaces and so are quoted. Each MD5 is 28 fixed digits plus the four of 1000 +
// g, which makes 32.
QByteArray ConsoleDat()
{
    QString t = QStringLiteral("clrmamepro (\n\tname \"Console & handheld\"\n\tdescription \"Console & handheld (No-Intro style)\"\n"
                               "\tversion 20240101\n)\n");
    for (int g = 0; g < 25; ++g)
        t += QStringLiteral("game (\n\tname \"Title %1 (Europe)\"\n\tdescription \"Title %1 (Europe)\"\n"
                            "\trom ( name \"Title %1 (Europe).bin\" size %2 crc %3 md5 %4 )\n)\n")
                 .arg(g)
                 .arg(262144 * (1 + g % 5))
                 .arg(0x40000000 + g, 8, 16)
                 .arg(QStringLiteral("0123456789abcdef0123456789ab%1").arg(1000 + g));
    return t.toUtf8();
}

} // namespace

TEST(ProfileTabsScreenshots, TwoLoadedTabs)
{
    // The skip comes before any hook or global is touched, so a normal run leaves nothing behind
    // for other tests.
    if (ShotDir().isEmpty())
        GTEST_SKIP() << "PELAGOR_SCREENSHOT_DIR not set";
    Homepage.clear();
    UseDryRunKeepAwake();
    // A bare X server may have no desktop icon theme. One well-known icon is probed, and the theme
    // is replaced only if that icon cannot be found.
    if (QIcon::fromTheme(QStringLiteral("folder-open")).isNull())
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    InstallDataModuleHooks();
    InstallLibraryHooks();
    InstallLineDatReaders();
    InstallViewsHooks();
    CreateDataModule();
    TFmain window;
    window.resize(1280, 760);
    {
        // Held while the window starts up and its first events run, so that a message raised then
        // does not wait for a person.
        ScriptedMessages quiet;
        window.show();
        QTest::qWait(800);
    }
    const QString dir = NewTempDir(QStringLiteral("tabshots"));
    {
        ScriptedMessages quiet;
        OpenMainDatabase(dir + QStringLiteral("/library.pgx"), true);
    }
    // The order matters: the arcade DAT is imported first and becomes profile 1, the console DAT
    // profile 2. The table names, the SQL and the tab id below rely on these numbers.
    const QStringList files = {WriteFile(dir + QStringLiteral("/arcade.dat"), ArcadeDat()),
                               WriteFile(dir + QStringLiteral("/console.dat"), ConsoleDat())};
    {
        ScriptedDialogs dialogs;
        // The answer is queued before the import starts, because the dialog is shown from inside
        // RunDatImport.
        dialogs.PushClick(QStringLiteral("BitBtn1")); // yes to all
        ScriptedMessages quiet;
        RunDatImport(files, {}, false);
    }
    AbsDatabase &db = DataModule1->DBDatabase;
    // A scan's results: every third ROM of the arcade profile missing, the console one complete.
    db.execSql(QStringLiteral("UPDATE Z0001 SET Have = (ID % 3 <> 0)"));
    db.execSql(QStringLiteral("UPDATE Z0002 SET Have = 1"));
    // A number above zero and below the total is enough to make the profile count as incomplete;
    // it does not have to match the rows marked above.
    db.execSql(QStringLiteral("UPDATE Profiles SET Haveroms = 10 WHERE ID = 1"));
    db.execSql(QStringLiteral("UPDATE Profiles SET Haveroms = Totalroms WHERE ID = 2"));

    TProfileListPage *list = ProfileListPage();
    ASSERT_NE(list, nullptr);
    // The profile counts were changed by SQL behind the list's back, so the list has to read them
    // again.
    list->RefreshProfileList(false);
    ASSERT_EQ(list->Model->rowCount(), 2);
    // With both rows selected, one double click opens a tab for each of them, and the one opened
    // last is active.
    list->VirtualStringTree2->selectAll();
    emit list->VirtualStringTree2->doubleClicked(list->Model->index(0, 0));
    TScannerPage *page = ScannerPage();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->TabCount(), 2);
    Shoot(QStringLiteral("tabs-1-second-active.png"));

    page->PageControl2->setCurrentIndex(0);
    TProfileTab *arcade = page->Tab(QStringLiteral("0001"));
    ASSERT_NE(arcade, nullptr);
    SelectTreeNode(arcade->SetModel->index(3, 0), arcade->VirtualStringTree1);
    Shoot(QStringLiteral("tabs-2-arcade.png"));
    arcade->SpeedButton8->click(); // missing ROMs only
    // Emitting the signal stands in for a mouse click on the header of the have / total column.
    emit arcade->VirtualStringTree1->header()->sectionClicked(2);
    Shoot(QStringLiteral("tabs-3-arcade-missing-sorted.png"));
    arcade->SpeedButton14->click();
    arcade->SpeedButton15->click();
    arcade->SpeedButton16->click();
    Shoot(QStringLiteral("tabs-4-nothing-selected.png"));
    // The window manager resizes the window: the panel stays in the middle of the set list.
    QWidget *panel = window.findChild<QWidget *>(QStringLiteral("Panel25"));
    ASSERT_NE(panel, nullptr);
    // The panel is a child of the list, so its geometry and the list's contentsRect share one
    // coordinate system and can be compared below.
    ASSERT_EQ(panel->parentWidget(), arcade->VirtualStringTree1);
    for (const QSize size : {QSize(900, 600), QSize(1400, 820)}) {
        window.resize(size);
        // The window manager carries out the resize asynchronously, so the layout needs time
        // before it is measured.
        QTest::qWait(400);
        const QPoint middle = arcade->VirtualStringTree1->contentsRect().center();
        // Centres of integer rectangles are rounded, so a small offset is allowed.
        EXPECT_LE((panel->geometry().center() - middle).manhattanLength(), 2)
            << size.width() << "x" << size.height();
    }
    Shoot(QStringLiteral("tabs-4b-nothing-selected-resized.png"));
    arcade->SpeedButton14->click();

    // The tab toolbar's "Send to builder" and the set menu's "Run emulator" submenu.
    auto *send = window.findChild<QToolButton *>(QStringLiteral("SpeedButton51"));
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(send->isVisible());
    EXPECT_TRUE(send->isEnabled());
    // The menu's object name ends in the tab id, so each tab can be asked for its own.
    QMenu *sets = arcade->VirtualStringTree1->findChild<QMenu *>(QStringLiteral("CLONE_PopupMenu4_0001"));
    ASSERT_NE(sets, nullptr);
    // popup returns at once, while exec would block the test until the menu closes.
    sets->popup(arcade->VirtualStringTree1->viewport()->mapToGlobal(QPoint(60, 40)));
    QTest::qWait(300);
    ASSERT_FALSE(sets->actions().isEmpty());
    QMenu *run = sets->actions().first()->menu();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->objectName(), QStringLiteral("Setemulator1"));
    // Entries whose names start with "Emu" must not show up at the top level.
    for (QAction *a : sets->actions())
        EXPECT_FALSE(a->objectName().startsWith(QLatin1String("Emu")) && a->isVisible());
    // Highlighting the first entry opens its submenu, and the wait gives it time to appear in the
    // picture.
    sets->setActiveAction(sets->actions().first());
    QTest::qWait(600);
    Shoot(QStringLiteral("tabs-4c-run-emulator-menu.png"));
    // The menu is a child of the tab's list, so both menus are hidden before the tabs are closed.
    run->hide();
    sets->hide();
    window.CloseAllProfileTabs();
    Shoot(QStringLiteral("tabs-5-no-tabs.png"));
    DataModule1->CloseAllDatabases();
    // The hooks are global, so they are put back to their defaults for tests that run later in
    // this process.
    MainHooks = TMainHooks{};
}

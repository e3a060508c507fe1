// Emulators (their command, their table and their window), the extraction entries of a profile
// tab, and the scene copy, on a main window with a loaded profile.
#include <QDir>
#include <QDirIterator>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/CommandRunner.h"
#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "library/ScriptedDialogs.h"
#include "scanner/FileHashing.h"
#include "tests/platform/ArchiveTestSupport.h"
#include "tests/views/ProfileTabFixture.h"
#include "views/EmulatorCommand.h"
#include "views/EmulatorMenu.h"
#include "views/ExtractSetsAction.h"
#include "views/SceneCopy.h"
#include "views/Uemulators.h"
#include "views/Uscene.h"

using namespace pelagor::test;

namespace {

// ---- The command of an emulator ---------------------------------------------------------------

TEST(EmulatorCommand, MasksGiveExactlyTheirArguments)
{
    // One list holds the program and its arguments, so a single comparison covers both; the masks
    // and folders are plain literals that are converted from UTF-8 at the call.
    struct Case
    {
        const char *mask;
        const char *roms;
        QStringList expected; // program first
    };
    const QString exe = QStringLiteral("/opt/emu dir/emu");
    // This value holds quotes, shell operators and the placeholders %f and %d. It must arrive
    // unchanged inside one argument, which fails if a shell reads it or if text already put in is
    // searched for placeholders again.
    const QString description = QStringLiteral("Game \"X\" & co; $(rm -rf ~) | `id` %f %d > /tmp/o 'q'");
    // The "%r" inside the set name catches placeholders being replaced one after the other over
    // the whole text: a later pass for %r would turn it into the ROMs folder.
    const QString set = QStringLiteral("game%r;x");
    // In the first case "--title=%d" stays one argument although the description holds spaces,
    // because the mask is cut into words before the values go in. In the second, the root gives
    // "/" followed by "/sub dir", hence "//sub dir".
    const Case cases[] = {
        // Every placeholder, values holding shell characters and placeholders of their own.
        {"%e -rompath %r --title=%d %f", "/roms/", {exe, "-rompath", "/roms", "--title=" + description, set}},
        // Quoted parts of the mask stay one argument; the root keeps its "/".
        {"%e \"%r/sub dir\" %f", "/", {exe, "//sub dir", set}},
        // A placeholder twice, an unknown one and a lone "%" stay as written.
        {"%e %f,%f %x 100%", "/roms", {exe, set + "," + set, "%x", "100%"}},
        // Any program may stand first.
        {"wine %e %f", "/r", {"wine", exe, set}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        TEmulatorLaunch launch;
        // The folder passes through RomsFolderForMask first, as the mask expects it without a
        // closing slash: "/roms/" ends up as "/roms", while "/" has to stay "/" or it would become
        // an empty path.
        ASSERT_TRUE(BuildEmulatorLaunch(QString::fromUtf8(c.mask), exe, RomsFolderForMask(QString::fromUtf8(c.roms)), description,
                                        set, launch));
        EXPECT_EQ(QStringList(launch.Program) + launch.Arguments, c.expected);
        // The working folder is the emulator's own folder with a closing slash, also in the last
        // case, where the program that runs is wine.
        EXPECT_EQ(launch.WorkingFolder, QStringLiteral("/opt/emu dir/"));
    }
    TEmulatorLaunch launch;
    QString error;
    // A mask of nothing, of blanks or of an empty pair of quotes has no first word to run. The
    // three calls share one error string, so the check after the loop sees what is left in it
    // after the last of them.
    for (const char *empty : {"", "   ", "\"\""})
        EXPECT_FALSE(BuildEmulatorLaunch(QString::fromUtf8(empty), exe, "/r", description, set, launch, &error)) << empty;
    EXPECT_FALSE(error.isEmpty());
}

// The first word of a mask is what runs: the emulator only as "%e" standing alone, else a
// program that exists. "%e%f" would run the emulator's path with the set name glued on.
TEST(EmulatorCommand, OnlyALonePercentEOrAnExistingProgramStartsAMask)
{
    const QString dir = NewTempDir(QStringLiteral("masks"));
    // The blank in the file name means the mask has to quote this path, which shows that the
    // quotes are taken off before the file is looked up.
    const QString launcher = WriteFile(dir + QStringLiteral("/launch er"), "#!/bin/sh\n");
    QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // This file exists but is not given the right to execute, so existing alone must not be enough
    // for a mask to name it.
    const QString plain = WriteFile(dir + QStringLiteral("/plain"), "data");
    // The quoted cases turn on where a word ends. "\"%e\" -rompath" has %e as a whole word, while
    // "\"%e\"%f" glues the set name to it and "\"%e %f\"" makes one word of both, so these two are
    // refused. The name "true" has no folder and is found on the search path.
    const struct
    {
        QString mask;
        bool program;
    } cases[] = {
        {QStringLiteral("%e %f"), true},
        {QStringLiteral("%e"), true},
        {QStringLiteral("\"%e\" -rompath \"%r\" %f"), true},
        {QStringLiteral("  %e\t%f"), true},
        {QStringLiteral("%e%f"), false},
        {QStringLiteral("%ex %f"), false},
        {QStringLiteral("%e.sh %f"), false},
        {QStringLiteral("\"%e\"%f"), false},
        {QStringLiteral("\"%e %f\""), false},
        {QStringLiteral("%E %f"), false},
        {QStringLiteral("%f %e"), false},
        {QStringLiteral("\"") + launcher + QStringLiteral("\" %e %f"), true},
        {plain + QStringLiteral(" %e %f"), false},
        {dir + QStringLiteral("/missing %e %f"), false},
        {QStringLiteral("true %e %f"), true},
        {QString(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask.toStdString());
        EXPECT_EQ(MaskNamesProgram(c.mask), c.program);
    }
}

// Gives each case a ROMs folder on disk and short ways to store folders and emulators and to read
// them back as the menu has them. The cases replace dialogs and program starts through global
// hooks, which outlive a case unless TearDown clears them.
class SetActionsTest : public ProfileTabFixture
{
protected:
    void SetUp() override
    {
        // The base goes first, because the folder on the next line is built from the fixture's
        // dir.
        ProfileTabFixture::SetUp();
        // The closing slash is part of the value: the cases append file names to it directly and
        // compare it with paths in logs.
        romsFolder = dir + QStringLiteral("/roms/");
        QDir().mkpath(romsFolder);
    }
    void TearDown() override
    {
        // Most hooks set here are lambdas holding references to a case's local variables. Left in
        // place, they would be called after those variables are gone, so they are cleared before
        // the base is taken down.
        DetachedStartHook = nullptr;
        ChooseExtractFolderHook = nullptr;
        ChooseEmulatorHook = nullptr;
        ChooseSceneFolderHook = nullptr;
        // One case loads this global as false and the extraction case relies on set folders being
        // made, so every case hands it on as true.
        Extractdir = true;
        ProfileTabFixture::TearDown();
    }
    // The path and numbers are bound instead of being written into the statement, so a temporary
    // folder with a quote in its name would work too. A folder has to be stored before the code
    // that looks for sets in it runs.
    void AddRomsFolder(qint64 id, const QString &path, int compression = 0)
    {
        Db().execSql(QStringLiteral("INSERT INTO Directories (Path, Profile, Type, Compression) VALUES (:p, :id, '0', :c)"),
                     {{QStringLiteral("p"), path}, {QStringLiteral("id"), id}, {QStringLiteral("c"), compression}});
    }
    // Stores the row directly, without the check the window makes when saving. That is what lets a
    // case store a mask the window would refuse. The caller gets the new ID, which LaunchEmulator
    // and the favourite functions take.
    qint64 AddEmulator(qint64 profile, const QString &description, const QString &path, const QString &mask)
    {
        TEmulatorRow row;
        row.Profile = profile;
        row.Description = description;
        row.Path = path;
        row.Param = mask;
        return InsertEmulator(Db(), row);
    }
    // Gives the names in menu order on one line, with a star behind the favourite, so that order
    // and mark are compared together: "B* A C" means B is marked and comes first, followed by A
    // and C.
    QString Emulators(qint64 profile)
    {
        QStringList out;
        for (const TEmulatorRow &r : MenuEmulators(Db(), profile))
            out << r.Description + (r.Favorite ? QStringLiteral("*") : QString());
        return out.join(QLatin1Char(' '));
    }
    // The menu is a child of the tab's set tree and carries the tab's ID in its object name. The
    // result is null if no such menu exists.
    QMenu *SetMenu(TProfileTab *tab)
    {
        return tab->VirtualStringTree1->findChild<QMenu *>(QStringLiteral("CLONE_PopupMenu4_") + tab->TabId());
    }
    QString romsFolder;
};

TEST_F(SetActionsTest, LaunchStartsTheMaskWithoutAShellInTheEmulatorsFolder)
{
    AddProfile(7, 1);
    const QString hostile = QStringLiteral("Parent \"P\" & echo; $(touch /tmp/x) | %f %e `id`");
    // The text is bound because it holds quotes, and it is changed before the tab opens, so that
    // RowOf can find the row by it.
    Db().execSql(QStringLiteral("UPDATE Y0007 SET Description = :d WHERE ID = 1"), {{QStringLiteral("d"), hostile}});
    AddRomsFolder(7, romsFolder);
    // Both the folder and the file name hold a blank, so a command line that is joined and split
    // again would break the path.
    const QString exe = WriteFile(dir + QStringLiteral("/emu folder/run emu"), "#!/bin/sh\n");
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const qint64 id = AddEmulator(7, QStringLiteral("Emu & co"), exe, QStringLiteral("%e -rp \"%r\" -t %d %f"));
    TProfileTab *tab = Open(7);
    ASSERT_TRUE(tab);
    // LaunchEmulator is given only the emulator's ID; the set it runs comes from the selection in
    // the tab, so a row has to be selected first.
    SelectTreeNode(tab->SetModel->index(RowOf(tab, hostile), 0), tab->VirtualStringTree1);
    ASSERT_EQ(tab->RomSetTag(), 1);

    QList<QStringList> started;
    // Stands in for the real start and records folder, program and arguments as one list.
    // Reporting started as true makes the launch count as a success; otherwise an error box could
    // join the two questions counted below.
    DetachedStartHook = [&](const QString &program, const QStringList &arguments, const QString &folder) {
        started << (QStringList{folder, program} + arguments);
        CommandResult r;
        r.started = true;
        return r;
    };
    {
        ScriptedMessages answers;
        // The answers are used up in order and Shown() keeps growing over both launches: the first
        // question gets No and starts nothing, the second gets Yes, so index 1 is the second
        // question.
        answers.PushAnswer(paNo);
        LaunchEmulator(id);
        EXPECT_TRUE(started.isEmpty()) << "declined";
        answers.PushAnswer(paYes);
        LaunchEmulator(id);
        ASSERT_EQ(answers.Shown().size(), 2);
        EXPECT_EQ(answers.Shown()[1].kind, mkQuestion);
    }
    ASSERT_EQ(started.size(), 1);
    // From "%e -rp \"%r\" -t %d %f": the folder comes without its closing slash, the whole
    // description is one argument with its own %f and %e untouched, and %f gives the set's name.
    EXPECT_EQ(started[0], QStringList({dir + QStringLiteral("/emu folder/"), exe, QStringLiteral("-rp"), dir + QStringLiteral("/roms"),
                                       QStringLiteral("-t"), hostile, QStringLiteral("parent")}));

    // No usable ROMs folder: an error, nothing started.
    Db().execSql(QStringLiteral("UPDATE Directories SET Path = :p WHERE Profile = 7"), {{QStringLiteral("p"), dir + "/gone/"}});
    {
        ScriptedMessages answers;
        answers.PushAnswer(paYes);
        LaunchEmulator(id);
        // The only box is the error, so the folder is checked before the user is asked whether to
        // run; the Yes prepared above is not needed.
        ASSERT_EQ(answers.Shown().size(), 1);
        EXPECT_EQ(answers.Shown()[0].kind, mkError);
        EXPECT_TRUE(answers.Shown()[0].text.contains(GetLangText(157)));
    }
    EXPECT_EQ(started.size(), 1);

    // The menu offers the emulators whose executable exists, the favourite first.
    AddEmulator(7, QStringLiteral("Another"), exe, QStringLiteral("%e"));
    // Its file does not exist, so it must be missing from the list compared at the end.
    AddEmulator(7, QStringLiteral("Gone"), dir + QStringLiteral("/nothing"), QStringLiteral("%e"));
    // They sit in the submenu "Run emulator" at the top of the set menu, never in the menu itself.
    QMenu *menu = SetMenu(tab);
    BuildEmulatorMenu(menu);
    for (QAction *a : menu->actions())
        EXPECT_FALSE(a->objectName().startsWith(QLatin1String("Emu"))) << a->objectName().toStdString();
    ASSERT_FALSE(menu->actions().isEmpty());
    QMenu *run = menu->actions().first()->menu();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->objectName(), QStringLiteral("Setemulator1"));
    EXPECT_EQ(run->title(), GetLangText(287));
    // Hidden entries are left out, as a user would not see them. What remains is the favourite, a
    // separator, the others, a separator and the entry for configuring. In a menu text a single
    // "&" marks a shortcut letter, so "Emu & co" has to be written "Emu && co" to show its
    // ampersand.
    QStringList shown;
    for (QAction *a : run->actions())
        if (a->isVisible())
            shown << (a->isSeparator() ? QStringLiteral("-") : a->objectName() + QLatin1Char('=') + a->text());
    EXPECT_EQ(shown, QStringList({"Emu0=Emu && co", "-", "Emu1=Another", "-", "Configureemu1=" + GetLangText(277)}));
}

// A mask stored without the window's check (an older table, an edit by hand) is checked again at
// launch: one whose first word is no program is refused with its reason and nothing starts.
TEST_F(SetActionsTest, LaunchRefusesAStoredMaskWhoseFirstWordIsNoProgram)
{
    AddProfile(7, 1);
    AddRomsFolder(7, romsFolder);
    const QString exe = WriteFile(dir + QStringLiteral("/emu/run"), "#!/bin/sh\n");
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TProfileTab *tab = Open(7);
    ASSERT_TRUE(tab);
    SelectTreeNode(tab->SetModel->index(0, 0), tab->VirtualStringTree1);
    QList<QStringList> started;
    // The folder is ignored here, as only the question of whether anything starts matters until
    // the good mask at the end.
    DetachedStartHook = [&](const QString &program, const QStringList &arguments, const QString &) {
        started << (QStringList{program} + arguments);
        CommandResult r;
        r.started = true;
        return r;
    };
    // Without the check, the first three would run text taken from the set or its folder as a
    // program. The next two name an option and a program that cannot be found, and the last one
    // glues the set name to the emulator's path.
    for (const char *mask : {"%f", "%r/%f -x", "%d", "-fullscreen %e %f", "no-such-program-here %e", "%e%f"}) {
        SCOPED_TRACE(mask);
        const qint64 id = AddEmulator(7, QString::fromLatin1(mask), exe, QString::fromLatin1(mask));
        ScriptedMessages answers;
        answers.PushAnswer(paYes);
        LaunchEmulator(id);
        // One box, an error, means the refusal comes before the question whether to run. The
        // message list is new in each round, so the count belongs to this mask alone.
        ASSERT_EQ(answers.Shown().size(), 1);
        EXPECT_EQ(answers.Shown()[0].kind, mkError);
        EXPECT_TRUE(answers.Shown()[0].text.contains(GetLangText(txMaskNeedsProgram))) << answers.Shown()[0].text.toStdString();
    }
    EXPECT_TRUE(started.isEmpty()) << started.value(0).join(' ').toStdString();
    // The emulator itself first is started.
    const qint64 good = AddEmulator(7, QStringLiteral("good"), exe, QStringLiteral("%e %f"));
    // The same tab, selection and folder now start a proper mask, which shows that the refusals
    // above came from the masks and not from the setup.
    ScriptedMessages answers;
    answers.PushAnswer(paYes);
    LaunchEmulator(good);
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].value(0), exe);
}

TEST_F(SetActionsTest, FavouriteMarkAndTheTenEmulatorLimit)
{
    AddProfile(3, 1);
    AddProfile(4, 1, QStringLiteral("Other"));
    // The second profile has an emulator with a mark of its own, so a change that reached beyond
    // profile 3 would show up in the last check on the table.
    AddEmulator(4, QStringLiteral("Other1"), "/x", "%e");
    const qint64 b = AddEmulator(3, QStringLiteral("B"), "/b", "%e");
    AddEmulator(3, QStringLiteral("A"), "/a", "%e");
    const qint64 c = AddEmulator(3, QStringLiteral("C"), "/c", "%e");
    // The first emulator added to a profile gets the mark without being asked for; the others
    // follow by name. So B leads although A sorts before it.
    EXPECT_EQ(Emulators(3), QStringLiteral("B* A C"));
    SetFavoriteEmulator(Db(), c);
    EXPECT_EQ(Emulators(3), QStringLiteral("C* A B"));
    // Deleting the favourite must leave another one marked. B was added before A and has the lower
    // ID, so it takes the mark, though A comes first by name.
    DeleteEmulator(Db(), c);
    EXPECT_EQ(Emulators(3), QStringLiteral("B* A")) << "the lowest ID takes the mark";
    DeleteEmulator(Db(), b);
    EXPECT_EQ(Emulators(3), QStringLiteral("A*"));
    EXPECT_EQ(Emulators(4), QStringLiteral("Other1*"));

    // Through the window: adding up to ten, then Add is disabled.
    TFemulators window(3, QStringLiteral("Arcade test"));
    window.show();
    ChooseEmulatorHook = [](const QString &, const QString &) { return QStringLiteral("/usr/bin/true"); };
    for (int n = 2; n <= 10; ++n) {
        ASSERT_TRUE(window.SpeedButton5->isEnabled()) << n;
        // The order of clicks matters: SpeedButton5 begins a new row, SpeedButton1 fetches the
        // executable through the hook and SpeedButton8 saves. Only after the save is the window
        // back in view mode and ready for the next row.
        window.SpeedButton5->click();
        window.Edit3->setText(QStringLiteral("  Emulator %1 ").arg(n));
        window.SpeedButton1->click();
        window.Edit2->setText(QStringLiteral("%e "));
        // setText leaves the cursor at the end, so the placeholder lands behind "%e " and the
        // stored mask is "%e %f". The blanks around the name, in contrast, are gone once it is
        // stored.
        window.InsertParamPlaceholder(window.SpeedButton3);
        window.SpeedButton8->click();
        ASSERT_EQ(window.EditMode(), TFemulators::emView);
    }
    EXPECT_EQ(window.VirtualStringTree1->topLevelItemCount(), 10);
    EXPECT_FALSE(window.SpeedButton5->isEnabled());
    EXPECT_EQ(window.Label7->text(), GetLangText(292));
    EXPECT_EQ(window.Edit3->text(), QStringLiteral("Emulator 10")) << "the new row is shown";
    TEmulatorRow last;
    // Here the newest row is the last one loaded. In a list sorted by description the last would
    // be "Emulator 9", since "Emulator 10" sorts before "Emulator 2".
    ASSERT_TRUE(LoadEmulator(Db(), LoadEmulators(Db(), 3).last().Id, last));
    EXPECT_EQ(last.Description, QStringLiteral("Emulator 10"));
    EXPECT_EQ(last.Param, QStringLiteral("%e %f"));
    EXPECT_FALSE(last.Favorite);
    // An empty field: a warning, nothing stored.
    window.VirtualStringTree1->setCurrentItem(window.VirtualStringTree1->topLevelItem(0));
    // SpeedButton6 starts editing the selected row. The refused save leaves that edit open, so
    // SpeedButton9 has to cancel it before the row can be deleted.
    window.SpeedButton6->click();
    window.Edit2->clear();
    {
        ScriptedMessages answers;
        window.SpeedButton8->click();
        ASSERT_EQ(answers.Shown().size(), 1);
        EXPECT_EQ(answers.Shown()[0].text, GetLangText(303));
    }
    window.SpeedButton9->click();
    {
        ScriptedMessages answers;
        // Deleting asks first, so a Yes is made ready. With nine rows left, the limit no longer
        // applies and Add is enabled again.
        answers.PushAnswer(paYes);
        window.SpeedButton7->click();
    }
    EXPECT_EQ(window.VirtualStringTree1->topLevelItemCount(), 9);
    EXPECT_TRUE(window.SpeedButton5->isEnabled());
}

TEST_F(SetActionsTest, EmulatorsWindowOpensSortedByDescriptionAndHeaderClicksTurnTheOrder)
{
    AddProfile(9, 1);
    // The names are added out of order and in mixed case on purpose: comparing plain character
    // codes would put "arcade" last, behind "Zed".
    AddEmulator(9, QStringLiteral("Mednafen-like"), "/m", "%e");
    AddEmulator(9, QStringLiteral("arcade"), "/a", "%e");
    AddEmulator(9, QStringLiteral("Zed"), "/z", "%e");
    AddEmulator(9, QStringLiteral("Beta"), "/b", "%e");
    TFemulators window(9, QStringLiteral("Sorted"));
    window.show();
    // Reads the rows from the window itself at each call, so the same lambda shows the order after
    // every click.
    auto order = [&] {
        QStringList names;
        for (int i = 0; i < window.VirtualStringTree1->topLevelItemCount(); ++i)
            names << window.VirtualStringTree1->topLevelItem(i)->text(0);
        return names;
    };
    QHeaderView *header = window.VirtualStringTree1->header();
    // Sorted as the database compares descriptions, letter case aside, not in the order added.
    EXPECT_EQ(order(), (QStringList{"arcade", "Beta", "Mednafen-like", "Zed"}));
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // A click on the column that is already sorted turns its order round; a click on another
    // column starts there in ascending order.
    window.HeaderClick(0);
    EXPECT_EQ(order(), (QStringList{"Zed", "Mednafen-like", "Beta", "arcade"}));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    window.HeaderClick(1);
    // The paths /a, /b, /m and /z run in the same order as the names, so this list equals the
    // first one. The indicator's section tells which column is in charge.
    EXPECT_EQ(order(), (QStringList{"arcade", "Beta", "Mednafen-like", "Zed"}));
    EXPECT_EQ(header->sortIndicatorSection(), 1);
}

// Each row shows its executable's icon in the first column (with the favourite's mark beside it);
// the launch menu orders names as the window does, letter case aside.
TEST_F(SetActionsTest, EmulatorIconsSitInTheFirstColumnAndTheMenuIgnoresCase)
{
    AddProfile(6, 1);
    const QString exe = WriteFile(dir + QStringLiteral("/emu/run"), "#!/bin/sh\n");
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    AddEmulator(6, QStringLiteral("Mid Emu"), exe, "%e");
    AddEmulator(6, QStringLiteral("Zed"), exe, "%e");
    AddEmulator(6, QStringLiteral("alpha emu"), exe, "%e");
    // "Mid Emu" was added first and holds the mark, so it leads. Behind it "alpha emu" has to come
    // before "Zed", which comparing character codes would reverse.
    EXPECT_EQ(Emulators(6), QStringLiteral("Mid Emu* alpha emu Zed"));

    TFemulators window(6, QStringLiteral("Icons"));
    window.show();
    ASSERT_EQ(window.VirtualStringTree1->topLevelItemCount(), 3);
    // All three rows use the same existing executable, so each must have an icon; the second
    // column is checked to be empty so that an icon put there instead is noticed.
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem *item = window.VirtualStringTree1->topLevelItem(i);
        SCOPED_TRACE(item->text(0).toStdString());
        EXPECT_FALSE(item->icon(0).isNull());
        EXPECT_TRUE(item->icon(1).isNull());
    }
}

// A mask whose first word is no program (an option, a placeholder other than %e) is refused
// when saved, with the reason; %e or a launcher on the search path is a program. The mask's
// hint says that it starts with %e.
TEST_F(SetActionsTest, AMaskWithoutAProgramIsRefusedWhenSaved)
{
    AddProfile(8, 1);
    TFemulators window(8, QStringLiteral("Masks"));
    window.show();
    // The comparison below only shows which text is used; this one makes sure that the text
    // itself, in the language of the run, still names %e.
    EXPECT_TRUE(window.Edit2->toolTip().contains(QStringLiteral("%e")));
    EXPECT_EQ(window.Edit2->toolTip(), GetLangText(729));
    ChooseEmulatorHook = [](const QString &, const QString &) { return QStringLiteral("/usr/bin/true"); };
    const struct
    {
        const char *mask;
        bool saved;
    } cases[] = {
        {"--rom %f", false},
        {"%f -x", false},
        {"/nonexistent/launcher %e %f", false},
        {"%e%f", false},
        {"%e --rom %f", true},
        {"\"%e\" %f", true},
        {"true %e %f", true},
    };
    // Counts the masks accepted so far. Comparing it with the table after every round shows that a
    // refused mask stored nothing and an accepted one exactly one row.
    int stored = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mask);
        window.SpeedButton5->click();
        window.Edit3->setText(QStringLiteral("Emu ") + QString::fromUtf8(c.mask));
        window.SpeedButton1->click();
        window.Edit2->setText(QString::fromUtf8(c.mask));
        ScriptedMessages answers;
        window.SpeedButton8->click();
        if (c.saved) {
            EXPECT_TRUE(answers.Shown().isEmpty());
            EXPECT_EQ(window.EditMode(), TFemulators::emView);
            ++stored;
        } else {
            ASSERT_EQ(answers.Shown().size(), 1);
            EXPECT_EQ(answers.Shown()[0].text, GetLangText(728));
            // A refused save keeps the window in insert mode with what was typed, so the user can
            // correct it. Here the entry has to be cancelled, or the next round could not begin a
            // new row.
            EXPECT_EQ(window.EditMode(), TFemulators::emInsert);
            window.SpeedButton9->click();
        }
        EXPECT_EQ(LoadEmulators(Db(), 8).size(), stored);
    }
}

// A picture of the emulators window for a person to look at: runs only when
// PELAGOR_SCREENSHOT_DIR names a folder, under a real X server with a window manager.
TEST_F(SetActionsTest, EmulatorsWindowPicture)
{
    const QString shots = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    if (shots.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "no screenshot folder or no X server";
    AddProfile(8, 1, QStringLiteral("Arcade (parents, clones, BIOS)"));
    AddEmulator(8, QStringLiteral("Arcade emulator"), QStringLiteral("/usr/bin/true"), QStringLiteral("%e -rompath \"%r\" %f"));
    AddEmulator(8, QStringLiteral("Debug build"), QStringLiteral("/usr/bin/false"), QStringLiteral("%e -debug -window \"%d\" %f"));
    // Its executable does not exist, so the picture also shows how such a row looks beside working
    // ones.
    AddEmulator(8, QStringLiteral("Old one"), dir + QStringLiteral("/gone/emu"), QStringLiteral("%e %f"));
    TFemulators window(8, QStringLiteral("Arcade (parents, clones, BIOS)"));
    window.show();
    window.VirtualStringTree1->setCurrentItem(window.VirtualStringTree1->topLevelItem(1));
    window.Panel3->setText(GetLangText(160));
    QTest::qWait(800);
    const QString path = shots + QStringLiteral("/emulators.png");
    // The import tool takes the whole screen, including the window manager's frames. If it is
    // missing or fails, the result is not 0 and the window is drawn on its own instead.
    if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}) != 0)
        window.grab().save(path);
    EXPECT_TRUE(QFileInfo::exists(path));
}

// ---- Extraction from the tab's menus ----------------------------------------------------------

TEST_F(SetActionsTest, ExtractionOfSelectedSetsAndRomsEndsWithOneSummary)
{
    AddProfile(5, 1);
    AddRomsFolder(5, romsFolder, 10);
    // Each archive is named after its set and the member contents differ, so the files read back
    // below show both which set and which member they came from.
    WriteFile(romsFolder + QStringLiteral("parent.zip"), BuildRawZip({{"p1.bin", "P1"}, {"p2.bin", "P2"}}));
    WriteFile(romsFolder + QStringLiteral("clonea.zip"), BuildRawZip({{"a1.bin", "A1"}}));
    TProfileTab *tab = Open(5);
    ASSERT_TRUE(tab);
    const QString out = dir + QStringLiteral("/out/");
    QDir().mkpath(out);
    ChooseExtractFolderHook = [&](const QString &, const QString &) { return out; };
    // Select adds to what is already selected, which allows several sets at once, and therefore
    // the old selection has to be cleared first. Rows extends each one over all columns, as a
    // click on a row does.
    auto selectSets = [&](const QStringList &descriptions) {
        tab->VirtualStringTree1->selectionModel()->clearSelection();
        for (const QString &d : descriptions)
            tab->VirtualStringTree1->selectionModel()->select(tab->SetModel->index(RowOf(tab, d), 0),
                                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    selectSets({QStringLiteral("Parent Game"), QStringLiteral("Clone A")});
    window->ErrorList.clear(); // the start-up's own slot, which a real start-up empties
    {
        ScriptedMessages answers;
        ExtractSets(true, false, false);
        ASSERT_EQ(answers.Shown().size(), 1);
        // Split mode 1: the parent's p1.bin and p2.bin, the clone's own a1.bin.
        EXPECT_EQ(answers.Shown()[0].kind, mkInformation);
        EXPECT_EQ(answers.Shown()[0].text, QStringLiteral("3 ") + GetLangText(486));
    }
    // Extractdir is true here, so each set's files go into a folder named after the set.
    EXPECT_EQ(ReadFile(out + "parent/p2.bin"), QByteArray("P2"));
    EXPECT_EQ(ReadFile(out + "clonea/a1.bin"), QByteArray("A1"));
    // The chosen folder is kept in the settings.
    EXPECT_EQ(IniDirs.Extract, out);

    // The ROM list's entry: the chosen ROMs of the shown set, never in a set folder.
    SelectTreeNode(tab->SetModel->index(RowOf(tab, QStringLiteral("Parent Game")), 0), tab->VirtualStringTree1);
    tab->VirtualStringTree3->selectAll();
    {
        ScriptedMessages answers;
        ExtractSets(false, false, false);
        ASSERT_EQ(answers.Shown().size(), 1);
        // The ROM list shows only the parent's p1.bin and p2.bin, hence 2. They land directly in
        // the chosen folder although Extractdir is still true.
        EXPECT_EQ(answers.Shown()[0].text, QStringLiteral("2 ") + GetLangText(486));
    }
    EXPECT_EQ(ReadFile(out + "p1.bin"), QByteArray("P1"));

    // Nothing found: the error box ends with "0 Files extracted".
    selectSets({QStringLiteral("Lonely")});
    {
        ScriptedMessages answers;
        ExtractSets(true, true, false);
        ASSERT_EQ(answers.Shown().size(), 1);
        EXPECT_EQ(answers.Shown()[0].kind, mkError);
        // Only the end is compared, because the box lists what went wrong before it gives the
        // count.
        EXPECT_TRUE(answers.Shown()[0].text.endsWith(QStringLiteral("0 ") + GetLangText(486)));
    }
    // Cancelled folder dialog: nothing happens.
    ChooseExtractFolderHook = [](const QString &, const QString &) { return QString(); };
    {
        ScriptedMessages answers;
        ExtractSets(true, false, false);
        EXPECT_TRUE(answers.Shown().isEmpty());
    }
}

// The settings file's Extractdir is what every tab's "Extract files to subfolders" item shows and
// what the extraction does; a change made in the menu is written back at the next save.
TEST_F(SetActionsTest, ExtractToSubfoldersFollowsTheSettingsFileBothWays)
{
    AddProfile(5, 1);
    AddRomsFolder(5, romsFolder, 10);
    WriteFile(romsFolder + QStringLiteral("parent.zip"), BuildRawZip({{"p1.bin", "P1"}, {"p2.bin", "P2"}}));
    // The user's file says Extractdir=0; everything else as the test runs.
    ASSERT_TRUE(SaveSettings());
    // The file is saved by the program first, so that it is complete and only one key differs when
    // it is loaded again. The check on "Extractdir=1" is needed because replace() would silently
    // change nothing if the text were absent.
    QByteArray ini = ReadFile(SettingsFilePath());
    ASSERT_TRUE(ini.contains("Extractdir=1"));
    WriteFile(SettingsFilePath(), ini.replace("Extractdir=1", "Extractdir=0"));
    LoadSettings();
    ASSERT_FALSE(Extractdir);
    // Opened after LoadSettings, so the menu item has to start from the loaded value.
    TProfileTab *tab = Open(5);
    ASSERT_TRUE(tab);
    QAction *item = SetMenu(tab)->findChild<QAction *>(QStringLiteral("Makedirectoriesbycompressedfile1"));
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->isChecked());

    const QString out = dir + QStringLiteral("/flat/");
    QDir().mkpath(out);
    ChooseExtractFolderHook = [&](const QString &, const QString &) { return out; };
    SelectTreeNode(tab->SetModel->index(RowOf(tab, QStringLiteral("Parent Game")), 0), tab->VirtualStringTree1);
    {
        ScriptedMessages answers;
        ExtractSets(true, false, false);
    }
    EXPECT_EQ(ReadFile(out + "p1.bin"), QByteArray("P1")) << "no set folder with Extractdir=0";
    EXPECT_FALSE(QFileInfo::exists(out + "parent"));

    // Triggering the item switches it on, as a click would. The global changes at once, the file
    // only with the next save.
    item->trigger();
    EXPECT_TRUE(Extractdir);
    ASSERT_TRUE(SaveSettings());
    EXPECT_TRUE(ReadFile(SettingsFilePath()).contains("Extractdir=1"));
    // Removes the file this case wrote, so its settings are not there for a later case to load.
    QFile::remove(SettingsFilePath());
}

// ---- Scene copy ------------------------------------------------------------------------------

TEST_F(SetActionsTest, SceneCopyRefusesEscapingSetsAndMarksOnlyMatchingFiles)
{
    AddProfile(6, 1);
    AddRomsFolder(6, romsFolder);
    const QString source = dir + QStringLiteral("/scene/");
    // p1.bin is the ROM; a1.bin only has its name; lonely.rom belongs to a set named to escape.
    WriteFile(source + QStringLiteral("P1.BIN"), QByteArray(100, 'p'));
    // It lies in a subfolder to show that the source is searched through all its levels; the copy
    // goes straight into the set's folder, without "sub".
    WriteFile(source + QStringLiteral("sub/a1.bin"), QByteArray(300, 'x'));
    WriteFile(source + QStringLiteral("lonely.rom"), QByteArray(64, 'l'));
    WriteFile(source + QStringLiteral("unrelated.txt"), "u");
    Db().execSql(QStringLiteral("UPDATE Z0006 SET CRC = :c WHERE Romname = 'p1.bin'"), {{QStringLiteral("c"), FileCrc32(source + "P1.BIN")}});
    // Every mark is cleared first, so any mark found after the run was set by the copy.
    Db().execSql(QStringLiteral("UPDATE Z0006 SET Have = 0"));
    Db().execSql(QStringLiteral("UPDATE Y0006 SET Gamename = '../escape' WHERE ID = 5"));

    // CheckFolders returns its reason as text and an empty text means the folders may be used, as
    // in the last case. "/roms/./" is another spelling of the ROMs folder and has to be recognised
    // as the same one.
    struct Refusal
    {
        QString source;
        bool defined;
        QString roms;
        const char *message;
    };
    const Refusal refusals[] = {
        {dir + "/nothing", true, romsFolder, "Source path does not exists"},
        {source, false, romsFolder, "Romspath is not defined for the current profile"},
        {source, true, dir + "/nothing", "Destination path does not exists"},
        {romsFolder, true, romsFolder, "Source path and ROMs path are the same"},
        {dir + "/roms/./", true, romsFolder, "Source path and ROMs path are the same"},
        {source, true, romsFolder, ""},
    };
    for (const Refusal &r : refusals)
        EXPECT_EQ(TSceneCopy::CheckFolders(r.source, r.defined, r.roms), QString::fromLatin1(r.message)) << r.source.toStdString();

    TProfileTab *tab = Open(6);
    ASSERT_TRUE(tab);
    // Lives until the case ends, so a message box that comes up in either run is caught instead of
    // waiting for a user.
    ScriptedMessages quiet;
    TFscene window(6);
    window.show();
    ChooseSceneFolderHook = [&](const QString &, const QString &) { return source; };
    // The source has to be chosen before the run: this button takes it from the hook, the next one
    // starts the copy.
    window.TntSpeedButton1->click();
    window.TntBitBtn1->click();
    const QString log = window.RxRichEdit1->toPlainText();
    // The ROM is called p1.bin, so the name is matched without regard to letter case, while the
    // copy keeps the spelling of the source file.
    EXPECT_TRUE(log.contains("[OK] File \"" + source + "P1.BIN\" was copied to \"" + romsFolder + "parent/P1.BIN\"")) << log.toStdString();
    EXPECT_TRUE(log.contains("[OK] File \"" + source + "sub/a1.bin\" was copied to \"" + romsFolder + "parent/a1.bin\""));
    // The set's folder would be "../escape" below the ROMs folder, which lies outside it, so the
    // file is reported and left uncopied while the run carries on.
    EXPECT_TRUE(log.contains("[ERROR] Copying file \"" + source + "lonely.rom\""));
    EXPECT_TRUE(log.endsWith("Process finished. Is highly recommended to scan profile to check if new files are the correct\n"));
    // Only the matching file is present; nothing left the ROMs folder.
    EXPECT_EQ(Db().queryValue("SELECT group_concat(ID) FROM (SELECT ID FROM Z0006 WHERE Have ORDER BY ID)").toString(), QStringLiteral("1"));
    // This is where roms/../escape would lead.
    EXPECT_FALSE(QFileInfo::exists(dir + "/escape"));
    QStringList files;
    QDirIterator it(romsFolder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(romsFolder).relativeFilePath(it.next());
    // The iterator gives files in no fixed order, so they are sorted before being compared.
    files.sort();
    EXPECT_EQ(files, QStringList({"parent/P1.BIN", "parent/a1.bin"}));
    // The profile's own count follows the marks: two files were copied, but only P1.BIN has the
    // right checksum.
    EXPECT_EQ(Db().queryValue("SELECT Haveroms FROM Profiles WHERE ID = 6").toInt(), 1);

    // A second run finds both in place and copies nothing.
    window.RxRichEdit1->clear();
    window.TntBitBtn1->click();
    const QString again = window.RxRichEdit1->toPlainText();
    EXPECT_EQ(again.count(QStringLiteral("[WARNING]")), 2);
    EXPECT_FALSE(again.contains(QStringLiteral("[OK]")));
    // Nothing was copied this time, so the closing line lacks the advice to scan the profile.
    EXPECT_TRUE(again.trimmed().endsWith(QStringLiteral("Process finished")));
}

// A line feed in a name would split it into two lines of the file list: two paths that are not
// the file, the second relative to wherever the program runs, and named like a ROM. Such a file
// or folder is left out with a warning naming it on one line; nothing is copied for it.
TEST_F(SetActionsTest, SceneCopyLeavesOutNamesHoldingALineBreak)
{
    AddProfile(6, 1);
    AddRomsFolder(6, romsFolder);
    const QString source = dir + QStringLiteral("/scene lf/");
    WriteFile(source + QStringLiteral("x\np1.bin"), QByteArray(100, 'p'));
    // The break is in the folder's name, so the folder is left out as a whole: one warning for it
    // and none for the a1.bin inside.
    WriteFile(source + QStringLiteral("sub\ndir/a1.bin"), QByteArray(300, 'x'));
    WriteFile(source + QStringLiteral("cr\r"), "cr");
    QStringList log;
    TSceneCopy copy(Db(), 6, source, romsFolder);
    // Log is set before Run, as the lines are handed out while the copy is working.
    copy.Log = [&log](const QString &line) { log << line; };
    ASSERT_TRUE(copy.Run(dir + QStringLiteral("/files.pgt")));
    // The first and last lines are taken off below, so there must be at least two; everything
    // between them has to be a warning.
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log.first(), QStringLiteral("Search files in ") + source);
    EXPECT_EQ(log.last(), QStringLiteral("Comparing files ...")) << qPrintable(log.join(QLatin1Char('\n')));
    QStringList warnings = log.mid(1, log.size() - 2);
    // The order in which the search meets the names is not fixed, so the warnings are sorted and
    // then expected as cr, sub and x. In them a carriage return reads \x0D and a line feed \x0A,
    // which keeps each warning on one line.
    warnings.sort();
    EXPECT_EQ(warnings,
              (QStringList{QStringLiteral("[WARNING] \"") + source + QStringLiteral("cr\\x0D\" is left out: its name holds a line break"),
                           QStringLiteral("[WARNING] \"") + source + QStringLiteral("sub\\x0Adir/\" is left out: its name holds a line break"),
                           QStringLiteral("[WARNING] \"") + source + QStringLiteral("x\\x0Ap1.bin\" is left out: its name holds a line break")}));
    EXPECT_EQ(copy.Copied, 0);
    EXPECT_EQ(copy.Marked, 0);
    QDirIterator files(romsFolder, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(files.hasNext()) << qPrintable(files.next());
}

} // namespace

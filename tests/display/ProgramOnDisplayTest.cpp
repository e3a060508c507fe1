// The real program on a real X display (Xvfb with openbox), driven as a person would drive it.
// Offscreen widget tests cannot see what only a window system shows: windows that never paint,
// keys that never arrive, positions that move with the window manager's frame.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include "app/IniFile.h"
#include "app/LangTexts.h"
#include "app/Settings.h"
#include "platform/db/AbsDatabase.h"
#include "tests/common/TestSupport.h"
#include "tests/display/DisplaySession.h"

namespace {

const QString MainCaption = QStringLiteral("^Pelagor - [0-9]");
const QString MessageCaption = QStringLiteral("Message");

// Keeps a picture for a person to look at when PELAGOR_SCREENSHOT_DIR names a folder.
void KeepScreenshot(const QImage &shot, const QString &name)
{
    const QString folder = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    if (!folder.isEmpty() && !shot.isNull())
        shot.save(folder + QLatin1Char('/') + name);
}

// The main window once the first-start box (the default database is created) is answered.
QString StartFresh(DisplaySession &session)
{
    EXPECT_FALSE(session.Answer(MessageCaption, {QStringLiteral("Return")}).isEmpty())
        << "no first-start box\n" << session.ProgramLog().toStdString();
    const QString main = session.WaitForWindowMatching(MainCaption);
    EXPECT_FALSE(main.isEmpty()) << "no main window\n" << session.ProgramLog().toStdString();
    return main;
}

// Clicks the Add DATs button: the first control below the page tabs at the left of the
// Profiles page. The click walks down from the top of the window until the dialog opens, so
// that it needs no pixel position of the layout; clicks on the Profiles tab change nothing.
QString OpenAddDatsDialog(DisplaySession &session, const QString &main)
{
    const QDeadlineTimer deadline(DisplaySession::DefaultWait);
    do {
        session.Activate(main);
        for (int y = 4; y <= 160; y += 6) {
            session.Click(main, 24, y);
            const QString dialog = session.WaitForWindow(QStringLiteral("Add DATs"), 1000);
            if (!dialog.isEmpty())
                return dialog;
        }
    } while (!deadline.hasExpired());
    return {};
}

const QByteArray SmallDat = "clrmamepro (\n\tname \"Display Test\"\n\tdescription \"Display Test Collection\"\n\tversion 1\n)\n\n"
                            "game (\n\tname g1\n\tdescription \"Game 1\"\n\trom ( name g1.bin size 4 crc 12345678 )\n)\n";

// Imports a small DAT through the Add DATs dialog, answering the import's questions; the new
// profile is then the selected row of the profile list.
bool ImportSmallDat(DisplaySession &session, const QString &main)
{
    const QString dat = pelagor::test::WriteFile(
        pelagor::test::NewTempDir(QStringLiteral("dats")) + QStringLiteral("/small.dat"), SmallDat);
    const QString dialog = OpenAddDatsDialog(session, main);
    if (dialog.isEmpty() || !session.Activate(dialog))
        return false;
    session.TypeText(dat);
    session.PressKeys({QStringLiteral("Return")});
    if (!session.WaitForWindowGone(dialog))
        return false;
    if (session.Answer(QStringLiteral("Process DAT file"), {QStringLiteral("Return")}).isEmpty())
        return false;
    return !session.Answer(QStringLiteral("Message"), {QStringLiteral("Return")}).isEmpty();
}

qint64 ProfilesWithDescription(const QString &databaseFile, const QString &description)
{
    if (!QFile::exists(databaseFile))
        return -1;
    try {
        AbsDatabase db(QStringLiteral("DisplayProbe"));
        db.setDurability(AbsDatabase::Durability::Probe);
        db.setDatabaseFileName(databaseFile);
        db.open();
        const qint64 n = db.queryValue(QStringLiteral("SELECT COUNT(*) FROM Profiles WHERE Description = :d"),
                                       {{QStringLiteral("d"), description}})
                             .toLongLong();
        db.close();
        return n;
    } catch (...) {
        return -1;
    }
}

// Closes the main window as a person would (Alt+F4 through the window manager) and says yes
// to the closing question.
void CloseProgram(DisplaySession &session, const QString &main)
{
    session.Activate(main);
    session.PressKeys({QStringLiteral("alt+F4")});
    // The question's focus starts on "No": one step back reaches "Yes".
    EXPECT_FALSE(session.Answer(MessageCaption, {QStringLiteral("shift+Tab"), QStringLiteral("space")}).isEmpty())
        << "no closing question";
    EXPECT_TRUE(session.WaitForProgramExit()) << "the program did not end";
}

// Normal bounds of 820 x 560 at (150, 120), and the window closed maximised.
bool SaveMaximisedWindowSettings(DisplaySession &session)
{
    IniFile ini;
    ini.WriteInteger(QStringLiteral("WINDOW"), QStringLiteral("Top"), 120);
    ini.WriteInteger(QStringLiteral("WINDOW"), QStringLiteral("Left"), 150);
    ini.WriteInteger(QStringLiteral("WINDOW"), QStringLiteral("Width"), 820);
    ini.WriteInteger(QStringLiteral("WINDOW"), QStringLiteral("Height"), 560);
    ini.WriteBool(QStringLiteral("WINDOW"), QStringLiteral("Max"), true);
    return ini.Save(session.Home() + QStringLiteral("/pelagor.ini"));
}

// The window manager may take a moment to place a maximised window. It must say the window is
// maximised (a normal window as large as the screen is not), and the window must fill the
// screen but for the frame's title bar and edges and a panel.
bool WaitForMaximisedQuietly(DisplaySession &session, const QString &window, int waitMs, std::string *seen = nullptr)
{
    int x = 0, y = 0, w = 0, h = 0;
    QStringList states;
    const QDeadlineTimer deadline(waitMs);
    do {
        states = session.WindowStates(window);
        if (session.Geometry(window, x, y, w, h) && w >= 1200 && h >= 900
            && states.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_VERT"))
            && states.contains(QStringLiteral("_NET_WM_STATE_MAXIMIZED_HORZ")))
            return true;
        QThread::msleep(250);
    } while (!deadline.hasExpired());
    if (seen)
        *seen = QStringLiteral("%1x%2 %3").arg(w).arg(h).arg(states.join(QLatin1Char(' '))).toStdString();
    return false;
}

bool WaitForMaximised(DisplaySession &session, const QString &window, int waitMs)
{
    std::string seen;
    if (WaitForMaximisedQuietly(session, window, waitMs, &seen))
        return true;
    ADD_FAILURE() << "not maximised: " << seen;
    return false;
}

} // namespace

TEST(ProgramOnDisplay, AddDatsDialogPaintsTakesATypedPathAndImportsTheDat)
{
    DisplaySession session;
    START_DISPLAY_AND_PROGRAM(session);
    const QString dat = pelagor::test::WriteFile(
        pelagor::test::NewTempDir(QStringLiteral("dats")) + QStringLiteral("/small.dat"),
        "clrmamepro (\n\tname \"Display Test\"\n\tdescription \"Display Test Collection\"\n\tversion 1\n)\n\n"
        "game (\n\tname g1\n\tdescription \"Game 1\"\n\trom ( name g1.bin size 4 crc 12345678 )\n)\n");

    const QString main = StartFresh(session);
    ASSERT_FALSE(main.isEmpty());
    const QString dialog = OpenAddDatsDialog(session, main);
    ASSERT_FALSE(dialog.isEmpty()) << "the Add DATs dialog did not open\n" << session.ProgramLog().toStdString();

    QImage shot;
    const bool painted = session.WaitForPainted(dialog, shot, 30000);
    KeepScreenshot(shot, QStringLiteral("add-dats-dialog.png"));
    ASSERT_TRUE(painted) << "the Add DATs dialog stays unpainted (" << shot.width() << "x" << shot.height() << ")";

    ASSERT_TRUE(session.Activate(dialog));
    session.TypeText(dat);
    session.PressKeys({QStringLiteral("Return")});
    ASSERT_TRUE(session.WaitForWindowGone(dialog)) << "the dialog did not take the typed path";

    ASSERT_FALSE(session.Answer(QStringLiteral("Process DAT file"), {QStringLiteral("Return")}).isEmpty())
        << "no import dialog\n" << session.ProgramLog().toStdString();
    // The summary of the import run.
    EXPECT_FALSE(session.Answer(MessageCaption, {QStringLiteral("Return")}).isEmpty()) << "no import summary";

    const QString database = session.Home() + QStringLiteral("/default.pgx");
    const QDeadlineTimer deadline(DisplaySession::DefaultWait);
    qint64 found = -1;
    while (!deadline.hasExpired() && (found = ProfilesWithDescription(database, QStringLiteral("Display Test Collection"))) != 1)
        QThread::msleep(250);
    EXPECT_EQ(found, 1) << "the profile is not in " << database.toStdString();

    CloseProgram(session, main);
}

namespace {

// An XML DAT large enough that its import runs for seconds after its question is answered.
QString WriteLargeDat(int sets)
{
    const QString path = pelagor::test::NewTempDir(QStringLiteral("dats")) + QStringLiteral("/large.xml");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Large</name>\n"
               "\t\t<description>Large Display Test</description>\n\t\t<version>1</version>\n\t</header>\n");
    QByteArray chunk;
    for (int s = 0; s < sets; ++s) {
        chunk += QStringLiteral("\t<game name=\"set%1\">\n\t\t<description>Set %1</description>\n").arg(s).toLatin1();
        for (int r = 0; r < 4; ++r)
            chunk += QStringLiteral("\t\t<rom name=\"r%1_%2.bin\" size=\"%3\" crc=\"%4\" sha1=\"%5\"/>\n")
                         .arg(r)
                         .arg(s)
                         .arg(1000 + r)
                         .arg(quint32(s * 4 + r) * 2654435761u, 8, 16, QLatin1Char('0'))
                         .arg(QString::number(quint64(s) * 7919u + quint64(r), 16).rightJustified(40, QLatin1Char('0')))
                         .toLatin1();
        chunk += "\t</game>\n";
        if (chunk.size() > (1 << 20)) {
            file.write(chunk);
            chunk.clear();
        }
    }
    chunk += "</datafile>\n";
    file.write(chunk);
    return path;
}

// Runs one picture case of another test program on this display (it does the work in a program
// of its own) and checks that it ran, passed and left its picture; the pictures stay in
// PELAGOR_SCREENSHOT_DIR when set.
void RunPictureCase(DisplaySession &session, const QString &program, const QString &testCase, const QString &picture)
{
    QString shots = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    if (shots.isEmpty())
        shots = pelagor::test::NewTempDir(QStringLiteral("shots"));
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("PELAGOR_SCREENSHOT_DIR"), shots);
    QString output;
    const int code = session.RunOnDisplay(program, {QStringLiteral("--gtest_filter=") + testCase}, extra, &output);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QLatin1String("SKIPPED"))) << output.toStdString();
    EXPECT_TRUE(QFile::exists(shots + QLatin1Char('/') + picture)) << picture.toStdString();
}

// Index of the window in the stacking order from the bottom, -1 when it is not there.
int StackPosition(DisplaySession &session, const QString &window)
{
    return int(session.StackingOrder().indexOf(QString::number(window.toULongLong())));
}

} // namespace

// With the main window maximised, a large import's processing window stays above it once the
// import's question has closed, and shows the counts moving: the window manager keeps only a
// dialog above the window it belongs to.
TEST(ProgramOnDisplay, ImportProgressStaysAboveTheMaximisedMainWindow)
{
    DisplaySession session;
    START_DISPLAY(session);
    ASSERT_TRUE(SaveMaximisedWindowSettings(session));
    const QString dat = WriteLargeDat(150000);
    ASSERT_FALSE(dat.isEmpty());
    ASSERT_TRUE(session.StartProgram());
    const QString main = StartFresh(session);
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(WaitForMaximised(session, main, 20000));
    const QString dialog = OpenAddDatsDialog(session, main);
    ASSERT_FALSE(dialog.isEmpty()) << "the Add DATs dialog did not open\n" << session.ProgramLog().toStdString();
    ASSERT_TRUE(session.Activate(dialog));
    session.TypeText(dat);
    session.PressKeys({QStringLiteral("Return")});
    ASSERT_TRUE(session.WaitForWindowGone(dialog)) << "the dialog did not take the typed path";
    const QString question = session.Answer(QStringLiteral("Process DAT file"), {QStringLiteral("Return")});
    ASSERT_FALSE(question.isEmpty()) << "no import question\n" << session.ProgramLog().toStdString();
    ASSERT_TRUE(session.WaitForWindowGone(question));

    // While the import runs: the processing window is above the main window every time it is looked at.
    int looks = 0;
    const QDeadlineTimer deadline(DisplaySession::DefaultWait);
    while (!deadline.hasExpired()) {
        const QString progress = session.WaitForWindow(QStringLiteral("Process running ..."), 200);
        if (progress.isEmpty())
            break;
        const int above = StackPosition(session, progress), below = StackPosition(session, main);
        if (above < 0)
            break; // gone between the two looks
        ++looks;
        EXPECT_GT(above, below) << "the processing window is below the main window";
        if (looks == 1)
            KeepScreenshot(session.Grab(QStringLiteral("root")), QStringLiteral("import-progress.png"));
        if (HasFailure())
            break;
        QThread::msleep(150);
    }
    EXPECT_GT(looks, 0) << "the processing window was never seen after the question";
    EXPECT_FALSE(session.Answer(MessageCaption, {QStringLiteral("Return")}).isEmpty()) << "no import summary";
    CloseProgram(session, main);
}

TEST(ProgramOnDisplay, MainWindowKeepsItsPlaceOverTwoCloseAndStartCycles)
{
    DisplaySession session;
    START_DISPLAY(session);
    // A place away from the screen's corner, well inside the work area.
    {
        IniFile ini;
        ini.WriteInteger(QStringLiteral("WINDOW"), QStringLiteral("Top"), 120);
        ini.WriteInteger(QStringLiteral("WINDOW"), QStringLiteral("Left"), 150);
        ASSERT_TRUE(ini.Save(session.Home() + QStringLiteral("/pelagor.ini")));
    }

    int clientX[2] = {}, clientY[2] = {};
    for (int cycle = 0; cycle < 2; ++cycle) {
        ASSERT_TRUE(session.StartProgram());
        const QString main = cycle == 0 ? StartFresh(session) : session.WaitForWindowMatching(MainCaption);
        ASSERT_FALSE(main.isEmpty()) << session.ProgramLog().toStdString();
        QImage shot;
        session.WaitForPainted(main, shot);
        int w = 0, h = 0;
        ASSERT_TRUE(session.Geometry(main, clientX[cycle], clientY[cycle], w, h));
        CloseProgram(session, main);
        if (HasFailure())
            return;

        IniFile ini;
        ASSERT_TRUE(ini.Load(session.Home() + QStringLiteral("/pelagor.ini")));
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("WINDOW"), QStringLiteral("Top"), -1), 120) << "cycle " << cycle;
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("WINDOW"), QStringLiteral("Left"), -1), 150) << "cycle " << cycle;
    }
    EXPECT_EQ(clientX[0], clientX[1]);
    EXPECT_EQ(clientY[0], clientY[1]);
}

// A start that sees another temporary folder (another TMPDIR) still meets the program running
// on the same program folder: it brings that window back and ends, leaving no work folder.
TEST(ProgramOnDisplay, StartWithAnotherTemporaryFolderWakesTheRunningProgram)
{
    DisplaySession session;
    START_DISPLAY(session);
    ASSERT_TRUE(session.StartProgram());
    const QString main = StartFresh(session);
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(session.Minimise(main));
    ASSERT_TRUE(session.WaitForWindowGone(main)) << "the window was not minimised";

    const QString otherTemp = session.Home() + QStringLiteral("/other-tmp");
    ASSERT_TRUE(QDir().mkpath(otherTemp));
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("TMPDIR"), otherTemp);
    QString output;
    EXPECT_EQ(session.RunOnDisplay(QStringLiteral(PELAGOR_EXECUTABLE), {}, extra, &output, 30000), 0)
        << "a second program ran on the same program folder\n" << output.toStdString();
    EXPECT_EQ(session.WaitForWindowMatching(MainCaption, 20000), main) << "the running window did not come back";
    EXPECT_TRUE(QDir(otherTemp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << "the ended start left a work folder";
    CloseProgram(session, main);
}

// The profile tabs of the window as the window manager shows them: a real resize keeps the
// nothing-selected panel centred over the set list, the tab toolbar shows "Send to builder",
// the set menu opens with its "Run emulator" submenu. The views' picture case does the work on
// this display, in a program of its own; its pictures stay in PELAGOR_SCREENSHOT_DIR when set.
TEST(ProgramOnDisplay, ProfileTabsOnTheRealDisplay)
{
    DisplaySession session;
    START_DISPLAY(session);
    RunPictureCase(session, QStringLiteral(PELAGOR_TEST_VIEWS), QStringLiteral("ProfileTabsScreenshots.TwoLoadedTabs"),
                   QStringLiteral("tabs-4b-nothing-selected-resized.png"));
}

// The community window's private chats as the window system shows them: the chat that a first
// message opens is on the screen, and the hint's grey shadow is not drawn over it. The online
// tests' picture case does the work on this display against their own community server, which
// the program itself cannot reach without a server of its own.
TEST(ProgramOnDisplay, CommunityChatOnTheRealDisplay)
{
    DisplaySession session;
    START_DISPLAY(session);
    RunPictureCase(session, QStringLiteral(PELAGOR_TEST_ONLINE),
                   QStringLiteral("CommunityChatWindow.ScreenShowsTheChatNotTheHintsShadow"),
                   QStringLiteral("community-chat-shown.png"));
}

// The updater window on the real display: its sorted column is painted, its rows show their
// group's picture. The online tests' picture case does the work on this display.
TEST(ProgramOnDisplay, UpdaterListOnTheRealDisplay)
{
    DisplaySession session;
    START_DISPLAY(session);
    RunPictureCase(session, QStringLiteral(PELAGOR_TEST_ONLINE), QStringLiteral("UpdaterWindowTest.Screenshot"),
                   QStringLiteral("updater.png"));
}

// The caption names the program once ("Pelagor - 0.049"), not again after a dash of Qt's.
TEST(ProgramOnDisplay, MainWindowCaptionNamesTheProgramOnce)
{
    DisplaySession session;
    START_DISPLAY_AND_PROGRAM(session);
    const QString main = StartFresh(session);
    ASSERT_FALSE(main.isEmpty());
    const QString title = session.Title(main);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Pelagor - [0-9.]+$")).match(title).hasMatch()) << title.toStdString();
    CloseProgram(session, main);
}

// A window closed maximised starts maximised again (Max=1), over two start and close cycles,
// and the normal bounds in the settings file stay those of the normal window.
TEST(ProgramOnDisplay, MaximisedWindowStartsMaximisedAgain)
{
    DisplaySession session;
    START_DISPLAY(session);
    ASSERT_TRUE(SaveMaximisedWindowSettings(session));
    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(session.StartProgram());
        const QString main = cycle == 0 ? StartFresh(session) : session.WaitForWindowMatching(MainCaption);
        ASSERT_FALSE(main.isEmpty()) << session.ProgramLog().toStdString();
        QImage shot;
        session.WaitForPainted(main, shot);
        EXPECT_TRUE(WaitForMaximised(session, main, 20000));
        KeepScreenshot(session.Grab(main), QStringLiteral("maximised-%1.png").arg(cycle));
        CloseProgram(session, main);
        if (HasFailure())
            return;

        IniFile ini;
        ASSERT_TRUE(ini.Load(session.Home() + QStringLiteral("/pelagor.ini")));
        EXPECT_TRUE(ini.ReadBool(QStringLiteral("WINDOW"), QStringLiteral("Max"), false));
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("WINDOW"), QStringLiteral("Width"), -1), 820);
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("WINDOW"), QStringLiteral("Height"), -1), 560);
    }
}

// As a new user meets it: an ordinary user's desktop with a tray host, started from an empty
// environment, where the browser page is there (its engine runs only for ordinary users) and
// no home page is set. The window is maximised with its title bar's button and closed; the
// next start brings it back maximised. The browser page's first view makes Qt replace the
// window's native window during the start, which once lost the maximised state.
TEST(ProgramOnDisplay, OrdinaryUserWithATrayGetsTheWindowBackMaximised)
{
    DisplaySession session;
    START_DISPLAY(session);
    QString whyNot;
    if (!session.RunAsOrdinaryUser(&whyNot))
        GTEST_SKIP() << "cannot run the program as an ordinary user: " << whyNot.toStdString();
    EXPECT_TRUE(session.StartTrayHost()) << "trayer (scripts/install-deps.sh installs it) did not start";
    ASSERT_TRUE(session.StartProgram());
    QString main = StartFresh(session);
    ASSERT_FALSE(main.isEmpty()) << session.ProgramLog().toStdString();
    QImage shot;
    ASSERT_TRUE(session.WaitForPainted(main, shot));
    EXPECT_FALSE(WaitForMaximisedQuietly(session, main, 2000)) << "a fresh start is not maximised";
    // The title bar's maximise button, as the user clicks it: the window manager's own action.
    ASSERT_TRUE(session.Maximise(main));
    ASSERT_TRUE(WaitForMaximised(session, main, 20000));
    CloseProgram(session, main);
    if (HasFailure())
        return;
    IniFile ini;
    ASSERT_TRUE(ini.Load(session.Home() + QStringLiteral("/pelagor.ini")));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("WINDOW"), QStringLiteral("Max"), false));

    ASSERT_TRUE(session.StartProgram());
    main = session.WaitForWindowMatching(MainCaption);
    ASSERT_FALSE(main.isEmpty()) << session.ProgramLog().toStdString();
    ASSERT_TRUE(session.WaitForPainted(main, shot));
    EXPECT_TRUE(WaitForMaximised(session, main, 20000));
    // It stays so once the start-up is over (the browser page's view comes a moment later).
    QThread::msleep(3000);
    EXPECT_TRUE(WaitForMaximised(session, main, 2000));
    KeepScreenshot(session.Grab(main), QStringLiteral("ordinary-user-maximised.png"));
    CloseProgram(session, main);
}

// A maximised window that was minimised comes back maximised when the program is started again
// (the second start only wakes the running one), not at its normal bounds.
TEST(ProgramOnDisplay, MinimisedMaximisedWindowComesBackMaximisedOnASecondStart)
{
    DisplaySession session;
    START_DISPLAY(session);
    ASSERT_TRUE(SaveMaximisedWindowSettings(session));
    ASSERT_TRUE(session.StartProgram());
    const QString main = StartFresh(session);
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(WaitForMaximised(session, main, 20000));

    ASSERT_TRUE(session.Minimise(main));
    ASSERT_TRUE(session.WaitForWindowGone(main)) << "the window was not minimised";
    QString output;
    EXPECT_EQ(session.RunOnDisplay(QStringLiteral(PELAGOR_EXECUTABLE), {}, {}, &output), 0) << output.toStdString();
    EXPECT_EQ(session.WaitForWindowMatching(MainCaption, 20000), main) << "the running window did not come back";
    EXPECT_TRUE(WaitForMaximised(session, main, 10000));
    QImage woken;
    EXPECT_TRUE(session.WaitForPainted(main, woken, 30000)) << "the window came back unpainted";
    KeepScreenshot(woken, QStringLiteral("woken-maximised.png"));
    CloseProgram(session, main);
}

// A run window (here the directories maker) is modal while it is open; the log it opens with
// it is stacked above it and takes the user's input: Esc reaches it and closes it.
TEST(ProgramOnDisplay, LogOpenedWithARunWindowIsAboveItAndTakesInput)
{
    DisplaySession session;
    START_DISPLAY_AND_PROGRAM(session);
    const QString main = StartFresh(session);
    ASSERT_FALSE(main.isEmpty());
    ASSERT_TRUE(ImportSmallDat(session, main)) << session.ProgramLog().toStdString();

    // The profile list's menu on the imported row, then its eighth item: the directories maker.
    const QString maker = QStringLiteral("Directories maker / Linker");
    QString makerWindow;
    const QDeadlineTimer deadline(DisplaySession::DefaultWait);
    while (makerWindow.isEmpty() && !deadline.hasExpired()) {
        session.Activate(main);
        session.Click(main, 320, 94, 3);
        QThread::msleep(500);
        QStringList keys;
        for (int i = 0; i < 8; ++i)
            keys << QStringLiteral("Down");
        keys << QStringLiteral("Return");
        session.PressKeys(keys);
        makerWindow = session.WaitForWindow(maker, 5000);
        if (makerWindow.isEmpty())
            session.PressKeys({QStringLiteral("Escape")});
    }
    ASSERT_FALSE(makerWindow.isEmpty()) << "the directories maker did not open\n" << session.ProgramLog().toStdString();
    const QString log = session.WaitForWindow(QStringLiteral("Log"));
    ASSERT_FALSE(log.isEmpty()) << "the log did not open with the directories maker";
    QImage shot;
    session.WaitForPainted(log, shot, 30000);

    const QStringList stack = session.StackingOrder();
    ASSERT_TRUE(stack.contains(log) && stack.contains(makerWindow)) << stack.join(QLatin1Char(' ')).toStdString();
    EXPECT_GT(stack.indexOf(log), stack.indexOf(makerWindow)) << "the log is below the window that opened it";
    EXPECT_GT(stack.indexOf(log), stack.indexOf(main)) << "the log is below the main window";

    session.Activate(log);
    session.PressKeys({QStringLiteral("Escape")});
    EXPECT_TRUE(session.WaitForWindowGone(log, 20000)) << "the log takes no input while the directories maker is open";

    session.Activate(makerWindow);
    session.PressKeys({QStringLiteral("Escape")});
    EXPECT_TRUE(session.WaitForWindowGone(makerWindow, 20000));
    CloseProgram(session, main);
}

// A German user (LANG=de_DE.UTF-8), as an ordinary user with a tray host, imports a DAT of
// 30,000 sets: the processing window grows so that its whole action line ("Aktion : DATs
// importieren - Gefundene Sets 30.000 - ROMs 120.000") can be read instead of ending in "...".
TEST(ProgramOnDisplay, GermanImportShowsItsWholeActionLine)
{
    DisplaySession session;
    START_DISPLAY(session);
    QString whyNot;
    if (!session.RunAsOrdinaryUser(&whyNot))
        GTEST_SKIP() << "cannot run the program as an ordinary user: " << whyNot.toStdString();
    EXPECT_TRUE(session.StartTrayHost()) << "trayer (scripts/install-deps.sh installs it) did not start";
    session.SetLanguage(QStringLiteral("de_DE.UTF-8"));
    // The captions the program shows in German.
    const int languageBefore = Lang;
    Lang = 2;
    const QString messageCaption = GetLangText(86), addDats = GetLangText(1), question = GetLangText(95),
                  running = GetLangText(67);
    Lang = languageBefore;
    // xdotool may compare a window's name in Latin-1: a letter outside ASCII matches any bytes.
    const auto pattern = [](const QString &caption) {
        QString p = QStringLiteral("^");
        for (const QChar c : caption) {
            if (c.unicode() > 0x7F)
                p += QStringLiteral(".+");
            else if (c.isLetterOrNumber() || c == QLatin1Char(' '))
                p += c;
            else
                p += QLatin1Char('[') + c + QLatin1Char(']');
        }
        return p + QLatin1Char('$');
    };
    const auto answer = [&](const QString &caption, const QStringList &keys) {
        const QString window = session.WaitForWindowMatching(pattern(caption));
        if (!window.isEmpty()) {
            session.Activate(window);
            session.PressKeys(keys);
        }
        return window;
    };
    // In the user's own folder: the user must be able to read it.
    const QString dat = WriteLargeDat(30000);
    ASSERT_FALSE(dat.isEmpty());
    const QString readable = session.Home() + QStringLiteral("/grosse.xml");
    ASSERT_TRUE(QFile::copy(dat, readable));
    ASSERT_TRUE(session.StartProgram());
    ASSERT_FALSE(answer(messageCaption, {QStringLiteral("Return")}).isEmpty())
        << "no first-start box\n" << session.ProgramLog().toStdString();
    const QString main = session.WaitForWindowMatching(MainCaption);
    ASSERT_FALSE(main.isEmpty()) << session.ProgramLog().toStdString();

    QString dialog;
    const QDeadlineTimer opening(DisplaySession::DefaultWait);
    while (dialog.isEmpty() && !opening.hasExpired()) {
        session.Activate(main);
        for (int y = 4; y <= 160 && dialog.isEmpty(); y += 6) {
            session.Click(main, 24, y);
            dialog = session.WaitForWindowMatching(pattern(addDats), 1000);
        }
    }
    ASSERT_FALSE(dialog.isEmpty()) << "the Add DATs dialog did not open\n" << session.ProgramLog().toStdString();
    ASSERT_TRUE(session.Activate(dialog));
    session.TypeText(readable);
    session.PressKeys({QStringLiteral("Return")});
    ASSERT_TRUE(session.WaitForWindowGone(dialog)) << "the dialog did not take the typed path";
    const QString asked = answer(question, {QStringLiteral("Return")});
    ASSERT_FALSE(asked.isEmpty()) << "no import question\n" << session.ProgramLog().toStdString();
    ASSERT_TRUE(session.WaitForWindowGone(asked));

    // The window is 130 pixels high with one line; a second line of text makes it taller.
    int tallest = 0, looks = 0;
    QImage tallestShot;
    const QDeadlineTimer deadline(DisplaySession::DefaultWait);
    while (!deadline.hasExpired()) {
        const QString progress = session.WaitForWindowMatching(pattern(running), 200);
        if (progress.isEmpty())
            break;
        int x = 0, y = 0, w = 0, h = 0;
        if (!session.Geometry(progress, x, y, w, h))
            break;
        ++looks;
        if (h > tallest) {
            tallest = h;
            tallestShot = session.Grab(progress);
        }
        QThread::msleep(100);
    }
    KeepScreenshot(tallestShot, QStringLiteral("import-progress-german.png"));
    EXPECT_GT(looks, 0) << "the processing window was never seen after the question";
    EXPECT_GE(tallest, 130 + 10) << "the action line was not given a second line";
    EXPECT_FALSE(answer(messageCaption, {QStringLiteral("Return")}).isEmpty()) << "no import summary";
    session.Activate(main);
    session.PressKeys({QStringLiteral("alt+F4")});
    EXPECT_FALSE(answer(messageCaption, {QStringLiteral("shift+Tab"), QStringLiteral("space")}).isEmpty())
        << "no closing question";
    EXPECT_TRUE(session.WaitForProgramExit()) << "the program did not end";
}

// The program as a German user meets it: an ordinary user's desktop session with a tray host and
// LANG=de_DE.UTF-8 on a real X display (Xvfb with openbox), driven with the keys and looked at as
// the window system shows it.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include "app/IniFile.h"
#include "app/LangTexts.h"
#include "app/Settings.h"
#include "tests/common/TestSupport.h"
#include "tests/display/DisplaySession.h"

namespace {

const QString MainCaption = QStringLiteral("^Pelagor - [0-9]");

// A text of the language table as the German user reads it.
QString German(int text)
{
    const int saved = Lang;
    Lang = 2;
    const QString t = GetLangText(text);
    Lang = saved;
    return t;
}

// A caption pattern for xdotool that does not depend on how the window system hands non-ASCII
// letters to it: each one matches one to four bytes.
QString CaptionPattern(const QString &caption)
{
    static const QString special = QStringLiteral(".[]()*+?{}|^$\\");
    QString out = QStringLiteral("^");
    for (QChar c : caption) {
        if (c.unicode() > 127) {
            out += QStringLiteral(".{1,4}");
            continue;
        }
        if (special.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('$');
}

// Keeps a picture for a person to look at when PELAGOR_SCREENSHOT_DIR names a folder.
void KeepScreenshot(const QImage &shot, const QString &name)
{
    const QString folder = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    if (!folder.isEmpty() && !shot.isNull())
        shot.save(folder + QLatin1Char('/') + name);
}

// The session of an ordinary German user with a tray; false with the reason when the tests
// cannot run the program as another user.
bool StartGermanSession(DisplaySession &session, QString *why)
{
    if (!session.RunAsOrdinaryUser(why))
        return false;
    session.SetLanguage(QStringLiteral("de_DE.UTF-8"));
    EXPECT_TRUE(session.StartTrayHost()) << "trayer (scripts/install-deps.sh installs it) did not start";
    return true;
}

#define START_GERMAN_SESSION(session)                                                              \
    do {                                                                                           \
        START_DISPLAY(session);                                                                    \
        QString whyNotGerman;                                                                      \
        if (!StartGermanSession((session), &whyNotGerman))                                         \
            GTEST_SKIP() << "cannot run the program as an ordinary user: " << whyNotGerman.toStdString(); \
    } while (false)

// Starts the program and answers the first start's box (the default database is created).
QString StartProgramInGerman(DisplaySession &session, bool firstStart)
{
    if (!session.StartProgram())
        return {};
    if (firstStart)
        EXPECT_FALSE(session.Answer(German(86), {QStringLiteral("Return")}).isEmpty())
            << "no first-start box\n" << session.ProgramLog().toStdString();
    const QString main = session.WaitForWindowMatching(MainCaption);
    QImage shot;
    if (!main.isEmpty())
        session.WaitForPainted(main, shot);
    return main;
}

// Closes the main window with Alt+F4 and says yes to the closing question.
void CloseProgram(DisplaySession &session, const QString &main)
{
    session.Activate(main);
    session.PressKeys({QStringLiteral("alt+F4")});
    // The question's focus starts on "No": one step back reaches "Yes".
    EXPECT_FALSE(session.Answer(German(86), {QStringLiteral("shift+Tab"), QStringLiteral("space")}).isEmpty())
        << "no closing question";
    EXPECT_TRUE(session.WaitForProgramExit()) << "the program did not end";
}

bool IsDark(const QColor &c)
{
    return c.red() < 90 && c.green() < 90 && c.blue() < 90;
}

// The right end of the dark (text) pixels in the left part of the status bar: the rows just
// above the window's bottom edge, left of the right-hand panels.
int StatusTextRightEnd(const QImage &window, int rightPanels)
{
    int right = -1;
    for (int y = std::max(0, window.height() - 22); y < window.height() - 2; ++y)
        for (int x = 0; x < window.width() - rightPanels; ++x)
            if (IsDark(window.pixelColor(x, y)))
                right = std::max(right, x);
    return right;
}

} // namespace

// The database panel of the status bar takes the room the window gives it: a long database path
// is shortened to a narrow window (which it does not hold wide) and shown whole again once the
// window is wide enough.
TEST(GermanDesktop, DatabasePanelFollowsTheWindowWidth)
{
    DisplaySession session;
    START_GERMAN_SESSION(session);
    QString main = StartProgramInGerman(session, true);
    ASSERT_FALSE(main.isEmpty()) << session.ProgramLog().toStdString();
    CloseProgram(session, main);
    if (HasFailure())
        return;

    // The same database again, in a folder with a long name.
    const QString folder = session.Home()
                           + QStringLiteral("/Sammlungen für Arcade, Konsolen und Heimcomputer – vollständig geprüfte "
                                            "Sätze mit allen Klonen und BIOS-Dateien 2026");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(session.HandToProgramUser(folder));
    const QString database = folder + QStringLiteral("/Bibliothek.pgx");
    ASSERT_TRUE(QFile::copy(session.Home() + QStringLiteral("/default.pgx"), database));
    ASSERT_TRUE(session.HandToProgramUser(database));
    IniFile ini;
    ASSERT_TRUE(ini.Load(session.Home() + QStringLiteral("/pelagor.ini")));
    ini.WriteString(QStringLiteral("DB"), QStringLiteral("DB"), database);
    ini.WriteBool(QStringLiteral("WINDOW"), QStringLiteral("Max"), false);
    ini.WriteInteger(QStringLiteral("WINDOW"), QStringLiteral("Width"), 788); // a narrow start
    ini.WriteInteger(QStringLiteral("WINDOW"), QStringLiteral("Height"), 480);
    ASSERT_TRUE(ini.Save(session.Home() + QStringLiteral("/pelagor.ini")));
    ASSERT_TRUE(session.HandToProgramUser(session.Home() + QStringLiteral("/pelagor.ini")));

    main = StartProgramInGerman(session, false);
    ASSERT_FALSE(main.isEmpty()) << session.ProgramLog().toStdString();
    // The right-hand panels (stay on top, version) are left out of the measure. The path is
    // longer than any of the window's widths: the text fills the room it is given.
    const int rightPanels = 360;
    const auto textEndAt = [&](int width) {
        EXPECT_TRUE(session.Resize(main, width, 600));
        int x = 0, y = 0, w = 0, h = 0;
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && (!session.Geometry(main, x, y, w, h) || std::abs(w - width) > 4))
            QThread::msleep(200);
        EXPECT_LE(std::abs(w - width), 4) << "asked for " << width << ", the window is " << w << " wide";
        QThread::msleep(1500);
        const QImage shot = session.Grab(main);
        KeepScreenshot(shot, QStringLiteral("german-database-panel-%1.png").arg(width));
        return StatusTextRightEnd(shot, rightPanels);
    };
    const int narrow = textEndAt(820);
    const int wide = textEndAt(1260);
    const int narrowAgain = textEndAt(820);
    EXPECT_GT(narrow, 200) << "no text in the database panel";
    EXPECT_GT(wide, 1260 - rightPanels - 40) << "the panel's text was not lengthened again for the wider window";
    EXPECT_LE(std::abs(narrowAgain - narrow), 3);
    CloseProgram(session, main);
}

// Ctrl+Tab goes round the pages (the browser page is there for an ordinary user) and never runs
// the tabs after them, which open windows: no updater, statistics, community or settings window
// and no message comes up, and the keys go on changing pages.
TEST(GermanDesktop, CtrlTabGoesRoundThePagesWithoutOpeningWindows)
{
    DisplaySession session;
    START_GERMAN_SESSION(session);
    const QString main = StartProgramInGerman(session, true);
    ASSERT_FALSE(main.isEmpty()) << session.ProgramLog().toStdString();
    QImage before = session.Grab(main);
    int changes = 0;
    for (int press = 0; press < 8; ++press) {
        SCOPED_TRACE(press);
        ASSERT_TRUE(session.Activate(main));
        session.PressKeys({QStringLiteral("ctrl+Tab")});
        QThread::msleep(1200);
        for (int text : {6, 8, 9, 86, 314})
            EXPECT_TRUE(session.WaitForWindowMatching(CaptionPattern(German(text)), 300).isEmpty())
                << German(text).toStdString() << " opened";
        const QImage after = session.Grab(main);
        if (after != before)
            ++changes;
        before = after;
        if (press == 3)
            KeepScreenshot(after, QStringLiteral("german-ctrl-tab-round.png"));
    }
    EXPECT_GE(changes, 6) << "Ctrl+Tab stopped changing the pages";
    CloseProgram(session, main);
}

// The "Add new folder" dialog draws its heading with the grey shadow right under it, not a
// second grey copy of it shifted to the left and up where the heading was before the layout.
TEST(GermanDesktop, NewFolderDialogDrawsItsHeadingOnce)
{
    DisplaySession session;
    START_GERMAN_SESSION(session);
    const QString main = StartProgramInGerman(session, true);
    ASSERT_FALSE(main.isEmpty()) << session.ProgramLog().toStdString();
    // The folder tree's menu (a right click below its two nodes), first item "Hinzufügen".
    QString dialog;
    const QDeadlineTimer deadline(DisplaySession::DefaultWait);
    while (dialog.isEmpty() && !deadline.hasExpired()) {
        session.Activate(main);
        session.Click(main, 90, 250, 3);
        QThread::msleep(700);
        session.PressKeys({QStringLiteral("Down"), QStringLiteral("Return")});
        dialog = session.WaitForWindowMatching(CaptionPattern(German(31)), 5000);
        if (dialog.isEmpty())
            session.PressKeys({QStringLiteral("Escape")});
    }
    ASSERT_FALSE(dialog.isEmpty()) << "the new folder dialog did not open\n" << session.ProgramLog().toStdString();
    QImage shot;
    ASSERT_TRUE(session.WaitForPainted(dialog, shot));
    QThread::msleep(800);
    shot = session.Grab(dialog);
    KeepScreenshot(shot, QStringLiteral("german-new-folder.png"));

    // The heading is the first line of text from the top: the rows with dark pixels from the first
    // one on. Above it there is nothing but the heading's shadow (or a copy of it).
    const auto rowHasDark = [&](int y) {
        for (int x = 0; x < shot.width(); ++x)
            if (IsDark(shot.pixelColor(x, y)))
                return true;
        return false;
    };
    int top = 0;
    while (top < shot.height() && !rowHasDark(top))
        ++top;
    ASSERT_LT(top, shot.height()) << "no heading";
    int textBottom = top;
    while (textBottom + 1 < shot.height() && rowHasDark(textBottom + 1))
        ++textBottom;
    const int bottom = std::min(shot.height(), textBottom + 3);
    QRect dark, grey;
    for (int y = 0; y < bottom; ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (IsDark(c))
                dark |= QRect(x, y, 1, 1);
            else if (std::abs(c.red() - c.green()) <= 4 && std::abs(c.green() - c.blue()) <= 4 && c.red() >= 176
                     && c.red() <= 208)
                grey |= QRect(x, y, 1, 1);
        }
    ASSERT_FALSE(dark.isEmpty());
    ASSERT_FALSE(grey.isEmpty()) << "the heading has no shadow";
    EXPECT_TRUE(dark.adjusted(-3, -3, 3, 3).contains(grey))
        << "grey outside the heading: heading " << dark.x() << "," << dark.y() << " " << dark.width() << "x"
        << dark.height() << ", grey " << grey.x() << "," << grey.y() << " " << grey.width() << "x" << grey.height();
    session.Activate(dialog);
    session.PressKeys({QStringLiteral("Escape")});
    EXPECT_TRUE(session.WaitForWindowGone(dialog));
    CloseProgram(session, main);
}

// Runs one case of a test program on this display, in a program of its own run by the same
// German user; the case must pass (not be skipped) and leave the named pictures, which are kept.
void RunCaseOnDisplay(DisplaySession &session, const QString &program, const QString &filter,
                      const QStringList &pictures)
{
    const QString shots = session.ProgramUserFolder() + QStringLiteral("/shots");
    ASSERT_TRUE(QDir().mkpath(shots));
    ASSERT_TRUE(session.HandToProgramUser(shots));
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("PELAGOR_SCREENSHOT_DIR"), shots);
    extra.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QString output;
    const int code = session.RunOnDisplay(program, {QStringLiteral("--gtest_filter=") + filter},
                                          extra, &output);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QLatin1String("SKIPPED"))) << output.toStdString();
    for (const QString &picture : pictures) {
        const QString path = shots + QLatin1Char('/') + picture;
        EXPECT_TRUE(QFile::exists(path)) << picture.toStdString();
        KeepScreenshot(QImage(path), QStringLiteral("german-") + picture);
    }
}

void RunViewsCaseOnDisplay(DisplaySession &session, const QString &filter, const QStringList &pictures)
{
    RunCaseOnDisplay(session, QStringLiteral(PELAGOR_TEST_VIEWS), filter, pictures);
}

// The OfflineList set pictures keep their shape.
TEST(GermanDesktop, SetPicturesKeepTheirShape)
{
    DisplaySession session;
    START_GERMAN_SESSION(session);
    RunViewsCaseOnDisplay(session, QStringLiteral("TabStripFixture.SetPicturesOnTheRealDisplay"),
                          {QStringLiteral("set-pictures.png"), QStringLiteral("set-picture-Image321.png"),
                           QStringLiteral("set-picture-Image322.png")});
}

// The set selected when an OfflineList tab opens shows its pictures at once.
TEST(GermanDesktop, SetPicturesShowWhenTheTabOpens)
{
    DisplaySession session;
    START_GERMAN_SESSION(session);
    RunViewsCaseOnDisplay(session, QStringLiteral("TabStripFixture.SetSelectedAtTheTabsOpeningShowsItsPictures"),
                          {QStringLiteral("set-pictures-at-opening.png")});
}

// The scan window's ROMs row names its folder and the folder buttons are greyed until a row is
// chosen.
TEST(GermanDesktop, ScanFolderRowsSayWhatTheyAre)
{
    DisplaySession session;
    START_GERMAN_SESSION(session);
    RunViewsCaseOnDisplay(session, QStringLiteral("ScanShellTest.FolderRowsOnTheRealDisplay"),
                          {QStringLiteral("scan-folder-rows.png")});
}

// The log opens beside the scan window instead of over its heading and options.
TEST(GermanDesktop, LogOpensBesideTheScanWindow)
{
    DisplaySession session;
    START_GERMAN_SESSION(session);
    RunViewsCaseOnDisplay(session, QStringLiteral("ScanShellTest.LogOpensBesideTheScanWindowOnTheRealDisplay"),
                          {QStringLiteral("scan-window-and-log-turned-on.png"),
                           QStringLiteral("scan-window-and-log-reopened.png")});
}

// The log is beside the scan window and the directories maker every time they open, not only the
// first time after a start.
TEST(GermanDesktop, LogComesBackBesideItsWindowEveryTime)
{
    DisplaySession session;
    START_GERMAN_SESSION(session);
    RunViewsCaseOnDisplay(session, QStringLiteral("ScanShellTest.LogComesBackBesideItsWindowEveryTimeOnTheRealDisplay"),
                          {QStringLiteral("scan-window-and-log-opening-2.png"),
                           QStringLiteral("directories-maker-and-log-opening-2.png")});
}

// "Entscheidungsoptionen" and "Bericht erstellen" open centred at their German size.
TEST(GermanDesktop, DecisionAndReportWindowsOpenCentred)
{
    DisplaySession session;
    START_GERMAN_SESSION(session);
    RunViewsCaseOnDisplay(session, QStringLiteral("ScanShellTest.DecisionAndReportWindowsOpenCentredOnTheRealDisplay"),
                          {QStringLiteral("centred-decision-options.png"), QStringLiteral("centred-report.png")});
}

// The community window's Server page shows where server passwords are kept, always: on the
// ordinary user's display it reads in German.
TEST(GermanDesktop, CommunityServerPageNoteIsGerman)
{
    DisplaySession session;
    START_GERMAN_SESSION(session);
    RunCaseOnDisplay(session, QStringLiteral(PELAGOR_TEST_ONLINE),
                     QStringLiteral("CommunityWindow.TheServerPagesPasswordNoteFollowsTheLanguage"),
                     {QStringLiteral("community-server-note.png")});
}

// The German texts fit their windows: the settings window's Updater page, the emulators window's
// heading and call-mask hint, and the community window's tabs and column titles.
TEST(GermanDesktop, LongTextsFitTheirWindows)
{
    DisplaySession session;
    START_GERMAN_SESSION(session);
    RunCaseOnDisplay(session, QStringLiteral(PELAGOR_TEST_ONLINE), QStringLiteral("LongTexts.WindowsOnTheRealDisplay"),
                     {QStringLiteral("long-texts-settings-updater.png"), QStringLiteral("long-texts-emulators.png"),
                      QStringLiteral("long-texts-community-transfers.png")});
}

// The community window opens the first time in the middle of the screen, framed by the window
// manager, and the next time where it was moved to.
TEST(GermanDesktop, CommunityWindowOpensCentredAndKeepsItsPlace)
{
    DisplaySession session;
    START_GERMAN_SESSION(session);
    RunCaseOnDisplay(session, QStringLiteral(PELAGOR_TEST_ONLINE),
                     QStringLiteral("CommunityWindowPlacement.FirstOpeningIsCentredOnTheRealDisplay"),
                     {QStringLiteral("community-first-opening.png"), QStringLiteral("community-reopened.png")});
}

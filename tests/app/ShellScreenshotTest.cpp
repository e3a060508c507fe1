// Pictures of the main window without a tray, every page of the settings window and the
// browser's start and error page, for a person to look at. Runs only when PELAGOR_SCREENSHOT_DIR
// names a folder, under a real X server (xvfb-run with QT_QPA_PLATFORM=xcb); skipped otherwise.
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/BrowserInfoPage.h"
#include "app/HintWindow.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Usettings.h"
#include "platform/KeepAwake.h"

namespace {

QString ShotDir()
{
    return qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
}

void Shoot(const QString &name)
{
    // Runs the event loop for 400 ms, so that pending layout and painting reach the screen before
    // it is grabbed.
    QTest::qWait(400);
    const QString path = ShotDir() + QLatin1Char('/') + name;
    // execute() blocks until the tool ends and gives a negative code when it cannot start, so a
    // missing tool as well as a failing one leads to Qt's own grab.
    if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}) != 0)
        QGuiApplication::primaryScreen()->grabWindow(0).save(path);
}

} // namespace

TEST(ShellScreenshots, MainWindowSettingsPagesAndStartPage)
{
    if (ShotDir().isEmpty())
        GTEST_SKIP() << "PELAGOR_SCREENSHOT_DIR not set";
    Homepage = QStringLiteral("http://127.0.0.1:9/");
    Searchupdates = false;
    UseDryRunKeepAwake();
    // A null icon means that the current theme lacks it. The other theme is named before the
    // window is built, so that its icons can come from there.
    if (QIcon::fromTheme(QStringLiteral("folder-open")).isNull())
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    TFmain window;
    window.resize(1000, 640);
    {
        ScriptedMessages quiet;
        window.show();
        QTest::qWait(800);
    }
    Shoot(QStringLiteral("shell-1-main-window.png"));

    // The hint window in its three looks, the last one near the screen's right edge.
    const QRect screen = window.screen()->geometry();
    // right() is the last column itself: on a screen 1280 wide that starts at 0 it is 1279, which
    // puts the classic hint at 1239, so a wider hint has to deal with the edge.
    const struct {
        THintLook look;
        QPoint at;
        const char *name;
    } looks[] = {{THintLook::Rounded, {120, 120}, "rounded"},
                 {THintLook::Flat, {120, 180}, "flat"},
                 {THintLook::Classic, {screen.right() - 40, 240}, "classic"}};
    for (const auto &look : looks) {
        HintText = QStringLiteral("Scan the selected profiles – ünïcode ✓");
        auto *hint = new TMyHintWindow(look.look);
        hint->ActivateHint(QRect(look.at, QSize(1, 1)), QString(), &window);
        Shoot(QStringLiteral("shell-1-hint-%1.png").arg(QString::fromLatin1(look.name)));
    }
    TMyHintWindow::HideCurrent();
    HintText.clear();

    {
        TFsettings settings(&window);
        settings.show();
        // The number in the file name is the page's place in the tree, counted from 0; page 4 gets
        // a second picture with a button's tool tip open.
        for (int page = 0; page < 8; ++page) {
            settings.TreeView1->setCurrentItem(settings.TreeView1->topLevelItem(page));
            Shoot(QStringLiteral("shell-2-settings-page%1.png").arg(page));
            if (page == 4) {
                QToolButton *button = settings.SpeedButton[7];
                QToolTip::showText(button->mapToGlobal(QPoint(8, 30)), button->toolTip(), button);
                Shoot(QStringLiteral("shell-2-settings-page4-hint.png"));
                QToolTip::hideText();
            }
        }
        settings.close();
    }

    for (int kind : {ipStartPage, 0}) {
        QTextBrowser page;
        page.resize(700, 300);
        page.setHtml(QString::fromUtf8(BuildInfoPage(kind)));
        page.setWindowTitle(page.documentTitle());
        page.show();
        Shoot(kind == ipStartPage ? QStringLiteral("shell-3-start-page.png") : QStringLiteral("shell-4-error-page.png"));
    }
    {
        // The answer is queued before close(), because a question asked while closing comes up
        // during that call and nobody is there to reply.
        ScriptedMessages yes;
        yes.PushAnswer(1);
        window.close();
    }
    // The hooks are global and would outlive this test, so they go back to their defaults for the
    // tests that follow.
    MainHooks = TMainHooks{};
}

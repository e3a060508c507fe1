// Where the community window opens: the first time in the middle of the main window's monitor,
// as a new window of the program is placed, and afterwards where the user left it. The case
// named "OnTheRealDisplay" runs on an X server with a window manager (the display tests run it
// as an ordinary German user) and is skipped without one.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "app/Settings.h"
#include "app/WindowServices.h"
#include "online/Userver.h"
#include "tests/online/WaitFor.h"

namespace {

// The window's frame sits in the middle of its screen (within a rounding pixel or two).
bool CentredOnItsScreen(const QWidget &window)
{
    const QRect frame = window.frameGeometry();
    const QRect screen = window.screen()->geometry();
    return std::abs(frame.center().x() - screen.center().x()) <= 2
           && std::abs(frame.center().y() - screen.center().y()) <= 2;
}

QString Where(const QWidget &window)
{
    const QRect frame = window.frameGeometry();
    return QStringLiteral("%1,%2 %3x%4 on a %5x%6 screen")
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height())
        .arg(window.screen()->geometry().width())
        .arg(window.screen()->geometry().height());
}

bool OnRealDisplay(QString *shots)
{
    *shots = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    return !shots->isEmpty() && QGuiApplication::platformName() != QLatin1String("offscreen");
}

} // namespace

TEST(CommunityWindowPlacement, FirstOpeningIsCentredAndLaterOnesKeepThePlace)
{
    TFserver window;
    ShowFormOverOwner(&window, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(CentredOnItsScreen(window)) << Where(window).toStdString();
    window.close();
    ASSERT_FALSE(window.isVisible());

    // Opened again: where it was closed, not in the corner and not centred anew.
    ShowFormOverOwner(&window, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(CentredOnItsScreen(window)) << Where(window).toStdString();
    const QPoint moved = window.pos() + QPoint(-5, 23);
    window.move(moved);
    QTest::qWait(50);
    window.close();
    ShowFormOverOwner(&window, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(100);
    EXPECT_EQ(window.pos(), moved) << Where(window).toStdString();
    window.close();
}

// On a real display the window manager frames the window: the frame is centred the first time,
// and the second opening keeps the place the user moved it to.
TEST(CommunityWindowPlacement, FirstOpeningIsCentredOnTheRealDisplay)
{
    QString shots;
    if (!OnRealDisplay(&shots))
        GTEST_SKIP() << "no screenshot folder or no X server";
    const int savedLang = Lang;
    Lang = LanguageForLocale(QLocale::system());
    TFserver window;
    ShowFormOverOwner(&window, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto framedAndCentred = [&] {
        return window.frameGeometry().size() != window.size() && CentredOnItsScreen(window);
    };
    EXPECT_TRUE(WaitFor(framedAndCentred, 60000)) << Where(window).toStdString();
    // The place holds once the window manager is done with it.
    EXPECT_TRUE(WaitFor([&] { return !WindowIsBeingPlaced(&window); }, 60000));
    QTest::qWait(1000);
    EXPECT_TRUE(CentredOnItsScreen(window)) << Where(window).toStdString();
    window.screen()->grabWindow(0).save(shots + QStringLiteral("/community-first-opening.png"));

    const QPoint moved = window.pos() + QPoint(-120, -60);
    window.move(moved);
    EXPECT_TRUE(WaitFor([&] { return window.pos() == moved; }, 60000)) << Where(window).toStdString();
    window.close();
    QTest::qWait(300);
    ShowFormOverOwner(&window, false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(1500);
    EXPECT_EQ(window.pos(), moved) << Where(window).toStdString();
    window.screen()->grabWindow(0).save(shots + QStringLiteral("/community-reopened.png"));
    window.close();
    Lang = savedLang;
}

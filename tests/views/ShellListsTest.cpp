// What the main window's frame does to the lists and pages of the later subsystems: the sorted
// column painted in the button-face colour, and the focus that each page keeps across page
// changes by mouse and by keyboard.
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <QTreeView>
#include <QWheelEvent>

#include "app/ControlHelpers.h"
#include "app/Settings.h"
#include "library/ProfileCommands.h"
#include "library/ProfileListPage.h"
#include "tests/views/ProfileTabFixture.h"

namespace {

class ShellLists : public ProfileTabFixture
{
protected:
    void SetUp() override
    {
        ProfileTabFixture::SetUp();
        Colorsortcolumns = true;
        window->FirstShowMarker = 1; // the test's database stays open
        ScriptedMessages quiet;
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(QTest::qWaitFor([this] { return window->isEnabled(); }, 60000));
    }
    void TearDown() override
    {
        Colorsortcolumns = true;
        ProfileTabFixture::TearDown();
    }

    // The colour painted in a column of the list, near the bottom of its visible area (below
    // the rows, away from any text).
    static QColor PaintedColour(QTreeView *view, int column) { return pelagor::test::PaintedColumnColour(view, column); }
    // What has the keys now, for failure messages.
    static std::string FocusedName()
    {
        QWidget *focused = QApplication::focusWidget();
        if (!focused)
            return "nothing";
        return focused->objectName().toStdString() + (focused->isVisible() ? "" : " (hidden)");
    }
    static QColor ButtonFace(QTreeView *view) { return view->palette().color(QPalette::Active, QPalette::Button); }
    static QColor WindowColour(QTreeView *view) { return view->palette().color(QPalette::Active, QPalette::Base); }
};

} // namespace

TEST_F(ShellLists, SortedColumnIsPaintedInTheButtonFaceColourInEveryList)
{
    AddProfile(1, 0);
    ProfileListPage()->RefreshProfileList(false);
    TProfileTab *tab = Open(1);
    ASSERT_NE(tab, nullptr);

    const struct
    {
        const char *what;
        int page;
        QTreeView *view;
    } lists[] = {
        {"profile list", 0, window->findChild<QTreeView *>(QStringLiteral("VirtualStringTree2"))},
        {"set list", 1, tab->VirtualStringTree1},
        {"ROM list", 1, tab->VirtualStringTree3},
        {"builder list", 2, window->findChild<QTreeView *>(QStringLiteral("VirtualStringTree4"))},
    };
    for (const auto &list : lists) {
        SCOPED_TRACE(list.what);
        ASSERT_NE(list.view, nullptr);
        window->PageControl1->setCurrentIndex(list.page);
        QTreeView *view = list.view;
        ASSERT_GT(view->header()->count(), 1);
        ASSERT_NE(ButtonFace(view), WindowColour(view)) << "the style gives both the same colour";
        view->header()->resizeSection(0, 120);
        view->header()->resizeSection(1, 120);
        EXPECT_EQ(PaintedColour(view, 0), ButtonFace(view)) << "column 0 starts as the sorted column";
        EXPECT_EQ(PaintedColour(view, 1), WindowColour(view));

        if (list.page != 2) { // the builder list is not sorted by its header
            TFmain::HeaderSortClick(view, 1);
            EXPECT_EQ(PaintedColour(view, 1), ButtonFace(view)) << "the clicked column is the sorted one";
            EXPECT_EQ(PaintedColour(view, 0), WindowColour(view));
        }
        Colorsortcolumns = false;
        view->viewport()->update();
        EXPECT_EQ(PaintedColour(view, 0), WindowColour(view)) << "the setting is off";
        EXPECT_EQ(PaintedColour(view, 1), WindowColour(view)) << "the setting is off";
        Colorsortcolumns = true;
        if (list.page != 2)
            TFmain::HeaderSortClick(view, 0);
    }
}

// The focus each page had comes back when the page shows again, whether the page changed by a
// click on its tab or by Ctrl+Tab.
TEST_F(ShellLists, PagesGetTheirFocusBackAfterMouseAndKeyboardPageChanges)
{
    TProfileListPage *profiles = ProfileListPage();
    ASSERT_NE(profiles, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTabBar *tabs = window->PageControl1->tabBar();

    const struct
    {
        const char *how;
        bool keyboard;
        QWidget *focused;
    } cases[] = {
        {"Ctrl+Tab from the search box", true, profiles->Edit4},
        {"Ctrl+Tab from the profile list", true, profiles->VirtualStringTree2},
        {"tab click from the search box", false, profiles->Edit4},
        {"tab click from the profile list", false, profiles->VirtualStringTree2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        window->PageControl1->setCurrentIndex(0);
        c.focused->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.focused->hasFocus(); }, 60000));
        if (c.keyboard) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
        } else {
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
        }
        ASSERT_NE(window->PageControl1->currentIndex(), 0) << "the page did not change";
        // Somewhere else on the other page, then back.
        if (c.keyboard)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab,
                            Qt::ControlModifier | Qt::ShiftModifier);
        else
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
        ASSERT_EQ(window->PageControl1->currentIndex(), 0);
        EXPECT_TRUE(c.focused->hasFocus()) << "focus is on "
                                           << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                                                           : std::string("nothing"));
    }
}

// Opening profiles from the profile list switches to the profile tabs page while the processing
// window holds the input; afterwards each page keeps its own focus, whether the page changes by
// a click on its tab, by the wheel over the tabs or by the keyboard, and the profile tabs page
// focuses the list of the tab that is active now, never a list of a tab that is hidden.
TEST_F(ShellLists, OpenedProfilesAndPageChangesLeaveTheFocusOnTheActivePagesControl)
{
    AddProfile(1, 0);
    AddProfile(2, 0, QStringLiteral("Second test"));
    TProfileListPage *profiles = ProfileListPage();
    ASSERT_NE(profiles, nullptr);
    profiles->RefreshProfileList(false);
    QTreeView *list = profiles->VirtualStringTree2;
    ASSERT_EQ(list->model()->rowCount(), 2);
    QTabBar *tabs = window->PageControl1->tabBar();

    enum How { Click, Wheel, Keys };
    const struct
    {
        const char *how;
        How way;
    } cases[] = {{"tab clicks", Click}, {"wheel over the tabs", Wheel}, {"Ctrl+Tab and Ctrl+Shift+Tab", Keys}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        Page()->CloseAllProfileTabs();
        window->PageControl1->setCurrentIndex(0);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));

        const auto openFromList = [&](int row) {
            window->PageControl1->setCurrentIndex(0);
            list->setFocus();
            list->setCurrentIndex(list->model()->index(row, 0));
            list->selectionModel()->select(list->model()->index(row, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            ScriptedMessages quiet;
            Loadselectedprofiles1Click(profiles); // what a double click on the row runs
            // The processing window took the activation with it; the window manager gives it back.
            window->activateWindow();
            return QTest::qWaitForWindowActive(window);
        };
        // One step to the next (+1) or the previous (-1) tab, the way the case changes pages.
        const auto step = [&](int direction) {
            const int target = window->PageControl1->currentIndex() + direction;
            switch (c.way) {
            case Click:
                QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(target).center());
                break;
            case Wheel: {
                const QPoint at = tabs->tabRect(window->PageControl1->currentIndex()).center();
                QWheelEvent wheel(at, tabs->mapToGlobal(at), QPoint(), QPoint(0, -120 * direction), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(tabs, &wheel);
                break;
            }
            case Keys:
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget *>(window),
                                Qt::Key_Tab, direction > 0 ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
                break;
            }
            return window->PageControl1->currentIndex() == target;
        };

        ASSERT_TRUE(openFromList(0));
        ASSERT_EQ(window->PageControl1->currentIndex(), 1);
        TProfileTab *first = Page()->Tab(QStringLiteral("0001"));
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(first->VirtualStringTree1->hasFocus()) << "after opening, the focus is on " << FocusedName();

        // The first tab's ROM list, then the profiles page and back: each page's own control.
        first->VirtualStringTree3->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return first->VirtualStringTree3->hasFocus(); }, 60000));
        ASSERT_TRUE(step(-1));
        EXPECT_TRUE(list->hasFocus()) << "back on the profiles page, the focus is on " << FocusedName();
        ASSERT_TRUE(step(+1));
        EXPECT_TRUE(first->VirtualStringTree3->hasFocus()) << "back on the tabs page, the focus is on " << FocusedName();

        // The second profile opens in a tab of its own, which becomes the active one.
        ASSERT_TRUE(openFromList(1));
        TProfileTab *second = Page()->Tab(QStringLiteral("0002"));
        ASSERT_NE(second, nullptr);
        ASSERT_EQ(window->GetCurrentProfileId(), QStringLiteral("0002"));
        EXPECT_TRUE(second->VirtualStringTree1->hasFocus()) << "after opening, the focus is on " << FocusedName();
        if (c.way == Keys)
            continue; // with two profile tabs, Ctrl+Tab in a tab's list goes through the profile tabs
        ASSERT_TRUE(step(-1));
        EXPECT_TRUE(list->hasFocus()) << "back on the profiles page, the focus is on " << FocusedName();
        ASSERT_TRUE(step(+1));
        EXPECT_TRUE(second->VirtualStringTree1->hasFocus()) << "back on the tabs page, the focus is on " << FocusedName();
    }
}

// Ctrl+Tab changes the page from whatever control of the page has the focus (the builder's and
// the profile tabs' search-column boxes are where their pages put it), and passes over the
// browser's tab, hidden without a browser, as a click could. The tabs after the pages are
// buttons that open windows: the keys never run them, they go round the pages (from the builder
// on to the profiles, and back from the profiles to the builder), and no window or message opens.
TEST_F(ShellLists, CtrlTabChangesPagesFromEveryControlAndPassesOverTheHiddenBrowserPage)
{
    ASSERT_FALSE(window->PageControl1->isTabVisible(3)) << "the test needs the browser page hidden";
    AddProfile(1, 0);
    ASSERT_NE(Open(1), nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // A button tab that ran would say so: no DAT group for the updater, no home page for Help.
    const QStringList groups = DatGroupSelection;
    DatGroupSelection.clear();
    const QString homepage = Homepage;
    Homepage.clear();

    const struct
    {
        int page;
        const char *control;
        int direction;
        int pageAfter;
    } cases[] = {
        {2, "Edit6", 1, 0},     {2, "ComboBox2", 1, 0}, {1, "ComboBox1", 1, 2},
        {0, "Edit4", 1, 1},     {0, "Edit4", -1, 2},    {2, "ComboBox2", -1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.control) + (c.direction > 0 ? " Ctrl+Tab" : " Ctrl+Shift+Tab"));
        window->PageControl1->setCurrentIndex(c.page);
        QWidget *control = window->findChild<QWidget *>(QString::fromLatin1(c.control));
        ASSERT_NE(control, nullptr);
        control->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return control->hasFocus(); }, 60000));
        ScriptedMessages quiet;
        QTest::keyClick(control, Qt::Key_Tab, c.direction > 0 ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(window->PageControl1->currentIndex(), c.pageAfter);
        EXPECT_TRUE(quiet.Shown().isEmpty()) << "a button tab ran: " << quiet.Shown().value(0).text.toStdString();
    }
    DatGroupSelection = groups;
    Homepage = homepage;
}

// With several profile tabs, Ctrl+Tab goes through them and from the last one on to the next
// page; Ctrl+Shift+Tab from the first one back to the page before.
TEST_F(ShellLists, CtrlTabLeavesTheProfileTabsAtEitherEnd)
{
    for (qint64 id : {1, 2, 3})
        AddProfile(id, 0);
    for (qint64 id : {1, 2, 3})
        ASSERT_NE(Open(id), nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const QStringList groups = DatGroupSelection;
    DatGroupSelection.clear();
    ScriptedMessages quiet;
    const auto press = [&](int direction, const QString &tabId) {
        window->PageControl1->setCurrentIndex(1);
        QTabWidget *tabs = Page()->PageControl2;
        tabs->setCurrentWidget(Page()->Tab(tabId)->TabSheet7);
        QWidget *list = Page()->Tab(tabId)->VirtualStringTree1;
        list->setFocus();
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }, 60000));
        QTest::keyClick(list, Qt::Key_Tab, direction > 0 ? Qt::ControlModifier : Qt::ControlModifier | Qt::ShiftModifier);
        return std::make_pair(window->PageControl1->currentIndex(), window->GetCurrentProfileId());
    };
    EXPECT_EQ(press(+1, QStringLiteral("0001")), std::make_pair(1, QStringLiteral("0002")));
    EXPECT_EQ(press(+1, QStringLiteral("0003")).first, 2);
    EXPECT_EQ(press(-1, QStringLiteral("0002")), std::make_pair(1, QStringLiteral("0001")));
    EXPECT_EQ(press(-1, QStringLiteral("0001")).first, 0);
    DatGroupSelection = groups;
}

// The wheel over the page tabs goes from page to page and stops at the last one: it never rolls
// on to the button tabs after it, whose actions (here the updater's warning) would run one
// after the other.
TEST_F(ShellLists, WheelOverThePageTabsStopsAtTheLastPage)
{
    QTabBar *tabs = window->PageControl1->tabBar();
    const QStringList groups = DatGroupSelection;
    DatGroupSelection.clear();
    ScriptedMessages quiet;
    window->PageControl1->setCurrentIndex(0);
    for (int notch = 0; notch < 6; ++notch) {
        const QPoint at = tabs->tabRect(window->PageControl1->currentIndex()).center();
        QWheelEvent wheel(at, tabs->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(tabs, &wheel);
    }
    DatGroupSelection = groups;
    EXPECT_EQ(window->PageControl1->currentIndex(), 2) << "the builder is the last page shown";
    EXPECT_TRUE(quiet.Shown().isEmpty()) << "a button tab acted: " << quiet.Shown().first().text.toStdString();
}

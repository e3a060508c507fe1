// What the main window's frame does to the lists and pages of the later subsystems: the sorted
// column painted in the button-face colour, and the focus that each page keeps across page
// changes by mouse and by keyboard.
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <QTreeView>

#include "app/ControlHelpers.h"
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
        ASSERT_TRUE(QTest::qWaitFor([this] { return window->isEnabled(); }, 10000));
    }
    void TearDown() override
    {
        Colorsortcolumns = true;
        ProfileTabFixture::TearDown();
    }

    // The colour painted in a column of the list, near the bottom of its visible area (below
    // the rows, away from any text).
    static QColor PaintedColour(QTreeView *view, int column)
    {
        const QImage shot = view->viewport()->grab().toImage();
        const int x = view->header()->sectionViewportPosition(column) + view->header()->sectionSize(column) / 2;
        return QColor(shot.pixel(std::clamp(x, 0, shot.width() - 1), shot.height() - 3));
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.focused->hasFocus(); }, 2000));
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

// The main window's hint window, check-box pictures, theme recolouring, tab close button and
// the log window that goes away with its last owner.
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/FrameLooks.h"
#include "app/HintWindow.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/Umain.h"
#include "app/WindowServices.h"
#include "platform/KeepAwake.h"

namespace {

// Builds a complete main window for the running test and checks what its helpers paint and how it
// reacts to events in other windows. Tests send events straight to widgets, and the window's
// application-wide handling turns them into a shown hint, a hidden close button or a hidden log
// window. The current hint, HintText, the hint look, ImageList3 and MainHooks are global state,
// which is why SetUp and TearDown reset what the tests change. Two plain tests ahead of the
// fixture tests cover the arithmetic of hint position and gradient.
class FrameLooks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A loopback address keeps the new window from reaching out to the network.
        Homepage = QStringLiteral("http://127.0.0.1:9/");
        UseDryRunKeepAwake();
        InstallFrameHooks();
        window = new TFmain;
        HintText.clear();
    }
    void TearDown() override
    {
        // The current hint belongs to no test variable, so it has to be taken down here before the
        // next test looks at Current().
        TMyHintWindow::HideCurrent();
        // The look chosen by SetHintLook applies to the whole program and would carry over into
        // later tests.
        FollowDesktopHintLook();
        delete window;
        MainHooks = TMainHooks{};
        HintText.clear();
    }
    TFmain *window = nullptr;
};

// Renders the widget into an image instead of reading the screen, so windows lying over it do not
// matter. The coordinates are image pixels, which equal widget pixels at a device pixel ratio of
// 1.
QColor PixelAt(QWidget *w, int x, int y)
{
    return w->grab().toImage().pixelColor(x, y);
}

} // namespace

TEST(HintPlacement, StaysOnTheMonitorOfTheActiveWindow)
{
    // The right and bottom edges pull the hint back: 950 + 100 passes 1000, so x becomes 900, and
    // 790 + 20 passes 800, so y becomes 780. A hint 500 wide on a monitor of 300 would land at
    // -200, so the left edge has to win last. On the second monitor the right edge is 2000, which
    // gives 1900.
    struct Case {
        QRect monitor;
        QPoint wanted;
        QSize size;
        QPoint expected;
    } cases[] = {
        {{0, 0, 1000, 800}, {50, 50}, {100, 20}, {50, 50}},       // fits
        {{0, 0, 1000, 800}, {950, 50}, {100, 20}, {900, 50}},     // ends at the right edge
        {{0, 0, 1000, 800}, {-30, 50}, {100, 20}, {0, 50}},       // never left of the monitor
        {{0, 0, 1000, 800}, {50, 790}, {100, 20}, {50, 780}},     // 20 pixels above the bottom
        {{0, 0, 1000, 800}, {50, 780}, {100, 20}, {50, 780}},     // just high enough
        {{0, 0, 300, 800}, {10, 10}, {500, 20}, {0, 10}},         // wider than the monitor
        {{1000, 0, 1000, 800}, {1950, 10}, {100, 20}, {1900, 10}}, // a second monitor
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlaceHint(c.wanted, c.size, c.monitor), c.expected) << c.wanted.x() << "," << c.wanted.y();
}

TEST(HintPlacement, GradientRowsRunFromWhiteToPaleBlueGrey)
{
    EXPECT_EQ(HintGradientRow(0, 10), QColor(255, 255, 255));
    // Each step adds the difference times the row over the height, rounded up.
    EXPECT_EQ(HintGradientRow(5, 10), QColor(242, 242, 248));
    // Red and green fall by 26 over the height and blue by 15. For row 9 of 10 that is -23.4,
    // rounded up to -23, giving 232, and -13.5, rounded up to -13, giving 242.
    EXPECT_EQ(HintGradientRow(9, 10), QColor(232, 232, 242));
    // A row equal to the height lies one past the last painted row and yields the full end colour.
    EXPECT_EQ(HintGradientRow(10, 10), QColor(229, 229, 240));
    for (int y = 1; y < 40; ++y)
        EXPECT_LE(HintGradientRow(y, 40).red(), HintGradientRow(y - 1, 40).red());
}

TEST_F(FrameLooks, ThreeLooksDifferInSizeColoursAndShape)
{
    QWidget host;
    host.resize(200, 100);
    host.show();
    const QString text = QStringLiteral("Scan the selected profiles");
    const QFontMetrics metrics(window->font());
    // The measuring width of 10000 keeps the text on one line, so the sizes below are the bare
    // text plus the margins of the look.
    const QRect measured = metrics.boundingRect(QRect(0, 0, 10000, 0), Qt::AlignLeft | Qt::TextWordWrap, text);

    // The hints are not deleted here. Activating the next one replaces the current one, and
    // TearDown hides the last.
    auto *flat = new TMyHintWindow(THintLook::Flat);
    ASSERT_TRUE(flat->ActivateHint(QRect(10, 10, 1, 1), text, &host));
    EXPECT_EQ(flat->size(), QSize(measured.width() + 10, measured.height() + 6));
    EXPECT_EQ(PixelAt(flat, 0, 0), QColor(118, 118, 118)); // plain outline
    // Column 2 in row 1 lies inside the outline and left of the text, so the sampled colour is
    // pure background.
    EXPECT_EQ(PixelAt(flat, 2, 1), HintGradientRow(1, flat->height()));
    EXPECT_EQ(PixelAt(flat, 2, flat->height() - 2), HintGradientRow(flat->height() - 2, flat->height()));
    EXPECT_TRUE(flat->mask().isEmpty());
    EXPECT_EQ(flat->Text(), text);
    // Copied now, because activating the next hint retires this one and its pointer should not be
    // used afterwards.
    const QSize flatSize = flat->size();

    auto *classic = new TMyHintWindow(THintLook::Classic);
    ASSERT_TRUE(classic->ActivateHint(QRect(10, 10, 1, 1), text, &host));
    EXPECT_EQ(TMyHintWindow::Current(), classic); // one hint at a time
    EXPECT_EQ(classic->size(), flatSize);
    EXPECT_EQ(PixelAt(classic, 2, 1), classic->palette().color(QPalette::ToolTipBase));
    EXPECT_EQ(PixelAt(classic, 0, 0), classic->palette().color(QPalette::WindowText));

    auto *rounded = new TMyHintWindow(THintLook::Rounded);
    ASSERT_TRUE(rounded->ActivateHint(QRect(10, 10, 1, 1), text, &host));
    EXPECT_EQ(rounded->size(), QSize(measured.width() + 16, measured.height() + 10));
    EXPECT_FALSE(rounded->mask().isEmpty());
    // The mask cuts the window to its rounded shape: two pixels on the diagonal of the corner are
    // outside, the centre is inside.
    EXPECT_FALSE(rounded->mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(rounded->mask().contains(QPoint(1, 1))); // a rounded corner
    EXPECT_TRUE(rounded->mask().contains(QPoint(rounded->width() / 2, rounded->height() / 2)));
    EXPECT_EQ(PixelAt(rounded, rounded->width() / 2, 4), HintGradientRow(4, rounded->height()));
}

TEST_F(FrameLooks, HintTextComesFromToolButtonsAndTreesShowOnlyWhatWasSet)
{
    // Fixes the look, so the result does not depend on the desktop's own hint style.
    SetHintLook(THintLook::Flat);
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *button = new QToolButton(&host);
    button->setObjectName(QStringLiteral("SpeedButton1"));
    button->setToolTip(QStringLiteral("Rebuild – Ünïcode ✓"));
    auto *tree = new QTreeView(&host);
    layout->addWidget(button);
    layout->addWidget(tree);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    // The help event is sent by hand, which avoids waiting for the toolkit's tooltip delay. Its
    // text comes from the button's tooltip and is also left in HintText.
    QHelpEvent help(QEvent::ToolTip, QPoint(3, 3), button->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(button, &help);
    ASSERT_NE(TMyHintWindow::Current(), nullptr);
    EXPECT_EQ(TMyHintWindow::Current()->Text(), QStringLiteral("Rebuild – Ünïcode ✓"));
    EXPECT_EQ(HintText, QStringLiteral("Rebuild – Ünïcode ✓"));
    // The hint must not take the focus, or typing in the window below would be interrupted.
    EXPECT_TRUE(TMyHintWindow::Current()->testAttribute(Qt::WA_ShowWithoutActivating));

    // Any key hides it.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // The key goes to the tree and not to the button, so the hint is hidden by handling that
    // watches the whole program.
    QApplication::sendEvent(tree, &key);
    EXPECT_EQ(TMyHintWindow::Current(), nullptr);

    // A tree view shows only the hint its own handlers put into HintText.
    HintText.clear();
    auto *none = new TMyHintWindow(THintLook::Flat);
    // With HintText empty, a tree refuses the hint whatever text is passed in. The refused window
    // does not become the current one, so the caller still has to delete it.
    EXPECT_FALSE(none->ActivateHint(QRect(0, 0, 1, 1), QStringLiteral("ignored"), tree));
    delete none;
    HintText = QStringLiteral("C:/roms – ünïcode");
    auto *some = new TMyHintWindow(THintLook::Flat);
    // The passed text stands for a lossy version of the name. HintText wins over it and keeps the
    // Unicode letters.
    ASSERT_TRUE(some->ActivateHint(QRect(0, 0, 1, 1), QStringLiteral("8-bit ?"), tree));
    EXPECT_EQ(some->Text(), HintText);

    // Moving over a tool button makes its hint the next one.
    HintText.clear();
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), button->mapToGlobal(QPointF(2, 2)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(button, &move);
    EXPECT_EQ(HintText, button->toolTip());
}

TEST_F(FrameLooks, CheckPicturesAreBuiltAtStartAndThemeChangeKeepsBarsGreen)
{
    // An assertion that stops the test, since the comparisons below index up to 5. Pictures 0 to 2
    // are the classic set, 3 to 5 the themed one.
    ASSERT_EQ(ImageList3.size(), 6); // the main window's creation built them
    for (const QPixmap &picture : std::as_const(ImageList3)) {
        EXPECT_EQ(picture.size(), QSize(16, 16));
        EXPECT_EQ(picture.toImage().pixelColor(0, 0).alpha(), 0); // transparent background
    }
    // Converted to images because QPixmap has no comparison of contents.
    const auto image = [](int i) { return ImageList3[i].toImage(); };
    EXPECT_EQ(image(1), image(2));    // classic: checked twice
    EXPECT_NE(image(0), image(1));    // classic unchecked and checked differ
    EXPECT_NE(image(3), image(4));    // themed unchecked, checked
    EXPECT_NE(image(4), image(5));    // themed checked, mixed
    EXPECT_NE(image(0), image(3));    // the classic frame is drawn over the themed part

    QWidget other;
    other.setObjectName(QStringLiteral("Fother"));
    auto *bar = new QProgressBar(&other);
    // Red is set first, so the green found afterwards can only come from the refresh. The bar sits
    // in a separate top-level window, which shows that the refresh reaches beyond the main window.
    QPalette red = bar->palette();
    red.setColor(QPalette::Highlight, Qt::red);
    bar->setPalette(red);
    window->RefreshThemeColors();
    EXPECT_EQ(bar->palette().color(QPalette::Highlight), QColor(0, 128, 0));
}

TEST_F(FrameLooks, TabCloseButtonSitsOnTheActiveTabOnly)
{
    QWidget host;
    host.resize(500, 300);
    auto *layout = new QVBoxLayout(&host);
    auto *tabs = new QTabWidget(&host);
    for (const char *name : {"Profiles", "Sega - Mega Drive", "Atari - 2600", "Nintendo - NES"})
        tabs->addTab(new QWidget, QString::fromLatin1(name));
    layout->addWidget(tabs);
    auto *elsewhere = new QLabel(QStringLiteral("status"), &host);
    layout->addWidget(elsewhere);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    tabs->setCurrentIndex(2);

    QLabel *button = window->StaticText1;
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->objectName(), QStringLiteral("StaticText1"));
    EXPECT_EQ(button->size(), QSize(11, 11));
    EXPECT_EQ(button->text(), QStringLiteral("X"));

    // Offset 1: the first tab cannot be closed, so strip tab 1 is page 2.
    QTabBar *bar = tabs->tabBar();
    const QRect active = bar->tabRect(1);
    // Page 2 is current and the offset is 1, so strip tab 1 counts as the active one. The position
    // is given in coordinates of the tab bar.
    window->PlaceTabCloseButton(&host, tabs, 1, active.center().x(), active.center().y());
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->parentWidget(), &host);
    // The button has become a child of the host, so the tab's edge is mapped from the bar to the
    // screen and back into the host. QRect::right() is the last pixel inside, hence the + 1 on
    // both sides of the comparison, and a gap of 4 pixels remains.
    const QPoint rightEnd = host.mapFromGlobal(bar->mapToGlobal(QPoint(active.right() + 1, active.center().y())));
    EXPECT_EQ(button->geometry().right() + 1, rightEnd.x() - 4);
    EXPECT_TRUE(button->geometry().intersects(QRect(host.mapFromGlobal(bar->mapToGlobal(active.topLeft())), active.size())));

    // Over another tab it goes away; back over the active one it comes back.
    const QRect other = bar->tabRect(2);
    window->PlaceTabCloseButton(&host, tabs, 1, other.center().x(), other.center().y());
    EXPECT_FALSE(button->isVisible());
    window->PlaceTabCloseButton(&host, tabs, 1, active.center().x(), active.center().y());
    EXPECT_TRUE(button->isVisible());

    // The mouse moving anywhere off the strips hides it.
    QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), elsewhere->mapToGlobal(QPointF(2, 2)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(elsewhere, &move);
    EXPECT_FALSE(button->isVisible());

    // Its click hides it and hands it to the tab strip's owner.
    QWidget *clicked = nullptr;
    MainHooks.StaticText1Click = [&clicked](QWidget *closeButton) { clicked = closeButton; };
    window->PlaceTabCloseButton(&host, tabs, 1, active.center().x(), active.center().y());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked, button);
    EXPECT_FALSE(button->isVisible());
    // The handler receives just the button. This property tells it which tab strip the click was
    // meant for.
    EXPECT_EQ(button->property("tabStrip").value<QObject *>(), tabs);
    // The button is still a child of the host, which is destroyed at the end of this function.
    // Handing it back lets the main window own it until TearDown.
    button->setParent(window); // the host goes first
}

TEST_F(FrameLooks, LogWindowIsHiddenOnceNoOwnerIsOpen)
{
    // The log window is not registered with the main window here. Its object name has to be enough
    // for it to be recognised, as is the owner's.
    QWidget log;
    log.setObjectName(QStringLiteral("Flog"));
    auto *owner = new QWidget;
    owner->setObjectName(QStringLiteral("Fscan"));
    TFmain::PrepareForm(owner);
    owner->show();
    log.show();
    // The check for open owners runs later from the event loop, so the loop needs a moment before
    // either result can be judged.
    QTest::qWait(30);
    EXPECT_TRUE(log.isVisible()); // its owner is open

    owner->close();
    delete owner;
    QTest::qWait(30);
    EXPECT_FALSE(log.isVisible());
}

TEST_F(FrameLooks, PageChangeHoldsTheFolderTreeUntilTheNewPageShows)
{
    std::vector<bool> busy;
    MainHooks.SetFolderTreeBusy = [&busy](bool on) { busy.push_back(on); };
    QTabWidget *pages = window->PageControl1;
    ASSERT_EQ(pages->currentIndex(), 0);
    // A real click sends this signal before the page changes. The tree is marked busy at the click
    // and released once the new page shows, which gives the pair true, false.
    emit pages->tabBarClicked(1);
    pages->setCurrentIndex(1);
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(pages->property("tag").toInt(), 1);
    busy.clear();
    // No page change follows a click on the current tab, so a busy mark set here would never be
    // released.
    emit pages->tabBarClicked(1); // the page already showing
    EXPECT_TRUE(busy.empty());
}

TEST_F(FrameLooks, TabCloseButtonOutlivesTheWindowItLastServed)
{
    auto *chat = new QWidget;
    auto *tabs = new QTabWidget(chat);
    tabs->addTab(new QWidget, QStringLiteral("Lobby"));
    tabs->resize(300, 200);
    chat->show();
    const QRect tab = tabs->tabBar()->tabRect(0);
    window->PlaceTabCloseButton(chat, tabs, 0, tab.center().x(), tab.center().y());
    EXPECT_EQ(window->StaticText1->parentWidget(), chat);
    delete chat;
    // The button was a child of the deleted window and died with it. The pointer has to read as
    // null, since the mouse handling and the next placement both look at it.
    EXPECT_EQ(window->StaticText1, nullptr);
    QLabel elsewhere;
    QMouseEvent move(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&elsewhere, &move); // nothing left to hide

    QWidget host;
    auto *strip = new QTabWidget(&host);
    strip->addTab(new QWidget, QStringLiteral("Sega - Mega Drive"));
    strip->resize(300, 200);
    host.show();
    const QRect first = strip->tabBar()->tabRect(0);
    window->PlaceTabCloseButton(&host, strip, 0, first.center().x(), first.center().y());
    // Placing the button again has to create a new one, because the first no longer exists.
    ASSERT_NE(window->StaticText1, nullptr);
    EXPECT_TRUE(window->StaticText1->isVisible());
    window->StaticText1->setParent(window);
}

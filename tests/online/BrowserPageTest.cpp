// The browser page on the main window with a page view that needs no engine: opening rules,
// tabs, navigation buttons, the error page, address completion and the favourites window.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QTreeWidget>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QStringListModel>
#include <QTabWidget>
#include <QTest>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "app/BrowserInfoPage.h"
#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/UData.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/WorkFolders.h"
#include "online/BrowserHooks.h"
#include "online/BrowserPage.h"
#include "online/Ufavorites.h"
#include "online/UrlsDatabase.h"
#include "platform/KeepAwake.h"
#include "tests/common/ShownTexts.h"
#include "tests/common/TestSupport.h"
#include "tests/online/SortColourCheck.h"
#include "tests/online/FakeBrowserView.h"

namespace {

// Runs the real main window and browser page on FakeBrowserView, which stands in for an engine and
// records what it is asked to do. SetUp installs hooks, engine and desktop opener before it builds
// the window, because a window built without an engine has no browser page. Tests act through the
// page's methods, MainHooks, button clicks or signals emitted on the fake view, then read the
// widgets, the view's records and the list of desktop addresses. TearDown closes the databases,
// deletes the window and resets the globals.
class BrowserPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // These settings live outside the fixture, so a value left by another test would otherwise
        // decide which page a new tab shows and where addresses open.
        Homepage.clear();
        OwnWB = true;
        UseDryRunKeepAwake();
        InstallDataModuleHooks();
        InstallBrowserHooks();
        // The factory is called for the views the page needs; the text beside it is the version
        // shown in Panel76.
        SetBrowserEngine([](QWidget *parent) -> TBrowserView * { return new FakeBrowserView(parent); },
                         QStringLiteral("Fake engine 1.0"));
        // Addresses meant for the desktop are only recorded, so no real program starts. The lambda
        // holds this fixture's pointer and must be removed before the fixture goes.
        SetDesktopOpener([this](const QString &address) { desktop << address; });
        CreateDataModule();
        window = new TFmain;
        window->resize(1000, 700);
        page = BrowserPage();
        // A fatal failure in SetUp keeps the test body from running on a null page; TearDown still
        // runs.
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override
    {
        DataModule1->CloseAllDatabases();
        delete window;
        // Hooks, engine and opener outlive the fixture, so they are reset here; the next SetUp
        // installs them afresh.
        MainHooks = TMainHooks{};
        SetBrowserEngine(nullptr, QString());
        SetDesktopOpener(nullptr);
        OwnWB = true;
    }

    // The cast holds because the installed factory makes nothing but FakeBrowserView. The view is
    // looked up at each call, so after a tab change the result is another view with its own
    // counters.
    FakeBrowserView *Active() { return static_cast<FakeBrowserView *>(page->ActiveBrowser()); }
    // Names in the order shown on the tab bar. A name keeps the number its tab got when it was
    // made, so a list tells both which tabs are left and where they moved.
    QStringList TabNames()
    {
        QStringList names;
        for (int i = 0; i < page->PageControl3->count(); ++i)
            names << page->PageControl3->widget(i)->objectName();
        return names;
    }
    // Gives null while the address box has no completer, so callers check it before the first use.
    QStringListModel *CompletionList()
    {
        auto *completer = page->ComboBox3->findChild<QCompleter *>(QStringLiteral("AddressCompleter"));
        return completer ? static_cast<QStringListModel *>(completer->model()) : nullptr;
    }

    // Deleted by TearDown; a test that replaces the window must delete the old one itself.
    TFmain *window = nullptr;
    // Not deleted here; it is no longer valid once its window is gone.
    TBrowserPage *page = nullptr;
    QStringList desktop;
};

} // namespace

TEST_F(BrowserPageTest, StartsWithOneStartPageTabAndTheEngineVersion)
{
    EXPECT_TRUE(window->PageControl1->isTabVisible(3));
    // One number ties a tab's parts together: TWB_0 is the tab, WB_0 its view, PWB_0 its progress
    // bar and XWB_0 its status label.
    EXPECT_EQ(TabNames(), QStringList{"TWB_0"});
    ASSERT_NE(Active(), nullptr);
    EXPECT_EQ(Active()->objectName(), "WB_0");
    EXPECT_TRUE(page->findChild<QProgressBar *>(QStringLiteral("PWB_0")));
    EXPECT_TRUE(page->findChild<QWidget *>(QStringLiteral("XWB_0")));
    EXPECT_EQ(Active()->Address(), "about:blank");
    EXPECT_TRUE(Active()->Html().contains("info.png"));
    // The start page is given as HTML text, so it needs a base address for relative names such as
    // a picture file.
    EXPECT_EQ(Active()->lastBase, QUrl::fromLocalFile(WorkFolder()));
    EXPECT_EQ(page->PageControl3->tabText(0), GetLangText(454));
    EXPECT_EQ(page->Panel72->text(), "1");
    EXPECT_EQ(page->Panel76->text(), "Fake engine 1.0");
    EXPECT_TRUE(QFileInfo::exists(ProgramFolder() + QStringLiteral("urls.lst")));
}

TEST_F(BrowserPageTest, OpeningRules)
{
    // about:blank in any case does nothing; a non-empty address reuses an idle blank tab.
    page->OpenUrl(QStringLiteral(" ABOUT:Blank "), true, true);
    EXPECT_EQ(page->TabCount(), 1);
    // The second argument asks for a new tab and the third forces the internal page. The count
    // stays 1 because the only tab is still blank.
    page->OpenUrl(QStringLiteral("http://one.example/"), true, true);
    EXPECT_EQ(page->TabCount(), 1);
    EXPECT_EQ(Active()->Address(), "http://one.example/");
    EXPECT_EQ(page->ComboBox3->currentText(), "http://one.example/");
    EXPECT_EQ(window->PageControl1->currentIndex(), 3);

    // A new tab for an address when the active one shows a page; an empty address gives the start page.
    page->OpenUrl(QStringLiteral("https://two.example/"), true, false);
    EXPECT_EQ(TabNames(), (QStringList{"TWB_0", "TWB_1"}));
    EXPECT_TRUE(page->ComboBox3->property("secure").toBool());
    page->OpenUrl(QString(), true, true);
    EXPECT_EQ(page->TabCount(), 3);
    EXPECT_EQ(Active()->Address(), "about:blank");

    // Schemes the browser does not open are refused, in the page and on the desktop.
    page->OpenUrl(QStringLiteral("http://three.example/"), false, true);
    for (const char *bad : {"javascript:alert(1)", "data:text/html,x", "ftp://x.example/f"}) {
        page->OpenUrl(QLatin1String(bad), false, true);
        MainHooks.OpenUrl(QLatin1String(bad), true, false);
    }
    // The list belongs to the active view and holds just the good address, so the refused ones did
    // not even reach the view.
    EXPECT_EQ(Active()->navigations, QStringList{"http://three.example/"});

    // With the internal-browser setting off, callers that do not force the page go to the desktop.
    OwnWB = false;
    // Of these three calls only the first may arrive at the desktop: the second has a refused
    // scheme and the third names a file that does not exist.
    MainHooks.OpenUrl(QStringLiteral("http://four.example/"), true, false);
    MainHooks.OpenUrl(QStringLiteral("javascript:alert(1)"), true, false);
    MainHooks.OpenUrl(QStringLiteral("/no/such/report.html"), true, false);
    EXPECT_EQ(desktop, QStringList{"http://four.example/"});
    EXPECT_EQ(page->TabCount(), 3);
    page->SearchWeb(QStringLiteral("a b&c"), false, true); // the page's own search forces the page
    EXPECT_TRUE(Active()->Address().endsWith(QStringLiteral("a+b%26c&ie=utf-8&oe=utf-8")));
    EXPECT_EQ(desktop.size(), 1);
}

TEST_F(BrowserPageTest, BrowserPageHiddenWithoutEngine)
{
    // The fixture's window was built with an engine, so it is taken down in TearDown's order and a
    // new one is built after the engine is removed.
    DataModule1->CloseAllDatabases();
    delete window;
    SetBrowserEngine(nullptr, QString());
    window = new TFmain;
    EXPECT_FALSE(window->PageControl1->isTabVisible(3));
    EXPECT_EQ(BrowserPage(), nullptr);
    // Even a call that forces the page ends at the desktop when there is no page, and the
    // desktop's own rules still refuse the missing file after it.
    MainHooks.OpenUrl(QStringLiteral("https://five.example/"), true, true);
    MainHooks.OpenUrl(QStringLiteral("file:///etc/passwd-missing"), true, true);
    EXPECT_EQ(desktop, QStringList{"https://five.example/"});
    // The old page went with the first window, so the pointer must not be used again.
    page = nullptr;
}

TEST_F(BrowserPageTest, BackForwardAndTabState)
{
    EXPECT_FALSE(page->SpeedButton56->isEnabled());
    page->OpenUrl(QStringLiteral("http://a.example/"), false, true);
    page->OpenUrl(QStringLiteral("http://b.example/"), false, true);
    EXPECT_TRUE(page->SpeedButton56->isEnabled());
    EXPECT_FALSE(page->SpeedButton57->isEnabled());
    // Going back from b to a leaves b ahead, which is why the forward button and the menu entry
    // Next1 become enabled together.
    page->SpeedButton56->click();
    EXPECT_EQ(Active()->Address(), "http://a.example/");
    EXPECT_EQ(page->ComboBox3->currentText(), "http://a.example/");
    EXPECT_TRUE(page->SpeedButton57->isEnabled());
    EXPECT_TRUE(page->Next1->isEnabled());
    page->SpeedButton57->click();
    EXPECT_EQ(Active()->Address(), "http://b.example/");
    // Only the start of the caption is compared, while the tooltip must carry the whole title.
    EXPECT_TRUE(page->PageControl3->tabText(0).startsWith(QStringLiteral("Title of")));
    EXPECT_EQ(page->PageControl3->tabToolTip(0), "Title of http://b.example/");

    // Busy: the stop button and the busy status; then stopped.
    emit Active()->ProgressChanged(40, true);
    EXPECT_TRUE(page->SpeedButton54->isEnabled());
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("XWB_0"))->text(), GetLangText(456));
    emit Active()->ProgressChanged(100, false);
    EXPECT_FALSE(page->SpeedButton54->isEnabled());
    EXPECT_EQ(page->findChild<QLabel *>(QStringLiteral("XWB_0"))->text(), GetLangText(147));

    // Zoom: position = 1000 - percent; refresh does nothing on a blank page.
    page->TrackBar1->setValue(850);
    EXPECT_EQ(Active()->zoom, 150);
    page->SpeedButton71->click();
    EXPECT_EQ(Active()->zoom, 100);
    page->SpeedButton55->click();
    EXPECT_EQ(Active()->reloads, 1);
    page->OpenUrl(QString(), true, true);
    page->SpeedButton55->click();
    // This is the new blank tab's own counter, so 0 means that the click did not reach this view;
    // the 1 above belongs to the earlier tab.
    EXPECT_EQ(Active()->reloads, 0);
}

TEST_F(BrowserPageTest, UnreachableHostShowsOurErrorPage)
{
    // The ending .invalid is reserved and cannot name a real host.
    page->OpenUrl(QStringLiteral("http://nowhere.invalid/"), false, true);
    EXPECT_EQ(Active()->Title(), GetLangText(479));
    EXPECT_TRUE(Active()->Html().contains("error.png"));
    // The error page is HTML set by the program, so the box shows about:blank and not the address
    // that failed.
    EXPECT_EQ(page->ComboBox3->currentText(), "about:blank");
    EXPECT_EQ(page->PageControl3->tabText(0), GetLangText(479));
}

TEST_F(BrowserPageTest, ClosingTabs)
{
    page->OpenUrl(QStringLiteral("http://a.example/"), false, true);
    page->OpenUrl(QStringLiteral("http://b.example/"), true, true);
    page->OpenUrl(QStringLiteral("http://c.example/"), true, true);
    EXPECT_EQ(TabNames(), (QStringList{"TWB_0", "TWB_1", "TWB_2"}));
    // Index 1 is the tab with b.example; after it closes, c.example slides from index 2 to 1 and
    // becomes active.
    page->PageControl3->setCurrentIndex(1);
    page->SpeedButton52->click();
    EXPECT_EQ(TabNames(), (QStringList{"TWB_0", "TWB_2"}));
    EXPECT_EQ(Active()->Address(), "http://c.example/"); // the tab that took its place
    EXPECT_EQ(page->ComboBox3->currentText(), "http://c.example/");
    EXPECT_EQ(page->Panel72->text(), "2");
    // The closed tab's progress bar must be gone as well, since a later tab takes number 1 and
    // uses the same names again.
    EXPECT_EQ(page->findChild<QProgressBar *>(QStringLiteral("PWB_1")), nullptr);
    // A new tab takes the smallest free number.
    page->OpenUrl(QString(), true, true);
    // The free number 1 is reused but the tab is added at the end, so numbers say nothing about
    // positions.
    EXPECT_EQ(TabNames(), (QStringList{"TWB_0", "TWB_2", "TWB_1"}));

    // Closing the last tab activates the new last one; closing the only tab leaves a start page.
    page->PageControl3->setCurrentIndex(2);
    page->SpeedButton52->click();
    EXPECT_EQ(Active()->Address(), "http://c.example/");
    // Two tabs are left at this point, TWB_0 and TWB_2, and this one call closes both and leaves a
    // fresh start page.
    MainHooks.SpeedButton59Click();
    EXPECT_EQ(page->TabCount(), 1);
    EXPECT_EQ(Active()->Address(), "about:blank");
    EXPECT_EQ(page->Panel72->text(), "1");
}

TEST_F(BrowserPageTest, TabMenuActsOnTheTabUnderTheMouse)
{
    // No menu may wait for a person: whatever pops up is closed soon.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    });
    guard.start(500);
    page->OpenUrl(QStringLiteral("http://a.example/"), false, true);
    page->OpenUrl(QStringLiteral("http://b.example/"), true, true);
    page->OpenUrl(QStringLiteral("http://c.example/"), true, true);
    window->FirstShowMarker = 1;
    window->show();
    // Climbs from the page to the ancestor that is a direct tab of the main window and selects it,
    // because the tab bar has to be on screen for real mouse clicks and a visible menu.
    for (QWidget *w = page; w; w = w->parentWidget())
        if (const int index = window->PageControl1->indexOf(w); index >= 0)
            window->PageControl1->setCurrentIndex(index);
    QTabBar *bar = page->PageControl3->tabBar();
    // The tab's place is asked for at each click, so it stays right after tabs have been moved or
    // closed.
    auto rightClick = [&](int tab) { QTest::mouseClick(bar, Qt::RightButton, {}, bar->tabRect(tab).center()); };
    page->PageControl3->setCurrentIndex(2);

    // The middle tab can move both ways, the first cannot go first and the last cannot go last.
    struct Case
    {
        int tab;
        bool first, last;
    } cases[] = {{1, true, true}, {0, false, true}, {2, true, false}};
    for (const Case &c : cases) {
        rightClick(c.tab);
        auto *menu = page->PageControl3->findChild<QMenu *>(QStringLiteral("PopupMenu6"));
        ASSERT_TRUE(menu);
        // The right click itself selects the tab, so the menu acts on the tab under the mouse
        // although index 2 was active before.
        EXPECT_EQ(page->PageControl3->currentIndex(), c.tab);
        EXPECT_TRUE(menu->isVisible());
        auto action = [&](const char *name) { return menu->findChild<QAction *>(QLatin1String(name)); };
        // Fatal on a missing entry, because the checks below use these pointers.
        ASSERT_TRUE(action("Newtab1") && action("Gotofirst1") && action("Gotolast1") && action("Close1"));
        EXPECT_TRUE(action("Newtab1")->isVisible());
        EXPECT_EQ(action("Gotofirst1")->isEnabled(), c.first) << c.tab;
        EXPECT_EQ(action("Gotolast1")->isEnabled(), c.last) << c.tab;
        menu->close();
    }
    // The menu is closed before the action is triggered; an action works without its menu on
    // screen, and no popup is left to catch the next click.
    auto choose = [&](int tab, const char *name) {
        rightClick(tab);
        auto *menu = page->PageControl3->findChild<QMenu *>(QStringLiteral("PopupMenu6"));
        menu->close();
        menu->findChild<QAction *>(QLatin1String(name))->trigger();
    };
    // Index 1 is TWB_1, so 0,1,2 becomes 0,2,1 and the moved tab stays active.
    choose(1, "Gotolast1");
    EXPECT_EQ(TabNames(), (QStringList{"TWB_0", "TWB_2", "TWB_1"}));
    EXPECT_EQ(Active()->Address(), "http://b.example/");
    // Index 1 is now TWB_2 with c.example; moving it to the front gives 2,0,1.
    choose(1, "Gotofirst1");
    EXPECT_EQ(TabNames(), (QStringList{"TWB_2", "TWB_0", "TWB_1"}));
    EXPECT_EQ(page->ComboBox3->currentText(), "http://c.example/");
    choose(2, "Close1");
    EXPECT_EQ(TabNames(), (QStringList{"TWB_2", "TWB_0"}));
    EXPECT_EQ(page->Panel72->text(), "2");
    choose(0, "Newtab1");
    EXPECT_EQ(page->TabCount(), 3);
    EXPECT_EQ(Active()->Address(), "about:blank");
}

TEST_F(BrowserPageTest, NewWindowRequestOpensATab)
{
    page->OpenUrl(QStringLiteral("http://a.example/"), false, true);
    // A window asked for by a page becomes a new active tab, and the next request comes from that
    // tab's view.
    emit Active()->NewWindowRequested(QUrl(QStringLiteral("http://popup.example/")));
    EXPECT_EQ(page->TabCount(), 2);
    EXPECT_EQ(Active()->Address(), "http://popup.example/");
    // Requests from a page obey the same scheme rules as typed addresses, so no empty tab appears
    // either.
    emit Active()->NewWindowRequested(QUrl(QStringLiteral("javascript:alert(1)")));
    EXPECT_EQ(page->TabCount(), 2);
}

TEST_F(BrowserPageTest, AddressCompletionFromHistory)
{
    page->OpenUrl(QStringLiteral("http://www.games.example/arcade/list.html"), false, true);
    page->OpenUrl(QStringLiteral("http://gamma.example/"), false, true);
    QLineEdit *edit = page->ComboBox3->lineEdit();
    edit->clear();
    edit->setFocus();

    QTest::keyClicks(edit, QStringLiteral("GA"));
    // Case is ignored for the match, but the typed letters stay as they are: "GA" is kept and
    // "mes.example" is added as selected text.
    EXPECT_EQ(edit->text(), "GAmes.example");
    EXPECT_EQ(edit->selectedText(), "mes.example");
    ASSERT_NE(CompletionList(), nullptr);
    EXPECT_EQ(CompletionList()->stringList(),
              (QStringList{"GAmes.example", "GAmes.example/arcade", "GAmes.example/arcade/list.html", "GAmma.example"}));

    // Typing replaces the completed part; Backspace does not complete again.
    QTest::keyClicks(edit, QStringLiteral("mm"));
    EXPECT_EQ(edit->text(), "GAmma.example");
    // Backspace removes just the selected "a.example". Completing again at once would make it
    // impossible to shorten the text.
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), "GAmm");

    // After a text without completion, typing on at the end asks nothing more.
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("zz"));
    EXPECT_EQ(edit->text(), "zz");
    EXPECT_EQ(CompletionList()->rowCount(), 0);
    QTest::keyClicks(edit, QStringLiteral("%_"));
    EXPECT_EQ(edit->text(), "zz%_");

    // Enter opens the box's text.
    edit->setText(QStringLiteral("http://typed.example/"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(Active()->Address(), "http://typed.example/");
}

TEST_F(BrowserPageTest, FavouritesWindowAddsDeletesAndOpens)
{
    page->OpenUrl(QStringLiteral("http://a.example/"), false, true);
    TFfavorites favourites(window);
    // A name of blanks only is accepted, and its row is shown as "---".
    favourites.Edit1->setText(QStringLiteral("  "));
    favourites.Edit2->setText(QStringLiteral("http://a.example/"));
    QPixmap picture(16, 16);
    picture.fill(Qt::red);
    favourites.SetPagePicture(QIcon(picture));
    favourites.show();
    favourites.SpeedButton1->click();
    for (const char *address : {"http://b.example/", "http://c.example/", "http://d.example/"}) {
        favourites.Edit1->setText(QLatin1String(address).mid(7, 1));
        favourites.Edit2->setText(QLatin1String(address));
        favourites.SpeedButton1->click();
    }
    QTreeWidget *list = favourites.VirtualStringTree2;
    ASSERT_EQ(list->topLevelItemCount(), 4);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "---");
    EXPECT_EQ(list->currentItem()->text(1), "http://d.example/"); // the added row is selected

    // The sorted column is painted in the button colour, and follows a header click.
    ExpectSortColourFollowsHeaderClicks(list);
    // The check before this changes the sorting, so a click on the name column restores the order
    // the indexes below need: "---", b, c, d.
    emit list->header()->sectionClicked(0);

    // Delete two rows that are not next to each other: exactly those go.
    list->clearSelection();
    list->topLevelItem(1)->setSelected(true);
    list->topLevelItem(3)->setSelected(true);
    // NoUpdate moves the current row without touching the selection, which must remain rows 1 and
    // 3.
    list->setCurrentItem(list->topLevelItem(3), 0, QItemSelectionModel::NoUpdate);
    favourites.Delete1Click();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "http://a.example/");
    EXPECT_EQ(list->topLevelItem(1)->text(1), "http://c.example/");
    EXPECT_EQ(list->currentItem(), list->topLevelItem(0));

    // Open: every selected row in a new tab.
    list->selectAll();
    favourites.Open1Click();
    // One tab was open with a.example and each of the two selected rows adds one, giving 3; the
    // row opened last is active.
    EXPECT_EQ(page->TabCount(), 3);
    EXPECT_EQ(Active()->Address(), "http://c.example/");
    favourites.close();

    // Kept in urls.lst across a new start.
    DataModule1->CloseAllDatabases();
    ASSERT_TRUE(OpenUrlsDatabase());
    const QList<TFavourite> kept = LoadFavourites(*OpenedUrlsDatabase());
    ASSERT_EQ(kept.size(), 2);
    EXPECT_FALSE(kept.at(0).icon.isEmpty());
    // The red picture is stored as a bitmap, and bitmap files begin with the letters "BM".
    EXPECT_TRUE(kept.at(0).icon.startsWith("BM"));
}

TEST_F(BrowserPageTest, StartPageEscapesLanguageTexts)
{
    // Replaces two texts with ones that contain markup. The escape \xFEFF, a byte order mark, ends
    // before "head" because "h" is not a hex digit.
    LoadLangTable(QStringLiteral("\xFEFFhead\r\n{\r\n454,\"<script>alert(1)</script>\"\r\n"
                                 "457,\"Type & <b>go</b>\"\r\n}\r\n").toUtf8());
    page->OpenUrl(QString(), true, true);
    const QByteArray html = Active()->Html();
    // The start page has no script tag of its own, so finding one would mean that the text went in
    // unescaped.
    EXPECT_FALSE(html.contains("<script>"));
    EXPECT_TRUE(html.contains("&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_TRUE(html.contains("Type &amp; &lt;b&gt;go&lt;/b&gt;"));
    // The table is shared by later tests. The checks above are not fatal, so this line is reached
    // even when one of them fails.
    ResetLangTable();
}

// Two browser tabs open in English: after a switch to German nothing of the main window still
// reads in English (the tabs' captions and status lines included), and the switch back gives
// every English text again.
TEST_F(BrowserPageTest, ALanguageSwitchReachesEveryTextOfTheOpenTabs)
{
    // A failed ASSERT leaves the test at once, so the language is set back by a destructor and not
    // by a last statement.
    struct Restore
    {
        ~Restore() { Lang = 0; }
    } restore;
    Lang = 0;
    window->TranslateMainForm();
    // The second tab makes the switch cover the captions and status lines of more than the active
    // tab.
    QTest::mouseClick(page->SpeedButton60, Qt::LeftButton);
    ASSERT_EQ(page->PageControl3->count(), 2);
    window->PageControl1->setCurrentIndex(3);

    const QList<QObject *> roots = {window};
    // Menus are prepared before each reading, so the three snapshots are taken in the same way and
    // can be compared.
    const auto read = [&roots] {
        pelagor::test::PrepareEveryMenu(roots);
        return pelagor::test::ShownTexts(roots);
    };
    // Taken before the switch; it serves as the reference for both comparisons.
    const QMap<QString, QString> english = read();
    pelagor::test::SwitchLanguage(window, 2);
    ASSERT_EQ(Lang, 2);
    const QStringList left = pelagor::test::LeftInEnglish(english, read(), 2);
    EXPECT_TRUE(left.isEmpty()) << qPrintable(left.join(QLatin1Char('\n')));
    pelagor::test::SwitchLanguage(window, 0);
    ASSERT_EQ(Lang, 0);
    // Here the texts must equal the first snapshot, which also finds a text that was translated
    // but did not return to English.
    const QStringList changed = pelagor::test::ChangedTexts(english, read());
    EXPECT_TRUE(changed.isEmpty()) << qPrintable(changed.join(QLatin1Char('\n')));
}

// The profile tab strip and what hangs on it: dragging tabs, the tab menu, the close button,
// closing by status, the list menus (copy, web search, "Go to" set paths), the set images of
// OfflineList profiles and their filters.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QtEndian>
#include <cstdlib>

#include "app/LangTexts.h"
#include "app/ControlHelpers.h"
#include "app/HintWindow.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "library/ScriptedDialogs.h"
#include "platform/db/AbsQuery.h"
#include "tests/views/ProfileTabFixture.h"
#include "views/OfflineFilters.h"
#include "views/SetImages.h"
#include "views/SetPaths.h"
#include "views/TabMenus.h"
#include "views/TabStrip.h"
#include "views/TabToolbar.h"
#include "views/Uofflinefilters.h"

namespace {

QString Id4(qint64 id)
{
    return PadZeros(QString::number(id), 4);
}

// A PNG of the given size filled with one colour.
QByteArray PngBytes(int width, int height, QColor colour)
{
    // RGB32 has no transparency and PNG loses nothing, so a decoded picture has exactly the fill
    // colour. The tests rely on this when they compare single pixels.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The CRC-32 that PNG puts at the end of a chunk, worked out bit by bit: the register starts with
// all bits set, the low bit goes out first, and the result is inverted at the end.
quint32 Crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= quint8(c);
        // Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the polynomial
        // is mixed in only when the bit shifted out was 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Builds one PNG chunk: length, type, body, CRC, with the numbers in big-endian order. The length
// counts the body alone, while the CRC covers type and body. An empty IEND chunk is therefore 12
// bytes long with a length field of 0.
QByteArray Chunk(const char *type, const QByteArray &body)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    const QByteArray typed = QByteArray(type) + body;
    out += typed;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(Crc32(typed), crc.data());
    return out + crc;
}

// A small, valid-looking PNG whose header declares a picture of width x height (RGBA).
QByteArray HugeDimensionPng(quint32 width, quint32 height)
{
    // The header body is always 13 bytes: width, height, bit depth, colour type, then compression,
    // filter and interlace methods, which stay 0 here.
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(width, ihdr.data());
    qToBigEndian<quint32>(height, ihdr.data() + 4);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 6;  // RGBA
    // qCompress puts a four-byte length before the zlib data, which PNG does not have, so it is
    // cut off. The 64 bytes inside are far fewer than the declared picture needs: 60000 x 60000
    // pixels of 4 bytes would be 14.4 billion bytes.
    const QByteArray idat = qCompress(QByteArray(64, '\0')).mid(4); // a zlib stream
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", idat) + Chunk("IEND", {});
}

} // namespace

// Adds to the profile tab fixture what these tests share: profiles with a chosen status,
// OfflineList profiles, folder rows, and short ways to reach the tab bar and the list menus.
// Profiles must be in the database before Open is called for them.
class TabStripFixture : public ProfileTabFixture
{
protected:
    // A profile whose Haveroms / Shared give the wanted tab icon.
    void AddStatusProfile(qint64 id, const QString &description, const QVariant &haveroms, bool shared)
    {
        AddProfile(id, 1, description, haveroms, shared);
        // The total is fixed at 12, so haveroms alone picks the status: 12 is complete, 5
        // incomplete, 0 empty and NULL not scanned. Sharing adds 4 to the icon number, as in 0 for
        // complete and 4 for complete and shared.
        Db().execSql(QStringLiteral("UPDATE Profiles SET Totalroms = '12' WHERE ID = :id"), {{QStringLiteral("id"), id}});
    }

    // An OfflineList profile: one ROM per set whose MD5 carries the image number.
    void AddOfflineProfile(qint64 id, bool showImages)
    {
        // Writes the profile row itself and then its three tables: Y for the sets, Z for the ROMs
        // and O for the OfflineList details. Original is 'O', and Haveroms stays NULL, so the
        // profile counts as not scanned.
        AbsDatabase &db = Db();
        db.execSql(QStringLiteral("INSERT INTO Profiles (ID, Description, Name, Havesets, Haveroms, Version, Filemode, "
                                  "Totalsets, Totalroms, Added, Original, Tree, Shared, splitmerge, splitnomerge, MD5, "
                                  "SHA1, TZ, IMG) VALUES (:id, 'Handheld list', 'Handheld list', 0, NULL, '1', '1', 4, 4, "
                                  "'2024-01-01T10:00:00.000', 'O', 0, 0, 0, 0, 0, 0, 0, :img)"),
                   {{QStringLiteral("id"), id}, {QStringLiteral("img"), showImages}});
        // The table name is the letter followed by the id padded to four digits, as in Y0071 for
        // profile 71.
        const QString y = ProfileTableName(u'Y', id);
        const QString z = ProfileTableName(u'Z', id);
        const QString o = ProfileTableName(u'O', id);
        db.execSql(QStringLiteral("CREATE TABLE %1 (ID INTEGER, Description NVARCHAR(255), Gamename NVARCHAR(255))").arg(y));
        db.execSql(QStringLiteral("CREATE TABLE %1 (ID INTEGER, Romname NVARCHAR(255), Space MONEY, CRC VARCHAR(8), "
                                  "MD5 VARCHAR(32), SHA1 VARCHAR(40), Type VARCHAR(1), Setname BIGINT, Setnamemaster BIGINT, "
                                  "Have BOOLEAN, Merge BOOLEAN, Dupe BOOLEAN)")
                       .arg(z));
        db.execSql(QStringLiteral("CREATE TABLE %1 (ID INTEGER PRIMARY KEY AUTOINCREMENT, Description NVARCHAR(255), "
                                  "Publisher NVARCHAR(255), Savetype NVARCHAR(255), Relnum VARCHAR(6), Comment NVARCHAR(255), "
                                  "Language NVARCHAR(255), Location NVARCHAR(255), Sourcerom NVARCHAR(255), Langnum NVARCHAR(255), "
                                  "Locationnum INTEGER, Setid INTEGER)")
                       .arg(o));
        struct Set
        {
            const char *description, *publisher, *savetype, *language, *location, *source;
            int locationnum, image;
        };
        // The values are chosen for the tests. The image numbers 500, 501, 1000 and 1001 lie on
        // both sides of a picture folder's limit. "Nintendo" and "nintendo", or "Fr" and "fr",
        // tell exact case from any case, and the empty save type and source check a filter on an
        // empty field.
        const Set sets[] = {{"Alpha Quest (Europe)", "Nintendo", "SRAM", "En - Fr - De", "Europe", "Dump A", 5, 500},
                            {"beta run (USA)", "nintendo", "EEPROM", "en - fr", "USA", "Dump B", 7, 501},
                            {"Gamma Zone (Japan)", "Sega", "", "Ja", "Japan", "Dump A", 3, 1000},
                            {"Delta Alpha (France)", "Nintendo", "SRAM", "Fr", "France", "", 6, 1001}};
        // The number i + 1 ties the tables together: it is the ID in Y, the Setname in Z and the
        // Setid in O. A set added here needs a row in each of them.
        for (int i = 0; i < 4; ++i) {
            const Set &s = sets[i];
            db.execSql(QStringLiteral("INSERT INTO %1 VALUES (:i, :d, :g)").arg(y),
                       {{QStringLiteral("i"), i + 1},
                        {QStringLiteral("d"), QString::fromLatin1(s.description)},
                        {QStringLiteral("g"), QStringLiteral("%1").arg(s.image)}});
            // Each set has one ROM of 1024 bytes that is not present, which the list later shows
            // as "0/1 1024". The MD5 column holds the image number, for instance "500", and not a
            // hash.
            db.execSql(QStringLiteral("INSERT INTO %1 VALUES (:i, :n, 1024, 'ABCDEF01', :md5, 'ABCDEF01-12345678', '0', :i, :i, "
                                      "0, 0, 0)")
                           .arg(z),
                       {{QStringLiteral("i"), i + 1},
                        {QStringLiteral("n"), QStringLiteral("%1.gba").arg(s.image)},
                        {QStringLiteral("md5"), QString::number(s.image)}});
            db.execSql(QStringLiteral("INSERT INTO %1 (Description, Publisher, Savetype, Comment, Language, Location, Sourcerom, "
                                      "Locationnum, Setid) VALUES (:d, :p, :s, '', :l, :loc, :src, :n, :i)")
                           .arg(o),
                       {{QStringLiteral("d"), QString::fromLatin1(s.description)},
                        {QStringLiteral("p"), QString::fromLatin1(s.publisher)},
                        {QStringLiteral("s"), QString::fromLatin1(s.savetype)},
                        {QStringLiteral("l"), QString::fromLatin1(s.language)},
                        {QStringLiteral("loc"), QString::fromLatin1(s.location)},
                        {QStringLiteral("src"), QString::fromLatin1(s.source)},
                        {QStringLiteral("n"), s.locationnum},
                        {QStringLiteral("i"), i + 1}});
        }
    }

    // The type says what the folder is for: "0" holds the ROMs, "2" the CHDs and "I" the set
    // images. The compression picks the container of a set's path: 10 leads to a .zip file and 0
    // to a plain folder.
    void AddDirectory(qint64 profile, const QString &type, const QString &path, int compression)
    {
        Db().execSql(QStringLiteral("INSERT INTO Directories (Path, Profile, Type, Compression) VALUES (:p, :id, :t, :c)"),
                     {{QStringLiteral("p"), path},
                      {QStringLiteral("id"), profile},
                      {QStringLiteral("t"), type},
                      {QStringLiteral("c"), compression}});
    }

    void ShowScannerPage()
    {
        // The page and the marker are set before the window is shown, because showing it is what
        // would start the start-up work. Tests that use the mouse or check isVisible need this
        // call, as a child of a hidden window never counts as visible.
        window->PageControl1->setCurrentIndex(1);
        window->FirstShowMarker = 1; // the database of the test stays; no start-up questions
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QApplication::processEvents();
    }

    QTabBar *Bar() { return Page()->PageControl2->tabBar(); }
    // Reads the ids from the tab widgets from left to right. The id is the third part of the
    // object name between underscores, so the result follows the widgets themselves and not their
    // captions.
    QStringList TabOrder()
    {
        QStringList ids;
        for (int i = 0; i < Page()->PageControl2->count(); ++i)
            ids << Page()->PageControl2->widget(i)->objectName().section(QLatin1Char('_'), 2, 2);
        return ids;
    }
    static QAction *Action(QMenu *menu, const char *name) { return menu->findChild<QAction *>(QString::fromLatin1(name)); }
    // Each tab has its own copies of the two list menus, kept as children of the list and named
    // after the tab, such as CLONE_PopupMenu4_0061. The result is null when the list has no such
    // menu, so callers check it before use.
    static QMenu *ListMenu(TProfileTab *tab, bool sets)
    {
        QTreeView *view = sets ? tab->VirtualStringTree1 : tab->VirtualStringTree3;
        return view->findChild<QMenu *>(QStringLiteral("CLONE_%1_%2").arg(sets ? "PopupMenu4" : "PopupMenu9", tab->TabId()));
    }
    // Opens a list menu as a right click at the point would, and closes it again.
    static void PopMenu(QTreeView *view, QMenu *menu, QPoint at)
    {
        // The point is in the coordinates of the list's viewport, the same that visualRect
        // returns. The menu's entries keep their text and state after it closes, so a test can
        // read and trigger them afterwards.
        emit view->customContextMenuRequested(at);
        menu->close();
    }
};

TEST_F(TabStripFixture, DraggingATabMovesItAndEveryTabKeepsItsProfile)
{
    AddProfile(21, 1, QStringLiteral("Profile A"));
    AddProfile(22, 1, QStringLiteral("Profile B"));
    AddProfile(23, 1, QStringLiteral("Profile C"));
    Open(21, QStringLiteral("Profile A"));
    Open(22, QStringLiteral("Profile B"));
    Open(23, QStringLiteral("Profile C"));
    ShowScannerPage();
    ASSERT_EQ(TabOrder(), (QStringList{QStringLiteral("0021"), QStringLiteral("0022"), QStringLiteral("0023")}));

    // Drag the third tab onto the first one's place with the mouse.
    QTabBar *bar = Bar();
    // Both points are taken before the button goes down, since the tab rectangles change while a
    // tab is being dragged.
    const QPoint from = bar->tabRect(2).center();
    const QPoint to = bar->tabRect(0).center();
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    // The way is split into ten moves because a tab bar starts a drag only after the pointer has
    // gone a minimum distance with the button held; a press and release alone would just select
    // the tab.
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(bar, from + (to - from) * step / 10, 5);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
    QTest::qWait(300); // the tab's slide animation
    EXPECT_EQ(TabOrder(), (QStringList{QStringLiteral("0023"), QStringLiteral("0021"), QStringLiteral("0022")}));
    EXPECT_EQ(window->GetCurrentProfileId(), QStringLiteral("0023"));

    // Every tab still shows its own profile: caption, hint and lists.
    const QString descriptions[3] = {QStringLiteral("Profile C"), QStringLiteral("Profile A"), QStringLiteral("Profile B")};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Page()->PageControl2->setCurrentIndex(i);
        QApplication::processEvents();
        const QString id = TabOrder()[i];
        EXPECT_EQ(Page()->PageControl2->tabText(i), descriptions[i]);
        EXPECT_EQ(Page()->PageControl2->tabToolTip(i), descriptions[i]);
        // CurrentTab is shared state that other code reads for the active tab. Both its id and its
        // list must follow the moved tab; a value kept by position would point at another profile
        // after the drag.
        EXPECT_EQ(CurrentTab.TabId, id);
        EXPECT_EQ(CurrentTab.SetList, Page()->Tab(id)->VirtualStringTree1);
        EXPECT_EQ(Page()->Tab(id)->SetModel->rowCount(), 5);
    }

    // The menu's moves: the last tab to the first place and back.
    TTabStrip *strip = TabStrip();
    // The order is now C, A, B, so index 2 is Profile B. Moving it to the front gives B, C, A, and
    // moving it to the end gives C, A, B again. It stays the active tab both times.
    Page()->PageControl2->setCurrentIndex(2);
    strip->Gotofirst1Click();
    EXPECT_EQ(TabOrder(), (QStringList{QStringLiteral("0022"), QStringLiteral("0023"), QStringLiteral("0021")}));
    EXPECT_EQ(window->GetCurrentProfileId(), QStringLiteral("0022"));
    strip->Gotolast1Click();
    EXPECT_EQ(TabOrder(), (QStringList{QStringLiteral("0023"), QStringLiteral("0021"), QStringLiteral("0022")}));
    EXPECT_EQ(window->GetCurrentProfileId(), QStringLiteral("0022"));
}

TEST_F(TabStripFixture, TabMenuEnablingFollowsPositionStatusAndSharing)
{
    AddStatusProfile(31, QStringLiteral("Complete"), QStringLiteral("12"), false);
    AddStatusProfile(32, QStringLiteral("Complete shared"), QStringLiteral("12"), true);
    AddStatusProfile(33, QStringLiteral("Unscanned"), QVariant(), false);
    for (qint64 id : {31, 32, 33})
        Open(id);
    ShowScannerPage();
    TTabStrip *strip = TabStrip();
    struct Case
    {
        int tab;
        bool first, last, request, share, unshare;
    };
    // The first tab cannot go to the front and the last cannot go to the end. The request entry is
    // enabled only for the unscanned profile, since the complete ones miss nothing. Of share and
    // unshare, only the one that fits the profile's present state is visible.
    const Case cases[] = {{0, false, true, false, true, false},
                          {1, true, true, false, false, true},
                          {2, true, false, true, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tab);
        // A right click on the tab makes it the active one and opens the menu.
        QTest::mouseClick(Bar(), Qt::RightButton, {}, Bar()->tabRect(c.tab).center());
        EXPECT_EQ(Page()->PageControl2->currentIndex(), c.tab);
        EXPECT_TRUE(strip->PopupMenu6->isVisible());
        strip->PopupMenu6->close();
        EXPECT_EQ(strip->Gotofirst1->isEnabled(), c.first);
        EXPECT_EQ(strip->Gotolast1->isEnabled(), c.last);
        // The request entry stays in the menu even when it has nothing to send; only its enabled
        // state changes.
        EXPECT_TRUE(strip->sendtorequest1->isVisible());
        EXPECT_EQ(strip->sendtorequest1->isEnabled(), c.request);
        EXPECT_EQ(strip->share1->isVisible(), c.share);
        EXPECT_EQ(strip->unshare1->isVisible(), c.unshare);
        EXPECT_TRUE(strip->jumptodir1->isVisible());
    }
    // The menu's share entries and the request entry go to the community hooks.
    QList<int> calls;
    MainHooks.ShareCurrentProfile = [&](bool shared) { calls << (shared ? 1 : 0); };
    // The plus binds before the shift operator, so a call with mode 3 is logged as 13 and cannot
    // be mistaken for the 1 or 0 of the share hook.
    MainHooks.SendMissingToRequests = [&](int mode) { calls << 10 + mode; };
    // The loop ended on the unscanned tab, where the request entry is enabled; a disabled action
    // would ignore trigger. The unshare entry is hidden at this point but is still expected to
    // reach its hook.
    strip->share1->trigger();
    strip->unshare1->trigger();
    strip->sendtorequest1->trigger();
    EXPECT_EQ(calls, (QList<int>{1, 0, 13}));

    // Jump to the profile: the Profiles page with the profile selected.
    Page()->PageControl2->setCurrentIndex(0);
    // The jump uses the active tab, so the first tab is activated beforehand. Its profile 31 must
    // then be the single selected row, checked through the model's Id because the row number
    // depends on the list's order.
    strip->jumptodir1->trigger();
    EXPECT_EQ(window->PageControl1->currentIndex(), 0);
    TProfileListPage *list = ProfileListPage();
    ASSERT_NE(list, nullptr);
    const QModelIndexList selected = list->VirtualStringTree2->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(list->Model->Row(selected.first().row())->Id, 31);
}

TEST_F(TabStripFixture, CloseButtonStandsOnlyOnTheActiveTabAndClosesIt)
{
    AddProfile(41, 1, QStringLiteral("First"));
    AddProfile(42, 1, QStringLiteral("Second"));
    AddProfile(43, 1, QStringLiteral("Third"));
    for (qint64 id : {41, 42, 43})
        Open(id);
    ShowScannerPage();
    Page()->PageControl2->setCurrentIndex(1);
    QApplication::processEvents();
    // The pointer first goes over a tab that is not active, where the button must stay hidden, and
    // then over the active one, where it appears. The button is one shared control that moves, not
    // one for each tab.
    QTest::mouseMove(Bar(), Bar()->tabRect(0).center());
    ASSERT_NE(window->StaticText1, nullptr);
    EXPECT_FALSE(window->StaticText1->isVisible());
    QTest::mouseMove(Bar(), Bar()->tabRect(1).center());
    EXPECT_TRUE(window->StaticText1->isVisible());
    // The hint is the tab's whole description.
    EXPECT_EQ(HintText, QStringLiteral("Second"));
    QTest::mouseClick(window->StaticText1, Qt::LeftButton);
    EXPECT_EQ(TabOrder(), (QStringList{QStringLiteral("0041"), QStringLiteral("0043")}));
    // With the middle tab closed, the one to its right takes over. The window's current id,
    // CurrentTab and the tab counter in Panel55 must agree on this.
    EXPECT_EQ(window->GetCurrentProfileId(), QStringLiteral("0043"));
    EXPECT_EQ(CurrentTab.TabId, QStringLiteral("0043"));
    EXPECT_EQ(Page()->Panel55->text(), QStringLiteral("2"));
    // The bar's button closes the active tab the same way; the last one leaves the empty state.
    TabStrip()->SpeedButton12->click();
    // Two tabs were left, so this second click closes the last one. With no tab open, Panel36
    // takes the place of the lists.
    TabStrip()->SpeedButton12->click();
    EXPECT_EQ(Page()->PageControl2->count(), 0);
    EXPECT_TRUE(Page()->Panel36->isVisible());
}

TEST_F(TabStripFixture, CloseByStatusCountsAndClosesSharedVariantsToo)
{
    AddStatusProfile(51, QStringLiteral("Complete"), QStringLiteral("12"), false);       // 0
    AddStatusProfile(52, QStringLiteral("Complete shared"), QStringLiteral("12"), true); // 4
    AddStatusProfile(53, QStringLiteral("Incomplete shared"), QStringLiteral("5"), true); // 5
    AddStatusProfile(54, QStringLiteral("Empty"), QStringLiteral("0"), false);           // 2
    AddStatusProfile(55, QStringLiteral("Unscanned shared"), QVariant(), true);          // 7
    for (qint64 id : {51, 52, 53, 54, 55})
        Open(id);
    // The active tab is one that the first closings do not touch, so the test can see that closing
    // tabs on both sides of it does not move the activation.
    Page()->PageControl2->setCurrentIndex(3); // Empty
    TTabStrip *strip = TabStrip();
    // The counts and the visibility of the entries are worked out when the menu opens, so this
    // must run again after tabs have closed, before the entries are read.
    strip->PopupMenu7Popup();
    EXPECT_TRUE(strip->Closegreen1->isVisible());
    // Shared and unshared icons are counted together: icons 0 and 4 give 2 for green, while 5
    // gives 1 for yellow, 2 gives 1 for red and 7 gives 1 for grey.
    EXPECT_EQ(strip->Closegreen1->text(), GetLangText(445) + QStringLiteral(" (2)"));
    EXPECT_EQ(strip->Closeyellow1->text(), GetLangText(446) + QStringLiteral(" (1)"));
    EXPECT_EQ(strip->Closered1->text(), GetLangText(447) + QStringLiteral(" (1)"));
    EXPECT_EQ(strip->Closegrey1->text(), GetLangText(448) + QStringLiteral(" (1)"));
    EXPECT_EQ(strip->closeall1->text(), GetLangText(117));

    strip->Closeyellow1->trigger();
    EXPECT_EQ(TabOrder(), (QStringList{QStringLiteral("0051"), QStringLiteral("0052"), QStringLiteral("0054"), QStringLiteral("0055")}));
    EXPECT_EQ(window->GetCurrentProfileId(), QStringLiteral("0054")); // the active tab stays active
    strip->Closegreen1->trigger();
    EXPECT_EQ(TabOrder(), (QStringList{QStringLiteral("0054"), QStringLiteral("0055")}));
    strip->PopupMenu7Popup();
    // An entry whose status no open tab has is hidden rather than shown with a count of 0.
    EXPECT_FALSE(strip->Closegreen1->isVisible());
    EXPECT_FALSE(strip->Closeyellow1->isVisible());
    EXPECT_TRUE(strip->Closered1->isVisible());
    strip->Closegrey1->trigger();
    EXPECT_EQ(TabOrder(), (QStringList{QStringLiteral("0054")}));
    strip->closeall1->trigger();
    EXPECT_EQ(Page()->PageControl2->count(), 0);
}

TEST_F(TabStripFixture, ClosingTheActiveTabByStatusActivatesTheFirstTab)
{
    AddStatusProfile(56, QStringLiteral("Empty"), QStringLiteral("0"), false);
    AddStatusProfile(57, QStringLiteral("Complete"), QStringLiteral("12"), false);
    AddStatusProfile(58, QStringLiteral("Unscanned"), QVariant(), false);
    for (qint64 id : {56, 57, 58})
        Open(id);
    // Here the active tab is itself the complete one that gets closed, unlike in the test before,
    // so another tab has to be chosen: the first, 0056, and not 0058 on its right.
    Page()->PageControl2->setCurrentIndex(1);
    TabStrip()->Closegreen1->trigger();
    EXPECT_EQ(TabOrder(), (QStringList{QStringLiteral("0056"), QStringLiteral("0058")}));
    // Not the neighbour that took over while the tab closed.
    EXPECT_EQ(window->GetCurrentProfileId(), QStringLiteral("0056"));
    EXPECT_EQ(CurrentTab.TabId, QStringLiteral("0056"));
}

TEST_F(TabStripFixture, ListMenusCopyTheCellUnderTheMouseAndSearchTheWeb)
{
    AddProfile(61, 1, QStringLiteral("Arcade & more"));
    TProfileTab *tab = Open(61, QStringLiteral("Arcade & more"));
    ASSERT_NE(tab, nullptr);
    ShowScannerPage();
    QTreeView *sets = tab->VirtualStringTree1;
    QMenu *menu = ListMenu(tab, true);
    ASSERT_NE(menu, nullptr);
    const int row = RowOf(tab, QStringLiteral("Parent Game"));
    // The selection and the mouse position are separate inputs: the web searches use the selected
    // set, while the copy entry takes the cell under the pointer, here column 1 with the name
    // "parent".
    SelectTreeNode(tab->SetModel->index(row, 0), sets);
    const QRect cell = sets->visualRect(tab->SetModel->index(row, 1));
    PopMenu(sets, menu, cell.center());
    EXPECT_TRUE(Action(menu, "copytoclipboard2")->isEnabled());
    EXPECT_EQ(Action(menu, "copy3")->text(), QStringLiteral("parent"));
    Action(menu, "copy3")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("parent"));
    // Below the last row there is no cell: nothing to copy.
    PopMenu(sets, menu, QPoint(5, sets->viewport()->height() - 3));
    EXPECT_FALSE(Action(menu, "copytoclipboard2")->isEnabled());
    EXPECT_TRUE(Action(menu, "Smartsearchingoogle1")->isEnabled());

    // Web searches go to the browser hook when it is installed.
    QStringList opened;
    // The hook takes the place of a browser and keeps the addresses. The menu must ask for a new
    // tab and must not force it.
    MainHooks.OpenUrl = [&](const QString &url, bool newTab, bool force) {
        opened << url;
        EXPECT_TRUE(newTab);
        EXPECT_FALSE(force);
    };
    Action(menu, "Description1")->trigger();
    Action(menu, "Filename1")->trigger();
    ASSERT_EQ(opened.size(), 2);
    // The set's name is put in quotes, which become %22, and the profile's description follows
    // without quotes. Spaces turn into plus signs and the ampersand into %26; left as it is, it
    // would end the query and start a new parameter.
    EXPECT_EQ(opened[0], WebSearchAddress + QStringLiteral("%22Parent+Game%22+Arcade+%26+more&ie=utf-8&oe=utf-8"));
    EXPECT_EQ(opened[1], WebSearchAddress + QStringLiteral("%22parent%22+Arcade+%26+more&ie=utf-8&oe=utf-8"));

    // The ROM list: the shown ROM's CRC; entries without a value are disabled.
    QMenu *roms = ListMenu(tab, false);
    ASSERT_NE(roms, nullptr);
    SelectTreeNode(tab->RomModel->index(0, 0), tab->VirtualStringTree3);
    PopMenu(tab->VirtualStringTree3, roms, tab->VirtualStringTree3->visualRect(tab->RomModel->index(0, 2)).center());
    EXPECT_EQ(Action(roms, "copy6")->text(), tab->RomModel->Row(0)->CRC);
    EXPECT_TRUE(Action(roms, "CRC321")->isEnabled());
    // The test ROM has no MD5, and an entry without a value to search for must not be offered.
    EXPECT_FALSE(Action(roms, "MD51")->isEnabled());
    Action(roms, "CRC321")->trigger();
    ASSERT_EQ(opened.size(), 3);
    // A checksum search holds only the quoted CRC; the profile's description is not added as it is
    // for a set's name.
    EXPECT_EQ(opened[2], WebSearchAddress + QStringLiteral("%22") + tab->RomModel->Row(0)->CRC + QStringLiteral("%22&ie=utf-8&oe=utf-8"));
}

TEST(WebSearch, EncodesTheQueryAsUtf8Bytes)
{
    EXPECT_EQ(WebSearchUrl(QStringLiteral("a b&c")), WebSearchAddress + QStringLiteral("a+b%26c&ie=utf-8&oe=utf-8"));
    // Letters, digits, minus, dot and underscore stay as they are. The quote becomes %22 and the
    // slash %2F, while the accented letter becomes the two UTF-8 bytes C3 and A9, not the single
    // Latin-1 byte E9.
    EXPECT_EQ(WebSearchUrl(QStringLiteral("x-y.z_0\"\u00e9/")),
              WebSearchAddress + QStringLiteral("x-y.z_0%22%C3%A9%2F&ie=utf-8&oe=utf-8"));
}

TEST(SetPaths, NamesThatWouldLeaveTheFolderGiveNoPath)
{
    const QString folder = QStringLiteral("/data/roms/");
    struct Case
    {
        QString name;
        int compression;
        QString path;
    };
    // The compression number falls into ranges: 10 gives .zip, 25 .rar, 39 .7z, and both 0 and 40
    // a plain folder with a slash at its end. A star means that there is no path. Dots inside a
    // name are allowed; a name that is empty, is "." or "..", or holds a slash or backslash is
    // refused.
    const Case cases[] = {
        {QStringLiteral("pacman"), 10, QStringLiteral("/data/roms/pacman.zip")},
        {QStringLiteral("pacman"), 25, QStringLiteral("/data/roms/pacman.rar")},
        {QStringLiteral("pacman"), 39, QStringLiteral("/data/roms/pacman.7z")},
        {QStringLiteral("pacman"), 0, QStringLiteral("/data/roms/pacman/")},
        {QStringLiteral("pacman"), 40, QStringLiteral("/data/roms/pacman/")},
        {QStringLiteral("Game... (USA)"), 10, QStringLiteral("/data/roms/Game... (USA).zip")},
        {QStringLiteral(".."), 0, QStringLiteral("*")},
        {QStringLiteral("."), 0, QStringLiteral("*")},
        {QStringLiteral("../escape"), 10, QStringLiteral("*")},
        {QStringLiteral("..\\escape"), 10, QStringLiteral("*")},
        {QStringLiteral("a/b"), 10, QStringLiteral("*")},
        {QStringLiteral("/etc/passwd"), 0, QStringLiteral("*")},
        {QString(), 10, QStringLiteral("*")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(SetPathInFolder(folder, c.name, c.compression), c.path);
    }
    // A relative or empty folder gives no path either.
    EXPECT_EQ(SetPathInFolder(QStringLiteral("roms/"), QStringLiteral("pacman"), 10), QStringLiteral("*"));
    EXPECT_EQ(SetPathInFolder(QString(), QStringLiteral("pacman"), 10), QStringLiteral("*"));
}

TEST_F(TabStripFixture, GoToEntriesAndFolderMenuFollowTheProfileFolders)
{
    ScriptedMessages quiet;
    AddProfile(71, 1, QStringLiteral("Folders"));
    // The folder name has an ampersand on purpose: in a menu text a single one would mark a
    // shortcut letter and vanish, so the entries must show it doubled while the path itself keeps
    // one.
    const QString roms = dir + QStringLiteral("/R&D roms/");
    // This makes the ROMs folder as well as the "lonely" folder inside it, so it has to come
    // before the zip file is written there.
    QDir().mkpath(roms + QStringLiteral("lonely"));
    pelagor::test::WriteFile(roms + QStringLiteral("parent.zip"), "zip");
    AddDirectory(71, QStringLiteral("0"), roms, 10);
    // The "Lonely" set's name leads out of the ROMs folder.
    Db().execSql(QStringLiteral("UPDATE Y0071 SET Gamename = '../escape' WHERE ID = 5"));
    // The default samples container is a setting shared by the whole process, so its value is kept
    // and put back at the end. The value 30 falls in the .7z range.
    const int savedSamples = Defsamplescomp;
    Defsamplescomp = 30;
    TProfileTab *tab = Open(71, QStringLiteral("Folders"));
    ASSERT_NE(tab, nullptr);
    TTabMenus *menus = TabMenus();
    QMenu *setMenu = ListMenu(tab, true);

    SelectTreeNode(tab->SetModel->index(RowOf(tab, QStringLiteral("Parent Game")), 0), tab->VirtualStringTree1);
    // This fills the shared RomSetPath, SampleSetPath and ChdSetPath for the selected set and
    // updates the menu entries to match. It must run after a selection or folder change and before
    // any of these are read.
    menus->UpdatePathMenus(tab->RomSetTag());
    EXPECT_EQ(RomSetPath, roms + QStringLiteral("parent.zip"));
    QAction *rom1 = Action(setMenu, "ROM1");
    EXPECT_TRUE(rom1->isVisible());
    EXPECT_TRUE(rom1->isEnabled());
    EXPECT_EQ(rom1->text(), QString(roms + QStringLiteral("parent.zip")).replace(QStringLiteral("&"), QStringLiteral("&&")));
    QAction *romsEntry = Action(menus->PopupMenu11, "Romspath1");
    EXPECT_TRUE(romsEntry->isEnabled());
    EXPECT_EQ(romsEntry->text(), QString(roms).replace(QStringLiteral("&"), QStringLiteral("&&")));

    // Samples without a folder of their own: the ROMs folder and the default samples container.
    SelectTreeNode(tab->SetModel->index(RowOf(tab, QStringLiteral("Lonely")), 0), tab->VirtualStringTree1);
    menus->UpdatePathMenus(tab->RomSetTag());
    EXPECT_EQ(RomSetPath, QString()); // "../escape": refused
    EXPECT_FALSE(Action(setMenu, "ROM1")->isEnabled());
    EXPECT_EQ(SampleSetPath, QString());
    // A refused name leaves the sample entry in the menu, since the profile can have samples;
    // there is just no path behind it.
    EXPECT_TRUE(Action(setMenu, "SAMPLE1")->isVisible());
    Db().execSql(QStringLiteral("UPDATE Y0071 SET Gamename = 'lonely' WHERE ID = 5"));
    // The tab works on its own copy of the set list, so the name changed in Y0071 is seen only
    // after this refresh. The set is then selected again before the paths are asked for.
    Page()->RefreshProfileTab(true, true, tab->TabId(), false, false);
    SelectTreeNode(tab->SetModel->index(RowOf(tab, QStringLiteral("Lonely")), 0), tab->VirtualStringTree1);
    menus->UpdatePathMenus(tab->RomSetTag());
    // A path is built from the folder, the name and the container alone: no lonely.zip was ever
    // written, and the path is still given.
    EXPECT_EQ(RomSetPath, roms + QStringLiteral("lonely.zip"));
    // The samples borrow the ROMs folder but not its container: the ROM path ends in .zip from
    // compression 10, the sample path in .7z from the default of 30.
    EXPECT_EQ(SampleSetPath, roms + QStringLiteral("lonely.7z"));
    // The folder menu lists only folders set for the type itself, so the borrowed ROMs folder does
    // not show up here; the entry has a fixed text and is disabled.
    EXPECT_EQ(Action(menus->PopupMenu11, "Samplespath1")->text(), GetLangText(347));
    EXPECT_FALSE(Action(menus->PopupMenu11, "Samplespath1")->isEnabled());
    // The CHD rows have no folder: shown, disabled, no set path... unless a plain folder is set.
    EXPECT_TRUE(Action(menus->PopupMenu11, "Chdspath1")->isVisible());
    AddDirectory(71, QStringLiteral("2"), roms, 0);
    menus->UpdatePathMenus(tab->RomSetTag());
    // With compression 0 the set is a folder, so the path ends in a slash. That folder was made at
    // the start of the test, and the entry is enabled.
    EXPECT_EQ(ChdSetPath, roms + QStringLiteral("lonely/"));
    EXPECT_TRUE(Action(setMenu, "CHD1")->isEnabled());
    Defsamplescomp = savedSamples;

    // Extraction entries: enabled with a selection and an existing folder; they call the hook.
    QList<int> extracted;
    // The three flags are packed into the digits of one number, so 111 means from the sets, as a
    // copy and to the desktop.
    MainHooks.ExtractSets = [&](bool fromSets, bool copy, bool desktop) { extracted << int(fromSets) * 100 + int(copy) * 10 + int(desktop); };
    menus->PopupMenu4Popup(tab);
    EXPECT_TRUE(Action(setMenu, "Extractto1")->isEnabled());
    Action(setMenu, "Desktop3")->trigger();
    EXPECT_EQ(extracted, (QList<int>{111}));
}

TEST_F(TabStripFixture, OfflineListTabWithoutCdOrSampleRowsShowsOnlyRomEntries)
{
    AddOfflineProfile(81, false);
    TProfileTab *tab = Open(81, QStringLiteral("Handheld list"));
    ASSERT_NE(tab, nullptr);
    // The menus depend on the kind of profile: for an OfflineList profile the sample and CHD
    // entries are hidden altogether, not just disabled as they are for a plain profile without
    // such folders.
    TabMenus()->UpdatePathMenus(tab->RomSetTag());
    QMenu *setMenu = ListMenu(tab, true);
    EXPECT_TRUE(Action(setMenu, "ROM1")->isVisible());
    EXPECT_FALSE(Action(setMenu, "SAMPLE1")->isVisible());
    EXPECT_FALSE(Action(setMenu, "CHD1")->isVisible());
    EXPECT_FALSE(Action(TabMenus()->PopupMenu11, "Chdspath1")->isVisible());
    // OfflineList ROM rows keep the image number in MD5: no MD5 or SHA-1 search there.
    TabMenus()->PopupMenu9Popup(tab);
    QMenu *roms = ListMenu(tab, false);
    EXPECT_FALSE(Action(roms, "MD51")->isEnabled());
    EXPECT_FALSE(Action(roms, "SHA11")->isEnabled());
    EXPECT_TRUE(Action(roms, "CRC321")->isEnabled());
}

TEST(SetImages, PictureFilesAreGroupedByFiveHundred)
{
    // A group starts at the multiple of 500 below n, plus 1, counted from n - 1. For 500 that is
    // 499 / 500 = 0, so folder 1-500; for 501 it is 1, so 501-1000; for 12345 it is 24, so
    // 12001-12500. Counting from n itself would put 500 into the wrong folder.
    const std::pair<qint64, QString> cases[] = {{1, QStringLiteral("1-500/1a.png")},
                                                {500, QStringLiteral("1-500/500a.png")},
                                                {501, QStringLiteral("501-1000/501a.png")},
                                                {1000, QStringLiteral("501-1000/1000a.png")},
                                                {1001, QStringLiteral("1001-1500/1001a.png")},
                                                {12345, QStringLiteral("12001-12500/12345a.png")}};
    for (const auto &[n, path] : cases)
        EXPECT_EQ(SetImageRelativePath(n, QLatin1Char('a')), path);
    EXPECT_EQ(SetImageRelativePath(7, QLatin1Char('b')), QStringLiteral("1-500/7b.png"));
}

TEST(SetImages, OversizedFilesAndHugeDimensionsAreNotLoaded)
{
    const QString folder = pelagor::test::NewTempDir(QStringLiteral("img"));
    const QByteArray png = PngBytes(40, 30, Qt::red);
    // The reader stops at the picture's end: padding only makes the file larger.
    auto padded = [&](qint64 size) { return png + QByteArray(int(size - png.size()), '\0'); };
    pelagor::test::WriteFile(folder + QStringLiteral("/small.png"), png);
    pelagor::test::WriteFile(folder + QStringLiteral("/below.png"), padded(SetImageSizeLimit - 1));
    pelagor::test::WriteFile(folder + QStringLiteral("/at.png"), padded(SetImageSizeLimit));
    // This file is tiny, so the size limit does not stop it; it has to be refused for the
    // dimensions it declares. The half file and the missing one must also end in a null image.
    pelagor::test::WriteFile(folder + QStringLiteral("/huge.png"), HugeDimensionPng(60000, 60000));
    pelagor::test::WriteFile(folder + QStringLiteral("/broken.png"), png.left(png.size() / 2));
    EXPECT_EQ(LoadSetImageFile(folder + QStringLiteral("/small.png")).size(), QSize(40, 30));
    EXPECT_EQ(LoadSetImageFile(folder + QStringLiteral("/below.png")).size(), QSize(40, 30));
    EXPECT_TRUE(LoadSetImageFile(folder + QStringLiteral("/at.png")).isNull());
    EXPECT_TRUE(LoadSetImageFile(folder + QStringLiteral("/huge.png")).isNull());
    EXPECT_TRUE(LoadSetImageFile(folder + QStringLiteral("/broken.png")).isNull());
    EXPECT_TRUE(LoadSetImageFile(folder + QStringLiteral("/missing.png")).isNull());
}

// Pictures and the placeholder keep their aspect ratio: as large as the view allows, in the
// middle, the rest white; never stretched to the view's shape.
TEST(SetImages, PicturesKeepTheirAspectRatio)
{
    const struct
    {
        QSize image;
        QRect area, fitted;
    } cases[] = {
        {{40, 20}, {0, 0, 200, 200}, {0, 50, 200, 100}},   // wide in a square: bands above and below
        {{30, 60}, {0, 0, 200, 100}, {75, 0, 50, 100}},    // tall in a wide view: bands left and right
        {{10, 10}, {5, 5, 300, 100}, {105, 5, 100, 100}},  // small pictures grow to fit
        {{400, 100}, {0, 0, 200, 200}, {0, 75, 200, 50}},  // large ones shrink
        {{0, 0}, {0, 0, 200, 200}, {}},
        {{40, 20}, {0, 0, 0, 0}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FittedImageRect(c.image, c.area), c.fitted) << c.image.width() << "x" << c.image.height();

    // What the view paints: a red 2:1 picture in a square view.
    TImageView view;
    view.resize(200, 200);
    QImage red(40, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    view.SetImage(red);
    // grab paints the widget into a picture without showing it, so this part needs no real
    // display.
    const QImage shot = view.grab().toImage();
    // The picture covers the rows 50 to 149, so the rows 20 and 180 lie in the white bands. The
    // point at x = 2 shows that it reaches the left edge and is not just centred at a smaller
    // size.
    EXPECT_EQ(shot.pixelColor(100, 20), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(100, 180), QColor(Qt::white));
    EXPECT_EQ(shot.pixelColor(100, 100), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(2, 60), QColor(Qt::red));
    // The placeholder, a wide picture, keeps its shape too.
    view.ShowPlaceholder();
    const QImage placeholder = view.grab().toImage();
    // The placeholder's size is not fixed here: the expected place is worked out from the image
    // itself. Halfway between the view's top and the picture's top must be white.
    const QRect fitted = FittedImageRect(NotAvailableImage().size(), view.rect());
    EXPECT_LT(fitted.height(), 200);
    EXPECT_EQ(placeholder.pixelColor(100, fitted.top() / 2), QColor(Qt::white));
}

// The set pictures as the window system shows them (a picture case that the display tests run on
// a real X server, as an ordinary user; skipped without PELAGOR_SCREENSHOT_DIR): a wide picture
// above, a tall one below, each with its own shape and white around it, not stretched to the views.
TEST_F(TabStripFixture, SetPicturesOnTheRealDisplay)
{
    const QString shots = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    if (shots.isEmpty() || QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "no screenshot folder or no X server";
    AddOfflineProfile(91, true);
    const QString images = dir + QStringLiteral("/images/");
    // The sizes give the shapes expected below: 160x40 is 4 to 1 and 30x90 is 1 to 3. The files
    // carry the number 500, the image number of the set selected further down.
    pelagor::test::WriteFile(images + QStringLiteral("1-500/500a.png"), PngBytes(160, 40, Qt::red));
    pelagor::test::WriteFile(images + QStringLiteral("1-500/500b.png"), PngBytes(30, 90, Qt::blue));
    AddDirectory(91, QStringLiteral("I"), images, 0);
    TProfileTab *tab = Open(91, QStringLiteral("Handheld list"));
    ASSERT_NE(tab, nullptr);
    ShowScannerPage();
    SelectTreeNode(tab->SetModel->index(RowOf(tab, QStringLiteral("Alpha Quest (Europe)")), 0), tab->VirtualStringTree1);
    TSetImages *shown = SetImages();
    ASSERT_NE(shown, nullptr);
    // Gives the window system time to draw, since the test reads the pixels back from the screen
    // and not from the widgets.
    QTest::qWait(600);
    const struct
    {
        TImageView *view;
        QColor colour;
        double aspect; // width / height of the picture
    } views[] = {{shown->Image321, Qt::red, 4.0}, {shown->Image322, Qt::blue, 1.0 / 3.0}};
    for (const auto &v : views) {
        SCOPED_TRACE(v.view->objectName().toStdString());
        ASSERT_TRUE(v.view->isVisible());
        const QPoint corner = v.view->mapToGlobal(QPoint(0, 0));
        // Window 0 stands for the whole screen, so the area is given in global coordinates and
        // holds what is really displayed there.
        const QImage grabbed = v.view->screen()->grabWindow(0, corner.x(), corner.y(), v.view->width(), v.view->height()).toImage();
        ASSERT_FALSE(grabbed.isNull());
        // The box of the picture's colour as the X server holds it.
        QRect box;
        // Joins all pixels close to the picture's colour into one rectangle. Each channel may
        // differ by less than 40, because scaling and the display can change colours slightly,
        // above all at the edges.
        for (int y = 0; y < grabbed.height(); ++y)
            for (int x = 0; x < grabbed.width(); ++x) {
                const QColor c = grabbed.pixelColor(x, y);
                if (std::abs(c.red() - v.colour.red()) < 40 && std::abs(c.green() - v.colour.green()) < 40
                    && std::abs(c.blue() - v.colour.blue()) < 40)
                    box |= QRect(x, y, 1, 1);
            }
        ASSERT_FALSE(box.isEmpty());
        // The shape may be off by 8 percent, since whole pixels and blended edges shift the box a
        // little; for the wide picture that means 3.68 to 4.32.
        EXPECT_NEAR(double(box.width()) / box.height(), v.aspect, v.aspect * 0.08)
            << box.width() << "x" << box.height() << " in " << grabbed.width() << "x" << grabbed.height();
        // It touches two opposite sides of the view and leaves white on the other two.
        EXPECT_TRUE(box.width() >= grabbed.width() - 2 || box.height() >= grabbed.height() - 2);
        grabbed.save(shots + QStringLiteral("/set-picture-") + v.view->objectName() + QStringLiteral(".png"));
    }
    const QPoint corner = window->mapToGlobal(QPoint(0, 0));
    window->screen()->grabWindow(0, corner.x(), corner.y(), window->width(), window->height()).save(shots + QStringLiteral("/set-pictures.png"));
}

// The set selected when the tab opens shows its pictures at once, not the placeholder until
// another row is clicked; on the real display the two views show them as drawn.
TEST_F(TabStripFixture, SetSelectedAtTheTabsOpeningShowsItsPictures)
{
    AddOfflineProfile(91, true);
    const QString images = dir + QStringLiteral("/images/");
    // All four sets get both pictures, so the test does not depend on which set is selected when
    // the tab opens.
    for (int n : {500, 501, 1000, 1001}) {
        const QString folder = n <= 500 ? QStringLiteral("1-500/") : n <= 1000 ? QStringLiteral("501-1000/") : QStringLiteral("1001-1500/");
        pelagor::test::WriteFile(images + folder + QStringLiteral("%1a.png").arg(n), PngBytes(160, 40, Qt::red));
        pelagor::test::WriteFile(images + folder + QStringLiteral("%1b.png").arg(n), PngBytes(30, 90, Qt::blue));
    }
    AddDirectory(91, QStringLiteral("I"), images, 0);
    const QString shots = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    const bool realDisplay = !shots.isEmpty() && QGuiApplication::platformName() != QLatin1String("offscreen");
    if (realDisplay)
        ShowScannerPage();
    // Opened from the profile list, the tab fills while the processing window holds the main
    // window disabled.
    const struct
    {
        const char *how;
        bool underProcessingWindow;
    } openings[] = {{"from the profile list", true}, {"directly", false}};
    TProfileTab *tab = nullptr;
    TSetImages *shown = nullptr;
    for (const auto &o : openings) {
        SCOPED_TRACE(o.how);
        // The second opening needs the tab closed first, or Open would meet a tab that is already
        // there and the selection at opening would not be tested.
        if (tab)
            Page()->CloseProfileTab(tab->TabId());
        // The processing window has to be up before the tab is opened and gone before the checks,
        // so that the filling and the first selection happen while the main window is disabled.
        if (o.underProcessingWindow)
            window->ShowProcessing(false);
        tab = Open(91, QStringLiteral("Handheld list"));
        if (o.underProcessingWindow)
            window->HideProcessing();
        ASSERT_NE(tab, nullptr);
        ASSERT_NE(tab->RomSetTag(), 0) << "no set is selected when the tab opens";
        shown = SetImages();
        ASSERT_NE(shown, nullptr);
        // Nothing is clicked and no time is given between the opening and this check: the pictures
        // must already be loaded when Open has returned and the processing window is gone.
        EXPECT_FALSE(shown->Image321->ShowsPlaceholder());
        EXPECT_FALSE(shown->Image322->ShowsPlaceholder());
        EXPECT_EQ(shown->Image321->Image().pixelColor(1, 1), QColor(Qt::red));
    }
    if (!realDisplay)
        return;
    QTest::qWait(800);
    const QPoint corner = shown->Image321->mapToGlobal(QPoint(0, 0));
    const QImage top = shown->Image321->screen()->grabWindow(0, corner.x(), corner.y(), shown->Image321->width(),
                                                             shown->Image321->height()).toImage();
    int red = 0;
    for (int y = 0; y < top.height(); ++y)
        for (int x = 0; x < top.width(); ++x)
            red += top.pixelColor(x, y) == QColor(Qt::red) ? 1 : 0;
    // A picture of 4 to 1 fills a quarter of a square view, so a tenth leaves room for other view
    // shapes and for edge pixels that are not pure red.
    EXPECT_GT(red, top.width() * top.height() / 10) << "the top view does not show the set's picture";
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    window->screen()->grabWindow(0, origin.x(), origin.y(), window->width(), window->height())
        .save(shots + QStringLiteral("/set-pictures-at-opening.png"));
}

TEST_F(TabStripFixture, OfflineListTabShowsTheSetPicturesOrThePlaceholder)
{
    AddOfflineProfile(91, true);
    const QString images = dir + QStringLiteral("/images/");
    // Each set has a different case: 500 has both pictures, 501 only the "a" one, and 1000 only
    // one with far too large dimensions. A missing or refused picture brings the placeholder into
    // its own view and leaves the other view alone.
    pelagor::test::WriteFile(images + QStringLiteral("1-500/500a.png"), PngBytes(32, 24, Qt::blue));
    pelagor::test::WriteFile(images + QStringLiteral("1-500/500b.png"), PngBytes(32, 24, Qt::green));
    pelagor::test::WriteFile(images + QStringLiteral("501-1000/501a.png"), PngBytes(16, 16, Qt::yellow));
    pelagor::test::WriteFile(images + QStringLiteral("501-1000/1000a.png"), HugeDimensionPng(50000, 40000));
    AddDirectory(91, QStringLiteral("I"), images, 0);
    TProfileTab *tab = Open(91, QStringLiteral("Handheld list"));
    ASSERT_NE(tab, nullptr);
    TSetImages *shown = SetImages();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->SpeedButton33->isEnabled());
    EXPECT_TRUE(shown->SpeedButton33->isChecked());
    EXPECT_EQ(shown->Edit3->text(), images);
    // The image panel is 255 wide while images are shown and narrower once they are switched off,
    // which is checked below.
    EXPECT_EQ(Page()->Panel16->width(), 255);
    auto select = [&](const QString &description) {
        SelectTreeNode(tab->SetModel->index(RowOf(tab, description), 0), tab->VirtualStringTree1);
    };
    select(QStringLiteral("Alpha Quest (Europe)")); // 500
    EXPECT_FALSE(shown->Image321->ShowsPlaceholder());
    EXPECT_FALSE(shown->Image322->ShowsPlaceholder());
    EXPECT_EQ(shown->Image321->Image().pixelColor(1, 1), QColor(Qt::blue));
    select(QStringLiteral("beta run (USA)")); // 501: no "b" picture
    EXPECT_FALSE(shown->Image321->ShowsPlaceholder());
    EXPECT_TRUE(shown->Image322->ShowsPlaceholder());
    select(QStringLiteral("Gamma Zone (Japan)")); // 1000: a picture too large to hold
    EXPECT_TRUE(shown->Image321->ShowsPlaceholder());
    EXPECT_TRUE(shown->Image322->ShowsPlaceholder());

    // "Show images" up: the placeholder whatever the set; the profile's flag follows.
    select(QStringLiteral("Alpha Quest (Europe)"));
    shown->SpeedButton33->click();
    EXPECT_FALSE(shown->SpeedButton33->isChecked());
    EXPECT_TRUE(shown->Image321->ShowsPlaceholder());
    EXPECT_FALSE(Db().queryValue(QStringLiteral("SELECT IMG FROM Profiles WHERE ID = 91")).toBool());
    EXPECT_LT(Page()->Panel16->width(), 255);
    // Pressing the button again must bring the selected set's picture back without a new
    // selection, and store the flag in the profile again.
    shown->SpeedButton33->click();
    EXPECT_TRUE(Db().queryValue(QStringLiteral("SELECT IMG FROM Profiles WHERE ID = 91")).toBool());
    EXPECT_FALSE(shown->Image321->ShowsPlaceholder());

    // Choosing the images folder twice keeps one row.
    const QString other = dir + QStringLiteral("/other");
    QDir().mkpath(other);
    // The hook answers in place of the folder dialog, with the same folder each time. It is
    // cleared after the two clicks because it is shared and refers to a local variable of this
    // test.
    ChooseImagesFolderHook = [&](const QString &, const QString &) { return other; };
    shown->SpeedButton32->click();
    shown->SpeedButton32->click();
    ChooseImagesFolderHook = nullptr;
    // The folder row added at the start is replaced too, so one row is left after both choices.
    // The path is stored with a slash at its end, although the dialog gave none.
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT COUNT(*) FROM Directories WHERE Profile = 91 AND Type = 'I'")).toInt(), 1);
    EXPECT_EQ(Db().queryValue(QStringLiteral("SELECT Path FROM Directories WHERE Profile = 91 AND Type = 'I'")).toString(),
              other + QLatin1Char('/'));
    // The new folder is empty, so the view must have looked there at once and dropped the picture
    // from the old folder.
    EXPECT_TRUE(shown->Image321->ShowsPlaceholder());

    // A plain profile: the toggle is disabled and every view shows the placeholder.
    AddProfile(92, 1, QStringLiteral("Plain"));
    Open(92, QStringLiteral("Plain"));
    EXPECT_FALSE(shown->SpeedButton33->isEnabled());
    EXPECT_TRUE(shown->Image321->ShowsPlaceholder());
    EXPECT_FALSE(TabToolbar()->SpeedButton67->isEnabled());
}

TEST_F(TabStripFixture, OfflineListFiltersRenumberTheSetsAndSurviveAReload)
{
    AddOfflineProfile(95, false);
    TProfileTab *tab = Open(95, QStringLiteral("Handheld list"));
    ASSERT_NE(tab, nullptr);
    TTabToolbar *toolbar = TabToolbar();
    EXPECT_TRUE(toolbar->SpeedButton67->isEnabled());
    // A line holds the description, the ROMs present and in total, and the size. The order ignores
    // case: an order by character codes would put "beta run" last, after the capitals.
    const QStringList all = {QStringLiteral("Alpha Quest (Europe) 0/1 1024"), QStringLiteral("beta run (USA) 0/1 1024"),
                             QStringLiteral("Delta Alpha (France) 0/1 1024"), QStringLiteral("Gamma Zone (Japan) 0/1 1024")};
    ASSERT_EQ(SetLines(tab), all);

    // The values go to the shared filter and to the tab, which keeps its own copy. Switching the
    // filter off before on makes each case choose from all four sets; the third case needs this,
    // as its only set was dropped by the first two.
    auto apply = [&](const QStringList &values) {
        SetOfflineFilterValues(values);
        tab->FilterValues = values;
        toolbar->ApplySetFilter(false);
        toolbar->ApplySetFilter(true);
    };
    // Sets one filter and leaves the other five off. The places are 0 description, 1 location
    // number, 2 language, 3 publisher, 4 save type and 5 source.
    auto values = [](int at, const QString &value) {
        QStringList v = OfflineFiltersOff();
        v[at] = value;
        return v;
    };
    struct Case
    {
        QStringList filter;
        QStringList sets;
    };
    // A single space means that a filter is off, while an empty string looks for an empty field:
    // for the save type that finds only "Gamma Zone". "Fr" is contained in "En - Fr - De" and
    // equals "Fr", but does not match "en - fr", which only "fr" finds.
    const Case cases[] = {
        // Description: any case.
        {values(0, QStringLiteral("alpha")), {all[0], all[2]}},
        // Language: contained, exact case.
        {values(2, QStringLiteral("Fr")), {all[0], all[2]}},
        {values(2, QStringLiteral("fr")), {all[1]}},
        // Publisher, save type, source: equal, exact case; an empty field is "".
        {values(3, QStringLiteral("nintendo")), {all[1]}},
        {values(4, QStringLiteral("SRAM")), {all[0], all[2]}},
        {values(4, QString()), {all[3]}},
        {values(5, QStringLiteral("Dump A")), {all[0], all[3]}},
        // Location number.
        {values(1, QStringLiteral("7")), {all[1]}},
        // Several filters: all of them.
        {QStringList{QStringLiteral("a"), QStringLiteral(" "), QStringLiteral("Fr"), QStringLiteral("Nintendo"),
                     QStringLiteral("SRAM"), QStringLiteral("Dump A")},
         {all[0]}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.filter.join(QLatin1Char('|')).toStdString());
        apply(c.filter);
        EXPECT_TRUE(tab->Filtered);
        EXPECT_EQ(SetLines(tab), c.sets);
        // The counter shows the passing sets against all sets of the profile, both with four
        // digits, as in 0002 / 0004.
        EXPECT_EQ(tab->Panel37->text(), GetLangText(24) + QStringLiteral(" %1 / 0004").arg(Counter4(c.sets.size())));
    }
    EXPECT_TRUE(toolbar->SpeedButton67->property("filtered").toBool());

    // A reload (a header click sorts again) keeps the filter: the passing sets in the new order.
    apply(values(0, QStringLiteral("alpha")));
    TFmain::HeaderSortClick(tab->VirtualStringTree1, 0); // descending
    Page()->RefreshProfileTab(true, true, tab->TabId(), false, false);
    EXPECT_TRUE(tab->Filtered);
    // The click reversed the order, so "Delta Alpha" now comes before "Alpha Quest". Both still
    // pass, which shows that the filter was applied to the newly sorted list.
    EXPECT_EQ(SetLines(tab), (QStringList{all[2], all[0]}));
    // OCONT keeps every set's place in the sorted order.
    EXPECT_EQ(tab->Database().queryValue(QStringLiteral("SELECT group_concat(OCONT) FROM (SELECT OCONT FROM TM ORDER BY Description COLLATE NOCASE)"))
                  .toString(),
              QStringLiteral("4,3,2,1"));

    // Removing the filter restores the numbering.
    toolbar->PopupMenu12Popup();
    EXPECT_TRUE(toolbar->Removefilters1->isEnabled());
    EXPECT_FALSE(toolbar->Applyfilters1->isEnabled());
    toolbar->Removefilters1->trigger();
    EXPECT_FALSE(tab->Filtered);
    EXPECT_EQ(SetLines(tab), (QStringList{all[3], all[2], all[1], all[0]}));
    // CONT is a set's row in the shown list and OCONT its row without a filter. Once the filter is
    // gone, the two must be equal for every set, or rows would be missing from the list.
    EXPECT_EQ(tab->Database().queryValue(QStringLiteral("SELECT COUNT(*) FROM TM WHERE CONT <> OCONT")).toInt(), 0);
    toolbar->PopupMenu12Popup();
    EXPECT_TRUE(toolbar->Applyfilters1->isEnabled());
    // Removing the filter does not forget its values: applying it from the menu gives the same two
    // sets again, without the filter window.
    toolbar->Applyfilters1->trigger();
    EXPECT_EQ(SetLines(tab), (QStringList{all[2], all[0]}));

    // A filter no set passes: empty lists and counters.
    apply(values(3, QStringLiteral("Nobody")));
    // With no set left, nothing can be selected, so the ROM list must be emptied as well and not
    // go on showing the ROMs of the last selected set.
    EXPECT_EQ(tab->SetModel->rowCount(), 0);
    EXPECT_EQ(tab->RomModel->rowCount(), 0);
    EXPECT_EQ(tab->Panel18->text(), QStringLiteral("0000"));
    EXPECT_EQ(tab->Panel19->text(), QStringLiteral("0000"));
    EXPECT_EQ(tab->Panel38->text(), GetLangText(24) + QStringLiteral(" 0000 / 0000"));
}

TEST_F(TabStripFixture, FilterWindowAppliesRestoresAndRemovesTheTabsFilter)
{
    AddOfflineProfile(96, false);
    TProfileTab *tab = Open(96, QStringLiteral("Handheld list"));
    ASSERT_NE(tab, nullptr);
    {
        // This local name hides the fixture's main window, which is why that one is reached
        // through this->window, here as the parent.
        TFofflinefilters window(this->window);
        window.show();
        // Combos are filled when first entered; the location combo carries the numbers.
        window.FillFilterCombo(window.TntComboBox1);
        // The first entry stands for no filter, and the four different locations follow it.
        EXPECT_EQ(window.TntComboBox1->count(), 5);
        window.FillFilterCombo(window.ComboBox4);
        QStringList languages;
        for (int i = 1; i < window.ComboBox4->count(); ++i)
            languages << window.ComboBox4->itemText(i);
        // The language fields are split at their separators, so "En - Fr - De" gives three
        // entries. Doubles are dropped by exact case: "Fr" comes from two sets but is listed once,
        // while "fr" stays beside it. The order ignores case. The loop starts at 1 to leave out
        // the entry for no filter.
        EXPECT_EQ(languages, (QStringList{QStringLiteral("De"), QStringLiteral("en"), QStringLiteral("En"), QStringLiteral("fr"),
                                          QStringLiteral("Fr"), QStringLiteral("Ja")}));
        window.FillFilterCombo(window.ComboBox1);
        window.Edit1->setText(QStringLiteral("  alpha "));
        window.ComboBox1->setCurrentIndex(window.ComboBox1->findText(QStringLiteral("Nintendo")));
        window.BitBtn2Click();
        EXPECT_TRUE(tab->Filtered);
        // The spaces around the typed text are removed. The fields left alone hold a single space,
        // the mark of a filter that is off.
        EXPECT_EQ(tab->FilterValues, (QStringList{QStringLiteral("alpha"), QStringLiteral(" "), QStringLiteral(" "),
                                                  QStringLiteral("Nintendo"), QStringLiteral(" "), QStringLiteral(" ")}));
        // "Alpha Quest" and "Delta Alpha" pass both filters; "beta run" fails on the description
        // and also on the publisher, whose case differs.
        EXPECT_EQ(tab->SetModel->rowCount(), 2);
    }
    {
        // Reopened on the filtered tab, the window shows its values.
        TFofflinefilters window(this->window);
        window.show();
        EXPECT_EQ(window.Edit1->text(), QStringLiteral("alpha"));
        // The combo shows the value before its list has been filled. Filling it afterwards must
        // keep that choice and must not add the same publisher a second time, which the count
        // below checks.
        EXPECT_EQ(window.ComboBox1->currentText(), QStringLiteral("Nintendo"));
        window.FillFilterCombo(window.ComboBox1);
        EXPECT_EQ(window.ComboBox1->currentText(), QStringLiteral("Nintendo"));
        int entries = 0;
        for (int i = 0; i < window.ComboBox1->count(); ++i)
            entries += window.ComboBox1->itemText(i) == QLatin1String("Nintendo");
        EXPECT_EQ(entries, 1);
        // Everything back to its first entry: Apply removes the filter.
        window.Edit1->clear();
        window.ComboBox1->setCurrentIndex(0);
        window.BitBtn1Click();
        EXPECT_FALSE(tab->Filtered);
        EXPECT_EQ(tab->SetModel->rowCount(), 4);
    }
}

// Pictures for a person to look at (only with PELAGOR_SCREENSHOT_DIR, under a real X server).
TEST_F(TabStripFixture, Screenshots)
{
    const QString shots = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    if (shots.isEmpty())
        GTEST_SKIP() << "PELAGOR_SCREENSHOT_DIR not set";
    // Without an icon theme the buttons would have no pictures in the screenshots, so a known
    // theme is named when the standard folder icon cannot be found.
    if (QIcon::fromTheme(QStringLiteral("folder-open")).isNull())
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    auto shoot = [&](const QString &name) {
        QTest::qWait(600);
        const QString path = shots + QLatin1Char('/') + name;
        // The import program captures the whole screen with menus and window frames. If it is not
        // installed or fails, the result is not 0 and Qt takes the picture instead.
        if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}) != 0)
            QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    };
    auto picture = [](QColor colour, const QString &text) {
        QImage image(240, 160, QImage::Format_RGB32);
        image.fill(colour);
        QPainter p(&image);
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(28);
        p.setFont(f);
        p.drawText(image.rect(), Qt::AlignCenter, text);
        // The painter has to let go of the image before it is saved.
        p.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    AddProfile(97, 1, QStringLiteral("Arcade & friends"), QStringLiteral("5"), true);
    AddOfflineProfile(98, true);
    const QString images = dir + QStringLiteral("/images/");
    pelagor::test::WriteFile(images + QStringLiteral("1-500/500a.png"), picture(QColor(40, 90, 170), QStringLiteral("Title 500")));
    pelagor::test::WriteFile(images + QStringLiteral("1-500/500b.png"), picture(QColor(170, 60, 40), QStringLiteral("In game 500")));
    AddDirectory(98, QStringLiteral("I"), images, 0);
    window->resize(1280, 760);
    ShowScannerPage();
    Open(97, QStringLiteral("Arcade & friends"));
    TProfileTab *tab = Open(98, QStringLiteral("Handheld list"));
    ASSERT_NE(tab, nullptr);
    SelectTreeNode(tab->SetModel->index(0, 0), tab->VirtualStringTree1);
    shoot(QStringLiteral("tabstrip-1-offlinelist-images.png"));
    // The real pointer is moved for the picture, and the event after it tells the tab bar
    // directly, so the close button appears even if the window system is slow to report the move.
    QCursor::setPos(Bar()->mapToGlobal(Bar()->tabRect(1).center()));
    QTest::mouseMove(Bar(), Bar()->tabRect(1).center());
    TabStrip()->TabPopup(Bar()->tabRect(1).center());
    shoot(QStringLiteral("tabstrip-2-tab-menu.png"));
    TabStrip()->PopupMenu6->close();
    // Each menu is opened without waiting for a choice, photographed and closed before the next
    // one, so that no two menus are open in one picture.
    TabStrip()->PopupMenu7->popup(TabStrip()->SpeedButton10->mapToGlobal(QPoint(0, 20)));
    shoot(QStringLiteral("tabstrip-3-close-by-status.png"));
    TabStrip()->PopupMenu7->close();
    emit tab->VirtualStringTree1->customContextMenuRequested(tab->VirtualStringTree1->visualRect(tab->SetModel->index(0, 0)).center());
    shoot(QStringLiteral("tabstrip-4-set-menu.png"));
    ListMenu(tab, true)->close();
    TFofflinefilters filters(window);
    filters.show();
    shoot(QStringLiteral("tabstrip-5-filters.png"));
}

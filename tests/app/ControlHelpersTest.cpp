/*
 * Drives real Qt widgets through the control helpers and reads back the text, caret, selection,
 * fonts or position they end up with. Most tests build their own widgets and models, then call a
 * helper directly or install it and send key presses or inserted text. They need a running
 * QApplication, and some touch state that outlives them: the clipboard, the shared edit menu and
 * the Colorsortcolumns setting. The last test runs a modal loop and steers it with timers, so its
 * steps happen inside exec().
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include "app/ControlHelpers.h"
#include "app/Settings.h"
#include "app/Umain.h"

// Characters other than digits are dropped, and a result that starts with zero collapses to a
// single zero: "007" and "05" both give "0", not 7 or 5. Empty text stays empty.
TEST(ControlHelpers, DigitsOnly)
{
    struct Case
    {
        const char *in;
        const char *out;
    };
    for (const Case c : {Case{"12a3", "123"}, Case{"007", "0"}, Case{"", ""}, Case{"05", "0"}, Case{"a0", "0"},
                         Case{"1 2-3", "123"}}) {
        EXPECT_EQ(DigitsOnlyText(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
    }
    QLineEdit edit;
    InstallDigitsOnly(&edit);
    // The keys arrive one at a time: "0" stands, then "05" is cut back to "0", and the caret must
    // end behind that zero.
    QTest::keyClicks(&edit, QStringLiteral("05"));
    EXPECT_EQ(edit.text(), QStringLiteral("0")) << "typing zero then five leaves a single zero";
    EXPECT_EQ(edit.cursorPosition(), 1);
}

TEST(ControlHelpers, FileNameFilters)
{
    QLineEdit edit;
    // A null character means the key is refused; an accepted one comes back unchanged. The last
    // argument decides about the percent sign alone in these checks: refused with false, let
    // through with true.
    EXPECT_TRUE(FilterEditChar(&edit, QLatin1Char('\\'), false).isNull());
    EXPECT_TRUE(FilterEditChar(&edit, QLatin1Char(':'), false).isNull());
    EXPECT_EQ(FilterEditChar(&edit, QLatin1Char('a'), false), QLatin1Char('a'));
    EXPECT_EQ(FilterEditChar(&edit, QLatin1Char('7'), false), QLatin1Char('7'));
    EXPECT_TRUE(FilterEditChar(&edit, QLatin1Char('%'), false).isNull());
    EXPECT_EQ(FilterEditChar(&edit, QLatin1Char('%'), true), QLatin1Char('%'));

    InstallFileNameFilter(&edit, false);
    QTest::keyClicks(&edit, QStringLiteral("a:b"));
    EXPECT_EQ(edit.text(), QStringLiteral("ab")) << "a typed colon is swallowed";

    // A pasted colon between two letters becomes a hyphen, the caret after it.
    edit.setText(QStringLiteral("ab"));
    edit.setCursorPosition(1);
    // insert() changes the text without a key press, as pasting does, so the key filter never sees
    // this colon and the text itself has to be corrected: "a:b" becomes "a-b", with the caret at
    // 2.
    edit.insert(QStringLiteral(":"));
    EXPECT_EQ(edit.text(), QStringLiteral("a-b"));
    EXPECT_EQ(edit.cursorPosition(), 2);
}

TEST(ControlHelpers, EditMenuOfAReadOnlyBoxOffersCopyAndSelectAll)
{
    QWidget window;
    auto *edit = new QLineEdit(QStringLiteral("some text"), &window);
    edit->setReadOnly(true);
    window.show();
    // Qt gives the keyboard focus within the active window, so the window is shown and activated
    // before setFocus. The ASSERT below stops the test if the edit did not get the focus.
    QApplication::setActiveWindow(&window);
    edit->setFocus();
    // Four of the nine characters are selected, so there is something to copy and still something
    // left to select.
    edit->setSelection(0, 4);
    // With text on the clipboard, a greyed Paste can be put down to the read-only box and not to
    // an empty clipboard.
    QApplication::clipboard()->setText(QStringLiteral("clip"));
    ASSERT_EQ(QApplication::focusWidget(), edit);

    UpdateEditMenu();
    QMenu *menu = SharedEditMenu();
    auto enabled = [menu](const char *name) { return menu->findChild<QAction *>(QString::fromLatin1(name))->isEnabled(); };
    EXPECT_FALSE(enabled("Cut2"));
    EXPECT_TRUE(enabled("Copy2"));
    EXPECT_FALSE(enabled("Paste2"));
    EXPECT_TRUE(enabled("Selectall6"));

    edit->setReadOnly(false);
    edit->selectAll();
    // The menu's states are worked out anew by this call, after the box became writable and its
    // whole text was selected.
    UpdateEditMenu();
    EXPECT_TRUE(enabled("Cut2"));
    EXPECT_TRUE(enabled("Paste2"));
    EXPECT_FALSE(enabled("Selectall6")) << "everything is selected already";
}

TEST(ControlHelpers, HeaderClicksSortAscendingDescendingAscending)
{
    QStandardItemModel model;
    // The rows start unsorted as b, c, a, so the first row alone tells the order: b untouched, a
    // ascending, c descending.
    for (const char *name : {"b", "c", "a"})
        model.appendRow({new QStandardItem(QString::fromLatin1(name)), new QStandardItem(QString::fromLatin1(name))});
    QTreeView view;
    view.setModel(&model);
    Colorsortcolumns = true;

    // Qt's headers use -1 for a position that lies on no column.
    TFmain::HeaderSortClick(&view, -1);
    EXPECT_EQ(model.item(0)->text(), QStringLiteral("b")) << "a click beside the columns does nothing";

    const char *expectedFirst[] = {"a", "c", "a"};
    for (const char *first : expectedFirst) {
        TFmain::HeaderSortClick(&view, 0);
        EXPECT_EQ(model.item(0)->text(), QString::fromLatin1(first));
    }
    EXPECT_EQ(HighlightedSortColumn(&view), 0);
    TFmain::HeaderSortClick(&view, 1);
    // One tag per column: sorting by column 1 puts column 0 back to 0 and marks column 1 with 1,
    // its first, ascending click.
    EXPECT_EQ(view.property("columnTags").toList(), (QVariantList{0, 1}));
    EXPECT_EQ(HighlightedSortColumn(&view), 1);
}

TEST(ControlHelpers, SelectTreeNodeByIdIgnoresRowsPastTheEnd)
{
    QStandardItemModel model;
    for (int i = 0; i < 3; ++i)
        model.appendRow(new QStandardItem(QString::number(i)));
    QTreeView view;
    view.setModel(&model);
    SelectTreeNodeById(&view, 1);
    EXPECT_EQ(view.currentIndex().row(), 1);
    // The model has rows 0 to 2, so 7 lies past the end. The earlier choice of row 1 must survive,
    // both as the current row and as the one selected row.
    SelectTreeNodeById(&view, 7);
    EXPECT_EQ(view.currentIndex().row(), 1);
    EXPECT_EQ(view.selectionModel()->selectedRows().size(), 1);
}

TEST(ControlHelpers, ShortenToWidth)
{
    const QString text = QStringLiteral("A rather long status line for a narrow panel");
    EXPECT_EQ(TFmain::ShortenToWidth(text, 10000), text);
    const QString shortened = TFmain::ShortenToWidth(text, 80);
    // The ending is five characters, three dots and two blanks. Chopping them off must leave an
    // unchanged beginning of the text, and the 80 pixels include the ending.
    EXPECT_TRUE(shortened.endsWith(QStringLiteral("...  ")));
    EXPECT_TRUE(text.startsWith(shortened.chopped(5)));
    EXPECT_LE(QFontMetrics(QApplication::font()).horizontalAdvance(shortened), 80);
}

TEST(ControlHelpers, CenterControlNeverLeavesTheParent)
{
    QWidget parent;
    parent.resize(100, 60);
    QWidget child(&parent);
    child.resize(40, 20);
    CenterControl(&child, &parent);
    // Half of the spare room on either side: (100 - 40) / 2 = 30 and (60 - 20) / 2 = 20.
    EXPECT_EQ(child.pos(), QPoint(30, 20));
    child.resize(300, 200);
    CenterControl(&child, &parent);
    // The child is now larger than its parent, and the same sum would give -100 and -70. Both are
    // held at 0, so its top left corner stays visible.
    EXPECT_EQ(child.pos(), QPoint(0, 0));
}

TEST(ControlHelpers, PrepareFormGivesEditsTheSharedMenuAndBoldLabelsNinePoints)
{
    QWidget form;
    auto *edit = new QLineEdit(&form);
    auto *bold = new QLabel(QStringLiteral("b"), &form);
    QFont f = bold->font();
    f.setBold(true);
    f.setPointSize(14);
    bold->setFont(f);
    auto *boldItalic = new QLabel(QStringLiteral("bi"), &form);
    // The same font goes on with italic added, so the two labels differ in nothing else. Bold
    // alone is set to nine points; bold italic keeps its 14.
    f.setItalic(true);
    boldItalic->setFont(f);
    TFmain::PrepareForm(&form);
    TFmain::PrepareForm(&form); // twice repeats the same settings
    EXPECT_EQ(edit->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(bold->font().pointSize(), 9);
    EXPECT_EQ(boldItalic->font().pointSize(), 14);
}

// Greying the Close command while a window works leaves the window on the screen with its modal
// loop running; only close requests are refused until the command is enabled again.
TEST(ControlHelpers, GreyedCloseCommandKeepsTheWindowAndItsModalLoop)
{
    QDialog dialog;
    dialog.resize(200, 100);
    QStringList steps;
    Qt::WindowFlags flagsBefore, flagsGreyed;
    // exec() blocks below, so the steps are queued first and run once its loop has started.
    QTimer::singleShot(0, &dialog, [&] {
        flagsBefore = dialog.windowFlags();
        EnableCloseButton(&dialog, false);
        flagsGreyed = dialog.windowFlags();
        steps << QStringLiteral("greyed");
        // The pause lets the loop handle whatever greying set off, so a window hidden by it would
        // be noticed.
        QTimer::singleShot(100, &dialog, [&] {
            steps << (dialog.isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"));
            steps << (dialog.close() ? QStringLiteral("closed") : QStringLiteral("refused"));
            EnableCloseButton(&dialog, false); // twice: still one guard
            // One call enables closing again although it was disabled twice. If the close after it
            // were refused, exec() would not return and the test would hang.
            EnableCloseButton(&dialog, true);
            steps << (dialog.close() ? QStringLiteral("closed") : QStringLiteral("refused"));
        });
    });
    dialog.exec();
    steps << QStringLiteral("loop ended");
    EXPECT_EQ(steps.join(QLatin1Char(' ')), QStringLiteral("greyed shown refused closed loop ended"));
    // Changing the window flags of a shown widget makes Qt hide it, so greying has to leave them
    // alone.
    EXPECT_EQ(flagsGreyed, flagsBefore);
}

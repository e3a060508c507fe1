// The report window's save run and the statistics window, driven through their named controls.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/LangTexts.h"
#include "app/Umessage.h"
#include "library/MainDatabase.h"
#include "platform/db/AbsDatabase.h"
#include "tests/common/TestSupport.h"
#include "tests/views/TabLayout.h"
#include "views/Uchart.h"
#include "views/Ureport.h"

using namespace pelagor::test;

namespace {

// Looks only at the menu's own entries, not at submenus. The result is null for an unknown name
// and the tests dereference it directly, so the names must match the menu's object names.
QAction *Action(TFreport &w, const char *name)
{
    for (QAction *a : w.TntPopupMenu1->actions())
        if (a->objectName() == QLatin1String(name))
            return a;
    return nullptr;
}

// Saves a picture of the window when PELAGOR_SCREENSHOT_DIR is set (looked at by a person).
void Screenshot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // Lets the event loop lay out and paint the window before it is grabbed.
    QTest::qWait(100);
    w->grab().save(dir + QLatin1Char('/') + name);
}

// Two global hooks stand in for the main window and the file dialog: one hands out the tab
// context, the other answers with the path in chosen. A test changes context before it builds the
// window, and chosen before it clicks BitBtn1.
class ReportWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = NewTempDir(QStringLiteral("rw"));
        tab.setDatabaseFileName(dir + QStringLiteral("/0003.pgt"));
        tab.createDatabase();
        tab.open();
        CreateTabLayout(tab, false);
        // The quotes and the comma in the descriptions need escaping in HTML and CSV. Beta has no
        // ROMs at all, which gives the 0 / 0 case.
        tab.execSql(QStringLiteral("INSERT INTO TM (CONT, ID, Description, Gamename, Size_, Have_, Total_) VALUES "
                                   "(1, 10, 'Alpha \"A\"', 'alpha', 100, 1, 2), (2, 11, 'Beta, B', 'beta', 0, 0, 0)"));
        // Setname holds the ID of the owning set, so both ROMs belong to Alpha, one present and
        // one missing, in line with its counts of 1 and 2.
        tab.execSql(QStringLiteral("INSERT INTO TD (CONT, Romname, Space, CRC, Setname, Have) VALUES "
                                   "(1, 'a1.bin', 50, '11111111', 10, 1), (2, 'a2.bin', 50, '22222222', 10, 0)"));
        context.db = &tab;
        // The position in these lists decides the menu entry: the set columns fill C11 to C51, the
        // ROM columns C111 to C151.
        context.setColumns = {"Description", "Name", "Have", "Size", "Master"};
        context.romColumns = {"ROM", "Size", "CRC", "MD5", "SHA-1"};
        context.rows = 2;
        // Copies context when it is called, so a change made after that does not reach the window
        // through this copy.
        CurrentTabReportContext = [this](TReportTabContext &c) {
            c = context;
            return true;
        };
        // Counts its calls, so that a test can tell a run stopped before the dialog from one
        // cancelled in it.
        ChooseReportFileHook = [this](const QString &, const QString &filter, const QString &suffix) {
            ++dialogs;
            lastFilter = filter;
            lastSuffix = suffix;
            return chosen;
        };
    }
    void TearDown() override
    {
        // Both lambdas capture this fixture, which is destroyed after the test; left in place they
        // would point into freed memory.
        CurrentTabReportContext = nullptr;
        ChooseReportFileHook = nullptr;
    }

    QString dir;
    AbsDatabase tab;
    TReportTabContext context;
    QString chosen;
    int dialogs = 0;
    QString lastFilter, lastSuffix;
};

} // namespace

TEST_F(ReportWindowTest, ColumnMenuFollowsTheList)
{
    TFreport w(1);
    w.show();
    // The first four set columns are ticked from the start; the fifth, Master, is offered but not
    // ticked.
    for (const char *name : {"C11", "C21", "C31", "C41"})
        EXPECT_TRUE(Action(w, name)->isChecked()) << name;
    EXPECT_FALSE(Action(w, "C51")->isChecked());
    // Five set columns: C61..C91 and C10 hidden; nothing selected: "selected rows" disabled.
    for (const char *name : {"C61", "C71", "C81", "C91", "C10"})
        EXPECT_FALSE(Action(w, name)->isVisible()) << name;
    EXPECT_TRUE(Action(w, "C111")->isVisible());
    EXPECT_EQ(Action(w, "C31")->text(), QStringLiteral("Have"));
    EXPECT_FALSE(w.RadioButton4->isEnabled());

    // The call covers the column titles entry as well as the columns.
    w.CheckAllColumns(false);
    EXPECT_FALSE(w.Savecolumntitles1->isChecked());
    EXPECT_FALSE(Action(w, "C11")->isChecked());
    w.CheckAllColumns(true);
    EXPECT_TRUE(w.Savecolumntitles1->isChecked());
    EXPECT_TRUE(Action(w, "C151")->isChecked());
    EXPECT_FALSE(Action(w, "C61")->isChecked()); // hidden items are left alone
    Screenshot(&w, QStringLiteral("report-window.png"));
}

TEST_F(ReportWindowTest, SaveRunRefusesAndAsks)
{
    ScriptedMessages messages;
    TFreport w(1);
    w.show();

    // Only "Save column titles": no column.
    w.CheckAllColumns(false);
    // CheckAllColumns(false) has just cleared this entry too. Titles alone do not make a report,
    // so the run ends with a message.
    w.Savecolumntitles1->setChecked(true);
    w.BitBtn1->click();
    ASSERT_EQ(messages.Shown().size(), 1);
    EXPECT_EQ(messages.Shown()[0].text, GetLangText(311));

    // CSV with a set and a ROM column.
    Action(w, "C11")->setChecked(true);
    // A CSV report takes either set columns or ROM columns. The mix is refused before the question
    // about ROM columns is asked, so no answer is scripted here.
    Action(w, "C111")->setChecked(true);
    w.Radiobutton6->setChecked(true);
    w.BitBtn1->click();
    ASSERT_EQ(messages.Shown().size(), 2);
    EXPECT_EQ(messages.Shown()[1].text, GetLangText(592));

    // ROM columns: the question answered No stops before the dialog.
    w.RadioButton1->setChecked(true);
    // The answer has to be queued before the click, because the question is asked and answered
    // inside it.
    messages.PushAnswer(paNo);
    w.BitBtn1->click();
    ASSERT_EQ(messages.Shown().size(), 3);
    EXPECT_EQ(messages.Shown()[2].text, GetLangText(544));
    EXPECT_EQ(dialogs, 0);

    // Cancelled dialog: nothing written, the window stays.
    messages.PushAnswer(paYes);
    chosen.clear();
    // With Yes the run gets as far as the dialog, which takes the count from 0 to 1.
    w.BitBtn1->click();
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(lastSuffix, QStringLiteral(".txt"));
    EXPECT_TRUE(w.isVisible());
}

TEST_F(ReportWindowTest, SavesAndKeepsAnExistingFileUnlessAllowed)
{
    ScriptedMessages messages;
    TFreport w(1);
    w.show();
    // The default columns contain no ROM column, so the ROM question does not come up and the
    // answers pushed below go to the overwrite question.
    w.RadioButton3->setChecked(true);
    chosen = dir + QStringLiteral("/sets.html");
    w.BitBtn1->click();
    const QByteArray html = ReadFile(chosen);
    EXPECT_TRUE(html.contains("Alpha &quot;A&quot;")) << html.toStdString();
    EXPECT_EQ(lastSuffix, QStringLiteral(".html"));

    // An existing file, overwrite declined: unchanged.
    WriteFile(chosen, "keep me");
    messages.PushAnswer(paNo);
    w.BitBtn1->click();
    EXPECT_EQ(ReadFile(chosen), QByteArray("keep me"));
    // Allowed: replaced.
    messages.PushAnswer(paYes);
    w.BitBtn1->click();
    EXPECT_TRUE(ReadFile(chosen).startsWith("<!DOCTYPE html"));

    // A folder that cannot be written: the error text, no file.
    messages.Clear();
    chosen = dir + QStringLiteral("/missing/sets.html");
    w.BitBtn1->click();
    ASSERT_FALSE(messages.Shown().isEmpty());
    EXPECT_TRUE(messages.Shown().last().text.startsWith(GetLangText(150)));
    EXPECT_FALSE(QFile::exists(chosen));
}

TEST_F(ReportWindowTest, SelectedRowsOfTheTab)
{
    ScriptedMessages messages;
    // Positions count from 0, so this is Beta. It is set before the window is built, since the
    // selection decides whether RadioButton4 is enabled.
    context.selected = {1};
    TFreport w(1);
    w.show();
    ASSERT_TRUE(w.RadioButton4->isEnabled());
    w.RadioButton4->setChecked(true);
    w.Radiobutton6->setChecked(true);
    chosen = dir + QStringLiteral("/sel.csv");
    w.BitBtn1->click();
    // Alpha is absent and the four default columns appear. The description is quoted for its
    // comma, and so is the size, because the German format writes a decimal comma; 0 / 0 needs no
    // quotes.
    EXPECT_EQ(ReadFile(chosen), QByteArray("Description,Name,Have,Size\r\n\"Beta, B\",beta,0 / 0,\"0,00 Bytes\"\r\n"));
}

TEST(StatisticsWindowTest, FillsCountersAndCharts)
{
    AbsDatabase db;
    db.setDatabaseFileName(NewTempDir(QStringLiteral("chart")) + QStringLiteral("/main.pgx"));
    db.createDatabase();
    db.open();
    CreateMainDatabaseTables(db);
    // Each row is have sets, total sets, have ROMs, total ROMs. The four profiles are partly
    // present, complete, empty and never scanned; -1 is stored as NULL.
    const qint64 rows[][4] = {{900, 1000, 1234567, 1300000}, {12, 12, 800, 800}, {0, 40, 0, 900}, {-1, 30, -1, 500}};
    for (const auto &r : rows)
        db.execSql(QStringLiteral("INSERT INTO Profiles (Description, Name, Filemode, Original, Tree, Havesets, "
                                  "Totalsets, Haveroms, Totalroms) VALUES ('p', 'n', '0', 'X', 1, :hs, :ts, :hr, :tr)"),
                   {{QStringLiteral("hs"), r[0] < 0 ? QVariant() : QVariant(r[0])}, {QStringLiteral("ts"), r[1]},
                    {QStringLiteral("hr"), r[2] < 0 ? QVariant() : QVariant(r[2])}, {QStringLiteral("tr"), r[3]}});
    TFchart w;
    w.Fill(db);
    w.show();
    // 1234567 + 800 + 0 = 1235367; the unscanned profile adds nothing here.
    EXPECT_EQ(w.Label4->text(), GetLangText(14) + QStringLiteral(" : 1.235.367"));
    // 1300000 + 800 + 900 + 500 = 1302200, with the unscanned profile included.
    EXPECT_EQ(w.Label9->text(), GetLangText(126) + QStringLiteral(" : 1.302.200"));
    // The four rows fall into four different states, so each of these counters is one, padded to
    // four digits.
    EXPECT_EQ(w.Panel5->text(), QStringLiteral("0001"));
    EXPECT_EQ(w.Panel6->text(), QStringLiteral("0001"));
    EXPECT_EQ(w.Panel8->text(), QStringLiteral("0001"));
    EXPECT_EQ(w.Panel12->text(), QStringLiteral("0001"));
    // One profile of four in each state gives a quarter of the height per bar.
    EXPECT_EQ(w.Panel4->Heights(), (QList<int>{25, 25, 25, 25}));
    EXPECT_EQ(w.Label16->text(), QStringLiteral("25,00%"));
    // Whatever the rounding, the two bars together must fill the full height.
    EXPECT_EQ(w.Panel3->Heights()[0] + w.Panel3->Heights()[1], 100);
    Screenshot(&w, QStringLiteral("statistics.png"));
}

// The report and statistics entries of the main window, through the hooks the views install.
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>

#include "app/LangTexts.h"
#include "library/ProfileListModel.h"
#include "library/ProfileListPage.h"
#include "tests/library/MainWindowFixture.h"
#include "views/ReportHooks.h"
#include "views/Uchart.h"
#include "views/Ureport.h"

namespace {

// Each test gets a running main window with the report hooks installed and the profile list page
// at hand. The tests start from a button or a MainHooks entry and look at the messages, the
// written file or the window that follows.
class ReportMainWindowTest : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        StartMainWindow(QStringLiteral("reportmain"));
        InstallReportHooks();
        page = EnsureProfileListPage();
    }
    void TearDown() override
    {
        // A test may install a lambda that holds a reference to one of its locals, so the global
        // hook must not outlive the test.
        ChooseReportFileHook = nullptr;
        MainWindowFixture::TearDown();
    }
    void AddProfile(const QString &description, const QVariant &haveRoms, qint64 totalRoms)
    {
        // Havesets and Totalsets are fixed at 1 and 2; a null haveRoms stands for a profile that
        // was never scanned.
        DataModule1->DBDatabase.execSql(
            QStringLiteral("INSERT INTO Profiles (Description, Name, Filemode, Original, Tree, Havesets, Totalsets, "
                           "Haveroms, Totalroms) VALUES (:d, 'n', '0', 'X', 0, 1, 2, :hr, :tr)"),
            {{QStringLiteral("d"), description}, {QStringLiteral("hr"), haveRoms}, {QStringLiteral("tr"), totalRoms}});
    }
    TProfileListPage *page = nullptr;
};

} // namespace

TEST_F(ReportMainWindowTest, EmptyListsAreRefused)
{
    ScriptedMessages messages;
    ASSERT_NE(page, nullptr);
    page->RefreshProfileList(false);
    page->SpeedButton7->click();
    CallHook(MainHooks.PageButtonClicked, 5);
    ASSERT_EQ(messages.Shown().size(), 2);
    EXPECT_EQ(messages.Shown()[0].text, GetLangText(212));
    EXPECT_EQ(messages.Shown()[1].text, GetLangText(128));
    // No profile tab open: the tab report is refused as well.
    CallHook(MainHooks.SpeedButton29Click);
    ASSERT_EQ(messages.Shown().size(), 3);
    EXPECT_EQ(messages.Shown()[2].text, GetLangText(212));
}

TEST_F(ReportMainWindowTest, ProfileListReportAndStatistics)
{
    ScriptedMessages messages;
    // Inserted before Alpha, so that the row order in the file proves the sort.
    AddProfile(QStringLiteral("Zeta, \"quoted\""), 5, 10);
    AddProfile(QStringLiteral("Alpha & <Beta>"), QVariant(), 7);
    page->RefreshProfileList(false);
    ASSERT_EQ(page->Model->rowCount(), 2);

    const QString target = dir + QStringLiteral("/profiles.csv");
    ChooseReportFileHook = [&](const QString &, const QString &, const QString &) { return target; };
    bool reported = false;
    // The click below does not return until the report window is done, so the work inside that
    // window has to be queued beforehand. The zero timer fires once the window's event loop runs.
    QTimer::singleShot(0, [&] {
        ASSERT_NE(Freport, nullptr);
        EXPECT_EQ(Freport->Tag(), 0);
        Freport->Radiobutton6->setChecked(true);
        Freport->BitBtn1->click();
        reported = true;
        Freport->BitBtn2->click();
    });
    page->SpeedButton7->click();
    ASSERT_TRUE(reported);
    const QByteArray csv = pelagor::test::ReadFile(target);
    // Rows in the list's order (sorted by description), the titles first.
    const QList<QByteArray> lines = csv.split('\n');
    // Splitting at the line feed leaves a carriage return at the end of each line, hence the
    // prefix and substring checks.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[1].startsWith("Alpha & <Beta>,")) << csv.toStdString();
    // A null Haveroms turns both counts into a dash, even though Havesets is 1 in this row.
    EXPECT_TRUE(lines[1].contains(",- / 2,- / 7")) << csv.toStdString();
    EXPECT_TRUE(lines[2].startsWith("\"Zeta, \"\"quoted\"\"\",")) << csv.toStdString();

    bool charted = false;
    // The page lets pending events run before the window exists: wait for it.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!Fchart || !Fchart->isVisible())
            return;
        // Stopped before the window is closed, so that no further tick can touch Fchart.
        poll.stop();
        // Zeta has 5 of 10 ROMs and Alpha was never scanned, so two different counters stand at
        // one. The total of 17 is 10 + 7: unscanned profiles count there too.
        EXPECT_EQ(Fchart->Panel6->text(), QStringLiteral("0001"));
        EXPECT_EQ(Fchart->Panel12->text(), QStringLiteral("0001"));
        EXPECT_EQ(Fchart->Label9->text(), GetLangText(126) + QStringLiteral(" : 17"));
        charted = true;
        Fchart->BitBtn1->click();
    });
    poll.start();
    CallHook(MainHooks.PageButtonClicked, 5);
    EXPECT_TRUE(charted);
}

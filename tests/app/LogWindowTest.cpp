// The log window: saved bytes, the line cap and the counters, entries from workers, the
// jump-to-file paths, the carried settings and the window's place.
#include <QAction>
#include <QDialog>
#include <QWindow>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>
#include <thread>

#include "app/ControlHelpers.h"
#include "app/LangTexts.h"
#include "app/LogModel.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/Ulog.h"
#include "app/Umessage.h"
#include "platform/FileNames.h"
#include "tests/common/TestSupport.h"

using namespace pelagor::test;

namespace {

class LogWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TakeQueuedLogEntries();
        Maxloglines = 5000;
        Gridlines = false;
        Autoscrolllog = 0;
        Showlog = 1;
        Resizelog = true;
        IniDirs.Logs.clear();
        savedChooser = TFlog::ChooseSaveFile;
        log = new TFlog;
    }
    void TearDown() override
    {
        delete log;
        TakeQueuedLogEntries();
        TFlog::ChooseSaveFile = savedChooser;
        LogWindowLeft = LogWindowTop = -1;
        LogWindowMaximized = false;
    }

    QStringList Messages() const
    {
        QStringList messages;
        for (int row = 0; row < log->Model->Count(); ++row)
            messages << log->Model->Entry(row).message;
        return messages;
    }
    QStringList Counters() const { return {log->Panel18->text(), log->Panel5->text(), log->Panel6->text()}; }
    // Saves through the window with the dialog answered by the given name.
    void SaveAs(const QString &file)
    {
        TFlog::ChooseSaveFile = [file](QWidget *, const QString &) { return file; };
        log->SpeedButton2Click();
    }

    TFlog *log = nullptr;
    std::function<QString(QWidget *, const QString &)> savedChooser;
};

} // namespace

TEST_F(LogWindowTest, SavedLogHasOneTaggedUtf8LinePerEntry)
{
    // Written on the user-interface thread: each entry is in the log at once.
    AddLogEntry(lekHeader, -1, QStringLiteral("Scan started - 2024-05-01 12:00"), QStringLiteral("Nintendo - NES"));
    EXPECT_EQ(log->Model->Count(), 1);
    AddLogEntry(lekDone, 12, QStringLiteral("Load header file"), QStringLiteral("/h/nes.xml"));
    AddLogEntry(lekWarning, 9, QStringLiteral("Fix file extension ?"), QStringLiteral("/r/a.zip\n\r Must be /r/a.7z"));
    AddLogEntry(lekWarning, 6, QStringLiteral("Skip scanning ROMs after rebuild"), QStringLiteral("detail"));
    AddLogEntry(lekError, 5, QStringLiteral("File is in use"), QStringLiteral("/r/Pokémon – ½.zip"));
    AddLogEntry(lekHeader, 0, QStringLiteral("Note"), QString());
    AddLogEntry(lekError, -1, QStringLiteral("No picture"), QStringLiteral("d"));
    AddLogEntry(7, 4, QStringLiteral("Odd kind"), QStringLiteral("d"));
    EXPECT_EQ(Counters(), QStringList({"0001", "0002", "0002"}));

    const QString dir = NewTempDir(QStringLiteral("save"));
    const QString file = dir + QStringLiteral("/run log.txt");
    ScriptedMessages messages;
    SaveAs(file);

    const QByteArray expected = QByteArray("Scan started - 2024-05-01 12:00   Nintendo - NES   \r\n")
                                + "    [OK] Load header file   /h/nes.xml   \r\n"
                                + "    [WARNING] Fix file extension ?   /r/a.zip    Must be /r/a.7z\r\n"
                                + "    [WARNING] Skip scanning ROMs after rebuild   detail   \r\n"
                                + "    [ERROR] File is in use   /r/Pok\xC3\xA9mon \xE2\x80\x93 \xC2\xBD.zip   \r\n"
                                + "    [INFO] Note      \r\n"
                                + "No picture   d   \r\n"
                                + "    Odd kind   d   \r\n";
    EXPECT_EQ(ReadFile(file), expected);
    ASSERT_EQ(messages.Shown().size(), 1);
    EXPECT_EQ(messages.Shown()[0].kind, mkInformation);
    EXPECT_EQ(messages.Shown()[0].text, GetLangText(313) + QStringLiteral(" : ") + file);
    EXPECT_EQ(IniDirs.Logs, dir + QStringLiteral("/"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList({"run log.txt"})) << "no temporary file left";
}

TEST_F(LogWindowTest, OverwriteIsAskedAndFailuresAreReported)
{
    AddLogEntry(lekDone, 1, QStringLiteral("m"), QStringLiteral("d"));
    const QString dir = NewTempDir(QStringLiteral("over"));
    const QString file = WriteFile(dir + QStringLiteral("/log.txt"), "old");
    {
        ScriptedMessages messages;
        messages.PushAnswer(paNo);
        SaveAs(file);
        ASSERT_EQ(messages.Shown().size(), 1);
        EXPECT_EQ(messages.Shown()[0].kind, mkQuestion);
        EXPECT_EQ(messages.Shown()[0].text, GetLangText(216) + QStringLiteral("\n\r") + file);
        EXPECT_EQ(ReadFile(file), QByteArray("old"));
        EXPECT_TRUE(IniDirs.Logs.isEmpty()) << "a declined save keeps the last log folder";
    }
    {
        ScriptedMessages messages;
        messages.PushAnswer(paYes);
        SaveAs(file);
        EXPECT_EQ(ReadFile(file), QByteArray("    [OK] m   d   \r\n"));
    }
    {
        // A name that cannot be written (a missing folder; an existing folder): the error box,
        // and nothing else changes.
        QDir().mkpath(dir + QStringLiteral("/sub"));
        for (const QString &target : {dir + QStringLiteral("/missing/log.txt"), dir + QStringLiteral("/sub")}) {
            SCOPED_TRACE(target.toStdString());
            ScriptedMessages messages;
            SaveAs(target);
            ASSERT_EQ(messages.Shown().size(), 1);
            EXPECT_EQ(messages.Shown()[0].kind, mkError);
            EXPECT_EQ(messages.Shown()[0].text, GetLangText(150) + QStringLiteral("\n\r") + target);
        }
        EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/missing")));
        EXPECT_TRUE(QDir(dir + QStringLiteral("/sub")).isEmpty());
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList({"log.txt"})) << "no temporary file left";
        EXPECT_EQ(log->Model->Count(), 1);
    }
    {
        // Cancelled dialog, and an empty log: nothing at all.
        ScriptedMessages messages;
        SaveAs(QString());
        log->SpeedButton1Click();
        SaveAs(dir + QStringLiteral("/empty.txt"));
        EXPECT_TRUE(messages.Shown().isEmpty());
        EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/empty.txt")));
    }
}

TEST_F(LogWindowTest, LineCapDropsTheOldestAndKeepsCountersTrue)
{
    Maxloglines = 100;
    // One by one, then as a batch larger than the cap, as the workers' queue delivers it.
    for (int i = 0; i < 150; ++i)
        AddLogEntry(i % 4, 1, QStringLiteral("e%1").arg(i), QString());
    EXPECT_EQ(log->Model->Count(), 100);
    EXPECT_EQ(log->Model->Entry(0).message, QStringLiteral("e50"));
    std::vector<TLogEntry> batch;
    for (int i = 150; i < 420; ++i)
        batch.push_back(MakeLogEntry(i % 4, 1, QStringLiteral("e%1").arg(i), QString()));
    log->AppendEntries(std::move(batch));
    ASSERT_EQ(log->Model->Count(), 100);
    EXPECT_EQ(log->Model->Entry(0).message, QStringLiteral("e320"));
    EXPECT_EQ(log->Model->Entry(99).message, QStringLiteral("e419"));
    EXPECT_EQ(log->VirtualStringTree1->model()->rowCount(), 100);
    int kinds[4] = {};
    for (int row = 0; row < 100; ++row)
        ++kinds[log->Model->Entry(row).kind];
    EXPECT_EQ(Counters(), QStringList({QStringLiteral("%1").arg(kinds[1], 4, 10, QLatin1Char('0')),
                                       QStringLiteral("%1").arg(kinds[2], 4, 10, QLatin1Char('0')),
                                       QStringLiteral("%1").arg(kinds[3], 4, 10, QLatin1Char('0'))}));
    EXPECT_EQ(Counters(), QStringList({"0025", "0025", "0025"}));
    // Autoscroll: the newest entry is the current one.
    EXPECT_EQ(log->VirtualStringTree1->currentIndex().row(), 99);

    log->SpeedButton1Click();
    EXPECT_EQ(log->Model->Count(), 0);
    EXPECT_EQ(Counters(), QStringList({"0000", "0000", "0000"}));
    log->SpeedButton1Click(); // an empty log stays empty
    EXPECT_EQ(log->Model->Count(), 0);
}

TEST_F(LogWindowTest, WorkerEntriesArriveInOrderWithoutBlockingTheWorker)
{
    Maxloglines = 9999;
    // One entry: queued, not appended until the window's next drain.
    std::thread([] { AddLogEntry(lekDone, 1, QStringLiteral("first"), QString()); }).join();
    EXPECT_EQ(log->Model->Count(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->Model->Count() == 1; }, 60000));

    // Two workers at once; each one's entries keep their order, the detail split is done.
    std::thread a([] {
        for (int i = 0; i < 3000; ++i)
            AddLogEntry(lekDone, 1, QStringLiteral("A%1").arg(i), QStringLiteral("d\n\rx%1").arg(i));
    });
    std::thread b([] {
        for (int i = 0; i < 3000; ++i)
            AddLogEntry(lekWarning, 2, QStringLiteral("B%1").arg(i), QString());
    });
    const bool arrived = QTest::qWaitFor([&] { return log->Model->Count() == 6001; }, 20000);
    a.join();
    b.join();
    ASSERT_TRUE(arrived) << log->Model->Count();
    // The user-interface thread's own entry comes after everything queued before it.
    AddLogEntry(lekHeader, -1, QStringLiteral("end"), QString());
    const QStringList messages = Messages();
    ASSERT_EQ(messages.size(), 6002);
    EXPECT_EQ(messages.first(), QStringLiteral("first"));
    EXPECT_EQ(messages.last(), QStringLiteral("end"));
    int nextA = 0, nextB = 0;
    for (int row = 1; row < 6001; ++row) {
        const TLogEntry &entry = log->Model->Entry(row);
        if (entry.message.startsWith(QLatin1Char('A'))) {
            ASSERT_EQ(entry.message, QStringLiteral("A%1").arg(nextA));
            ASSERT_EQ(entry.detail, QStringLiteral("d"));
            ASSERT_EQ(entry.extra, QStringLiteral("x%1").arg(nextA));
            ++nextA;
        } else {
            ASSERT_EQ(entry.message, QStringLiteral("B%1").arg(nextB));
            ++nextB;
        }
    }
    EXPECT_EQ(nextA, 3000);
    EXPECT_EQ(nextB, 3000);
    EXPECT_EQ(Counters(), QStringList({"3001", "3000", "0000"}));

    // Still queued when the user-interface thread writes: its entry comes last, at once.
    std::thread([] {
        for (int i = 0; i < 2000; ++i)
            AddLogEntry(lekError, 3, QStringLiteral("C%1").arg(i), QString());
    }).join();
    AddLogEntry(lekHeader, -1, QStringLiteral("end2"), QString());
    ASSERT_EQ(log->Model->Count(), 8003);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(log->Model->Entry(6002 + i).message, QStringLiteral("C%1").arg(i));
    EXPECT_EQ(log->Model->Entry(8002).message, QStringLiteral("end2"));
}

TEST_F(LogWindowTest, WorkerFloodKeepsTheNewestEntries)
{
    Maxloglines = 100;
    std::thread worker([] {
        for (int i = 0; i < 30000; ++i)
            AddLogEntry(i % 4, 3, QStringLiteral("e%1").arg(i), QStringLiteral("/some/path/file%1.zip").arg(i));
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->Model->Count() == 100 && log->Model->Entry(99).message == QLatin1String("e29999"); }, 60000));
    for (int row = 0; row < 100; ++row)
        ASSERT_EQ(log->Model->Entry(row).message, QStringLiteral("e%1").arg(29900 + row));
    EXPECT_EQ(Counters(), QStringList({"0025", "0025", "0025"}));
}

TEST(LogEntries, DetailSplitsIntoTwoColumns)
{
    const struct
    {
        const char *detail, *column1, *column2;
    } cases[] = {
        {"", "", ""},
        {"/a/b.zip", "/a/b.zip", ""},
        {"/a/b.zip\n\r Must be /a/B.zip", "/a/b.zip", " Must be /a/B.zip"},
        {"one\n\rtwo\n\rthree\n\rfour", "one", "three"},
        {"one\r\ntwo", "one\r\ntwo", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.detail);
        const TLogEntry entry = MakeLogEntry(2, 1, QStringLiteral("m"), QString::fromUtf8(c.detail));
        EXPECT_EQ(entry.detail, QString::fromUtf8(c.column1));
        EXPECT_EQ(entry.extra, QString::fromUtf8(c.column2));
    }
}

// The log is text: a name whose bytes are not UTF-8 is shown with those bytes marked.
TEST(LogEntries, NamesThatAreNotUtf8AreMarked)
{
    const TLogEntry entry = MakeLogEntry(2, 1, FileNameFromBytes("Cannot read \xFF"),
                                         FileNameFromBytes("/roms/g/\xFF\xFE.bin\n\rone\n\r\x83\x7D"));
    EXPECT_EQ(entry.message, QStringLiteral("Cannot read \\xFF"));
    EXPECT_EQ(entry.detail, QStringLiteral("/roms/g/\\xFF\\xFE.bin"));
    EXPECT_EQ(entry.extra, QStringLiteral("\\x83}"));
}

// A detail that names two paths jumps to the last one (where a move or copy ended), and to an
// earlier one only when the last names nothing.
TEST(LogEntries, JumpToFilePathIsTheLastAbsolutePathThatExists)
{
    const QString dir = NewTempDir(QStringLiteral("jump"));
    const QString zip = WriteFile(dir + QStringLiteral("/game.zip"), "z");
    const QString odd = WriteFile(dir + QStringLiteral("/a b & c.bin"), "b");
    QDir().mkpath(dir + QStringLiteral("/roms"));
    WriteFile(dir + QStringLiteral("/blank /game.zip"), "z");
    const QString roms = dir + QStringLiteral("/roms");
    const struct
    {
        QString text;
        QString expected;
    } cases[] = {
        {QString(), QString()},
        {zip, zip},
        {zip + QStringLiteral(" > sub\\member.bin"), zip},
        {dir + QStringLiteral("/missing.zip > member.bin"), QString()},
        {QStringLiteral("Scanned ") + roms, roms},
        {roms + QStringLiteral("/"), roms + QStringLiteral("/")},
        {QStringLiteral("and/or ") + zip, zip},
        {QStringLiteral(" Must be ") + odd, odd},
        {QStringLiteral("relative/game.zip"), QString()},
        {QStringLiteral("C:\\roms\\game.zip"), QString()},
        {QStringLiteral("/nonexistent/x then ") + zip, zip},
        {QStringLiteral("moved ") + zip + QStringLiteral(" to ") + roms, roms},
        {QStringLiteral("moved ") + roms + QStringLiteral(" to ") + zip + QStringLiteral(" > member.bin"), zip},
        {QStringLiteral("from ") + zip + QStringLiteral(" to /nonexistent/y.zip"), QString()},
        // A folder whose name ends in a blank: the last start names nothing, the whole path does.
        {QStringLiteral("in ") + dir + QStringLiteral("/blank /game.zip"), dir + QStringLiteral("/blank /game.zip")},
        {QStringLiteral("copied ") + odd + QStringLiteral(" to ") + odd, odd},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(ExtractLogPath(c.text), c.expected);
    }
}

TEST_F(LogWindowTest, JumpMenuOffersThePathsOfTheFocusedRow)
{
    const QString dir = NewTempDir(QStringLiteral("menu"));
    const QString zip = WriteFile(dir + QStringLiteral("/Tom & Jerry.zip"), "z");
    QDir().mkpath(dir + QStringLiteral("/backup"));
    QStringList shown;
    log->ShowItem = [&](const QString &path) {
        shown << path;
        return true;
    };
    AddLogEntry(lekWarning, 9, QStringLiteral("Fix file extension ?"),
                zip + QStringLiteral(" > a.bin\n\r Must be ") + dir + QStringLiteral("/backup"));
    AddLogEntry(lekHeader, -1, QStringLiteral("Scan started"), QStringLiteral("Nintendo - NES"));

    // Nothing selected: the items stay hidden.
    log->VirtualStringTree1->selectionModel()->clear();
    log->roms();
    EXPECT_FALSE(log->Viewfile1->isVisible());

    SelectTreeNodeById(log->VirtualStringTree1, 0);
    log->roms();
    EXPECT_TRUE(log->Viewfile1->isVisible());
    EXPECT_TRUE(log->File11->isVisible());
    EXPECT_TRUE(log->File21->isVisible());
    EXPECT_EQ(log->File11->text(), dir + QStringLiteral("/Tom && Jerry.zip"));
    EXPECT_EQ(log->File21->text(), dir + QStringLiteral("/backup"));
    log->File11->trigger();
    log->File21->trigger();
    EXPECT_EQ(shown, QStringList({zip, dir + QStringLiteral("/backup")}));

    SelectTreeNodeById(log->VirtualStringTree1, 1);
    log->roms();
    EXPECT_FALSE(log->Viewfile1->isVisible());
    EXPECT_FALSE(log->File11->isVisible());
    EXPECT_TRUE(log->File11->text().isEmpty());
}

TEST_F(LogWindowTest, ColumnsFollowTheirWidestTextWhileResizeIsDown)
{
    log->SpeedButton4->setChecked(false);
    log->SpeedButton4Click();
    const QString longDetail = QStringLiteral("/very/long/path/").repeated(12) + QStringLiteral("file.zip");
    AddLogEntry(lekDone, 1, QStringLiteral("m"), longDetail);
    EXPECT_EQ(log->VirtualStringTree1->columnWidth(1), 175) << "button up: the column keeps its width";
    EXPECT_GT(log->ColumnTag[1], 175);
    EXPECT_EQ(log->VirtualStringTree1->header()->sectionResizeMode(1), QHeaderView::Interactive);
    EXPECT_FALSE(Resizelog);

    log->SpeedButton4->setChecked(true);
    log->SpeedButton4Click();
    EXPECT_EQ(log->VirtualStringTree1->columnWidth(1), log->ColumnTag[1]);
    EXPECT_EQ(log->VirtualStringTree1->header()->sectionResizeMode(1), QHeaderView::Fixed);
    EXPECT_TRUE(Resizelog);

    log->ClearLog();
    EXPECT_EQ(log->VirtualStringTree1->columnWidth(1), 175);
    EXPECT_GT(log->ColumnTag[1], 175) << "the wanted widths outlive a clean";
}

TEST_F(LogWindowTest, StartSettingsAndOwnerToggle)
{
    // The carried settings at the end of start-up.
    const TMainHooks saved = MainHooks;
    InstallLogWindowHooks();
    Flog = log;
    Autoscrolllog = 1;
    Showlog = 0;
    Resizelog = false;
    CallHook(MainHooks.ApplyLogStartSettings);
    EXPECT_FALSE(log->SpeedButton3->isChecked());
    EXPECT_EQ(log->Tag(), 0);
    EXPECT_FALSE(log->SpeedButton4->isChecked());
    log->SpeedButton3->setChecked(true);
    log->SetTag(1);
    EXPECT_EQ(Autoscrolllog, 0);
    EXPECT_EQ(Showlog, 1);
    Flog = nullptr;
    MainHooks = saved;

    // Closing the log releases its owner's toggle without running the owner's handler, and
    // remembers the place; a remembered place off the desktop is dropped at the next show.
    QWidget owner;
    owner.setObjectName(QStringLiteral("Fscan"));
    auto *toggle = new QToolButton(&owner);
    toggle->setObjectName(QStringLiteral("SpeedButton3"));
    toggle->setCheckable(true);
    toggle->setChecked(true);
    int clicks = 0;
    QObject::connect(toggle, &QToolButton::toggled, [&] { ++clicks; });
    log->show();
    log->move(40, 50);
    QTest::qWait(20);
    log->close();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(LogWindowLeft, log->x());
    EXPECT_EQ(LogWindowTop, log->y());

    LogWindowLeft = 100000;
    log->show();
    const QRect monitor = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(LogWindowLeft, -1);
    EXPECT_EQ(log->x(), monitor.x() + monitor.width() - 80 - log->width());
    EXPECT_EQ(log->y(), monitor.y() + 80);
    log->hide();
}

// A run window is modal for its whole run; the log it opens must stay above it and take the
// user's clicks (here: Clean) and keys (here: Esc closes it), not be blocked like the main window.
TEST_F(LogWindowTest, LogOpenedFromAModalRunWindowStaysUsable)
{
    for (const char *ownerName : {"Fscan", "Fdirmaker", "Fofflineupdate"}) {
        SCOPED_TRACE(ownerName);
        QDialog owner;
        owner.setObjectName(QString::fromLatin1(ownerName));
        owner.resize(400, 300);
        owner.setWindowModality(Qt::ApplicationModal);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));

        log->Model->Clear();
        std::vector<TLogEntry> batch;
        for (int i = 0; i < 3; ++i)
            batch.push_back(MakeLogEntry(1, 1, QStringLiteral("e%1").arg(i), QString()));
        log->AppendEntries(std::move(batch));
        log->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(log));
        ASSERT_NE(log->windowHandle(), nullptr);
        EXPECT_EQ(log->windowHandle()->transientParent(), owner.windowHandle()) << "the log is not stacked over its owner";

        // A click on Clean, delivered as the window system delivers it.
        QToolButton *clean = log->SpeedButton1;
        const QPoint at = clean->mapTo(log, clean->rect().center());
        QTest::mouseClick(log->windowHandle(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        EXPECT_EQ(log->Model->Count(), 0) << "the click never reached the log";

        log->hide();
        owner.hide();
    }
    // Without an owner the log is a window of its own again.
    log->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(log));
    EXPECT_EQ(log->windowHandle()->transientParent(), nullptr);
    log->hide();
}

// The log comes back where it was last time, unless that covers the window that opens it: the
// scan window and the directories maker come back at their own place, not where they were
// moved aside to, and the log goes beside them every time, not only the first.
TEST_F(LogWindowTest, LogComesBackBesideItsOwnerEveryTime)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const char *ownerName : {"Fscan", "Fdirmaker"}) {
        SCOPED_TRACE(ownerName);
        QDialog owner;
        owner.setObjectName(QString::fromLatin1(ownerName));
        owner.resize(300, 200);
        owner.move(screen.topLeft() + QPoint(100, 100));
        log->resize(300, 200);
        LogWindowLeft = LogWindowTop = -1;
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        for (int opening = 1; opening <= 3; ++opening) {
            SCOPED_TRACE(opening);
            log->show();
            QTest::qWait(50);
            EXPECT_FALSE(log->frameGeometry().intersects(owner.frameGeometry()))
                << "log at " << log->x() << "," << log->y() << ", its owner at " << owner.x() << "," << owner.y();
            EXPECT_TRUE(screen.contains(log->geometry())) << log->x() << "," << log->y();
            // Put away with the owner, which comes back where the log has just been.
            log->close();
            ASSERT_EQ(LogWindowLeft, log->x());
            owner.move(log->pos());
        }
        // A remembered place that covers nothing is kept.
        owner.move(screen.topLeft() + QPoint(20, 20));
        LogWindowLeft = screen.left() + 420;
        LogWindowTop = screen.top() + 300;
        log->show();
        QTest::qWait(50);
        EXPECT_EQ(log->pos(), QPoint(LogWindowLeft, LogWindowTop));
        log->hide();
        owner.hide();
    }
}

// The log's place leaves the window that opened it uncovered: its corner place when that covers
// nothing, else beside the owner (right, left, below, above: the first that fits), else beside the
// owner moved aside as little as the screen needs, else where it covers the least.
TEST(LogWindowPlace, BesideTheOwnerWhereTheCornerWouldCoverIt)
{
    const QRect area(0, 0, 1280, 1024);
    const struct
    {
        const char *what;
        QRect log, owner;
        QPoint expected;
        QPoint ownerMovedTo; // (0, 0): the owner stays
    } cases[] = {
        {"corner free", QRect(700, 80, 500, 400), QRect(50, 100, 600, 600), QPoint(700, 80), {}},
        {"right of the owner", QRect(700, 80, 500, 400), QRect(100, 50, 650, 700), QPoint(758, 50), {}},
        {"left of the owner", QRect(700, 80, 500, 400), QRect(560, 50, 600, 700), QPoint(52, 50), {}},
        {"below the owner", QRect(700, 80, 500, 300), QRect(200, 20, 900, 600), QPoint(200, 628), {}},
        {"above the owner", QRect(700, 80, 500, 400), QRect(200, 450, 900, 560), QPoint(200, 42), {}},
        // A centred scan window on this screen: no side has room, but the screen holds both one
        // above the other; moving the owner up is the shorter way.
        {"owner moves up", QRect(614, 80, 592, 360), QRect(319, 199, 642, 625), QPoint(319, 664), QPoint(319, 31)},
        // Too tall to stack: side by side, the owner moving right by less than it would left.
        {"owner moves right", QRect(700, 80, 500, 400), QRect(300, 100, 700, 900), QPoint(0, 100), QPoint(508, 100)},
        // No room for both: the owner stays and the log covers the least of it.
        {"no room", QRect(700, 80, 500, 400), QRect(100, 100, 1000, 800), QPoint(780, 100), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const LogPlacement place = LogPlaceBesideOwner(area, c.log, c.owner);
        const QPoint ownerAt = c.ownerMovedTo.isNull() ? c.owner.topLeft() : c.ownerMovedTo;
        EXPECT_EQ(place.log, c.expected) << place.log.x() << "," << place.log.y();
        EXPECT_EQ(place.owner, ownerAt) << place.owner.x() << "," << place.owner.y();
        EXPECT_TRUE(area.contains(QRect(place.log, c.log.size())));
        EXPECT_TRUE(area.contains(QRect(place.owner, c.owner.size())));
        if (QString::fromLatin1(c.what) != QLatin1String("no room"))
            EXPECT_FALSE(QRect(place.log, c.log.size()).intersects(QRect(place.owner, c.owner.size())));
    }
}

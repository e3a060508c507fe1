// The scan window's folder list, its log and its decision window as the user meets them: folder
// buttons that can act, rows that say what they stand for, a log beside the window and windows
// centred over their owner. The cases named "OnTheRealDisplay" run on an X server (the display
// tests run them as an ordinary German user) and are skipped without one.
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <gtest/gtest.h>

#include "app/LangTexts.h"
#include "app/Settings.h"
#include "app/Ulog.h"
#include "app/WindowServices.h"
#include "scanner/Uask.h"
#include "scanner/Udirmaker.h"
#include "scanner/Uscan.h"
#include "tests/views/ProfileTabFixture.h"
#include "views/Ureport.h"

namespace {

bool OnRealDisplay(QString *shots)
{
    *shots = qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
    return !shots->isEmpty() && QGuiApplication::platformName() != QLatin1String("offscreen");
}

// The texts in the language of the user who runs the case (German in the display tests), as the
// program chooses it at its first start.
struct UsersLanguage
{
    UsersLanguage() { Lang = LanguageForLocale(QLocale::system()); }
    ~UsersLanguage() { Lang = saved; }
    int saved = Lang;
};

// Skips the case without an X server and a screenshot folder; otherwise shots names the folder
// and the texts are in the user's language until the case ends.
#define REAL_DISPLAY_CASE(shots)                                                                   \
    QString shots;                                                                                 \
    if (!OnRealDisplay(&shots))                                                                    \
        GTEST_SKIP() << "no screenshot folder or no X server";                                    \
    UsersLanguage usersLanguage

// Both windows have their window manager's frames, and the frames do not overlap.
bool ApartAndFramed(const QWidget *window, const QWidget *log)
{
    const auto framed = [](const QWidget *w) { return w->frameGeometry().size() != w->size(); };
    return framed(window) && framed(log) && !window->frameGeometry().intersects(log->frameGeometry());
}

// Dark pixels of the row's text right of its pictures.
int TextPixelsRightOfIcons(QTreeWidget *tree, QTreeWidgetItem *item)
{
    const QRect row = tree->visualItemRect(item);
    const QImage image = tree->viewport()->grab().toImage();
    int dark = 0;
    for (int y = row.top(); y <= row.bottom() && y < image.height(); ++y)
        for (int x = row.left() + tree->iconSize().width() + 8; x < std::min(image.width(), row.left() + 260); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.lightness() < 200)
                ++dark;
        }
    return dark;
}

class ScanShellTest : public ProfileTabFixture
{
protected:
    void SetUp() override
    {
        ProfileTabFixture::SetUp();
        if (HasFatalFailure())
            return;
        AddProfile(1, 1, QStringLiteral("Arcade test"));
        Db().execSql(QStringLiteral("UPDATE Profiles SET Hasroms = 1 WHERE ID = 1"));
    }
};

} // namespace

// The folder buttons act on the selected row: while no row is selected they are greyed. A row
// without a folder names the folder it stands for instead of looking empty.
TEST_F(ScanShellTest, FolderButtonsNeedASelectedRowAndEmptyRowsSayWhatTheyAre)
{
    TFscan w;
    w.LoadProfile(QStringLiteral("1"));
    w.resize(640, 600);
    w.show();
    QTest::qWait(20);
    ASSERT_GE(w.TreeView1->topLevelItemCount(), 1);
    QTreeWidgetItem *roms = w.TreeView1->topLevelItem(0);
    ASSERT_TRUE(roms->text(0).isEmpty());
    w.TreeView1->setCurrentItem(nullptr);
    for (QToolButton *b : {w.SpeedButton2, w.SpeedButton6, w.SpeedButton4})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString() << " can be pressed but does nothing";
    EXPECT_GT(TextPixelsRightOfIcons(w.TreeView1, roms), 20) << "the row shows only its pictures";

    w.TreeView1->setCurrentItem(roms);
    for (QToolButton *b : {w.SpeedButton2, w.SpeedButton6, w.SpeedButton4})
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    // The button now acts on that row.
    const QString chosen = dir + QStringLiteral("/roms");
    QDir().mkpath(chosen);
    QString asked;
    TFscan::ChooseFolderHook = [&](const QString &prompt, const QString &) {
        asked = prompt;
        return chosen;
    };
    w.SpeedButton2->click();
    TFscan::ChooseFolderHook = nullptr;
    EXPECT_EQ(asked, GetLangText(160) + QStringLiteral(" :"));
    EXPECT_EQ(roms->text(0), chosen + QLatin1Char('/'));

    // A run greys them whatever is selected; its end gives them back.
    w.SetRunningState(true);
    EXPECT_FALSE(w.SpeedButton2->isEnabled());
    w.SetRunningState(false);
    EXPECT_TRUE(w.SpeedButton2->isEnabled());
}

// The folder list as the window system shows it: the empty ROMs row names its folder and the
// folder buttons are greyed until a row is chosen.
TEST_F(ScanShellTest, FolderRowsOnTheRealDisplay)
{
    REAL_DISPLAY_CASE(shots);
    TFscan w;
    w.LoadProfile(QStringLiteral("1"));
    ShowFormOverOwner(&w, false);
    QTest::qWait(1000);
    QTreeWidgetItem *roms = w.TreeView1->topLevelItem(0);
    ASSERT_NE(roms, nullptr);
    w.TreeView1->setCurrentItem(nullptr);
    QTest::qWait(200);
    const QRect row = w.TreeView1->visualItemRect(roms);
    const QPoint at = w.TreeView1->viewport()->mapToGlobal(row.topLeft());
    const QImage shot = w.screen()->grabWindow(0, at.x(), at.y(), w.TreeView1->viewport()->width(), row.height()).toImage();
    int dark = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = w.TreeView1->iconSize().width() + 8; x < shot.width(); ++x)
            dark += shot.pixelColor(x, y).lightness() < 200 ? 1 : 0;
    EXPECT_GT(dark, 20) << "the ROMs row shows only its pictures";
    EXPECT_FALSE(w.SpeedButton2->isEnabled());
    const QPoint corner = w.mapToGlobal(QPoint(0, 0));
    w.screen()->grabWindow(0, corner.x(), corner.y(), w.width(), w.height()).save(shots + QStringLiteral("/scan-folder-rows.png"));
    w.hide();
}

// The log opens beside the scan window, not over its heading and options: when the user turns it
// on, and when it comes back with the next scan window, which is shown modally and centred. On
// this screen (1280 x 1024) no side of a centred scan window has room for the log: one of them
// has to move.
TEST_F(ScanShellTest, LogOpensBesideTheScanWindowOnTheRealDisplay)
{
    REAL_DISPLAY_CASE(shots);
    if (!Flog)
        Flog = new TFlog;
    const struct
    {
        const char *name;
        bool withTheWindow; // the log was left open: it comes back with the modal scan window
    } cases[] = {{"turned-on", false}, {"reopened", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogWindowLeft = -1;
        LogWindowTop = -1;
        TFscan w;
        w.setObjectName(QStringLiteral("Fscan"));
        w.LoadProfile(QStringLiteral("1"));
        QRect scan, log;
        const auto look = [&] {
            // Placed once the window manager has framed both, which takes a while on a busy
            // machine; then the places must hold.
            ASSERT_TRUE(QTest::qWaitFor([&] { return Flog->isVisible() && ApartAndFramed(&w, Flog); }, 60000));
            QTest::qWait(1200);
            scan = w.frameGeometry();
            log = Flog->frameGeometry();
            w.screen()->grabWindow(0).save(shots + QStringLiteral("/scan-window-and-log-%1.png").arg(QLatin1String(c.name)));
        };
        if (c.withTheWindow) {
            Flog->SetTag(1);
            QTimer::singleShot(0, &w, [&] {
                look();
                w.close();
            });
            ShowFormOverOwner(&w, true);
        } else {
            Flog->SetTag(0);
            ShowFormOverOwner(&w, false);
            QTest::qWait(800);
            w.SpeedButton3->setChecked(true);
            w.SpeedButton3Click();
            look();
        }
        ASSERT_TRUE(log.isValid());
        EXPECT_FALSE(scan.intersects(log)) << "scan " << scan.x() << "," << scan.y() << " " << scan.width() << "x"
                                           << scan.height() << ", log " << log.x() << "," << log.y() << " "
                                           << log.width() << "x" << log.height();
        const QRect screen = w.screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(scan)) << scan.x() << "," << scan.y();
        EXPECT_TRUE(screen.contains(log)) << log.x() << "," << log.y();
        Flog->hide();
        w.hide();
    }
}

// Every time a run window opens with the log, the log is beside it: also the second and third
// time, when the log's last place is remembered and the window comes back centred where the log
// had gone. The same for the directories maker.
TEST_F(ScanShellTest, LogComesBackBesideItsWindowEveryTimeOnTheRealDisplay)
{
    REAL_DISPLAY_CASE(shots);
    if (!Flog)
        Flog = new TFlog;
    LogWindowLeft = -1;
    LogWindowTop = -1;
    const struct
    {
        const char *name;
        std::function<QDialog *()> make;
    } owners[] = {
        {"scan-window",
         [] {
             auto *w = new TFscan;
             w->LoadProfile(QStringLiteral("1"));
             return static_cast<QDialog *>(w);
         }},
        {"directories-maker", [] { return static_cast<QDialog *>(new TFdirmaker); }},
    };
    for (const auto &owner : owners) {
        for (int opening = 1; opening <= 3; ++opening) {
            SCOPED_TRACE(std::string(owner.name) + " opening " + std::to_string(opening));
            std::unique_ptr<QDialog> w(owner.make());
            Flog->SetTag(1);
            QRect window, log;
            QTimer::singleShot(0, w.get(), [&] {
                if (QTest::qWaitFor([&] { return Flog->isVisible() && ApartAndFramed(w.get(), Flog); }, 60000))
                    QTest::qWait(1200);
                window = w->frameGeometry();
                log = Flog->frameGeometry();
                w->screen()->grabWindow(0).save(
                    shots + QStringLiteral("/%1-and-log-opening-%2.png").arg(QLatin1String(owner.name)).arg(opening));
                w->close(); // puts the log away with it, remembering its place
            });
            ShowFormOverOwner(w.get(), true);
            ASSERT_TRUE(log.isValid());
            EXPECT_FALSE(window.intersects(log)) << "window " << window.x() << "," << window.y() << " " << window.width()
                                                 << "x" << window.height() << ", log " << log.x() << "," << log.y()
                                                 << " " << log.width() << "x" << log.height();
            const QRect screen = w->screen()->availableGeometry();
            EXPECT_TRUE(screen.contains(log)) << log.x() << "," << log.y();
            EXPECT_FALSE(Flog->isVisible());
        }
    }
}

// The decision options and the report window open centred over the screen of their owner at
// the size they are shown with (their texts are set when they are shown).
TEST_F(ScanShellTest, DecisionAndReportWindowsOpenCentredOnTheRealDisplay)
{
    REAL_DISPLAY_CASE(shots);
    TFscan scan;
    scan.LoadProfile(QStringLiteral("1"));
    struct Case
    {
        const char *name;
        QWidget *window;
    };
    auto *report = new TFreport(0, window);
    const Case cases[] = {{"decision-options", scan.Fask}, {"report", report}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QRect shown;
        QTimer::singleShot(0, c.window, [&] {
            // Framed and centred, on a busy machine too; then the place must hold.
            const auto centred = [&] {
                const QRect frame = c.window->frameGeometry(), screen = c.window->screen()->geometry();
                return frame.size() != c.window->size() && std::abs(frame.center().x() - screen.center().x()) <= 6
                       && std::abs(frame.center().y() - screen.center().y()) <= 6;
            };
            if (QTest::qWaitFor(centred, 60000))
                QTest::qWait(1200);
            shown = c.window->frameGeometry();
            c.window->screen()->grabWindow(0).save(shots + QStringLiteral("/centred-%1.png").arg(QLatin1String(c.name)));
            c.window->close();
        });
        ShowFormOverOwner(c.window, true);
        ASSERT_TRUE(shown.isValid());
        const QRect screen = c.window->screen()->geometry();
        EXPECT_LE(std::abs(shown.center().x() - screen.center().x()), 6)
            << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
        EXPECT_LE(std::abs(shown.center().y() - screen.center().y()), 6)
            << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
    }
    delete report;
}

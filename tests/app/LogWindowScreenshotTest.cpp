// Pictures of the log window for a person to look at: entries of every kind, and the popup menu
// with its jump-to-file items. Runs only when PELAGOR_SCREENSHOT_DIR names a folder, under a real
// X server (xvfb-run with QT_QPA_PLATFORM=xcb); skipped otherwise.
#include <QAction>
#include <QDir>
#include <QIcon>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include "app/ControlHelpers.h"
#include "app/LogModel.h"
#include "app/Settings.h"
#include "app/Ulog.h"
#include "tests/common/TestSupport.h"

using namespace pelagor::test;

namespace {

// One test builds a log window, feeds it a fixed set of entries and grabs the whole screen twice,
// first with the list alone and then with the menu open. Settings and queue are reset before the
// window exists, and a row is selected before the menu is filled from it. No picture is compared
// with anything.
QString ShotDir()
{
    return qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
}

void Shoot(const QString &name)
{
    // The wait runs the event loop, so pending paints reach the screen before the grab.
    QTest::qWait(400);
    const QString path = ShotDir() + QLatin1Char('/') + name;
    // Grabbing the root window catches popups too, which are windows of their own. A missing or
    // failing import gives a nonzero result, and Qt then grabs the screen itself.
    if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}) != 0)
        QGuiApplication::primaryScreen()->grabWindow(0).save(path);
}

} // namespace

TEST(LogWindowScreenshots, EntriesOfEveryKind)
{
    if (ShotDir().isEmpty())
        GTEST_SKIP() << "PELAGOR_SCREENSHOT_DIR not set";
    if (QIcon::fromTheme(QStringLiteral("folder-open")).isNull())
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    Maxloglines = 5000;
    Gridlines = true;
    // Entries left queued by an earlier test would shift the rows, and one is picked by number
    // below.
    TakeQueuedLogEntries();
    const QString dir = NewTempDir(QStringLiteral("roms"));
    // The file must really exist: a path that names nothing on disk is not offered as a jump
    // target.
    const QString zip = WriteFile(dir + QStringLiteral("/Super Mario Bros. (World).zip"), "z");
    QDir().mkpath(dir + QStringLiteral("/backup"));

    auto *log = new TFlog;
    log->resize(900, 400);
    log->show();
    log->setWindowOpacity(1.0);
    AddLogEntry(lekHeader, -1, QStringLiteral("Scan started - 16/12/2026 11:40:00"), QStringLiteral("Nintendo - Nintendo Entertainment System"));
    AddLogEntry(lekDone, 12, QStringLiteral("Load header file"), dir + QStringLiteral("/headers/nes.xml"));
    // The "\n\r" splits the detail into two columns, here the .rar path and " Must be " with the
    // .zip path.
    AddLogEntry(lekDone, 9, QStringLiteral("Fix file extension ?"), dir + QStringLiteral("/Zelda.rar\n\r Must be ") + dir + QStringLiteral("/Zelda.zip"));
    AddLogEntry(lekWarning, 3, QStringLiteral("Accepted possible trimmed file in"), zip + QStringLiteral(" > Super Mario Bros. (World).nes"));
    AddLogEntry(lekWarning, 8, QStringLiteral("Old file was moved to backup path"), dir + QStringLiteral("/backup/Tetris.zip"));
    AddLogEntry(lekError, 5, QStringLiteral("File is in use"), dir + QStringLiteral("/Metroid (Europe).zip"));
    AddLogEntry(lekError, 2, QStringLiteral("Fix case ?"), dir + QStringLiteral("/kirby.zip\n\r Must be ") + dir + QStringLiteral("/Kirby.zip"));
    AddLogEntry(lekDone, 21, QStringLiteral("MD5 hashing has been activated for reconstruction"), QString());
    AddLogEntry(lekHeader, -1, QStringLiteral("Scan finished - 16/12/2026 11:41:07"), QStringLiteral("Nintendo - Nintendo Entertainment System"));
    Shoot(QStringLiteral("log-1-entries.png"));

    // Counting from 0, row 3 is the trimmed-file warning, whose detail holds the zip created
    // above.
    SelectTreeNodeById(log->VirtualStringTree1, 3);
    log->roms();
    const QRect row = log->VirtualStringTree1->visualRect(log->Model->index(3, 0));
    // popup() returns at once, whereas exec() would block here until the menu closed.
    log->PopupMenu1->popup(log->VirtualStringTree1->viewport()->mapToGlobal(row.center()));
    QTest::qWait(200);
    // Opening the jump-to-file submenu, as hovering it would.
    log->PopupMenu1->setActiveAction(log->Viewfile1);
    if (QMenu *jump = log->Viewfile1->menu())
        jump->popup(log->PopupMenu1->geometry().topRight());
    Shoot(QStringLiteral("log-2-jump-menu.png"));
    log->PopupMenu1->hide();
    delete log;
}

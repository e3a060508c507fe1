// Pictures of the message box and the processing window for a person to look at. Runs only when
// PELAGOR_SCREENSHOT_DIR names a folder (under a real X server, e.g. xvfb-run with
// QT_QPA_PLATFORM=xcb); skipped otherwise.
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include "app/Settings.h"
#include "app/Umain.h"
#include "app/Umessage.h"
#include "app/Uprocessing.h"
#include "app/VersionCheck.h"
#include "platform/KeepAwake.h"

namespace {

QString ShotDir()
{
    return qEnvironmentVariable("PELAGOR_SCREENSHOT_DIR");
}

void Shoot(const QString &name)
{
    QTest::qWait(400);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    ASSERT_TRUE(shot.save(ShotDir() + QLatin1Char('/') + name));
}

} // namespace

TEST(Screenshots, QuestionWithToAllButtonsAndProcessingWindow)
{
    if (ShotDir().isEmpty())
        GTEST_SKIP() << "PELAGOR_SCREENSHOT_DIR not set";
    Homepage = QStringLiteral("http://127.0.0.1:9/");
    UseDryRunKeepAwake();
    TFmain window;
    window.show();
    QTest::qWait(500);

    ScriptedMessages script(true);
    script.PushAnswer(1);
    script.onShown = [](TFmessage *) { Shoot(QStringLiteral("question.png")); };
    AskQuestion(QStringLiteral("Recurse into Folder ? /home/user/roms/Nintendo - Game Boy\nSecond line of the "
                               "question, long enough to wrap inside the box at its width."),
                true);

    window.ShowProcessing(true);
    SetProcessingLine(1, QStringLiteral("Action : Importing DAT"));
    SetProcessingLine(2, QStringLiteral("Nintendo - Game Boy (20240101).dat"));
    QTest::qWait(1300);
    Shoot(QStringLiteral("processing.png"));
    window.HideProcessing();
}

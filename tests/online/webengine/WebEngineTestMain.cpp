// The engine's tests run like every other test program (own PELAGOR_HOME and TMPDIR, offscreen),
// and turn Chromium's sandbox off: the test machines run them as root, where Chromium refuses to
// start with it. The program itself never does this.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/Settings.h"
#include "tests/common/TestSupport.h"

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox");
    QTemporaryDir root;
    root.setAutoRemove(true);
    const QString home = root.path() + QStringLiteral("/home");
    const QString tmp = root.path() + QStringLiteral("/tmp");
    QDir().mkpath(home);
    QDir().mkpath(tmp);
    qputenv("PELAGOR_HOME", home.toUtf8());
    qputenv("TMPDIR", tmp.toUtf8());
    pelagor::test::SetTestRoot(root.path());

    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // Whatever the machine's LANG, the program speaks English unless a test chooses another.
    SetLanguageSourceLocaleForTests(QLocale(QLocale::English, QLocale::UnitedStates));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

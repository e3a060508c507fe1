// Every test process runs with its own program folder (PELAGOR_HOME) and its own temporary
// folder, so that tests running side by side never share work files, and on the offscreen
// platform, so that no display is needed.
#include <QApplication>
#include <clocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/Settings.h"
#include "app/TextHelpers.h"
#include "tests/common/TestSupport.h"

namespace {

// A test that opens the main window takes the language of the machine's locale (German under
// LANG=de_DE.UTF-8); the next test starts in the language the process started with, as it would
// when run alone.
class LanguageReset : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo &) override { Lang = startLang; }

private:
    const int startLang = Lang;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    root.setAutoRemove(true);
    const QString home = root.path() + QStringLiteral("/home");
    const QString tmp = root.path() + QStringLiteral("/tmp");
    QDir().mkpath(home);
    QDir().mkpath(tmp);
    qputenv("PELAGOR_HOME", home.toUtf8());
    qputenv("TMPDIR", tmp.toUtf8());
    pelagor::test::SetTestRoot(root.path());

    QApplication app(argc, argv);
    // Whatever the machine's LANG: the tests read counts and stamps as a German user sees them.
    SetUserLocaleForTests(QLocale(QLocale::German, QLocale::Germany));
    ApplyUserDateTimeFormats();
    // And whatever the machine's LANG, the program speaks English unless a test chooses another
    // language: the tests compare with the English texts.
    SetLanguageSourceLocaleForTests(QLocale(QLocale::English, QLocale::UnitedStates));
    // The system's own messages (strerror) as well: the causes the program recognises in them
    // are compared with English ones. The C library honours LANGUAGE (de on many German
    // desktops) for every message locale but plain "C", and the tools the tests start inherit it.
    qunsetenv("LANGUAGE");
    std::setlocale(LC_MESSAGES, "C.UTF-8");
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new LanguageReset);
    return RUN_ALL_TESTS();
}

// The main window's start and close sequences, and the services it offers to other windows.
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "app/LangTexts.h"
#include "app/MainHooks.h"
#include "app/Settings.h"
#include "app/Umain.h"
#include "app/TextHelpers.h"
#include "app/Umessage.h"
#include "app/Uprocessing.h"
#include "app/VersionCheck.h"
#include "app/WindowServices.h"
#include "app/WorkFolders.h"
#include "platform/KeepAwake.h"
#include "tests/common/TestSupport.h"

namespace {

QStringList WorkFilesLeft()
{
    return QDir(WorkFolder()).entryList({QStringLiteral("*.pgt")}, QDir::Files);
}

class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Nothing may reach outside: a refused local port ends any version check at once.
        Homepage = QStringLiteral("http://127.0.0.1:9/");
        UseDryRunKeepAwake();
        ShutdownMark = false;
        window = new TFmain;
    }

    void TearDown() override
    {
        delete window;
        MainHooks = TMainHooks{};
    }

    // Shows the window and waits for the end of start-up (first show, then the start-up timer).
    void ShowAndFinishStartup()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitFor([this] { return window->FirstShowMarker == 1 && window->TrayTag == 0 && window->isEnabled(); }, 60000));
    }

    // Closes the main window, answering the closing question with yes.
    void CloseWithYes()
    {
        ScriptedMessages script;
        script.PushAnswer(1);
        window->close();
        ASSERT_EQ(script.Shown().size(), 1);
        EXPECT_EQ(script.Shown()[0].text, GetLangText(612));
    }

    TFmain *window = nullptr;
};

// A secondary window as every window of the program builds itself.
class TFsample : public QDialog
{
public:
    TFsample()
    {
        setObjectName(QStringLiteral("Fsample"));
        resize(200, 120);
        panel = new QLabel(QStringLiteral("template"), this);
        panel->setObjectName(QStringLiteral("Panel1"));
        panel->setGeometry(5, 6, 70, 20);
        TFmain::PrepareForm(this);
    }
    void showEvent(QShowEvent *e) override
    {
        QDialog::showEvent(e);
        Fmain->RegisterFormShown(this, true);
    }
    void done(int r) override
    {
        Fmain->RegisterFormShown(this, false);
        QDialog::done(r);
    }
    QLabel *panel;
};

} // namespace

TEST_F(MainWindow, ShowsTheNineTranslatedPages)
{
    ASSERT_EQ(Fmain, window);
    EXPECT_FALSE(window->CreationUnfinished);
    ASSERT_EQ(window->PageControl1->count(), 9);
    const QStringList expected = {"Profiles",   "Scanner",   "Builder", "Navigator", "Updater",
                                  "Statistics", "Community", "Settings", "Help"};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(window->PageControl1->tabText(i), expected[i]) << i;
    EXPECT_FALSE(window->PageControl1->isTabVisible(3)) << "no browser installed: its page is hidden";
    window->show();
    QTest::qWait(50);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Pelagor - 0.049"));
}

TEST_F(MainWindow, LanguageChangeReachesTheNextTranslation)
{
    LoadLangTable(QStringLiteral("\xFEFFhead\r\n{\r\n4,\"Profiles\"\r\n1004,\"Perfiles\"\r\n}\r\n").toUtf8());
    Lang = 1;
    window->TranslateMainForm();
    EXPECT_EQ(window->PageControl1->tabText(0), QStringLiteral("Perfiles"));
    Lang = 0;
    window->TranslateMainForm();
    EXPECT_EQ(window->PageControl1->tabText(0), QStringLiteral("Profiles"));
    ResetLangTable();
}

TEST_F(MainWindow, StartAndCloseLeaveNoWorkFilesAndWriteTheSettings)
{
    pelagor::test::WriteFile(WorkFolder() + QStringLiteral("left.pgt"), "x");
    delete window; // a fresh start finds the leftover
    MainHooks = TMainHooks{};
    ShutdownMark = false;
    window = new TFmain;
    EXPECT_TRUE(WorkFilesLeft().isEmpty());

    int opened = 0;
    QString openedPath;
    MainHooks.OpenDatabase = [&](const QString &path, bool create) {
        ++opened;
        openedPath = path;
        EXPECT_FALSE(create);
    };
    ShowAndFinishStartup();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(openedPath, ProgramFolder() + QStringLiteral("default.pgx"));
    EXPECT_TRUE(window->isEnabled());

    pelagor::test::WriteFile(WorkFolder() + QStringLiteral("during.pgt"), "x");
    const QString ini = ProgramFolder() + QStringLiteral("pelagor.ini");
    QFile::remove(ini);
    CloseWithYes();
    EXPECT_TRUE(QFile::exists(ini));
    EXPECT_TRUE(WorkFilesLeft().isEmpty());
}

// The Help page and the status bar name the settings file: it is there from the first start on,
// and a file the user already has is left as it is until the close writes it.
TEST_F(MainWindow, FirstStartWritesTheSettingsFile)
{
    const QString ini = SettingsFilePath();
    const struct
    {
        const char *before; // nullptr: no file yet
        bool rewritten;
    } cases[] = {{nullptr, true}, {"[MISC]\nLang=2\n; the user's own note\n", false}};
    for (const auto &c : cases) {
        delete window;
        window = nullptr;
        MainHooks = TMainHooks{};
        QFile::remove(ini);
        if (c.before)
            pelagor::test::WriteFile(ini, c.before);
        ShutdownMark = false;
        window = new TFmain;
        ASSERT_TRUE(QFile::exists(ini));
        const QByteArray after = pelagor::test::ReadFile(ini);
        if (c.rewritten) {
            EXPECT_TRUE(after.contains("[MISC]"));
            EXPECT_TRUE(after.contains("Lang=" + QByteArray::number(Lang)));
        } else {
            EXPECT_EQ(after, QByteArray(c.before));
        }
    }
}

// The program starts with fixed number formats; its window's creation ends by giving everything
// the user reads the user's own formats.
TEST_F(MainWindow, CreationEndsWithTheUsersFormats)
{
    delete window;
    window = nullptr;
    MainHooks = TMainHooks{};
    const QLocale saved;
    ASSERT_EQ(UserLocale().language(), QLocale::German); // the test process's user
    QLocale::setDefault(QLocale::c());
    ShutdownMark = false;
    window = new TFmain;
    EXPECT_EQ(QLocale().name(), UserLocale().name());
    QLocale::setDefault(saved);
}

TEST_F(MainWindow, CloseIsRefusedByNoAndWhileAWindowIsOpen)
{
    const QString ini = ProgramFolder() + QStringLiteral("pelagor.ini");
    QFile::remove(ini);
    {
        ScriptedMessages script;
        script.PushAnswer(0);
        EXPECT_FALSE(window->FormCloseQuery());
        EXPECT_EQ(script.Shown().size(), 1);
    }
    {
        TFsample other;
        ScriptedMessages script;
        EXPECT_EQ(LastFormIndex(), 3);
        EXPECT_FALSE(window->FormCloseQuery());
        EXPECT_TRUE(script.Shown().isEmpty()) << "refused with a beep, no question";
    }
    EXPECT_FALSE(QFile::exists(ini));
}

// A laptop left with the program open still suspends when its user asks: after start-up (the
// keep-awake setting on, as it is by default) only the system's own idle sleep is held off. A job
// holds off the user's suspend, power-off and reboot too, and its end gives everything back.
TEST_F(MainWindow, OnlyAJobHoldsOffTheUsersSuspend)
{
    // A first start: no settings file, the window built from scratch.
    delete window;
    QFile::remove(SettingsFilePath());
    DryRunKeepAwake *awake = UseDryRunKeepAwake();
    window = new TFmain;
    ShowAndFinishStartup();
    ASSERT_TRUE(Preventoff) << "the setting's default";
    EXPECT_TRUE(awake->held);
    EXPECT_EQ(awake->heldWhat, QStringLiteral("idle"));
    EXPECT_EQ(awake->heldMode, QStringLiteral("block"));

    window->SetBusy(true);
    EXPECT_EQ(awake->heldWhat, QStringLiteral("shutdown:sleep:idle"));
    EXPECT_EQ(awake->heldMode, QStringLiteral("block"));
    window->SetBusy(false);
    EXPECT_FALSE(awake->held);
    EXPECT_TRUE(awake->heldWhat.isEmpty());
}

TEST_F(MainWindow, SessionEndIsRefusedOnlyWhileAKeepAwakeRequestIsHeld)
{
    struct Case
    {
        bool preventoff;
        bool held;
        bool accepted;
    };
    for (const Case c : {Case{true, true, false}, Case{true, false, true}, Case{false, true, true},
                         Case{false, false, true}}) {
        Preventoff = c.preventoff;
        SetKeepAwakeRequest(c.held);
        EXPECT_EQ(window->WMQueryEndSession(), c.accepted) << c.preventoff << c.held;
    }
    // A job that ends gives the request back: the session may end again.
    Preventoff = true;
    window->SetBusy(true);
    EXPECT_FALSE(window->WMQueryEndSession());
    Preventoff = false; // switched off meanwhile: the end of the job still releases
    window->SetBusy(false);
    Preventoff = true;
    EXPECT_TRUE(window->WMQueryEndSession());
}

// An ending session writes the settings once and then leaves the file alone; a log-off that
// another program cancels is no end: once the user works with the program again, saving works
// as before. A refused end changes nothing.
TEST_F(MainWindow, CancelledLogOffLetsTheSettingsBeSavedAgain)
{
    ShowAndFinishStartup();
    const QString ini = SettingsFilePath();
    Preventoff = true;
    SetKeepAwakeRequest(true);
    QFile::remove(ini);
    EXPECT_FALSE(window->SessionEnding());
    EXPECT_FALSE(ShutdownMark);
    EXPECT_FALSE(QFile::exists(ini));
    SetKeepAwakeRequest(false);

    ASSERT_TRUE(window->SessionEnding());
    EXPECT_TRUE(ShutdownMark);
    EXPECT_TRUE(QFile::exists(ini)) << "the settings are kept when the session ends";
    QFile::remove(ini);
    window->SaveSettings();
    EXPECT_FALSE(QFile::exists(ini)) << "nothing is written while the session ends";

    struct Input
    {
        const char *what;
        std::function<void()> give;
    };
    const Input inputs[] = {
        {"a key", [this] { QTest::keyClick(window->PageControl1, Qt::Key_Shift); }},
        {"a click", [this] { QTest::mouseClick(window->PageControl1->tabBar(), Qt::LeftButton, {}, QPoint(2, 2)); }},
    };
    for (const Input &input : inputs) {
        SCOPED_TRACE(input.what);
        ASSERT_TRUE(window->SessionEnding());
        QFile::remove(ini);
        input.give();
        EXPECT_FALSE(ShutdownMark);
        window->SaveSettings();
        EXPECT_TRUE(QFile::exists(ini));
    }
    // The closing sequence's own mark stays: no input takes it back.
    CloseWithYes();
    QFile::remove(ini);
    window->SessionGoesOn();
    EXPECT_TRUE(ShutdownMark);
    window->SaveSettings();
    EXPECT_FALSE(QFile::exists(ini));
}

// The database panel's text is shortened to the panel whenever the window changes its width,
// and comes back whole when there is room again; a long name never holds the window wide.
TEST_F(MainWindow, DatabasePanelFollowsTheWindowWidth)
{
    QWidget log; // the panel is written only once the log window exists
    log.setObjectName(QStringLiteral("Flog"));
    const QString name = QStringLiteral("/home/sammler/Sammlungen/Arcade und Konsolen/") + QString(60, QLatin1Char('x'))
                         + QStringLiteral("/bibliothek.pgx");
    MainHooks.MainDatabaseFileName = [&] { return name; };
    ShowAndFinishStartup();
    QLabel *panel = window->findChild<QLabel *>(QStringLiteral("TntPanel4"));
    ASSERT_TRUE(panel);
    const QString full = GetLangText(30) + QStringLiteral(" : ") + name;
    const QFontMetrics metrics(panel->font());
    const int fullWidth = metrics.horizontalAdvance(full);
    struct Step
    {
        int width;
        bool whole;
    };
    for (const Step step : {Step{fullWidth + 600, true}, Step{800, false}, Step{fullWidth + 600, true}}) {
        SCOPED_TRACE(step.width);
        window->resize(step.width, 560);
        QTest::qWait(50);
        QCoreApplication::processEvents();
        EXPECT_EQ(window->width(), step.width) << "the panel's text holds the window wide";
        if (step.whole) {
            EXPECT_EQ(panel->text(), full);
        } else {
            EXPECT_TRUE(panel->text().endsWith(QStringLiteral("...  "))) << panel->text().toStdString();
            EXPECT_LE(metrics.horizontalAdvance(panel->text()), panel->width() - 10);
            EXPECT_TRUE(full.startsWith(panel->text().chopped(5)));
        }
    }
}

TEST_F(MainWindow, SecondaryWindowOpensOverTheMainWindowWithItsClones)
{
    ShowAndFinishStartup();
    TFsample sample;
    bool covered = false;
    QStringList formsWhileUp;
    QLabel *clone = nullptr;
    QTimer::singleShot(50, &sample, [&] {
        covered = window->findChild<QWidget *>(QStringLiteral("FAKEIMG")) != nullptr;
        formsWhileUp = *window->OpenForms();
        clone = qobject_cast<QLabel *>(TFmain::CloneComponent(sample.panel, QStringLiteral("0007")));
        sample.accept();
    });
    ShowFormOverOwner(&sample, true);
    EXPECT_TRUE(covered);
    EXPECT_EQ(formsWhileUp, QStringList{QStringLiteral("Fsample")});
    EXPECT_TRUE(window->OpenForms()->isEmpty());
    EXPECT_EQ(window->findChild<QWidget *>(QStringLiteral("FAKEIMG")), nullptr) << "the cover goes with the window";

    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(sample.findChild<QLabel *>(QStringLiteral("CLONE_Panel1_0007")), clone);
    EXPECT_EQ(clone->text(), QStringLiteral("template"));
    EXPECT_EQ(clone->geometry(), sample.panel->geometry());
    EXPECT_EQ(sample.panel->objectName(), QStringLiteral("Panel1"));
    auto *second = TFmain::CloneComponent(sample.panel, QStringLiteral("0008"));
    EXPECT_NE(second, clone);
    EXPECT_EQ(TFmain::CloneComponent(nullptr, QStringLiteral("x")), nullptr);
}

TEST_F(MainWindow, ModalWindowFromAModalWindowIsPlacedOverIt)
{
    ShowAndFinishStartup();
    TFsample outer;
    QString coveredOwner;
    QTimer::singleShot(50, &outer, [&] {
        TFsample inner;
        inner.setObjectName(QStringLiteral("Finner"));
        QTimer::singleShot(50, &inner, [&] {
            if (outer.findChild<QWidget *>(QStringLiteral("FAKEIMG")))
                coveredOwner = outer.objectName();
            inner.accept();
        });
        ShowFormOverOwner(&inner, true);
        outer.accept();
    });
    ShowFormOverOwner(&outer, true);
    EXPECT_EQ(coveredOwner, QStringLiteral("Fsample"));
}

TEST_F(MainWindow, RegisteringTwiceListsOnce)
{
    ShowAndFinishStartup();
    TFsample sample;
    window->RegisterFormShown(&sample, true);
    window->RegisterFormShown(&sample, true);
    EXPECT_EQ(window->OpenForms()->count(QStringLiteral("Fsample")), 1);
    window->RegisterFormShown(&sample, false);
    window->RegisterFormShown(&sample, false);
    EXPECT_TRUE(window->OpenForms()->isEmpty());
}

TEST_F(MainWindow, LabelShadowIsMadeOnceAndFollowsTheCaption)
{
    QWidget form;
    auto *label = new QLabel(QStringLiteral("Heading"), &form);
    label->setObjectName(QStringLiteral("Label1"));
    label->move(20, 10);
    TFmain::AddLabelShadow(label, &form);
    label->setText(QStringLiteral("Changed"));
    TFmain::AddLabelShadow(label, &form);
    const auto shadows = form.findChildren<QLabel *>(QStringLiteral("CLONE_Label1_"));
    ASSERT_EQ(shadows.size(), 1);
    EXPECT_EQ(shadows[0]->text(), QStringLiteral("Changed"));
    EXPECT_EQ(shadows[0]->pos(), QPoint(19, 11));
}

TEST_F(MainWindow, ErrorListStopsAtAHundredAndOneLines)
{
    window->ErrorList.clear();
    for (int i = 0; i < 150; ++i)
        window->AddErrorLine(QStringLiteral("line %1").arg(i));
    ASSERT_EQ(window->ErrorList.size(), 101);
    EXPECT_EQ(window->ErrorList[99], QStringLiteral("line 99"));
    EXPECT_EQ(window->ErrorList[100], QStringLiteral("Max message lines exceeded"));
}

TEST_F(MainWindow, ProcessingWindowStopAndHide)
{
    ShowAndFinishStartup();
    window->ShowProcessing(true);
    ASSERT_NE(Fprocessing, nullptr);
    EXPECT_FALSE(window->isEnabled());
    EXPECT_TRUE(FormExists(QStringLiteral("Fprocessing")));
    EXPECT_EQ(Fprocessing->SpeedButton1->text(), QStringLiteral("Stop"));
    EXPECT_EQ(Fprocessing->Label1->text(), QStringLiteral("Process running ..."));
    QTest::qWait(250);
    EXPECT_TRUE(Fprocessing->Label3->text().startsWith(QStringLiteral("Elapsed time : 00:00:0")));

    Fprocessing->close(); // Alt+F4 and the like do nothing
    EXPECT_TRUE(Fprocessing->isVisible());

    Fprocessing->SpeedButton1->click();
    EXPECT_TRUE(ProcessingStopRequested());
    EXPECT_FALSE(Fprocessing->SpeedButton1->isEnabled());
    EXPECT_EQ(Fprocessing->SpeedButton1->text(), QStringLiteral("Wait"));

    window->HideProcessing();
    EXPECT_EQ(Fprocessing, nullptr);
    EXPECT_TRUE(window->isEnabled());
    window->HideProcessing(); // nothing to hide: no change
    EXPECT_TRUE(window->isEnabled());

    window->ShowProcessing(false);
    EXPECT_FALSE(Fprocessing->SpeedButton1->isEnabled());
    EXPECT_EQ(Fprocessing->SpeedButton1->text(), QStringLiteral("Wait"));
    window->HideProcessing();
}

TEST_F(MainWindow, CheckUsernameKeepsShortNamesAndFallsBackToTheLogin)
{
    Username = QStringLiteral("  Collector  ");
    window->CheckUsername();
    EXPECT_EQ(Username, QStringLiteral("Collector"));
    Username = QString(26, QLatin1Char('x'));
    window->CheckUsername();
    EXPECT_FALSE(Username.isEmpty());
    EXPECT_LE(Username.size(), 25);
    EXPECT_NE(Username, QString(26, QLatin1Char('x')));
}
